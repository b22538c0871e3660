#!/usr/bin/env bash
# Checks what scripts/package.sh built, as a user would meet it. SHA256SUMS
# names every package and matches it. For each Linux architecture
# (scripts/linux-arches.sh; aarch64 runs under qemu-user-static): the
# tarball holds exactly its files, and its kivpak runs from the unpacked
# folder; the Debian package is unpacked into a scratch root and the RPM
# package installed into another, and kivpak runs from each; all three hold
# the same program, static, for that architecture, and the same manual page
# and completions; lintian and rpmlint report nothing but what is answered
# (here for lintian, in packaging/kivpak.spec for rpmlint). The amd64
# Debian package also as a distribution would take it (man reads its page
# without a warning, hardening-check). Then the Windows zip (its texts; both
# programs under Wine). Needs the native and windows presets built (for the
# sample backup and the window's driver) and an X display for the window
# (scripts/test.sh starts one).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/linux-arches.sh"
packages="$root/build/packages"
sample="$root/build/native/sample/sample-site.kivpak"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "check-packages: $*" >&2
  exit 1
}

# The checksums: every package listed, and every one as listed.
listed=$(awk '{print $2}' "$packages/SHA256SUMS" | sort)
present=$(cd "$packages" && ls -- *.tar.gz *.deb *.rpm *.zip | sort)
[ "$listed" = "$present" ] ||
  fail "SHA256SUMS lists ${listed//$'\n'/ }, not the packages ${present//$'\n'/ }"
