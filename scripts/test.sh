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

# The native build is configured as scripts/package.sh configures it, which
# then packages it without building it again.
. "$root/scripts/hardening-flags.sh"
for flavour in native asan fuzz windows; do
  echo "== $flavour"
  flags=()
  [ "$flavour" = native ] && flags=("${hardening_flags[@]}")
  cmake --preset "$flavour" "${flags[@]}" >/dev/null
  cmake --build --preset "$flavour"
  ctest --preset "$flavour"
done
echo "== packages"
"$root/scripts/package.sh"
"$root/scripts/check-packages.sh"
