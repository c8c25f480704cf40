#!/usr/bin/env bash
# Starts build/win64/zubo.exe under Wine, with the archiver library and the
# help file beside it. Arguments become the program's command line, e.g.
#   make run ARGS='Z:\tmp\a.txt Z:\tmp\folder'
# With a display (DISPLAY set and reachable) the program runs until the user
# closes it. Without one it runs on a virtual display for a few seconds,
# leaves a screenshot in build/zubo.png and is closed.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
shift || true
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine-env.sh" "$build"
zubo_wine_prefix

exe="$build/win64/zubo.exe"
for f in "$exe" "$build/win64/UNLHA32.DLL"; do
  [ -f "$f" ] || { echo "run-zubo: $f is missing; run make first" >&2; exit 1; }
done

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  cd "$build/win64"
  exec "$WINE" "$exe" "$@"
fi

zubo_display
trap '"$WINESERVER" -k >/dev/null 2>&1 || true; [ -n "${ZUBO_XVFB_PID:-}" ] && kill "$ZUBO_XVFB_PID" 2>/dev/null || true' EXIT
cd "$build/win64"
# A virtual desktop gives the window a frame for the screenshot.
"$WINE" explorer /desktop=Zubo,1024x700 "$exe" "$@" &
sleep "${ZUBO_RUN_SECONDS:-6}"
import -window root -crop 1024x700+0+0 +repage "$build/zubo.png"
echo "run-zubo: no display; screenshot written to $build/zubo.png"
