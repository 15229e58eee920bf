#!/bin/bash
# Quick checks of the demos and tools/test.sh that need no build: the scripts run in a
# project folder of their own (the tools linked in) with stand-ins for cmake and ctest
# first on PATH, which note each call and take a moment, as a build would.
# usage: demo_scripts_check.sh TOOLS WORK CASE
#   settings    a bad setting (VMO_DEMO_INTERACTIVE=yes, a DISPLAY without a server) is
#               refused at once by both demos, before anything is built
#   build-lock  both demos and the test run started together on a machine that lacks the
#               packages install them one at a time and build their common build folder
#               one at a time; a run that waits for the build ends at once on Ctrl-C; Ctrl-C
#               during the package install says so at once and stops once apt has finished
#   verdict     interrupt_check.sh fails a run that ended before the signal was sent,
#               and passes one that was still stopping its programs when it came
set -u
tools="$(cd "$1" && pwd)" work="$2" case="$3"
here="$(cd "$(dirname "$0")" && pwd)"
dir="$work/demo-scripts-check/$case"
rm -rf "$dir"
mkdir -p "$dir/project/build" "$dir/bin"
ln -s "$tools" "$dir/project/tools"
calls="$dir/calls.log"
: >"$calls"

# cmake and ctest: each call takes VMO_CHECK_STEP_S seconds and notes its start and end,
# and "overlap" when another call works on the same build folder meanwhile. A build of a
# single target (a demo's) fails, so that the demo ends there.
for command in cmake ctest; do
  cat >"$dir/bin/$command" <<EOF
#!/bin/bash
folder=x64
for a in "\$@"; do
  case "\$a" in *x86*) folder=x86 ;; *fuzz*) folder=fuzz ;; esac
done
echo "start $command \$folder \$*" >>"$calls"
mkdir "$dir/busy-\$folder" 2>/dev/null || echo "overlap $command \$folder \$*" >>"$calls"
sleep "\${VMO_CHECK_STEP_S:-1}"
rmdir "$dir/busy-\$folder" 2>/dev/null
echo "end $command \$folder" >>"$calls"
case " \$* " in *" --target "*) exit 1 ;; esac
exit 0
EOF
  chmod +x "$dir/bin/$command"
done
# With VMO_CHECK_MISSING=1 the machine lacks every package: dpkg-query knows none, and
# apt-get (through sudo, for a run that is not root) notes its calls and takes a step's
# time, as an install would.
cat >"$dir/bin/dpkg-query" <<'EOF'
#!/bin/bash
[ "${VMO_CHECK_MISSING:-0}" = 1 ] && exit 1
exec /usr/bin/dpkg-query "$@"
EOF
cat >"$dir/bin/apt-get" <<EOF
#!/bin/bash
echo "start apt-get \$*" >>"$calls"
mkdir "$dir/busy-apt" 2>/dev/null || echo "overlap apt-get \$*" >>"$calls"
sleep "\${VMO_CHECK_STEP_S:-1}"
rmdir "$dir/busy-apt" 2>/dev/null
echo "end apt-get" >>"$calls"
EOF
cat >"$dir/bin/sudo" <<'EOF'
#!/bin/bash
[ "$1" = -v ] && exit 0
[ "$1" = -n ] && shift
exec "$@"
EOF
chmod +x "$dir/bin/dpkg-query" "$dir/bin/apt-get" "$dir/bin/sudo"
export VMO_SETUP_LOCK="$dir/package-install.lock"
export PATH="$dir/bin:$PATH"

fail=0
failed() {
  echo "demo scripts check: FAILED, $*"
  fail=1
}

# An X display number that no server has.
dead_display() {
  local n
  for n in $(seq 400 499); do
    [ -e "/tmp/.X11-unix/X$n" ] || { echo ":$n"; return; }
  done
}

# run NAME SCRIPT [VAR=VALUE...]: runs a script of the project in the background, its
# output in $dir/NAME.log and its process id in pids[NAME].
declare -A pids
run() {
  local name="$1" script="$2"
  shift 2
  env -u DISPLAY "$@" bash "$dir/project/tools/$script" >"$dir/$name.log" 2>&1 &
  pids[$name]=$!
}

# ended NAME CODE LAST_LINE: the run ended with that exit code and last line (- for any).
ended() {
  local name="$1" code="$2" last="$3" status=0
  wait "${pids[$name]}" || status=$?
  [ "$status" -eq "$code" ] || failed "$name ended with exit code $status, not $code"
  [ "$last" = - ] || [ "$(tail -n 1 "$dir/$name.log")" = "$last" ] || failed "$name's last line is not \"$last\""
}

