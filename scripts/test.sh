#!/usr/bin/env bash
# Runs every test: natively, the arm64 build's under user-mode emulation,
# under AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz targets over
# their corpus, and the Windows build under Wine; then builds the packages
# and checks them as installed.
# Installs what is missing first (as root).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# How long each stage took, said at the end: the whole run has a budget.
stages=()
stage_done() { stages+=("$(printf '%-9s %4d s' "$1" $((SECONDS - stage_start)))"); }
stage_start=$SECONDS
"$root/scripts/setup.sh" --windows --arm64
"$root/scripts/fetch-wordpress.sh"
stage_done setup

# The Windows program's tests open real windows: Wine draws them on a virtual
# X display.
. "$root/scripts/xvfb.sh"
start_xvfb 1280x1024x24
trap 'kill $xvfb_pid 2>/dev/null || true' EXIT

# The native and arm64 builds are configured as scripts/package.sh
# configures them, which then packages them without building them again. The
# arm64 tests compare with the native program, so they come after it.
. "$root/scripts/hardening-flags.sh"
for flavour in native arm64 asan fuzz windows; do
  echo "== $flavour"
  stage_start=$SECONDS
  flags=()
  [ "$flavour" = native ] && flags=("${hardening_flags[@]}")
  [ "$flavour" = arm64 ] && flags=("${arm64_hardening_flags[@]}")
  cmake --preset "$flavour" "${flags[@]}" >/dev/null
  cmake --build --preset "$flavour"
  ctest --preset "$flavour"
  stage_done "$flavour"
done
echo "== packages"
stage_start=$SECONDS
"$root/scripts/package.sh"
"$root/scripts/check-packages.sh"
stage_done packages
printf 'test.sh: %s\n' "${stages[@]}" "all       $SECONDS s"
