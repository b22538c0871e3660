# Libraries come from Debian's packages natively (a static kivpak takes
# ISA-L from the prefix scripts/static-deps.sh builds), and for the MinGW-w64
# build from /usr/x86_64-w64-mingw32 (zlib) and the prefix that
# scripts/setup.sh cross-builds (utf8proc, libbz2, ISA-L, and nlohmann-json's
# headers).

if(WIN32)
  set(ZLIB_USE_STATIC_LIBS ON)  # one self-contained .exe
endif()

# KIVPAK_STATIC: every library as a static archive, for a kivpak that runs
# on any Linux of its architecture. Found under names of their own, so that
# a build folder configured without it finds them afresh.
function(kivpak_static_library target file)
  string(MAKE_C_IDENTIFIER "KIVPAK_STATIC_${file}" found)
  find_library(${found} ${file} HINTS ${KIVPAK_STATIC_PREFIX}/lib REQUIRED)
  add_library(${target} STATIC IMPORTED)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${${found}})
endfunction()

if(KIVPAK_STATIC)
  kivpak_static_library(ZLIB::ZLIB libz.a)
  kivpak_static_library(BZip2::BZip2 libbz2.a)
else()
  find_package(ZLIB REQUIRED)  # the tests' reference compressors
  find_package(BZip2 REQUIRED)
endif()

# ISA-L's inflater decodes zlib, gzip and raw DEFLATE.
add_library(kivpak_isal INTERFACE)
if(KIVPAK_STATIC)
  find_path(KIVPAK_STATIC_ISAL_INCLUDE_DIR isa-l/igzip_lib.h
    HINTS ${KIVPAK_STATIC_PREFIX}/include NO_DEFAULT_PATH REQUIRED)
  kivpak_static_library(kivpak_isal_static libisal.a)
  target_include_directories(kivpak_isal SYSTEM INTERFACE ${KIVPAK_STATIC_ISAL_INCLUDE_DIR})
  target_link_libraries(kivpak_isal INTERFACE kivpak_isal_static)
else()
  find_path(ISAL_INCLUDE_DIR isa-l/igzip_lib.h REQUIRED)
  find_library(ISAL_LIBRARY NAMES libisal.a isal REQUIRED)
  target_include_directories(kivpak_isal SYSTEM INTERFACE ${ISAL_INCLUDE_DIR})
  target_link_libraries(kivpak_isal INTERFACE ${ISAL_LIBRARY})
endif()

find_path(NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp REQUIRED)
add_library(kivpak_json INTERFACE)
target_include_directories(kivpak_json SYSTEM INTERFACE ${NLOHMANN_JSON_INCLUDE_DIR})

find_path(UTF8PROC_INCLUDE_DIR utf8proc.h REQUIRED)
add_library(kivpak_utf8proc INTERFACE)
target_include_directories(kivpak_utf8proc SYSTEM INTERFACE ${UTF8PROC_INCLUDE_DIR})
if(KIVPAK_STATIC)
  kivpak_static_library(kivpak_utf8proc_static libutf8proc.a)
  target_link_libraries(kivpak_utf8proc INTERFACE kivpak_utf8proc_static)
else()
  find_library(UTF8PROC_LIBRARY NAMES libutf8proc.a utf8proc REQUIRED)
  target_link_libraries(kivpak_utf8proc INTERFACE ${UTF8PROC_LIBRARY})
endif()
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
