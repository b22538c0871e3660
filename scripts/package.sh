#!/usr/bin/env bash
# Builds the packages into build/packages/: a Debian package of kivpak (with
# its manual page) and a Windows zip of kivpak-extractor.exe, kivpak.exe and a
# README. Installs what is missing first (as root).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

"$root/scripts/setup.sh" --windows

for preset in release release-windows; do
  echo "== package: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  (cd "build/$preset" && cpack --config CPackConfig.cmake >/dev/null)
done
ls -l build/packages/*.deb build/packages/*.zip
