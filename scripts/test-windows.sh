#!/bin/sh
# Cross-builds the Windows program and its tests with MinGW-w64 and tries them
# under Wine on a virtual display, all in one Wine prefix:
#  1. the unit test programs built for Windows (ctest in the Windows build);
#  2. the sound backend: MP3 decoding with the Audio Compression Manager
#     against the Linux decoder's output of data/test1.mp3 and on tracks of
#     other rates and channel counts (made with ffmpeg), the spectrum, and
#     playback on waveOut through ALSA's null device; then once more with no
#     sound device at all;
#  2b. WASAPI on a real PulseAudio server started here with a null sink
#     (Wine's PulseAudio driver): the live input on what the sink plays and
#     the play clock against the sink's monitor; the program's --live list,
#     --analyse --live on kicks played into the sink, and a live input whose
#     device goes away;
#  3. renders a span of the show and compares its frames with the Linux
#     build's frames of the same span (mean difference of the colour values);
#  4. renders a video through a stand-in for ffmpeg.exe (Debian packages none
#     for Windows): the child program, its arguments, the frames through the
#     pipe, its exit status and the finished file's rename; "ffmpeg not found";
#  5. starts the program, waits for the settings dialog, runs the show with
#     Enter, takes a screenshot with "s", ends it with Escape: exit code 0.
#   sh scripts/test-windows.sh LINUX_BUILD [WINDOWS_BUILD]
# LINUX_BUILD is a Release build of this tree holding zirn and
# tests/zirn_sound_reference; WINDOWS_BUILD defaults to build-windows. Needs
# the packages of scripts/install-deps.sh; no display or sound card (Xvfb,
# and ALSA's null device for the sound). Wine's own messages go to logs that
# are shown only when a step fails; the exit status is 0 only when all pass.
set -e
cd "$(dirname "$0")/.."
linux_build=${1:?usage: test-windows.sh LINUX_BUILD [WINDOWS_BUILD]}
build=${2:-build-windows}
root=$(pwd)
started=$(date +%s)
jobs=$(nproc 2>/dev/null || echo 2)

say() {
    echo "test-windows: $* ($(( $(date +%s) - started )) s)"
}
fail() {
    echo "test-windows: FAILED: $*" >&2
    exit 1
}

# The program (packed into dist/zirn-windows/) and the test programs.
sh scripts/build-windows.sh "$build" -DZIRN_TESTS=ON >/dev/null
cmake --build "$build" -j"$jobs" --target zirn_windows_tests >/dev/null
exe="$root/dist/zirn-windows/zirn.exe"
say "built"

work=$(mktemp -d /tmp/zirn_wine_XXXXXX)
xvfb_pid=""
pulse_pid=""
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Runs a command with its output in $work/LABEL.log; on failure shows the log
# and stops, on success prints GoogleTest's summary line if there is one.
run_logged() {
    label=$1
    shift
    if "$@" >"$work/$label.log" 2>&1; then
        say "$label: passed $(grep -a -e '^\[  PASSED  \]' -e 'tests passed' "$work/$label.log" | tail -1)"
    else
        status=$?
        cat "$work/$label.log" >&2
        fail "$label (exit status $status)"
    fi
}

# A virtual display of its own, and homes whose ALSA default is the null
# device, or a device that does not exist.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"
mkdir -p "$work/home" "$work/home_no_device"
echo 'pcm.!default { type null }' > "$work/home/.asoundrc"
echo 'pcm.!default { type hw card 99 }' > "$work/home_no_device/.asoundrc"
export HOME="$work/home" WINEPREFIX="$work/prefix" WINEDEBUG=-all
# ALSA rather than PulseAudio (but for the runs on the test's own PulseAudio
# server below, which use the same prefix); no .NET or HTML engine in the new
# prefix (they would be offered for download).
export WINEDLLOVERRIDES="winepulse.drv=d;mscoree,mshtml="
# One Wine server for every run below. Wine's own services (services.exe,
# winedevice.exe ...) start with the prefix and live as long as the server:
# started here, they hold this log open rather than the output pipe of
# whichever test program would start them, which its reader (ctest) would
# wait on for ever.
mkdir -p "$WINEPREFIX"
wineserver -p
wine wineboot -i >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log" >&2; fail "wineboot"; }
say "Wine prefix made"

