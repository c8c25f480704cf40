#!/usr/bin/env bash
# Runs in the test guest: the i686 tree's whole test list (BUILD/win32) under
# 32-bit Wine with code page 932, as many at a time as the guest has processors
# (boot.sh gives it the host's).
# One Wine session (wine-env.sh: a display, one wineserver, Wine's services)
# serves the whole run.
# The end-to-end cases stop after their Wine half and leave their work in
# OUT/e2e for the decoders on the host. ctest's report goes to OUT/junit.xml.
#   test-job.sh BUILD OUT [CTEST_ARGS...]
set -uo pipefail
build=$1 out=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
export ZUBO_WINEPREFIX=/var/lib/zubo/wineprefix32 ZUBO_BUILD_DIR=$build
source "$here/../wine-env.sh" "$build" win32
trap zubo_wine_stop EXIT
zubo_wine_start || exit 1

export ZUBO_E2E_HANDOFF=$out/e2e
mkdir -p "$ZUBO_E2E_HANDOFF"
# Emulated, a case that fills the list to its limit takes minutes: a long
# timeout, only for cases that hang.
echo "== Windows tests, i686 build, 32-bit Wine ($(wine --version 2>/dev/null || "$WINE" --version))"
ctest --test-dir "$build/win32" --output-on-failure -j "$(nproc)" --timeout 1800 \
  --output-junit "$out/junit.xml" "$@"
status=$?
trap - EXIT
zubo_wine_stop || status=1
exit $status
