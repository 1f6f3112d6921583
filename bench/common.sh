# Sourced by the whole-program benchmarks, from the project's root.

# Builds `target` of the release preset (build/) and the bare read loop
# (build-bench/bench/read_loop).
build_programs() {
  local target=$1
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)" --target "$target" >/dev/null
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DLINDQVAR_TESTS=OFF -DLINDQVAR_BENCH=ON >/dev/null
  cmake --build build-bench --target read_loop >/dev/null
}

# hyperfine times one command's
# runs back to back. On a shared virtual machine the speed of the whole
# machine drifts over tens of seconds, which would favour whichever command
# ran in a fast spell; so a set is timed in several short rounds, the
# commands' order turning each round, and the median of the rounds' means is
# what counts.
#
#   time_in_rounds OUT ROUNDS RUNS -n NAME COMMAND [-n NAME COMMAND ...]
#
# writes OUT.1.json ... OUT.ROUNDS.json (hyperfine's JSON), RUNS runs of
# each command a round.
time_in_rounds() {
  local out=$1 rounds=$2 runs=$3
  shift 3
  local commands=("$@")
  local count=$(( ${#commands[@]} / 3 ))
  local round shift_by
  for round in $(seq "$rounds"); do
    shift_by=$(( (round - 1) % count * 3 ))
    hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$out.$round.json" \
      "${commands[@]:shift_by}" "${commands[@]:0:shift_by}" | grep -E '^(Benchmark|  Time)'
  done
}

# The same on a cold page cache: one run of each command a round, every run
# preceded by `sync; echo 3 > /proc/sys/vm/drop_caches` (root only; it
# empties the whole machine's cache), the commands' order turning each
# round, so that each round pairs the commands under the same conditions.
#
#   time_cold_in_rounds OUT ROUNDS -n NAME COMMAND [-n NAME COMMAND ...]
time_cold_in_rounds() {
  local out=$1 rounds=$2
  shift 2
  local commands=("$@")
  local count=$(( ${#commands[@]} / 3 ))
  local round shift_by
  for round in $(seq "$rounds"); do
    shift_by=$(( (round - 1) % count * 3 ))
    hyperfine --style none --runs 1 --prepare 'sync; echo 3 > /proc/sys/vm/drop_caches' \
      --export-json "$out.$round.json" "${commands[@]:shift_by}" "${commands[@]:0:shift_by}"
  done
}
