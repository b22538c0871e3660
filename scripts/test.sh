#!/usr/bin/env bash
# Runs every test: natively, under AddressSanitizer and UndefinedBehaviorSanitizer,
# the fuzz targets over their corpus, and the Windows build under Wine; then
# builds the packages and checks them as installed.
# Installs what is missing first (as root).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

"$root/scripts/setup.sh" --windows
"$root/scripts/fetch-wordpress.sh"

# The Windows program's tests open real windows: Wine draws them on a virtual
# X display.
. "$root/scripts/xvfb.sh"
start_xvfb 1280x1024x24
trap 'kill $xvfb_pid 2>/dev/null || true' EXIT

for flavour in native asan fuzz windows; do
  echo "== $flavour"
  cmake --preset "$flavour" >/dev/null
  cmake --build --preset "$flavour"
  ctest --preset "$flavour"
done
echo "== packages"
"$root/scripts/package.sh"
"$root/scripts/check-packages.sh"
