#!/usr/bin/env bash
# The whole program against the cost of reading the files, and against
# rhash, with a hot page cache. Builds three data sets in a temporary
# directory (or WORKDIR, kept for the next run when given):
#   large    4 files of 256 MiB
#   small    20,000 files of 4 KiB
#   install  a tree of 2,000 files from 1 KiB to 64 MiB
# each with its crc.dat (name=CRC, CR LF) and an equivalent SFV, then times
# build/lindqvar, the bare 16 KiB read loop (bench/ReadLoop.cpp) and
# `rhash -c --crc32`, prints the ratios and checks the peak memory of a
# 1,000,000-entry manifest against a 10-entry one.
#
# usage: [ROUNDS=5] [BEFORE=path/to/lindqvar] bench/whole-program.sh [WORKDIR]
#        (needs bench/setup.sh first). BEFORE times an earlier build of
#        lindqvar in the same rounds, to compare a change with what it
#        changes.
#
#        COLD=1 [ROUNDS=7] [SETS="small install large"] [LINDQVAR=path]
#        [BEFORE=path] bench/whole-program.sh [WORKDIR] times lindqvar (and
#        BEFORE) alone on a cold page cache instead: every run is preceded by
#        `sync; echo 3 > /proc/sys/vm/drop_caches` (root only, and it empties
#        the whole machine's cache), one run of each program a round, their
#        order turning each round. LINDQVAR times that build instead of
#        building build/lindqvar.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-}
if [ -z "$work" ]; then
  work=$(mktemp -d /tmp/lindqvar-bench.XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"

cd "$root"
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"

if [ "${COLD:-}" = 1 ]; then
  if [ -n "${LINDQVAR:-}" ]; then
    lindqvar=$(realpath "$LINDQVAR")
  else
    build_programs lindqvar
    lindqvar=$root/build/lindqvar
  fi
  sets=${SETS:-small install large}
  rounds=${ROUNDS:-7}
  # shellcheck disable=SC2086
  bash "$root/bench/datasets.sh" "$work" $sets
  results=$work/results-cold
  rm -rf "$results" && mkdir -p "$results"
  for set in $sets; do
    dir=$work/$set
    echo "== $set, cold: $(wc -l <"$dir/crc.dat") files, $(du -sh --apparent-size "$dir" | cut -f1)"
    commands=(-n lindqvar "cd '$dir' && '$lindqvar' '$dir'; true")
    if [ -n "${BEFORE:-}" ]; then
      commands+=(-n before "cd '$dir' && '$(realpath "$BEFORE")' '$dir'; true")
    fi
    time_cold_in_rounds "$results/$set" "$rounds" "${commands[@]}"
    grep -q '^test=1' "$dir/handler.ini" || { echo "lindqvar did not pass the $set set" >&2; exit 1; }
  done
  # shellcheck disable=SC2086
  python3 - "$results" "$rounds" $sets <<'PY'
import json, statistics, sys
results, rounds, sets = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
for name in sets:
    times = {}
    for round in range(1, rounds + 1):
        for r in json.load(open(f"{results}/{name}.{round}.json"))['results']:
            times.setdefault(r['command'], []).append(r['mean'])
    line = f"{name:8}"
    for command, t in times.items():
        line += f"  {command} {statistics.median(t):.3f}s ({min(t):.3f}-{max(t):.3f})"
    if 'before' in times:
        ratios = [a / b for a, b in zip(times['lindqvar'], times['before'])]
        line += f"  now/before, median of pairs {statistics.median(ratios):.3f}"
    print(line)
PY
  exit 0
fi

build_programs lindqvar
lindqvar=$root/build/lindqvar
read_loop=$root/build-bench/bench/read_loop

bash "$root/bench/datasets.sh" "$work" large small install

# Each set in ROUNDS turning rounds (bench/common.sh).
rounds=${ROUNDS:-5}
results=$work/results
rm -rf "$results" && mkdir -p "$results"
for set in large small install; do
  dir=$work/$set
  echo "== $set: $(wc -l <"$dir/crc.dat") files, $(du -sh --apparent-size "$dir" | cut -f1)"
  (cd "$dir" && "$lindqvar" "$dir" || true)
  if ! grep -q '^test=1' "$dir/handler.ini"; then
    echo "lindqvar did not pass the $set set:" >&2
    cat "$dir/handler.ini" >&2
    exit 1
  fi
  commands=(
    -n lindqvar "cd '$dir' && '$lindqvar' '$dir'; true"
    -n read-loop "cd '$dir' && '$read_loop' crc.dat >/dev/null"
    -n rhash "cd '$dir' && rhash -c --crc32 --skip-ok set.sfv >/dev/null"
  )
  if [ -n "${BEFORE:-}" ]; then
    commands+=(-n before "cd '$dir' && '$BEFORE' '$dir'; true")
  fi
  time_in_rounds "$results/$set" "$rounds" 5 "${commands[@]}"
done

python3 - "$results" "$rounds" <<'PY'
import json, statistics, sys
limits = {'large': 1.15, 'small': 1.5, 'install': 1.15}
print(f"\n{'set':8} {'lindqvar':>10} {'read loop':>10} {'rhash':>10} {'lq/loop':>8} {'rhash/lq':>9}")
ok = True
for name, limit in limits.items():
    means = {}
    for round in range(1, int(sys.argv[2]) + 1):
        for r in json.load(open(f"{sys.argv[1]}/{name}.{round}.json"))['results']:
            means.setdefault(r['command'], []).append(r['mean'])
    lq, loop, rh = (statistics.median(means[k]) for k in ('lindqvar', 'read-loop', 'rhash'))
    verdict = 'ok' if lq / loop <= limit else f'MISSED (target <= {limit})'
    if name == 'large' and rh / lq < 4:
        verdict += ' rhash ratio MISSED (target >= 4)'
    ok = ok and 'MISSED' not in verdict
    if 'before' in means:
        verdict += f"  (before: {statistics.median(means['before']):.3f}s, now/before {lq / statistics.median(means['before']):.3f})"
    print(f"{name:8} {lq:9.3f}s {loop:9.3f}s {rh:9.3f}s {lq / loop:8.2f} {rh / lq:9.2f}  {verdict}")
PY
/usr/bin/python3 "$root/bench/chart.py" whole-program "$results"

# Peak memory does not grow with the manifest: 1,000,000 entries naming the
# same small file against 10 of them.
mem=$work/memory
mkdir -p "$mem"
printf 'hello\n' >"$mem/a.txt"
crc=$(python3 -c 'import zlib; print("%08X" % zlib.crc32(b"hello\n"))')
peak_kib() {
  local entries=$1
  awk -v n="$entries" -v c="$crc" 'BEGIN { for (i = 0; i < n; i++) printf "a.txt=%s\r\n", c }' >"$mem/crc.dat"
  (cd "$mem" && /usr/bin/time -v "$lindqvar" "$mem" 2>&1 >/dev/null | awk '/Maximum resident/ { print $NF }')
  grep -q '^test=1' "$mem/handler.ini" || { echo "memory run did not pass" >&2; exit 1; }
}
small_kib=$(peak_kib 10)
large_kib=$(peak_kib 1000000)
echo
echo "peak RSS: 10 entries ${small_kib} KiB, 1,000,000 entries ${large_kib} KiB," \
  "difference $((large_kib - small_kib)) KiB (target <= 1024)"
