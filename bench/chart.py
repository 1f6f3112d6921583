#!/usr/bin/python3
"""Charts of the benchmark results, as SVG files.

    chart.py crc32 RESULTS.json [-o DIR]
        Google Benchmark JSON of bench/crc32.sh (--benchmark_out): CRC-32
        throughput by buffer size, lindqvar's kernels against the peers.
        Writes DIR/crc32-throughput.svg.

    chart.py whole-program RESULTS-DIR [-o DIR] [--name NAME] [--commands A,B,...] [--cold]
        The hyperfine JSON files bench/whole-program.sh leaves in its
        results directory (SET.ROUND.json): each data set's time for
        lindqvar, the bare read loop (the floor) and rhash, and for any
        other command found there (or only the --commands named). Writes
        DIR/whole-program.svg, or DIR/NAME.svg (for results of another
        script in the same layout). --cold: the runs started with the page
        cache dropped.

DIR is bench/charts by default. Needs matplotlib (python3-matplotlib,
installed by bench/setup.sh); run it with Debian's /usr/bin/python3.
"""
import argparse
import collections
import glob
import json
import os
import re
import statistics
import sys

try:
    import matplotlib
except ImportError:
    sys.exit('chart.py: needs matplotlib: apt-get install python3-matplotlib (bench/setup.sh installs it)')
matplotlib.use('Agg')
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.ticker import FixedLocator, FuncFormatter, NullLocator  # noqa: E402

# The same SVG from the same results: fixed element ids, no date.
plt.rcParams['svg.hashsalt'] = 'lindqvar'
plt.rcParams['svg.fonttype'] = 'none'
SVG_METADATA = {'Date': None}

GIB = float(1 << 30)  # Google Benchmark's G in bytes per second

# Order and look of the CRC-32 entries. Our own code is drawn solid, the
# peers dashed, the ceiling dotted.
CRC32_STYLE = [
    ('Dispatched', 'lindqvar (dispatched)', dict(color='#1f4e9c', linewidth=2.6, marker='o')),
    ('Kernel/vpclmul512', 'lindqvar vpclmul512', dict(color='#3a78d8', marker='.')),
    ('Kernel/vpclmul256', 'lindqvar vpclmul256', dict(color='#6b9be6', marker='.')),
    ('Kernel/pclmul128', 'lindqvar pclmul128', dict(color='#9dbcf0', marker='.')),
    ('Kernel/portable', 'lindqvar portable', dict(color='#2aa198', marker='.')),
    ('IsaL', 'ISA-L', dict(color='#d33682', linestyle='--', marker='s')),
    ('Libdeflate', 'libdeflate', dict(color='#cb4b16', linestyle='--', marker='s')),
    ('Zlib', 'zlib', dict(color='#b58900', linestyle='--', marker='s')),
    ('SlicingBy8', 'slicing-by-8', dict(color='#859900', linestyle='--', marker='^')),
    ('ByteAtATime', 'byte at a time', dict(color='#93a1a1', linestyle='--', marker='^')),
    ('PlainRead', 'plain read of the buffer (ceiling)', dict(color='#555555', linestyle=':', linewidth=2)),
]

WHOLE_PROGRAM_STYLE = [
    ('lindqvar', 'lindqvar', '#1f4e9c'),
    ('before', 'lindqvar before (BEFORE=)', '#9dbcf0'),
    ('read-loop', 'bare read loop (floor)', '#999999'),
    ('rhash', 'rhash -c --crc32', '#d33682'),
]
SET_TITLES = {
    'large': 'large\n4 × 256 MiB',
    'small': 'small\n20,000 × 4 KiB',
    'install': 'install\n2,000 files, ~630 MiB',
}


def size_text(size):
    for unit, shift in (('GiB', 30), ('MiB', 20), ('KiB', 10)):
        if size >= 1 << shift and size % (1 << shift) == 0:
            return f'{size >> shift} {unit}'
    return f'{size} B'


def save(fig, out_dir, name):
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, name)
    fig.savefig(path, format='svg', metadata=SVG_METADATA, bbox_inches='tight')
    plt.close(fig)
    print(f'chart.py: wrote {path}')


def crc32_series(results):
    """{family: {size: GB/s}} and {family: label} from Google Benchmark JSON.

    With repetitions the median aggregate counts when it is there, and
    otherwise the median of the repetitions; runs that stopped with an
    error (a kernel the CPU cannot run) are left out.
    """
    runs = collections.defaultdict(list)
    medians = {}
    labels = {}
    for bench in results['benchmarks']:
        if bench.get('error_occurred') or 'bytes_per_second' not in bench:
            continue
        name = bench.get('run_name', bench['name'])
        match = re.fullmatch(r'(.+)/(\d+)', name)
        if not match:
            continue
        key = (match.group(1), int(match.group(2)))
        if bench.get('label'):
            labels[key[0]] = bench['label']
        if bench.get('run_type') == 'aggregate':
            if bench.get('aggregate_name') == 'median':
                medians[key] = bench['bytes_per_second']
        else:
            runs[key].append(bench['bytes_per_second'])
    values = {key: statistics.median(v) for key, v in runs.items()}
    values.update(medians)
    series = collections.defaultdict(dict)
    for (family, size), rate in values.items():
        series[family][size] = rate / GIB
    return series, labels


