#!/bin/bash
# The second main job: the file manager Trovana end to end on the simulated device.
# Installs what is missing, builds the x86_64 programs, makes a small media card and a PC
# folder, and opens Trovana.exe on the simulated device with the stand-in device shell
# folder.
#
# Without a display (CI, a headless shell) it runs under Xvfb: a driver program lists the
# card, copies a file to the PC and one to the device, renames on both sides (a name that
# would leave its folder is refused), makes a folder, deletes on both sides, exits, prints
# each step and writes a picture of each step to build/trovana-demo/shots. With a display
# (DISPLAY set and VMO_DEMO_INTERACTIVE=1) Trovana is left to you: the card is in
# build/trovana-demo/work/card and the PC folder in build/trovana-demo/work/pc.
#
# Environment: VMO_DEMO_BUILD (build folder, default build/x64).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash tools/setup.sh

build="${VMO_DEMO_BUILD:-$root/build/x64}"
out="$root/build/trovana-demo"
jobs="$(nproc)"
[ "$jobs" -gt 3 ] && jobs=3

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset x64 -B "$build" >/dev/null
fi
cmake --build "$build" -j "$jobs" --target trovana_driver

export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
"$root/tools/wine-boot.sh" "$WINEPREFIX" >/dev/null

xvfb_pid=""
cleanup() {
  # Wine's server goes before the display it was started on, so nothing reports a broken
  # connection.
  if [ -n "$xvfb_pid" ]; then
    "$root/tools/wine-stop.sh" "$WINEPREFIX" >/dev/null 2>&1 || true
    kill "$xvfb_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
interactive="${VMO_DEMO_INTERACTIVE:-0}"
if [ -z "${DISPLAY:-}" ]; then
  interactive=0
  for n in $(seq 91 120); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
      xvfb_pid=$!
      export DISPLAY=":$n"
      break
    fi
  done
  sleep 1
fi

driver="$build/tests/dual_pane/trovana_driver.exe"
rm -rf "$out"
mkdir -p "$out/shots" "$out/home"
# The shell's delete moves files to the Unix user's trash: keep it in the demo's folder.
export HOME="$out/home"
if [ "$interactive" = "1" ]; then
  exec "$build/winerun" "$driver" --interactive --work "$out/work"
fi

status=0
"$build/winerun" "$driver" --scenario run --work "$out/work" --shots "$out/shots" || status=1
for shot in "$out"/shots/*.bmp; do
  [ -e "$shot" ] || continue
  convert "$shot" "${shot%.bmp}.png" && rm -f "$shot"
done
echo "pictures of the steps: $out/shots"
exit $status
