# shellcheck shell=bash disable=SC2034  # the flags are for the sourcing script
# Sourced by scripts/test.sh, scripts/package.sh and scripts/static-deps.sh:
# the flags of the native build, which the tests run and the Debian package
# ships, so that the package is the program tested and nothing is built
# twice; and the same for the arm64 cross build and its libraries.
#
# The hardening flags Debian builds its own packages with: fortified libc
# calls, stack protector, full RELRO with immediate binding, PIE. Also stack
# clash protection and the architecture's control-flow protection (x86-64's
# CET, arm64's return address signing and branch targets), which
# hardening-check looks for and this dpkg-buildflags does not add. Passed on
# every configure, so that a build folder made without them picks them up;
# never exported, since the MinGW-w64 build must not see them. dpkg-buildflags
# maps the current folder to "." in debug information: run from the root.
#
#   hardening_flags        the native build's, as -D options to cmake
#   arm64_hardening_flags  the arm64 build's, likewise
#   hardening_c_flags ARCH the C compiler's alone, for the static libraries
debian_flags() {
  DEB_HOST_ARCH=$1 DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$2"
}
extra_flags() {
  case "$1" in
    amd64) echo "-fstack-clash-protection -fcf-protection" ;;
    arm64) echo "-fstack-clash-protection -mbranch-protection=standard" ;;
    *) echo "-fstack-clash-protection" ;;
  esac
}
hardening_c_flags() { echo "$(debian_flags "$1" CPPFLAGS) $(debian_flags "$1" CFLAGS) $(extra_flags "$1")"; }
cmake_hardening_flags() {
  local arch=$1
  echo "-DCMAKE_C_FLAGS=$(hardening_c_flags "$arch")"
  echo "-DCMAKE_CXX_FLAGS=$(debian_flags "$arch" CPPFLAGS) $(debian_flags "$arch" CXXFLAGS) $(extra_flags "$arch")"
  echo "-DCMAKE_EXE_LINKER_FLAGS=$(debian_flags "$arch" LDFLAGS)"
}
mapfile -t hardening_flags < <(cmake_hardening_flags "$(dpkg --print-architecture)")
mapfile -t arm64_hardening_flags < <(cmake_hardening_flags arm64)
