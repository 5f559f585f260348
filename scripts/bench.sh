#!/bin/sh
# Installs the dependencies, builds ZIRN with its benchmarks and prints their
# figures: frames of each part of the show at three sizes, start-up time and
# offline rendering speed; the depth-of-field shot; the music decoder and
# analysis; the object designs. Needs no display or sound card. A few minutes.
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZIRN_BENCH=ON
cmake --build build -j"$(nproc 2>/dev/null || echo 2)"
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
for bench in bench_frames bench_capture bench_audio bench_objects; do
    echo "== $bench"
    ./build/bench/$bench
done
