#!/usr/bin/env bash
# What the machine itself allows a search on N threads, run by hand: the
# same one-thread search of a shared set (default bsa, the peer benchmark's
# settings), once alone and N at once, each in an installation of its own.
# N copies share nothing but the machine, so N times the lone search's wall
# time over the copies' median is the most that N threads of that search
# could gain on this host: processors that slow down when all are busy, or
# that share their cores with other guests, lower it below N whatever the
# program does. Compare it with the speed-up the peer benchmark measures.
#
#   bench/scaling/run_host_ceiling.sh [--set bsa|maldi-yeast|ecoli-small] [--copies N]
#                                     [--rounds R] [--shared DIR] [--work DIR]
#                                     [--build BUILD_DIR]
#
# Each of R rounds (default 5) times the search alone, then the N copies
# at once (bench/startup/measure_process.py: wall and CPU to the
# microsecond). Prints the medians and the ceiling, and keeps the table in
# the work directory.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../bench_lib.sh"
set_name=bsa
copies=8
rounds=5
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || bench_fail "$1 needs a value"
  case "$1" in
    --set) set_name="$2" ;;
    --copies) copies="$2" ;;
    --rounds) rounds="$2" ;;
    *) bench_common_option "$@" || { echo "unknown argument: $1" >&2; exit 2; } ;;
  esac
  shift 2
done
[[ "$copies" =~ ^[1-9][0-9]*$ ]] || bench_fail "--copies takes a positive whole number, not '$copies'"
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || bench_fail "--rounds takes a positive whole number, not '$rounds'"
bench_prepare korvex-host-ceiling
dir="$work/$set_name"
bench_unpack_set "$set_name" "$dir"
measure_process="$here/../startup/measure_process.py"

# One timed one-thread search in installation COPY; its figures to FILE.
search_copy() {
  local copy="$1" figures="$2"
  KORVEX_MEASURE="python3 -I -S $measure_process $figures" \
    "$here/../peers/korvex_search.sh" "$korvex_build" "$dir/copy$copy" "$set_spectra" "$set_fasta" \
    "$set_kind" 1 >"$dir/copy$copy.log" 2>&1 ||
    bench_fail "the search of copy $copy failed (see $dir/copy$copy.log)"
}

# The installations made (and their first searches run) one at a time.
for copy in $(seq 1 "$copies"); do search_copy "$copy" "$dir/warm$copy.txt"; done

alone="$dir/alone.txt" together="$dir/together.txt"
: >"$alone"
: >"$together"
for round in $(seq 1 "$rounds"); do
  search_copy 1 "$dir/round.txt"
  cat "$dir/round.txt" >>"$alone"
  pids=()
  for copy in $(seq 1 "$copies"); do
    search_copy "$copy" "$dir/together$copy.txt" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || bench_fail "a search of round $round failed"; done
  cat "$dir"/together[0-9]*.txt >>"$together"
done

python3 - "$alone" "$together" "$copies" "$set_name" <<'EOF' | tee "$work/host_ceiling_$set_name.md"
import statistics
import sys

alone_file, together_file, copies, name = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]


def figures(path):
    rows = [line.split() for line in open(path) if line.strip()]
    return [float(r[0]) for r in rows], [float(r[1]) for r in rows]


alone_wall, alone_cpu = figures(alone_file)
together_wall, together_cpu = figures(together_file)
lone, crowded = statistics.median(alone_wall), statistics.median(together_wall)
print(f"| {name}, one thread | runs | wall, median (least-greatest) | CPU, median |")
print("| --- | ---: | --- | ---: |")
for label, wall, cpu in (("alone", alone_wall, alone_cpu),
                         (f"{copies} at once, each", together_wall, together_cpu)):
    print(f"| {label} | {len(wall)} | {statistics.median(wall):.3f} s "
          f"({min(wall):.3f}-{max(wall):.3f}) | {statistics.median(cpu):.3f} s |")
print()
print(f"The most {copies} threads of this search could gain on this host: "
      f"{copies} x {lone:.3f} / {crowded:.3f} = {copies * lone / crowded:.1f}x")
EOF
