#!/usr/bin/env python3
"""Paired runs of ubench variants: every round runs each variant once (in
a rotated order), caches dropped before each run when --cold. Prints, per
variant: median wall (min-max), median CPU, and the median of the per-round
ratio to the first variant.
usage: run.py [--cold] [--rounds N] LABEL=ARGS... (ARGS end with the manifest)"""
import random, statistics, subprocess, sys, json
args = sys.argv[1:]
cold = False; rounds = 7; out = None
while args and args[0].startswith('--'):
    if args[0] == '--cold': cold = True; args = args[1:]
    elif args[0] == '--rounds': rounds = int(args[1]); args = args[2:]
    elif args[0] == '--json': out = args[1]; args = args[2:]
variants = [a.split('=', 1) for a in args]
res = {l: [] for l, _ in variants}
cpu = {l: [] for l, _ in variants}
def drop():
    subprocess.run(['sync'])
    with open('/proc/sys/vm/drop_caches', 'w') as f: f.write('3\n')
if not cold:  # one warm-up of each
    for l, a in variants: subprocess.run(['nice', './ubench'] + a.split(), capture_output=True)
for r in range(rounds):
    order = variants[r % len(variants):] + variants[:r % len(variants)]
    for l, a in order:
        if cold: drop()
        p = subprocess.run(['nice', './ubench'] + a.split(), capture_output=True, text=True)
        if p.returncode != 0: print('FAILED', l, p.stdout, p.stderr); sys.exit(1)
        f = p.stdout.split()
        res[l].append(float(f[0])); cpu[l].append(float(f[3]))
ref = variants[0][0]
print(f"{'variant':44} {'median s':>9} {'min':>8} {'max':>8} {'cpu s':>7} {'x ' + ref[:12]:>16}  ({rounds} rounds, {'cold' if cold else 'hot'})")
for l, _ in variants:
    ratios = [a / b for a, b in zip(res[l], res[ref])]
    print(f"{l:44} {statistics.median(res[l]):9.4f} {min(res[l]):8.4f} {max(res[l]):8.4f} {statistics.median(cpu[l]):7.4f} {statistics.median(ratios):16.3f}")
if out:
    json.dump({'cold': cold, 'rounds': rounds, 'wall': res, 'cpu': cpu}, open(out, 'w'))
