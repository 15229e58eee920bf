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
  # Chinese pages need a font with CJK glyphs behind the dialog and title fonts.
  link='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink'
  for face in "Tahoma" "MS Shell Dlg" "MS Shell Dlg 2" "Verdana Bold"; do
    wine reg add "$link" /v "$face" /t REG_MULTI_SZ /d "wqy-microhei.ttc,WenQuanYi Micro Hei" /f \
      </dev/null >/dev/null 2>&1
  done
  # The registry reaches its files only when the server ends: let the first boot finish.
  wineserver -w </dev/null >/dev/null 2>&1
fi
wineserver -p </dev/null >/dev/null 2>&1
wineboot </dev/null >/dev/null 2>&1
# Written on every boot, so that prefixes made before these settings get them too:
# - a crash prints its backtrace and ends the process at once: the debugger runs on its
#   own and never shows its dialog, which would hold the crashed program until a time-out;
# - the dialog font: without a font of its own name, wine takes the CJK font linked to it,
#   whose full-width quotation marks leave a gap in Latin text; a Latin font of the same
#   width comes first and the CJK font stays linked behind it (in both weights: the
#   sheet's header titles and captions are bold).
prefix_settings="$prefix/vmo-prefix-settings.reg"
cat >"$prefix_settings" <<'REG'
REGEDIT4

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\AeDebug]
"Auto"="1"
"Debugger"="winedbg --auto %ld %ld"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"Tahoma"="DejaVu Sans Condensed"

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink]
"DejaVu Sans Condensed"=hex(7):77,71,79,2d,6d,69,63,72,6f,68,65,69,2e,74,74,63,2c,57,65,6e,51,75,61,6e,59,69,20,4d,69,63,72,6f,20,48,65,69,00,00
"DejaVu Sans Condensed Bold"=hex(7):77,71,79,2d,6d,69,63,72,6f,68,65,69,2e,74,74,63,2c,57,65,6e,51,75,61,6e,59,69,20,4d,69,63,72,6f,20,48,65,69,00,00
REG
wine regedit /S "Z:$prefix_settings" </dev/null >/dev/null 2>&1
if [ ! -f "$prefix/system.reg" ]; then
  echo "wine prefix $prefix was not created" >&2
  exit 1
fi
echo "wine prefix ready: $prefix"
