#!/usr/bin/env bash
# The main job: builds everything and extracts a backup, showing progress.
#
#   scripts/run.sh                  extracts the sample backup the build makes
#                                   into a fresh build/native/sample/sample-site-extracted
#   scripts/run.sh BACKUP [DEST [PATTERN...]]
#                                   extracts BACKUP (into DEST, or beside it),
#                                   or only the members the patterns select
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/setup.sh"
(cd "$root" && cmake --preset native >/dev/null && cmake --build --preset native >/dev/null)
kivpak="$root/build/native/cli/kivpak"

if [ "$#" -eq 0 ]; then
  sample="$root/build/native/sample/sample-site.kivpak"
  rm -rf "$root/build/native/sample/sample-site-extracted"  # ours, from an earlier run
  "$kivpak" list "$sample"
  exec "$kivpak" extract "$sample"
fi
exec "$kivpak" extract "$@"
