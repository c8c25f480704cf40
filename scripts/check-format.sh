#!/usr/bin/env bash
# Fails when a C or C++ file differs from the project's style (.clang-format).
#   bash scripts/check-format.sh            every tracked file
#   bash scripts/check-format.sh REV        only the files changed since REV
# `make test` runs it on every file: the whole tree is kept formatted, so the
# files a change touches are always among those checked.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -gt 0 ]; then
  mapfile -t files < <(git diff --name-only --diff-filter=d "$1" -- '*.c' '*.cpp' '*.h')
else
  mapfile -t files < <(git ls-files -- '*.c' '*.cpp' '*.h')
fi
[ ${#files[@]} -gt 0 ] || { echo "format: no C or C++ file to check"; exit 0; }
bad=()
for f in "${files[@]}"; do
  clang-format --style=file "$f" | cmp -s - "$f" || bad+=("$f")
done
if [ ${#bad[@]} -gt 0 ]; then
  echo "format: these files differ from .clang-format (fix with clang-format -i FILE):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "format: ${#files[@]} files as .clang-format has them"
