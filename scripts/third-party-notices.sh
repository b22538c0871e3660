#!/usr/bin/env bash
# Writes THIRD-PARTY-NOTICES.txt to standard output: the notices of the code
# compiled or linked into the shipped programs, taken word for word from the
# copyright files of the Debian packages they are built from (so the machine
# needs scripts/setup.sh --windows). scripts/check-packages.sh compares the
# committed file with this output.
#
#   scripts/third-party-notices.sh > THIRD-PARTY-NOTICES.txt
set -euo pipefail

doc=/usr/share/doc

# The paragraphs of a machine-readable copyright file that concern the files
# that end up in our programs: the Files paragraphs with a pattern matching
# the extended regular expression $2, and the stand-alone License paragraphs
# they name. Debian's own packaging files are left out.
dep5() {
  awk -v keep="$2" '
    BEGIN { RS = ""; ORS = "\n\n" }
    /^Format:/ { next }
    /^Files:/ {
      files = $0
      sub(/\n[A-Z][A-Za-z-]*:.*/, "", files)
      sub(/^Files:[ \t]*/, "", files)
      n = split(files, patterns, /[ \t\n]+/)
      for (i = 1; i <= n; i++) {
        if (patterns[i] ~ keep) {
          kept[++count] = $0
          if (match($0, /\nLicense:[^\n]*/)) {
            names = substr($0, RSTART + 9, RLENGTH - 9)
            gsub(/[(),]/, " ", names)
            m = split(names, words, /[ \t]+/)
            for (j = 1; j <= m; j++) wanted[words[j]] = 1
          }
          break
        }
      }
      next
    }
    /^License:/ {
      name = $0
      sub(/\n.*/, "", name)
      sub(/^License:[ \t]*/, "", name)
      text[name] = $0
      order[++licenses] = name
    }
    END {
      for (i = 1; i <= count; i++) print kept[i]
      for (i = 1; i <= licenses; i++) if (order[i] in wanted) print text[order[i]]
    }' "$1"
}

# The lines of a file from the first line equal to $2 up to the line before
# the first later line equal to $3.
lines_between() {
  awk -v from="$2" -v to="$3" '
    $0 == from { on = 1 }
    on && $0 == to { exit }
    on { print }' "$1"
}

# A heading naming the package but not its version, which changes with every
# rebuild of the package while the notices stay.
section() {
  printf '%s\n' "========================================================================"
  printf '%s\n' "$1"
  printf 'From %s, Debian package %s.\n' "$2" "$3"
  printf '%s\n\n' "========================================================================"
}

notices() {
cat <<'EOF'
Third-party notices for Kivpak Extractor
========================================

Kivpak Extractor itself is under the MIT licence (LICENSE). Its programs
contain or link code of the following projects, whose licences require their
notices to accompany copies of the programs. The texts are reproduced as
Debian distributes them.

kivpak (Linux)               utf8proc, the JSON library, ISA-L, bzip2, zlib,
                             FUSE 3 (libfuse3), the GNU C Library and the GCC
                             runtime libraries (libgcc, libstdc++) are linked
                             in statically.
kivpak.exe and               utf8proc, the JSON library, ISA-L and bzip2,
kivpak-extractor.exe         the MinGW-w64 runtime and the GCC runtime
(Windows zip)                libraries (libgcc, libstdc++) are linked in
                             statically.

zlib and FUSE 3 are linked into kivpak on Linux only, for kivpak mount, which
resumes decoding inside members with zlib; in the Windows programs zlib
serves only the tests and benchmarks, and is not part of them. The complete
source of Kivpak Extractor, with the scripts that build it against these
libraries, is public, so that anyone may relink kivpak with changed versions
of the libraries under the GNU Lesser General Public License. Where a text
below refers to /usr/share/common-licenses, the licence it names is the one
of that name as its author publishes it; every Debian system holds its text
there (package base-files).

EOF

section "utf8proc" "$doc/libutf8proc-dev/copyright" libutf8proc-dev
dep5 "$doc/libutf8proc-dev/copyright" '^(\*|utf8proc_data\.c)$'

section "JSON for Modern C++ (nlohmann-json)" "$doc/nlohmann-json3-dev/copyright" nlohmann-json3-dev
dep5 "$doc/nlohmann-json3-dev/copyright" '^(\*|include/)'

section "ISA-L (Intel Intelligent Storage Acceleration Library)" "$doc/libisal-dev/copyright" libisal-dev
dep5 "$doc/libisal-dev/copyright" '^\*$'

section "bzip2 (libbz2)" "$doc/libbz2-dev/copyright" libbz2-dev
dep5 "$doc/libbz2-dev/copyright" '^\*$'

section "zlib" "$doc/zlib1g-dev/copyright" zlib1g-dev
dep5 "$doc/zlib1g-dev/copyright" '^\*$'

section "FUSE 3 (libfuse3)" "$doc/libfuse3-dev/copyright" libfuse3-dev
dep5 "$doc/libfuse3-dev/copyright" '^lib/\*$'

section "The GNU C Library" "$doc/libc6-dev/copyright" libc6-dev
cat "$doc/libc6-dev/copyright"
echo

section "GCC runtime libraries of kivpak for Linux (libgcc, libstdc++)" \
  "$doc/gcc-12-base/copyright" gcc-12-base
lines_between "$doc/gcc-12-base/copyright" \
  "GCC is Copyright (C) 1986, 1987, 1988, 1989, 1990, 1991, 1992, 1993, 1994," \
  "The libbacktrace library is licensed under the following terms:"
lines_between "$doc/gcc-12-base/copyright" \
  "GCC RUNTIME LIBRARY EXCEPTION" "libquadmath/*.[hc]:"

section "MinGW-w64 runtime (C runtime start-up and winpthreads)" \
  "$doc/mingw-w64-x86-64-dev/copyright" mingw-w64-x86-64-dev
dep5 "$doc/mingw-w64-x86-64-dev/copyright" \
  '^(\*|mingw-w64-crt/|mingw-w64-libraries/winpthreads/(include|src)/|mingw-w64-libraries/winpthreads/\*$)'

section "GCC runtime libraries of the Windows programs (libgcc, libstdc++)" \
  "$doc/gcc-mingw-w64-base/copyright" gcc-mingw-w64-base
lines_between "$doc/gcc-mingw-w64-base/copyright" \
  "GCC is Copyright (C) 1986, 1987, 1988, 1989, 1990, 1991, 1992, 1993, 1994," \
  "The libbacktrace library is licensed under the following terms:"
lines_between "$doc/gcc-mingw-w64-base/copyright" \
  "GCC RUNTIME LIBRARY EXCEPTION" "libquadmath/*.[hc]:"
}

# Without the blank lines the copyright files end with.
notices | awk 'NF { while (blank > 0) { print ""; blank-- } print; next } { blank++ }'
