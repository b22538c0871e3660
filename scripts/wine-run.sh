#!/usr/bin/env bash
# Runs a Windows program under Wine with a private prefix and Wine's own chatter off.
#
# Without WINEPREFIX, each program running at the same time gets a prefix of
# its own: all programs of one prefix share one wineserver, which serves them
# one request at a time, and two test programs on one server ran each other
# down to less than half their speed. The prefixes are copies of one made
# once, which is quicker than making each.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prefixes="$root/build/windows/wineprefixes"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
mkdir -p "$prefixes"

# The first prefix, made by Wine itself, with Wine's standard fonts (Debian's
# fonts-wine), so that title bars and dialogs draw their symbols instead of
# stray letters. Made under a lock: programs start side by side.
template="$prefixes/template"
make_template() {
  exec 8>"$prefixes/template.lock"
  flock 8
  if [ ! -f "$template/.complete" ]; then
    rm -rf "$template"
    mkdir -p "$template"
    WINEPREFIX="$template" wineboot --init >/dev/null 2>&1 || true
    # A program that crashes prints Wine's backtrace and ends, instead of
    # waiting behind a dialog that nobody will answer.
    WINEPREFIX="$template" wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog \
      /t REG_DWORD /d 0 /f >/dev/null 2>&1 || true
    WINEPREFIX="$template" wineserver -w || true
    fonts="$template/drive_c/windows/Fonts"
    if [ -d /usr/share/wine/fonts ] && [ -d "$fonts" ]; then
      cp -n /usr/share/wine/fonts/*.ttf "$fonts/" 2>/dev/null || true
    fi
    touch "$template/.complete"
  fi
  exec 8>&-
}

# A copy of the template at $1, unless one is there already.
copy_template() {
  [ -f "$1/.complete" ] && return 0
  make_template
  rm -rf "$1" "$1.new"
  cp -a "$template" "$1.new"
  mv "$1.new" "$1"
}

if [ -n "${WINEPREFIX:-}" ]; then
  # The caller's own prefix: made here only if it is missing.
  [ -f "$WINEPREFIX/system.reg" ] || copy_template "$WINEPREFIX"
else
  # The first slot no running program holds. The lock stays held by Wine and
  # the wineserver it starts, through the exec below, until both are gone.
  slot=0
  while :; do
    exec 9>"$prefixes/slot$slot.lock"
    flock -n 9 && break
    exec 9>&-
    slot=$((slot + 1))
  done
  export WINEPREFIX="$prefixes/slot$slot"
  copy_template "$WINEPREFIX"
fi
exec wine "$@"
