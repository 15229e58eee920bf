#!/bin/bash
# Installs whatever of tools/packages.txt this Debian machine lacks, as root or through sudo.
# apt allows one install at a time on a machine: a run that finds another run's install under
# way waits for it. Ctrl-C or SIGTERM ends that wait at once, but never stops apt midway,
# which can leave the machine's packages half set up: it says so at once and stops (exit
# code 130) once apt has finished. apt's output is shown only when it fails.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

missing=()
find_missing() {
  local pkg
  missing=()
  while read -r pkg; do
    [ -z "$pkg" ] && continue
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done < "$here/packages.txt"
}
find_missing
[ ${#missing[@]} -eq 0 ] && exit 0

step=""
installing=0
stopping=0
on_signal() {
  # Ctrl-C on the terminal comes here and, by way of the run that started this, as SIGTERM
  # too: one line says so. (No "return" here: in a trap it would end the function whose
  # wait the signal interrupted.)
  if [ "$installing" = 1 ]; then
    local said="$stopping"
    stopping=1
    [ "$said" = 1 ] || echo "stopping once the package install has finished"
  else
    [ -z "$step" ] || kill "$step" 2>/dev/null || true
    exit 130
  fi
}
trap on_signal INT TERM

# Waits for the background command $step and gives its exit status; a signal's trap
# interrupts the wait, not the command.
wait_step() {
  local status
  while :; do
    status=0
    wait "$step" || status=$?
    kill -0 "$step" 2>/dev/null || break
  done
  status=0
  wait "$step" || status=$?
  step=""
  return "$status"
}

# The lock lives in /tmp so that every user's runs on this machine share it; a file made
# by one user stays readable (and so lockable) by the others. VMO_SETUP_LOCK gives a check
# with a stand-in apt-get a lock of its own.
lock="${VMO_SETUP_LOCK:-/tmp/vmo-package-install.lock}"
[ -e "$lock" ] || (umask 0; : >>"$lock")
exec {lock_fd}<"$lock"
if ! flock -n "$lock_fd"; then
  echo "waiting for another run's package install to end"
  flock "$lock_fd" &
  step=$!
  wait_step
  find_missing
  [ ${#missing[@]} -eq 0 ] && exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "setup: installing ${missing[*]} needs root: run this as root, or install sudo" >&2
    exit 1
  fi
  # Asked here, on the terminal: apt runs where the terminal's signals, and its questions, do not reach.
  sudo -v
  sudo=(sudo -n)
fi

log="$(mktemp "${TMPDIR:-/tmp}/vmo-setup.XXXXXX")"
trap 'rm -f "$log"' EXIT
# apt runs in a process group of its own, so that Ctrl-C on the terminal cannot cut it short.
apt_run() {
  perl -e 'setpgrp(0, 0) or die "setpgrp: $!\n"; exec { $ARGV[0] } @ARGV or die "$ARGV[0]: $!\n"' \
    ${sudo[@]+"${sudo[@]}"} env DEBIAN_FRONTEND=noninteractive apt-get "$@" </dev/null >>"$log" 2>&1 {lock_fd}<&- &
  step=$!
  local status=0
  wait_step || status=$?
  if [ "$status" != 0 ]; then
    echo "setup: apt-get $1 failed (exit code $status); its output:" >&2
    cat "$log" >&2
  fi
  return "$status"
}

echo "installing ${#missing[@]} packages (first run only, a few minutes): ${missing[*]}"
installing=1
status=0
# A signal during the update ends the run before the install begins.
apt_run update -qq || status=$?
if [ "$status" = 0 ] && [ "$stopping" = 0 ]; then
  apt_run install -y -qq --no-install-recommends "${missing[@]}" || status=$?
fi
installing=0
[ "$stopping" = 1 ] && exit 130
exit "$status"
