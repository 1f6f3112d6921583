#!/usr/bin/env bash
# Builds the benchmarks in build-bench/ and runs the CRC-32 benchmark.
# Extra arguments go to Google Benchmark (e.g. --benchmark_filter=Kernel).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DLINDQVAR_TESTS=OFF -DLINDQVAR_BENCH=ON >/dev/null
cmake --build build-bench -j "$(nproc 2>/dev/null || echo 2)" --target crc32_benchmark read_loop lindqvar
exec build-bench/bench/crc32_benchmark --benchmark_counters_tabular=true "$@"
