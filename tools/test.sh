#!/bin/bash
# The whole test suite from a fresh clone: installs what is missing, builds both
# architectures, runs the x86_64 suite under wine (windows under Xvfb), ends with
# ctest's summary and exits non-zero on any failure.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash tools/setup.sh

jobs="$(nproc)"
for preset in x64 x86; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

source tools/xvfb.sh
cleanup() {
  stop_xvfb
  WINEPREFIX="$root/build/x64/wineprefix" wineserver -k >/dev/null 2>&1 || true
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  start_xvfb
fi

cd build/x64
ctest --output-on-failure -j "$(( jobs < 4 ? jobs : 4 ))" --timeout 600
