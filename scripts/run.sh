#!/bin/sh
# Installs the dependencies, builds ZIRN and starts the show (options are passed on).
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc 2>/dev/null || echo 2)"
exec ./build/zirn "$@"
