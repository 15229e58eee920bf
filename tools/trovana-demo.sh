#!/bin/bash
# The second main job: the file manager Trovana end to end on the simulated device.
# Installs what is missing, builds the x86_64 programs, makes a small media card and a PC
# folder, and opens Trovana.exe on the simulated device with the stand-in device shell
# folder.
#
# Without a display (CI, a headless shell) it runs under Xvfb: a driver program lists the
# card, copies a file to the PC and one to the device, renames on both sides (a name that
# would leave its folder is refused), makes a folder, deletes on both sides, exits, prints
# each step and writes a picture of each step to build/trovana-demo/shots. The last line
# says PASSED or FAILED (then the exit code is not 0). Ctrl-C or SIGTERM ends the run at
# once with "demo: INTERRUPTED" and exit code 130 (once PASSED or FAILED is printed, a
# signal changes neither). A second run on the same build or in the same project folder
# while one runs refuses at once and leaves that one alone; a build of the same build
# folder by another run (the other demo, tools/test.sh) is waited for. A bad setting
# (VMO_DEMO_INTERACTIVE other than 0 or 1, a DISPLAY that does not answer) is refused at
# once with "demo: FAILED (nothing was run)" and exit code 2. With a display (DISPLAY set and
# VMO_DEMO_INTERACTIVE=1) Trovana is left to you: the card is in
# build/trovana-demo/work/card and the PC folder in build/trovana-demo/work/pc.
#
# The demo runs in a wine prefix of its own (build/x64/trovana-demo-wineprefix), where wine
# draws the windows' frames itself, and stops that prefix's wine server when it ends.
#
# Environment: VMO_DEMO_BUILD (build folder, default build/x64; a relative one is taken
# from the project folder).
set -euo pipefail
source "$(dirname "$0")/interrupt.sh"
source "$(dirname "$0")/demo-common.sh"
interrupt_restart "$0" "$@"
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

# Every way this script ends prints one last line: PASSED, FAILED or INTERRUPTED.
finished=0
interactive="${VMO_DEMO_INTERACTIVE:-0}"
demo_check_interactive "$interactive"
[ -n "${DISPLAY:-}" ] || interactive=0
# Wine needs the prefix as a full path: a relative build folder is taken from here.
build="${VMO_DEMO_BUILD:-build/x64}"
case "$build" in
  /*) ;;
  *) build="$root/$build" ;;
esac
out="$root/build/trovana-demo"
demo_claim "$build/trovana-demo-wineprefix" "$out"

demo_guard

demo_check_display_socket
patient bash tools/setup.sh || fail "the packages could not be installed: see above"
demo_check_display

demo_build trovana_driver
demo_wine "$build/trovana-demo-wineprefix" 91 120 "$interactive"

driver="$build/tests/dual_pane/trovana_driver.exe"
rm -rf "$out"
mkdir -p "$out/shots" "$out/home"
# The shell's delete moves files to the Unix user's trash: keep it in the demo's folder.
export HOME="$out/home"
if [ "$interactive" = "1" ]; then
  status=0
  guarded "$build/winerun" "$driver" --interactive --work "$out/work" || status=$?
  [ "$status" = 0 ] && demo_end 0 "PASSED"
  fail "the card and the PC folder are kept in $out/work"
fi

status=0
guarded "$build/winerun" "$driver" --scenario run --work "$out/work" --shots "$out/shots" || status=$?
for shot in "$out"/shots/*.bmp; do
  [ -e "$shot" ] || continue
  convert "$shot" "${shot%.bmp}.png" && rm -f "$shot"
done
echo "pictures of the steps: $out/shots"
[ "$status" = 0 ] || fail "the card and the PC folder are kept in $out/work"
demo_end 0 "PASSED (every step checked on disk and in the panes)"
