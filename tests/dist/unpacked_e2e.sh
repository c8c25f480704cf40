#!/usr/bin/env bash
# A release archive as a user gets it: unpacked into an empty folder outside
# the build tree, its zubo.exe runs with only what lies beside it (its own
# UNLHA32.DLL, no runtime DLLs from anywhere) and compresses end to end
# (tests/e2e/compress_e2e.sh drives it and checks the archive it writes).
#
#   unpacked_e2e.sh ZIP DRIVER.EXE BUILD_DIR [CASE...]
#   CASE: as compress_e2e.sh takes them; without any: folders lhd exit
#   DRIVER.EXE: tests/e2e/driver.cpp built for the same machine as the archive.
#   BUILD_DIR: the build tree whose Wine prefix is used (scripts/wine-env.sh);
#   the Wine is the one the Windows tests run under.
set -euo pipefail
[ $# -ge 3 ] || { sed -n '2,12p' "$0" >&2; exit 2; }
zip=$(cd "$(dirname "$1")" && pwd)/$(basename "$1") driver=$2 build=$3
shift 3
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(folders lhd exit)
here=$(cd "$(dirname "$0")" && pwd)

fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$zip" ] || fail "no release archive $zip (make dist writes it)"

folder=$(mktemp -d /tmp/zubo-unpacked.XXXXXX)
trap 'rm -rf "$folder"' EXIT
# cmake unpacks zips (libarchive) and is there wherever the tests run, the
# 32-bit guest included.
(cd "$folder" && cmake -E tar xf "$zip") || fail "cannot unpack $zip"
listing=$(cd "$folder" && find . | LC_ALL=C sort | tr '\n' ' ')
expected='. ./zubo ./zubo/UNLHA32.DLL ./zubo/readme.txt ./zubo/zubo.exe ./zubo/zubo.hlp ./zubo/zubo.html '
[ "$listing" = "$expected" ] || fail "the archive unpacks to: $listing"

# Where a test environment collects the runs' work by case name, keep these
# apart from the build tree's runs of the same cases.
[ -z "${ZUBO_E2E_HANDOFF:-}" ] || export ZUBO_E2E_HANDOFF="$ZUBO_E2E_HANDOFF/$(basename "$zip" .zip)"
status=0
for case in "${cases[@]}"; do
  echo "== $(basename "$zip"), unpacked: $case"
  bash "$here/../e2e/compress_e2e.sh" "$case" "$driver" "$folder/zubo" "$build" || status=1
done
# The program and its library are all that ran: nothing was added beside them.
listing=$(cd "$folder" && find . | LC_ALL=C sort | tr '\n' ' ')
[ "$listing" = "$expected" ] || fail "after the runs the folder holds: $listing"
exit $status
