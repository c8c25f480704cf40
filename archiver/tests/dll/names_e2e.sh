#!/usr/bin/env bash
# End to end: a folder of names outside code page 932 (accented Latin, simplified
# Chinese, an emoji, the wave dash) and beside them names their CP932 forms would
# equal, packed by UNLHA32.DLL under Wine (the test NamesDll.EndToEndWineHalf), then
# extracted on the host: by bsdtar without any charset option, which reads the UTF-16
# names, to every name and byte of the folder; by lhasa and 7z, which read the CP932
# names only, to every file under a name of its own.
#
#   names_e2e.sh TEST.EXE DLL_FOLDER [BUILD_DIR]
#   TEST.EXE is unlha32_names_tests.exe, DLL_FOLDER the folder of the UNLHA32.DLL it
#   loads; the Wine is the one for TEST.EXE (scripts/wine-env.sh, prefix in BUILD_DIR).
#
# With ZUBO_E2E_HANDOFF=DIR the run stops after the Wine half and leaves its work in
# DIR/Names for the decoders' half, run later (on a machine that sees the same paths) as
#   names_e2e.sh --check DIR/Names
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "$1" = --check ]; then
  work=$(cd "$2" && pwd)
  [ -f "$work/state" ] || fail "$work holds no finished Wine half"
  phase=check
else
  test_exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1") dll_folder=$(cd "$2" && pwd)
  [ -f "$test_exe" ] || fail "$test_exe is missing"
  [ -f "$dll_folder/UNLHA32.DLL" ] || fail "no UNLHA32.DLL in $dll_folder"
  arch=$(bash "$here/../../../scripts/pe-arch.sh" "$test_exe")
  source "$here/../../../scripts/wine-env.sh" "${3:-${ZUBO_BUILD_DIR:-$here/../../../build}}" "$arch"
  if [ -n "${ZUBO_E2E_HANDOFF:-}" ]; then
    phase=wine
    work=$ZUBO_E2E_HANDOFF/Names
    rm -rf "$work"
    mkdir -p "$work"
  else
    phase=both
    work=$(mktemp -d /tmp/zubo-names-e2e.XXXXXX)
  fi
fi
cleanup() {
  if [ "$phase" = both ]; then rm -rf "$work"; fi
  if [ -n "${ZUBO_XVFB_PID:-}" ]; then kill "$ZUBO_XVFB_PID" 2>/dev/null || true; fi
}
trap cleanup EXIT

if [ "$phase" != check ]; then
  zubo_display
  zubo_wine_prefix
  # The test loads UNLHA32.DLL by name from the folder it runs in. Its output goes
  # through a file: a Wine process it starts may keep a pipe open.
  winwork="Z:${work//\//\\}"
  (cd "$dll_folder" && ZUBO_NAMES_E2E_DIR=$winwork "$WINE" "$test_exe" --gtest_filter=NamesDll.EndToEndWineHalf \
    </dev/null >"$work/wine.out" 2>&1) || { cat "$work/wine.out"; fail "the Wine half failed"; }
  cat "$work/wine.out"
  grep -q '^\[  PASSED  \] 1 test' "$work/wine.out" || fail "the Wine half ran no test"
  [ -s "$work/x.lzh" ] || fail "no archive at $work/x.lzh"
  echo "wine half done" > "$work/state"
  if [ "$phase" = wine ]; then
    echo "the Wine half is done; the decoders' half: $0 --check $work"
    exit 0
  fi
fi

# Names (decoded from the given charset), folders and contents of a tree; with the
# charset "-", the contents of its files alone.
manifest() { python3 "$here/../../../tests/e2e/tree_manifest.py" "$1" "$2"; }
archive=$work/x.lzh
manifest "$work/src" utf-8 > "$work/expected.txt"
manifest "$work/src" - > "$work/expected-contents.txt"
rm -rf "$work/by-bsdtar" "$work/by-lhasa" "$work/by-7z"
mkdir "$work/by-bsdtar" "$work/by-lhasa" "$work/by-7z"
bsdtar -xf "$archive" -C "$work/by-bsdtar" || fail "bsdtar cannot extract the archive"
manifest "$work/by-bsdtar" utf-8 > "$work/bsdtar.txt"
(cd "$work/by-lhasa" && lhasa xq "$archive") || fail "lhasa cannot extract the archive"
manifest "$work/by-lhasa" - > "$work/lhasa.txt"
7z x -bd -y -o"$work/by-7z" "$archive" > "$work/7z.out" || fail "7z cannot extract the archive: $(cat "$work/7z.out")"
manifest "$work/by-7z" - > "$work/7z.txt"

status=0
for decoder in bsdtar lhasa 7z; do
  want=$work/expected-contents.txt
  [ $decoder = bsdtar ] && want=$work/expected.txt
  if ! diff -u "$want" "$work/$decoder.txt"; then
    echo "FAIL: $decoder gives back a different tree" >&2
    status=1
  fi
done
[ $status = 0 ] && echo "PASS: names ($(grep -c . "$work/expected.txt") names)"
exit $status
