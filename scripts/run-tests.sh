#!/usr/bin/env bash
# Runs the tests in three lanes: the native ones (native), the 64-bit Windows
# ones under Wine on an Xvfb display (win64), then the 32-bit lane (win32: the
# i686 build under 32-bit Wine in a qemu guest, scripts/test32.sh). Fails when
# any case of any lane fails; every lane runs regardless.
#   run-tests.sh [BUILD] [LANE...]      all three lanes when none is named
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
shift || true
here=$(cd "$(dirname "$0")" && pwd)
lanes=("$@")
[ ${#lanes[@]} -gt 0 ] || lanes=(native win64 win32)
for lane in "${lanes[@]}"; do
  case $lane in native | win64 | win32) ;; *) echo "run-tests: no lane $lane (native, win64, win32)" >&2; exit 2 ;; esac
done

status=0
for lane in "${lanes[@]}"; do
  case $lane in
    native)
      echo "== native tests"
      ctest --test-dir "$build/native" --output-on-failure --no-tests=error -j "$(nproc)" || status=1
      ;;
    win64)
      echo "== Windows tests under Wine"
      (
        source "$here/wine-env.sh" "$build"
        export ZUBO_BUILD_DIR="$build"
        trap zubo_wine_stop EXIT
        zubo_wine_start || exit 1
        ctest --test-dir "$build/win64" --output-on-failure --no-tests=error -j "$(nproc)" --timeout 300
      ) || status=1
      ;;
    win32)
      bash "$here/test32.sh" "$build" || status=1
      ;;
  esac
done
exit $status
