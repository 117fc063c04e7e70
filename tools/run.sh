#!/bin/sh
# Sets everything up (Debian packages, build) and starts the emulator with the given arguments.
set -eu
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/tools/setup.sh" >&2
exec "$top/build/orvantic" "$@"
