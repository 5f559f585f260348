#!/bin/sh
# Builds, with Debian's emscripten, what the browser build needs beyond the
# browser itself, from Debian's own source packages (apt-get source):
#  - libjpeg-turbo (the pictures, decoded as on Linux), libmpg123 (MPEG
#    audio, as on Linux), kissfft (the spectrum) and FreeType (the outline
#    font), as static WebAssembly libraries with their headers;
#  - GLU (its tessellator, projections and mipmap builder), compiled against
#    emscripten's standard GL headers: its GL calls link to the program's own
#    GL layer (platform/web/gl_*.cpp), which implements them on WebGL 2.
# The result is kept outside the repository, in
#   ${ZIRN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zirn}/web-libs-<source versions>-<this script's checksum>/
# and built only when that folder is missing; its path is the last line
# printed. A deb-src entry made from the machine's own Debian source
# (/etc/apt/sources.list.d/debian.sources) is added when apt has none.
#   sh scripts/build-web-libs.sh
set -e
cd "$(dirname "$0")/.."
script="$(pwd)/scripts/build-web-libs.sh"
packages="libjpeg-turbo mpg123 kissfft freetype libglu"
jobs=$(nproc 2>/dev/null || echo 2)
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
log() {
    echo "build-web-libs: $*" >&2
}
# Debian's emscripten runs its JavaScript tools with the system's node, which
# must find Debian's acorn; its own Python is the system's.
export NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs"
export EMSDK_PYTHON=/usr/bin/python3
unset EM_CACHE

source_version() {
    apt-cache showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -1
}
sources_known() {
    for p in $packages; do
        [ -n "$(source_version $p)" ] || return 1
    done
}
if ! sources_known; then
    # deb-src of the same archives, suites and keys as the machine's own entry.
    if [ ! -f /etc/apt/sources.list.d/zirn-src.sources ]; then
        [ -f /etc/apt/sources.list.d/debian.sources ] || {
            log "no /etc/apt/sources.list.d/debian.sources to make a deb-src entry from"
            exit 1
        }
        sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
            $SUDO tee /etc/apt/sources.list.d/zirn-src.sources >/dev/null
    fi
    $SUDO apt-get update -qq
    sources_known || {
        log "apt knows no source package of one of: $packages"
        exit 1
    }
fi
key=""
for p in $packages; do key="$key${key:+-}${p}_$(source_version $p)"; done
key=$(echo "$key" | tr ':~+' '___')
sum=$(sha256sum "$script" | cut -c1-12)
cache=${ZIRN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zirn}
prefix="$cache/web-libs-$key-$sum"
if [ -f "$prefix/done" ]; then
    echo "$prefix"
    exit 0
fi

mkdir -p "$cache"
# One build at a time per cache; a second caller waits and takes its result.
exec 9>"$cache/web-libs.lock"
flock 9
if [ -f "$prefix/done" ]; then
    echo "$prefix"
    exit 0
fi
started=$(date +%s)
work=$(mktemp -d /tmp/zirn_web_libs_XXXXXX)
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
rm -rf "$prefix"
mkdir -p "$prefix/include" "$prefix/lib" "$prefix/licences"

# apt checks every file it fetches against the archive's hashes. Some mirrors
# lack an upstream signature (.asc) or even the Debian diff a .dsc lists,
# which fails `apt-get source` as a whole; what it did fetch is unpacked here
# without the signature check, and where the Debian changes are missing the
# upstream source Debian ships is used as it is.
(cd "$work" && apt-get source -qq --download-only $packages >"$work/source.log" 2>&1) || true
for p in $packages; do
    dsc=$(find "$work" -maxdepth 1 -name "${p}_*.dsc" | head -1)
    [ -n "$dsc" ] && (cd "$work" && dpkg-source -x --no-check "$dsc" "$p-src") >>"$work/source.log" 2>&1 && continue
    orig=$(find "$work" -maxdepth 1 -name "${p}_*.orig.tar.*" ! -name "*.asc" ! -name "*orig-*" | head -1)
    if [ -z "$orig" ]; then
        cat "$work/source.log" >&2
        log "the source of $p could not be fetched or unpacked"
        exit 1
    fi
    mkdir -p "$work/$p-src"
    tar -xf "$orig" -C "$work/$p-src" --strip-components=1
    log "$p: the Debian changes were not fetched; the upstream source it ships is used"
done
log "sources unpacked ($(($(date +%s) - started)) s)"

