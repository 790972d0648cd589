#!/usr/bin/env bash
# One-thread searches on a machine with more spinning processes than
# processors, run by hand: korvex and X!Tandem (Debian tandem-mass) search
# ecoli-small in turn N times (default 100) at one thread while K processes
# (default 12, or the processor count plus 4 when that is more) spin beside
# them. A search that waits by polling, or whose threads wait for each other
# by turns, loses its processor to the spinners at every look and its wall
# time runs far above its CPU time; one that blocks on what it waits for
# only shares the processors.
#
#   bench/busy/run_busy.sh [--runs N] [--spinners K] [--page FILE] [--shared DIR] [--work DIR]
#                          [--build BUILD_DIR]
#
# Wall and CPU time (user plus system) of each search come from
# bench/startup/measure_process.py, to the microsecond (korvex's search
# alone, run under it by bench/peers/korvex_search.sh): /usr/bin/time's
# hundredths of a second are a step of 7 % in the wall over CPU of a
# search of 0.15 s. Each run is printed as it ends, with its wall over CPU
# and whether it stayed within three times its CPU time plus 0.2 s. The table
# goes to docs/benchmarks.md (or --page FILE) between its busy-table
# markers: per engine the medians, the worst wall over CPU, and how many
# runs took more than three times their CPU time plus 0.2 s. The script
# ends with status 1 when a korvex run did, or when korvex's median wall
# over CPU is above X!Tandem's.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
. "$here/../bench_lib.sh"
runs=100
page="$repo/docs/benchmarks.md"
processors="$(nproc)"
spinners=$((processors + 4 > 12 ? processors + 4 : 12))
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || bench_fail "$1 needs a value"
  case "$1" in
    --runs) runs="$2" ;;
    --spinners) spinners="$2" ;;
    --page) page="$(realpath -m "$2")" ;;
    *) bench_common_option "$@" || { echo "unknown argument: $1" >&2; exit 2; } ;;
  esac
  shift 2
done
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || bench_fail "--runs takes a positive whole number, not '$runs'"
[[ "$spinners" =~ ^[0-9]+$ ]] || bench_fail "--spinners takes a whole number, not '$spinners'"
command -v tandem >/dev/null || bench_fail "X!Tandem is missing: apt-get install tandem-mass"
measure="python3 -I -S $here/../startup/measure_process.py"
settings="$shared/bench/peers"
[ -d "$settings" ] || bench_fail "no peer settings under $shared/bench/peers"
bench_prepare korvex-busy

dir="$work/ecoli-small"
mkdir -p "$dir"
zcat "$shared/data/ecoli-small/Ecoli_MS2_small.mgf.gz" >"$dir/spectra.mgf"
zcat "$shared/data/ecoli-small/ecoli_k12_target_decoy.fasta.gz" >"$dir/target_decoy.fasta"
sed "s|@FASTA@|$dir/target_decoy.fasta|" "$settings/tandem_taxonomy.xml" >"$dir/taxonomy.xml"
install="$dir/korvex"
# The installation is made (and its first search run) before the spinners
# start: only the searches are measured under load.
"$here/../peers/korvex_search.sh" "$korvex_build" "$install" "$dir/spectra.mgf" \
  "$dir/target_decoy.fasta" orbi_it 1 >"$dir/first.log" 2>&1 ||
  bench_fail "the first korvex search failed (see $dir/first.log)"

trap bench_on_exit EXIT
start_spinners "$spinners"
sleep 2
load_at_start="$(load_average)"

results="$work/busy.tsv"
: >"$results"
# Appends ENGINE RUN WALL CPU to the results and prints the run.
record() {
  echo -e "$1\t$2\t$3\t$4" >>"$results"
  awk -v engine="$1" -v run="$2" -v wall="$3" -v cpu="$4" 'BEGIN {
    bound = 3 * cpu + 0.2
    printf "%-8s run %3d: wall %.3f s, CPU %.3f s, wall / CPU %s, %s 3 x CPU + 0.2 s = %.2f s\n",
      engine, run, wall, cpu, (cpu > 0 ? sprintf("%.3f", wall / cpu) : "-"),
      (wall <= bound ? "within" : "ABOVE"), bound }'
}
for run in $(seq 1 "$runs"); do
  out="$dir/korvex_r$run"
  mkdir -p "$out"
  if KORVEX_MEASURE="$measure $out/figures" "$here/../peers/korvex_search.sh" "$korvex_build" \
      "$install" "$dir/spectra.mgf" "$dir/target_decoy.fasta" orbi_it 1 >"$out/log" 2>&1; then
    read -r wall cpu _ <"$out/figures"
    record korvex "$run" "$wall" "$cpu"
  else
    echo "korvex run $run failed (see $out/log)" >&2
  fi
  out="$dir/tandem_r$run"
  mkdir -p "$out"
  sed -e "s|@TAXONOMY@|$dir/taxonomy.xml|" -e "s|@SPECTRA@|$dir/spectra.mgf|" \
      -e "s|@OUTPUT@|$out/output.xml|" -e "s|@THREADS@|1|" \
      "$settings/tandem_orbi_it.xml" >"$out/input.xml"
  if (cd "$out" && $measure "$out/figures" tandem "$out/input.xml" >"$out/log" 2>&1); then
    read -r wall cpu _ <"$out/figures"
    record X!Tandem "$run" "$wall" "$cpu"
  else
    echo "X!Tandem run $run failed (see $out/log)" >&2
  fi
done
load_at_end="$(load_average)"
stop_spinners

python3 "$here/busy_table.py" "$results" "$page" "$spinners" \
  "$load_at_start" "$load_at_end"
