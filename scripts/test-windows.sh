#!/bin/sh
# Cross-builds the Windows program and tries it under Wine on a virtual display:
#  1. renders a span of the show and compares its frames with the Linux
#     build's frames of the same span (mean difference of the colour values);
#  2. starts the program, waits for the settings dialog, runs the show with
#     Enter, takes a screenshot with "s", ends it with Escape: exit code 0.
#   sh scripts/test-windows.sh LINUX_BUILD [WINDOWS_BUILD]
# LINUX_BUILD is a Release build of this tree holding the zirn program.
# Needs the packages of scripts/install-deps.sh; no display or sound card
# (Xvfb, and ALSA's null device for the sound).
set -e
cd "$(dirname "$0")/.."
linux_build=${1:?usage: test-windows.sh LINUX_BUILD [WINDOWS_BUILD]}
build=${2:-build-windows}
root=$(pwd)
started=$(date +%s)

sh scripts/build-windows.sh "$build"
exe="$root/dist/zirn-windows/zirn.exe"

work=$(mktemp -d /tmp/zirn_wine_XXXXXX)
xvfb_pid=""
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# A virtual display of its own, and a home whose ALSA default is the null device.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
mkdir -p "$work/home"
echo 'pcm.!default { type null }' > "$work/home/.asoundrc"
export HOME="$work/home" WINEPREFIX="$work/prefix" WINEDEBUG=-all
# No .NET or HTML engine in the new prefix (they would be offered for download).
export WINEDLLOVERRIDES="mscoree,mshtml="
t0=$(date +%s)
wine wineboot -i >/dev/null 2>&1
wineserver -w
echo "test-windows: Wine prefix made in $(( $(date +%s) - t0 )) s"
# Keep one Wine server for every run below.
wineserver -p

# 1. The same span on both systems.
span="--from 3 --to 3.2 --mode 320x240 --seed 1"
# shellcheck disable=SC2086
"$linux_build/zirn" --render "$work/linux" $span 2>/dev/null
# shellcheck disable=SC2086
wine "$exe" --render "$work/windows" $span 2>/dev/null
python3 scripts/compare_frames.py "$work/linux" "$work/windows" 2.0

# 2. The dialog, the show, a screenshot and Escape, from the packed folder.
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
dialog=$(find_window 60) || { echo "test-windows: the settings dialog did not appear" >&2; exit 1; }
sleep 1
xdotool key --window "$dialog" Return
# The show's window replaces the dialog; give it time to load.
for _ in $(seq 300); do
    show=$(xdotool search --name '^ZIRN$' 2>/dev/null | head -1)
    [ -n "$show" ] && [ "$show" != "$dialog" ] && break
    sleep 0.1
done
[ -n "$show" ] && [ "$show" != "$dialog" ] || { echo "test-windows: the show's window did not open" >&2; exit 1; }
sleep 8
xdotool key --window "$show" s
for _ in $(seq 100); do [ -s "$work/run/zor00000.bmp" ] && break; sleep 0.1; done
[ -s "$work/run/zor00000.bmp" ] || { echo "test-windows: \"s\" wrote no zor00000.bmp" >&2; exit 1; }
xdotool key --window "$show" Escape
for _ in $(seq 300); do [ -s "$work/show.status" ] && break; sleep 0.1; done
status=$(cat "$work/show.status" 2>/dev/null || echo none)
if [ "$status" != 0 ]; then
    echo "test-windows: the show ended with status $status" >&2
    cat "$work/show.log" >&2
    exit 1
fi
size=$(wc -c < "$work/run/zor00000.bmp")
echo "test-windows: dialog, show, screenshot ($size bytes) and Escape: exit code 0"
echo "test-windows: done in $(( $(date +%s) - started )) s"
