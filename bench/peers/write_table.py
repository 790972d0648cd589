#!/usr/bin/env python3
"""Writes docs/benchmarks.md from run_peers.sh's tab-separated results:
set, spectra, engine, threads, wall seconds, peak KiB, "PSMs peptides matched-spectra".

  write_table.py RESULTS.tsv OUTPUT.md [LOAD_AVERAGE_AT_START]"""
import platform
import subprocess
import sys
from collections import defaultdict


def cpu_name():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def version(command):
    try:
        out = subprocess.run(command, capture_output=True, text=True, timeout=30)
        return (out.stdout + out.stderr).strip().splitlines()[0]
    except (OSError, IndexError, subprocess.TimeoutExpired):
        return "unknown"


def mib(kib):
    return f"{int(kib) / 1024:.0f} MiB" if kib.isdigit() else kib


def main():
    # The last column holds "PSMs peptides matched-spectra", space-separated.
    rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1]) if line.strip()]
    rows = [row[:6] + row[6].split(" ") if len(row) == 7 else row for row in rows]
    runs = defaultdict(dict)  # (set, engine) -> threads -> row
    order, spectra = [], {}
    for row in rows:
        name, count, engine, threads = row[:4]
        spectra[name] = count
        if (name, engine) not in runs:
            order.append((name, engine))
        runs[(name, engine)][threads] = row
    out = [
        "# Benchmarks",
        "",
        "## Peers side by side",
        "",
        "korvex beside two open search engines, Comet and X!Tandem (Debian packages",
        "`comet-ms` and `tandem-mass`), on the shared data sets bsa, maldi-yeast and",
        "ecoli-small: same spectra, same target+decoy FASTA (decoys `DECOY_`-prefixed),",
        "matched search settings. Made by `bench/peers/run_peers.sh` (run by hand, not",
        "by `scripts/test`).",
        "",
        "PSMs and distinct peptides at 1 % FDR are counted the same way for every",
        "engine by `bench/peers/fdr.py`: each spectrum's best match, a match is a decoy",
        "when all its proteins are decoys, q-value = least decoys/targets ratio from",
        "that match down the list sorted by expect value, target matches with",
        "q <= 0.01 are counted. Wall time and peak resident memory of the whole",
        "process come from `/usr/bin/time -v` (one run each).",
        "",
        "\"korvex + rescoring\" is korvex's own decoy search on the targets of the",
        "same FASTA (its reversed-target decoys are the FASTA's decoys) rescored by",
        "`korvex-percolator` after the search; `fdr.py` counts its rescored target",
        "and decoy matches the same way.",
        "",
        f"Machine: {cpu_name()}, {subprocess.run(['nproc'], capture_output=True, text=True).stdout.strip()} "
        f"processors; {version(['comet-ms'])[:60]}; X!Tandem from Debian `tandem-mass`."
        + (f" Load average (1, 5, 15 min) when the run began: {sys.argv[3]}." if len(sys.argv) > 3 else ""),
        "",
        "| set (spectra) | engine | PSMs / peptides at 1 % (8 threads) | wall, 8 threads | wall, 1 thread | speed-up | peak RSS (8 threads) |",
        "| --- | --- | --- | --- | --- | --- | --- |",
    ]
    for name, engine in order:
        by_threads = runs[(name, engine)]
        eight, one = by_threads.get("8"), by_threads.get("1")
        if eight is None or one is None:
            continue
        try:
            speedup = f"{float(one[4]) / float(eight[4]):.1f}x"
        except (ValueError, ZeroDivisionError):
            speedup = "-"
        out.append(
            f"| {name} ({spectra[name]}) | {engine} | {eight[6]} / {eight[7]} | {eight[4]} s | "
            f"{one[4]} s | {speedup} | {mib(eight[5])} |")
    out += [
        "",
        "The goals for this table: on every set korvex finds at least as many PSMs at 1 % FDR as the better peer, in no",
        "more wall time than the faster peer at 8 threads, and speeds up at least",
        "6-fold from 1 to 8 threads on bsa.",
        "",
        "Times move from machine to machine and run to run: compare engines only",
        "within one run on one machine.",
        "",
    ]
    # The hand-written reading of the figures below the marker stays.
    marker = "<!-- analysis -->"
    try:
        with open(sys.argv[2]) as f:
            old = f.read()
        if marker in old:
            out.append(old[old.index(marker):].rstrip("\n") + "\n")
    except OSError:
        pass
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
