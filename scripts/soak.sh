#!/bin/sh
# Soak test: the live show on a virtual display (Xvfb) with --loop for a given
# time while keys are pressed throughout (paging, the overlay, the arrows,
# screenshots and depth-of-field shots), sampling the resident memory, open
# files and threads of the program every few seconds.
#
#   scripts/soak.sh [SECONDS] [LOG.csv]          (default 3600 s, soak.csv)
#   scripts/soak.sh --live [SECONDS] [LOG.csv]   (default 7200 s, soak-live.csv)
#
# Uses the program in build/ (ZIRN_BINARY overrides), copied to a temporary
# folder that the screenshots go to; the folder is removed at the end. Needs
# Xvfb and xdotool (scripts/install-deps.sh). The log holds one line per
# sample: seconds, RSS in KB, open files, threads, keys pressed so far. The
# summary at the end compares the RSS after the first pass through the track
# with the last, and checks that every shot made a new file.
#
# The live mode runs `zirn --live --live-end 0` instead, on a PulseAudio of
# its own (scripts/soak-live.sh, started in the temporary folder with two
# null sinks) while our own track plays into the default sink with gaps
# between plays (seconds to minutes), and every few minutes something a
# night brings happens: the server is killed and started again, the sink is
# unloaded and loaded again, the default output moves to the other sink and
# back. It prints the resident memory, the frame-time percentiles (from the
# show's own frame log, ZIRN_FRAME_LOG), the frames over 100 ms outside the
# reconnects, how long each reconnect took and the beats counted per hour.
set -eu
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--live" ]; then
    shift
    exec sh scripts/soak-live.sh "$@"
fi
duration=${1:-3600}
log=${2:-soak.csv}
binary=${ZIRN_BINARY:-build/zirn}
sample_every=10   # seconds between samples
key_every=2       # seconds between key presses
first_pass=${ZIRN_SOAK_FIRST_PASS:-150}  # seconds: the track is 141 s, paging only shortens the first pass
window=${ZIRN_SOAK_WINDOW:-600}  # seconds compared at the start (after the first pass) and at the end

[ -x "$binary" ] || { echo "soak: no program at $binary (build it first)" >&2; exit 2; }
work=$(mktemp -d /tmp/zirn-soak-XXXXXX)
cp "$binary" "$work/zirn"
ln -s "$(pwd)/data" "$work/data"

display_file="$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" 2>"$work/xvfb.log" &
xvfb=$!
show=""
cleanup() {
    [ -n "$show" ] && kill "$show" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM
for _ in $(seq 50); do [ -s "$display_file" ] && break; sleep 0.1; done
DISPLAY=":$(cat "$display_file")"
export DISPLAY

(cd "$work" && SDL_AUDIODRIVER=dummy exec ./zirn --no-dialog --windowed --loop) >"$work/out.log" 2>"$work/err.log" &
show=$!
window=""
for _ in $(seq 100); do
    window=$(xdotool search --pid "$show" --onlyvisible 2>/dev/null | head -n1 || true)
    [ -n "$window" ] && break
    sleep 0.2
done
[ -n "$window" ] || { echo "soak: the show opened no window" >&2; cat "$work/err.log" >&2; exit 1; }

sample() {
    rss=$(awk '/^VmRSS/ {print $2}' "/proc/$show/status")
    threads=$(awk '/^Threads/ {print $2}' "/proc/$show/status")
    files=$(ls "/proc/$show/fd" | wc -l)
    echo "$1,$rss,$files,$threads,$2" >>"$log"
}

# The keys, round and round: paging is the most frequent, so the scenes,
# the loop's wrap and the seeks all come by many times.
# Each round of sixteen keys moves the show on by about nine patterns (four
# net pages and 32 s of play), so the whole track and the loop's wrap come by
# every 80 s or so; Home comes once every three rounds. (With Home in every
# round the show never got past pattern 9.)
round="Next Right Right Left i Next Prior i s Next Next Left f Next Next Prior"
keys=${ZIRN_SOAK_KEYS:-"$round $round $round Home"}
shots=0
presses=0
echo "seconds,rss_kb,open_files,threads,keys" >"$log"
start=$(date +%s)
next_sample=0
set -- $keys
while :; do
    now=$(( $(date +%s) - start ))
    [ "$now" -ge "$duration" ] && break
    kill -0 "$show" 2>/dev/null || { echo "soak: the show ended after $now s" >&2; cat "$work/err.log" >&2; exit 1; }
    if [ "$now" -ge "$next_sample" ]; then
        sample "$now" "$presses"
        next_sample=$(( next_sample + sample_every ))
    fi
    [ $# -eq 0 ] && set -- $keys
    key=$1
    shift
    xdotool key --window "$window" "$key" 2>/dev/null || true
    presses=$(( presses + 1 ))
    case $key in s|f) shots=$(( shots + 1 )) ;; esac
    sleep "$key_every"
done
sample "$(( $(date +%s) - start ))" "$presses"

# Escape ends the show; its exit status must be 0.
xdotool key --window "$window" Escape
status=0
wait "$show" || status=$?
show=""
files=$(ls "$work"/zor*.bmp 2>/dev/null | wc -l)

# Besides single samples, the highest RSS in the window after the first pass
# and in the last window of the run: the allocator keeps up to 8 MB of freed
# heap top and gives it back in steps, so one sample can sit several MB below
# its neighbours; the highest of a window does not.
awk -F, -v first="$first_pass" -v window="$window" -v shots="$shots" -v files="$files" -v status="$status" '
    NR == 2 { rss0 = $2; fd0 = $3; th0 = $4 }
    NR > 1 && $1 >= first && !at { at = $1; rss1 = $2 }
    NR > 1 { t[NR] = $1; r[NR] = $2; last = $1; rss2 = $2; fd2 = $3; th2 = $4; keys = $5; if ($2 > peak) peak = $2 }
    END {
        for (i = 2; i <= NR; i++) {
            if (t[i] >= first && t[i] < first + window && r[i] > early) early = r[i]
            if (t[i] > last - window && t[i] >= first + window && r[i] > late) late = r[i]
        }
        printf "soak: %d s, %d keys, %d shots -> %d files, exit status %d\n", last, keys, shots, files, status
        printf "RSS: %.1f MB at start, %.1f MB after the first pass (%d s), %.1f MB at the end, peak %.1f MB\n",
               rss0 / 1024, rss1 / 1024, at, rss2 / 1024, peak / 1024
        printf "growth after the first pass: %.2f MB\n", (rss2 - rss1) / 1024
        if (late > 0)
            printf "highest RSS: %.1f MB in the %d s after the first pass, %.1f MB in the last %d s (%+.2f MB)\n",
                   early / 1024, window, late / 1024, window, (late - early) / 1024
        printf "open files: %d at start, %d at the end; threads: %d at start, %d at the end\n", fd0, fd2, th0, th2
    }' "$log"
[ "$status" -eq 0 ] && [ "$files" -eq "$shots" ]
