#!/usr/bin/env bash
# First boot of a new guest (run by image.sh, changes kept): finishes what
# the chroot could not configure without running i386 code, and creates the
# 32-bit Wine prefix that every later boot starts from, so that test runs do
# not pay for it.
#   prefix-job.sh SCRIPTS_DIR
set -euo pipefail
scripts=$1
export DEBIAN_FRONTEND=noninteractive
dpkg --configure -a
export ZUBO_WINEPREFIX=/var/lib/zubo/wineprefix32
source "$scripts/wine-env.sh" /tmp win32
echo "vm: making the 32-bit Wine prefix (waits: $ZUBO_WAIT_SECONDS s, ${ZUBO_SLOWDOWN}x the host's bound)"
# A whole session once: the prefix, and Wine's services started in it.
zubo_wine_start
zubo_wine_stop
[ -f "$WINEPREFIX/.zubo-ready" ] && [ -d "$WINEPREFIX/drive_c/windows/system32" ] ||
  { echo "vm: the Wine prefix was not created" >&2; exit 1; }
echo "vm: 32-bit Wine prefix ready ($(du -sh "$WINEPREFIX" | cut -f1))"
