#!/usr/bin/env bash
# Checks what scripts/package.sh built, as a user would meet it: the Debian
# package unpacked into a scratch root (kivpak in it is the static program
# and needs no shared library; kivpak runs from there; man reads its page
# without a warning) and as a distribution would take it (lintian, hardening-check), and
# the Windows zip (its texts; both programs under Wine). Needs the
# native and windows presets built (for the sample backup and the window's
# driver) and an X display for the window (scripts/test.sh starts one).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
packages="$root/build/packages"
sample="$root/build/native/sample/sample-site.kivpak"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "check-packages: $*" >&2
  exit 1
}

deb=$(ls "$packages"/kivpak_*_amd64.deb)
dpkg -x "$deb" "$scratch/root"
kivpak="$scratch/root/usr/bin/kivpak"
# The program tested, linked statically: no loader and no shared library.
! readelf -lW "$kivpak" | grep -q INTERP || fail "kivpak asks for a program loader"
! readelf -dW "$kivpak" | grep -q NEEDED || fail "kivpak needs shared libraries"
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | awk '{print $1}')
for lib in $(objdump -p "$kivpak" | awk '/NEEDED/ {print $2}'); do
  owners=$(dpkg -S "*/$lib" 2>/dev/null | cut -d: -f1 | tr ', ' '\n\n' | sort -u)
  grep -qxF -f <(echo "$owners") <(echo "$depends") ||
    fail "$lib (from ${owners//$'\n'/ }) is not among the dependencies: ${depends//$'\n'/ }"
done
"$kivpak" --version | grep -qx 'kivpak (Kivpak Extractor) [0-9.]*' || fail "kivpak --version"
"$kivpak" test --quiet "$sample"
"$kivpak" cat "$sample" index.php | cmp - "$root/tests/data/sample-site/index.php" || fail "kivpak cat"
"$kivpak" extract --quiet "$sample" "$scratch/out" "*.php"
[ -f "$scratch/out/index.php" ] && [ ! -e "$scratch/out/wp-content" ] || fail "kivpak extract"
page="$scratch/root/usr/share/man/man1/kivpak.1.gz"
LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" >"$scratch/page.txt" 2>"$scratch/page.err"
[ ! -s "$scratch/page.err" ] || fail "man: $(cat "$scratch/page.err")"
for section in SYNOPSIS COMMANDS "EXIT STATUS" EXAMPLES BUGS "SEE ALSO"; do
  grep -q "^$section" "$scratch/page.txt" || fail "the manual page has no $section"
done
for completion in bash-completion/completions/kivpak zsh/vendor-completions/_kivpak \
  fish/vendor_completions.d/kivpak.fish; do
  [ -s "$scratch/root/usr/share/$completion" ] || fail "no completion at /usr/share/$completion"
done

# The licence notices are those of the Debian packages the programs are built
# from, as they are now.
diff -u "$root/THIRD-PARTY-NOTICES.txt" <("$root/scripts/third-party-notices.sh") >&2 ||
  fail "THIRD-PARTY-NOTICES.txt is out of date: scripts/third-party-notices.sh > THIRD-PARTY-NOTICES.txt"

# lintian as a distribution runs it: no error, and no warning but those
# allowed here, each with its reason.
declare -A allowed_warnings=(
)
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
echo "check-packages: $(basename "$deb") OK"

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