# Runs a build step with its output in a log, shown only when it fails. The
# step runs in a subshell of its own with -e (inside an `if` the shell would
# ignore -e and carry on past a failed command).
step() {
    name=$1
    shift
    set +e
    (
        set -e
        "$@"
    ) >"$work/$name.log" 2>&1
    status=$?
    set -e
    if [ $status -ne 0 ]; then
        tail -40 "$work/$name.log" >&2
        log "$name failed"
        exit 1
    fi
    log "$name ($(($(date +%s) - started)) s)"
}

# libjpeg-turbo without its SIMD code (none exists for WebAssembly): the same
# integer decoder the Linux program's libjpeg62-turbo runs where SIMD is off.
# Its size_t probe does not run under emscripten's CMake: wasm32's is 4 bytes.
build_jpeg() {
    cd "$work/libjpeg-turbo-src"
    emcmake cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JPEG8=OFF \
        -DHAVE_SIZE_T=TRUE -DSIZE_T=4
    cmake --build build -j"$jobs" --target jpeg-static
    for h in jpeglib.h jmorecfg.h jerror.h; do cp "$work/libjpeg-turbo-src/$h" "$prefix/include/"; done
    cp build/jconfig.h "$prefix/include/"
    cp build/libjpeg.a "$prefix/lib/"
    cp LICENSE.md "$prefix/licences/libjpeg-turbo.md"
}

# libmpg123 with the portable floating-point synth (no assembly for WebAssembly).
build_mpg123() {
    cd "$work/mpg123-src"
    emconfigure ./configure --host=wasm32 --prefix="$prefix" --enable-static --disable-shared \
        --with-cpu=generic_fpu --with-audio=dummy --with-default-audio=dummy --disable-modules --disable-largefile \
        --disable-dependency-tracking
    # The library alone: no player, no output modules.
    emmake make -j"$jobs" src/libmpg123/libmpg123.la
    cp src/libmpg123/.libs/libmpg123.a "$prefix/lib/"
    cp src/libmpg123/mpg123.h src/libmpg123/fmt123.h "$prefix/include/"
    cp COPYING "$prefix/licences/mpg123.txt"
}

# kissfft as Debian builds libkissfft-float: single precision.
build_kissfft() {
    cd "$work/kissfft-src"
    mkdir -p "$prefix/include/kissfft"
    emcc -O2 -Dkiss_fft_scalar=float -c kiss_fft.c -o kiss_fft.o
    emcc -O2 -Dkiss_fft_scalar=float -c kiss_fftr.c -o kiss_fftr.o
    emar rcs "$prefix/lib/libkissfft-float.a" kiss_fft.o kiss_fftr.o
    cp kiss_fft.h kiss_fftr.h kiss_fft_log.h "$prefix/include/kissfft/"
    cp COPYING "$prefix/licences/kissfft.txt" 2>/dev/null || cp LICENSES/* "$prefix/licences/" 2>/dev/null || true
}

# FreeType with no compression or image libraries (the font is a plain TrueType file).
build_freetype() {
    cd "$work/freetype-src"
    emcmake cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DBUILD_SHARED_LIBS=OFF -DFT_DISABLE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON \
        -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON -DCMAKE_INSTALL_LIBDIR=lib
    cmake --build build -j"$jobs"
    cmake --install build
    cp LICENSE.TXT "$prefix/licences/freetype.txt"
}

# GLU without its quadrics and NURBS, which the show does not use.
build_glu() {
    cd "$work/libglu-src"
    mkdir -p obj "$prefix/include/GL"
    for f in src/libtess/dict.c src/libtess/geom.c src/libtess/memalloc.c src/libtess/mesh.c \
        src/libtess/normal.c src/libtess/priorityq.c src/libtess/render.c src/libtess/sweep.c \
        src/libtess/tess.c src/libtess/tessmono.c src/libutil/error.c src/libutil/glue.c src/libutil/mipmap.c \
        src/libutil/project.c src/libutil/registry.c; do
        emcc -O2 -DNDEBUG -Iinclude -Isrc/include -Isrc/libtess -Isrc/libutil -c "$f" -o "obj/$(basename "$f" .c).o"
    done
    emar rcs "$prefix/lib/libGLU.a" obj/*.o
    cp include/GL/glu.h "$prefix/include/GL/"
    sed -n '1,30p' include/GL/glu.h >"$prefix/licences/glu.txt"
}

step libjpeg-turbo build_jpeg
step mpg123 build_mpg123
step kissfft build_kissfft
step freetype build_freetype
step glu build_glu
touch "$prefix/done"
log "done in $(($(date +%s) - started)) s"
echo "$prefix"
