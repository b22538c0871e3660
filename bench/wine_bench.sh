#!/usr/bin/env bash
# kivpak.exe under Wine on a 256 MiB zlib member: the release build against
# two builds that inflate with zlib: one that differs only in its inflater
# (bench/reference/zlib_inflate_decoder.cpp), and the last commit before
# ISA-L came in (BEFORE, default 4cccd81: also one flush per file, and 4 KiB
# reads of the backup). Prints the median of
# alternating rounds, their spread, and the ratios: for `extract` (decode,
# write and flush), for `test` (decode only), and for `test` without Wine's
# own start-up (that of `--version`). Wine's server is kept running for the
# whole run, so no round pays for starting it.
#
#   bench/wine_bench.sh [ROUNDS [BEFORE]]    (after scripts/setup.sh --windows)
set -euo pipefail
. "$(dirname "$0")/rounds.sh"
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-7}
before=${2:-4cccd81}
cd "$root"
cmake --preset release-windows >/dev/null
cmake --build --preset release-windows --target kivpak >/dev/null
cmake --preset release-windows -B build/wine-zlib-reference \
  -DKIVPAK_ZLIB_INFLATE_REFERENCE=ON >/dev/null
cmake --build build/wine-zlib-reference --target kivpak -j2 >/dev/null
# The commit before, as it was: its own sources, today's cross-built libraries.
before_tree="$root/build/wine-before"
if [ ! -f "$before_tree/.commit" ] || [ "$(cat "$before_tree/.commit")" != "$before" ]; then
  rm -rf "$before_tree"
  git -C "$root" archive --prefix=wine-before/ "$before" | tar -x -C "$root/build"
  echo "$before" >"$before_tree/.commit"
fi
cmake -S "$before_tree" -B "$before_tree/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DKIVPAK_TESTS=OFF -DKIVPAK_BENCH=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$before_tree/cmake/mingw-w64.cmake" \
  -DKIVPAK_MINGW_DEPS="$root/build/mingw-deps/prefix" >/dev/null
cmake --build "$before_tree/build" --target kivpak -j2 >/dev/null
cmake --preset native >/dev/null
cmake --build --preset native --target pack_tree >/dev/null

work=$(mktemp -d)
export WINEPREFIX="${WINEPREFIX:-$root/build/windows/wineprefix}"
"$root/scripts/wine-run.sh" wineboot --init >/dev/null 2>&1 || true
wineserver -p 2>/dev/null || true  # already running is as good
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/big"
phpLines >"$work/big/data.txt"
build/native/tests/pack_tree "$work/big" "$work/big-zlib.kivpak" zlib >/dev/null
rm -rf "$work/big"
backup="Z:${work//\//\\}\\big-zlib.kivpak"
out="Z:${work//\//\\}\\out"

declare -A programs=([isal]=build/release-windows/cli/kivpak.exe
  [zlib]=build/wine-zlib-reference/cli/kivpak.exe [before]="$before_tree/build/cli/kivpak.exe")
timed() {
  rm -rf "$work/out"
  sync -f "$work"
  local start
  start=$(now)
  "$root/scripts/wine-run.sh" "$@" >/dev/null
  echo "$(now) - $start" | bc -l
}
declare -A times
for round in $(seq 1 "$rounds"); do
  for p in isal zlib; do
    times[$p-extract]+="$(timed "${programs[$p]}" extract -q "$backup" "$out") "
    times[$p-test]+="$(timed "${programs[$p]}" test -q "$backup") "
    times[$p-start]+="$(timed "${programs[$p]}" --version) "
  done
  times[before-extract]+="$(timed "${programs[before]}" extract "$backup" "$out") "
done

declare -A m
for p in isal zlib; do
  for w in extract test start; do
    m[$p-$w]=$(median <<<"${times[$p-$w]}")
    printf '  %-14s median %.3f s (rounds %s)\n' "$p-$w" "${m[$p-$w]}" "$(spread <<<"${times[$p-$w]}")"
  done
done
m[before-extract]=$(median <<<"${times[before-extract]}")
printf '  %-14s median %.3f s (rounds %s)\n' before-extract "${m[before-extract]}" \
  "$(spread <<<"${times[before-extract]}")"
printf 'kivpak.exe extract, %s (zlib) / this build: %.2f (expected at least 2)\n' "$before" \
  "$(ratio "${m[before-extract]}" "${m[isal-extract]}")"
printf 'kivpak.exe extract, this build with zlib / with ISA-L: %.2f\n' \
  "$(ratio "${m[zlib-extract]}" "${m[isal-extract]}")"
printf 'kivpak.exe test, zlib build / ISA-L build: %.2f\n' \
  "$(ratio "${m[zlib-test]}" "${m[isal-test]}")"
printf 'kivpak.exe test without start-up, zlib build / ISA-L build: %.2f\n' \
  "$(ratio "$(echo "${m[zlib-test]} - ${m[zlib-start]}" | bc -l)" \
    "$(echo "${m[isal-test]} - ${m[isal-start]}" | bc -l)")"
printf 'for context: what both spend beyond decoding (extract - test): %.3f s and %.3f s\n' \
  "$(echo "${m[isal-extract]} - ${m[isal-test]}" | bc -l)" \
  "$(echo "${m[zlib-extract]} - ${m[zlib-test]}" | bc -l)"
