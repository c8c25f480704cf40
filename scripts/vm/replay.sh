#!/usr/bin/env bash
# One test case of the guest's run, as the host's ctest sees it: prints what
# the case printed in the guest and ends with its exit code; when a command
# follows (the decoders' half of an end-to-end case) and the guest's part
# passed, runs that command here and ends with its exit code instead.
#   replay.sh CASE_DIR STEM [COMMAND...]
dir=$1 stem=$2
shift 2
cat "$dir/$stem.out"
status=$(cat "$dir/$stem.status" 2>/dev/null || echo 1)
[ "$status" = 0 ] || exit "$status"
[ $# -eq 0 ] && exit 0
echo "== on the host: $*"
exec "$@"
