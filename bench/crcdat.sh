#!/usr/bin/env bash
# crcdat create and check against what reading the files costs and against
# the peers, with a hot page cache, on the data sets of bench/datasets.sh:
#   create        crcdat create of the tree, to a manifest outside it
#   check         crcdat check --status of the tree's crc.dat
#   check -j1     the same with one worker
#   in-turn       create and check built without io_uring (LINDQVAR_IO_URING
#                 =OFF), reading each file in turn: what the queue of many
#                 reads gains
#   before        create and check of an earlier build, when BEFORE names its
#                 crcdat
#   limit         the same files read whole with crcdat's read plan (256 KiB
#                 blocks, one thread per CPU) and the engine's CRC, nothing
#                 else: bench/ReadLoop.cpp --crc --threads N --block 262144
#   limit+checks  the limit with the two calls the verifier's judgement adds
#                 to each file: the existence test (stat) and the lock (flock)
#   limit -j1     the limit on one thread, for what two threads can gain
#   read          the same without the CRC
#   rhash -r      rhash -r --crc32 of the tree (creates a list)
#   rhash -c      rhash -c --crc32 of the tree's SFV
#   7zz h         7-Zip's CRC32 of every file
#   b3sum         BLAKE3 of every file, on as many threads as CPUs
# Each set is timed in ROUNDS short hyperfine rounds whose command order
# turns, and the medians of the rounds' means count. Then create and check,
# in turn and before on the small and install sets with the page cache
# dropped before every run, in COLD_ROUNDS rounds (0: none), each round a
# pair of every two commands. Then the peak memory of check over a
# 1,000,000-entry manifest against a 10-entry one, and of create over a
# tree of 100,000 files.
#
# usage: [ROUNDS=3] [COLD_ROUNDS=7] [BEFORE=path/to/crcdat] bench/crcdat.sh [WORKDIR]
#        (as root, to install the peers and to drop the page cache)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-}
if [ -z "$work" ]; then
  work=$(mktemp -d /tmp/crcdat-bench.XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"

bash "$root/packaging/ensure-packages.sh" "the crcdat benchmark" hyperfine rhash 7zip b3sum time

cd "$root"
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
build_programs crcdat
crcdat=$root/build/crcdat
read_loop=$root/build-bench/bench/read_loop
cpus=$(nproc)
cmake -S . -B build-bench-in-turn -DCMAKE_BUILD_TYPE=Release -DLINDQVAR_TESTS=OFF -DLINDQVAR_IO_URING=OFF >/dev/null
cmake --build build-bench-in-turn --target crcdat >/dev/null
in_turn=$root/build-bench-in-turn/crcdat
before=""
if [ -n "${BEFORE:-}" ]; then
  before=$(realpath "$BEFORE")
fi
# The commands of each crcdat that is timed: NAME-SUFFIX, the program.
programs=(create check "$crcdat" create-in-turn check-in-turn "$in_turn")
if [ -n "$before" ]; then
  programs+=(create-before check-before "$before")
fi
crcdat_commands() {
  local dir=$1 set=$2 i
  for ((i = 0; i < ${#programs[@]}; i += 3)); do
    printf '%s\0' -n "${programs[i]}" \
      "'${programs[i + 2]}' create --progress never --force -o '$work/$set.out' '$dir' 2>/dev/null" \
      -n "${programs[i + 1]}" "cd '$dir' && '${programs[i + 2]}' check --status '$dir'"
  done
}

bash "$root/bench/datasets.sh" "$work" large small install

rounds=${ROUNDS:-3}
results=$work/crcdat-results
rm -rf "$results" && mkdir -p "$results"
for set in large small install; do
  dir=$work/$set
  tr -d '\r' <"$dir/crc.dat" | sed 's/=[0-9A-F]*$//' >"$work/$set.files"
  echo "== $set: $(wc -l <"$dir/crc.dat") files, $(du -sh --apparent-size "$dir" | cut -f1)"
  "$crcdat" check --status "$dir" || { echo "crcdat check did not pass the $set set" >&2; exit 1; }
  mapfile -d '' commands < <(crcdat_commands "$dir" "$set")
  commands+=(
    -n check-j1 "cd '$dir' && '$crcdat' check -j 1 --status '$dir'"
    -n limit "cd '$dir' && '$read_loop' --crc --threads $cpus --block 262144 crc.dat >/dev/null"
    -n limit-checks "cd '$dir' && '$read_loop' --crc --checks --threads $cpus --block 262144 crc.dat >/dev/null"
    -n limit-j1 "cd '$dir' && '$read_loop' --crc --threads 1 --block 262144 crc.dat >/dev/null"
    -n read "cd '$dir' && '$read_loop' --threads $cpus --block 262144 crc.dat >/dev/null"
    -n rhash-r "rhash -r --crc32 '$dir' >/dev/null"
    -n rhash-c "cd '$dir' && rhash -c --crc32 --skip-ok set.sfv >/dev/null"
    -n 7zz "cd '$dir' && 7zz h -scrcCRC32 -i@'$work/$set.files' >/dev/null"
    -n b3sum "cd '$dir' && xargs -a '$work/$set.files' -d '\n' b3sum --num-threads $cpus >/dev/null"
  )
  time_in_rounds "$results/$set" "$rounds" 3 "${commands[@]}"
done

python3 - "$results" "$rounds" <<'PY'
import json, statistics, sys
results, rounds = sys.argv[1], int(sys.argv[2])
print()
print(f"{'set':8} {'create':>7} {'check':>7} {'limit':>7} {'+checks':>7} {'read':>7} | {'cr/lim':>6} {'ch/lim':>6} "
      f"{'ch/+chk':>7} {'ch/read':>7} {'j2 gain':>7} {'lim j2':>6} | {'rhash-r':>7} {'rhash-c':>7} {'7zz':>5} {'b3sum':>5}"
      f" | {'cr/turn':>7} {'ch/turn':>7} {'cr/bef':>6} {'ch/bef':>6}")
misses = []
for name in ('large', 'small', 'install'):
    means = {}
    for r in range(1, rounds + 1):
        for result in json.load(open(f"{results}/{name}.{r}.json"))['results']:
            means.setdefault(result['command'], []).append(result['mean'])
    m = {k: statistics.median(v) for k, v in means.items()}
    cr, ch, lim = m['create'], m['check'], m['limit']
    row = {
        'cr/lim': cr / lim, 'ch/lim': ch / lim, 'ch/+chk': ch / m['limit-checks'], 'ch/read': ch / m['read'],
        'j2 gain': m['check-j1'] / ch, 'lim j2': m['limit-j1'] / lim,
        'rhash-r': m['rhash-r'] / cr, 'rhash-c': m['rhash-c'] / ch, '7zz': m['7zz'] / ch, 'b3sum': m['b3sum'] / ch,
    }
    print(f"{name:8} {cr:6.3f}s {ch:6.3f}s {lim:6.3f}s {m['limit-checks']:6.3f}s {m['read']:6.3f}s | "
          f"{row['cr/lim']:6.2f} {row['ch/lim']:6.2f} {row['ch/+chk']:7.2f} {row['ch/read']:7.2f} "
          f"{row['j2 gain']:7.2f} {row['lim j2']:6.2f} | "
          f"{row['rhash-r']:6.1f}x {row['rhash-c']:6.1f}x {row['7zz']:4.1f}x {row['b3sum']:4.1f}x | "
          f"{cr / m['create-in-turn']:7.2f} {ch / m['check-in-turn']:7.2f} "
          + (f"{cr / m['create-before']:6.2f} {ch / m['check-before']:6.2f}" if 'check-before' in m else f"{'-':>6} {'-':>6}"))
    if 'check-before' in m:
        for key, command, now in (('create', 'create-before', cr), ('check', 'check-before', ch)):
            if now / m[command] > 1.05:
                misses.append(f"{name} {key} {now / m[command]:.2f}x the earlier build's")
    for key, limit in (('cr/lim', 1.10), ('ch/lim', 1.10)):
        if row[key] > limit:
            misses.append(f"{name} {key} {row[key]:.2f} > {limit}")
    if name != 'small' and row['j2 gain'] < 1.7:
        misses.append(f"{name} -j 2 gain {row['j2 gain']:.2f} < 1.7 (the limit's own: {row['lim j2']:.2f})")
    for key, limit in (('rhash-r', 10), ('rhash-c', 10), ('7zz', 5), ('b3sum', 5)):
        if row[key] < limit:
            misses.append(f"{name} {key} {row[key]:.1f}x < {limit}x")
print("\ntargets: " + ("all met" if not misses else "missed: " + "; ".join(misses)))
PY
/usr/bin/python3 "$root/bench/chart.py" whole-program "$results" --name crcdat \
  --commands create,check,create-in-turn,check-in-turn,limit,limit-checks,read,rhash-r,rhash-c,7zz,b3sum

# Cold: every run starts with the page cache dropped. The host of a virtual
# machine may cache its disk, so cold figures swing from run to run: only
# the pairs of one round compare.
cold_rounds=${COLD_ROUNDS:-7}
if [ "$cold_rounds" -gt 0 ]; then
  cold=$work/crcdat-cold
  rm -rf "$cold" && mkdir -p "$cold"
  for set in small install; do
    dir=$work/$set
    echo "== $set, page cache dropped before every run"
    mapfile -d '' commands < <(crcdat_commands "$dir" "$set")
    time_cold_in_rounds "$cold/$set" "$cold_rounds" "${commands[@]}"
  done
  python3 - "$cold" "$cold_rounds" <<'PY'
import json, statistics, sys
cold, rounds = sys.argv[1], int(sys.argv[2])
print()
misses = []
for name in ('small', 'install'):
    times = {}
    for r in range(1, rounds + 1):
        for result in json.load(open(f"{cold}/{name}.{r}.json"))['results']:
            times.setdefault(result['command'], []).append(result['mean'])
    print(f"{name}, cold, {rounds} rounds: median (min-max) s; in a round's pair, the other's time / this one's")
    for command, t in times.items():
        print(f"  {command:15} {statistics.median(t):6.3f} ({min(t):.3f}-{max(t):.3f})")
    for now in ('create', 'check'):
        for other in (f"{now}-in-turn", f"{now}-before"):
            if other in times:
                gains = [b / a for a, b in zip(times[now], times[other])]
                print(f"  {other} / {now}: median {statistics.median(gains):.2f}x ({min(gains):.2f}-{max(gains):.2f})")
                if name == 'small' and now == 'check' and statistics.median(gains) < 2:
                    misses.append(f"cold small: {other} only {statistics.median(gains):.2f}x check's time")
print("\ncold targets: " + ("all met" if not misses else "missed: " + "; ".join(misses)))
PY
  /usr/bin/python3 "$root/bench/chart.py" whole-program "$cold" --name crcdat-cold --cold
fi

# Peak memory: check does not hold the manifest, create holds one short
# record per file.
mem=$work/crcdat-memory
mkdir -p "$mem"
printf 'hello\n' >"$mem/a.txt"
crc=$(python3 -c 'import zlib; print("%08X" % zlib.crc32(b"hello\n"))')
peak_kib() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk '/Maximum resident/ { print $NF }'; }
awk -v c="$crc" 'BEGIN { for (i = 0; i < 10; i++) printf "a.txt=%s\r\n", c }' >"$mem/crc.dat"
small_kib=$(cd "$mem" && peak_kib "$crcdat" check --status "$mem")
awk -v c="$crc" 'BEGIN { for (i = 0; i < 1000000; i++) printf "a.txt=%s\r\n", c }' >"$mem/crc.dat"
large_kib=$(cd "$mem" && peak_kib "$crcdat" check --status "$mem")
echo
echo "check peak RSS: 10 entries ${small_kib} KiB, 1,000,000 entries ${large_kib} KiB," \
  "difference $((large_kib - small_kib)) KiB (target <= 10240)"
tree=$work/crcdat-100k
if [ ! -d "$tree" ]; then
  python3 - "$tree" <<'PY'
import os, sys
root = sys.argv[1]
for i in range(100000):
    d = os.path.join(root, f"d{i // 1000:03}")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"file{i:06}.bin"), "wb") as f:
        f.write(i.to_bytes(4, "little"))
PY
fi
create_kib=$(peak_kib "$crcdat" create --force -o "$work/100k.dat" "$tree")
echo "create peak RSS over 100,000 files: ${create_kib} KiB (target <= 65536)"
