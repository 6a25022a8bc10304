#!/usr/bin/env bash
# The Debian package on this machine: apt-get installs it, the programs run,
# man finds pq640-collect's page, the units are there; apt-get removes it and
# nothing of ours is left but configuration and state. Needs root and
# apt-get; skipped (77) without them. Run by scripts/test (stage "package").
#   tests/install/check_deb.sh PACKAGE.deb
set -euo pipefail
deb=$(realpath "$1")
if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
  echo "package check skipped: needs root and apt-get"
  exit 77
fi
fail() { echo "package check: $*"; exit 1; }
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null
files=$(dpkg -L pq640)
for program in pq640-collect pq640-admin pq640-sim; do
  [ "$(command -v $program)" = "/usr/bin/$program" ] || fail "$program is not on PATH"
  $program --help >/dev/null || fail "$program --help failed"
  [ -f /usr/share/bash-completion/completions/$program ] || fail "no bash completion for $program"
done
pq640-collect --version | grep -q "pq640-collect" || fail "pq640-collect --version"
page=$(man pq640-collect 2>/dev/null) || fail "man pq640-collect finds no page"
grep -q "serve" <<<"$page" || fail "man pq640-collect does not describe serve"
for unit in pq640-collect.service pq640-collect-serve.service; do
  f=/usr/lib/systemd/system/$unit
  [ -f "$f" ] || fail "no $unit"
  grep -q '^User=pq640$' "$f" || fail "$unit does not run as pq640"
  grep -q '^StateDirectory=pq640$' "$f" || fail "$unit has no state directory /var/lib/pq640"
  grep -q '^ExecStart=/usr/bin/pq640-collect ' "$f" || fail "$unit does not start /usr/bin/pq640-collect"
done
grep -q 'ExecStart=.* run ' /usr/lib/systemd/system/pq640-collect.service || fail "the collector unit does not run"
grep -q 'ExecStart=.* serve ' /usr/lib/systemd/system/pq640-collect-serve.service || fail "the serve unit does not serve"
getent passwd pq640 >/dev/null || fail "no pq640 user"
[ -f /usr/share/doc/pq640/collector/collect.toml.example ] || fail "no example configuration"
pkg-config --exists pq640 2>/dev/null || [ -f /usr/lib/*/pkgconfig/pq640.pc ] || fail "no pkg-config file"

# Configuration and state a site would have made: they must survive removal.
mkdir -p /etc/pq640 /var/lib/pq640
[ -f /etc/pq640/collect.toml ] || { echo "# test" > /etc/pq640/collect.toml; made_config=1; }
[ -f /var/lib/pq640/state-marker ] || { echo x > /var/lib/pq640/state-marker; made_state=1; }
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq pq640 >/dev/null
left=()
while IFS= read -r path; do
  [ -f "$path" ] || [ -L "$path" ] && left+=("$path")
done <<<"$files"
[ ${#left[@]} -eq 0 ] || fail "left behind: ${left[*]}"
[ -f /etc/pq640/collect.toml ] && [ -f /var/lib/pq640/state-marker ] || fail "configuration or state was removed"
[ "${made_config:-0}" = 1 ] && rm -f /etc/pq640/collect.toml
[ "${made_state:-0}" = 1 ] && rm -f /var/lib/pq640/state-marker
echo "package check: installed, checked and removed $(basename "$deb")"
