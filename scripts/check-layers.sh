#!/usr/bin/env bash
# The core's layers, and the one place their order is written down. Every
# #include "..." in archive/ must reach a file of its own layer or of one
# below, never above; the front ends and the benchmarks see only
# archive/include/. ctest runs this; the argument is the source tree.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

# From the top. A file may include from its own layer and any after it.
layers=(seek extraction format decoding support fs base)

# Sets layer to the layer a file of archive/ belongs to, or to nothing.
# Private files go by folder; the public headers, kept flat, by the layer of
# what they declare.
layerOf() {
  layer=
  case $1 in
    archive/src/extraction/*) layer=extraction ;;
    archive/src/format/*) layer=format ;;
    archive/src/seek/*) layer=seek ;;
    archive/src/decoding/*) layer=decoding ;;
    archive/src/support/*) layer=support ;;
    archive/fs/*) layer=fs ;;
    archive/src/base/*) layer=base ;;
    archive/include/archive/*)
      case ${1#archive/include/archive/} in
        seek_index.h | seek_index_file.h) layer=seek ;;
        extract.h | lost_member.h | progress.h | read_members.h | restore.h | selection.h)
          layer=extraction ;;
        backup_file.h | entry_name.h | header.h | metadata.h | salvage.h | scanner.h)
          layer=format ;;
        cancelled.h | threads.h | worker_pool.h) layer=support ;;
        files.h | windows_text.h) layer=fs ;;
        error.h | key_table.h | messages.h | path.h | text.h) layer=base ;;
      esac
      ;;
  esac
}

declare -A rank
for i in "${!layers[@]}"; do
  rank[${layers[$i]}]=$i
done

# Sets target to the file an include names, searched as the core's build
# searches: include/, archive/, archive/src/, then beside the including file.
resolve() {
  local from=$1 name=$2 dir
  target=
  for dir in archive/include archive archive/src "${from%/*}"; do
    if [ -f "$dir/$name" ]; then
      target=$dir/$name
      return
    fi
  done
}

# Each include line as FILE:LINE:NAME.
includes() {
  grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$@" |
    sed -E 's/^([^:]*):([0-9]+):[^"]*"([^"]*)".*/\1:\2:\3/'
}

failures=0
fail() {
  echo "$1" >&2
  failures=$((failures + 1))
}

mapfile -t core < <(find archive/src archive/fs archive/include -type f \
  \( -name '*.h' -o -name '*.cpp' \) | sort)
for file in "${core[@]}"; do
  layerOf "$file"
  if [ -z "$layer" ]; then
    fail "$file: in no layer; put it in a layer's folder, or name the public header in $0"
  fi
done

while IFS=: read -r file line name; do
  layerOf "$file"
  from=$layer
  resolve "$file" "$name"
  if [ -z "$target" ]; then
    fail "$file:$line: \"$name\" is no file of archive/"
    continue
  fi
  layerOf "$target"
  to=$layer
  if [ -z "$from" ] || [ -z "$to" ]; then
    continue  # reported above
  fi
  if [ "${rank[$to]}" -lt "${rank[$from]}" ]; then
    fail "$file:$line: includes $target: layer $from may not include from layer $to, above it"
  fi
done < <(includes "${core[@]}")

# The front ends and the benchmarks: public headers only. bench/reference/
# holds a decoder built into the core itself, so it is the core's own.
mapfile -t outside < <(find cli main_windows job mount bench -type f \
  \( -name '*.h' -o -name '*.cpp' \) -not -path 'bench/reference/*' 2>/dev/null | sort)
if [ "${#outside[@]}" -gt 0 ]; then
  while IFS=: read -r file line name; do
    if [ ! -f "archive/include/$name" ] && { [ -f "archive/$name" ] || [ -f "archive/src/$name" ]; }; then
      fail "$file:$line: includes the core's private $name; only archive/include/ is open to it"
    fi
  done < <(includes "${outside[@]}")
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures include(s) break the layers" >&2
  exit 1
fi
echo "layers: ${#core[@]} files of archive/ in order, front ends on archive/include/ only"
