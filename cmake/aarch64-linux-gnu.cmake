# Cross-build for 64-bit ARM Linux with Debian's cross compiler: the C
# library and libstdc++ from its packages, every other library from the
# prefix scripts/static-deps.sh arm64 builds.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

get_filename_component(_kivpak_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(_kivpak_arm64_prefix "${_kivpak_root}/build/static-deps/arm64/prefix")
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu ${_kivpak_arm64_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config reads only the prefix's files (libfuse3's), never the machine's.
set(ENV{PKG_CONFIG_LIBDIR} "${_kivpak_arm64_prefix}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Tests and the programs they start run under user-mode emulation. kivpak
# is static; the test programs load the cross compiler's C library and
# libstdc++, from the root the emulator is given.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L /usr/aarch64-linux-gnu)
