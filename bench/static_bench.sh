#!/usr/bin/env bash
# The kivpak that ships, linked statically, against the same sources linked
# against the system's shared libraries, in alternate rounds, the ratio taken
# pair by pair: extraction of the WordPress tree (stored, zlib) and of one
# 256 MiB zlib member, each ending with its data on the disk. Prints the
# medians, the pairs' spread and both programs' sizes once stripped.
#
#   bench/static_bench.sh STATIC_KIVPAK DYNAMIC_KIVPAK PACK_TREE WORDPRESS_TREE WORKDIR [ROUNDS]
set -euo pipefail
shopt -s inherit_errexit # a failed run ends the benchmark, not a figure
. "$(dirname "$0")/rounds.sh"
static=$(realpath "$1") dynamic=$(realpath "$2") pack=$(realpath "$3") tree=$4 work=$5 rounds=${6:-7}
mkdir -p "$work"
cd "$work"

"$pack" "$tree" wp-stored.kivpak >/dev/null
"$pack" "$tree" wp-zlib.kivpak zlib >/dev/null
mkdir -p big
phpLines >big/data.txt
"$pack" big big-zlib.kivpak zlib >/dev/null
rm -rf big

# Seconds that an extraction takes into a fresh folder, what the round
# before left removed and flushed first.
timed() {
  rm -rf out
  sync -f .
  local start
  start=$(now)
  "$@" extract -q "$backup" out >/dev/null
  echo "$(now) - $start" | bc -l
}

for backup in wp-stored.kivpak wp-zlib.kivpak big-zlib.kivpak; do
  s="" d="" pairs=""
  for round in $(seq 1 "$rounds"); do
    a=$(timed "$static")
    b=$(timed "$dynamic")
    s+="$a " d+="$b " pairs+="$(ratio "$a" "$b") "
  done
  printf '  %-16s static median %.3f s, dynamic median %.3f s (pairs %s)\n' "$backup" \
    "$(median <<<"$s")" "$(median <<<"$d")" "$(spread <<<"$pairs")"
  printf '%s: static / dynamic, median of pairs = %.3f (expected at most 1.03)\n' "$backup" \
    "$(median <<<"$pairs")"
done
rm -rf out

for program in "$static" "$dynamic"; do
  strip -o stripped "$program"
  printf 'size stripped: %s %d bytes\n' "$program" "$(stat -c %s stripped)"
done
rm -f stripped
