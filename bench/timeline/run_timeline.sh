#!/usr/bin/env bash
# The timeline of one korvex search, run by hand: how many threads are busy
# in each 50 ms of a search of a shared set (default bsa at 8 threads, the
# peer benchmark's settings and target+decoy FASTA), from the CPU time of
# each of its threads sampled every 2 ms (bench/timeline/sample_threads.py,
# the kernel's own counter of each thread's run time: no profiler, no
# special build). The search runs through bench/peers/korvex_search.sh;
# the table (bench/timeline/timeline_table.py) is printed and kept in the
# work directory.
#
#   bench/timeline/run_timeline.sh [--set bsa|maldi-yeast|ecoli-small] [--threads N]
#                                  [--bin MS] [--shared DIR] [--work DIR] [--build BUILD_DIR]
#
# On a machine shared with other work the bins show where the search runs on
# one thread (their order and their CPU time) more faithfully than the wall
# time: a busy machine stretches every bin alike.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../bench_lib.sh"
set_name=bsa
threads=8
bin_ms=50
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || bench_fail "$1 needs a value"
  case "$1" in
    --set) set_name="$2" ;;
    --threads) threads="$2" ;;
    --bin) bin_ms="$2" ;;
    *) bench_common_option "$@" || { echo "unknown argument: $1" >&2; exit 2; } ;;
  esac
  shift 2
done
[[ "$threads" =~ ^[1-9][0-9]*$ ]] || bench_fail "--threads takes a positive whole number, not '$threads'"
[[ "$bin_ms" =~ ^[1-9][0-9]*$ ]] || bench_fail "--bin takes a positive whole number of ms, not '$bin_ms'"
bench_prepare korvex-timeline
dir="$work/$set_name"
bench_unpack_set "$set_name" "$dir"
samples="$work/samples_${set_name}_t$threads.txt"
KORVEX_MEASURE="python3 -I -S $here/sample_threads.py $samples" \
  "$here/../peers/korvex_search.sh" "$korvex_build" "$dir/korvex" "$set_spectra" "$set_fasta" \
  "$set_kind" "$threads" >"$work/search.log" 2>&1 ||
  bench_fail "the search failed (see $work/search.log)"
echo "$set_name at $threads threads, $(load_average) load average at the end"
python3 "$here/timeline_table.py" "$samples" "$bin_ms" | tee "$work/timeline_${set_name}_t$threads.md"
