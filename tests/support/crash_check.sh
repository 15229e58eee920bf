#!/bin/sh
# Runs the crash probe as the suite runs its programs and checks what a crash looks like
# there: it ends within seconds, prints a backtrace naming the faulting function, and
# prints the report that the suite's tests fail on.
# usage: crash_check.sh <winerun> <crash_probe.exe>
set -u
limit=300
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
start=$(date +%s)
timeout "$limit" "$1" "$2" >"$out" 2>&1
status=$?
elapsed=$(( $(date +%s) - start ))
cat "$out"
echo "crash check: exit status $status after $elapsed s"
fail=0
if [ "$status" -eq 124 ]; then
  echo "crash check: FAILED, the crashed program was still running after $limit s"
  fail=1
fi
grep -q "wine: Unhandled " "$out" || { echo "crash check: FAILED, no report of the unhandled exception"; fail=1; }
grep -q "^Backtrace:" "$out" || { echo "crash check: FAILED, no backtrace"; fail=1; }
grep -q "crash_probe_fault" "$out" || { echo "crash check: FAILED, the backtrace does not name the faulting function"; fail=1; }
if grep -q "NeverReached" "$out"; then
  echo "crash check: FAILED, the program went on after its crash"
  fail=1
fi
[ "$fail" -eq 0 ] && echo "crash check: passed"
exit "$fail"
