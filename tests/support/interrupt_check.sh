#!/bin/bash
# Interrupts a run of one of the long scripts once its program shows, and checks that the
# run stopped at once: its last line, exit code 130, nothing it started still running (its
# display, the prefix's server, the programs) and the interrupted step's folder kept.
# usage: interrupt_check.sh SCRIPT BUILD SIGNAL WHOM PROGRAM LAST_LINE [KEPT_FOLDER]
#   WHOM "script": the signal goes to the script alone, started in the background as a
#   shell starts it there (SIGINT ignored on entry); "group": to its whole process group,
#   as a terminal's Ctrl-C does. KEPT_FOLDER is relative to the run's project folder.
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
fail=0
failed() {
  echo "interrupt check: FAILED, $*"
  fail=1
}

if [ "$whom" = "group" ]; then
  # A terminal's foreground job: a group of its own, SIGINT not ignored.
  env -u DISPLAY VMO_RUN_MARK="$mark" VMO_DEMO_BUILD="$build" \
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
if kill -0 "$pid" 2>/dev/null; then
  sleep 2
  if [ "$whom" = "group" ]; then
    kill "-$signal" -- "-$pid"
  else
    kill "-$signal" "$pid"
  fi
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
[ "$status" -eq 130 ] || failed "exit code $status instead of 130"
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
