#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one, starting from
# its seed corpus in fuzz/corpus/. New inputs go to a scratch directory, so
# the checked-in corpus only changes by hand.
#
#   scripts/fuzz.sh                 10 seconds per target (the test command)
#   scripts/fuzz.sh --runs 10000000 a long run: that many executions per target
#   scripts/fuzz.sh --seconds 600   or that long per target
set -euo pipefail
cd "$(dirname "$0")/.."

limit=(-max_total_time=10)
case "${1:-}" in
  --runs) limit=(-runs="$2") ;;
  --seconds) limit=(-max_total_time="$2") ;;
  "") ;;
  *) echo "usage: $0 [--runs N | --seconds N]" >&2; exit 2 ;;
esac

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc 2>/dev/null || echo 2)"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for corpus in fuzz/corpus/*/; do
  target=$(basename "$corpus")
  mkdir -p "$scratch/$target"
  echo "== fuzzing $target (${limit[*]})"
  # -max_len keeps inputs small enough for many executions; the reader's
  # chunk boundaries are covered by the unit tests with large files. The
  # command-line splitter needs room past its 4096-byte argument limit.
  max_len=4096
  [ "$target" = SplitCommandLineFuzz ] && max_len=10000
  "build-fuzz/fuzz/$target" "${limit[@]}" -max_len=$max_len -print_final_stats=1 \
      "$scratch/$target" "$corpus" 2>"$scratch/$target.log" || {
    tail -n 40 "$scratch/$target.log"
    echo "fuzz target $target failed" >&2
    exit 1
  }
  grep -E '^stat::number_of_executed_units' "$scratch/$target.log" || true
done
