#!/usr/bin/env python3
"""Prints run_startup.sh's figures as Markdown: per thread count, the
medians of its runs against the goals of a search's fixed cost.

  startup_table.py RUNS.tsv FACTS...

RUNS.tsv: threads, run, then the plain run's wall seconds, CPU seconds,
minor and major page faults and peak KiB (measure_process.py), then the
sampled run's CPU milliseconds before the first candidate, CPU milliseconds
in all and milliseconds from exec to the first candidate
(first_candidate.py). FACTS are lines printed above the table."""
import statistics
import sys
from collections import defaultdict

# The goals the one-spectrum search is read against, in milliseconds.
GOAL_CPU_BEFORE_FIRST = 50
GOAL_WALL = 100


def main():
    by_threads = defaultdict(list)
    with open(sys.argv[1]) as f:
        for line in f:
            if line.strip():
                fields = line.split("\t")
                run = [float(x) for x in fields[2:10]]
                run[2] += run[3]  # every page fault, minor and major
                by_threads[int(fields[0])].append(run)
    out = [f"- {fact}" for fact in sys.argv[2:]] + [
        "",
        f"| threads | runs | CPU before the first candidate (goal < {GOAL_CPU_BEFORE_FIRST} ms) "
        f"| wall in all (goal < {GOAL_WALL} ms) | CPU in all | page faults | peak RSS "
        "| wall to the first candidate, sampled | CPU in all, sampled |",
        "| --- | --- | --- | --- | --- | --- | --- | --- | --- |",
    ]
    for threads in sorted(by_threads):
        runs = by_threads[threads]
        median = lambda column: statistics.median(run[column] for run in runs)
        out.append(
            f"| {threads} | {len(runs)} | {median(5):.0f} ms | {median(0) * 1e3:.0f} ms "
            f"| {median(1) * 1e3:.0f} ms | {median(2):,.0f} | {median(4) / 1024:.0f} MiB "
            f"| {median(7):.0f} ms | {median(6):.0f} ms |")
    out += [
        "",
        "Medians of the runs. The plain runs give wall, CPU, page faults and peak RSS;",
        "the sampled runs the figures to the first candidate, whose CPU is every",
        "thread's, and their own CPU in all, which against the plain runs' shows",
        "what the sampling added.",
    ]
    print("\n".join(out))


if __name__ == "__main__":
    main()
