#!/usr/bin/env bash
# Builds the verifier and crcdat, runs lindqvar on the two sample packages
# in examples/ (one intact, one with a damaged file) and prints each
# handler.ini, then shows what crcdat check says of the damaged one. Each
# run starts in a scratch directory, where lindqvar writes its handler.ini.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

bash "$repo/scripts/build-deps.sh"
cmake --preset release -S "$repo" >/dev/null
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)" --target lindqvar crcdat >/dev/null

start=$(mktemp -d)
trap 'rm -rf "$start"' EXIT
cd "$start"
for sample in sample damaged; do
  echo "== lindqvar $repo/examples/$sample"
  status=0
  "$repo/build/lindqvar" "$repo/examples/$sample" || status=$?
  echo "exit code $status; handler.ini:"
  tr -d '\r' < handler.ini
  echo
done
echo "== crcdat check $repo/examples/damaged"
status=0
"$repo/build/crcdat" check --progress never "$repo/examples/damaged" 2>&1 || status=$?
echo "exit code $status"
