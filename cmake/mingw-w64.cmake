# Cross-build for 64-bit Windows with Debian's MinGW-w64 (posix threads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

get_filename_component(_kivpak_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(KIVPAK_MINGW_DEPS "${_kivpak_root}/build/mingw-deps/prefix" CACHE PATH
    "Prefix of the C libraries cross-built by scripts/setup.sh --windows")
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${KIVPAK_MINGW_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests and tools run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR "${_kivpak_root}/scripts/wine-run.sh")
