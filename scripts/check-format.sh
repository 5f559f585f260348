#!/bin/sh
# Checks that the C++ sources are laid out as .clang-format says, and lists
# each file that is not; exits 1 when there is one.
#
#   sh scripts/check-format.sh            # check every C++ file of the tree
#   sh scripts/check-format.sh --fix      # reformat them in place
#   sh scripts/check-format.sh [--fix] FILE...   # only these files
#
# The layout follows Debian 12's clang-format (version 14, from
# scripts/install-deps.sh); another version may lay out a few lines otherwise.
set -eu
cd "$(dirname "$0")/.."
fix=0
if [ "${1:-}" = "--fix" ]; then
    fix=1
    shift
fi
command -v clang-format >/dev/null || { echo "check-format: clang-format is not installed (scripts/install-deps.sh)" >&2; exit 2; }
if [ $# -eq 0 ]; then
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        set -- $(git ls-files '*.cpp' '*.h' '*.c')
    else
        set -- $(find app assets audio bench capture geometry overlay platform render scenes tests tools \
            -name '*.cpp' -o -name '*.h' -o -name '*.c' | sort)
    fi
fi
if [ "$fix" -eq 1 ]; then
    clang-format -i --style=file "$@"
    echo "check-format: $# files formatted"
    exit 0
fi
bad=0
for f in "$@"; do
    if ! clang-format --dry-run --Werror --style=file "$f" >/dev/null 2>&1; then
        echo "not formatted: $f"
        bad=$((bad + 1))
    fi
done
if [ "$bad" -gt 0 ]; then
    echo "check-format: $bad of $# files not formatted ($(clang-format --version | sed 's/^[^0-9]*//'));" \
        "sh scripts/check-format.sh --fix lays them out" >&2
    exit 1
fi
echo "check-format: $# files formatted"
