#!/bin/bash
# The main job: the Tarnwick wizard end to end against the simulated device manager.
# Installs what is missing, builds the x86_64 programs, makes a sample media card (a few
# hundred files in nested folders, accented names, one large file) and migrates it to a
# new card with TarnwickWizard.exe.
#
# Without a display (CI, a headless shell) it runs under a virtual X display: a driver
# program steps the wizard through connect, backup, card exchange and restore, checks the
# new card against the old one, prints the outcome (files, bytes, time) and writes a
# picture of each page, taken while that page shows (English, then German and Chinese),
# to build/demo/shots. The last line says PASSED or FAILED; on failure the exit code is
# not 0 and the work folder of each failed language (cards and the wizard's log) is kept.
# Ctrl-C or SIGTERM ends the run at once (its programs, the display and the prefix's
# server) with "demo: INTERRUPTED" and exit code 130; the interrupted language's folder
# is kept; once PASSED or FAILED is printed, a signal changes neither the last line nor the
# exit code. A second run on the same build or in the same project folder while one runs
# refuses at once and leaves that one alone; a build of the same build folder by another
# run (the other demo, tools/test.sh) is waited for. With VMO_DEMO_INTERACTIVE=1 and
# DISPLAY naming your X display the wizard is left to you: the driver stays out and a small
# window of the simulated device offers the card exchange; it passes only when the new
# card equals the old one.
#
# The demo runs in a wine prefix of its own (build/x64/demo-wineprefix), where wine draws
# the windows' frames itself, and stops that prefix's wine server when it ends.
#
# Environment: VMO_DEMO_BUILD (build folder, default build/x64; a relative one is taken
# from the project folder), VMO_DEMO_FILES (files on the sample card, 1 to 100000,
# default 300), VMO_DEMO_LARGE_MB (size of its large file in MiB, 1 to 2048, default 32;
# the simulated card is made large enough for the data), VMO_DEMO_INTERACTIVE (0 or 1,
# default 0).
set -euo pipefail
source "$(dirname "$0")/interrupt.sh"
source "$(dirname "$0")/demo-common.sh"
interrupt_restart "$0" "$@"
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

# Every way this script ends prints one last line: PASSED, FAILED or INTERRUPTED.
finished=0

# A whole number in [low, high]; the text is checked before any arithmetic sees it.
whole_number_in() {
  [[ "$1" =~ ^[0-9]{1,9}$ ]] && (( 10#$1 >= $2 && 10#$1 <= $3 ))
}

files="${VMO_DEMO_FILES:-300}"
large="${VMO_DEMO_LARGE_MB:-32}"
interactive="${VMO_DEMO_INTERACTIVE:-0}"
whole_number_in "$files" 1 100000 ||
  refuse "VMO_DEMO_FILES must be a whole number of files from 1 to 100000 (it is \"$files\")"
whole_number_in "$large" 1 2048 ||
  refuse "VMO_DEMO_LARGE_MB must be a whole number of MiB from 1 to 2048 (it is \"$large\")"
demo_check_interactive "$interactive"
files=$((10#$files))
large=$((10#$large))
if [ "$interactive" = "1" ] && [ -z "${DISPLAY:-}" ]; then
  refuse "VMO_DEMO_INTERACTIVE=1 leaves the wizard to you on your X display, but DISPLAY is not set: set it (for example DISPLAY=:0) or leave VMO_DEMO_INTERACTIVE unset to watch the driver run it on a virtual display"
fi
# Wine needs the prefix as a full path: a relative build folder is taken from here.
build="${VMO_DEMO_BUILD:-build/x64}"
case "$build" in
  /*) ;;
  *) build="$root/$build" ;;
esac
out="$root/build/demo"
demo_claim "$build/demo-wineprefix" "$out"

work=""
tell_kept() {
  if [ -n "$work" ] && [ -d "$work" ]; then
    echo "the interrupted run's cards and the wizard's log are kept in $work"
  fi
}
demo_guard tell_kept

demo_check_display_socket
patient bash tools/setup.sh || fail "the packages could not be installed: see above"
demo_check_display

demo_build wizard_e2e_driver
demo_wine "$build/demo-wineprefix" 61 89 "$interactive"

driver="$build/tests/wizard/e2e/wizard_e2e_driver.exe"
rm -rf "$out"
mkdir -p "$out/shots"
if [ "$interactive" = "1" ]; then
  work="$out/work"
  status=0
  guarded "$build/winerun" "$driver" --interactive 1 --files "$files" --large-mb "$large" --work "$work" || status=$?
  case "$status" in
    0) demo_end 0 "PASSED" ;;
    3) fail "the wizard was cancelled; the cards are kept in $work" ;;
  esac
  fail "the cards and the wizard's log are kept in $work"
fi

failed=()
run_language() {
  local tag="$1" name="$2"
  shift 2
  work="$out/work-$tag"
  if guarded "$build/winerun" "$driver" "$@" --work "$work" --shots "$out/shots" --tag "$tag"; then
    rm -rf "$work"
  else
    failed+=("$name (its cards and the wizard's log are kept in $work)")
  fi
  work=""
}
echo "== English: $files files and one of $large MiB"
run_language en English --scenario ok --files "$files" --large-mb "$large"
# The other languages' runs are for their pages, on a smaller card.
echo "== language 0x0407 (de), for its pages"
run_language de German --scenario ok --files 60 --large-mb 12 --language 0x0407
echo "== language 2052 (zh), for its pages"
run_language zh Chinese --scenario ok --files 60 --large-mb 12 --language 2052

for shot in "$out"/shots/*.bmp; do
  [ -e "$shot" ] || continue
  convert "$shot" "${shot%.bmp}.png" && rm -f "$shot"
done
echo "pictures of the pages: $out/shots"
if [ ${#failed[@]} -gt 0 ]; then
  for f in "${failed[@]}"; do
    echo "failed: $f"
  done
  demo_end 1 "FAILED"
fi
demo_end 0 "PASSED (English, German and Chinese: every check passed)"
