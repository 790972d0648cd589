#!/usr/bin/env bash
# How long a search's main thread runs alone before the peak list's parsing
# threads start, two builds side by side, run by hand: a set (default bsa
# at 8 threads, the peer benchmark's settings and target+decoy FASTA,
# through bench/peers/korvex_search.sh) searched by the baseline and by the
# build under test in turn, N times each (--runs, default 7). The times come
# from the scheduler's own events (perf record of sched_process_exec, _fork
# and _exit: no profiler stops the program): from the program's start to
# the first of eight threads made within 5 ms of one another (the parsing
# threads), and to the last thread's end. Prints each run and the medians.
#
#   bench/timeline/run_upload_start.sh --baseline BUILD_DIR [--build BUILD_DIR]
#        [--runs N] [--set bsa|maldi-yeast|ecoli-small] [--threads N]
#        [--shared DIR] [--work DIR]
#
# Needs perf and the rights to record scheduler events (root, or
# kernel.perf_event_paranoid at most 1). On a machine shared with other
# work only the medians of the alternating runs say anything.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../bench_lib.sh"
set_name=bsa
threads=8
runs=7
baseline=""
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || bench_fail "$1 needs a value"
  case "$1" in
    --baseline) baseline="$2" ;;
    --runs) runs="$2" ;;
    --set) set_name="$2" ;;
    --threads) threads="$2" ;;
    *) bench_common_option "$@" || { echo "unknown argument: $1" >&2; exit 2; } ;;
  esac
  shift 2
done
[ -n "$baseline" ] || bench_fail "--baseline BUILD_DIR is needed"
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || bench_fail "--runs takes a positive whole number, not '$runs'"
[[ "$threads" =~ ^[1-9][0-9]*$ ]] || bench_fail "--threads takes a positive whole number, not '$threads'"
command -v perf >/dev/null || bench_fail "perf is missing (apt-get install linux-perf)"
bench_prepare korvex-upload-start
baseline="$(cd "$baseline" && pwd)"
dir="$work/$set_name"
bench_unpack_set "$set_name" "$dir"

# Prints "MS_TO_PARSING_THREADS MS_TO_LAST_EXIT" from a recording.
times_of() {
  perf script -i "$1" -F time,event 2>/dev/null | python3 -I -S -c '
import sys
events = [(float(f[0].rstrip(":")), f[1]) for f in (l.split() for l in sys.stdin) if len(f) >= 2]
start = min(t for t, e in events if "exec" in e)
forks = sorted(t for t, e in events if "fork" in e and t > start)
first = next((forks[i] for i in range(len(forks) - 7) if forks[i + 7] - forks[i] < 0.005), None)
last = max(t for t, e in events if "exit" in e)
print("-" if first is None else "%.1f" % ((first - start) * 1000), "%.1f" % ((last - start) * 1000))
'
}

results="$work/upload_start.txt"
: >"$results"
for run in $(seq 1 "$runs"); do
  for which in baseline tested; do
    case "$which" in baseline) build="$baseline" ;; tested) build="$korvex_build" ;; esac
    recording="$work/$which.perf"
    KORVEX_MEASURE="perf record -q -e sched:sched_process_exec,sched:sched_process_fork,sched:sched_process_exit -o $recording" \
      "$here/../peers/korvex_search.sh" "$build" "$dir/$which" "$set_spectra" "$set_fasta" \
      "$set_kind" "$threads" >"$work/search.log" 2>&1 ||
      bench_fail "the $which search failed (see $work/search.log)"
    echo "$which $(times_of "$recording")" | tee -a "$results"
  done
done
echo "$set_name at $threads threads, $(load_average) load average at the end"
for which in baseline tested; do
  awk -v which="$which" '$1 == which { print $2, $3 }' "$results" | python3 -I -S -c '
import sys, statistics
rows = [l.split() for l in sys.stdin]
parse = [float(r[0]) for r in rows if r[0] != "-"]
wall = [float(r[1]) for r in rows]
print("%-8s median %.1f ms to the parsing threads (%.1f-%.1f), %.1f ms to the last thread'"'"'s end" % (
    sys.argv[1], statistics.median(parse), min(parse), max(parse), statistics.median(wall)))
' "$which"
done
