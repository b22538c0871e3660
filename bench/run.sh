#!/usr/bin/env bash
# Builds the native flavour and runs every benchmark. Needs about 10 GiB of
# free disk and a million inodes in the temporary folder, on a real disk.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/fetch-wordpress.sh"
# The references: tar, igzip (isal), lbzip2, rsync; /usr/bin/time for peak
# memory; bc; python3 makes the trees of small files.
for tool in /usr/bin/time tar igzip lbzip2 rsync bc python3; do
  command -v "$tool" >/dev/null ||
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq time tar isal lbzip2 rsync bc python3 \
      >/dev/null
done
cd "$root"
. "$root/scripts/hardening-flags.sh"
cmake --preset native "${hardening_flags[@]}" >/dev/null
cmake --build --preset native >/dev/null
# The same sources and flags, linked against the system's shared libraries:
# what the static link costs.
cmake -S . -B build/dynamic -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVPAK_STATIC=OFF \
  -DKIVPAK_TESTS=OFF -DKIVPAK_BENCH=OFF "${hardening_flags[@]}" >/dev/null
cmake --build build/dynamic --target kivpak >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "== scan"
build/native/bench/scan_bench "$work/scan-bench.kivpak"
echo "== extraction"
build/native/bench/extract_bench build/wordpress/tree build/native/cli/kivpak "$work/extract"
echo "== kivpak extract against tar, igzip"
bench/cli_bench.sh "$root/build/native/cli/kivpak" "$root/build/native/tests/pack_tree" \
  "$root/build/wordpress/tree/usr/share/wordpress" "$work/cli"
echo "== restores over a tree and diff against rsync, tar --diff"
bench/restore_bench.sh "$root/build/native/cli/kivpak" "$root/build/native/tests/pack_tree" \
  "$root/build/wordpress/tree/usr/share/wordpress" "$work/restore"
echo "== kivpak mount against kivpak test and extract"
bench/mount_bench.sh "$root/build/native/cli/kivpak" "$root/build/native/tests/pack_tree" \
  "$root/build/wordpress/tree/usr/share/wordpress" "$work/mount"
echo "== the static kivpak against one linked to shared libraries"
bench/static_bench.sh "$root/build/native/cli/kivpak" "$root/build/dynamic/cli/kivpak" \
  "$root/build/native/tests/pack_tree" "$root/build/wordpress/tree/usr/share/wordpress" "$work/static"
echo "== ten thousand to a million small members against tar and rsync"
bench/scale_bench.sh "$root/build/native/cli/kivpak" "$root/build/native/tests/pack_tree" \
  "$work/scale" 3
