#!/usr/bin/env bash
# Starts build/win64/zubo.exe under Wine, with the archiver library and the
# help file beside it.
#   run-zubo.sh [BUILD] [ARGS]
# ARGS is one string, the program's command line as `make run ARGS='...'`
# hands it over, e.g.
#   make run ARGS='Z:\tmp\a.txt Z:\tmp\folder'
#   make run ARGS='/tmp/a.txt docs'
# Its words are the items. A word with a drive (Z:\...) or a leading backslash
# is a Windows path and goes as it is; any other word is a path of this
# machine (relative ones from the folder make runs in), turned into the path
# Wine shows for it (winepath -w).
#
# With a display (DISPLAY set and reachable) the program runs until the user
# closes it. Without one it runs on a virtual display of its own: once its
# window is up, the script prints the list's items, leaves a screenshot in
# BUILD/zubo.png and closes the program.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
args=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine-env.sh" "$build"

exe="$build/win64/zubo.exe"
driver="$build/win64/tests/e2e/zubo_e2e_driver.exe"
for f in "$exe" "$build/win64/UNLHA32.DLL"; do
  [ -f "$f" ] || { echo "run-zubo: $f is missing; run make first" >&2; exit 1; }
done

interactive=0
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then interactive=1; fi
if [ $interactive = 0 ]; then
  # A session of our own, on a display of our own, even inside another session.
  unset DISPLAY ZUBO_WINE_SESSION
fi
# Set first: a start that fails half way is ended too.
trap zubo_wine_stop EXIT
zubo_wine_start

items=()
read -r -a words <<< "$args"
for word in "${words[@]}"; do
  case $word in
    [A-Za-z]:* | \\*) items+=("$word") ;;
    *)
      case $word in /*) path=$word ;; *) path=$PWD/$word ;; esac
      windows=$("$WINE" winepath.exe -w "$path" 2>/dev/null | tr -d '\r')
      [ -n "$windows" ] || { echo "run-zubo: Wine gives no path for $path" >&2; exit 1; }
      items+=("$windows")
      ;;
  esac
done

cd "$build/win64"
if [ $interactive = 1 ]; then
  "$WINE" "$exe" "${items[@]}"
  exit
fi

[ -f "$driver" ] || { echo "run-zubo: $driver is missing; run make first" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/zubo-run.XXXXXX")
trap 'zubo_wine_stop; rm -rf "$work"' EXIT
# The driver starts the program inside a virtual desktop, which gives the
# window a frame for the screenshot; it reports the list once the window is up
# and closes the program once the file "done" exists.
"$WINE" explorer /desktop=Zubo,1024x700 "$driver" "$exe" look 'Z:'"${work//\//\\}"'\done' -- "${items[@]}" \
  </dev/null >"$work/seen" 2>&1 &
desktop=$!
zubo_wait_line "$work/seen" '^ready' "$desktop" "the program's window" >/dev/null ||
  { iconv -f CP932 -t UTF-8 "$work/seen" >&2 || true; exit 1; }
import -window root -crop 1024x700+0+0 +repage "$build/zubo.png"
: > "$work/done"
zubo_wait_line "$work/seen" '^exit ' "$desktop" "the program to end" >/dev/null || true
echo "run-zubo: the program, as it started (its list, and any box it showed):"
iconv -f CP932 -t UTF-8 "$work/seen" | tr -d '\r' | sed -n '/^ready$/q; s/^/  /p'
echo "run-zubo: no display; screenshot written to $build/zubo.png"
