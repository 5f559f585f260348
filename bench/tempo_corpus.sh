#!/bin/sh
# The tempo benchmark's corpus and run: tracker modules from Debian's game
# music packages, rendered with libopenmpt with their beats taken from their
# rows, and the synthetic songs; then ZIRN and aubio on every file.
#   sh bench/tempo_corpus.sh [BUILD_DIR] [CACHE_DIR]
# The packages, the modules and the renders stay in CACHE_DIR (by default
# ~/.cache/zirn-tempo), outside the repository; nothing of them is committed.
# Needs apt-get (for `apt-get download`), dpkg-deb, aubio-tools, and a build
# whose bench_tempo has libopenmpt.
set -eu
build=$(cd "${1:-build}" && pwd)
cache=${2:-${XDG_CACHE_HOME:-$HOME/.cache}/zirn-tempo}
tool="$build/bench/bench_tempo"
# Packages that ship modules (MOD, S3M, XM, IT): game music of several kinds,
# from Amiga-style techno and trance to pop, rock, marches and jazz.
packages="tecnoballz-data heroes-sound-tracks pingus-data pachi-data penguin-command njam-data
open-invaders-data rafkill-data dodgindiamond2 gweled tomatoes-data"
mkdir -p "$cache/debs" "$cache/modules" "$cache/real" "$cache/synth"
for p in $packages; do
    ls "$cache/debs/${p}"_*.deb >/dev/null 2>&1 || (cd "$cache/debs" && apt-get download "$p")
done
for deb in "$cache"/debs/*.deb; do
    p=$(basename "$deb" | sed 's/_.*//')
    mkdir -p "$cache/modules/$p"
    dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$cache/modules/$p" --wildcards \
        '*.mod' '*.s3m' '*.xm' '*.it' 2>/dev/null || true
done
# Two minutes of each, its beats from its rows; modules under 30 s, or with
# no beat a listener would tap, are left out by the tool.
find "$cache/modules" -type f | sort | while read -r m; do
    p=$(echo "$m" | sed "s|$cache/modules/||; s|/.*||")
    name="$p-$(basename "$m" | tr ' ' '_')"
    [ -f "$cache/real/$name.wav" ] && continue
    nice "$tool" render "$m" "$cache/real/$name.wav" "$cache/real/$name.beats" 120 || true
done
nice "$tool" synth "$cache/synth"
nice "$tool" run "$cache/real" "$cache/synth"
