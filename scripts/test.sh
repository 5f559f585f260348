#!/bin/sh
# Installs the dependencies, builds ZIRN and runs every test: once in a
# Release build, then the Windows program cross-built and tried under Wine
# against that build, once more with AddressSanitizer and UndefinedBehaviorSanitizer.
# Needs no display and no sound card (SDL's offscreen video and dummy audio
# drivers; Xvfb and ALSA's null device for Wine).
set -e
cd "$(dirname "$0")/.."
# Each step's end is stamped with the seconds since the start, so a slow run
# shows where its time went.
started=$(date +%s)
stamp() { echo "== test.sh: $1 done at $(($(date +%s) - started)) s"; }
sh scripts/install-deps.sh
stamp "install-deps"
# The tree's layout first: a file .clang-format would change fails the run.
sh scripts/check-format.sh
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$jobs"
stamp "Release build"
(cd build && ctest --output-on-failure -j"$jobs")
stamp "Release tests"
sh scripts/test-windows.sh build build-windows
stamp "Windows build and tests"

# Mesa's own allocations outlive the context, so leak detection stays off.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZIRN_SANITIZE=ON -DZIRN_BENCH=OFF
cmake --build build-asan -j"$jobs"
stamp "sanitizer build"
(cd build-asan && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j"$jobs")
stamp "sanitizer tests"
