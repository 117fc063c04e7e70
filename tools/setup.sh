#!/bin/sh
# Installs what the build and the tests need on a Debian machine (as root) and builds.
# Safe to run again: every step checks or repeats harmlessly.
set -eu
cd "$(dirname "$0")/.."

packages="build-essential cmake pkg-config libsdl2-dev libepoxy-dev zlib1g-dev libarchive-dev \
libstb-dev libcurl4-openssl-dev libsqlite3-dev spectrum-roms opense-basic googletest libgtest-dev libbenchmark-dev \
xvfb xauth x11-apps x11-utils xdotool libgl1-mesa-dri python3 clang libclang-rt-14-dev fonts-misaki console-setup-linux \
desktop-file-utils xdg-utils shared-mime-info"

missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done

if [ -n "$missing" ]; then
  # Debian files the Sinclair/Amstrad ROM package under contrib or non-free depending on the release.
  tools/debian_components.sh /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends $missing
fi

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs"

# The game catalogue beside the program, built from the shared ZXDB-derived data (ODbL).
if [ -d ../shared/zxdb/data ]; then
  build/orvantic-catalogue ../shared/zxdb/data build/Orvantic.db
else
  echo "No ZXDB data in ../shared/zxdb/data: the program starts without a game catalogue." >&2
fi