show() {
  local log
  for log in "$dir"/*.log; do
    echo "== $(basename "$log")"
    cat "$log"
  done
}

case "$case" in
settings)
  display="$(dead_display)"
  for script in demo.sh trovana-demo.sh; do
    for setting in VMO_DEMO_INTERACTIVE=yes "DISPLAY=$display"; do
      name="${script%.sh}-${setting%%=*}"
      started=$(date +%s)
      # DISPLAY is set after run's own "env -u DISPLAY". The machine has nothing installed.
      run "$name" "$script" "$setting" VMO_CHECK_MISSING=1
      ended "$name" 2 "demo: FAILED (nothing was run)"
      [ $(( $(date +%s) - started )) -le 15 ] || failed "$name took more than 15 s to refuse"
    done
  done
  grep -q "^start apt-get" "$calls" && failed "a demo installed something before it refused"
  grep -q "^start" "$calls" && failed "a demo built something before it refused"
  ;;
build-lock)
  # All three at once: the build folder build/x64 is built by one at a time.
  run demo demo.sh
  run trovana trovana-demo.sh
  run test test.sh "DISPLAY=$(dead_display)"
  ended demo 1 "demo: FAILED (the build failed: see above)"
  ended trovana 1 "demo: FAILED (the build failed: see above)"
  ended test 0 -
  [ "$(grep -c "^start cmake x64 --build" "$calls")" -eq 3 ] || failed "not every run built build/x64"
  grep -q "^overlap" "$calls" && failed "two runs built one folder at the same time"
  cp "$calls" "$dir/calls-together.log"

  # Both demos at once on a machine that lacks the packages: one installs, the other
  # waits for that install and then goes on.
  : >"$calls"
  run demo demo.sh VMO_CHECK_MISSING=1
  run trovana trovana-demo.sh VMO_CHECK_MISSING=1
  ended demo 1 "demo: FAILED (the build failed: see above)"
  ended trovana 1 "demo: FAILED (the build failed: see above)"
  [ "$(grep -c "^start apt-get install" "$calls")" -eq 2 ] || failed "not every demo installed"
  grep -q "^overlap apt-get" "$calls" && failed "two runs installed packages at the same time"
  grep -q "^waiting for another run's package install to end$" "$dir/demo.log" "$dir/trovana.log" ||
    failed "neither demo said it waited for the other's install"
  cp "$calls" "$dir/calls-install-together.log"

  # Ctrl-C during the install says at once that the run stops when the install has
  # finished, lets it finish, and then stops the run before it builds.
  : >"$calls"
  run demo demo.sh VMO_CHECK_MISSING=1 VMO_CHECK_STEP_S=5
  for _ in $(seq 1 100); do
    grep -q "^start apt-get update" "$calls" && break
    sleep 0.1
  done
  kill -INT "${pids[demo]}"
  said=0
  for _ in $(seq 1 100); do
    grep -q "^end apt-get" "$calls" && break
    grep -q "^stopping once the package install has finished$" "$dir/demo.log" && { said=1; break; }
    sleep 0.1
  done
  [ "$said" = 1 ] || failed "the demo did not say, while the install ran, that it stops once the install has finished"
  ended demo 130 "demo: INTERRUPTED"
  grep -q "^end apt-get" "$calls" || failed "the demo ended before the install it started"
  grep -q "^start apt-get install" "$calls" && failed "the demo began the install after Ctrl-C came during the update"
  grep -q "^start cmake" "$calls" && failed "the interrupted demo built"

  # A run that waits for another's build ends at once on Ctrl-C, and builds nothing.
  cp "$calls" "$dir/calls-install-interrupted.log"
  : >"$calls"
  mkdir -p "$dir/project/build/x64"
  touch "$dir/project/build/x64/CMakeCache.txt"
  run demo demo.sh VMO_CHECK_STEP_S=5
  for _ in $(seq 1 100); do
    grep -q "^start cmake x64" "$calls" && break
    sleep 0.1
  done
  run trovana trovana-demo.sh
  for _ in $(seq 1 100); do
    grep -q "waiting" "$dir/trovana.log" && break
    sleep 0.1
  done
  grep -q "waiting" "$dir/trovana.log" || failed "the second demo did not wait for the first one's build"
  kill -INT "${pids[trovana]}"
  sent=$(date +%s)
  ended trovana 130 "demo: INTERRUPTED"
  [ $(( $(date +%s) - sent )) -le 2 ] || failed "the waiting demo took more than 2 s to end on Ctrl-C"
  grep -q "trovana_driver" "$calls" && failed "the interrupted demo built"
  ended demo 1 "demo: FAILED (the build failed: see above)"
  ;;
verdict)
  # A demo's last steps: its program runs and ends, the verdict is printed, and the run
  # stops its programs for a second, when no signal changes its end.
  cat >"$dir/bin/fake-demo.sh" <<'EOF'
#!/bin/bash
bash -c 'exec -a fake_program sleep 2' &
wait
trap '' INT TERM
echo "demo: PASSED (fake)"
sleep 1
exit 0
EOF
  # The check's signal sent only once the run has ended (bash takes exported functions
  # from the environment): it must then fail the run.
  late_kill() {
    if [ "${1:-}" = "-INT" ]; then
      local pid="${!#}"
      pid="${pid#-}"
      for _ in $(seq 1 100); do
        [ -e "/proc/$pid" ] && [ "$(sed 's/.*) //' "/proc/$pid/stat" | cut -d' ' -f1)" != Z ] || break
        sleep 0.05
      done
    fi
    builtin kill "$@"
  }
  for when in late "at once"; do
    status=0
    (
      if [ "$when" = late ]; then
        eval "kill() $(declare -f late_kill | tail -n +2)"
        export -f kill
      fi
      bash "$here/interrupt_check.sh" "$dir/bin/fake-demo.sh" "$dir/project/build" INT verdict fake_program \
        "demo: PASSED (fake)"
    ) >"$dir/check-${when// /-}.log" 2>&1 || status=$?
    if [ "$when" = late ]; then
      [ "$status" -ne 0 ] || failed "interrupt_check.sh passed a run that had ended before its signal"
    else
      [ "$status" -eq 0 ] || failed "interrupt_check.sh failed a run that its signal reached while it stopped"
    fi
  done
  ;;
*)
  echo "demo scripts check: no case \"$case\""
  exit 2
  ;;
esac
if [ "$fail" -ne 0 ]; then
  show
  echo "== calls"
  cat "$calls"
  exit 1
fi
echo "demo scripts check: passed"
rm -rf "$dir"
