#!/bin/bash
# The main job: the Tarnwick wizard end to end against the simulated device manager.
# Installs what is missing, builds the x86_64 programs, makes a sample media card (a few
# hundred files in nested folders, accented names, one large file) and migrates it to a
# new card with TarnwickWizard.exe.
#
# Without a display (CI, a headless shell) it runs under Xvfb: a driver program steps the
# wizard through connect, backup, card exchange and restore, prints the outcome (files,
# bytes, time) and writes a picture of each page (English, then German and Chinese) to
# build/demo/shots. With a display (DISPLAY set and VMO_DEMO_INTERACTIVE=1) the wizard is
# left to you: the driver stays out and a small window of the simulated device offers the
# card exchange.
#
# Environment: VMO_DEMO_BUILD (build folder, default build/x64), VMO_DEMO_FILES (default
# 300), VMO_DEMO_LARGE_MB (default 32).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash tools/setup.sh

build="${VMO_DEMO_BUILD:-$root/build/x64}"
files="${VMO_DEMO_FILES:-300}"
large="${VMO_DEMO_LARGE_MB:-32}"
out="$root/build/demo"
jobs="$(nproc)"
[ "$jobs" -gt 3 ] && jobs=3

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset x64 -B "$build" >/dev/null
fi
cmake --build "$build" -j "$jobs" --target wizard_e2e_driver

export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
"$root/tools/wine-boot.sh" "$WINEPREFIX" >/dev/null

xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
interactive="${VMO_DEMO_INTERACTIVE:-0}"
if [ -z "${DISPLAY:-}" ]; then
  interactive=0
  for n in $(seq 61 90); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
      xvfb_pid=$!
      export DISPLAY=":$n"
      break
    fi
  done
  sleep 1
fi

driver="$build/tests/wizard/e2e/wizard_e2e_driver.exe"
rm -rf "$out"
mkdir -p "$out/shots"
if [ "$interactive" = "1" ]; then
  exec "$build/winerun" "$driver" --interactive 1 --files "$files" --large-mb "$large" --work "$out/work"
fi

status=0
echo "== English: $files files and one of $large MiB"
"$build/winerun" "$driver" --scenario ok --files "$files" --large-mb "$large" \
  --work "$out/work-en" --shots "$out/shots" --tag en || status=1
for run in "de 0x0407" "zh 2052"; do
  set -- $run
  echo "== language $2 ($1), for its pages"
  "$build/winerun" "$driver" --scenario ok --files 60 --large-mb 12 \
    --work "$out/work-$1" --shots "$out/shots" --tag "$1" --language "$2" || status=1
done
for shot in "$out"/shots/*.bmp; do
  [ -e "$shot" ] || continue
  convert "$shot" "${shot%.bmp}.png" && rm -f "$shot"
done
rm -rf "$out"/work-*
echo "pictures of the pages: $out/shots"
exit $status
