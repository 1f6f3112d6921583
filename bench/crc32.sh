#!/usr/bin/env bash
# Builds the benchmarks in build-bench/ and runs the CRC-32 benchmark.
# Extra arguments go to Google Benchmark (e.g. --benchmark_filter=Kernel).
# The results are also written as JSON to build-bench/crc32.json and drawn
# into bench/charts/crc32-throughput.svg (bench/chart.py); a run given its
# own --benchmark_out keeps that file and draws no chart.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DLINDQVAR_TESTS=OFF -DLINDQVAR_BENCH=ON >/dev/null
cmake --build build-bench -j "$(nproc 2>/dev/null || echo 2)" --target crc32_benchmark read_loop lindqvar

out=build-bench/crc32.json
for argument in "$@"; do
  case $argument in
    --benchmark_out=* | --benchmark_out_format=*) out= ;;
  esac
done
if [ -z "$out" ]; then
  exec build-bench/bench/crc32_benchmark --benchmark_counters_tabular=true "$@"
fi
build-bench/bench/crc32_benchmark --benchmark_counters_tabular=true \
  --benchmark_out="$out" --benchmark_out_format=json "$@"
/usr/bin/python3 bench/chart.py crc32 "$out"
