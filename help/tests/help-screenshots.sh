#!/usr/bin/env bash
# Opens zubo.hlp in Wine's viewer and saves screenshots of the contents topic,
# the index dialog with "インストール" selected and the topic it opens.
#   help/tests/help-screenshots.sh [BUILD] [OUT_DIR]
# BUILD is the build tree (make builds it): the viewer test of its win64 tree
# drives the viewer (help/tests/viewer_test.cpp, --pause) and stops at each
# state until its screenshot is taken. OUT_DIR defaults to docs/. Runs in a
# Wine session of its own on a display of its own (scripts/wine-env.sh) and
# fails when the viewer does not reach a state.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
out=$(cd "${2:-$here/../../docs}" && pwd)
viewer_test=$build/win64/help/help_viewer_test.exe
for f in "$viewer_test" "$build/win64/zubo.hlp"; do
  [ -f "$f" ] || { echo "help-screenshots: $f is missing; run make first" >&2; exit 1; }
done

source "$here/../../scripts/wine-env.sh" "$build"
unset DISPLAY ZUBO_WINE_SESSION
work=$(mktemp -d "${TMPDIR:-/tmp}/zubo-help-shots.XXXXXX")
trap 'zubo_wine_stop; rm -rf "$work"' EXIT
zubo_wine_start

cd "$build/win64"
# The virtual desktop gives the viewer a frame; the viewer sits at its top left.
"$WINE" explorer /desktop=help,800x600 "$viewer_test" --pause 'Z:'"${work//\//\\}" </dev/null >"$work/seen" 2>&1 &
desktop=$!
for state in contents index install; do
  zubo_wait_line "$work/seen" "^state $state" "$desktop" "the viewer's $state state" >/dev/null ||
    { iconv -f CP932 -t UTF-8 -c "$work/seen" >&2; exit 1; }
  import -window root -crop 600x450+0+0 +repage "$out/help-$state.png"
  : > "$work/$state"
done
zubo_wait_line "$work/seen" '^ok: HELP_QUIT closes the viewer' "$desktop" "the viewer to close" >/dev/null ||
  { iconv -f CP932 -t UTF-8 -c "$work/seen" >&2; exit 1; }
if grep -aq '^FAILED' "$work/seen"; then iconv -f CP932 -t UTF-8 -c "$work/seen" >&2; exit 1; fi
echo "screenshots in $out: help-contents.png help-index.png help-install.png"
