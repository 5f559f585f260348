#!/bin/sh
# Runs each fuzz target (tests/fuzz: picture, track, numbers) for the given
# time with libFuzzer and AddressSanitizer/UndefinedBehaviorSanitizer:
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     (default 300 s, every target)
#
# Builds them with clang in build-fuzz/. Each starts from its regression
# corpus (tests/fuzz/corpus/<target>/) in a scratch copy, so new inputs do not
# land in the project; a crash leaves its reproducer in build-fuzz/findings/,
# to be added to the corpus once the fault is mended. Prints each target's
# runs and speed. Needs clang and libclang-rt-14-dev (scripts/install-deps.sh).
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-300}
[ $# -gt 0 ] && shift
targets=${*:-picture track numbers}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZIRN_FUZZ=ON -DZIRN_BENCH=OFF >/dev/null
for t in $targets; do
    cmake --build build-fuzz -j"$(nproc 2>/dev/null || echo 2)" --target "fuzz_$t" >/dev/null
done
mkdir -p build-fuzz/findings
status=0
for t in $targets; do
    work=$(mktemp -d /tmp/zirn-fuzz-XXXXXX)
    cp tests/fuzz/corpus/"$t"/* "$work"/
    echo "fuzz_$t: $seconds s"
    # Standard error of the code under test (libjpeg's warnings) is closed.
    SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=offscreen \
    build-fuzz/tests/fuzz/fuzz_"$t" -max_total_time="$seconds" -close_fd_mask=2 -print_final_stats=1 \
        -artifact_prefix=build-fuzz/findings/"$t"- "$work" 2>"$work.log" || status=1
    grep -E "^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)|ERROR|SUMMARY" "$work.log" || true
    rm -rf "$work" "$work.log"
done
exit $status
