# Sourced by the scripts that need an X display: start_xvfb starts a virtual one on a
# display number the server itself finds free (the number is also taken when another
# chroot or container on this machine holds it) and exports DISPLAY; stop_xvfb ends it.
xvfb_pid=""
start_xvfb() {
  local numfile
  numfile="$(mktemp)"
  Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5>"$numfile" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$numfile" ] && break
    sleep 0.1
  done
  if [ ! -s "$numfile" ]; then
    echo "Xvfb did not start" >&2
    rm -f "$numfile"
    return 1
  fi
  export DISPLAY=":$(tr -d '[:space:]' < "$numfile")"
  rm -f "$numfile"
}
stop_xvfb() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
}
