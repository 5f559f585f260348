#!/bin/sh
# Cross-builds the Windows sound backend's tests and runs them under Wine:
# MP3 decoding with the Audio Compression Manager compared with the Linux
# decoder's output of data/test1.mp3 and on tracks of other rates and
# channel counts (made with ffmpeg), the spectrum against a direct DFT, and
# playback on waveOut through ALSA's null device (clock, seeks, pauses, end
# notification); then once more with no sound device at all.
#   sh scripts/test-windows-sound.sh LINUX_BUILD [WINDOWS_BUILD]
# LINUX_BUILD is a Release build of this tree holding tests/zirn_sound_reference;
# WINDOWS_BUILD defaults to build-windows-sound. Needs g++-mingw-w64-x86-64-posix,
# wine and libgtest-dev (scripts/install-deps.sh). About 1 to 2 minutes, most of
# it GoogleTest's build and Wine's first start. The sound files include
# platform/platform.h, so it builds once that header compiles for Windows.
set -e
cd "$(dirname "$0")/.."
linux_build=${1:?usage: test-windows-sound.sh LINUX_BUILD [WINDOWS_BUILD]}
build=${2:-build-windows-sound}
root=$(pwd)

toolchain=""
if [ -f cmake/mingw-w64-x86_64.cmake ]; then
    toolchain="-DCMAKE_TOOLCHAIN_FILE=$root/cmake/mingw-w64-x86_64.cmake"
else
    toolchain="-DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER=x86_64-w64-mingw32-gcc-posix
        -DCMAKE_CXX_COMPILER=x86_64-w64-mingw32-g++-posix -DCMAKE_EXE_LINKER_FLAGS=-static"
fi
launcher=""
command -v ccache >/dev/null 2>&1 && launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
# shellcheck disable=SC2086
cmake -S tests/win32 -B "$build" -DCMAKE_BUILD_TYPE=Release $toolchain $launcher >/dev/null
nice -n 5 cmake --build "$build" -j2 --target test_sound_win32

work=$(mktemp -d /tmp/zirn_wine_sound_XXXXXX)
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT INT TERM
# ALSA's null device as the default output; a second home whose default
# device does not exist.
mkdir -p "$work/home" "$work/home_no_device"
echo 'pcm.!default { type null }' > "$work/home/.asoundrc"
echo 'pcm.!default { type hw card 99 }' > "$work/home_no_device/.asoundrc"
"$linux_build/tests/zirn_sound_reference" data/test1.mp3 "$work/test1.raw"
# One second of 1 kHz at every kind of rate and channel count.
mkdir -p "$work/fixtures"
for format in 44100:1 48000:2 32000:1 22050:2; do
    rate=${format%:*}
    channels=${format#*:}
    tone="0.02*sin(2*PI*1000*t)"
    [ "$channels" = 2 ] && tone="$tone|0.004*sin(2*PI*1000*t)"
    ffmpeg -hide_banner -loglevel error -y -f lavfi -i "aevalsrc=$tone:s=$rate:d=1" \
        -c:a libmp3lame -b:a 192k "$work/fixtures/format_${rate}_${channels}.mp3"
done

export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="winepulse.drv=d;mscoree,mshtml="
export ZIRN_DATA_DIR=data
HOME="$work/home" ZIRN_SOUND_REFERENCE="$work/test1.raw" ZIRN_SOUND_FIXTURES="$work/fixtures" wine "$build/test_sound_win32.exe"
HOME="$work/home_no_device" ZIRN_EXPECT_NO_SOUND_DEVICE=1 wine "$build/test_sound_win32.exe" \
    --gtest_filter='NoSoundDevice.*:WaveOutPlayback.*'
