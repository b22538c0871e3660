# shellcheck shell=bash
# Sourced by the scripts that install packages or build libraries from
# Debian's source packages. apt_update updates the package lists once a run;
# ensure_deb_src adds deb-src entries mirroring the machine's own binary
# entries (same addresses and suites), so that apt-get source works behind
# whatever mirror the machine uses.
apt_update() {
  [ "${apt_updated:-0}" = 1 ] && return
  apt-get update -qq
  apt_updated=1
}

ensure_deb_src() {
  if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ &&
    ! grep -qs '^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/*.list; then
    echo "setup: adding deb-src entries beside the machine's deb entries"
    local stanzas lists
    shopt -s nullglob
    stanzas=(/etc/apt/sources.list.d/*.sources)
    lists=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list)
    shopt -u nullglob
    if [ "${#stanzas[@]}" -gt 0 ]; then
      awk 'BEGIN { RS = "" }
        {
          n = split($0, lines, "\n"); binary = 0; out = ""
          for (i = 1; i <= n; i++) {
            if (lines[i] ~ /^#/) continue
            if (lines[i] ~ /^Types:/) {
              if ((" " lines[i] " ") ~ /[[:space:]]deb[[:space:]]/) binary = 1
              lines[i] = "Types: deb-src"
            }
            out = out lines[i] "\n"
          }
          if (binary) printf "%s\n", out
        }' "${stanzas[@]}" >/etc/apt/sources.list.d/kivpak-deb-src.sources
    fi
    { cat "${lists[@]}" 2>/dev/null || true; } | sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' \
      >/etc/apt/sources.list.d/kivpak-deb-src.list
    apt_updated=0
  fi
  apt_update
}

# fetch_source PACKAGE: unpacks Debian's source of PACKAGE into the current
# folder, the newest version the mirror holds: a security update's source
# may be listed and yet missing there, and then the release's own is taken.
fetch_source() {
  local version
  apt-get source -qq "$1" >/dev/null 2>&1 && return
  for version in $(apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -Vru); do
    apt-get source -qq "$1=$version" >/dev/null 2>&1 && return
  done
  echo "no source of $1 could be fetched" >&2
  return 1
}
