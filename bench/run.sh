#!/usr/bin/env bash
# Builds the native flavour and runs every benchmark.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
cd "$root"
cmake --preset native >/dev/null
cmake --build --preset native >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "== scan"
build/native/bench/scan_bench "$work/scan-bench.kivpak"
