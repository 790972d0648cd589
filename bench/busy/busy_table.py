#!/usr/bin/env python3
"""Writes the busy-machine table of docs/benchmarks.md from run_busy.sh's
tab-separated runs: engine, run, wall seconds, CPU seconds.

  busy_table.py RUNS.tsv PAGE.md SPINNERS LOAD_AT_START LOAD_AT_END

Only the lines between the page's two busy-table markers are replaced. Ends
with status 1 when a korvex run took more than three times its CPU time
plus 0.2 s, or when korvex's median wall over CPU is above X!Tandem's; with
status 2 when the page lacks the markers (the table is printed instead)."""
import os
import statistics
import sys
from collections import defaultdict

BEGIN = "<!-- busy table: written by bench/busy/run_busy.sh from here -->"
END = "<!-- busy table: to here -->"
KORVEX, TANDEM = "korvex", "X!Tandem"


def over_bound(wall, cpu):
    return wall > 3 * cpu + 0.2


def ratio(wall, cpu):
    return wall / cpu if cpu > 0 else float("inf")


def read_runs(path):
    runs = defaultdict(list)
    with open(path) as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) == 4:
                runs[fields[0]].append((float(fields[2]), float(fields[3])))
    return runs


def table(runs, spinners, load_start, load_end):
    lines = [
        "",
        f"Machine: {os.cpu_count()} processors, {spinners} spinning processes (`yes >/dev/null`) "
        f"beside the searches. Load average (1, 5, 15 min) when the runs began: {load_start}; "
        f"when they ended: {load_end}.",
        "",
        "| engine | runs | median wall | median CPU | median wall / CPU | worst wall / CPU "
        "| median wall - CPU | greatest wall - CPU | runs above 3 x CPU + 0.2 s |",
        "| --- | --- | --- | --- | --- | --- | --- | --- | --- |",
    ]
    for engine in (TANDEM, KORVEX):
        figures = runs.get(engine, [])
        if not figures:
            continue
        walls = [w for w, _ in figures]
        cpus = [c for _, c in figures]
        ratios = [ratio(w, c) for w, c in figures]
        lines.append(
            f"| {engine} | {len(figures)} | {statistics.median(walls):.3f} s "
            f"| {statistics.median(cpus):.3f} s | {statistics.median(ratios):.3f} "
            f"| {max(ratios):.2f} | {statistics.median(w - c for w, c in figures):.3f} s "
            f"| {max(w - c for w, c in figures):.3f} s "
            f"| {sum(over_bound(w, c) for w, c in figures)} |")
    lines.append("")
    return lines


def goals_met(runs):
    korvex = runs.get(KORVEX, [])
    tandem = runs.get(TANDEM, [])
    if not korvex:
        return False
    if any(over_bound(w, c) for w, c in korvex):
        return False
    if tandem:
        median = lambda fs: statistics.median(ratio(w, c) for w, c in fs)
        return median(korvex) <= median(tandem)
    return True


def main(argv):
    if len(argv) != 6:
        print(__doc__, file=sys.stderr)
        return 2
    runs = read_runs(argv[1])
    block = table(runs, argv[3], argv[4], argv[5])
    with open(argv[2]) as f:
        page = f.read().split("\n")
    if BEGIN not in page or END not in page:
        print("\n".join(block))
        print(f"{argv[2]} has no busy-table markers: the table is printed above", file=sys.stderr)
        return 2
    first, last = page.index(BEGIN), page.index(END)
    page[first + 1:last] = block
    with open(argv[2], "w") as f:
        f.write("\n".join(page))
    print("\n".join(block))
    return 0 if goals_met(runs) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