(cd "$packages" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match"

# The licence notices are those of the Debian packages the programs are built
# from, as they are now.
diff -u "$root/THIRD-PARTY-NOTICES.txt" <("$root/scripts/third-party-notices.sh") >&2 ||
  fail "THIRD-PARTY-NOTICES.txt is out of date: scripts/third-party-notices.sh > THIRD-PARTY-NOTICES.txt"

declare -A elf_machine=([x86_64]="Advanced Micro Devices X86-64" [aarch64]=AArch64)
# A kivpak as a package installs it: static (no loader, no shared library),
# for its architecture, and reading the sample backup.
check_program() {
  local arch=$1 kivpak=$2
  local out="$kivpak-extracted"
  [ -x "$kivpak" ] || fail "$kivpak is not executable"
  ! readelf -lW "$kivpak" | grep -q INTERP || fail "$kivpak asks for a program loader"
  ! readelf -dW "$kivpak" | grep -q NEEDED || fail "$kivpak needs shared libraries"
  readelf -hW "$kivpak" | grep -qx " *Machine: *${elf_machine[$arch]}" ||
    fail "$kivpak is not for $arch: $(readelf -hW "$kivpak" | grep Machine)"
  run_on "$arch" "$kivpak" --version | grep -qx 'kivpak (Kivpak Extractor) [0-9.]*' ||
    fail "$kivpak --version"
  run_on "$arch" "$kivpak" test --quiet "$sample"
  run_on "$arch" "$kivpak" cat "$sample" index.php | cmp - "$root/tests/data/sample-site/index.php" ||
    fail "$kivpak cat"
  run_on "$arch" "$kivpak" extract --quiet "$sample" "$out" "*.php"
  [ -f "$out/index.php" ] && [ ! -e "$out/wp-content" ] || fail "$kivpak extract"
}

# Every file the packages of two architectures have in common is the same.
same_files() {
  local one=$1 other=$2 file
  while read -r file; do
    cmp -s "$one/$file" "$other/$file" || fail "$one/$file and $other/$file differ"
  done
}

# The RPM package's answers to rpmlint, each with its reason.
mapfile -t rpmlint_answered < <(sed -n 's/^# rpmlint allows \([a-z0-9-]*\): .*/\1/p' \
  "$root/packaging/kivpak.spec")
[ "${#rpmlint_answered[@]}" -gt 0 ] || fail "no answers to rpmlint found in packaging/kivpak.spec"
# lintian as a distribution runs it: no error, and no warning but those
# allowed here, each with its reason.
declare -A allowed_warnings=(
)

reference="$scratch/deb-x86_64"
for arch in "${linux_arches[@]}"; do
  [ "$(uname -m)" = "$arch" ] || command -v "qemu-$arch-static" >/dev/null ||
    fail "no qemu-$arch-static to run the $arch kivpak (scripts/setup.sh installs it)"

  # The Debian package, unpacked.
  deb=$(ls "$packages"/kivpak_*_"${deb_arch[$arch]}".deb) ||
    fail "no package for $arch in $packages (KIVPAK_LINUX_ARCHES=x86_64 checks x86-64 alone)"
  debroot="$scratch/deb-$arch"
  dpkg -x "$deb" "$debroot"
  [ "$(dpkg-deb -f "$deb" Architecture)" = "${deb_arch[$arch]}" ] || fail "$deb is not for ${deb_arch[$arch]}"
  # No library to depend on, on any Debian or Ubuntu: the program is static.
  [ -z "$(dpkg-deb -f "$deb" Depends)$(dpkg-deb -f "$deb" Pre-Depends)" ] ||
    fail "$deb depends on $(dpkg-deb -f "$deb" Depends Pre-Depends)"
  [ "$(dpkg-deb -f "$deb" Recommends)" = fuse3 ] || fail "$deb does not recommend fuse3"
  check_program "$arch" "$debroot/usr/bin/kivpak"
  # The same package as the native one but for the program.
  if [ "$debroot" != "$reference" ]; then
    [ "$(cd "$debroot" && find . -printf '%M %p\n' | sort)" = "$(cd "$reference" && find . -printf '%M %p\n' | sort)" ] ||
      fail "$deb and the amd64 package hold other files"
    (cd "$debroot" && find . -type f ! -path ./usr/bin/kivpak) | same_files "$debroot" "$reference"
  fi

  lintian --fail-on none --tag-display-limit 0 "$deb" >"$scratch/lintian.txt" 2>"$scratch/lintian.err" ||
    fail "lintian did not run: $(cat "$scratch/lintian.err")"
  cat "$scratch/lintian.txt"
  ! grep -q '^E: ' "$scratch/lintian.txt" || fail "lintian reports errors"
  while read -r level _ tag _; do
    [ "$level" = W: ] || continue
    [ -n "${allowed_warnings[$tag]+allowed}" ] || fail "lintian warns: $tag"
    echo "check-packages: lintian warning $tag allowed: ${allowed_warnings[$tag]}"
  done <"$scratch/lintian.txt"
  echo "check-packages: lintian: no error, $(grep -c '^W: ' "$scratch/lintian.txt") warnings (allowed)"
  echo "check-packages: $(basename "$deb") OK"

  # The tarball: one folder, exactly these files, the program runnable where
  # it lies; the same program, page and completions as the Debian package's.
  name=$(basename "$(ls "$packages"/kivpak-*-linux-"$arch".tar.gz)" .tar.gz)
  tarball="$packages/$name.tar.gz"
  expected=(/ /LICENSE /README /THIRD-PARTY-NOTICES.txt /completions/ /completions/_kivpak
    /completions/kivpak.bash /completions/kivpak.fish /kivpak /kivpak.1.gz)
  [ "$(tar -tzf "$tarball" | LC_ALL=C sort)" = "$(printf "$name%s\n" "${expected[@]}" | LC_ALL=C sort)" ] ||
    fail "$tarball holds $(tar -tzf "$tarball" | tr '\n' ' ')"
  tar -xzf "$tarball" -C "$scratch"
  folder="$scratch/$name"
  check_program "$arch" "$folder/kivpak"
  cmp -s "$folder/kivpak" "$debroot/usr/bin/kivpak" || fail "$tarball and $deb hold other programs"
  cmp -s "$folder/kivpak.1.gz" "$debroot/usr/share/man/man1/kivpak.1.gz" || fail "$tarball: kivpak.1.gz"
  cmp -s "$folder/completions/kivpak.bash" "$debroot/usr/share/bash-completion/completions/kivpak" &&
    cmp -s "$folder/completions/_kivpak" "$debroot/usr/share/zsh/vendor-completions/_kivpak" &&
    cmp -s "$folder/completions/kivpak.fish" "$debroot/usr/share/fish/vendor_completions.d/kivpak.fish" ||
    fail "$tarball: the completions are not the Debian package's"
  cmp -s "$folder/LICENSE" "$root/LICENSE" || fail "$tarball: LICENSE"
  cmp -s "$folder/THIRD-PARTY-NOTICES.txt" "$root/THIRD-PARTY-NOTICES.txt" || fail "$tarball: THIRD-PARTY-NOTICES.txt"
  version=${name#kivpak-}
  version=${version%-linux-"$arch"}
  [ "$(head -n 1 "$folder/README")" = "kivpak $version for Linux on $arch" ] ||
    fail "$tarball: README begins $(head -n 1 "$folder/README")"
  ! grep -q @ "$folder/README" || fail "$tarball: README has an unfilled @ field"
  echo "check-packages: $(basename "$tarball") OK"

  # The RPM package: xz inside, no requirement, installed into a scratch root
  # by rpm itself; the same program, page and completions.
  rpm=$(ls "$packages"/kivpak-*."$arch".rpm)
  [ "$(rpm -qp --queryformat '%{PAYLOADCOMPRESSOR}' "$rpm")" = xz ] || fail "$rpm is not compressed with xz"
  [ "$(rpm -qp --queryformat '%{ARCH}' "$rpm")" = "$arch" ] || fail "$rpm is not for $arch"
  requires=$(rpm -qp --requires "$rpm" | grep -v '^rpmlib(' || true)
  [ -z "$requires" ] || fail "$rpm requires ${requires//$'\n'/ }"
  [ "$(rpm -qp --recommends "$rpm")" = fuse3 ] || fail "$rpm does not recommend fuse3"
  rpmroot="$scratch/rpm-$arch"
  rpm --root "$rpmroot" --initdb
  # Debian's rpm warns that it is not Debian's way to install software.
  rpm --root "$rpmroot" -i --ignorearch --ignoreos "$rpm" 2>"$scratch/rpm.err" ||
    fail "rpm -i $rpm: $(cat "$scratch/rpm.err")"
  ! grep -v '^rpm: \(RPM should not\|However\)' "$scratch/rpm.err" >&2 || fail "rpm -i $rpm warns"
  check_program "$arch" "$rpmroot/usr/bin/kivpak"
  cmp -s "$rpmroot/usr/bin/kivpak" "$debroot/usr/bin/kivpak" || fail "$rpm and $deb hold other programs"
  cmp -s "$rpmroot/usr/share/man/man1/kivpak.1.gz" "$debroot/usr/share/man/man1/kivpak.1.gz" &&
    cmp -s "$rpmroot/usr/share/bash-completion/completions/kivpak" "$folder/completions/kivpak.bash" &&
    cmp -s "$rpmroot/usr/share/zsh/site-functions/_kivpak" "$folder/completions/_kivpak" &&
    cmp -s "$rpmroot/usr/share/fish/vendor_completions.d/kivpak.fish" "$folder/completions/kivpak.fish" ||
    fail "$rpm: the page or the completions are not the other packages'"
  cmp -s "$rpmroot/usr/share/licenses/kivpak/LICENSE" "$root/LICENSE" &&
    cmp -s "$rpmroot/usr/share/licenses/kivpak/THIRD-PARTY-NOTICES.txt" "$root/THIRD-PARTY-NOTICES.txt" ||
    fail "$rpm: the licence files are not the project's"
  [ "$(rpm -qp --queryformat '[%{FILEFLAGS:fflags} %{FILENAMES}\n]' "$rpm" | grep -c '^l ')" = 2 ] ||
    fail "$rpm does not mark its two licence files as such"
  rpmlint "$rpm" >"$scratch/rpmlint.txt" 2>&1 || true
  grep ': [EW]: ' "$scratch/rpmlint.txt" || true
  grep -q '^ *1 packages and 0 specfiles checked' "$scratch/rpmlint.txt" || fail "rpmlint did not run"
  for tag in $(sed -n 's/^[^ ]*: [EW]: \([^ ]*\).*/\1/p' "$scratch/rpmlint.txt" | sort -u); do
    printf '%s\n' "${rpmlint_answered[@]}" | grep -qxF "$tag" ||
      fail "rpmlint reports $tag, unanswered in packaging/kivpak.spec"
  done
  echo "check-packages: rpmlint: every finding answered in packaging/kivpak.spec"
  echo "check-packages: $(basename "$rpm") OK"
done

# The amd64 Debian package as a distribution takes it: its manual page read by
# man without a warning, its completions where the shells look, every
# hardening feature hardening-check can see. The other architectures' hold
# the same files but the program.
page="$reference/usr/share/man/man1/kivpak.1.gz"
LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" >"$scratch/page.txt" 2>"$scratch/page.err"
[ ! -s "$scratch/page.err" ] || fail "man: $(cat "$scratch/page.err")"
for section in SYNOPSIS COMMANDS "EXIT STATUS" EXAMPLES BUGS "SEE ALSO"; do
  grep -q "^$section" "$scratch/page.txt" || fail "the manual page has no $section"
done
for completion in bash-completion/completions/kivpak zsh/vendor-completions/_kivpak \
  fish/vendor_completions.d/kivpak.fish; do
  [ -s "$reference/usr/share/$completion" ] || fail "no completion at /usr/share/$completion"
done
kivpak="$reference/usr/bin/kivpak"
# Every hardening feature hardening-check can see in the installed program.
# A program is marked for control-flow protection only when every object
# linked into it is, and the C library's start files of Debian 12 are not:
# no program linked here can have that mark, so it is required only where the
# start files carry it.
skip_cf=(--nocfprotection)
readelf -n "$(gcc -print-file-name=Scrt1.o)" | grep -q 'x86 feature: IBT, SHSTK' && skip_cf=()
# hardening-check finds the stack protector by the C library's check
# function among the functions a program imports; a static program imports
# none. The build's own kivpak, before cpack strips it, shows the calls.
calls=$(objdump -d --no-show-raw-insn "$root/build/native/cli/kivpak" | grep -c 'call.*<__stack_chk_fail>')
[ "$calls" -gt 100 ] || fail "kivpak calls the stack protector's check $calls times"
hardening-check "${skip_cf[@]}" --nostackprotector "$kivpak" ||
  fail "hardening-check: $kivpak lacks a hardening feature"

zip=$(ls "$packages"/kivpak-extractor-*-windows-x64.zip)
unzip -q "$zip" -d "$scratch/windows"
[ "$(cd "$scratch/windows" && LC_ALL=C ls | tr '\n' ' ')" = \
  "LICENSE.txt README.txt THIRD-PARTY-NOTICES.txt kivpak-extractor.exe kivpak.exe " ] ||
  fail "the zip holds $(cd "$scratch/windows" && ls | tr '\n' ' ')"
# Text files that Notepad shows as lines: CRLF at the end of every line.
for text in LICENSE.txt README.txt THIRD-PARTY-NOTICES.txt; do
  ! grep -q $'[^\r]$\\|^$' "$scratch/windows/$text" || fail "$text has a line without CRLF"
done
cmp -s <(tr -d '\r' <"$scratch/windows/LICENSE.txt") "$root/LICENSE" || fail "LICENSE.txt is not LICENSE"
cmp -s <(tr -d '\r' <"$scratch/windows/THIRD-PARTY-NOTICES.txt") "$root/THIRD-PARTY-NOTICES.txt" ||
  fail "THIRD-PARTY-NOTICES.txt in the zip is not the project's"
# The README names the window's buttons as the window labels them.
sed -n 's/.*{"BUTTON", "\([^"]*\)".*/\1/p' "$root/main_windows/controls.cpp" >"$scratch/buttons.txt"
[ -s "$scratch/buttons.txt" ] || fail "no button labels found in main_windows/controls.cpp"
while read -r button; do
  grep -qF "\"$button\"" "$scratch/windows/README.txt" || fail "README.txt does not name the button \"$button\""
done <"$scratch/buttons.txt"
to_windows() { echo "Z:${1//\//\\}"; }
wine_run="$root/scripts/wine-run.sh"
# One prefix for all of them: the window and its driver meet on its wineserver.
export WINEPREFIX="$root/build/windows/wineprefix"
"$wine_run" "$scratch/windows/kivpak.exe" --version | tr -d '\r' |
  grep -qx 'kivpak (Kivpak Extractor) [0-9.]*' || fail "kivpak.exe --version"
"$wine_run" "$scratch/windows/kivpak.exe" test --quiet "$(to_windows "$sample")"
# Bytes as they are: no line ends added on the way out.
"$wine_run" "$scratch/windows/kivpak.exe" cat "$(to_windows "$sample")" index.php |
  cmp - "$root/tests/data/sample-site/index.php" || fail "kivpak.exe cat"
"$wine_run" "$scratch/windows/kivpak.exe" extract --quiet "$(to_windows "$sample")" \
  "$(to_windows "$scratch/cli-out")" 'wp-content'
[ -d "$scratch/cli-out/wp-content" ] && [ ! -e "$scratch/cli-out/index.php" ] ||
  fail "kivpak.exe extract"
# The window, driven through one extraction and closed.
"$wine_run" "$scratch/windows/kivpak-extractor.exe" &
window=$!
"$wine_run" "$root/build/windows/tests/drive_window.exe" "$(to_windows "$sample")" \
  "$(to_windows "$scratch/window-out")" --close || fail "could not drive the window"
timeout 30 tail --pid="$window" -f /dev/null || fail "the window did not close"
wait "$window" || fail "kivpak-extractor.exe ended with $?"
[ -f "$scratch/window-out/index.php" ] || fail "kivpak-extractor.exe extracted nothing"
echo "check-packages: $(basename "$zip") OK"
