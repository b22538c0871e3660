#!/usr/bin/env bash
# Builds the static libraries that the self-contained kivpak links and Debian
# does not ship as such, from Debian's own source packages, into
# build/static-deps/ARCH/prefix. Run by scripts/setup.sh (as root: it may add
# deb-src entries); rebuilt only when this script changes.
#
#   scripts/static-deps.sh [ARCH]   a Debian architecture: amd64 (the
#                                   default: this machine's) or arm64
#
# Natively, the C library, libstdc++, zlib, libbz2, utf8proc and libfuse3
# come as static libraries in Debian's -dev packages. ISA-L has none: its own
# makefile builds one, position-independent so that it links into a static
# PIE. For arm64 on another machine, the C library and libstdc++ come with
# Debian's cross compiler, and every other library is cross-built here. All
# that is built here has the hardening flags of the build it goes into.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
arch=${1:-$(dpkg --print-architecture)}

case "$arch" in
  amd64) host_cpu=x86_64 isal_arch='' cross='' ;;
  arm64) host_cpu=aarch64 isal_arch=aarch64 cross=aarch64-linux-gnu- ;;
  *)
    echo "static-deps: no static build for $arch" >&2
    exit 1
    ;;
esac
[ "$arch" = "$(dpkg --print-architecture)" ] && cross=''

deps="$root/build/static-deps/$arch"
prefix="$deps/prefix"
stamp="$prefix/.complete"
version=$(cat "$0" "$root/scripts/hardening-flags.sh" | sha256sum | cut -d' ' -f1)
[ "$(cat "$stamp" 2>/dev/null)" = "$version" ] && exit 0

. "$root/scripts/deb-src.sh"
. "$root/scripts/hardening-flags.sh"
ensure_deb_src

rm -rf "$deps"
mkdir -p "$deps/src" "$prefix/include/isa-l" "$prefix/lib"
packages=(libisal)
[ -n "$cross" ] && packages+=(zlib bzip2 utf8proc fuse3)
(
  cd "$deps/src"
  for p in "${packages[@]}"; do
    fetch_source "$p" || { echo "static-deps: apt-get source $p failed" >&2; exit 1; }
  done
)
source_of() { find "$deps/src" -maxdepth 1 -type d -name "$1-*" | head -n 1; }

# The build's hardening flags, position-independent for the static PIE;
# debug information is stripped from the program that ships.
read -r -a cflags <<<"$(cd "$root" && hardening_c_flags "$arch") -fPIC"

# ISA-L: its hand-written assembly (nasm on x86-64, the compiler's own
# assembler on arm64); its C files built with the flags above. Its test for
# threads serves only its own programs, which are not built.
i=$(source_of libisal)
make -s -C "$i" -f Makefile.unx -j2 lib host_cpu="$host_cpu" arch="$isal_arch" have_threads=y \
  CC="${cross}gcc" AR="${cross}ar" CFLAGS_="-Wall ${cflags[*]}" CFLAGS_aarch64="-Wall ${cflags[*]}" \
  >/dev/null
cp "$i/bin/isa-l.a" "$prefix/lib/libisal.a"
cp "$i"/include/*.h "$prefix/include/isa-l/"
# Its makefile falls back to plain C for a processor it does not know: the
# arm64 archive must hold the hand-written inflate loop.
isal_has_arm64_loop() {  # grep reads on to the end: nm is not cut short by a closed pipe
  "${cross}nm" "$1" 2>/dev/null | grep ' T decode_huffman_code_block_stateless_aarch64$' >/dev/null
}
if [ "$arch" = arm64 ] && ! isal_has_arm64_loop "$prefix/lib/libisal.a"; then
  echo "static-deps: ISA-L for arm64 was built without its arm64 assembly" >&2
  exit 1
fi

if [ -n "$cross" ]; then
  cc="${cross}gcc"
  ar="${cross}ar"

  # zlib: its own configure, the static library alone.
  z=$(source_of zlib)
  (cd "$z" && CHOST="${cross%-}" CC="$cc" AR="$ar" CFLAGS="${cflags[*]}" \
    ./configure --static --prefix="$prefix" >/dev/null && make -s -j2 install >/dev/null)

  # libbz2: the library's own sources, without the command-line tools.
  b=$(source_of bzip2)
  objs=()
  for f in blocksort huffman crctable randtable compress decompress bzlib; do
    $cc "${cflags[@]}" -D_FILE_OFFSET_BITS=64 -c "$b/$f.c" -o "$deps/bz_$f.o"
    objs+=("$deps/bz_$f.o")
  done
  $ar rcs "$prefix/lib/libbz2.a" "${objs[@]}"
  cp "$b/bzlib.h" "$prefix/include/"

  # utf8proc: one C file.
  u=$(source_of utf8proc)
  $cc "${cflags[@]}" -DUTF8PROC_STATIC -c "$u/utf8proc.c" -o "$deps/utf8proc.o"
  $ar rcs "$prefix/lib/libutf8proc.a" "$deps/utf8proc.o"
  cp "$u/utf8proc.h" "$prefix/include/"

  # libfuse3: meson with a cross file, the static library, its headers and
  # its pkg-config file. Configured for /usr, so that it looks for the
  # system's fusermount3 where Debian puts it.
  f=$(source_of fuse3)
  meson_list() { printf "'%s', " "$@"; }
  cat >"$deps/meson-cross.txt" <<CROSS
[binaries]
c = '${cc}'
ar = '${ar}'
strip = '${cross}strip'

[built-in options]
c_args = [$(meson_list "${cflags[@]}")]

[host_machine]
system = 'linux'
cpu_family = '${host_cpu}'
cpu = '${host_cpu}'
endian = 'little'
CROSS
  meson setup "$deps/fuse3-build" "$f" --cross-file "$deps/meson-cross.txt" \
    --prefix=/usr --libdir=lib --buildtype=plain -Ddefault_library=static \
    -Dutils=false -Dexamples=false -Dtests=false >/dev/null
  meson compile -C "$deps/fuse3-build" -j 2 >/dev/null
  meson install --quiet -C "$deps/fuse3-build" --destdir "$deps/fuse3-stage" >/dev/null
  cp -r "$deps/fuse3-stage/usr/include/." "$prefix/include/"
  cp -r "$deps/fuse3-stage/usr/lib/." "$prefix/lib/"
  # Found from where the file is, so that the libraries may be copied or
  # moved as a whole (a cache between clones).
  sed -i 's|^prefix=.*|prefix=${pcfiledir}/../..|' "$prefix/lib/pkgconfig/fuse3.pc"

  # nlohmann-json is header-only: the Debian package's headers serve as they are.
  ln -sfn /usr/include/nlohmann "$prefix/include/nlohmann"
fi

echo "$version" >"$stamp"
echo "static-deps: $arch libraries ready in $prefix"
