# Sourced by the soak scripts: start_busy_load keeps every core busy (one
# spinning process per core) until the script exits.
busy_load=()
stop_busy_load() { [ ${#busy_load[@]} -eq 0 ] || kill "${busy_load[@]}" 2>/dev/null || true; }
start_busy_load() {
  trap stop_busy_load EXIT
  trap 'exit 130' INT TERM
  local _
  for _ in $(seq "$(nproc)"); do
    bash -c 'while :; do :; done' &
    busy_load+=($!)
  done
}
