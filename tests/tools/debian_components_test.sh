#!/bin/sh
# The setup's component logic on sample sources files in a temporary folder: Debian's own entries
# gain only the components they lack, in both formats; everything else stays byte for byte.
set -eu
script="$(cd "$(dirname "$0")/../.." && pwd)/tools/debian_components.sh"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
failed=0

check() {  # name, input, expected
  printf '%s' "$2" >"$dir/$1"
  "$script" "$dir/$1"
  if [ "$(cat "$dir/$1")" != "$3" ]; then
    echo "FAIL $1"; echo "--- got"; cat "$dir/$1"; echo "--- expected"; printf '%s\n' "$3"
    failed=1
  fi
  "$script" "$dir/$1"   # a second run changes nothing
  [ "$(cat "$dir/$1")" = "$3" ] || { echo "FAIL $1: not stable on a second run"; failed=1; }
}

check debian.sources 'Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main non-free-firmware
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main contrib non-free non-free-firmware

Types: deb
URIs: https://packages.example.com/debian
Suites: stable
Components: main
' 'Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main non-free-firmware contrib non-free
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main contrib non-free non-free-firmware

Types: deb
URIs: https://packages.example.com/debian
Suites: stable
Components: main'

check sources.list '# deb http://deb.debian.org/debian bookworm main
deb http://deb.debian.org/debian bookworm main non-free-firmware
deb-src http://security.debian.org/debian-security bookworm-security main contrib # security
deb [arch=amd64 signed-by=/usr/share/keyrings/x.gpg] https://download.example.com/linux/debian bookworm stable
deb [ arch=amd64 ] http://ftp.de.debian.org/debian/ bookworm main
deb http://deb.debian.org/debian/dists/flat/ ./
deb https://evil.example.com/deb.debian.org/debian bookworm main' '# deb http://deb.debian.org/debian bookworm main
deb http://deb.debian.org/debian bookworm main non-free-firmware contrib non-free
deb-src http://security.debian.org/debian-security bookworm-security main contrib non-free # security
deb [arch=amd64 signed-by=/usr/share/keyrings/x.gpg] https://download.example.com/linux/debian bookworm stable
deb [ arch=amd64 ] http://ftp.de.debian.org/debian/ bookworm main contrib non-free
deb http://deb.debian.org/debian/dists/flat/ ./
deb https://evil.example.com/deb.debian.org/debian bookworm main'

# A disabled stanza and a third-party one-line file stay as they are.
check disabled.sources 'Enabled: no
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main' 'Enabled: no
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main'

exit $failed
