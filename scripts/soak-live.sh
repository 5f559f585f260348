#!/bin/sh
# The live soak (scripts/soak.sh --live): `zirn --live --live-end 0` on a
# virtual display for a given time, listening to a PulseAudio server of its
# own (started here in the temporary folder, no configuration read, two null
# sinks) while our own track plays into the default sink with gaps between
# plays, and a night's events come round every few minutes:
#   - the server killed (SIGKILL) and started again 3 s later,
#   - the default sink's module unloaded and loaded again 3 s later,
#   - the default output moved to the other null sink (the playing stream
#     with it, as a desktop does when headphones are plugged in), and back
#     a minute later.
# After each, the time until the show's record stream is on the right
# monitor again is measured on the server (pactl, every 0.1 s).
#
#   scripts/soak-live.sh [SECONDS] [LOG.csv]    (default 7200 s, soak-live.csv)
#
# Environment: ZIRN_BINARY (default build/zirn), ZIRN_SOAK_EVENT_EVERY
# (seconds between events, default 300), ZIRN_SOAK_SETTLE (the memory is
# compared from this many seconds on, default 3600 or half the run if
# shorter), ZIRN_SOAK_KEEP (a folder to copy the logs into). The log holds one
# line per 10 s: seconds, RSS in KB, open files, threads. Needs Xvfb, xdotool,
# pulseaudio, pactl, paplay and ffmpeg (scripts/install-deps.sh).
set -eu
cd "$(dirname "$0")/.."
duration=${1:-7200}
log=${2:-soak-live.csv}
binary=${ZIRN_BINARY:-build/zirn}
event_every=${ZIRN_SOAK_EVENT_EVERY:-300}
settle=${ZIRN_SOAK_SETTLE:-3600}
[ "$settle" -gt $((duration / 2)) ] && settle=$((duration / 2))
window=600
[ "$window" -gt $((duration / 4)) ] && window=$((duration / 4))
sample_every=10
# Seconds of silence after each play of the track, round and round: short
# breaks, a minute and a half, and one of almost seven minutes (longer than
# the 30 s after which the show starts its opening again).
gaps="5 30 5 90 5 400"

[ -x "$binary" ] || { echo "soak: no program at $binary (build it first)" >&2; exit 2; }
work=$(mktemp -d /tmp/zirn-soak-live-XXXXXX)
cp "$binary" "$work/zirn"
ln -s "$(pwd)/data" "$work/data"
ffmpeg -loglevel error -i data/test1.mp3 "$work/track.wav"
events="$work/events.csv"
frames="$work/frames.csv"
echo "time_s,event,value" >"$events"

