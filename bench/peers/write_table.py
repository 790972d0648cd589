#!/usr/bin/env python3
"""Writes docs/benchmarks.md from run_peers.sh's tab-separated results:
set, spectra, engine, threads, wall seconds, peak KiB, "PSMs peptides matched-spectra".

  write_table.py RESULTS.tsv OUTPUT.md [LOAD_AVERAGE_AT_START [THREAD_CHECK.txt]]

THREAD_CHECK.txt holds run_peers.sh's lines on korvex results files that
differ between thread counts; empty when none do."""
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


THREADS = ["8", "4", "2", "1"]


def busy(load_average):
    """Whether the 1-minute load average reached one processor's worth."""
    try:
        return float(load_average.split()[0]) >= 1.0
    except (ValueError, IndexError):
        return False


def seconds(wall):
    try:
        return f"{float(wall):.2f} s"
    except ValueError:
        return wall


def thread_check_lines(path):
    try:
        with open(path) as f:
            failures = [line.strip() for line in f if line.strip()]
    except OSError:
        return []
    if not failures:
        return ["korvex's results files (each way: alone, error-tolerant, + rescoring) were the",
                "same at 1, 2, 4 and 8 threads apart from the lines of times and paths."]
    return ["**korvex's results files differed between thread counts:**", ""] + [
        f"- {line}" for line in failures]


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
        "and decoy matches the same way. \"korvex error-tolerant\" is the plain korvex",
        "search with the error-tolerant pass the form asks for (`ERRORTOLERANT`): the",
        "proteins of the first pass's matches searched again with every modification",
        "of the shipped Unimod file; its row gives times only (the match table",
        "`fdr.py` counts holds the first pass).",
        "",
        f"Machine: {cpu_name()}, {subprocess.run(['nproc'], capture_output=True, text=True).stdout.strip()} "
        f"processors; {version(['comet-ms'])[:60]}; X!Tandem from Debian `tandem-mass`."
        + (f" Load average (1, 5, 15 min) when the run began: {sys.argv[3]}." if len(sys.argv) > 3 else ""),
        "",
    ]
    if len(sys.argv) > 3 and busy(sys.argv[3]):
        out += [
            "**Taken under load**: other work kept the machine busy while these",
            "figures were taken, so the wall times and speed-ups below say little",
            "about the engines; compare them only with care.",
            "",
        ]
    out += [
        "| set (spectra) | engine | PSMs / peptides at 1 % (8 threads) | "
        + " | ".join(f"wall, {t} thread{'s' if t != '1' else ''}" for t in THREADS)
        + " | speed-up 1 to 8 | peak RSS (8 threads) |",
        "| --- | --- | --- | " + " | ".join("---" for _ in THREADS) + " | --- | --- |",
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
        walls = " | ".join(
            seconds(by_threads[t][4]) if t in by_threads else "-" for t in THREADS)
        out.append(
            f"| {name} ({spectra[name]}) | {engine} | {eight[6]} / {eight[7]} | {walls} | "
            f"{speedup} | {mib(eight[5])} |")
    out += [""] + (thread_check_lines(sys.argv[4]) if len(sys.argv) > 4 else [])
    out += [
        "",
        "The goals for this table: on every set korvex finds at least as many PSMs at 1 % FDR as the better peer;",
        "its wall time is at most half X!Tandem's at 8 threads and at most X!Tandem's",
        "at 1 thread, its peak memory at most twice X!Tandem's; its results are the",
        "same at every thread count; and it speeds up at least 6-fold from 1 to 8",
        "threads on bsa.",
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
