# Data sets for the study: small (20,000 x 4 KiB), tiny (20,000 x 1 KiB),
# large (3 x 256 MiB), each with crc.dat (name=CRC, CR LF); and an empty
# directory to use as a start directory where every first lookup misses.
import os, random, sys, zlib
base = sys.argv[1]
def make(name, files):
    root = os.path.join(base, name)
    if os.path.exists(os.path.join(root, 'crc.dat')):
        return
    os.makedirs(root, exist_ok=True)
    rng = random.Random(4)
    entries = []
    for rel, size in files:
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        crc = 0
        with open(path, 'wb') as f:
            left = size
            while left > 0:
                chunk = rng.randbytes(min(left, 1 << 24))
                crc = zlib.crc32(chunk, crc)
                f.write(chunk)
                left -= len(chunk)
        entries.append((rel, f'{crc:08X}'))
    with open(os.path.join(root, 'crc.dat'), 'wb') as f:
        f.write(''.join(f'{n}={c}\r\n' for n, c in entries).encode())
make('small', [(f'd{i // 1000:02}/f{i:05}.dat', 4096) for i in range(20000)])
make('tiny', [(f'd{i // 1000:02}/f{i:05}.dat', 1024) for i in range(20000)])
make('large', [(f'data{i}.bin', 256 << 20) for i in range(3)])
os.makedirs(os.path.join(base, 'empty'), exist_ok=True)
