#!/usr/bin/env bash
# ctest's emulator for the Windows tests: runs one test executable under
# 64-bit Wine with the project's prefix and environment.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine-env.sh" "${ZUBO_BUILD_DIR:-$here/../build}"
exec "$WINE" "$@"
