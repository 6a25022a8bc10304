#!/usr/bin/env bash
# The fleet page as a person sees it: 200 terminals in a store made with SQL,
# `serve` on loopback, headless Chromium loads the page, takes a screenshot
# (kept as page-screenshot.png in OUTPUT_DIR for a person to look at) and
# dumps the DOM. Every terminal and the failing badge must be in it, the
# failing terminals first. Skipped (77) without Debian's chromium.
#   page_in_chromium.sh COLLECTOR MAKE_FLEET_STORE OUTPUT_DIR
set -euo pipefail
collector=$1 make_store=$2 out=$3
chromium=$(command -v chromium || true)
if [ -z "$chromium" ]; then
  echo "chromium is not installed (scripts/install-deps installs it); the page was not checked in a browser"
  exit 77
fi
mkdir -p "$out"
work=$(mktemp -d)
serve_pid=
cleanup() {
  [ -n "$serve_pid" ] && kill "$serve_pid" 2>/dev/null && wait "$serve_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$make_store" --collector "$collector" --dir "$work/fleet" --terminals 200 --punches 100000 > "$work/failing.txt"
listen=127.58.9.1:9640
"$collector" serve --listen "$listen" --config "$work/fleet/fleet.toml" > "$out/page-serve.log" 2>&1 &
serve_pid=$!
for _ in $(seq 100); do
  curl -s --noproxy '*' -o /dev/null "http://$listen/healthz" && break
  sleep 0.1
done

# The flags keep the browser to the one loopback page: no updates, sync or other traffic of its own.
timeout 120 "$chromium" --headless --no-sandbox --disable-gpu --disable-background-networking \
  --disable-component-update --disable-sync --no-first-run --user-data-dir="$work/profile" \
  --window-size=1600,1000 --screenshot="$out/page-screenshot.png" --dump-dom "http://$listen/" \
  > "$out/page-dom.html" 2> "$work/chromium.log" || { cat "$work/chromium.log"; exit 1; }
[ -s "$out/page-screenshot.png" ] || { echo "no screenshot"; cat "$work/chromium.log"; exit 1; }

# The text as rendered: tags stripped.
text=$(sed -e 's/<[^>]*>/ /g' "$out/page-dom.html")
missing=0
for i in $(seq 1 200); do
  name=$(printf 'gate-%03d' "$i")
  grep -q " $name " <<<"$text" || { echo "missing from the page: $name"; missing=$((missing + 1)); }
done
[ "$missing" -eq 0 ] || exit 1
grep -q '<span class="badge failing">failing</span>' "$out/page-dom.html" || { echo "no failing badge"; exit 1; }
# The failing terminals (one in twenty) are the first rows of the table.
first_rows=$(grep -o '<tr class="attention"><td title="[^"]*"' "$out/page-dom.html" | head -n 10 | sed 's/.*title="//;s/"//' | sort)
expected=$(sort "$work/failing.txt")
[ "$first_rows" = "$expected" ] || { echo "the failing terminals are not first:"; echo "$first_rows"; exit 1; }
echo "page checked in Chromium; screenshot: $out/page-screenshot.png"
