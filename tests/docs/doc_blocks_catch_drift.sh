#!/usr/bin/env bash
# The documentation test fails when the text drifts from the programs: a
# scratch copy of the repository's root whose README has one command broken
# (an admin command misspelt) must fail at that block, and one whose README
# gains a block without a marker must fail naming it.
set -euo pipefail
source_dir=$1 build=$2 library=$3
runner=$source_dir/tests/docs/doc_blocks.py
failures=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# copy_with_readme NAME: a root of links to the source, README.md a real copy.
copy_with_readme() {
  local root=$scratch/$1
  mkdir -p "$root"
  for entry in "$source_dir"/*; do
    [ "$(basename "$entry")" = build ] || ln -s "$entry" "$root/"
  done
  rm "$root/README.md"
  cp "$source_dir/README.md" "$root/README.md"
  echo "$root"
}
# expect_failure ROOT TEXT: the runner fails on README.md and says TEXT.
expect_failure() {
  local status=0
  timeout 240 /usr/bin/python3 "$runner" --source "$1" --build "$build" --library "$library" README.md \
    >"$scratch/out" 2>&1 || status=$?
  if [ "$status" -ne 1 ]; then
    echo "FAIL: the documentation test exited $status, expected 1"; failures=$((failures + 1))
  fi
  if ! grep -qF "$2" "$scratch/out"; then
    echo "FAIL: the documentation test did not say '$2'"; failures=$((failures + 1))
  fi
  if [ "$failures" -ne 0 ]; then cat "$scratch/out"; fi
}

broken=$(copy_with_readme broken)
line=$(grep -n '^\$ pq640-admin --tcp 127.0.0.1 check$' "$broken/README.md" | head -n 1 | cut -d: -f1)
[ -n "$line" ] || { echo "FAIL: README.md no longer shows '\$ pq640-admin --tcp 127.0.0.1 check'"; exit 1; }
sed -i "${line}s/ check\$/ chek/" "$broken/README.md"
block=$(awk -v stop="$line" 'NR < stop && /^```/ { at = NR } END { print at }' "$broken/README.md")
expect_failure "$broken" "FAIL: README.md:$block: the block failed"

unmarked=$(copy_with_readme unmarked)
printf '\nOne more example:\n\n```sh\npq640-admin --help\n```\n' >>"$unmarked/README.md"
fence=$(grep -c '' "$unmarked/README.md")
expect_failure "$unmarked" "README.md:$((fence - 2)): no doc-test marker before this block"

[ "$failures" -eq 0 ] || exit 1
echo "the documentation test fails on a broken block and on an unmarked one"
