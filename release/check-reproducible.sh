#!/usr/bin/env bash
# Shows that the release archives are reproducible: clones the current commit
# twice, into folders of different names and depths, runs `make dist` in each,
# and compares the archives byte for byte (and the files in them, to name the
# culprit when they differ).
#
#   release/check-reproducible.sh [COMMIT]      (default HEAD)
# Takes two builds of the shipped programs: minutes, not for `make test`.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$repo" rev-parse "${1:-HEAD}")
work=$(mktemp -d /tmp/zubo-reproducible.XXXXXX)
trap 'rm -rf "$work"' EXIT
trees=("$work/a" "$work/second/clone/b")
for tree in "${trees[@]}"; do
  git clone -q --no-checkout "$repo" "$tree"
  git -C "$tree" checkout -q "$commit"
  echo "== make dist in $tree"
  make -C "$tree" dist JOBS="${JOBS:-2}" >"$tree.log" 2>&1 || { tail -20 "$tree.log"; echo "FAIL: make dist in $tree" >&2; exit 1; }
done
status=0
for zip in "${trees[0]}"/dist/*.zip; do
  name=$(basename "$zip")
  other=${trees[1]}/dist/$name
  if cmp -s "$zip" "$other"; then
    echo "same: $name ($(sha256sum < "$zip" | cut -c1-16))"
  else
    status=1
    echo "DIFFERENT: $name" >&2
    python3 - "$zip" "$other" <<'PY' >&2
import sys, zipfile
a, b = (zipfile.ZipFile(p) for p in sys.argv[1:3])
for x, y in zip(a.infolist(), b.infolist()):
    what = [w for w, p, q in (("name", x.filename, y.filename), ("date", x.date_time, y.date_time),
                              ("mode", x.external_attr, y.external_attr), ("bytes", a.read(x), b.read(y))) if p != q]
    if what:
        print("  %s: %s differ" % (x.filename, ", ".join(what)))
if len(a.infolist()) != len(b.infolist()):
    print("  the archives hold %d and %d entries" % (len(a.infolist()), len(b.infolist())))
PY
  fi
done
[ -n "$(ls "${trees[0]}"/dist/*.zip 2>/dev/null)" ] || { echo "FAIL: no archives were made" >&2; exit 1; }
exit $status
