#!/usr/bin/env bash
# Fuzzes the core for longer than the replay in scripts/test.sh does.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]   default: 600 seconds for each of
#                                           scan path_rules metadata decoders extract_modes
#                                           salvage bzip2_differential inflate_differential
#
# Each target starts from its corpus in fuzz/corpus/TARGET and adds what it
# finds to build/fuzz/work/TARGET; an input that makes a target fail lands in
# build/fuzz/findings/. Keep such an input in fuzz/corpus/TARGET once its
# fault is fixed, so that every test run replays it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
shift || true
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=(scan path_rules metadata decoders extract_modes salvage
  bzip2_differential inflate_differential seek_index_file)

"$root/scripts/setup.sh"
cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
mkdir -p build/fuzz/findings
status=0
for target in "${targets[@]}"; do
  work="build/fuzz/work/$target"
  mkdir -p "$work"
  # Package documents are read up to 4 MiB, so that is how deep they nest.
  max_len=65536
  [ "$target" != metadata ] || max_len=4194304
  echo "== $target: $seconds s"
  build/fuzz/fuzz/fuzz_"$target" "$work" "fuzz/corpus/$target" \
    -max_total_time="$seconds" -timeout=30 -max_len="$max_len" -print_final_stats=1 \
    -artifact_prefix=build/fuzz/findings/"$target"- 2>&1 | tail -n 12 || status=1
done
exit "$status"
