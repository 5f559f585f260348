#!/bin/sh
# Builds the browser version (scripts/build-web.sh) and serves it on
# 127.0.0.1 for a person to open: http://127.0.0.1:PORT/ (PORT 8040 unless given).
# Usage: sh scripts/run-web.sh [PORT]
set -e
cd "$(dirname "$0")/.."
port=${1:-8040}
sh scripts/build-web.sh
echo "ZIRN in the browser: http://127.0.0.1:$port/  (Ctrl+C ends the server)"
exec python3 -m http.server "$port" --bind 127.0.0.1 --directory dist/zirn-web
