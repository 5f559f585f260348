# Building for the browser with Debian's emscripten (package emscripten):
# WebAssembly through emcc/em++ and emscripten's own CMake platform. Its
# cache of prebuilt system libraries is frozen (nothing is fetched); leave
# EM_CACHE unset. scripts/build-web.sh sets the environment it needs.
set(ZIRN_EMSCRIPTEN_ROOT /usr/share/emscripten CACHE PATH "Where emscripten is installed")
include(${ZIRN_EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake)
