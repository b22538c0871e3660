#!/usr/bin/env bash
# Restores over a tree that is already there, and comparisons with it,
# against the public tools that do the same on the same disk: rsync between
# two identical trees, the same after a tenth of the files changed, and tar
# --diff of an uncompressed tar. Default --jobs.
# Prints the median of alternating rounds, their spread, and the ratios.
#
#   bench/restore_bench.sh KIVPAK PACK_TREE WORDPRESS_TREE WORKDIR [ROUNDS]
set -euo pipefail
. "$(dirname "$0")/rounds.sh"
kivpak=$1 pack=$2 tree=$3 work=$4 rounds=${5:-7}
mkdir -p "$work"
cd "$work"

"$pack" "$tree" wp-stored.kivpak >/dev/null
"$pack" "$tree" wp-zlib.kivpak zlib >/dev/null
tar -cf wp.tar -C "$tree" .
# The trees each side finds: the backup's own, as an extraction leaves it,
# and a copy of the source for rsync.
rm -rf site source copy
"$kivpak" extract -q wp-zlib.kivpak site
cp -a "$tree" source
rsync -a source/ copy/

# A tenth of the files, each changed in both trees before a round's second
# pair of runs: both tools write them again (the restore in two phases).
find source -type f -printf '%P\n' | sort | awk 'NR % 10 == 0' >changed.list
spoil() {
  while IFS= read -r f; do
    printf 'changed' >>"$1/$f"
  done <changed.list
}

timed() {
  local start
  start=$(now)
  "$@" >/dev/null 2>&1 || [ $? -eq 1 ]
  echo "$(now) - $start" | bc -l
}

declare -A times
names=(restore rsync restore-10% rsync-10% diff tar-diff)
for round in $(seq 1 "$rounds"); do
  times[restore]+="$(timed "$kivpak" extract -q --overwrite if-changed wp-zlib.kivpak site) "
  times[rsync]+="$(timed rsync -a source/ copy/) "
  spoil site
  spoil copy
  times[restore-10%]+="$(timed "$kivpak" extract -q --overwrite if-changed wp-zlib.kivpak site) "
  times[rsync-10%]+="$(timed rsync -a source/ copy/) "
  times[diff]+="$(timed "$kivpak" diff wp-stored.kivpak site) "
  times[tar-diff]+="$(timed tar --diff -f wp.tar -C source) "
done

declare -A m
for n in "${names[@]}"; do
  m[$n]=$(median <<<"${times[$n]}")
  printf '  %-11s median %.3f s (rounds %s)\n' "$n" "${m[$n]}" "$(spread <<<"${times[$n]}")"
done
printf 'WordPress tree over itself: extract --overwrite if-changed (zlib) / rsync -a = %.2f (expected at most 1.0)\n' \
  "$(ratio "${m[restore]}" "${m[rsync]}")"
printf 'WordPress tree with a tenth changed: extract --overwrite if-changed (zlib) / rsync -a = %.2f\n' \
  "$(ratio "${m[restore-10%]}" "${m[rsync-10%]}")"
printf 'WordPress tree against itself: diff (stored) / tar --diff = %.2f (expected at most 1.2)\n' \
  "$(ratio "${m[diff]}" "${m[tar-diff]}")"
