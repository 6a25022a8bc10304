#!/usr/bin/env bash
# One version everywhere: the project's (CMake), the newest release in
# CHANGELOG.md, the Python package's metadata and __version__, the .NET
# project's, and each program's --version. The licence likewise: LICENSE is
# MIT for "the pq640 authors", and the package metadata say MIT.
set -euo pipefail
source_dir=$1 version=$2
shift 2
failures=0
check() {
  if [ "$2" != "$version" ]; then
    echo "FAIL: $1 says '$2', the project is $version"; failures=$((failures + 1))
  fi
}
check "CHANGELOG.md's newest release" \
  "$(grep -m1 -oP '^## \K[0-9]+\.[0-9]+\.[0-9]+' "$source_dir/CHANGELOG.md" || true)"
check python/pyproject.toml "$(grep -m1 -oP '^version = "\K[^"]+' "$source_dir/python/pyproject.toml" || true)"
check "pq640.__version__" "$(grep -m1 -oP '^__version__ = "\K[^"]+' "$source_dir/python/pq640/__init__.py" || true)"
check dotnet/Pq640.csproj "$(grep -m1 -oP '<Version>\K[^<]+' "$source_dir/dotnet/Pq640.csproj" || true)"
for program in "$@"; do
  printed=$("$program" --version 2>&1 || true)
  check "$(basename "$program") --version" "${printed##* }"
done
grep -qx "MIT License" "$source_dir/LICENSE" && grep -qx "Copyright (c) [0-9]* the pq640 authors" "$source_dir/LICENSE" ||
  { echo "FAIL: LICENSE is not MIT for the pq640 authors"; failures=$((failures + 1)); }
grep -qx 'license = {text = "MIT"}' "$source_dir/python/pyproject.toml" ||
  { echo "FAIL: python/pyproject.toml does not say MIT"; failures=$((failures + 1)); }
grep -q '<PackageLicenseExpression>MIT</PackageLicenseExpression>' "$source_dir/dotnet/Pq640.csproj" ||
  { echo "FAIL: dotnet/Pq640.csproj does not say MIT"; failures=$((failures + 1)); }
[ "$failures" -eq 0 ] || exit 1
echo "version $version everywhere"
