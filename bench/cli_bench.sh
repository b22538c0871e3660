#!/usr/bin/env bash
# kivpak extract against public tools on the same disk. Each side writes into
# a fresh folder and ends with its data on the device: the tools are followed
# by `sync -f` on what they wrote, as kivpak flushes its files itself. Prints
# the median of alternating rounds, their spread, and the ratios.
#
#   bench/cli_bench.sh KIVPAK PACK_TREE WORDPRESS_TREE WORKDIR [ROUNDS]
set -euo pipefail
. "$(dirname "$0")/rounds.sh"
kivpak=$1 pack=$2 tree=$3 work=$4 rounds=${5:-5}
mkdir -p "$work"
cd "$work"

# The backups and the tools' own inputs, made once.
"$pack" "$tree" wp-stored.kivpak >/dev/null
"$pack" "$tree" wp-zlib.kivpak zlib >/dev/null
"$pack" "$tree" wp-bzip2.kivpak bzip2 >/dev/null
tar -cf wp.tar -C "$tree" .
mkdir -p big
phpLines >big/data.txt
"$pack" big big-zlib.kivpak zlib >/dev/null
gzip -c big/data.txt >big.gz
rm -rf big
# One 256 MiB member of SQL at bzip2 level 9, a site's database dump; lbzip2
# decodes the same stream, cut out of the backup.
mkdir -p dump
awk 'BEGIN { srand(11); t = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut labore et dolore magna aliqua"; while (n < 268435456) { s = sprintf("INSERT INTO `wp_postmeta` VALUES (%d,%d,'\''_meta_%d'\'','\''%s'\'');\n", id++, int(rand() * 90000), int(rand() * 400), substr(t, int(rand() * 60) + 1, int(rand() * 50) + 1)); printf "%s", s; n += length(s) } }' >dump/dump.sql
"$pack" dump dump-bzip2.kivpak bzip2 >/dev/null
rm -rf dump
member=$("$kivpak" list --json dump-bzip2.kivpak | grep -o '"name":"dump.sql","offset":[0-9]*,"length":[0-9]*')
offset=$(sed 's/.*"offset":\([0-9]*\).*/\1/' <<<"$member")
length=$(sed 's/.*"length":\([0-9]*\)/\1/' <<<"$member")
dd if=dump-bzip2.kivpak of=dump.bz2 iflag=skip_bytes,count_bytes skip="$offset" count="$length" \
  status=none

# Seconds that a command takes, after removing what an earlier round left.
timed() {
  rm -rf out
  sync -f .
  local start
  start=$(now)
  "$@" >/dev/null
  echo "$(now) - $start" | bc -l
}
tarSync() { mkdir out && tar -xf wp.tar -C out && sync -f out; }
igzipSync() { mkdir out && igzip -dc big.gz >out/data.txt && sync -f out/data.txt; }
lbzip2Sync() { mkdir out && lbzip2 -d -n 2 -c dump.bz2 >out/dump.sql && sync -f out/dump.sql; }

declare -A times
names=(tar stored zlib bzip2-j1 bzip2-j2 igzip big flush-each dump-j1 dump-j2 lbzip2)
for round in $(seq 1 "$rounds"); do
  times[tar]+="$(timed tarSync) "
  times[stored]+="$(timed "$kivpak" extract wp-stored.kivpak out) "
  times[zlib]+="$(timed "$kivpak" extract wp-zlib.kivpak out) "
  times[bzip2-j1]+="$(timed "$kivpak" extract --jobs 1 wp-bzip2.kivpak out) "
  times[bzip2-j2]+="$(timed "$kivpak" extract --jobs 2 wp-bzip2.kivpak out) "
  times[igzip]+="$(timed igzipSync) "
  times[big]+="$(timed "$kivpak" extract big-zlib.kivpak out) "
  times[flush-each]+="$(timed "$kivpak" extract --flush-each --jobs 1 wp-stored.kivpak out) "
  times[dump-j1]+="$(timed "$kivpak" extract --jobs 1 dump-bzip2.kivpak out) "
  times[dump-j2]+="$(timed "$kivpak" extract --jobs 2 dump-bzip2.kivpak out) "
  times[lbzip2]+="$(timed lbzip2Sync) "
done
rm -rf out

declare -A m
for n in "${names[@]}"; do
  m[$n]=$(median <<<"${times[$n]}")
  printf '  %-11s median %.3f s (rounds %s)\n' "$n" "${m[$n]}" "$(spread <<<"${times[$n]}")"
done
printf 'WordPress tree, stored: kivpak / (tar -xf + sync -f) = %.2f (expected at most 1.25)\n' \
  "$(ratio "${m[stored]}" "${m[tar]}")"
printf 'WordPress tree, zlib: kivpak / the same stored reference = %.2f (expected at most 1.25)\n' \
  "$(ratio "${m[zlib]}" "${m[tar]}")"
printf 'WordPress tree, bzip2: --jobs 1 / --jobs 2 = %.2f (expected at least 1.7 on 2 cores)\n' \
  "$(ratio "${m[bzip2-j1]}" "${m[bzip2-j2]}")"
printf '256 MiB zlib member: throughput kivpak / (igzip -dc + sync -f) = %.2f (expected at least 0.85)\n' \
  "$(ratio "${m[igzip]}" "${m[big]}")"
printf '256 MiB bzip2 member: --jobs 1 / --jobs 2 = %.2f (expected at least 1.8 on 2 cores)\n' \
  "$(ratio "${m[dump-j1]}" "${m[dump-j2]}")"
printf '256 MiB bzip2 member: --jobs 2 / (lbzip2 -d -n 2 + sync -f) = %.2f (expected at most 1.05)\n' \
  "$(ratio "${m[dump-j2]}" "${m[lbzip2]}")"
printf 'for context: --flush-each --jobs 1 (the window'"'"'s way) on the stored tree: %.3f s\n' \
  "${m[flush-each]}"
peak=$(/usr/bin/time -f %M "$kivpak" extract wp-zlib.kivpak out 2>&1 >/dev/null | tail -n 1)
rm -rf out
printf 'peak memory, WordPress tree, default --jobs (%d): %.1f MiB (expected under 64)\n' \
  "$(nproc)" "$(echo "$peak / 1024" | bc -l)"
peak=$(/usr/bin/time -f %M "$kivpak" extract --jobs 2 dump-bzip2.kivpak out 2>&1 >/dev/null | tail -n 1)
rm -rf out
printf 'peak memory, 256 MiB bzip2 member, --jobs 2: %.1f MiB (expected under 64)\n' \
  "$(echo "$peak / 1024" | bc -l)"
