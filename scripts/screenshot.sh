#!/usr/bin/env bash
# Renders the Windows program under Wine inside a virtual X display and saves
# a PNG of it after it has extracted the sample backup. Wine's own virtual
# desktop draws the frame and title bar.
#
#   scripts/screenshot.sh [OUTPUT.png]     default: docs/window.png
#
# Needs the windows and native presets built (scripts/test.sh builds both).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
output=${1:-$root/docs/window.png}
exe="$root/build/windows/main_windows/kivpak-extractor.exe"
[ -f "$exe" ] || { echo "screenshot: build the windows preset first" >&2; exit 1; }
for tool in Xvfb xwd xwdtopnm; do
  command -v "$tool" >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
    --no-install-recommends xvfb x11-apps netpbm >/dev/null
done

. "$root/scripts/xvfb.sh"
start_xvfb 1024x700x24
export WINEPREFIX="${WINEPREFIX:-$root/build/windows/wineprefix}"
trap 'wineserver -k 2>/dev/null || true; kill $xvfb_pid 2>/dev/null || true; rm -rf "${work:-}"' EXIT
windows_exe="Z:${exe//\//\\}"
"$root/scripts/wine-run.sh" explorer /desktop=kivpak,960x640 "$windows_exe" >/dev/null 2>&1 &
# The sample backup on the prefix's drive C:, so the picture shows plain paths.
work="$WINEPREFIX/drive_c/Backups"
rm -rf "$work"
mkdir -p "$work"
cp "$root/build/native/sample/sample-site.kivpak" "$work/"
to_windows() { local p="$1"; echo "Z:${p//\//\\}"; }
sleep 3
# The driver runs on the same virtual desktop, where it can see the window.
"$root/scripts/wine-run.sh" explorer /desktop=kivpak,960x640 \
  "$(to_windows "$root/build/windows/tests/drive_window.exe")" \
  'C:\Backups\sample-site.kivpak' 'C:\Backups\sample-site-extracted' \
  >/dev/null 2>&1 || echo "screenshot: could not drive the window" >&2
sleep "${KIVPAK_SCREENSHOT_WAIT:-2}"
mkdir -p "$(dirname "$output")"
xwd -root -silent | xwdtopnm 2>/dev/null | pnmcut -left 0 -top 0 -width 960 -height 640 | pnmtopng >"$output"
echo "screenshot: $output"
