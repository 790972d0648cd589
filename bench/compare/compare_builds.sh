#!/usr/bin/env bash
# Two builds' results files side by side, run by hand after every change to
# the search's speed: the shared sets (bsa, maldi-yeast, ecoli-small, and
# bsa's first spectrum alone) searched with the peer benchmark's settings
# (bench/peers/korvex_search.sh), plainly and with the error-tolerant pass,
# at 1 and 8 threads, by the baseline build and by the build under test.
# Every results file must be the same as the baseline's apart from times
# and paths (bench_lib.sh's same_results); the script ends with status 1
# when one is not. The CPU time (user plus system) of each search is printed
# beside it, from /usr/bin/time.
#
#   bench/compare/compare_builds.sh --baseline BUILD_DIR [--build BUILD_DIR]
#        [--sets one-spectrum,bsa,maldi-yeast,ecoli-small] [--threads 1,8]
#        [--ways plain,error-tolerant] [--shared DIR] [--work DIR]
#
# Give --work DIR to keep the installations from one run to the next: the
# baseline's stay as they are, the tested build's programs are copied over
# its installation's on each run (its first search of a new installation
# waits out the configuration's settling time once).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../bench_lib.sh"
baseline=""
set_names=(one-spectrum bsa maldi-yeast ecoli-small)
threads_list=(1 8)
ways=(plain error-tolerant)
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || bench_fail "$1 needs a value"
  case "$1" in
    --baseline) baseline="$(realpath -m "$2")" ;;
    --sets) IFS=', ' read -r -a set_names <<<"$2" ;;
    --threads) IFS=', ' read -r -a threads_list <<<"$2" ;;
    --ways) IFS=', ' read -r -a ways <<<"$2" ;;
    *) bench_common_option "$@" || { echo "unknown argument: $1" >&2; exit 2; } ;;
  esac
  shift 2
done
[ -n "$baseline" ] || bench_fail "give --baseline BUILD_DIR, the build whose results are the reference"
bench_prepare korvex-compare
ensure_korvex_built "$bench_repo" "$baseline"

# The set's spectra, FASTA and settings kind.
set_files() {
  case "$1" in
    bsa | one-spectrum) echo "bsa/BSA_all.mgf.gz bsa/18Protein_SoCe_target_decoy.fasta.gz orbi_it" ;;
    maldi-yeast) echo "maldi-yeast/test_spectra.mgf.gz maldi-yeast/yeast_scd_target_decoy.fasta.gz maldi" ;;
    ecoli-small) echo "ecoli-small/Ecoli_MS2_small.mgf.gz ecoli-small/ecoli_k12_target_decoy.fasta.gz orbi_it" ;;
    *) bench_fail "--sets: no set named '$1' (one-spectrum, bsa, maldi-yeast, ecoli-small)" ;;
  esac
}

# Searches SET one WAY at THREADS with BUILD into OUT/results.dat; prints the
# CPU seconds.
search() {
  local build="$1" install="$2" way="$3" threads="$4" out="$5"
  mkdir -p "$out"
  local environment=KORVEX_ERROR_TOLERANT=0
  [ "$way" = error-tolerant ] && environment=KORVEX_ERROR_TOLERANT=1
  if [ -x "$install/cgi/nph-korvex" ] && [ "$build" != "$baseline" ]; then
    cp "$build/src/nph_korvex/nph-korvex" "$install/cgi/nph-korvex"
  fi
  env "$environment" KORVEX_RESCORING=0 KORVEX_TIME_FILE="$out/time" "$here/../peers/korvex_search.sh" \
    "$build" "$install" "$dir/spectra.mgf" "$dir/target_decoy.fasta" "$kind" "$threads" >"$out/log" 2>&1 ||
    { echo "failed: $out/log" >&2; return 1; }
  cp "$install/data/results.dat" "$out/results.dat"
  time_figures "$out/time" | awk '{ print $3 }'
}

status=0
for name in "${set_names[@]}"; do
  read -r spectra fasta kind <<<"$(set_files "$name")"
  dir="$work/$name"
  mkdir -p "$dir"
  if [ ! -f "$dir/spectra.mgf" ]; then
    if [ "$name" = one-spectrum ]; then
      # (zcat ends on the closed pipe: not an error here)
      awk '{ print } /^END IONS/ { exit }' <(zcat "$shared/data/$spectra") >"$dir/spectra.mgf"
    else
      zcat "$shared/data/$spectra" >"$dir/spectra.mgf"
    fi
  fi
  [ -f "$dir/target_decoy.fasta" ] || zcat "$shared/data/$fasta" >"$dir/target_decoy.fasta"
  for way in "${ways[@]}"; do
    for threads in "${threads_list[@]}"; do
      run="$dir/${way}_t$threads"
      cpu_base="$(search "$baseline" "$dir/baseline" "$way" "$threads" "$run/baseline")" || { status=1; continue; }
      cpu_test="$(search "$korvex_build" "$dir/tested" "$way" "$threads" "$run/tested")" || { status=1; continue; }
      if same_results "$name $way at $threads threads" "$run/baseline/results.dat" "$run/tested/results.dat"; then
        verdict=same
      else
        verdict=DIFFERENT
        status=1
      fi
      printf '%-13s %-15s %2s threads  CPU %6s s baseline  %6s s tested  %s\n' \
        "$name" "$way" "$threads" "$cpu_base" "$cpu_test" "$verdict"
    done
  done
done
[ $status -eq 0 ] && echo "Every results file is the same as the baseline's apart from times and paths."
exit $status
