# Sourced by scripts that draw windows: start_xvfb GEOMETRY starts Xvfb on a
# display it chooses itself (so a second run on the same machine never draws
# on a display that belongs to another), exports DISPLAY and sets xvfb_pid.
start_xvfb() {
  local geometry=$1 numberfile
  numberfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 "$geometry" -nolisten tcp 3>"$numberfile" >/dev/null 2>&1 &
  xvfb_pid=$!
  # Xvfb writes the display number once it accepts clients.
  for _ in $(seq 1 100); do
    [ -s "$numberfile" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  local number
  number=$(tr -dc '0-9' <"$numberfile")
  rm -f "$numberfile"
  [ -n "$number" ] || { echo "xvfb: Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$number"
}
