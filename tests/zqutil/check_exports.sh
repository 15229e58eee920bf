#!/bin/sh
# LumoTraceFile.dll exports exactly TraceOUT (ordinal 1) and TraceOUT2 (ordinal 2),
# undecorated, and imports system DLLs only. Arguments: objdump and DLL, pairwise; an
# objdump written "?name" marks a DLL that may not be built here (then it is skipped).
set -u
status=0
while [ $# -ge 2 ]; do
  objdump="$1"; dll="$2"; shift 2
  case "$objdump" in
    \?*) objdump="${objdump#?}"
         if [ ! -f "$dll" ]; then echo "not built, skipped: $dll"; continue; fi ;;
  esac
  if [ ! -f "$dll" ]; then
    echo "missing: $dll"; status=1; continue
  fi
  dump="$("$objdump" -p "$dll")" || { echo "cannot read $dll"; status=1; continue; }
  exports="$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep '^\s*\[ *[0-9]' |
             sed 's/^\s*\[ *\([0-9]*\)\] */\1 /')"
  base="$(printf '%s\n' "$dump" | sed -n 's/^Ordinal Base\s*\([0-9]*\)/\1/p')"
  expected="$(printf '0 TraceOUT\n1 TraceOUT2')"
  if [ "$exports" != "$expected" ] || [ "$base" != "1" ]; then
    echo "$dll: exports (base $base):"; printf '%s\n' "$exports"; status=1
  fi
  imports="$(printf '%s\n' "$dump" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')"
  for i in $imports; do
    case "$i" in
      kernel32.dll|msvcrt.dll|user32.dll) ;;
      *) echo "$dll imports $i"; status=1 ;;
    esac
  done
  [ $status -eq 0 ] && echo "$dll: TraceOUT @1, TraceOUT2 @2; imports $imports"
done
exit $status
