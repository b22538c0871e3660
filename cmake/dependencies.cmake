# Libraries come from Debian's packages natively, and for the MinGW-w64 build
# from /usr/x86_64-w64-mingw32 (zlib) and the prefix that scripts/setup.sh
# cross-builds (utf8proc, libbz2, ISA-L, and nlohmann-json's headers).

if(WIN32)
  set(ZLIB_USE_STATIC_LIBS ON)  # one self-contained .exe
endif()
find_package(ZLIB REQUIRED)  # the tests' reference compressors
find_package(BZip2 REQUIRED)

# ISA-L's inflater decodes zlib, gzip and raw DEFLATE.
find_path(ISAL_INCLUDE_DIR isa-l/igzip_lib.h REQUIRED)
find_library(ISAL_LIBRARY NAMES libisal.a isal REQUIRED)
add_library(kivpak_isal INTERFACE)
target_include_directories(kivpak_isal SYSTEM INTERFACE ${ISAL_INCLUDE_DIR})
target_link_libraries(kivpak_isal INTERFACE ${ISAL_LIBRARY})

find_path(NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp REQUIRED)
add_library(kivpak_json INTERFACE)
target_include_directories(kivpak_json SYSTEM INTERFACE ${NLOHMANN_JSON_INCLUDE_DIR})

find_path(UTF8PROC_INCLUDE_DIR utf8proc.h REQUIRED)
find_library(UTF8PROC_LIBRARY NAMES libutf8proc.a utf8proc REQUIRED)
add_library(kivpak_utf8proc INTERFACE)
target_include_directories(kivpak_utf8proc SYSTEM INTERFACE ${UTF8PROC_INCLUDE_DIR})
target_link_libraries(kivpak_utf8proc INTERFACE ${UTF8PROC_LIBRARY})
target_compile_definitions(kivpak_utf8proc INTERFACE UTF8PROC_STATIC)

if(KIVPAK_TESTS)
  if(CMAKE_CROSSCOMPILING)
    # Debian ships GoogleTest's sources; build them with the cross compiler.
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  else()
    find_package(GTest REQUIRED)
  endif()
endif()