xvfb=""
pulse=""
player=""
show=""
cleanup() {
    [ -n "$show" ] && kill "$show" 2>/dev/null || true
    [ -n "$player" ] && kill "$player" 2>/dev/null || true
    [ -n "$pulse" ] && kill "$pulse" 2>/dev/null || true
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
    wait 2>/dev/null || true
    if [ -n "${ZIRN_SOAK_KEEP:-}" ]; then
        mkdir -p "$ZIRN_SOAK_KEEP"
        cp "$events" "$frames" "$work"/*.log "$ZIRN_SOAK_KEEP"/ 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

now_s() { date +%s.%N | cut -c1-14; }
note() { echo "$(now_s),$1,${2:-}" >>"$events"; }

# The server, on a socket in the temporary folder; the same socket each time.
export PULSE_SERVER="unix:$work/native"
start_pulse() {
    (
        export HOME="$work" XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work" \
            PULSE_RUNTIME_PATH="$work/runtime" PULSE_STATE_PATH="$work/state"
        unset DBUS_SESSION_BUS_ADDRESS
        mkdir -p "$work/runtime" "$work/state"
        exec pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
            --log-target=stderr -L "module-native-protocol-unix socket=$work/native auth-anonymous=1" \
            -L "module-null-sink sink_name=soak_a" -L "module-null-sink sink_name=soak_b"
    ) 2>>"$work/pulse.log" &
    pulse=$!
    for _ in $(seq 100); do
        pactl set-default-sink soak_a 2>/dev/null && return 0
        sleep 0.1
    done
    echo "soak: pulseaudio did not start ($work/pulse.log)" >&2
    exit 1
}

# Seconds until the show's record stream is on the monitor of sink $1 (at
# most 10 s; 99 when it never got there).
wait_for_show_on() {
    t0=$(now_s)
    for _ in $(seq 100); do
        source=$(pactl list short sources 2>/dev/null | awk -v m="$1.monitor" '$2 == m {print $1}')
        if [ -n "$source" ] && pactl list short source-outputs 2>/dev/null | awk '{print $2}' | grep -qx "$source"; then
            echo "$(now_s) $t0" | awk '{printf "%.2f", $1 - $2}'
            return 0
        fi
        sleep 0.1
    done
    echo 99
}

display_file="$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 50); do [ -s "$display_file" ] && break; sleep 0.1; done
DISPLAY=":$(cat "$display_file")"
export DISPLAY
start_pulse

# The player: the track, a gap, the track again; a play cut short by an
# event is noted and the next one follows its gap.
(
    set +e
    while :; do
        for gap in $gaps; do
            note play_start "$gap"
            paplay "$work/track.wav" 2>/dev/null
            note play_end "$?"
            sleep "$gap"
        done
    done
) &
player=$!

(cd "$work" && ZIRN_FRAME_LOG="$frames" SDL_AUDIODRIVER=dummy exec ./zirn --live --live-end 0 --no-dialog --windowed) \
    >"$work/out.log" 2>"$work/err.log" &
show=$!
window_id=""
for _ in $(seq 100); do
    window_id=$(xdotool search --pid "$show" --onlyvisible 2>/dev/null | head -n1 || true)
    [ -n "$window_id" ] && break
    sleep 0.2
done
[ -n "$window_id" ] || { echo "soak: the show opened no window" >&2; cat "$work/err.log" >&2; exit 1; }

sample() {
    rss=$(awk '/^VmRSS/ {print $2}' "/proc/$show/status")
    threads=$(awk '/^Threads/ {print $2}' "/proc/$show/status")
    files=$(ls "/proc/$show/fd" | wc -l)
    echo "$1,$rss,$files,$threads" >>"$log"
}

# The default output and the playing streams moved to sink $1.
move_default() {
    pactl set-default-sink "$1"
    for input in $(pactl list short sink-inputs | awk '{print $1}'); do pactl move-sink-input "$input" "$1" || true; done
}

# One of the night's events, in turn.
event_number=0
default_back_at=""
night_event() {
    case $((event_number % 3)) in
    0)
        note server_killed
        kill -9 "$pulse" 2>/dev/null || true
        wait "$pulse" 2>/dev/null || true
        sleep 3
        start_pulse
        note server_back "$(wait_for_show_on soak_a)"
        ;;
    1)
        module=$(pactl list short modules | awk '$2 == "module-null-sink" && /sink_name=soak_a/ {print $1}')
        note sink_unloaded
        pactl unload-module "$module"
        sleep 3
        pactl load-module module-null-sink sink_name=soak_a >/dev/null
        pactl set-default-sink soak_a
        note sink_back "$(wait_for_show_on soak_a)"
        ;;
    2)
        note default_b
        move_default soak_b
        note default_b_followed "$(wait_for_show_on soak_b)"
        default_back_at=$(($(date +%s) - start + 60))
        ;;
    esac
    event_number=$((event_number + 1))
}

echo "seconds,rss_kb,open_files,threads" >"$log"
start=$(date +%s)
note start
next_sample=0
next_event=$event_every
while :; do
    now=$(($(date +%s) - start))
    [ "$now" -ge "$duration" ] && break
    kill -0 "$show" 2>/dev/null || { echo "soak: the show ended after $now s" >&2; cat "$work/err.log" >&2; exit 1; }
    if [ "$now" -ge "$next_sample" ]; then
        sample "$now"
        next_sample=$((next_sample + sample_every))
    fi
    if [ -n "$default_back_at" ] && [ "$now" -ge "$default_back_at" ]; then
        note default_a
        move_default soak_a
        note default_a_followed "$(wait_for_show_on soak_a)"
        default_back_at=""
    fi
    if [ "$now" -ge "$next_event" ]; then
        night_event
        next_event=$((next_event + event_every))
    fi
    sleep 1
done
sample "$(($(date +%s) - start))"
note end

xdotool key --window "$window_id" Escape
sleep 0.5
xdotool key --window "$window_id" Escape 2>/dev/null || true
status=0
wait "$show" || status=$?
show=""

echo "soak: $duration s of zirn --live --live-end 0, exit status $status"
# Memory: the highest sample in the window after the settling time and in
# the last window (one sample can sit MB below its neighbours; see docs).
awk -F, -v settle="$settle" -v window="$window" '
    NR > 1 { t[NR] = $1; r[NR] = $2; last = $1; rss = $2; if ($2 > peak) peak = $2; fd = $3; th = $4
             if (NR == 2) { rss0 = $2; fd0 = $3; th0 = $4 } }
    END {
        for (i = 2; i <= NR; i++) {
            if (t[i] >= settle && t[i] < settle + window && r[i] > early) early = r[i]
            if (t[i] > last - window && r[i] > late) late = r[i]
        }
        printf "RSS: %.1f MB at start, %.1f MB at the end, peak %.1f MB\n", rss0 / 1024, rss / 1024, peak / 1024
        printf "highest RSS: %.1f MB in %d-%d s, %.1f MB in the last %d s (%+.2f MB)\n",
               early / 1024, settle, settle + window, late / 1024, window, (late - early) / 1024
        printf "open files: %d at start, %d at the end; threads: %d at start, %d at the end\n", fd0, fd, th0, th
    }' "$log"
# Reconnects: how long until the show recorded from the right monitor again.
awk -F, 'NR > 1 && $2 ~ /_back$|_followed$/ { n++; if ($3 + 0 > worst) worst = $3 + 0; list = list " " $2 "=" $3 "s" }
    END { printf "reconnects: %d, slowest %.2f s:%s\n", n, worst, list }' "$events"
# Frame times, all and outside the reconnects (from an event to 3 s after
# the show was back), and beats per hour.
awk -F, 'NR > 1 && $2 ~ /^(server_killed|sink_unloaded|default_b|default_a)$/ { from = $1 }
    NR > 1 && $2 ~ /_back$|_followed$/ { print from - 0.5, $1 + 3 }' "$events" >"$work/windows"
awk -F, 'NR == FNR { a[n] = $1; b[n] = $2; n++; next }
    FNR > 1 && $2 > 0 {
        inside = 0
        for (i = 0; i < n; i++) if ($1 >= a[i] && $1 <= b[i]) inside = 1
        if ($2 > 100) { if (inside) slow_in++; else { slow_out++; if ($2 > worst_out) worst_out = $2 } }
    }
    END { printf "frames over 100 ms: %d outside the reconnects (worst %.1f ms), %d inside\n", slow_out, worst_out, slow_in }' \
    "$work/windows" "$frames"
tail -n +2 "$frames" | awk -F, '$2 > 0 {print $2}' | sort -n | awk '
    { v[NR] = $1 }
    END {
        printf "frame times (%d frames): p50 %.1f ms, p90 %.1f, p99 %.1f, p99.9 %.1f, max %.1f\n", NR,
               v[int(NR * 0.5) + 1], v[int(NR * 0.9) + 1], v[int(NR * 0.99) + 1], v[int(NR * 0.999) + 1], v[NR]
    }'
plays=$(awk -F, '$2 == "play_end" && $3 == 0' "$events" | wc -l)
cut_short=$(awk -F, '$2 == "play_end" && $3 != 0' "$events" | wc -l)
awk -F, -v plays="$plays" -v cut="$cut_short" '
    FNR == 2 { t0 = $1; b0 = $3; k0 = $4 }
    FNR > 1 { t = $1; b = $3; k = $4; h = int(($1 - t0) / 3600); hb[h] = $3; hk[h] = $4; if (h > hmax) hmax = h }
    END {
        hours = (t - t0) / 3600
        printf "beats per hour: %.0f found by the tracker, %.0f band-0 beats (%d whole plays of the track, 240 kicks each, and %d cut short)\n",
               (b - b0) / hours, (k - k0) / hours, plays, cut
        pb = b0; pk = k0
        for (i = 0; i <= hmax; i++) { printf "  hour %d: %d beats found, %d band-0 beats\n", i + 1, hb[i] - pb, hk[i] - pk; pb = hb[i]; pk = hk[i] }
    }' "$frames"
echo "the show said:"
sed 's/^/  /' "$work/err.log"
[ "$status" -eq 0 ]
