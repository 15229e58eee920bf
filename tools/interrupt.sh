# Sourced by the scripts that run for minutes: Ctrl-C or SIGTERM ends the whole run at once.
#   interrupt_restart "$0" "$@"   first line of the script: a run started in the background
#                                 inherits an ignored SIGINT, which bash cannot trap, so the
#                                 script starts again with the signal restored
#   interrupt_guard NAME STOP     traps INT and TERM: ends the running step and all it started,
#                                 runs the function STOP, prints "NAME: INTERRUPTED", exits 130
#   guarded CMD...                runs CMD as the current step and gives its exit status
#   unshared CMD...               runs CMD (a function too) without the script's own
#                                 descriptors
# A step runs in a session of its own with its input from /dev/null: the trap can then end
# it with everything it started, and it answers at once even when only the script is
# signalled (bash runs a trap only once a foreground command has ended). Descriptors the
# script adds to interrupt_own_fds (its locks) pass to no step: a program that outlives
# the script must not hold them.
interrupt_name=""
interrupt_stop=""
interrupt_step=""
interrupted=0
interrupt_own_fds=()

interrupt_restart() {
  local script="$1"
  shift
  if [ -n "$(trap -p INT)" ]; then
    exec env --default-signal=INT,TERM bash "$script" "$@"
  fi
}

interrupt_guard() {
  interrupt_name="$1"
  interrupt_stop="$2"
  trap interrupt_now INT TERM
}

interrupt_now() {
  trap '' INT TERM
  interrupted=1
  local step="$interrupt_step"
  if [ -n "$step" ]; then
    kill -TERM -- "-$step" 2>/dev/null || kill -TERM "$step" 2>/dev/null || true
    # A step that ignores the request is ended after a few seconds.
    for _ in $(seq 1 50); do
      kill -0 "$step" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL -- "-$step" 2>/dev/null || true
    wait "$step" 2>/dev/null || true
  fi
  [ -n "$interrupt_stop" ] && "$interrupt_stop"
  echo "$interrupt_name: INTERRUPTED"
  exit 130
}

unshared() {
  local closes="" fd
  for fd in ${interrupt_own_fds[@]+"${interrupt_own_fds[@]}"}; do
    closes+=" $fd>&-"
  done
  eval '"$@"'"$closes"
}

guarded() {
  (
    for fd in ${interrupt_own_fds[@]+"${interrupt_own_fds[@]}"}; do
      exec {fd}>&-
    done
    exec setsid "$@" </dev/null
  ) &
  interrupt_step=$!
  local status=0
  wait "$interrupt_step" || status=$?
  interrupt_step=""
  return "$status"
}
