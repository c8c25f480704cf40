#!/usr/bin/env bash
# Renders zubo.html in headless Chromium and saves the top of the page and its
# keyword index as screenshots, for the documentation. Chromium is not part of
# the build or the tests (apt-get install chromium by hand to run this).
#
#   help/tests/html-screenshot.sh ZUBO_HTML [DOCS_DIR]
set -euo pipefail
page=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
docs=${2:-$(cd "$(dirname "$0")/../../docs" && pwd)}
command -v chromium >/dev/null || { echo "chromium is not installed" >&2; exit 1; }
mkdir -p "$docs"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
shot() {  # shot HEIGHT OUT
  chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$work/profile" --window-size=1000,"$1" --screenshot="$2" "file://$page" >/dev/null 2>&1
  [ -s "$2" ] || { echo "chromium wrote no screenshot" >&2; exit 1; }
}
shot 1000 "$docs/help-html.png"
# The index ends the page: the whole page, trimmed, then its last part.
shot 7000 "$work/full.png"
convert "$work/full.png" -trim +repage -gravity South -crop x900+0+0 +repage -bordercolor white -border 20 "$docs/help-html-index.png"
echo "wrote $docs/help-html.png and $docs/help-html-index.png"
