#!/usr/bin/env bash
# The 32-bit lane: the product as it ships (the i686 build, BUILD/win32) under
# 32-bit Wine, which this machine cannot run itself. A qemu guest (Debian 12
# with 32-bit Wine, built once by scripts/vm/image.sh and cached outside the
# build tree) boots, runs the i686 tree's whole test list with ctest
# (scripts/vm/test-job.sh) and powers off. Back here, ctest replays each case
# of that run and runs the decoders' half of the end-to-end cases, so the
# lane ends with ctest's own summary and fails when any case failed.
#
#   test32.sh [BUILD] [CTEST_ARGS...]     e.g. test32.sh build -R ListCreation
# The project and BUILD reach the guest as shared folders at the same paths.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
shift || true
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)

[ -f "$build/win32/CTestTestfile.cmake" ] ||
  { echo "test32: no i686 test tree in $build/win32; run make win32 first" >&2; exit 1; }

echo "== 32-bit Windows tests in a qemu guest"
# ZUBO_VM_GUEST names a guest folder to use as it is (one being worked on).
guest=${ZUBO_VM_GUEST:-$(bash "$here/vm/image.sh")}

results=$build/test32
rm -rf "$results"
mkdir -p "$results/job"
printf 'exec bash %q %q %q' "$here/vm/test-job.sh" "$build" "$results" > "$results/job/job"
printf ' %q' "$@" >> "$results/job/job"
echo >> "$results/job/job"

shares=("$repo")
case $build/ in "$repo"/*) ;; *) shares+=("$build") ;; esac
set +e
bash "$here/vm/boot.sh" "$guest" "$results/job" "${shares[@]}"
guest_status=$?
set -e

if [ ! -f "$results/junit.xml" ]; then
  echo "test32: the guest's run left no report (exit code $guest_status)" >&2
  exit 1
fi
echo "== the guest's run, checked here (decoders of the end-to-end cases on the host)"
python3 "$here/vm/results.py" "$results/junit.xml" "$results" "$repo"
status=0
ctest --test-dir "$results" --output-on-failure --no-tests=error || status=1
# A guest that failed in a way no case shows (its job, the machine) fails too.
[ "$guest_status" = 0 ] || { echo "test32: the guest's run ended with exit code $guest_status" >&2; status=1; }
exit $status
