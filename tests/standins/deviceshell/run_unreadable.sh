#!/bin/sh
# Runs the device folder's test of a PC folder that may not be read. Root lists any folder
# whatever its permissions, so the folder is made here with none, and the test program and
# its wine server run without root's override of them, in a wine prefix of their own (a
# server started with the override would keep it).
#   run_unreadable.sh <winerun> <test program> <wine prefix>
set -eu
winerun="$1"
program="$2"
prefix="$3"
work="$(mktemp -d)"
trap 'chmod 755 "$work/unreadable"; rm -rf "$work"' EXIT
mkdir "$work/unreadable"
echo "not to be read" >"$work/unreadable/x.txt"
chmod 000 "$work/unreadable"
set --
if [ "$(id -u)" = 0 ]; then
  set -- setpriv --bounding-set -dac_override,-dac_read_search
fi
VMO_WINEPREFIX="$prefix" VMO_UNREADABLE_PC_FOLDER="Z:$work" "$@" "$winerun" "$program" \
  --gtest_filter='DeviceShellRefusals.APcFolderThatMayNotBeReadIsToldInTheWordsOfReading'
