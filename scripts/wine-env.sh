# Sourced: the Wine environment every run of a Windows program here uses.
#   source scripts/wine-env.sh BUILD_DIR [win64|win32]
# win64 (the default, or ZUBO_WINE_ARCH) is 64-bit Wine with the prefix
# BUILD_DIR/wineprefix; win32 is 32-bit Wine (the test guest's) with
# BUILD_DIR/wineprefix32. ZUBO_WINE and ZUBO_WINEPREFIX name another Wine
# loader or prefix. zubo_wine_prefix creates the prefix the first time, with
# Japanese fonts mapped so that the UI text renders.
_zubo_build=$(cd "${1:-build}" && pwd)
export WINEARCH=${2:-${ZUBO_WINE_ARCH:-win64}}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8
if [ "$WINEARCH" = win32 ]; then
  export WINEPREFIX=${ZUBO_WINEPREFIX:-$_zubo_build/wineprefix32}
  export WINE=${ZUBO_WINE:-/usr/lib/wine/wine}
  export WINESERVER=/usr/lib/wine/wineserver32
else
  export WINEPREFIX=${ZUBO_WINEPREFIX:-$_zubo_build/wineprefix}
  export WINE=${ZUBO_WINE:-/usr/lib/wine/wine64}
  export WINESERVER=/usr/lib/wine/wineserver64
fi
[ -x "$WINESERVER" ] || WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)

zubo_wine_prefix() {
  [ -f "$WINEPREFIX/.zubo-ready" ] && return 0
  mkdir -p "$WINEPREFIX"
  "$WINE" wineboot -i >/dev/null 2>&1 || true
  local reg="$WINEPREFIX/zubo-fonts.reg"
  printf '%s\r\n' 'REGEDIT4' '' '[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]' \
    '"MS UI Gothic"="IPAGothic"' '"MS Shell Dlg"="IPAGothic"' '"MS Shell Dlg 2"="IPAGothic"' \
    '"ＭＳ ゴシック"="IPAGothic"' '"ＭＳ Ｐゴシック"="IPAGothic"' '"MS Gothic"="IPAGothic"' \
    '"ＭＳ 明朝"="IPAGothic"' '' \
    '[HKEY_CURRENT_USER\Software\Wine\WineDbg]' '"ShowCrashDialog"=dword:00000000' '' > "$reg.utf8"
  # regedit reads the file in the ANSI code page of the session (932 here).
  iconv -f UTF-8 -t CP932 "$reg.utf8" > "$reg"
  "$WINE" regedit "$reg" >/dev/null 2>&1 || true
  "$WINESERVER" -w
  touch "$WINEPREFIX/.zubo-ready"
}

# Starts an Xvfb display unless one is given; sets DISPLAY.
zubo_display() {
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then return 0; fi
  local n=${ZUBO_DISPLAY_NUMBER:-93}
  while [ -e "/tmp/.X${n}-lock" ]; do
    if DISPLAY=":$n" xdpyinfo >/dev/null 2>&1; then export DISPLAY=":$n"; return 0; fi
    n=$((n + 1))
  done
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  ZUBO_XVFB_PID=$!
  export DISPLAY=":$n"
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "Xvfb did not start on :$n" >&2; return 1
}
