#!/bin/bash
# Interrupts a run of one of the long scripts once its program shows, and checks that the
# run stopped at once: its last line, exit code 130, nothing it started still running (its
# display, the prefix's server, the programs) and the interrupted step's folder kept.
# usage: interrupt_check.sh SCRIPT BUILD SIGNAL WHOM PROGRAM LAST_LINE [KEPT_FOLDER]
#   WHOM "script": the signal goes to the script alone, started in the background as a
#   shell starts it there (SIGINT ignored on entry); "group": to its whole process group,
#   as a terminal's Ctrl-C does. KEPT_FOLDER is relative to the run's project folder.
#   WHOM "second": as "script", and first a second run of the script on the same build and
#   project folder must refuse at once ("demo: FAILED (nothing was run)", exit code 2)
#   and leave the first one's folder and program alone.
#   WHOM "verdict": the run goes on (its smallest card) until its last line LAST_LINE shows,
#   which must stay its last line, and with it its exit code (0 for PASSED, else 1), when
#   the signal reaches its group just then, while the run stops its programs.
# The run gets a project folder of its own (its tools linked in) so that its output does
# not replace a demo's own, and builds in BUILD.
set -u
script="$1" build="$2" signal="$3" whom="$4" program="$5" last_line="$6" kept="${7:-}"
tools="$(cd "$(dirname "$script")" && pwd)"
name="$(basename "$script")"
root="$build/interrupt-check/${name%.sh}-$signal-$whom"
rm -rf "$root"
mkdir -p "$root"
ln -s "$tools" "$root/tools"
log="$root/run.log"
mark="vmo-interrupt-check-$$-$RANDOM"

# The processes of this run: they carry its mark in their environment.
marked() {
  local environ pid
  for environ in $(grep -l -z -x "VMO_RUN_MARK=$mark" /proc/[0-9]*/environ 2>/dev/null); do
    pid="${environ#/proc/}"
    echo "${pid%/environ}"
  done
}
running_program() {
  local pid
  for pid in $(marked); do
    tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" | grep -q "$program" && return 0
  done
  return 1
}
# Whether the run's script still runs: kill -0 also finds a script that has ended and is
# not yet waited for.
run_alive() {
  local state
  state="$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f1)"
  [ -n "$state" ] && [ "$state" != Z ]
}
fail=0
failed() {
  echo "interrupt check: FAILED, $*"
  fail=1
}

# The run that is let end takes the smallest card.
small=()
[ "$whom" = "verdict" ] && small=(VMO_DEMO_FILES=1 VMO_DEMO_LARGE_MB=1)
if [ "$whom" = "group" ] || [ "$whom" = "verdict" ]; then
  # A terminal's foreground job: a group of its own, SIGINT not ignored.
  env -u DISPLAY VMO_RUN_MARK="$mark" VMO_DEMO_BUILD="$build" "${small[@]}" \
    env --default-signal=INT setsid bash "$root/tools/$name" >"$log" 2>&1 &
else
  env -u DISPLAY VMO_RUN_MARK="$mark" VMO_DEMO_BUILD="$build" bash "$root/tools/$name" >"$log" 2>&1 &
fi
pid=$!
# A check that is itself stopped stops its run first.
trap 'kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null; wait "$pid"; exit 143' TERM INT
for _ in $(seq 1 600); do
  running_program && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.5
done
running_program || failed "$program did not start: interrupted before it"
expected=130
if [ "$whom" = "verdict" ]; then
  case "$last_line" in
    "demo: PASSED"*) expected=0 ;;
    *) expected=1 ;;
  esac
  # The signal goes as soon as the line is out.
  for _ in $(seq 1 15000); do
    grep -q -x -F "$last_line" "$log" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.02
  done
  grep -q -x -F "$last_line" "$log" || failed "the run did not print \"$last_line\""
elif [ "$whom" = "second" ]; then
  second_log="$root/second.log"
  started=$(date +%s)
  timeout 60 env -u DISPLAY VMO_RUN_MARK="$mark" VMO_DEMO_BUILD="$build" bash "$root/tools/$name" >"$second_log" 2>&1
  second=$?
  echo "the second run:"
  cat "$second_log"
  [ $(( $(date +%s) - started )) -le 20 ] || failed "the second run took more than 20 s to refuse"
  [ "$second" -eq 2 ] || failed "the second run's exit code is $second, not 2"
  [ "$(tail -n 1 "$second_log")" = "demo: FAILED (nothing was run)" ] || failed "the second run did not refuse"
  running_program || failed "$program of the first run is gone after the second run"
  [ -z "$kept" ] || [ -d "$root/$kept" ] || failed "the first run's folder $kept is gone after the second run"
  sleep 2
else
  sleep 2
fi
if run_alive; then
  sent_to_run=0
  if [ "$whom" = "group" ] || [ "$whom" = "verdict" ]; then
    kill "-$signal" -- "-$pid" && sent_to_run=1
  else
    kill "-$signal" "$pid" && sent_to_run=1
  fi
  # Still running once the signal is sent: it reached the run while it ran.
  run_alive && [ "$sent_to_run" = 1 ] || failed "the run ended before SIG$signal reached it"
  sent=$(date +%s)
  for _ in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ $(( $(date +%s) - sent )) -le 25 ] || failed "the run went on for more than 25 s after SIG$signal"
else
  failed "the run ended before it was interrupted"
fi
kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
wait "$pid"
status=$?
cat "$log"
echo "interrupt check: exit code $status"
[ "$status" -eq "$expected" ] || failed "exit code $status instead of $expected"
[ "$(tail -n 1 "$log")" = "$last_line" ] || failed "the last line is not \"$last_line\""
[ -z "$kept" ] || [ -d "$root/$kept" ] || failed "the interrupted step's folder $kept is gone"
sleep 2
left="$(marked)"
if [ -n "$left" ]; then
  for p in $left; do
    echo "left running: $p $(tr '\0' ' ' 2>/dev/null <"/proc/$p/cmdline")"
  done
  failed "processes of the run are left"
  kill -KILL $left 2>/dev/null
fi
[ "$fail" -eq 0 ] && echo "interrupt check: passed" && rm -rf "$root"
exit "$fail"
