#!/usr/bin/env bash
# Unpacks Debian's wordpress package (a real site tree of about 2,500 files)
# into build/wordpress/tree for the real-data tests and benchmarks. Never
# committed; fetched from Debian's archive by apt.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target="$root/build/wordpress"
[ -f "$target/.complete" ] && exit 0
rm -rf "$target"
mkdir -p "$target"
cd "$target"
apt-get download wordpress >/dev/null 2>&1 || { apt-get update -qq && apt-get download wordpress >/dev/null; }
dpkg-deb -x wordpress_*.deb tree
touch .complete
