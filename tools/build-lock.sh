# Sourced after interrupt.sh by the scripts that build: two builds of one build folder at
# once compile the same objects twice and can leave a library or the build log broken.
#   build_lock FOLDER   waits (saying so) until no other run builds in FOLDER, then holds it
#                       until build_unlock or the end of the script; Ctrl-C or SIGTERM ends
#                       the wait at once, as any step
#   build_unlock        lets the next run build
build_lock_fd=""

build_lock() {
  mkdir -p "$1"
  exec {build_lock_fd}>>"$1/.build.lock"
  if ! flock -n "$build_lock_fd"; then
    echo "waiting for another run's build in $1 to end"
    # The wait is a step, so that a signal ends it at once. The lock belongs to the open
    # file, which this script keeps when the step ends.
    guarded flock "$build_lock_fd"
  fi
  interrupt_own_fds+=("$build_lock_fd")
}

build_unlock() {
  local kept=() fd
  for fd in ${interrupt_own_fds[@]+"${interrupt_own_fds[@]}"}; do
    [ "$fd" = "$build_lock_fd" ] || kept+=("$fd")
  done
  interrupt_own_fds=(${kept[@]+"${kept[@]}"})
  exec {build_lock_fd}>&-
  build_lock_fd=""
}
