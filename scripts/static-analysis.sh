#!/bin/sh
# Static analysis of the whole tree with cppcheck: the checks that find real
# faults (errors such as out-of-bounds reads and writes, null pointers,
# uninitialised values, leaks, use after free, mismatched allocation; warnings
# and portability), every #if configuration (the Windows sources included).
# What it reports that is not a fault is listed with the reason in
# scripts/cppcheck-suppressions.txt. Exits 1 and prints each finding as
# file:line when anything is found. Run by the test command as the ctest test
# static_analysis; about 25 s of processor time.
#
#   scripts/static-analysis.sh [CACHE_DIR]
#
# CACHE_DIR keeps cppcheck's results per file between runs, for repeated runs
# by hand; without it (as in the test command) every file is analysed afresh.
set -eu
cd "$(dirname "$0")/.."
command -v cppcheck >/dev/null || { echo "static-analysis: cppcheck is not installed (scripts/install-deps.sh)" >&2; exit 2; }
cache=""
if [ $# -ge 1 ]; then
    mkdir -p "$1"
    cache="--cppcheck-build-dir=$1"
fi
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 2 ] && jobs=2
# shellcheck disable=SC2086
cppcheck -j"$jobs" $cache --quiet --error-exitcode=1 \
    --enable=warning,portability --std=c++17 --language=c++ \
    --library=posix --library=opengl --library=sdl --library=gtk --library=googletest \
    -I . --suppressions-list=scripts/cppcheck-suppressions.txt \
    --template='{file}:{line}: {severity} {id}: {message}' \
    app assets audio bench capture geometry overlay platform render scenes tests tools
