#!/usr/bin/env bash
# Builds the 32-bit lane's guest N times in a row from an empty cache while one
# busy process per core runs beside it, and prints each build's time. The
# guest's first boot (the Wine prefix, made under emulation) is where a busy
# machine hurts: its waits must scale with the guest, not fail for time.
#
#   soak-image.sh N [CACHE_BASE]
# Round R builds into CACHE_BASE-R (default /var/cache/zubo-vm-busy-R), which
# must not exist yet or be empty; the guests are left there (copy one into
# /var/cache/zubo-vm to use it). Each round's output is kept in
# CACHE_BASE-R.log. Exit code 0 only when every round built its guest.
set -euo pipefail
n=${1:?usage: soak-image.sh N [CACHE_BASE]}
[[ $n =~ ^[1-9][0-9]*$ ]] || { echo "soak-image: N must be a number of rounds, not $n" >&2; exit 2; }
base=${2:-/var/cache/zubo-vm-busy}
here=$(cd "$(dirname "$0")" && pwd)
for round in $(seq "$n"); do
  if [ -n "$(ls -A "$base-$round" 2>/dev/null)" ]; then
    echo "soak-image: $base-$round is not empty; every round starts from an empty cache" >&2
    exit 2
  fi
done

# The load: one busy process per core, as long as the rounds run.
source "$here/busy-load.sh"
start_busy_load
cores=$(nproc)
echo "soak-image: $n builds of the guest from an empty cache, beside $cores busy processes (one per core)"

failed=0
for round in $(seq "$n"); do
  cache=$base-$round log=$base-$round.log
  mkdir -p "$cache"
  started=$(date +%s)
  status=0
  ZUBO_VM_CACHE=$cache bash "$here/vm/image.sh" > "$log" 2>&1 || status=$?
  took=$(($(date +%s) - started))
  boot=$(sed -n 's/^zubo-vm: runs \(.*\)x the host.s time.*/\1/p' "$log" | head -1)
  if [ $status = 0 ]; then
    echo "soak-image: round $round/$n built in $took s (guest ${boot:-?}x the host's time): $(tail -1 "$log")"
  else
    failed=$((failed + 1))
    echo "soak-image: round $round/$n FAILED after $took s: $(grep '^vm: .*first boot\|out of time' "$log" | tail -1)"
    echo "soak-image: its output is in $log"
  fi
done
stop_busy_load
[ $failed = 0 ] || { echo "soak-image: $failed of $n builds failed" >&2; exit 1; }
echo "soak-image: all $n builds passed"
