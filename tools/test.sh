#!/bin/sh
# Sets everything up and runs the whole test suite: unit, long, end-to-end (the window test
# under a virtual X server), then the unit tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and each fuzz target for 10 seconds.
set -eu
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/tools/setup.sh"
cd "$top"
jobs=$(nproc 2>/dev/null || echo 2)
export ORVANTIC_ROMS="$top/../shared/roms"
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir build --output-on-failure -j "$jobs"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANTIC_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j "$jobs" --target orvantic_tests
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-sanitize -L unit --output-on-failure
# The screen worker's tests under ThreadSanitizer: about two minutes to build on two cores, seconds to run.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANTIC_TSAN=ON >/dev/null
cmake --build build-tsan -j "$jobs" --target screens_tsan
ctest --test-dir build-tsan -L tsan --output-on-failure
"$top/tools/fuzz.sh" 10
