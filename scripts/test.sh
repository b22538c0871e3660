#!/usr/bin/env bash
# Runs every test: natively, under AddressSanitizer and UndefinedBehaviorSanitizer,
# and the Windows build under Wine. Installs what is missing first (as root).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

"$root/scripts/setup.sh" --windows
"$root/scripts/fetch-wordpress.sh"

for flavour in native asan windows; do
  echo "== $flavour"
  cmake --preset "$flavour" >/dev/null
  cmake --build --preset "$flavour"
  ctest --preset "$flavour"
done
