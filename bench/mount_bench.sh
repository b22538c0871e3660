#!/usr/bin/env bash
# kivpak mount in one run: the first mount of the zlib WordPress backup
# against kivpak test, the second mount (index from the cache, page cache
# warm), random 4 KiB reads in a 256 MiB gzip member once mounted, cat of
# that member through the view against kivpak cat of it (in alternate
# rounds, the ratio taken pair by pair), and reading every file through the
# view against kivpak extract into a tmpfs.
# Needs FUSE (/dev/fuse) and fusermount3.
#
#   bench/mount_bench.sh KIVPAK PACK_TREE WORDPRESS_TREE WORKDIR [ROUNDS]
set -euo pipefail
. "$(dirname "$0")/rounds.sh"
kivpak=$1 pack=$2 tree=$3 work=$4 rounds=${5:-5}
mkdir -p "$work"
cd "$work"
export XDG_CACHE_HOME="$work/cache"
mnt="$work/mnt"
mkdir -p "$mnt"
trap 'fusermount3 -u -z "$mnt" 2>/dev/null || true' EXIT

"$pack" "$tree" wp-zlib.kivpak zlib >/dev/null
mkdir -p big
phpLines >big/data.txt
"$pack" big big-gzip.kivpak gzip >/dev/null
size=$(stat -c %s big/data.txt)
rm -rf big

firstMount() { rm -rf "$XDG_CACHE_HOME" && "$kivpak" mount wp-zlib.kivpak "$mnt"; }
readAll() { tar -cf - -C "$mnt" . | cat >/dev/null; }
extractTmpfs() {
  local out
  out=$(mktemp -d /dev/shm/kivpak-bench-XXXXXX)
  "$kivpak" extract -q wp-zlib.kivpak "$out/site"
  rm -rf "$out"
}

declare -A times
names=(test first second read extract)
for round in $(seq 1 "$rounds"); do
  times[test]+="$(seconds "$kivpak" test wp-zlib.kivpak) "
  times[first]+="$(seconds firstMount) "
  fusermount3 -u "$mnt"
  times[second]+="$(seconds "$kivpak" mount wp-zlib.kivpak "$mnt") "
  times[read]+="$(seconds readAll) "
  fusermount3 -u "$mnt"
  times[extract]+="$(seconds extractTmpfs) "
done

# Random reads: one process per read, its start (and the clock's) taken out
# by timing equal reads of a file on the disk, the backup itself.
"$kivpak" mount big-gzip.kivpak "$mnt"
reads="" disk=""
readAt() { dd if="$1" of=/dev/null bs=4096 count=1 skip="$2" iflag=skip_bytes status=none; }
for i in $(seq 1 41); do
  offset=$(((RANDOM * 32768 + RANDOM) % (size - 4096)))
  reads+="$(seconds readAt "$mnt/data.txt" "$offset") "
  disk+="$(seconds readAt big-gzip.kivpak $((offset % $(stat -c %s big-gzip.kivpak)))) "
done

# Straight through, as cat reads it: each round reads the view's file and
# kivpak cat's in turn, so that the ratio of a pair holds as the machine's
# speed drifts. The kernel's cache of the file is dropped with a fresh mount.
straight="" viewCat="" cliCat=""
for round in $(seq 1 "$rounds"); do
  fusermount3 -u "$mnt"
  "$kivpak" mount big-gzip.kivpak "$mnt"
  view=$(seconds cat "$mnt/data.txt")
  cli=$(seconds "$kivpak" cat big-gzip.kivpak data.txt)
  viewCat+="$view " cliCat+="$cli "
  straight+="$(ratio "$view" "$cli") "
done
fusermount3 -u "$mnt"

declare -A m
for n in "${names[@]}"; do
  m[$n]=$(median <<<"${times[$n]}")
  printf '  %-8s median %.3f s (rounds %s)\n' "$n" "${m[$n]}" "$(spread <<<"${times[$n]}")"
done
random=$(echo "$(median <<<"$reads") - $(median <<<"$disk")" | bc -l)
printf '  random   median %.4f s (reads %s; on the disk, median %.4f s)\n' \
  "$(median <<<"$reads")" "$(spread <<<"$reads")" "$(median <<<"$disk")"
printf 'WordPress, zlib: first mount / kivpak test = %.2f (expected at most 1.5)\n' \
  "$(ratio "${m[first]}" "${m[test]}")"
printf 'WordPress, zlib: second mount = %.3f s (expected at most 0.3)\n' "${m[second]}"
printf '256 MiB gzip member: random 4 KiB read, median = %.1f ms (expected at most 20)\n' \
  "$(echo "$random * 1000" | bc -l)"
printf '  cat      view median %.3f s, kivpak cat median %.3f s (pairs %s)\n' \
  "$(median <<<"$viewCat")" "$(median <<<"$cliCat")" "$(spread <<<"$straight")"
printf '256 MiB gzip member: cat of the view / kivpak cat, median of pairs = %.2f (expected at most 1.3)\n' \
  "$(median <<<"$straight")"
printf 'WordPress, zlib: tar of the view / kivpak extract to a tmpfs = %.2f (expected at most 1.5)\n' \
  "$(ratio "${m[read]}" "${m[extract]}")"
