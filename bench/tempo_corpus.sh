#!/bin/sh
# The tempo benchmark's corpus and run: tracker modules from Debian's game
# music packages, rendered with libopenmpt with their beats taken from their
# rows, and the synthetic songs; then ZIRN and aubio on every file. A held-out
# set, never used to tune the finder, is counted apart: MIDI songs from Debian
# packages rendered with fluidsynth, their beats from the files' tempo maps and
# time signatures (bench/midi_beats.py). Each set's line counts the files with
# their beats half a beat off; the modules are also read as modules, their
# beats from their rows as the program takes them ("modules" line).
#   sh bench/tempo_corpus.sh [BUILD_DIR] [CACHE_DIR]
# The packages, the modules and the renders stay in CACHE_DIR (by default
# ~/.cache/zirn-tempo), outside the repository; nothing of them is committed.
# Needs apt-get (for `apt-get download`), dpkg-deb, aubio-tools, and a build
# whose bench_tempo has libopenmpt. The held-out set also needs fluidsynth,
# fluid-soundfont-gm and python3-mido, installed here with apt-get when
# missing (as root); without them it is skipped and the rest still runs.
set -eu
build=$(cd "${1:-build}" && pwd)
cache=${2:-${XDG_CACHE_HOME:-$HOME/.cache}/zirn-tempo}
tool="$build/bench/bench_tempo"
here=$(cd "$(dirname "$0")" && pwd)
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
    # The module itself, read by the program as a module beside its render.
    echo "$m" >"$cache/real/$name.module"
    [ -f "$cache/real/$name.wav" ] && continue
    nice "$tool" render "$m" "$cache/real/$name.wav" "$cache/real/$name.beats" 120 || true
done
nice "$tool" synth "$cache/synth"

# The held-out set: the openMSX music of OpenTTD (jazz, blues, ragtime, rock,
# pop, latin), Planet Blupi's songs (played in, not quantised), and the songs
# among MMA's examples (accompaniment it generated: swing, bossa, waltz,
# ballad, rock; its feature demos are left out).
midi_packages="openttd-openmsx planetblupi-music-midi mma"
mma_songs="aria/barb aria/bossa aria/girl aria/when-or-where simple/bill-bailey simple/marine-hymn
tutorial/deep-river tutorial/fella2 midi-inc/frankie midi-inc/mid2seq/shes-just-my-style plectrum/lullaby2
plectrum/pldemo lyrics/twinkle"
soundfont=/usr/share/sounds/sf2/FluidR3_GM.sf2
# Debian's python3 (python3-mido lives there), not one earlier on PATH.
python=/usr/bin/python3
set -- "$cache/real" "$cache/synth"
if ! { command -v fluidsynth && [ -f "$soundfont" ] && "$python" -c 'import mido'; } >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends fluidsynth fluid-soundfont-gm \
        python3-mido >/dev/null 2>&1 || true
fi
if { command -v fluidsynth && [ -f "$soundfont" ] && "$python" -c 'import mido'; } >/dev/null 2>&1; then
    mkdir -p "$cache/midi-debs" "$cache/midi" "$cache/heldout"
    for p in $midi_packages; do
        ls "$cache/midi-debs/${p}"_*.deb >/dev/null 2>&1 || (cd "$cache/midi-debs" && apt-get download "$p")
        [ -d "$cache/midi/$p" ] || dpkg-deb -x "$cache/midi-debs/${p}"_*.deb "$cache/midi/$p"
    done
    {
        find "$cache/midi/openttd-openmsx" "$cache/midi/planetblupi-music-midi" -name '*.mid'
        for s in $mma_songs; do echo "$cache/midi/mma/usr/share/doc/mma/examples/$s.mid"; done
    } | sort | while read -r m; do
        p=$(echo "$m" | sed "s|$cache/midi/||; s|/.*||")
        name="$p-$(basename "$m" .mid)"
        [ -f "$cache/heldout/$name.wav" ] || [ -f "$cache/heldout/$name.out" ] && continue
        # Songs under 30 s, or without notes on most beats, are left out (an
        # empty .out marks them, so a later run skips them too).
        rc=0
        nice "$python" -W ignore "$here/midi_beats.py" "$m" "$soundfont" "$cache/heldout/$name.wav" \
            "$cache/heldout/$name.beats" 120 || rc=$?
        if [ "$rc" = 2 ]; then touch "$cache/heldout/$name.out"; fi
    done
    set -- "$@" --held-out "$cache/heldout"
else
    echo "tempo_corpus: no fluidsynth, fluid-soundfont-gm or python3-mido: the held-out set is skipped" >&2
fi
nice "$tool" run "$@"
