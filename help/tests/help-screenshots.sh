#!/bin/bash
# Opens zubo.hlp in Wine's winhlp32 and saves screenshots of the contents
# topic, the index dialog with "インストール" selected and the topic it opens.
#   help/tests/help-screenshots.sh BUILD_DIR [OUT_DIR]
# BUILD_DIR holds zubo.hlp (build/native); OUT_DIR defaults to docs/.
# Runs on its own Xvfb display (HELP_DISPLAY, default :77) and Wine prefix
# (BUILD_DIR/helpprefix). Exits non-zero when the viewer does not show the file.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: $0 BUILD_DIR [OUT_DIR]}" && pwd)
out=$(cd "${2:-$here/../../docs}" && pwd)
[ -f "$build/zubo.hlp" ] || { echo "no $build/zubo.hlp" >&2; exit 1; }

export WINEPREFIX="$build/helpprefix" WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8
export DISPLAY=${HELP_DISPLAY:-:77}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

xvfb_pid=
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
if ! xdpyinfo >/dev/null 2>&1; then
  Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi

if [ ! -f "$WINEPREFIX/.help-ready" ]; then
  mkdir -p "$WINEPREFIX"
  "$wine" wineboot -i >/dev/null 2>&1 || true
  # Japanese faces named in the help file and the viewer's dialogs -> IPAGothic.
  printf '%s\r\n' 'REGEDIT4' '' '[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]' \
    '"MS UI Gothic"="IPAGothic"' '"MS Shell Dlg"="IPAGothic"' '"MS Shell Dlg 2"="IPAGothic"' \
    '"ＭＳ ゴシック"="IPAGothic"' '"ＭＳ Ｐゴシック"="IPAGothic"' '"MS Gothic"="IPAGothic"' '' |
    iconv -f UTF-8 -t CP932 > "$WINEPREFIX/help-fonts.reg"
  "$wine" regedit "$WINEPREFIX/help-fonts.reg" >/dev/null 2>&1 || true
  "$wineserver" -w
  touch "$WINEPREFIX/.help-ready"
fi
cp "$build/zubo.hlp" "$WINEPREFIX/drive_c/zubo.hlp"

"$wine" explorer /desktop=help,800x600 winhlp32 'C:\zubo.hlp' >/dev/null 2>&1 &
# The viewer's caption starts with the help file's title.
for _ in $(seq 100); do xdotool search --name '^Zubo' >/dev/null 2>&1 && break; sleep 0.2; done
if ! xdotool search --name '^Zubo' >/dev/null 2>&1; then
  echo "winhlp32 did not open zubo.hlp" >&2
  exit 1
fi
sleep 2
shot() { import -window root -crop 600x450+0+0 +repage "$out/$1"; }
shot help-contents.png
# Positions inside the 800x600 virtual desktop, where the viewer sits at 0,0:
# the Index button, the index list's fifth row (インストール), OK.
xdotool mousemove 108 53 click 1; sleep 2
xdotool mousemove 60 147 click 1; sleep 1
shot help-index.png
xdotool mousemove 208 402 click 1; sleep 2
shot help-install.png
echo "screenshots in $out: help-contents.png help-index.png help-install.png"
