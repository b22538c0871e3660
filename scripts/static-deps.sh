#!/usr/bin/env bash
# Builds the static libraries that the self-contained kivpak links and Debian
# does not ship as such, from Debian's own source packages, into
# build/static-deps/ARCH/prefix. Run by scripts/setup.sh (as root: it may add
# deb-src entries); rebuilt only when this script changes.
#
#   scripts/static-deps.sh [ARCH]   a Debian architecture: amd64 (the
#                                   default: this machine's) or arm64
#
# The C library, libstdc++, zlib, libbz2, utf8proc and libfuse3 come as
# static libraries in Debian's -dev packages of the same architecture. ISA-L
# has none: its own makefile builds one, position-independent so that it
# links into a static PIE.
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
version=$(sha256sum "$0" | cut -d' ' -f1)
[ "$(cat "$stamp" 2>/dev/null)" = "$version" ] && exit 0

. "$root/scripts/deb-src.sh"
ensure_deb_src

rm -rf "$deps"
mkdir -p "$deps/src" "$prefix/include/isa-l" "$prefix/lib"
(
  cd "$deps/src"
  apt-get source -qq libisal >/dev/null 2>&1 ||
    { echo "static-deps: apt-get source libisal failed" >&2; exit 1; }
)

# ISA-L: its hand-written assembly (nasm on x86-64, the compiler's own
# assembler on arm64); its C files made position-independent too.
i=$(find "$deps/src" -maxdepth 1 -type d -name 'libisal-*' | head -n 1)
make -s -C "$i" -f Makefile.unx -j2 lib host_cpu="$host_cpu" arch="$isal_arch" \
  CC="${cross}gcc" AR="${cross}ar" CFLAGS_="-Wall -fPIC" CFLAGS_aarch64="-fPIC" >/dev/null
cp "$i/bin/isa-l.a" "$prefix/lib/libisal.a"
cp "$i"/include/*.h "$prefix/include/isa-l/"

echo "$version" >"$stamp"
echo "static-deps: $arch libraries ready in $prefix"
