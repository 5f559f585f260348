#!/bin/sh
# The installed program: `cmake --install` into a scratch prefix, the show
# rendered by the installed program from an empty folder, again after the
# installation was moved, ZIRN_DATA with a broken picture, the message when no
# data folder is left; the menu entry, AppStream metadata and manual page
# checked by Debian's own validators; the Debian package built, listed and
# checked by lintian.
# Usage: install_test.sh BUILD_DIR
set -u
build=$(cd "$1" && pwd)
scratch=$(mktemp -d /tmp/zirn-install-test.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
unset ZIRN_DATA
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Renders a few small frames with the program $1 from the folder $2 into
# frames/ there; the program's standard error goes to $2/err.
render_a_few() {
    (cd "$2" && "$1" --render frames --mode 64x48 --fps 10 --to 0.05 2>err)
}

# Checks that the render in folder $1 wrote its four frames (0.32 s at 10 per second).
expect_frames() {
    count=$(ls "$1/frames" 2>/dev/null | grep -c '^frame_.*\.bmp$')
    [ "$count" -eq 4 ] || fail "$2: $count frames instead of 4 ($(cat "$1/err"))"
}

# ---- install into one prefix, run from an empty folder
prefix="$scratch/first/usr"
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 || fail "cmake --install: $(tail -3 "$scratch/install.log")"
for file in bin/zirn share/zirn/data/test1.mp3 share/zirn/data/metal.jpg share/zirn/data/alpha2.jpg \
    share/applications/org.zirn.Zirn.desktop share/metainfo/org.zirn.Zirn.metainfo.xml \
    share/man/man6/zirn.6.gz share/doc/zirn/copyright; do
    [ -f "$prefix/$file" ] || fail "not installed: $file"
done
mkdir "$scratch/empty"
render_a_few "$prefix/bin/zirn" "$scratch/empty" || fail "render from an empty folder exited with $?"
expect_frames "$scratch/empty" "installed program"

# ---- the same installation moved to another prefix
mv "$scratch/first" "$scratch/moved"
prefix="$scratch/moved/usr"
rm -rf "$scratch/empty" && mkdir "$scratch/empty"
render_a_few "$prefix/bin/zirn" "$scratch/empty" || fail "moved render exited with $?"
expect_frames "$scratch/empty" "moved installation"

# ---- ZIRN_DATA wins over the installed data: its broken picture is the one named
cp -r "$prefix/share/zirn/data" "$scratch/own-data"
printf 'not a picture' >"$scratch/own-data/bgnd3.jpg"
rm -rf "$scratch/empty" && mkdir "$scratch/empty"
ZIRN_DATA="$scratch/own-data" render_a_few "$prefix/bin/zirn" "$scratch/empty"
# The message names the folder that stood for data/, since it is not the working folder's.
grep -qF "ZIRN: data/bgnd3.jpg (in $scratch/own-data): " "$scratch/empty/err" ||
    fail "ZIRN_DATA with a broken bgnd3.jpg: $(cat "$scratch/empty/err")"

# ---- no data folder anywhere: the message says where it looked (never the source tree)
mv "$prefix/share/zirn/data" "$scratch/hidden-data"
rm -rf "$scratch/empty" && mkdir "$scratch/empty"
render_a_few "$prefix/bin/zirn" "$scratch/empty"
grep -qx "ZIRN: data/metal.jpg not found (looked in ./data, $prefix/share/zirn/data)" "$scratch/empty/err" ||
    fail "no data folder: $(cat "$scratch/empty/err")"
mv "$scratch/hidden-data" "$prefix/share/zirn/data"

# ---- menu entry, icons, AppStream metadata, manual page
desktop="$prefix/share/applications/org.zirn.Zirn.desktop"
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ -x "$prefix/bin/$exec_name" ] || fail "Exec=$exec_name is not in bin/"
icon=$(sed -n 's/^Icon=//p' "$desktop")
for size in 16 22 24 32 48 64 128 256; do
    png="$prefix/share/icons/hicolor/${size}x$size/apps/$icon.png"
    # A PNG's width and height are the big-endian words at bytes 16 and 20.
    dims=$(od -An -tu1 -j16 -N8 "$png" 2>/dev/null | awk '{print $3*256+$4 "x" $7*256+$8}')
    [ "$dims" = "${size}x$size" ] || fail "icon $png is '$dims'"
done
out=$(appstreamcli validate --no-net "$prefix/share/metainfo/org.zirn.Zirn.metainfo.xml" 2>&1) ||
    fail "appstreamcli validate: $out"
out=$(gzip -dc "$prefix/share/man/man6/zirn.6.gz" | LC_ALL=C.UTF-8 groff -ww -man -Tutf8 -z 2>&1)
[ -z "$out" ] || fail "groff warnings in zirn.6: $out"

# ---- the Debian package: built, its fields and files listed, lintian clean
(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" >cpack.log 2>&1) ||
    fail "cpack: $(tail -5 "$scratch/cpack.log")"
deb=$(ls "$scratch"/package/zirn_*_*.deb 2>/dev/null | head -1)
if [ -z "$deb" ]; then
    fail "no package built"
else
    echo "package: $(basename "$deb")"
    info=$(dpkg-deb -I "$deb")
    echo "$info" | grep -E '^ (Package|Version|Depends|Recommends):'
    for field in 'Package: zirn' 'Depends: .*libsdl2-2.0-0' 'Depends: .*libjpeg62-turbo' 'Depends: .*libc6'; do
        echo "$info" | grep -q "^ $field" || fail "package control lacks '$field'"
    done
    files=$(dpkg-deb -c "$deb" | awk '{print $6}')
    echo "$(echo "$files" | grep -vc '/$') files"
    for file in ./usr/bin/zirn ./usr/share/zirn/data/test1.mp3 ./usr/share/zirn/data/logo2.jpg \
        ./usr/share/applications/org.zirn.Zirn.desktop ./usr/share/metainfo/org.zirn.Zirn.metainfo.xml \
        ./usr/share/man/man6/zirn.6.gz ./usr/share/icons/hicolor/256x256/apps/zirn.png \
        ./usr/share/doc/zirn/copyright ./usr/share/doc/zirn/changelog.gz; do
        echo "$files" | grep -qx "$file" || fail "package lacks $file"
    done
    if command -v lintian >/dev/null; then
        out=$(lintian --fail-on error "$deb" 2>&1) || fail "lintian: $out"
        echo "$out" | grep -v 'root privileges'
    fi
fi

[ "$failures" -eq 0 ] && echo "install test passed" && exit 0
echo "$failures failures"
exit 1
