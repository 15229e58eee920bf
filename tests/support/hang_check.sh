#!/bin/sh
# Runs the hang probe with a case limit of a few seconds and checks what a hang looks like
# in the suite: the program ends long before ctest's time-out, not with success, names the
# hung test and prints the stacks of its threads, the waiting worker's function among them.
# usage: hang_check.sh <winerun> <hang_probe.exe>
set -u
limit=300
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
start=$(date +%s)
VMO_TEST_CASE_LIMIT_S=3 timeout "$limit" "$1" "$2" >"$out" 2>&1
status=$?
elapsed=$(( $(date +%s) - start ))
cat "$out"
echo "hang check: exit status $status after $elapsed s"
fail=0
case "$status" in
  0) echo "hang check: FAILED, the hung program reported success"; fail=1 ;;
  124) echo "hang check: FAILED, the hung program was still running after $limit s"; fail=1 ;;
esac
grep -q "watchdog: HangProbe.AWorkerWaitsForALockItsJoinerHolds did not end" "$out" ||
  { echo "hang check: FAILED, no report naming the hung test"; fail=1; }
grep -q "hang_probe_wait_for_lock" "$out" ||
  { echo "hang check: FAILED, the stacks do not name the waiting worker's function"; fail=1; }
if grep -q "the program went on after its hang" "$out"; then
  echo "hang check: FAILED, the program went on after its hang"
  fail=1
fi
[ "$fail" -eq 0 ] && echo "hang check: passed"
exit "$fail"
