#!/usr/bin/env bash
# The main job: builds everything and lists a backup (the sample backup that
# the build makes, when no path is given).
#
#   scripts/run.sh [BACKUP]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/setup.sh"
(cd "$root" && cmake --preset native >/dev/null && cmake --build --preset native >/dev/null)

backup=${1:-$root/build/native/sample/sample-site.kivpak}
exec "$root/build/native/cli/kivpak" list "$backup"
