#!/bin/sh
# Builds the browser version with Debian's emscripten and puts the page together:
#   dist/zirn-web/index.html, zirn.js, zirn.wasm, zirn.data
# Any static web server serves that folder (scripts/run-web.sh starts one).
# Usage: sh scripts/build-web.sh [BUILD_DIR] [extra cmake arguments...]
# The build folder defaults to build-web. The libraries the browser lacks come
# from scripts/build-web-libs.sh (built once, cached outside the repository).
set -e
cd "$(dirname "$0")/.."
build=${1:-build-web}
[ $# -gt 0 ] && shift
jobs=$(nproc 2>/dev/null || echo 2)
command -v emcc >/dev/null 2>&1 || {
    echo "build-web: emcc not found; run scripts/install-deps.sh (package emscripten)" >&2
    exit 1
}
# Debian's emscripten runs its JavaScript tools with the system's node, which
# must find Debian's acorn, and its Python tools with the system's Python.
export NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs"
export EMSDK_PYTHON=/usr/bin/python3
unset EM_CACHE
libs=$(sh scripts/build-web-libs.sh | tail -1)
launcher=""
command -v ccache >/dev/null 2>&1 && launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/emscripten.cmake -DCMAKE_BUILD_TYPE=Release \
    -DZIRN_TESTS=OFF -DZIRN_BENCH=OFF -DZIRN_WEB_LIBS="$libs" $launcher "$@" >"$build.configure.log" 2>&1 || {
    cat "$build.configure.log" >&2
    exit 1
}
rm -f "$build.configure.log"
cmake --build "$build" -j"$jobs" --target zirn

dist=dist/zirn-web
rm -rf "$dist"
mkdir -p "$dist"
cp web/index.html "$build/zirn.js" "$build/zirn.wasm" "$build/zirn.data" "$dist/"
echo "$dist: $(du -sk "$dist" | cut -f1) KB"