def chart_crc32(path, out_dir):
    with open(path) as f:
        results = json.load(f)
    series, labels = crc32_series(results)
    if not series:
        sys.exit(f'chart.py: no CRC-32 results with bytes_per_second in {path}')
    known = [entry[0] for entry in CRC32_STYLE]
    styles = CRC32_STYLE + [(family, family, {}) for family in sorted(series) if family not in known]

    fig, ax = plt.subplots(figsize=(9, 5.6))
    sizes = sorted({size for points in series.values() for size in points})
    for family, label, style in styles:
        points = series.get(family)
        if not points:
            continue
        if family == 'Dispatched' and labels.get(family):
            label = f'{label}: {labels[family]}'
        xs = sorted(points)
        ax.plot(xs, [points[x] for x in xs], label=label, **style)
    ax.set_xscale('log', base=2)
    ax.set_yscale('log')
    ax.xaxis.set_major_locator(FixedLocator(sizes))
    ax.xaxis.set_minor_locator(NullLocator())
    ax.xaxis.set_major_formatter(FuncFormatter(lambda x, _: size_text(int(round(x)))))
    ax.yaxis.set_major_locator(FixedLocator([0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100, 200]))
    ax.yaxis.set_minor_locator(NullLocator())
    ax.yaxis.set_major_formatter(FuncFormatter(lambda y, _: f'{y:g}'))
    ax.set_xlabel('buffer size')
    ax.set_ylabel('GB/s (G = 2^30 bytes, as Google Benchmark counts; log scale)')
    context = results.get('context', {})
    where = ', '.join(part for part in (
        context.get('date', '')[:10],
        f"{context['num_cpus']} CPUs at {context['mhz_per_cpu']} MHz" if 'num_cpus' in context and 'mhz_per_cpu' in context else '',
    ) if part)
    ax.set_title('CRC-32 throughput by buffer size' + (f'\n{where}' if where else ''))
    ax.grid(True, which='major', alpha=0.3)
    ax.legend(loc='center left', bbox_to_anchor=(1.01, 0.5), fontsize='small', frameon=False)
    save(fig, out_dir, 'crc32-throughput.svg')


def chart_whole_program(results_dir, out_dir, svg_name, only=None, cold=False):
    # {set: {command: [mean of each round]}}
    means = collections.defaultdict(lambda: collections.defaultdict(list))
    for path in sorted(glob.glob(os.path.join(results_dir, '*.json'))):
        match = re.fullmatch(r'(.+)\.(\d+)\.json', os.path.basename(path))
        if not match:
            continue
        with open(path) as f:
            for result in json.load(f)['results']:
                if only is None or result['command'] in only:
                    means[match.group(1)][result['command']].append(result['mean'])
    if not means:
        sys.exit(f'chart.py: no hyperfine results (SET.ROUND.json) in {results_dir}')
    sets = [name for name in SET_TITLES if name in means] + sorted(set(means) - set(SET_TITLES))
    known = [entry[0] for entry in WHOLE_PROGRAM_STYLE]
    commands = [entry for entry in WHOLE_PROGRAM_STYLE if any(entry[0] in means[s] for s in sets)]
    found = {c for s in sets for c in means[s]}
    commands += [(c, c, None) for c in (only or sorted(found)) if c in found and c not in known]
    rounds = max(len(times) for s in sets for times in means[s].values())

    fig, ax = plt.subplots(figsize=(9, 5))
    width = 0.8 / len(commands)
    for i, (command, label, colour) in enumerate(commands):
        xs, heights, low, high = [], [], [], []
        for j, name in enumerate(sets):
            times = means[name].get(command)
            if not times:
                continue
            median = statistics.median(times)
            xs.append(j + (i - (len(commands) - 1) / 2) * width)
            heights.append(median)
            low.append(median - min(times))
            high.append(max(times) - median)
        bars = ax.bar(xs, heights, width, label=label, color=colour, yerr=[low, high], capsize=3,
                      error_kw=dict(elinewidth=0.8, ecolor='#333333'))
        ax.bar_label(bars, labels=[f'{h:.3f}' for h in heights], padding=2,
                     fontsize='x-small' if len(commands) <= 5 else 'xx-small')
    # How far lindqvar is above the floor, under each set's name.
    ticks = []
    for name in sets:
        title = SET_TITLES.get(name, name)
        if 'lindqvar' in means[name] and 'read-loop' in means[name]:
            ratio = statistics.median(means[name]['lindqvar']) / statistics.median(means[name]['read-loop'])
            title += f'\nlindqvar / floor {ratio:.2f}'
        ticks.append(title)
    ax.set_xticks(range(len(sets)), ticks)
    ax.set_ylabel('seconds per run (page cache dropped before each)' if cold else 'seconds per run (hot page cache)')
    ax.set_title(('Whole program, page cache dropped before every run\n' if cold else
                  'Whole program against the floor and the peers\n') +
                 f'median of {rounds} rounds\' means; whiskers: the slowest and fastest round')
    ax.grid(True, axis='y', alpha=0.3)
    ax.set_axisbelow(True)
    ax.legend(fontsize='small', frameon=False)
    save(fig, out_dir, f'{svg_name}.svg')


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('kind', choices=['crc32', 'whole-program'])
    parser.add_argument('results', help='crc32: the JSON file; whole-program: the results directory')
    parser.add_argument('-o', '--out', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), 'charts'),
                        help='directory for the SVG files (default: bench/charts)')
    parser.add_argument('--name', default='whole-program', help='whole-program: the SVG file name without .svg')
    parser.add_argument('--commands', help='whole-program: only these commands, comma-separated')
    parser.add_argument('--cold', action='store_true', help='whole-program: the runs started on a cold page cache')
    args = parser.parse_args()
    if args.kind == 'crc32':
        chart_crc32(args.results, args.out)
    else:
        only = args.commands.split(',') if args.commands else None
        chart_whole_program(args.results, args.out, args.name, only, args.cold)


if __name__ == '__main__':
    main()
