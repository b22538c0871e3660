#!/usr/bin/env bash
# Builds the native flavour and runs every benchmark. Needs about 5 GiB of
# free disk in the temporary folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/fetch-wordpress.sh"
[ -x /usr/bin/time ] || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq time >/dev/null
cd "$root"
cmake --preset native >/dev/null
cmake --build --preset native >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "== scan"
build/native/bench/scan_bench "$work/scan-bench.kivpak"
echo "== extraction"
build/native/bench/extract_bench build/wordpress/tree build/native/cli/kivpak "$work/extract"
