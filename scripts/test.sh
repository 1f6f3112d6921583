#!/usr/bin/env bash
# Builds everything and runs every test: the release build, then the same
# tests again with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
for preset in release sanitize; do
  echo "== $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

# clang-tidy and cppcheck over the sources the release build compiles.
bash scripts/static-analysis.sh

# Each libFuzzer target for a few seconds, from its seed corpus.
echo "== fuzz"
bash scripts/fuzz.sh
