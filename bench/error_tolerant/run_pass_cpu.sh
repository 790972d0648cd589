#!/usr/bin/env bash
# The error-tolerant pass's CPU time, build against build, run by hand: each
# set (bsa, maldi-yeast, ecoli-small) searched plainly and with the
# error-tolerant pass (bench/peers/korvex_search.sh, the peer benchmark's
# settings) by every build in turn, N times (default 3), at THREADS threads
# (default 1: the figure least moved by other work on the machine). The CPU
# time (user plus system, bench/startup/measure_process.py) of the pass is
# the error-tolerant search's less the plain search's; the medians are
# printed per set and build, with the pass's change against the first
# build.
#
#   bench/error_tolerant/run_pass_cpu.sh --builds NAME=BUILD_DIR,NAME=BUILD_DIR[,...]
#        [--sets bsa,maldi-yeast,ecoli-small] [--runs N] [--threads N]
#        [--shared DIR] [--work DIR]
#
# Builds whose pre-filter differs may compare different candidates: the
# results files are not compared here (bench/compare/compare_builds.sh does
# that).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../bench_lib.sh"
builds=()
set_names=(bsa maldi-yeast ecoli-small)
runs=3
threads=1
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || bench_fail "$1 needs a value"
  case "$1" in
    --builds) IFS=', ' read -r -a builds <<<"$2" ;;
    --sets) IFS=', ' read -r -a set_names <<<"$2" ;;
    --runs) runs="$2" ;;
    --threads) threads="$2" ;;
    *) bench_common_option "$@" || { echo "unknown argument: $1" >&2; exit 2; } ;;
  esac
  shift 2
done
[ ${#builds[@]} -gt 0 ] || bench_fail "give --builds NAME=BUILD_DIR,..."
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || bench_fail "--runs takes a positive whole number, not '$runs'"
[[ "$threads" =~ ^[1-9][0-9]*$ ]] || bench_fail "--threads takes a positive whole number, not '$threads'"
bench_prepare korvex-et-cpu
for entry in "${builds[@]}"; do
  ensure_korvex_built "$bench_repo" "$(realpath -m "${entry#*=}")"
done

results="$work/cpu.tsv"
: >"$results"
for name in "${set_names[@]}"; do
  case "$name" in
    bsa) spectra=bsa/BSA_all.mgf.gz fasta=bsa/18Protein_SoCe_target_decoy.fasta.gz kind=orbi_it ;;
    maldi-yeast) spectra=maldi-yeast/test_spectra.mgf.gz fasta=maldi-yeast/yeast_scd_target_decoy.fasta.gz kind=maldi ;;
    ecoli-small) spectra=ecoli-small/Ecoli_MS2_small.mgf.gz fasta=ecoli-small/ecoli_k12_target_decoy.fasta.gz kind=orbi_it ;;
    *) bench_fail "--sets: no set named '$name' (bsa, maldi-yeast, ecoli-small)" ;;
  esac
  dir="$work/$name"
  mkdir -p "$dir"
  [ -f "$dir/spectra.mgf" ] || zcat "$shared/data/$spectra" >"$dir/spectra.mgf"
  [ -f "$dir/target_decoy.fasta" ] || zcat "$shared/data/$fasta" >"$dir/target_decoy.fasta"
  for run in $(seq 1 "$runs"); do
    for entry in "${builds[@]}"; do
      label="${entry%%=*}"
      build="$(realpath -m "${entry#*=}")"
      for way in 0 1; do
        figures="$dir/$label.figures"
        KORVEX_ERROR_TOLERANT=$way KORVEX_RESCORING=0 \
          KORVEX_MEASURE="python3 -I -S $here/../startup/measure_process.py $figures" \
          "$here/../peers/korvex_search.sh" "$build" "$dir/$label" "$dir/spectra.mgf" \
          "$dir/target_decoy.fasta" "$kind" "$threads" >"$dir/$label.log" 2>&1 ||
          bench_fail "$label's search of $name failed (see $dir/$label.log)"
        echo -e "$name\t$label\t$way\t$run\t$(cut -d' ' -f2 "$figures")" | tee -a "$results"
      done
    done
  done
done

python3 - "$results" "${builds[@]%%=*}" <<'PY'
import collections, statistics, sys
rows = collections.defaultdict(list)
for line in open(sys.argv[1]):
    name, label, way, run, cpu = line.split()
    rows[(name, label, int(way))].append(float(cpu))
labels = sys.argv[2:]
print("| set | build | plain search CPU | error-tolerant search CPU | the pass's CPU | pass against " + labels[0] + " |")
print("| --- | --- | ---: | ---: | ---: | ---: |")
for name in dict.fromkeys(k[0] for k in rows):
    first = None
    for label in labels:
        plain = statistics.median(rows[(name, label, 0)])
        tolerant = statistics.median(rows[(name, label, 1)])
        passed = tolerant - plain
        first = passed if first is None else first
        print(f"| {name} | {label} | {plain:.2f} s | {tolerant:.2f} s | {passed:.2f} s | {passed / first * 100 - 100:+.0f} % |")
PY
echo "($(load_average) load average at the end; work files in $work)"
