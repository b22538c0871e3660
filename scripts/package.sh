#!/usr/bin/env bash
# Builds the packages into build/packages/: a Debian package of kivpak (with
# its manual page) and a Windows zip of kivpak-extractor.exe, kivpak.exe and a
# README. Installs what is missing first (as root).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

"$root/scripts/setup.sh" --windows --arm64

# The packages hold the programs of the native and windows builds, which
# scripts/test.sh has built and tested by then: the programs shipped are those
# tested, built once. The native build has the Debian package's hardening
# flags (their -g -O2 make its own -O2 -g -DNDEBUG add only -DNDEBUG), the
# windows build the release flags (CMakePresets.json); cpack strips both.
# Built here when missing.
. "$root/scripts/hardening-flags.sh"
for preset in native windows; do
  echo "== package: $preset"
  flags=()
  [ "$preset" = native ] && flags=("${hardening_flags[@]}")
  cmake --preset "$preset" "${flags[@]}" >/dev/null
  cmake --build --preset "$preset"
  (cd "build/$preset" && cpack --config CPackConfig.cmake >/dev/null)
done
# The arm64 kivpak, tested by scripts/test.sh under emulation, with the
# arm64 hardening flags; it packs nothing yet.
echo "== package: arm64"
cmake --preset arm64 "${arm64_hardening_flags[@]}" >/dev/null
cmake --build --preset arm64 --target kivpak
ls -l build/packages/*.deb build/packages/*.zip
