#!/bin/sh
# Installs everything ZIRN needs to build, run, test, package and remake its data on Debian 12.
# Idempotent: packages already present are left alone. The MinGW-w64 cross
# compiler, Wine and zip build and test the Windows program (scripts/build-windows.sh).
# FFmpeg's libraries decode audio of every common format, libopenmpt plays
# tracker modules; PulseAudio is the audio server the live-input tests start;
# Slurm and munge the scheduler the cluster-render test starts; nettle
# hashes the track that a split render's parts record; aubio is the
# tempo benchmark's comparison; the X fonts let SDL show its message box;
# clang-format, clang-tidy and cppcheck keep the tree formatted and checked;
# emscripten builds the browser version, headless Chromium (with
# chromedriver) tries it.
set -e
packages="build-essential cmake pkg-config git
 libsdl2-dev libgl-dev libglu1-mesa-dev libegl-dev libegl-mesa0 libgl1-mesa-dri
 libjpeg62-turbo-dev libmpg123-dev libkissfft-dev
 libfreetype-dev libfontconfig-dev fonts-liberation libgtk-3-dev
 libmp3lame-dev ffmpeg
 libgtest-dev libbenchmark-dev
 xvfb xauth xdotool x11-utils python3
 libgdk-pixbuf2.0-bin dpkg-dev file lintian desktop-file-utils appstream groff-base
 g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools wine wine64 zip
 clang libclang-rt-14-dev
 libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libopenmpt-dev openmpt123
 pulseaudio pulseaudio-utils libpulse-dev
 slurm-wlm munge parallel nettle-dev aubio-tools xfonts-base
 clang-format clang-tidy cppcheck
 emscripten chromium chromium-driver"
missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi
