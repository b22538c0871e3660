#!/usr/bin/env bash
# Time per member and peak memory from ten thousand to a million small
# members (an uploads folder of thumbnails, ~160 bytes each, a thousand to a
# folder), for list, test, extract, diff and a restore over the extracted
# tree, each against the public tool that does the same on the same disk:
# tar -t, tar -x then sync -f, tar --diff, rsync -a between identical trees.
# Run it on a real disk, not a tmpfs (where a sync costs nothing): a million
# members need about 4 GiB and a million inodes in WORKDIR.
# Prints, per size, the median of alternating rounds with their spread, the
# time per member and the peak memory; then how flat each stays.
#
#   bench/scale_bench.sh KIVPAK PACK_TREE WORKDIR [ROUNDS] [SIZES...]
set -euo pipefail
. "$(dirname "$0")/rounds.sh"
kivpak=$1 pack=$2 work=$3 rounds=${4:-3}
shift 4 2>/dev/null || shift $#
sizes=("${@:-10000 100000 1000000}")
read -r -a sizes <<<"${sizes[*]}"
mkdir -p "$work"
cd "$work"

# A tree of n files of 160 bytes, 40 of them random (so they compress as
# thumbnails' headers do), made once and kept for a later run.
makeTree() {
  local n=$1 dir=$2
  [ -f "$dir.done" ] && return
  rm -rf "$dir"
  python3 - "$n" "$dir" <<'EOF'
import os, random, sys
n, root = int(sys.argv[1]), sys.argv[2]
random.seed(n)
for i in range(n):
    folder = f"{root}/wp-content/uploads/{i // 1000:04d}"
    if i % 1000 == 0:
        os.makedirs(folder, exist_ok=True)
    with open(f"{folder}/img{i:07d}.jpg", "wb") as f:
        f.write(random.randbytes(40) + b"x" * 120)
EOF
  touch "$dir.done"
}

# The seconds one run takes, read from the shell's own microsecond clock
# (at ten thousand members list and diff take tens of milliseconds:
# /usr/bin/time's steps of ten would be the measure), and its peak
# kilobytes, from a run of its own under /usr/bin/time. An exit status of 1
# (diff found differences) counts as done.
timed() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || [ $? -eq 1 ]
  echo "$EPOCHREALTIME - $start" | bc -l
}
peakOf() {
  /usr/bin/time -o measured.txt -f '%M' "$@" >/dev/null 2>&1 || [ $? -eq 1 ]
  tail -1 measured.txt
}

declare -A perMember peak seconds
kinds=(list test extract diff restore)
# One member first: what each command costs whatever the size (the
# program's start, a sync), for the time per member beyond it.
for n in 1 "${sizes[@]}"; do
  makeTree "$n" "tree-$n"
  [ -f "site-$n.kivpak" ] || "$pack" "tree-$n" "site-$n.kivpak" zlib >/dev/null
  [ -f "site-$n.tar" ] || tar -cf "site-$n.tar" -C "tree-$n" .
  rm -rf copy && cp -a "tree-$n" copy
  declare -A times=() kb=()
  # Below a hundred thousand members a round takes a second or two and its
  # times vary the more: more rounds, the same in all.
  sizeRounds=$((n < 100000 ? rounds * (100000 / n) : rounds))
  sizeRounds=$((sizeRounds > 10 * rounds ? 10 * rounds : sizeRounds))
  for round in $(seq 1 "$sizeRounds"); do
    times[list]+="$(timed "$kivpak" list "site-$n.kivpak") "
    times[tar-t]+="$(timed tar -tf "site-$n.tar") "
    times[test]+="$(timed "$kivpak" test "site-$n.kivpak") "
    rm -rf out out-tar && mkdir out-tar && sync
    times[extract]+="$(timed "$kivpak" extract -q "site-$n.kivpak" out) "
    times[tar-x]+="$(timed sh -c "tar -xf site-$n.tar -C out-tar && sync -f out-tar") "
    for jobs in 1 2; do
      rm -rf out-jobs && sync
      times[jobs-$jobs]+="$(timed "$kivpak" extract -q --jobs "$jobs" "site-$n.kivpak" out-jobs) "
    done
    rm -rf out-jobs
    # Each comparison once untimed first: at a million members the trees
    # and backups here outgrow the page cache, and a cold round times the
    # disk (both tools alike, by rounds from 1x to 3x), not the program.
    timed "$kivpak" diff "site-$n.kivpak" out >/dev/null
    times[diff]+="$(timed "$kivpak" diff "site-$n.kivpak" out) "
    timed tar --diff -f "site-$n.tar" -C out-tar >/dev/null
    times[tar-diff]+="$(timed tar --diff -f "site-$n.tar" -C out-tar) "
    times[restore]+="$(timed "$kivpak" extract -q --overwrite if-changed "site-$n.kivpak" out) "
    times[rsync]+="$(timed rsync -a "tree-$n/" copy/) "
  done
  # Peak memory, once: it is the same from round to round.
  kb[list]=$(peakOf "$kivpak" list "site-$n.kivpak")
  kb[test]=$(peakOf "$kivpak" test "site-$n.kivpak")
  rm -rf out-peak && sync
  kb[extract]=$(peakOf "$kivpak" extract -q "site-$n.kivpak" out-peak)
  rm -rf out-peak
  kb[diff]=$(peakOf "$kivpak" diff "site-$n.kivpak" out)
  kb[restore]=$(peakOf "$kivpak" extract -q --overwrite if-changed "site-$n.kivpak" out)
  echo "== $n members"
  declare -A m=()
  for kind in list tar-t test extract tar-x jobs-1 jobs-2 diff tar-diff restore rsync; do
    m[$kind]=$(median <<<"${times[$kind]}")
    seconds[$kind,$n]=${m[$kind]}
    printf '  %-9s median %8.3f s (%d rounds, %s)' "$kind" "${m[$kind]}" "$sizeRounds" \
      "$(spread <<<"${times[$kind]}")"
    perMember[$kind,$n]=$(echo "${m[$kind]} * 1000000 / $n" | bc -l)
    if [ -n "${kb[$kind]:-}" ]; then
      peak[$kind,$n]=${kb[$kind]}
      printf '  %6.2f us/member  peak %6d KiB (limit %d)' "${perMember[$kind,$n]}" "${kb[$kind]}" \
        "$((64 * 1024 + 300 * n / 1024))"
    fi
    echo
  done
  printf '  extract / (tar -x + sync -f) = %.2f (goal at most 1.15)\n' \
    "$(ratio "${m[extract]}" "${m[tar-x]}")"
  printf '  extract --jobs 2 / --jobs 1 = %.2f (goal at most 1.0)\n' \
    "$(ratio "${m[jobs-2]}" "${m[jobs-1]}")"
  printf '  diff / tar --diff = %.2f (goal at most 1.2)\n' "$(ratio "${m[diff]}" "${m[tar-diff]}")"
  printf '  restore over itself / rsync -a = %.2f (goal at most 1.0)\n' \
    "$(ratio "${m[restore]}" "${m[rsync]}")"
  printf '  list / tar -t = %.2f\n' "$(ratio "${m[list]}" "${m[tar-t]}")"
done

# Flat: each kind's time per member at the largest size against the
# smallest (goal within 25 %), then the same beyond what one member costs,
# and the first of these for the tool it is measured against on the same
# disk: how much of the curve is the file system's.
first=${sizes[0]} last=${sizes[-1]}
if [ "$first" != "$last" ]; then
  echo "== time per member, $last members against $first"
  declare -A reference=([list]=tar-t [test]=tar-t [extract]=tar-x [diff]=tar-diff [restore]=rsync)
  beyond() { # kind size: microseconds per member beyond one member's time
    echo "(${seconds[$1,$2]} - ${seconds[$1,1]}) * 1000000 / ($2 - 1)" | bc -l
  }
  for kind in "${kinds[@]}"; do
    printf '  %-8s %.2f, beyond one member %.2f (goal 0.75 to 1.25; %s: %.2f)\n' "$kind" \
      "$(ratio "${perMember[$kind,$last]}" "${perMember[$kind,$first]}")" \
      "$(ratio "$(beyond "$kind" "$last")" "$(beyond "$kind" "$first")")" "${reference[$kind]}" \
      "$(ratio "${perMember[${reference[$kind]},$last]}" "${perMember[${reference[$kind]},$first]}")"
  done
fi
