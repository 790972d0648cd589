#!/usr/bin/env bash
# Start-up benchmark, run by hand: what a search costs apart from its
# candidates. The first spectrum of the bsa set searched against bsa's
# target+decoy FASTA (bench/peers/korvex_search.sh, the peer benchmark's bsa
# settings) at each thread count of --threads (the database's thread
# setting), N times each (--runs, default 5), in turn:
#   - a plain run under measure_process.py: wall time, CPU time (user plus
#     system, all threads), page faults and peak RSS of the whole process;
#   - a sampled run under `perf record -e cpu-clock -c PERIOD --call-graph
#     dwarf` (every thread, user and kernel): first_candidate.py finds the
#     first sample inside a search thread's entry function and sums the CPU
#     time of the samples of every thread before it.
# The table gives the medians; nothing in the program is switched on for
# the benchmark. The results files of every run must be the same apart from
# times and paths (a difference ends the script with status 1).
#
#   bench/startup/run_startup.sh [--runs N] [--threads "1 8"] [--period NS]
#                                [--marker REGEX] [--shared DIR] [--work DIR]
#                                [--build BUILD_DIR]
#
# PERIOD: the sampling period in nanoseconds of CPU time (default 100000,
# 10 kHz). REGEX: the search threads' entry function, as first_candidate.py
# takes it (its default when not given). Kernel time is sampled only as root
# or with kernel.perf_event_paranoid at most 1; otherwise the figure before
# the first candidate leaves out the page faults, and the table says so.
# The Markdown table goes to stdout and WORK/startup.md.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
. "$here/../bench_lib.sh"
runs=5
threads_list="1 8"
period=100000
marker=()
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || bench_fail "$1 needs a value"
  case "$1" in
    --runs) runs="$2" ;;
    --threads) threads_list="$2" ;;
    --period) period="$2" ;;
    --marker) marker=(--marker "$2") ;;
    *) bench_common_option "$@" || { echo "unknown argument: $1" >&2; exit 2; } ;;
  esac
  shift 2
done
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || bench_fail "--runs takes a positive whole number, not '$runs'"
[[ "$period" =~ ^[1-9][0-9]*$ ]] || bench_fail "--period takes nanoseconds, not '$period'"
for threads in $threads_list; do
  [[ "$threads" =~ ^[1-9][0-9]*$ ]] || bench_fail "--threads takes thread counts, not '$threads'"
done
command -v perf >/dev/null || bench_fail "perf is missing (apt-get install linux-perf)"
bench_prepare korvex-startup
# korvex_search.sh splits KORVEX_MEASURE at spaces.
case "$here$work" in
  *" "*) bench_fail "the paths of the scripts and the work directory must hold no spaces" ;;
esac

kernel_sampled=yes
if [ "$(id -u)" -ne 0 ] && [ "$(cat /proc/sys/kernel/perf_event_paranoid)" -gt 1 ]; then
  kernel_sampled=no
  echo "warning: kernel.perf_event_paranoid > 1: kernel time (the page faults) is not sampled;" \
    "run as root or set it to 1 for the whole figure" >&2
fi
# Each sample carries 8 KiB of stack: perf's default buffer overflows on a
# loaded machine and drops samples (first_candidate.py refuses such a
# recording). Root may lock a larger one.
perf_buffer=""
[ "$(id -u)" -ne 0 ] || perf_buffer="-m 32M"

load_at_start="$(load_average)"
data="$shared/data"
# awk reads to the end: zcat, cut short, would fail the pipe.
zcat "$data/bsa/BSA_all.mgf.gz" | awk 'done { next } { print } /^END IONS/ { done = 1 }' >"$work/one_spectrum.mgf"
zcat "$data/bsa/18Protein_SoCe_target_decoy.fasta.gz" >"$work/reference.fasta"

# One search of the spectrum under the command MEASURE (words), into OUT.
search() {
  local threads="$1" out="$2" measure="$3"
  KORVEX_MEASURE="$measure" "$repo/bench/peers/korvex_search.sh" "$korvex_build" "$work/install" \
    "$work/one_spectrum.mgf" "$work/reference.fasta" orbi_it "$threads" >"$out/log" 2>&1 ||
    bench_fail "the search on $threads thread(s) failed (see $out/log and $work/install/logs/search.log)"
}

# A sampled search into OUT/sampled.txt; recorded again (up to three times
# in all) when perf lost samples, which a busy machine makes it do now and
# then at 8 threads.
sampled_run() {
  local threads="$1" out="$2" attempt status
  for attempt in 1 2 3; do
    search "$threads" "$out" "perf record -e cpu-clock -c $period --call-graph dwarf $perf_buffer -q -o $out/perf.data --"
    status=0
    python3 "$here/first_candidate.py" "$out/perf.data" "${marker[@]}" >"$out/sampled.txt" || status=$?
    rm -f "$out/perf.data"  # tens of MB a run
    [ "$status" = 3 ] || break
  done
  [ "$status" = 0 ] || bench_fail "no figures from the sampled run on $threads thread(s) (see above)"
}

figures="$work/runs.tsv"
: >"$figures"
results=()
for threads in $threads_list; do
  for run in $(seq 1 "$runs"); do
    out="$work/runs/t${threads}_r$run"
    mkdir -p "$out"
    echo "Searching: $threads thread(s), run $run of $runs" >&2
    search "$threads" "$out" "python3 -I -S $here/measure_process.py $out/plain.txt"
    cp "$work/install/data/results.dat" "$out/results.dat"
    results+=("$out/results.dat")
    sampled_run "$threads" "$out"
    cp "$work/install/data/results.dat" "$out/results_sampled.dat"
    results+=("$out/results_sampled.dat")
    echo -e "$threads\t$run\t$(cat "$out/plain.txt")\t$(cat "$out/sampled.txt")" | tr ' ' '\t' >>"$figures"
  done
done

same=0
same_results "one spectrum, every run and thread count" "${results[@]}" || same=1
facts=(
  "Machine: $(nproc) processors; load average (1, 5, 15 min) $load_at_start at the start, $(load_average) at the end."
  "Build: $korvex_build ($(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$korvex_build/CMakeCache.txt"))."
  "Search: the first spectrum of bsa against bsa's target+decoy FASTA, the peer benchmark's bsa settings; $runs plain and $runs sampled runs at each thread count, in turn."
  "Sampling: cpu-clock every $period ns of CPU time, every thread; kernel time sampled: $kernel_sampled."
  "Results files of every run: $([ $same = 0 ] && echo "the same apart from times and paths" || echo "DIFFERENT")."
)
python3 "$here/startup_table.py" "$figures" "${facts[@]}" | tee "$work/startup.md"
echo "(work files in $work)" >&2
exit $same
