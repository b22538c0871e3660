#!/usr/bin/env bash
# Builds the packages into build/packages/: a Debian package of kivpak (with
# its manual page) and a Windows zip of kivpak-extractor.exe, kivpak.exe and a
# README. Installs what is missing first (as root).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

"$root/scripts/setup.sh" --windows

# The Debian package's program is built with the hardening flags Debian
# builds its own packages with: fortified libc calls, stack protector, full
# RELRO with immediate binding, PIE. Also stack clash protection and, on
# x86-64, control-flow protection, which hardening-check looks for and this
# dpkg-buildflags does not add. Passed on every configure, so that a build
# folder made without them picks them up; never exported, since the MinGW-w64
# build must not see them.
debian_flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
extra=(-fstack-clash-protection)
[ "$(dpkg --print-architecture)" = amd64 ] && extra+=(-fcf-protection)
release_flags=(
  -DCMAKE_C_FLAGS="$(debian_flags CPPFLAGS) $(debian_flags CFLAGS) ${extra[*]}"
  -DCMAKE_CXX_FLAGS="$(debian_flags CPPFLAGS) $(debian_flags CXXFLAGS) ${extra[*]}"
  -DCMAKE_EXE_LINKER_FLAGS="$(debian_flags LDFLAGS)"
)

for preset in release release-windows; do
  echo "== package: $preset"
  flags=()
  [ "$preset" = release ] && flags=("${release_flags[@]}")
  cmake --preset "$preset" "${flags[@]}" >/dev/null
  cmake --build --preset "$preset"
  (cd "build/$preset" && cpack --config CPackConfig.cmake >/dev/null)
done
ls -l build/packages/*.deb build/packages/*.zip
