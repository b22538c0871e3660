#!/usr/bin/env bash
# The straight-through part of mount_bench.sh alone, with more rounds and for
# several builds at once: cat of a 256 MiB gzip member through the view
# against kivpak cat of it, the ratio taken pair by pair. Each round takes
# every build in turn, so that builds compared are measured as the machine's
# speed drifts alike. The view's bytes are checked against the member's once
# for each build. Needs FUSE (/dev/fuse) and fusermount3.
#
#   bench/mount_cat_bench.sh PACK_TREE WORKDIR ROUNDS KIVPAK...
set -euo pipefail
. "$(dirname "$0")/rounds.sh"
pack=$1 work=$2 rounds=$3
shift 3
mkdir -p "$work"
cd "$work"
export XDG_CACHE_HOME="$work/cache"
mkdir -p "$XDG_CACHE_HOME"
mnt="$work/mnt"
mkdir -p "$mnt"
trap 'fusermount3 -u -z "$mnt" 2>/dev/null || true' EXIT

mkdir -p big
phpLines >big/data.txt
"$pack" big big-gzip.kivpak gzip >/dev/null
sum=$(sha256sum <big/data.txt)
rm -rf big


for kivpak in "$@"; do
  "$kivpak" mount big-gzip.kivpak "$mnt"
  [ "$(sha256sum <"$mnt/data.txt")" = "$sum" ] || {
    echo "$kivpak: the view's bytes differ from the member's" >&2
    exit 1
  }
  fusermount3 -u "$mnt"
done

# By build, as the arguments give them: the kernel's cache of the file is
# dropped with a fresh mount each time.
declare -A views clis pairs
for _ in $(seq 1 "$rounds"); do
  for i in $(seq 1 $#); do
    kivpak=${!i}
    "$kivpak" mount big-gzip.kivpak "$mnt"
    view=$(seconds cat "$mnt/data.txt")
    fusermount3 -u "$mnt"
    cli=$(seconds "$kivpak" cat big-gzip.kivpak data.txt)
    views[$i]+="$view " clis[$i]+="$cli " pairs[$i]+="$(ratio "$view" "$cli") "
  done
done

for i in $(seq 1 $#); do
  printf '%s\n  cat      view median %.3f s (%s), kivpak cat median %.3f s (%s)\n' "${!i}" \
    "$(median <<<"${views[$i]}")" "$(spread <<<"${views[$i]}")" \
    "$(median <<<"${clis[$i]}")" "$(spread <<<"${clis[$i]}")"
  printf '256 MiB gzip member: cat of the view / kivpak cat, median of %s pairs = %.2f (pairs %s; expected at most 1.3)\n' \
    "$rounds" "$(median <<<"${pairs[$i]}")" "$(spread <<<"${pairs[$i]}")"
done
