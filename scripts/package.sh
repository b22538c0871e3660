#!/usr/bin/env bash
# Builds the packages into build/packages/: for Linux on x86-64 and on aarch64
# a tarball, a Debian package and an RPM package of kivpak (with its manual
# page and completions); a Windows zip of kivpak-extractor.exe, kivpak.exe and
# a README; and SHA256SUMS over them all. Installs what is missing first (as
# root). KIVPAK_LINUX_ARCHES chooses the Linux architectures
# (scripts/linux-arches.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. "$root/scripts/linux-arches.sh"
packages="$root/build/packages"

"$root/scripts/setup.sh" --windows --arm64

# Only this run's packages, so that SHA256SUMS lists no stale one.
rm -rf "$packages"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

# The packages hold the programs of the native and windows builds, which
# scripts/test.sh has built and tested by then: the programs shipped are those
# tested, built once. The native build has the Debian package's hardening
# flags (their -g -O2 make its own -O2 -g -DNDEBUG add only -DNDEBUG), the
# windows build the release flags (CMakePresets.json); cpack strips both.
# Built here when missing. cpack makes the amd64 Debian package and the zip.
. "$root/scripts/hardening-flags.sh"
for preset in native windows; do
  echo "== package: $preset"
  flags=()
  [ "$preset" = native ] && flags=("${hardening_flags[@]}")
  cmake --preset "$preset" "${flags[@]}" >/dev/null
  cmake --build --preset "$preset"
  (cd "build/$preset" && cpack --config CPackConfig.cmake >/dev/null)
done

# What every Linux package holds, as the native build installs it: the
# program, its manual page and completions and the notices. The other
# architectures' packages take all but the program from here; their builds
# cross-compile, so make neither page nor completions.
DESTDIR="$stage/usr-tree" cmake --install build/native --prefix /usr >/dev/null
tree="$stage/usr-tree/usr"

# The Debian changelog, written from packaging/changelog.in, is where the
# packages take their version and the date of their release from.
changelog=build/native/debian-doc/changelog
version=$(dpkg-parsechangelog -l "$changelog" -S Version)
released=$(dpkg-parsechangelog -l "$changelog" -S Timestamp)

for arch in "${linux_arches[@]}"; do
  preset=${arch_preset[$arch]}
  echo "== package: linux-$arch"
  if [ "$preset" != native ]; then
    flags=()
    [ "$preset" = arm64 ] && flags=("${arm64_hardening_flags[@]}")
    cmake --preset "$preset" "${flags[@]}" >/dev/null || {
      echo "package: the $arch build (preset $preset) failed; KIVPAK_LINUX_ARCHES=x86_64 leaves it out" >&2
      exit 1
    }
    cmake --build --preset "$preset" --target kivpak
  fi
  # The program, stripped as cpack strips the native one.
  program="$stage/kivpak-$arch"
  "$arch-linux-gnu-strip" -o "$program" "build/$preset/cli/kivpak"
  if [ "$preset" != native ]; then
    # The Debian package as the native build's cpack makes it, with this
    # architecture's program.
    (cd build/native && cpack --config CPackConfig.cmake \
      -D CPACK_DEBIAN_PACKAGE_ARCHITECTURE="${deb_arch[$arch]}" \
      -D CPACK_PRE_BUILD_SCRIPTS="$root/packaging/replace-kivpak.cmake" \
      -D KIVPAK_PROGRAM="$program" >/dev/null)
  fi

  # The tarball: one folder, to run kivpak from where it lies.
  name="kivpak-$version-linux-$arch"
  folder="$stage/tar/$name"
  mkdir -p "$folder/completions"
  install -m 0755 "$program" "$folder/kivpak"
  install -m 0644 "$tree/share/man/man1/kivpak.1.gz" "$folder/"
  install -m 0644 "$tree/share/bash-completion/completions/kivpak" "$folder/completions/kivpak.bash"
  install -m 0644 "$tree/share/zsh/vendor-completions/_kivpak" "$folder/completions/"
  install -m 0644 "$tree/share/fish/vendor_completions.d/kivpak.fish" "$folder/completions/"
  install -m 0644 LICENSE "$tree/share/doc/kivpak/THIRD-PARTY-NOTICES.txt" "$folder/"
  sed -e "s/@VERSION@/$version/g" -e "s/@ARCH@/$arch/g" packaging/README-linux.txt >"$folder/README"
  chmod 0644 "$folder/README"
  chmod 0755 "$folder/completions"
  # The same bytes for the same files: names sorted, no owner, and the
  # release's date on every file.
  tar -C "$stage/tar" --sort=name --owner=0 --group=0 --numeric-owner \
    --mtime="@$released" -cf - "$name" | gzip -9 -n >"$packages/$name.tar.gz"

  # The RPM package, from that tarball (packaging/kivpak.spec).
  rpmbuild -bb --quiet --target "$arch" \
    --define "_topdir $stage/rpm" \
    --define "_sourcedir $packages" \
    --define "_rpmdir $packages" \
    --define "_build_name_fmt %%{NAME}-%%{VERSION}-%%{RELEASE}.%%{ARCH}.rpm" \
    --define "kivpak_version $version" \
    --define "kivpak_date $(date -u -d "@$released" '+%a %b %d %Y')" \
    --define "kivpak_maintainer $(dpkg-parsechangelog -l "$changelog" -S Maintainer)" \
    --define "kivpak_change $(dpkg-parsechangelog -l "$changelog" -S Changes | sed -n 's/^  \* //p' | head -n 1)" \
    packaging/kivpak.spec >/dev/null
done

(cd "$packages" && sha256sum -- *.tar.gz *.deb *.rpm *.zip >SHA256SUMS)
ls -l "$packages"
