# shellcheck shell=bash disable=SC2034  # hardening_flags is for the sourcing script
# Sourced by scripts/test.sh and scripts/package.sh: the flags of the native
# build, which the tests run and the Debian package ships, so that the
# package is the program tested and nothing is built twice.
#
# The hardening flags Debian builds its own packages with: fortified libc
# calls, stack protector, full RELRO with immediate binding, PIE. Also stack
# clash protection and, on x86-64, control-flow protection, which
# hardening-check looks for and this dpkg-buildflags does not add. Passed on
# every configure, so that a build folder made without them picks them up;
# never exported, since the MinGW-w64 build must not see them. dpkg-buildflags
# maps the current folder to "." in debug information: run from the root.
debian_flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
extra=(-fstack-clash-protection)
[ "$(dpkg --print-architecture)" = amd64 ] && extra+=(-fcf-protection)
hardening_flags=(
  -DCMAKE_C_FLAGS="$(debian_flags CPPFLAGS) $(debian_flags CFLAGS) ${extra[*]}"
  -DCMAKE_CXX_FLAGS="$(debian_flags CPPFLAGS) $(debian_flags CXXFLAGS) ${extra[*]}"
  -DCMAKE_EXE_LINKER_FLAGS="$(debian_flags LDFLAGS)"
)
