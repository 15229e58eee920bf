# Sourced by the scripts that need an X display of their own.
#   start_xvfb [first] [last]   starts Xvfb on a free display number and exports DISPLAY
#   stop_xvfb                   ends it
# A number counts as free only when this run holds an exclusive lock on a file of that
# number in the X socket folder and the server then starts on it. Runs in other chroots
# that share the socket folder (but not the server's own lock files in /tmp) take the
# same lock, so two runs never share a display; a server of anyone else shows by its
# socket, or by failing to start, and its number is skipped.
xvfb_pid=""
xvfb_socket_dir="/tmp/.X11-unix"

start_xvfb() {
  local first="${1:-90}" last="${2:-189}" n lock_dir lock pid
  mkdir -p "$xvfb_socket_dir" 2>/dev/null || true
  lock_dir="$xvfb_socket_dir"
  [ -w "$lock_dir" ] || lock_dir="/tmp"
  for n in $(seq "$first" "$last"); do
    [ -e "$xvfb_socket_dir/X$n" ] && continue
    lock="$lock_dir/.vmo-display-$n.lock"
    # flock keeps the lock for as long as the server runs, and gives it up with it.
    flock -n -E 75 "$lock" Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    pid=$!
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      [ -e "$xvfb_socket_dir/X$n" ] && DISPLAY=":$n" xdpyinfo >/dev/null 2>&1 && break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null && DISPLAY=":$n" xdpyinfo >/dev/null 2>&1; then
      xvfb_pid=$pid
      export DISPLAY=":$n"
      return 0
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  echo "no free X display between :$first and :$last" >&2
  return 1
}

stop_xvfb() {
  if [ -n "$xvfb_pid" ]; then
    # flock's child is the server: end both.
    pkill -P "$xvfb_pid" 2>/dev/null || true
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  xvfb_pid=""
}
