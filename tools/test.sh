#!/bin/bash
# The whole test suite from a fresh clone: installs what is missing, builds both
# architectures, runs the x86_64 suite under wine (windows under Xvfb), ends with
# ctest's summary and exits non-zero on any failure. Ctrl-C or SIGTERM ends the run at
# once (the build or the tests, the display and the prefix's server) with
# "test: INTERRUPTED" and exit code 130. A build of the same build folder by another run (a
# demo) is waited for.
set -euo pipefail
source "$(dirname "$0")/interrupt.sh"
source "$(dirname "$0")/build-lock.sh"
interrupt_restart "$0" "$@"
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

# A display of this run's own, safe when other runs on the machine start theirs.
source tools/xvfb.sh
stop_all() {
  WINEPREFIX="$root/build/x64/wineprefix" wineserver -k >/dev/null 2>&1 || true
  stop_xvfb
}
trap stop_all EXIT
interrupt_guard test stop_all

patient bash tools/setup.sh

jobs="$(nproc)"
# The native fuzz build comes first: the Windows build's ctest registers its smoke runs.
build_lock build/fuzz
guarded cmake -S tests/fuzz -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
guarded cmake --build build/fuzz -j "$jobs"
build_unlock
for preset in x64 x86; do
  build_lock "build/$preset"
  guarded cmake --preset "$preset" >/dev/null
  guarded cmake --build --preset "$preset" -j "$jobs"
  build_unlock
done

if [ -z "${DISPLAY:-}" ]; then
  start_xvfb
  echo "virtual display $DISPLAY"
fi

cd build/x64
guarded ctest --output-on-failure -j "$(( jobs < 4 ? jobs : 4 ))" --timeout 600
