#!/usr/bin/env bash
# ctest's emulator for the Windows tests: runs one test executable under
# Wine with the project's prefix and environment, 32-bit Wine for a PE32
# executable and 64-bit Wine for a PE32+ one.
#
# The output goes through a file: a Wine process that the test starts on the
# way (the desktop, a help viewer) inherits it and may live on, and ctest
# would wait for it if it held ctest's own pipe.
here=$(cd "$(dirname "$0")" && pwd)
arch=$(bash "$here/pe-arch.sh" "$1") || exit 1
source "$here/wine-env.sh" "${ZUBO_BUILD_DIR:-$here/../build}" "$arch"
out=$(mktemp "${TMPDIR:-/tmp}/zubo-test.XXXXXX")
"$WINE" "$@" </dev/null >"$out" 2>&1
status=$?
cat "$out"
rm -f "$out"
exit $status