# 1. The unit test programs.
run_logged unit-tests ctest --test-dir "$build" --output-on-failure -j2

# 2. The sound backend.
"$linux_build/tests/zirn_sound_reference" data/test1.mp3 "$work/test1.raw"
mkdir -p "$work/fixtures"
for format in 44100:1 48000:2 32000:1 22050:2; do
    rate=${format%:*}
    channels=${format#*:}
    tone="0.02*sin(2*PI*1000*t)"
    [ "$channels" = 2 ] && tone="$tone|0.004*sin(2*PI*1000*t)"
    ffmpeg -hide_banner -loglevel error -y -f lavfi -i "aevalsrc=$tone:s=$rate:d=1" \
        -c:a libmp3lame -b:a 192k "$work/fixtures/format_${rate}_${channels}.mp3"
done
sound_test="$build/tests/test_sound_win32.exe"
# waveOut here (the output WASAPI falls back on); the run with no device
# below, and the show in 5, try WASAPI first.
run_logged sound env ZIRN_DATA_DIR=data ZIRN_SOUND_REFERENCE="$work/test1.raw" \
    ZIRN_SOUND_FIXTURES="$work/fixtures" ZIRN_AUDIO_OUTPUT=waveout wine "$sound_test"
run_logged sound-no-device env HOME="$work/home_no_device" ZIRN_DATA_DIR=data ZIRN_EXPECT_NO_SOUND_DEVICE=1 \
    wine "$sound_test" --gtest_filter='NoSoundDevice.*:WaveOutPlayback.*'

# 2b. WASAPI on a PulseAudio server of our own: its own folder (runtime,
# state, socket; no configuration read), one null sink that is the default
# output, ended with the script. Wine's PulseAudio driver reaches it through
# PULSE_SERVER in the same prefix.
pulse="$work/pulse"
mkdir -p "$pulse/runtime" "$pulse/state" "$pulse/home"
chmod 700 "$pulse/runtime"
env HOME="$pulse" XDG_RUNTIME_DIR="$pulse/runtime" XDG_CONFIG_HOME="$pulse" PULSE_RUNTIME_PATH="$pulse/runtime" \
    PULSE_STATE_PATH="$pulse/state" DBUS_SESSION_BUS_ADDRESS= pulseaudio -n --daemonize=no --exit-idle-time=-1 \
    --use-pid-file=no --disable-shm=yes --log-target=stderr \
    -L "module-native-protocol-unix socket=$pulse/native auth-anonymous=1" \
    -L "module-null-sink sink_name=zirn_test_sink sink_properties=device.description=ZIRN-sink" \
    >"$pulse/server.log" 2>&1 &
pulse_pid=$!
for _ in $(seq 100); do [ -S "$pulse/native" ] && break; sleep 0.1; done
[ -S "$pulse/native" ] || { cat "$pulse/server.log" >&2; fail "pulseaudio did not start"; }
on_pulse() {
    env HOME="$pulse/home" XDG_RUNTIME_DIR="$pulse/runtime" PULSE_SERVER="unix:$pulse/native" \
        WINEDLLOVERRIDES="mscoree,mshtml=" "$@"
}
run_logged wasapi on_pulse wine "$build/tests/test_wasapi_win32.exe"
say "wasapi: $(grep -a 'live input:' "$work/wasapi.log" | head -1 | sed 's/.*live input: //' | tr -d '\r') was the default live input"

# Kicks at 120 bpm (a 150 to 50 Hz sweep decaying over 80 ms), 8 s, for
# paplay into the sink.
python3 - "$work/kicks.wav" <<'PY'
import math, struct, sys, wave
rate, seconds, bpm = 44100, 8.0, 120.0
frames = [0.0] * int(rate * seconds)
for k in range(int(seconds * bpm / 60.0)):
    start, phase = int(k * 60.0 / bpm * rate), 0.0
    for i in range(min(rate // 4, len(frames) - start)):
        s = i / rate
        phase += 2 * math.pi * (50 + 100 * math.exp(-s / 0.03)) / rate
        frames[start + i] = 0.5 * math.sin(phase) * math.exp(-s / 0.08)
out = wave.open(sys.argv[1], "wb")
out.setnchannels(2)
out.setsampwidth(2)
out.setframerate(rate)
out.writeframes(b"".join(struct.pack("<hh", int(v * 32767), int(v * 32767)) for v in frames))
out.close()
PY
on_pulse wine "$exe" --live list >"$work/live-list.log" 2>&1 || { cat "$work/live-list.log" >&2; fail "--live list"; }
grep -a -q "@DEFAULT_MONITOR@" "$work/live-list.log" && grep -a -q "ZIRN-sink.*(the default output's monitor)" "$work/live-list.log" \
    || { cat "$work/live-list.log" >&2; fail "--live list does not show the sink's monitor as the default"; }
# The program's own analysis of what the sink plays: the tempo, and a band-0
# beat for each kick heard (a few may be cut off at the start and the end;
# on a busy machine the beat latch may fire twice on a kick when frames
# bunch up, see docs/live.md).
PULSE_SERVER="unix:$pulse/native" paplay "$work/kicks.wav" &
player=$!
on_pulse wine "$exe" --analyse --live --frames 360 >"$work/live-analyse.log" 2>"$work/live-analyse.err" \
    || { cat "$work/live-analyse.err" >&2; fail "--analyse --live"; }
wait "$player" || true
tempo=$(grep -a '^# tempo' "$work/live-analyse.log" | tail -1 | sed 's/# tempo \([0-9.]*\).*/\1/')
beats=$(grep -a -v -e '^#' -e '^p' "$work/live-analyse.log" | tail -1 | cut -d, -f10)
python3 -c "import sys; t, b = float(sys.argv[1] or 0), int(sys.argv[2] or 0); sys.exit(0 if abs(t - 120) <= 2 and 8 <= b <= 20 else 1)" \
    "$tempo" "$beats" || { head -5 "$work/live-analyse.log" >&2; cat "$work/live-analyse.err" >&2; fail "--analyse --live found $tempo bpm and $beats beats"; }
say "live: --live list, and --analyse --live heard $tempo bpm and $beats band-0 beats of 16 kicks"
# A live input whose device goes away: a second sink's monitor, unloaded
# while the analysis runs; the show goes on to its end. Wine 8.0's
# PulseAudio driver reports no failure then (the stream just stays silent),
# so whether the input said so and moved to the default is only reported.
other=$(PULSE_SERVER="unix:$pulse/native" pactl load-module module-null-sink sink_name=zirn_other \
    sink_properties=device.description=ZIRN-other)
on_pulse wine "$exe" --analyse --live "Monitor of ZIRN-other" --frames 300 >"$work/live-lost.log" 2>"$work/live-lost.err" &
analysis=$!
for _ in $(seq 300); do grep -a -q '^# live input' "$work/live-lost.log" 2>/dev/null && break; sleep 0.1; done
sleep 1
PULSE_SERVER="unix:$pulse/native" pactl unload-module "$other"
status=0
wait "$analysis" || status=$?
[ "$status" = 0 ] || { cat "$work/live-lost.err" >&2; fail "--analyse --live on a device that went away ended with status $status"; }
rows=$(grep -a -c -v -e '^#' -e '^p' "$work/live-lost.log")
[ "$rows" = 300 ] || fail "--analyse --live gave $rows rows after its device went away, not 300"
said=$(grep -a 'went away' "$work/live-lost.err" | head -1 | tr -d '\r')
say "live: a device that went away: all 300 rows; ${said:-no failure reported by this Wine}"

# 3. The same span on both systems.
span="--from 3 --to 3.2 --mode 320x240 --seed 1"
# shellcheck disable=SC2086
run_logged render-linux "$linux_build/zirn" --render "$work/linux" $span
# shellcheck disable=SC2086
run_logged render-windows wine "$exe" --render "$work/windows" $span
python3 scripts/compare_frames.py "$work/linux" "$work/windows" 2.0 || fail "the frames differ"

# 4. A video render through ffmpeg.exe's stand-in (tests/win32/ffmpeg_stand_in.cpp)
# on Wine's PATH: every frame goes through the pipe, the finished file is
# renamed into place; an encoder that fails, or none on the PATH, ends the
# render with status 1 and leaves no file behind.
stand_in=$(winepath -w "$root/$build/tests/stand_in")
mkdir -p "$work/video"
# shellcheck disable=SC2086
run_logged video env WINEPATH="$stand_in" wine "$exe" --render "$work/video/show.mp4" $span
frames=$(find "$work/linux" -name '*.bmp' | wc -l)
expected="bytes $(( frames * 320 * 240 * 3 ))"
got=$(head -1 "$work/video/show.mp4" | tr -d '\r')
[ "$got" = "$expected" ] || fail "the stand-in read \"$got\", not \"$expected\" ($frames frames)"
grep -qx "320x240" "$work/video/show.mp4" && grep -qx "pipe:0" "$work/video/show.mp4" \
    || { cat "$work/video/show.mp4" >&2; fail "the stand-in's arguments"; }
rm "$work/video/show.mp4"
# shellcheck disable=SC2086
status=0
env WINEPATH="$stand_in" ZIRN_STAND_IN_EXIT=3 wine "$exe" --render "$work/video/show.mp4" $span \
    >"$work/video-fails.log" 2>&1 || status=$?
[ "$status" = 1 ] || { cat "$work/video-fails.log" >&2; fail "a render whose encoder failed ended with status $status"; }
# shellcheck disable=SC2086
status=0
wine "$exe" --render "$work/video/show.mp4" $span >"$work/video-missing.log" 2>&1 || status=$?
[ "$status" = 1 ] || { cat "$work/video-missing.log" >&2; fail "a render without ffmpeg ended with status $status"; }
grep -q "ffmpeg not found" "$work/video-missing.log" || { cat "$work/video-missing.log" >&2; fail "no \"ffmpeg not found\""; }
[ -z "$(ls -A "$work/video")" ] || { ls -la "$work/video" >&2; fail "a failed render left files"; }
say "video: $frames frames through the pipe; a failing encoder and a missing one end with status 1"

# 5. The dialog, the show, a screenshot and Escape, from the packed folder.
cp -r dist/zirn-windows "$work/run"
(cd "$work/run" && wine ./zirn.exe >"$work/show.log" 2>&1; echo $? >"$work/show.status") &
find_window() {
    # $1: seconds to wait; the window's X id on standard output
    for _ in $(seq $(( $1 * 10 ))); do
        id=$(xdotool search --name '^ZIRN$' 2>/dev/null | head -1)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    return 1
}
dialog=$(find_window 60) || fail "the settings dialog did not appear"
sleep 1
xdotool key --window "$dialog" Return 2>/dev/null
# The show's window replaces the dialog; give it time to load.
show=""
for _ in $(seq 300); do
    show=$(xdotool search --name '^ZIRN$' 2>/dev/null | head -1)
    [ -n "$show" ] && [ "$show" != "$dialog" ] && break
    sleep 0.1
done
[ -n "$show" ] && [ "$show" != "$dialog" ] || fail "the show's window did not open"
sleep 8
xdotool key --window "$show" s 2>/dev/null
for _ in $(seq 100); do [ -s "$work/run/zor00000.bmp" ] && break; sleep 0.1; done
[ -s "$work/run/zor00000.bmp" ] || fail "\"s\" wrote no zor00000.bmp"
xdotool key --window "$show" Escape 2>/dev/null
for _ in $(seq 300); do [ -s "$work/show.status" ] && break; sleep 0.1; done
status=$(cat "$work/show.status" 2>/dev/null || echo none)
if [ "$status" != 0 ]; then
    cat "$work/show.log" >&2
    fail "the show ended with status $status"
fi
say "dialog, show, screenshot ($(wc -c < "$work/run/zor00000.bmp") bytes) and Escape: exit code 0"
say "all passed"
