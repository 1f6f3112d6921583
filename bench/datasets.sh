#!/usr/bin/env bash
# The data sets of the whole-program benchmarks, built once in WORKDIR and
# reused while their crc.dat is there:
#   large    4 files of 256 MiB
#   small    20,000 files of 4 KiB
#   install  a tree of 2,000 files from 1 KiB to 64 MiB
# each with its crc.dat (name=CRC, CR LF) and an equivalent SFV.
#
# usage: bench/datasets.sh WORKDIR SET...
set -euo pipefail
work=$1
shift

# Writes the files of one set with its crc.dat and SFV (python for speed,
# with a fixed seed; the CRCs from its zlib, a peer of our own engine).
make_set() {
  local name=$1
  local dir=$work/$name
  [ -f "$dir/crc.dat" ] && return
  echo "building data set $name in $dir" >&2
  rm -rf "$dir" && mkdir -p "$dir"
  python3 - "$dir" "$name" <<'PY'
import os, random, sys, zlib
root, name = sys.argv[1], sys.argv[2]
rng = random.Random(4)
entries = []
def write(rel, size):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    crc = 0
    with open(path, 'wb') as f:
        while size > 0:
            chunk = rng.randbytes(min(size, 1 << 24))
            crc = zlib.crc32(chunk, crc)
            f.write(chunk)
            size -= len(chunk)
    entries.append((rel, f'{crc:08X}'))
if name == 'large':
    for i in range(4):
        write(f'data{i}.bin', 256 << 20)
elif name == 'small':
    for i in range(20000):
        write(f'd{i // 1000:02}/f{i:05}.dat', 4096)
else:
    # Mostly small files, a few large ones, in nested directories.
    for i in range(2000):
        size = int(2 ** rng.uniform(24, 26)) if i % 200 == 7 else int(2 ** rng.uniform(10, 20))
        write(f'app/m{i % 13}/s{i % 7}/file{i:04}.bin', size)
with open(os.path.join(root, 'crc.dat'), 'wb') as f:
    f.write(''.join(f'{n}={c}\r\n' for n, c in entries).encode())
with open(os.path.join(root, 'set.sfv'), 'w') as f:
    f.write(''.join(f'{n} {c}\n' for n, c in entries))
PY
}

for set in "$@"; do make_set "$set"; done
