#!/usr/bin/env bash
# Installs what the build needs on a Debian 12 machine (as root) and cross-builds
# the C libraries that Debian does not ship for MinGW-w64 or arm64 from
# Debian's own source packages. Safe to run again: it only does what is missing.
#
#   scripts/setup.sh           native toolchain and libraries, and the static
#                              libraries under build/static-deps/amd64
#   scripts/setup.sh --windows also the MinGW-w64 toolchain, Wine, Xvfb and the
#                              cross-built libraries under build/mingw-deps
#   scripts/setup.sh --arm64   also the arm64 cross compiler, the emulator the
#                              arm64 tests run under, and the cross-built
#                              libraries under build/static-deps/arm64
# (--windows and --arm64 may be given together.)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
want_windows=0
want_arm64=0
for arg in "$@"; do
  case "$arg" in
    --windows) want_windows=1 ;;
    --arm64) want_arm64=1 ;;
    *)
      echo "setup: unknown option $arg" >&2
      exit 2
      ;;
  esac
done

native_packages=(cmake ninja-build g++ pkg-config zlib1g-dev libbz2-dev libisal-dev
  nlohmann-json3-dev libutf8proc-dev libgtest-dev googletest
  libfuse3-dev fuse3          # kivpak mount: the library, and fusermount3 to run and test it
  nasm make                   # ISA-L's static library for the static kivpak (scripts/static-deps.sh)
  libseccomp-dev bubblewrap   # kivpak run as on an old kernel, and in an empty root
  clang libclang-rt-14-dev  # clang and its runtime: the libFuzzer targets
  dpkg-dev man-db unzip       # the Debian package, its manual page, the Windows zip
  lintian devscripts          # the Debian package's checks (lintian, hardening-check)
  rpm rpmlint                 # the RPM packages (rpmbuild) and their checks
  qemu-user-static binutils-aarch64-linux-gnu  # the aarch64 packages: their kivpak stripped, and run here
  zsh fish                    # the shells whose completion scripts the tests load
  tmux)                       # a terminal of a set width for the progress line
windows_packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
  libz-mingw-w64-dev wine wine64 xvfb xauth fonts-wine x11-apps netpbm nasm make)
arm64_packages=(gcc-aarch64-linux-gnu g++-aarch64-linux-gnu  # and so libstdc++'s static library
  libc6-dev-arm64-cross       # the static C library (only recommended by the compiler)
  qemu-user-static            # the arm64 tests, each prefixed with it (no binfmt needed)
  meson make)                 # libfuse3's build, and the other libraries' (scripts/static-deps.sh)

missing=()
check() {
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$p")
  done
}
check "${native_packages[@]}"
[ "$want_windows" = 1 ] && check "${windows_packages[@]}"
[ "$want_arm64" = 1 ] && check "${arm64_packages[@]}"

. "$root/scripts/deb-src.sh"

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  apt_update
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi

# The static libraries of the self-contained kivpak that Debian lacks.
"$root/scripts/static-deps.sh"
[ "$want_arm64" = 1 ] && "$root/scripts/static-deps.sh" arm64

[ "$want_windows" = 1 ] || exit 0

# The MinGW-w64 side: C libraries built from Debian's source packages.
deps="$root/build/mingw-deps"
prefix="$deps/prefix"
stamp="$prefix/.complete-isal"  # named for the newest library, so older trees rebuild
[ -f "$stamp" ] && exit 0

ensure_deb_src

rm -rf "$deps"
mkdir -p "$deps/src" "$prefix/include" "$prefix/lib"
cc=x86_64-w64-mingw32-gcc-posix
ar=x86_64-w64-mingw32-ar
cflags=(-O2 -DNDEBUG)

(
  cd "$deps/src"
  apt-get source -qq utf8proc bzip2 libisal >/dev/null 2>&1 ||
    { echo "setup: apt-get source failed" >&2; exit 1; }
)

# utf8proc: one C file; built as a static library.
u=$(find "$deps/src" -maxdepth 1 -type d -name 'utf8proc-*' | head -n 1)
$cc "${cflags[@]}" -DUTF8PROC_STATIC -c "$u/utf8proc.c" -o "$deps/utf8proc.o"
$ar rcs "$prefix/lib/libutf8proc.a" "$deps/utf8proc.o"
cp "$u/utf8proc.h" "$prefix/include/"

# libbz2: the library's own sources, without the command-line tools.
b=$(find "$deps/src" -maxdepth 1 -type d -name 'bzip2-*' | head -n 1)
objs=()
for f in blocksort huffman crctable randtable compress decompress bzlib; do
  $cc "${cflags[@]}" -c "$b/$f.c" -o "$deps/bz_$f.o"
  objs+=("$deps/bz_$f.o")
done
$ar rcs "$prefix/lib/libbz2.a" "${objs[@]}"
cp "$b/bzlib.h" "$prefix/include/"

# ISA-L: its own makefile knows the MinGW-w64 target; nasm assembles the
# hand-written inflate loops.
i=$(find "$deps/src" -maxdepth 1 -type d -name 'libisal-*' | head -n 1)
make -s -C "$i" -f Makefile.unx -j2 arch=mingw host_cpu=x86_64 AS=nasm CC="$cc" AR="$ar" lib \
  >/dev/null
cp "$i/bin/isa-l.a" "$prefix/lib/libisal.a"
mkdir -p "$prefix/include/isa-l"
cp "$i"/include/*.h "$prefix/include/isa-l/"

# nlohmann-json is header-only: the Debian package's headers serve as they are.
ln -sfn /usr/include/nlohmann "$prefix/include/nlohmann"

touch "$stamp"
echo "setup: MinGW-w64 libraries ready in $prefix"
