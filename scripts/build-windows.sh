#!/bin/sh
# Cross-builds the Windows program with MinGW-w64 and packs it:
#   dist/zirn-windows/zirn.exe, dist/zirn-windows/data/, dist/zirn-windows.zip
# Usage: sh scripts/build-windows.sh [BUILD_DIR] [extra cmake arguments...]
# The build folder defaults to build-windows. Only the program is built; with
# -DZIRN_TESTS=ON the folder also holds the test programs (target
# zirn_windows_tests), which scripts/test-windows.sh builds and runs under Wine.
set -e
cd "$(dirname "$0")/.."
build=${1:-build-windows}
[ $# -gt 0 ] && shift
jobs=$(nproc 2>/dev/null || echo 2)
launcher=""
command -v ccache >/dev/null 2>&1 && launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DZIRN_BENCH=OFF -DZIRN_TESTS=OFF $launcher "$@"
cmake --build "$build" -j"$jobs" --target zirn

dist=dist/zirn-windows
rm -rf "$dist" dist/zirn-windows.zip
mkdir -p "$dist/data"
cp "$build/zirn.exe" "$dist/"
x86_64-w64-mingw32-strip "$dist/zirn.exe"
cp data/*.jpg data/*.mp3 "$dist/data/"
(cd dist && zip -qr zirn-windows.zip zirn-windows)
echo "dist/zirn-windows.zip: $(wc -c < dist/zirn-windows.zip) bytes"
