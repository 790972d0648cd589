#!/usr/bin/env python3
"""What a search spent before its first candidate, from a perf recording of
it (`perf record -e cpu-clock -c PERIOD --call-graph dwarf`, every thread):

  first_candidate.py PERF.DATA [--marker REGEX]

The first candidate is taken to be the first sample whose call stack passes
through the search threads' entry function (REGEX, default
ContextDatabaseSearch::searchThread, which a search thread enters to walk
its entries and nothing else calls). Prints one line, "cpu_before_ms
cpu_all_ms wall_to_first_ms": the CPU time of the samples of every thread
taken before that one (user and kernel: the page faults count), the CPU time
of all samples, and the time from the program's exec to that sample. A
sample stands for its period of CPU time, so the figures are good to about
a period per thread. Exits with status 1, saying why, when no sample passes
through the entry function (a stripped program, a search that found no
entries, a renamed function), and with status 3 when perf lost samples (the
sums would come out short)."""
import argparse
import re
import subprocess
import sys

SAMPLE = re.compile(r"^\s*(\d+)\s+(\d+\.\d+):\s+(\d+)\s*$")
EXEC = re.compile(r"^\s*\d+\s+(\d+\.\d+):\s+PERF_RECORD_COMM exec:")
LOST = re.compile(r"PERF_RECORD_LOST lost (\d+)")
# The exit status of a recording that lost samples: worth recording again.
LOST_SAMPLES = 3


def samples(perf_data):
    """(time, period, stack text) of each sample, and the time of the exec."""
    script = subprocess.Popen(
        ["perf", "script", "-i", perf_data, "-F", "tid,time,period,ip,sym", "--show-task-events",
         "--show-lost-events", "--no-inline"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, errors="replace")
    exec_time, found, current, lost = None, [], None, 0
    for line in script.stdout:
        if line.startswith("\t"):  # a frame of the sample above
            if current is not None:
                current[2].append(line)
            continue
        header = SAMPLE.match(line)
        if header:
            current = [float(header.group(2)), int(header.group(3)), []]
            found.append(current)
            continue
        current = None
        dropped = LOST.search(line)
        if dropped:
            lost += int(dropped.group(1))
        started = EXEC.match(line)
        if started and exec_time is None:
            exec_time = float(started.group(1))
    if script.wait() != 0:
        sys.exit(f"perf script could not read {perf_data}")
    if lost:
        # The sums would come out short: say so rather than print them as whole.
        print(f"{perf_data}: perf lost {lost} samples; record again with a larger buffer "
              "(perf record -m) or a longer period", file=sys.stderr)
        sys.exit(LOST_SAMPLES)
    return [(time, period, "".join(stack)) for time, period, stack in found], exec_time


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("perf_data")
    parser.add_argument("--marker", default=r"ContextDatabaseSearch::searchThread")
    args = parser.parse_args()
    marker = re.compile(args.marker)
    recorded, exec_time = samples(args.perf_data)
    first = min((time for time, _, stack in recorded if marker.search(stack)), default=None)
    if first is None:
        sys.exit(f"{args.perf_data}: no sample passes through '{args.marker}' "
                 "(stripped program, no search, or a renamed entry function: see --marker)")
    before = sum(period for time, period, _ in recorded if time < first)
    total = sum(period for _, period, _ in recorded)
    wall = (first - exec_time) * 1e3 if exec_time is not None else float("nan")
    print(f"{before / 1e6:.1f} {total / 1e6:.1f} {wall:.1f}")


if __name__ == "__main__":
    main()
