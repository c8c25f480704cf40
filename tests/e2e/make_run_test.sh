#!/usr/bin/env bash
# `make run` as the README shows it: ARGS reaches the program as written, and
# the program's list holds every item. Runs make in SOURCE on the build tree
# BUILD_DIR (already built: make's own build step then has nothing to do),
# without a display, so that run-zubo.sh reports the list and closes the
# program by itself.
#
#   make_run_test.sh CASE SOURCE BUILD_DIR
#   CASE: readme   the README's example (Windows paths with backslashes, in
#                  single quotes), its folder Z:\tmp\ replaced by one of ours
#         unix     the same items as paths of this machine, one absolute and
#                  one relative to SOURCE, where make runs
set -euo pipefail
case=$1
src=$(cd "$2" && pwd)
build=$(cd "$3" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d /tmp/zubo-make-run.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/folder"
printf 'a\n' > "$work/a.txt"
windows_work='Z:'"${work//\//\\}"
expected=$(printf '%s\n' "$windows_work\\a.txt" "$windows_work\\folder")

case $case in
  readme)
    # The example as the README writes it: make run ARGS='...'
    example=$(grep -o "make run ARGS='[^']*'" "$src/README.md" | head -1 | sed "s/^make run ARGS='//; s/'$//")
    [ -n "$example" ] || fail "README.md shows no make run ARGS='...' example"
    [[ $example == *'Z:\tmp\'* ]] || fail "the README's example names nothing in Z:\\tmp\\: $example"
    args=${example//'Z:\tmp\'/$windows_work\\}
    ;;
  unix)
    args="$work/a.txt $(realpath --relative-to="$src" "$work/folder")"
    ;;
  *) fail "no case $case" ;;
esac
echo "== make run ARGS='$args'"

# A run of our own: no display (run-zubo.sh makes one and reports the list),
# and none of the calling make's job server.
set +e
env -u DISPLAY -u MAKEFLAGS -u MAKELEVEL -u MFLAGS \
  make -C "$src" --no-print-directory run BUILD="$build" ARGS="$args" > "$work/out" 2>&1
status=$?
set -e
cat "$work/out"
[ $status = 0 ] || fail "make run ended with exit code $status"
items=$(sed -n 's/^  item\t//p' "$work/out")
[ "$items" = "$expected" ] || fail "the list holds
$items
instead of
$expected"
grep -q '^  box' "$work/out" && fail "the program showed a box at start-up"
echo "PASS: $case"
