#!/usr/bin/env python3
"""Prints run_scaling.sh's figures as Markdown: one row per search (label,
threads, wall seconds, peak KiB, CPU seconds, candidates), the speed-up over
the same search on one thread, the time per million candidates; then, at
each thread count, the large database's search against the reference one's
and the many-modification search against the two-modification one.

  scaling_table.py RUNS.tsv FACTS...

FACTS are lines of text printed above the table, one argument each."""
import sys


# The labels run_scaling.sh gives its searches.
REFERENCE = "reference database, two modifications"
LARGE = "large database, two modifications"
MANY = "large database, many modifications"


def per_million(seconds, candidates):
    # Too few candidates (the one-spectrum search) make the figure its start-up's.
    return f"{seconds / candidates * 1e6:.2f} s" if candidates >= 1000 else "-"


def main():
    runs = []
    for line in open(sys.argv[1]):
        if line.strip():
            label, threads, wall, rss, cpu, candidates = line.rstrip("\n").split("\t")
            runs.append((label, int(threads), float(wall), int(rss), float(cpu), int(candidates)))
    one_thread = {label: wall for label, threads, wall, *_ in runs if threads == 1}
    out = [f"- {fact}" for fact in sys.argv[2:]] + [
        "",
        "| search | threads | wall | speed-up over 1 thread | CPU (user + system) | peak RSS "
        "| candidates compared | wall per million candidates | CPU per million candidates |",
        "| --- | --- | --- | --- | --- | --- | --- | --- | --- |",
    ]
    for label, threads, wall, rss, cpu, candidates in runs:
        speedup = f"{one_thread[label] / wall:.1f}x" if label in one_thread and wall else "-"
        out.append(
            f"| {label} | {threads} | {wall:.2f} s | {speedup} | {cpu:.2f} s | {rss / 1024:.0f} MiB "
            f"| {candidates:,} | {per_million(wall, candidates)} | {per_million(cpu, candidates)} |")

    # Each search against the one it is measured by, at the same thread count:
    # the large database against the reference one (time growing with the
    # candidates), many modifications against two.
    by_key = {(label, threads): (wall, cpu, candidates) for label, threads, wall, _, cpu, candidates in runs}
    comparisons = [(LARGE, REFERENCE), (MANY, LARGE)]
    ratios = []
    for label, base_label in comparisons:
        for threads in sorted({threads for _, threads, *_ in runs}):
            this, base = by_key.get((label, threads)), by_key.get((base_label, threads))
            if this is None or base is None or not this[2] or not base[2]:
                continue
            ratios.append(
                f"- {label} against {base_label}, {threads} thread{'s' if threads > 1 else ''}: "
                f"{this[2] / base[2]:.1f}x the candidates, {this[0] / base[0]:.1f}x the wall time, "
                f"{this[1] / base[1]:.1f}x the CPU time; per candidate {(this[0] / this[2]) / (base[0] / base[2]):.2f}x "
                f"the wall time and {(this[1] / this[2]) / (base[1] / base[2]):.2f}x the CPU time.")
    if ratios:
        out += [""] + ratios
    print("\n".join(out))


if __name__ == "__main__":
    main()
