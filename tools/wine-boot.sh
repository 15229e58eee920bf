#!/bin/sh
# Creates (on first use) and boots a wine prefix, then keeps its server running so each
# test program starts quickly. Wine's first start leaves background processes that hold
# the caller's output open, so wine writes to a log in the prefix, shown when a step fails.
# A prefix counts as made only once all of this has run: a first boot cut short (Ctrl-C)
# can leave system.reg without a working kernel32, so a prefix without the mark written
# last is made again from nothing. One boot of a prefix at a time (the test programs of a
# parallel test run may all find it missing).
set -u
prefix="$1"
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml="
made="$prefix/vmo-prefix-made"
log="$prefix/vmo-boot.log"
mkdir -p "$(dirname "$prefix")"
exec 9>>"$prefix.boot.lock"
flock 9
# Nothing wine starts may keep the lock: its server outlives this script.
quiet() {
  "$@" </dev/null >>"$log" 2>&1 9>&-
}
failed() {
  echo "wine-boot: $1 ($prefix); wine's output:" >&2
  cat "$log" >&2
  exit 1
}
if [ ! -f "$made" ]; then
  if [ -d "$prefix" ]; then
    wineserver -k </dev/null >/dev/null 2>&1 9>&-
    rm -rf "$prefix"
  fi
  mkdir -p "$prefix"
  : >"$log"
  echo "making the wine prefix $prefix (first run only, about 20 s)" >&2
  quiet wineboot -i
  # The registry reaches its files only when the server ends: let the first boot finish.
  quiet wineserver -w
  [ -f "$prefix/system.reg" ] || failed "the first boot made no registry"
else
  : >"$log"
fi
quiet wineserver -p
quiet wineboot
# Written on every boot, so that prefixes made before these settings get them too:
# - a crash prints its backtrace and ends the process at once: the debugger runs on its
#   own and never shows its dialog, which would hold the crashed program until a time-out;
# - the dialog fonts: without a font of its own name, wine takes a font of its choosing,
#   which changes from run to run (at times the CJK font linked to it, whose full-width
#   quotation marks leave a gap in Latin text, at times one with nothing linked behind
#   it); a Latin font of the same width comes first and the CJK font stays linked behind
#   it (in both weights: the sheet's header titles and captions are bold);
# - CJK text: every face the programs' windows draw with (dialog templates, the system's
#   caption, menu, message and icon fonts, the GUI font) has the CJK font linked behind it,
#   and edit boxes, which draw through Uniscribe and take no font links, get it as the
#   fallback for Han, kana and Hangul.
cjk='wqy-microhei.ttc,WenQuanYi Micro Hei'
multi_sz() {  # REG_MULTI_SZ of one string, as regedit reads it
  printf 'hex(7):%s00,00' "$(printf '%s' "$1" | od -An -tx1 -v | tr -s ' \n' ',' | sed 's/^,//')"
}
prefix_settings="$prefix/vmo-prefix-settings.reg"
{
  cat <<'REG'
REGEDIT4

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\AeDebug]
"Auto"="1"
"Debugger"="winedbg --auto %ld %ld"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"Tahoma"="DejaVu Sans Condensed"
"MS Sans Serif"="DejaVu Sans Condensed"
"Microsoft Sans Serif"="DejaVu Sans Condensed"
"Segoe UI"="DejaVu Sans Condensed"

[HKEY_CURRENT_USER\Software\Wine\Uniscribe\Fallback]
"696e6168"="WenQuanYi Micro Hei"
"616e616b"="WenQuanYi Micro Hei"
"676e6168"="WenQuanYi Micro Hei"

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink]
REG
  for face in "MS Shell Dlg" "MS Shell Dlg 2" "Tahoma" "Tahoma Bold" "MS Sans Serif" "Microsoft Sans Serif" \
      "Segoe UI" "Verdana" "Verdana Bold" "DejaVu Sans Condensed" "DejaVu Sans Condensed Bold"; do
    echo "\"$face\"=$(multi_sz "$cjk")"
  done
} >"$prefix_settings"
quiet wine regedit /S "Z:$prefix_settings"
# Frames: wine draws the caption buttons with the Marlett font of fonts-wine, but this wine
# does not load the fonts of its own data folder; the prefix's font folder does.
marlett=/usr/share/wine/fonts/marlett.ttf
fonts="$prefix/drive_c/windows/Fonts"
if [ -f "$marlett" ] && [ -d "$fonts" ] && [ ! -f "$fonts/marlett.ttf" ]; then
  cp "$marlett" "$fonts/marlett.ttf"
fi
# A program runs, and the settings are in: the prefix works.
quiet wine reg query 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog || failed "wine cannot run a program in the prefix"
[ -f "$made" ] || : >"$made"
echo "wine prefix ready: $prefix"
