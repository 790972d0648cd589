#!/usr/bin/env python3
"""Writes the peers table of docs/benchmarks.md from run_peers.sh's
tab-separated runs: set, spectra, engine, threads, run, wall seconds, peak
KiB, CPU seconds, "PSMs peptides matched-spectra".

  write_table.py RUNS.tsv PAGE.md [LOAD_AT_START [THREAD_CHECK.txt [LOAD_AT_END]]]

Only the lines between the page's two peers-table markers are replaced (the
machine, the load, the tables of medians and ratios, the thread check); the
text around them is the developers' and stays as it is. A page without both
markers is left alone and the script ends with status 1.

THREAD_CHECK.txt holds run_peers.sh's lines on korvex results files that
differ between thread counts or runs; empty when none do."""
import platform
import statistics
import subprocess
import sys
from collections import defaultdict

BEGIN = "<!-- peers table: written by bench/peers/run_peers.sh from here -->"
END = "<!-- peers table: to here -->"

THREADS = ["8", "4", "2", "1"]
KORVEX, TANDEM = "korvex", "X!Tandem"
# Rows of a set in this order, whatever order the runs came in; engines not
# named here follow in the order of their first run.
ENGINE_ORDER = ["Comet", TANDEM, KORVEX, "korvex error-tolerant", "korvex + rescoring"]
# The goals the ratio of korvex's wall time to X!Tandem's is read against.
RATIO_GOALS = {"8": "at most 0.25", "1": "at most 1.0"}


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


def busy(load_average):
    """Whether the 1-minute load average reached one processor's worth."""
    try:
        return float(load_average.split()[0]) >= 1.0
    except (ValueError, IndexError):
        return False


class Runs:
    """The runs of one engine on one set at one thread count."""

    def __init__(self):
        self.rows = []  # each: run, wall, rss, cpu, [psms, peptides, matched]

    def add(self, run, wall, rss, cpu, counts):
        self.rows.append((int(run), wall, rss, cpu, counts))

    def median(self, column):
        """The median of a figure over the runs; None when a run failed."""
        values = []
        for row in self.rows:
            try:
                values.append(float(row[column]))
            except ValueError:
                return None
        return statistics.median(values) if values else None

    def walls_by_run(self):
        walls = {}
        for run, wall, *_ in self.rows:
            try:
                walls[run] = float(wall)
            except ValueError:
                pass
        return walls

    def counts(self):
        # Every run searches the same input; the first run's counts stand for all.
        return min(self.rows)[4]


def read_runs(path):
    runs = defaultdict(Runs)  # (set, engine, threads) -> Runs
    order, spectra = [], {}
    with open(path) as f:
        for line in f:
            if not line.strip():
                continue
            name, count, engine, threads, run, wall, rss, cpu, fdr = line.rstrip("\n").split("\t")
            spectra[name] = count
            if (name, engine) not in order:
                order.append((name, engine))
            runs[(name, engine, threads)].add(run, wall, rss, cpu, fdr.split(" "))
    sets = list(dict.fromkeys(name for name, _ in order))
    rank = lambda engine: ENGINE_ORDER.index(engine) if engine in ENGINE_ORDER else len(ENGINE_ORDER)
    order.sort(key=lambda key: (sets.index(key[0]), rank(key[1])))
    return runs, order, spectra


def seconds(value):
    return "failed" if value is None else f"{value:.2f} s"


def mib(kib):
    return "failed" if kib is None else f"{kib / 1024:.0f} MiB"


def figures_table(runs, order, spectra):
    out = [
        "| set (spectra) | engine | runs | PSMs / peptides at 1 % (8 threads) | "
        + " | ".join(f"wall, {t} thread{'s' if t != '1' else ''}" for t in THREADS)
        + " | speed-up 1 to 8 | CPU, 8 threads | CPU, 1 thread | peak RSS (8 threads) |",
        "| --- | --- | --- | --- | " + " | ".join("---" for _ in THREADS) + " | --- | --- | --- | --- |",
    ]
    for name, engine in order:
        eight, one = runs.get((name, engine, "8")), runs.get((name, engine, "1"))
        if eight is None or one is None:
            continue
        wall_one, wall_eight = one.median(1), eight.median(1)
        speedup = f"{wall_one / wall_eight:.1f}x" if wall_one and wall_eight else "-"
        walls = " | ".join(
            seconds(runs[(name, engine, t)].median(1)) if (name, engine, t) in runs else "-"
            for t in THREADS)
        counts = eight.counts()
        psms = f"{counts[0]} / {counts[1]}" if len(counts) >= 2 else "- / -"
        out.append(
            f"| {name} ({spectra[name]}) | {engine} | {len(eight.rows)} | {psms} | {walls} | "
            f"{speedup} | {seconds(eight.median(3))} | {seconds(one.median(3))} | "
            f"{mib(eight.median(2))} |")
    return out


