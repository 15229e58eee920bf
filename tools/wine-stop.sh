#!/bin/sh
# Stops the wine server of a prefix (and every program still running in it).
WINEPREFIX="$1" wineserver -k </dev/null >/dev/null 2>&1
exit 0
