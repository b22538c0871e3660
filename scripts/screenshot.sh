#!/usr/bin/env bash
# Renders the Windows program under Wine inside a virtual X display and saves
# a PNG of it. Wine's own virtual desktop draws the frame and title bar.
#
#   scripts/screenshot.sh [OUTPUT.png]     default: docs/window.png
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
output=${1:-$root/docs/window.png}
exe="$root/build/windows/main_windows/kivpak-extractor.exe"
[ -f "$exe" ] || { echo "screenshot: build the windows preset first" >&2; exit 1; }
for tool in Xvfb xwd xwdtopnm; do
  command -v "$tool" >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
    --no-install-recommends xvfb x11-apps netpbm >/dev/null
done

display=:93
Xvfb "$display" -screen 0 1024x700x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export WINEPREFIX="${WINEPREFIX:-$root/build/windows/wineprefix}"
trap 'wineserver -k 2>/dev/null || true; kill $xvfb 2>/dev/null || true' EXIT
sleep 1
export DISPLAY=$display
windows_exe="Z:${exe//\//\\}"
"$root/scripts/wine-run.sh" explorer /desktop=kivpak,960x640 "$windows_exe" >/dev/null 2>&1 &
sleep "${KIVPAK_SCREENSHOT_WAIT:-6}"
mkdir -p "$(dirname "$output")"
xwd -root -silent | xwdtopnm 2>/dev/null | pnmcut -left 0 -top 0 -width 960 -height 640 | pnmtopng >"$output"
echo "screenshot: $output"
