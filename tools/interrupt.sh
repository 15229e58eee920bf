# Sourced by the scripts that run for minutes: Ctrl-C or SIGTERM ends the whole run at once.
#   interrupt_restart "$0" "$@"   first line of the script: a run started in the background
#                                 inherits an ignored SIGINT, which bash cannot trap, so the
#                                 script starts again with the signal restored
#   interrupt_guard NAME STOP     traps INT and TERM: ends the running step and all it started,
#                                 runs the function STOP, prints "NAME: INTERRUPTED", exits 130
#   guarded CMD...                runs CMD as the current step and gives its exit status
#   patient CMD...                the same for a step that must not be cut short (the package
#                                 install): it stays in the script's process group, so that
#                                 sudo can ask on the terminal, and a signal only asks it to
#                                 end (SIGTERM to it alone) and waits for it however long
#   unshared CMD...               runs CMD (a function too) without the script's own
#                                 descriptors
# A step runs in a session of its own with its input from /dev/null: the trap can then end
# it with everything it started, and it answers at once even when only the script is
# signalled (bash runs a trap only once a foreground command has ended). Descriptors the
# script adds to interrupt_own_fds (its locks) pass to no step: a program that outlives
# the script must not hold them. The trap writes to the script's own output even when the
# signal lands in a step whose output is hidden.
interrupt_name=""
interrupt_stop=""
interrupt_step=""
interrupt_patient=0
interrupted=0
interrupt_own_fds=()
interrupt_out=""
interrupt_err=""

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
  exec {interrupt_out}>&1 {interrupt_err}>&2
  interrupt_own_fds+=("$interrupt_out" "$interrupt_err")
  trap interrupt_now INT TERM
}

# The script's own output and error, as they were before any redirection of a step.
interrupt_own_output() {
  if [ -n "$interrupt_out" ]; then
    exec >&"$interrupt_out" 2>&"$interrupt_err"
  fi
}

interrupt_now() {
  trap '' INT TERM
  interrupt_own_output
  interrupted=1
  local step="$interrupt_step"
  if [ -n "$step" ] && [ "$interrupt_patient" = 1 ]; then
    kill -TERM "$step" 2>/dev/null || true
    while kill -0 "$step" 2>/dev/null; do
      wait "$step" 2>/dev/null || true
    done
  elif [ -n "$step" ]; then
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

interrupt_run() {
  local patient="$1"
  shift
  (
    for fd in ${interrupt_own_fds[@]+"${interrupt_own_fds[@]}"}; do
      exec {fd}>&-
    done
    if [ "$patient" = 1 ]; then
      exec "$@" </dev/null
    fi
    exec setsid "$@" </dev/null
  ) &
  interrupt_step=$!
  interrupt_patient="$patient"
  local status=0
  wait "$interrupt_step" || status=$?
  interrupt_step=""
  interrupt_patient=0
  return "$status"
}

guarded() {
  interrupt_run 0 "$@"
}

patient() {
  interrupt_run 1 "$@"
}
