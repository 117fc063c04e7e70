#!/bin/sh
# Builds the libFuzzer targets with clang (in build-fuzz/) and runs each for a short while on the
# shared media of its kind as seeds, so a reader that crashes or reads out of bounds fails here.
# Usage: tools/fuzz.sh [seconds per target, 20 by default]. Long runs are for the issue notes.
set -eu
top="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-20}"
media="$top/../shared/media"
jobs=$(nproc 2>/dev/null || echo 2)
cd "$top"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANTIC_FUZZ=ON >/dev/null
targets=$(ls tests/fuzz/*_fuzz.cpp | sed 's|.*/||; s|\.cpp$||')
# shellcheck disable=SC2086
cmake --build build-fuzz -j "$jobs" --target $targets

# Name endings of the seeds for each target: its own name where that is the ending; the loader
# takes every kind.
seeds_of() {
  case "$1" in
    gzip) echo gz ;; screen) echo scr ;; mgt) echo "mgt img" ;; hobeta) echo '$b $c $d' ;; state) echo sav ;; config) echo ini ;;
    loader) echo "ay csw gz pok pzx rar rzx sna szx tap tzx z80 zip scr" ;;
    *) echo "$1" ;;
  esac
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for target in $targets; do
  kind="${target%_fuzz}"
  corpus="$work/$kind"
  mkdir -p "$corpus"
  for ending in $(seeds_of "$kind"); do
    find "$media" -type f -iname "*.$ending" -size -2M -exec cp {} "$corpus/" \; 2>/dev/null || true
  done
  echo "fuzzing $kind for ${seconds}s on $(ls "$corpus" | wc -l) seeds"
  "build-fuzz/tests/$target" -max_total_time="$seconds" -print_final_stats=0 -artifact_prefix="$work/" \
    "$corpus" >"$work/$kind.log" 2>&1 || { tail -40 "$work/$kind.log"; exit 1; }
done
