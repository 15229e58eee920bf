#!/bin/sh
# Creates (on first use) and boots a wine prefix, then keeps its server running so each
# test program starts quickly. Wine's first start leaves background processes that hold
# the caller's output open, so everything here writes to /dev/null.
set -u
prefix="$1"
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml="
mkdir -p "$prefix"
if [ ! -f "$prefix/system.reg" ]; then
  wineboot -i </dev/null >/dev/null 2>&1
  # The registry reaches its files only when the server ends: let the first boot finish.
  wineserver -w </dev/null >/dev/null 2>&1
fi
wineserver -p </dev/null >/dev/null 2>&1
wineboot </dev/null >/dev/null 2>&1
if [ ! -f "$prefix/system.reg" ]; then
  echo "wine prefix $prefix was not created" >&2
  exit 1
fi
echo "wine prefix ready: $prefix"
