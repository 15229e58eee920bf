# Sourced by the demos after interrupt.sh; the script sets root, build and finished (0 until
# it has printed its own last line) before it calls these.
#   demo_end CODE TEXT...  prints "demo: TEXT" as the last line and exits CODE: from then on
#                       Ctrl-C and SIGTERM change neither, while the run stops its programs
#   fail TEXT...        prints "demo: FAILED (TEXT)" as the last line and exits 1
#   refuse TEXT...      says TEXT and "demo: FAILED (nothing was run)" and exits 2
#   demo_claim PREFIX OUT  this run alone uses the prefix PREFIX and the folder OUT until it
#                       ends; refuses when another run has either
#   demo_guard [STOP]   however the run ends, the prefix's server and the display end with
#                       it, and an end by an error says so; on Ctrl-C or SIGTERM the
#                       function STOP runs after them (see interrupt_guard)
#   demo_build TARGET   configures $build when it has no cache yet and builds TARGET, once
#                       no other run builds in $build
#   demo_check_interactive VALUE
#                       refuses a VMO_DEMO_INTERACTIVE other than 0 or 1
#   demo_check_display_socket
#                       refuses a DISPLAY that names no display or whose X server takes no
#                       connection; needs nothing installed, so it comes before the set-up
#   demo_check_display  refuses a DISPLAY whose X server does not answer (needs x11-utils)
#   demo_wine PREFIX FIRST LAST INTERACTIVE
#                       makes PREFIX the prefix of every wine program that follows and boots
#                       it, on a virtual display between :FIRST and :LAST unless DISPLAY is
#                       set; with INTERACTIVE 1 the user's desktop manages the windows
source "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"
source "$(dirname "${BASH_SOURCE[0]}")/build-lock.sh"
prefix=""
demo_on_interrupt=""

demo_end() {
  local code="$1"
  shift
  trap '' INT TERM
  finished=1
  echo "demo: $*"
  exit "$code"
}

fail() {
  demo_end 1 "FAILED ($*)"
}

refuse() {
  echo "demo: $*" >&2
  demo_end 2 "FAILED (nothing was run)" >&2
}

# A second run would delete the first one's folders and stop its wine server: each is
# claimed with a lock that ends with this script, however it ends.
demo_claim() {
  local path fd
  for path in "$1" "$2"; do
    mkdir -p "$(dirname "$path")"
    exec {fd}>>"$path.lock"
    flock -n "$fd" || refuse "another run of this demo is under way (it uses $1 and $2): wait until it ends"
    interrupt_own_fds+=("$fd")
  done
}

demo_stop() {
  # The prefix's server and every program in it end before the display they use.
  if [ -n "$prefix" ]; then
    WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  fi
  stop_xvfb
}

demo_interrupted() {
  demo_stop
  if [ -n "$demo_on_interrupt" ]; then
    "$demo_on_interrupt"
  fi
  finished=1
}

demo_exit() {
  interrupt_own_output
  demo_stop
  if [ "$finished" = 0 ]; then
    echo "demo: FAILED (stopped by the error above)"
  fi
}

demo_guard() {
  demo_on_interrupt="${1:-}"
  trap demo_exit EXIT
  interrupt_guard demo demo_interrupted
}

demo_check_interactive() {
  [ "$1" = "0" ] || [ "$1" = "1" ] || refuse "VMO_DEMO_INTERACTIVE must be 0 or 1 (it is \"$1\")"
}

# A display named must answer before anything starts on it: wine would wait for it forever.
# DISPLAY is [host]:number[.screen]; without a host (or with "unix") the server listens on
# a socket in /tmp/.X11-unix or the abstract one of the same name, else on TCP port 6000+number.
demo_check_display_socket() {
  [ -n "${DISPLAY:-}" ] || return 0
  local host="${DISPLAY%:*}" number="${DISPLAY##*:}" answers=0
  number="${number%%.*}"
  if [ "$host" = "$DISPLAY" ] || ! [[ "$number" =~ ^[0-9]{1,4}$ ]]; then
    refuse "DISPLAY=\"$DISPLAY\" names no X display (it reads like :0 or host:10.0): set it to your X display, or unset it to run on a virtual display"
  fi
  case "$host" in
    "" | unix)
      perl -MSocket -e 'for my $path ("\0/tmp/.X11-unix/X$ARGV[0]", "/tmp/.X11-unix/X$ARGV[0]") {
          socket(my $s, PF_UNIX, SOCK_STREAM, 0) or next;
          exit 0 if connect($s, pack_sockaddr_un($path));
        } exit 1' "$((10#$number))" && answers=1 ;;
    *) timeout 5 bash -c 'exec 3<>"/dev/tcp/$0/$1"' "$host" "$((6000 + 10#$number))" 2>/dev/null && answers=1 ;;
  esac
  [ "$answers" = 1 ] ||
    refuse "the X display $DISPLAY does not answer: start its X server, or unset DISPLAY to run on a virtual display"
}

demo_check_display() {
  if [ -n "${DISPLAY:-}" ] && ! timeout 10 xdpyinfo >/dev/null 2>&1; then
    refuse "the X display $DISPLAY does not answer: start its X server, or unset DISPLAY to run on a virtual display"
  fi
}

demo_build() {
  local target="$1" jobs
  jobs="$(nproc)"
  [ "$jobs" -gt 3 ] && jobs=3
  build_lock "$build"
  if [ ! -f "$build/CMakeCache.txt" ]; then
    guarded cmake --preset x64 -B "$build" >/dev/null || fail "the build folder $build could not be configured: see above"
  fi
  guarded cmake --build "$build" -j "$jobs" --target "$target" || fail "the build failed: see above"
  build_unlock
}

demo_wine() {
  local managed=N log
  prefix="$1"
  export WINEPREFIX="$prefix"
  export VMO_WINEPREFIX="$WINEPREFIX"  # the prefix winerun uses
  export WINEDEBUG=-all
  if [ -z "${DISPLAY:-}" ]; then
    unshared start_xvfb "$2" "$3" || fail "no virtual display could be started"
  fi
  # Boot with the display the programs will use: a prefix booted without one keeps wine's
  # 1024x768 desktop for as long as its server runs, which cannot open windows for a while
  # and cuts a wider window to that screen's width.
  guarded "$root/tools/wine-boot.sh" "$WINEPREFIX" >/dev/null || fail "the wine prefix $WINEPREFIX could not be made: see above"
  # Xvfb has no window manager: wine then draws title bars and frames itself, so the
  # pictures show the windows as a user sees them. Your own desktop manages the windows.
  [ "$4" = "1" ] && managed=Y
  # Wine's output goes to a file, shown if it fails: wine's background processes would
  # hold a pipe open.
  log="$prefix/vmo-demo-settings.log"
  if ! guarded wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d "$managed" /f >"$log" 2>&1; then
    cat "$log"
    fail "wine could not change a setting in the prefix $WINEPREFIX: see above"
  fi
}
