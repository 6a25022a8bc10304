#!/usr/bin/env bash
# Runs a Windows test program under Wine against the native Linux simulator:
#   with_simulator.sh SIMULATOR tcp ADDRESS[,ADDRESS...] [SIM-OPTION...] -- PROGRAM [ARGS...]
#   with_simulator.sh SIMULATOR serial N [SIM-OPTION...] -- PROGRAM [ARGS...]
# ADDRESS is 127.x.y.z; a list starts one simulator on each address, all with
# the same SIM-OPTIONs (store options such as --users 300). For serial, the
# simulator's pseudo-terminal is linked as $WINEPREFIX/dosdevices/comN, which
# Wine opens as \\.\COMn. PROGRAM learns the link from PQ640_TEST_LINK,
# PQ640_TEST_ADDRESS (the first address), PQ640_TEST_ADDRESSES (all of them,
# comma-separated) or PQ640_TEST_COM_PORT, and PQ640_TEST_TERMINAL_ID. The
# simulators are stopped however PROGRAM ends.
set -euo pipefail
sim=$1 link=$2 where=$3
shift 3
extra=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do extra+=("$1"); shift; done
[ "${1:-}" = "--" ] && shift
terminal_id=23
export PQ640_TEST_LINK=$link PQ640_TEST_TERMINAL_ID=$terminal_id
: "${WINEPREFIX:?set WINEPREFIX to the Wine prefix of the tests}"

starts=()  # one argument list per simulator, separated by spaces (no spaces inside)
case $link in
  tcp)
    IFS=, read -r -a addresses <<<"$where"
    # Loopback only: nothing here may reach a real network.
    for address in "${addresses[@]}"; do
      [[ $address =~ ^127\.[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "not a loopback address: $address"; exit 2; }
      starts+=("--listen $address")
    done
    export PQ640_TEST_ADDRESS=${addresses[0]} PQ640_TEST_ADDRESSES=$where
    ;;
  serial)
    [[ $where =~ ^[0-9]+$ ]] || { echo "not a COM number: $where"; exit 2; }
    export PQ640_TEST_COM_PORT=$where
    starts+=("--serial --link $WINEPREFIX/dosdevices/com$where")
    ;;
  *) echo "usage: see the comment at the top of $0" >&2; exit 2 ;;
esac

pids=() logs=()
stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -f "${logs[@]}"
}
trap stop_all EXIT
for start in "${starts[@]}"; do
  log=$(mktemp)
  logs+=("$log")
  # shellcheck disable=SC2086  # the list is split on purpose
  "$sim" $start ${extra[@]+"${extra[@]}"} --id "$terminal_id" >"$log" 2>&1 &
  pids+=($!)
done
for i in "${!pids[@]}"; do
  for _ in $(seq 100); do
    grep -q "pq640-sim: \(listening\|serial\)" "${logs[$i]}" && break
    kill -0 "${pids[$i]}" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q "pq640-sim: \(listening\|serial\)" "${logs[$i]}"; then
    echo "the simulator (${starts[$i]}) did not start:"
    cat "${logs[$i]}"
    exit 1
  fi
done

"$(dirname "$0")/wine_run.sh" "$@"