def ratio_cell(korvex, tandem):
    """The ratio of the median walls, and the range of the ratios of the
    runs paired in turn (the i-th korvex run with the i-th X!Tandem run)."""
    korvex_wall, tandem_wall = korvex.median(1), tandem.median(1)
    if not korvex_wall or not tandem_wall:
        return "-"
    cell = f"{korvex_wall / tandem_wall:.2f}"
    korvex_walls, tandem_walls = korvex.walls_by_run(), tandem.walls_by_run()
    paired = [korvex_walls[run] / tandem_walls[run]
              for run in korvex_walls if tandem_walls.get(run)]
    if len(paired) > 1:
        cell += f" ({min(paired):.2f}-{max(paired):.2f})"
    return cell


def ratios_table(runs, order):
    def heading(t):
        goal = f"; goal {RATIO_GOALS[t]}" if t in RATIO_GOALS else ""
        return f"{t} thread{'s' if t != '1' else ''}{goal}"

    out = [
        "korvex's median wall time over X!Tandem's, each set and thread count "
        "(in brackets the least and greatest ratio of the runs paired in turn):",
        "",
        "| set | " + " | ".join(heading(t) for t in THREADS) + " |",
        "| --- | " + " | ".join("---" for _ in THREADS) + " |",
    ]
    for name in [name for name, engine in order if engine == KORVEX]:
        cells = []
        for t in THREADS:
            korvex, tandem = runs.get((name, KORVEX, t)), runs.get((name, TANDEM, t))
            cells.append(ratio_cell(korvex, tandem) if korvex and tandem else "-")
        out.append(f"| {name} | " + " | ".join(cells) + " |")
    return out


def thread_check_lines(path):
    try:
        with open(path) as f:
            failures = [line.strip() for line in f if line.strip()]
    except OSError:
        return []
    if not failures:
        return ["korvex's results files (each way: alone, error-tolerant, + rescoring) were the",
                "same at 1, 2, 4 and 8 threads and in every run apart from the lines of times and paths."]
    return ["**korvex's results files differed between thread counts or runs:**", ""] + [
        f"- {line}" for line in failures]


def machine_line(load_at_start, load_at_end):
    processors = subprocess.run(["nproc"], capture_output=True, text=True).stdout.strip()
    line = (f"Machine: {cpu_name()}, {processors} processors; {version(['comet-ms'])[:60]}; "
            "X!Tandem from Debian `tandem-mass`.")
    if load_at_start:
        line += f" Load average (1, 5, 15 min) when the run began: {load_at_start}"
        line += f"; when it ended: {load_at_end}." if load_at_end else "."
    return line


def block(runs_path, load_at_start, check_path, load_at_end):
    runs, order, spectra = read_runs(runs_path)
    out = [BEGIN, "", machine_line(load_at_start, load_at_end), ""]
    # The load at the end counts the benchmark's own last runs (eight
    # threads of every engine): only the load it began under is other work.
    if busy(load_at_start):
        out += [
            "**Taken under load**: other work kept the machine busy while these",
            "figures were taken, so the wall times and speed-ups below say little",
            "about the engines; compare them only with care.",
            "",
        ]
    out += figures_table(runs, order, spectra) + [""] + ratios_table(runs, order) + [""]
    if check_path:
        out += thread_check_lines(check_path) + [""]
    return out + [END]


def replace_block(page, lines):
    """The page with the lines from its begin marker to its end marker
    replaced; None when the page lacks them. A marker counts only as a line
    of its own: the page's text may quote it."""
    old = page.split("\n")
    try:
        begin = old.index(BEGIN)
        end = old.index(END, begin)
    except ValueError:
        return None
    return "\n".join(old[:begin] + lines + old[end + 1:])


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    arg = lambda i: sys.argv[i] if len(sys.argv) > i else ""
    lines = block(arg(1), arg(3), arg(4), arg(5))
    with open(arg(2)) as f:
        page = f.read()
    new_page = replace_block(page, lines)
    if new_page is None:
        print("\n".join(lines))
        sys.exit(f"{arg(2)} has no line '{BEGIN}' followed by '{END}': "
                 "the table above was not written to it")
    with open(arg(2), "w") as f:
        f.write(new_page)


if __name__ == "__main__":
    main()
