# Cross-compiling the Windows program on Debian with MinGW-w64 (package
# g++-mingw-w64-x86-64-posix): 64-bit Windows, the posix thread model (so
# std::thread and std::mutex work), the C and C++ runtimes linked statically so
# zirn.exe needs only Windows' own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZIRN_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZIRN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZIRN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZIRN_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZIRN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine on the build machine.
find_program(ZIRN_WINE wine)
if(ZIRN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZIRN_WINE})
endif()
