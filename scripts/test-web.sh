#!/bin/sh
# The browser version: builds dist/zirn-web (scripts/build-web.sh) and tries
# it in headless Chromium on a local static server against the native program
# of a Release build (tests/web/test_web.py): stills against native frames,
# then the show from a click.
# Usage: sh scripts/test-web.sh [NATIVE_BUILD_DIR] [WEB_BUILD_DIR]
# The native build defaults to build (its zirn must be built), the web build to build-web.
set -e
cd "$(dirname "$0")/.."
native=${1:-build}
web=${2:-build-web}
[ -x "$native/zirn" ] || {
    echo "test-web: $native/zirn is not built" >&2
    exit 1
}
sh scripts/build-web.sh "$web"
python3 tests/web/test_web.py dist/zirn-web "$native/zirn"
