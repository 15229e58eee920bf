#!/bin/bash
# The whole test suite from a fresh clone: installs what is missing, builds both
# architectures, runs the x86_64 suite under wine (windows under Xvfb), ends with
# ctest's summary and exits non-zero on any failure.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash tools/setup.sh

jobs="$(nproc)"
# The native fuzz build comes first: the Windows build's ctest registers its smoke runs.
cmake -S tests/fuzz -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build/fuzz -j "$jobs"
for preset in x64 x86; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

# A display of this run's own, safe when other runs on the machine start theirs.
source tools/xvfb.sh
cleanup() {
  stop_xvfb
  WINEPREFIX="$root/build/x64/wineprefix" wineserver -k >/dev/null 2>&1 || true
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  start_xvfb
  echo "virtual display $DISPLAY"
fi

cd build/x64
ctest --output-on-failure -j "$(( jobs < 4 ? jobs : 4 ))" --timeout 600
