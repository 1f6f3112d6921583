#!/usr/bin/env bash
# Builds the verifier and runs it on the two sample packages in examples/:
# one intact, one with a damaged file. Each run starts in a scratch
# directory, where lindqvar writes its handler.ini; the report is printed.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

cmake --preset release -S "$repo" >/dev/null
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)" --target lindqvar >/dev/null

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
