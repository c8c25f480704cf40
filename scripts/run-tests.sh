#!/usr/bin/env bash
# Runs every test: the native ones, the 64-bit Windows ones under Wine on an
# Xvfb display, then the 32-bit lane (the i686 build under 32-bit Wine in a
# qemu guest, scripts/test32.sh).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine-env.sh" "$build"
export ZUBO_BUILD_DIR="$build"

zubo_display
cleanup() {
  "$WINESERVER" -k >/dev/null 2>&1 || true
  [ -n "${ZUBO_XVFB_PID:-}" ] && kill "$ZUBO_XVFB_PID" 2>/dev/null || true
}
trap cleanup EXIT

zubo_wine_prefix
# One wineserver for the whole run: starting it per test costs seconds.
"$WINESERVER" -p >/dev/null 2>&1 || true
# Start Wine's own services now: started by a test, they would inherit its
# output pipe and keep ctest waiting after the test has ended.
"$WINE" wineboot </dev/null >/dev/null 2>&1 || true
# The same for the desktop process, which the first window of a session starts.
"$WINE" rundll32.exe user32.dll,GetFocus </dev/null >/dev/null 2>&1 || true

status=0
echo "== native tests"
ctest --test-dir "$build/native" --output-on-failure -j "$(nproc)" || status=1
echo "== Windows tests under Wine"
ctest --test-dir "$build/win64" --output-on-failure -j "$(nproc)" --timeout 300 || status=1
cleanup
trap - EXIT
bash "$here/test32.sh" "$build" || status=1
exit $status
