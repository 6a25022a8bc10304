#!/usr/bin/env bash
# python/examples/punches_to_hr.py over the collector's export --after cursor:
# every stored punch reaches the HR inbox once, in seq order, with the in/out
# words of the map; a second run finds nothing new; a new punch is the only
# one delivered next; a refused hand-off (an HR endpoint that is not there)
# exits 1 with the cursor where it was, and the next run delivers from there.
set -euo pipefail
collect=$1 simulator=$2 admin=$3
example=$(cd "$(dirname "$0")/../.." && pwd)/python/examples/punches_to_hr.py
address=127.61.0.1
work=$(mktemp -d)
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }

"$simulator" --listen "$address" --users 7 --io-records 250 >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do grep -qs "listening" "$work/sim.log" && break; sleep 0.1; done
grep -qs "listening" "$work/sim.log" || { cat "$work/sim.log"; exit 1; }

cd "$work"
mkdir inbox
printf '[store]\nurl = "sqlite:att.db"\n[[terminal]]\nname = "gate"\ntcp = "%s"\n' "$address" >c.toml
timeout 120 "$collect" run --once --config c.toml >/dev/null
hr() { timeout 120 python3 "$example" --config c.toml --cursor hr.cursor --collect "$collect" "$@"; }

# Everything stored, in batches, with the map's words.
hr --out-dir inbox --in-out 0=in,1=out --batch 100 >first.out
[ "$(ls inbox | wc -l)" -eq 3 ] || fail "250 punches in batches of 100 are not 3 files: $(ls inbox)"
summary() {
  python3 - "$@" <<'PY'
import glob, json, sys
punches = [p for f in sorted(glob.glob("inbox/*.json")) for p in json.load(open(f))]
seqs = [p["seq"] for p in punches]
states = {(p["in_out_state"], p["state"]) for p in punches}
print(len(punches), len(set(seqs)), seqs == sorted(seqs), sorted(states))
PY
}
[ "$(summary)" = "250 250 True [(0, 'in'), (1, 'out')]" ] || fail "inbox after the first run: $(summary)"
[ "$(cat hr.cursor)" = "$(python3 -c 'import json,sys; print(max(r["seq"] for r in json.load(sys.stdin)))' \
  < <("$collect" export --extra --json --config c.toml))" ] || fail "the cursor is not the last seq stored"

# Nothing new: nothing delivered.
[ "$(hr --out-dir inbox)" = "punches_to_hr: nothing new after seq $(cat hr.cursor)" ] || fail "second run"

# One new punch is the one delivered; a refused hand-off keeps the cursor.
printf '{"time": "%s", "user_id": 3, "verification": 0, "in_out_state": 1, "work_code": 0}\n' \
  "$(date '+%Y-%m-%d %H:%M:%S' -d '-5 sec')" >punch.json
timeout 60 "$admin" --tcp "$address" logs io add punch.json >/dev/null
timeout 120 "$collect" run --once --config c.toml >/dev/null
before=$(cat hr.cursor)
status=0
hr --post "http://127.61.0.2:9/punches" 2>refused.err || status=$?
[ "$status" -eq 1 ] || fail "a refused POST exited $status, expected 1"
grep -q "the cursor stays at seq $before" refused.err || fail "refusal message: $(cat refused.err)"
[ "$(cat hr.cursor)" = "$before" ] || fail "a refused batch moved the cursor"
hr --out-dir inbox --in-out 0=in,1=out >third.out
# (seq numbers are the store's, shared with the administrator log: not contiguous)
[[ "$(cat third.out)" =~ ^punches_to_hr:\ 1\ punches\ \(seq\ ([0-9]+)\.\.([0-9]+)\) ]] &&
  [ "${BASH_REMATCH[1]}" = "${BASH_REMATCH[2]}" ] && [ "${BASH_REMATCH[1]}" -gt "$before" ] ||
  fail "third run: $(cat third.out)"
[ "$(summary)" = "251 251 True [(0, 'in'), (1, 'out')]" ] || fail "inbox at the end: $(summary)"

# Usage errors are exit 2 with the rule.
status=0
hr --out-dir inbox --in-out 0=in,x=out 2>usage.err || status=$?
[ "$status" -eq 2 ] && grep -q "codes 0..255" usage.err || fail "a bad --in-out: exit $status, $(cat usage.err)"

[ "$failures" -eq 0 ] || exit 1
echo "punches_to_hr: each punch delivered once"
