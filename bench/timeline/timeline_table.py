#!/usr/bin/env python3
"""Makes a timeline of busy threads from sample_threads.py's output:

  timeline_table.py SAMPLES [BIN_MS]

Per bin (default 50 ms) from the start of the command: the threads busy in
it (the CPU time all threads ran in the bin over the bin's length, so 8.0
is eight processors busy the whole bin), the main thread's share of that,
the threads that were ready to run but waited for a processor (the same
measure of their run-queue time: on a machine shared with other work, a
bin of few busy threads and many waiting ones is the machine's, not the
search's), the threads alive, and a bar. A thread's CPU time between two of its
samples is spread evenly over that interval. Ends with the totals: wall,
CPU, and the CPU time run while no more than one thread was busy."""
import collections
import sys


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    bin_s = float(sys.argv[2]) / 1000.0 if len(sys.argv) > 2 else 0.05
    per_thread = collections.defaultdict(list)
    end = 0.0
    with open(sys.argv[1]) as f:
        for line in f:
            words = line.split()
            if words[0] == "end":
                end = float(words[1])
                continue
            wait = int(words[4]) if len(words) > 4 else 0
            per_thread[int(words[1])].append((float(words[0]), int(words[3]), wait))
    main_tid = min(per_thread) if per_thread else 0
    bins = int(end / bin_s) + 1
    busy = [0.0] * bins
    waiting = [0.0] * bins
    main_busy = [0.0] * bins
    alive = [set() for _ in range(bins)]
    for tid, samples in per_thread.items():
        samples.sort()
        previous_t, previous_cpu, previous_wait = samples[0][0], 0, 0
        # A thread's first sample counts from the previous sample's time
        # (it was started after it): at most one interval early.
        for t, cpu, wait in samples:
            ran = (cpu - previous_cpu) / 1e9
            waited = (wait - previous_wait) / 1e9
            span = max(t - previous_t, 1e-6)
            first, last = int(previous_t / bin_s), int(t / bin_s)
            for b in range(first, min(last, bins - 1) + 1):
                lo = max(previous_t, b * bin_s)
                hi = min(t, (b + 1) * bin_s)
                part = max(hi - lo, 0.0) / span if last > first else 1.0
                share = ran * part
                busy[b] += share
                waiting[b] += waited * part
                if tid == main_tid:
                    main_busy[b] += share
                alive[b].add(tid)
            previous_t, previous_cpu, previous_wait = t, cpu, wait
    total = sum(busy)
    print(f"| from ms | threads busy | main thread | waiting for a processor | threads alive | |")
    print("| ---: | ---: | ---: | ---: | ---: | --- |")
    single = 0.0
    for b in range(bins):
        width = min(bin_s, end - b * bin_s)
        if width <= 0:
            continue
        level = busy[b] / width
        if level <= 1.05:
            single += width
        print(f"| {b * bin_s * 1000:.0f} | {level:.1f} | {main_busy[b] / width:.1f} | "
              f"{waiting[b] / width:.1f} | {len(alive[b])} | {'#' * round(level * 4)} |")
    print()
    print(f"wall {end:.3f} s, CPU {total:.3f} s (sampled), {sum(waiting):.3f} s ready but waiting "
          f"for a processor, {single:.2f} s of bins with at most one thread busy")


if __name__ == "__main__":
    main()
