#!/usr/bin/env bash
# Runs the Windows lanes N times in a row while a CPU load keeps every core
# busy beside them, and prints each failure with its round and case name. A
# case that waits on the clock, or takes a state for granted that a busy
# machine has not reached yet, fails here where a single quiet run passes.
#
#   soak.sh N [BUILD]
# The lanes are run-tests.sh's: win64 and win32 (ZUBO_SOAK_LANES names
# others, e.g. "win64"). The trees must be built (make all, make dist).
# Each round's whole output is kept in BUILD/soak/round-R.log. Exit code 0
# only when every round passed.
set -euo pipefail
n=${1:?usage: soak.sh N [BUILD]}
[[ $n =~ ^[1-9][0-9]*$ ]] || { echo "soak: N must be a number of rounds, not $n" >&2; exit 2; }
build=$(cd "${2:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
read -r -a lanes <<< "${ZUBO_SOAK_LANES:-win64 win32}"
logs=$build/soak
rm -rf "$logs"
mkdir -p "$logs"

# The load: one busy process per core, as long as the rounds run.
source "$here/busy-load.sh"
start_busy_load
cores=$(nproc)
echo "soak: $n rounds of the lanes ${lanes[*]}, beside $cores busy processes (one per core)"

failed_rounds=0 failures=0
for round in $(seq "$n"); do
  log=$logs/round-$round.log
  status=0
  bash "$here/run-tests.sh" "$build" "${lanes[@]}" > "$log" 2>&1 || status=$?
  # ctest's summary names each failed case: "	 15 - HelpViewer.FinderAndIndex (Failed)".
  mapfile -t cases < <(sed -n 's/^[[:space:]]*[0-9][0-9]* - \(.*\)$/\1/p' "$log")
  passed=$(grep -c 'tests passed, 0 tests failed' "$log" || true)
  if [ "$status" = 0 ]; then
    echo "soak: round $round/$n passed ($passed lane summaries without a failure)"
    continue
  fi
  failed_rounds=$((failed_rounds + 1))
  for case in "${cases[@]}"; do
    echo "soak: round $round/$n FAILED $case"
    failures=$((failures + 1))
  done
  if [ ${#cases[@]} -eq 0 ]; then
    echo "soak: round $round/$n FAILED outside any case (exit code $status): see $log"
    failures=$((failures + 1))
  fi
done

stop_busy_load
if [ $failures = 0 ]; then
  echo "soak: all $n rounds passed (lanes ${lanes[*]}, $cores busy processes beside them)"
else
  echo "soak: $failures failures in $failed_rounds of $n rounds (lanes ${lanes[*]}); logs in $logs"
  exit 1
fi
