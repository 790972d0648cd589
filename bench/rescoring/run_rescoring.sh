#!/usr/bin/env bash
# Rescoring benchmark, run by hand. Each set is searched once with korvex's
# own decoy search and Percolator on (bench/peers/korvex_search.sh, the
# shipped after-search command rescoring it), then korvex-percolator runs
# again on that search's input file with the seeds 1 to 5 and on a copy of
# its lines in another order. The spread is the most less the fewest
# spectra of those six runs over their median.
#
# The sets: bsa against its FASTA (99 % Sorangium cellulosum background) and
# against that FASTA plus the yeast and E. coli K12 proteomes of the shared
# data (twice the background again), each with trypsin and semi-specific
# trypsin; maldi-yeast and ecoli-small with trypsin.
#
# Counted per set: the engine's own count at 1 % on the same search
# (korvex-summary without --rescored) and the program's own (each query's
# best rescored target within q 0.01, what korvex-summary --rescored
# prints), both also by fdr.py, the peers' one target-decoy method; on the
# bsa sets the accepted matches that lie in background proteins only
# (entrapment: no BSA standard holds them), against the share expected at a
# true 1 %: 1 % of the accepted matches, times the background's share of
# the target residues (a false match lands in a protein in proportion to
# its length). CPU time (user + system) of the search alone (the timed
# search less the rescoring it ran) and of korvex-percolator on its input.
# The seeds change nothing (the folds come from the spectra); what one
# choice of splits decides shows in eight sets ("families") of as many
# splits as the program averages on the file, 64 to 512
# (split_families_bench): the fewest and most spectra at 1 % over them.
# Prints one markdown table for docs/benchmarks.md, then the calibration
# table of the bsa sets (calibration.py): accepted and background spectra
# at 1, 2, 5 and 10 %, rescored and by the engine's score.
#
#   bench/rescoring/run_rescoring.sh [--shared DIR] [--work DIR] [--build BUILD_DIR]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../bench_lib.sh"
. "$here/sets.sh"
bench_common_options_only "$@"
bench_prepare korvex-rescoring
peers="$here/../peers"
data="$shared/data"
percolator="$korvex_build/tools/korvex-percolator"
families_bench="$korvex_build/bench/split_families_bench"
[ -x "$families_bench" ] || cmake --build "$korvex_build" --target split_families_bench >/dev/null ||
  bench_fail "cannot build split_families_bench in $korvex_build"
families=8
summary="$korvex_build/tools/korvex-summary"

# The program's own count: queries whose best target line (the file is best
# first) has a q-value within 1 %.
own_count() {
  awk -F'\t' 'NR > 1 { split($1, id, ";"); if (!(id[1] in seen)) { seen[id[1]] = 1; if ($3 <= 0.01) n++ } }
              END { print n + 0 }' "$1"
}

# User + system seconds of a /usr/bin/time -v report.
cpu_seconds() {
  awk -F': ' '/User time|System time/ { s += $2 } END { printf "%.2f\n", s }' "$1"
}

# Spectra at 1 % under each split family of a split_families_bench table:
# "fewest-most (spread over the most)".
family_spread() {
  awk -F'\t' -v families="$families" '$2 == 1 && $3 == 0 { for (f = 1; f <= families; ++f) if ($(4 + f) <= 0.01) n[f]++ }
    END { low = n[1]; high = n[1]; for (f = 2; f <= families; ++f) { if (n[f] < low) low = n[f]; if (n[f] > high) high = n[f] }
          printf "%d-%d (%.1f %%)", low, high, (high > 0 ? 100 * (high - low) / high : 0) }' "$1"
}

calibration_rows=()
echo "| set | engine: own / fdr.py | rescored -S 1: own / fdr.py | own, seeds 1-5 and shuffled | spread: (most - fewest) / median | $families split families at 1 %: fewest-most | chosen | on background only, seeds 1-5 | expected at a true 1 % | CPU s: search / rescoring |"
echo "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |"
for set in bsa bsa-semi bsa-large bsa-large-semi maldi-yeast ecoli-small; do
  run="$work/$set"
  mkdir -p "$run"
  prepare_set "$set" "$run"
  kind=esi enzyme=$(set_enzyme "$set") background=$(set_background "$set")
  [ "$set" = maldi-yeast ] && kind=maldi
  results="$run/search/data/results.dat"
  # A search an earlier run of this script left in --work is used again:
  # only korvex-percolator's figures change with the program.
  if [ ! -f "$run/search.time" ] || [ ! -f "$run/input.pip" ]; then
    KORVEX_ENZYME="$enzyme" KORVEX_RESCORING=1 KORVEX_TIME_FILE="$run/search.time" \
      "$peers/korvex_search.sh" "$korvex_build" "$run/search" "$run/spectra.mgf" "$run/fasta" "$kind" 8
    pip="$(ls -t $(find "$run/search/data/cache" -name '*.pip') | head -1)"
    cp "$pip" "$run/input.pip"
    # The rescoring the search ran, timed within it.
    /usr/bin/time -v -o "$run/shipped.time" "$percolator" -j "$run/input.pip" \
      -r "$run/shipped.target.pop" -B "$run/shipped.decoy.pop" -v 0
  fi
  engine_own=$("$summary" --fdr 1 "$results" | sed -n 's/^Peptide matches: *\([0-9]*\) .*/\1/p')
  "$summary" --table "$results" >"$run/engine.tsv"
  engine_fdr=$(python3 "$peers/fdr.py" table "$run/engine.tsv" | cut -d' ' -f1)
  { head -n 1 "$run/input.pip"; tail -n +2 "$run/input.pip" | shuf --random-source=<(yes); } >"$run/shuffled.pip"
  counts=()
  for seed in 1 2 3 4 5 shuffled; do
    input="$run/input.pip" out="$run/seed$seed"
    [ "$seed" = shuffled ] && input="$run/shuffled.pip" seed=1 out="$run/shuffled"
    /usr/bin/time -v -o "$out.time" "$percolator" -j "$input" -r "$out.target.pop" \
      -B "$out.decoy.pop" -S "$seed" -v 1 2>"$out.log"
    counts+=("$(own_count "$out.target.pop")")
  done
  own="${counts[0]}"
  rescored_fdr=$(python3 "$peers/fdr.py" percolator "$run/seed1.target.pop" --decoys "$run/seed1.decoy.pop")
  low=$(printf '%s\n' "${counts[@]}" | sort -n | head -1)
  high=$(printf '%s\n' "${counts[@]}" | sort -n | tail -1)
  median=$(printf '%s\n' "${counts[@]}" | sort -n | awk '{ v[NR] = $1 } END { print (v[int((NR + 1) / 2)] + v[int(NR / 2) + 1]) / 2 }')
  spread=$(awk -v d=$((high - low)) -v m="$median" 'BEGIN { share = m > 0 ? 100 * d / m : 0
    printf "%d (%.1f %%)", d, share }')
  # What the run of seed 1 (the shipped command's seed) chose, from its report.
  chosen=$(sed -n 's/^korvex-percolator: result: \([^(]*\) (.*/\1/p' "$run/seed1.target.pop.log")
  "$families_bench" "$run/input.pip" "$families" >"$run/families.tsv"
  families_cell=$(family_spread "$run/families.tsv")
  background_cell="-" expected_cell="-"
  if [ -n "$background" ]; then
    entrapped=()
    for seed in 1 2 3 4 5; do
      entrapped+=("$(python3 "$here/entrapment.py" "$run/seed$seed.target.pop" "$run/fasta" "$background" | cut -d' ' -f2)")
    done
    share=$(background_share "$run/fasta" "$background")
    background_cell="${entrapped[*]}"
    expected_cell=$(awk -v s="$share" -v n="$own" 'BEGIN { printf "%.2f of %d (%.2f %%)", 0.01 * s * n, n, s * 100 * 0.01 }')
    while read -r row; do calibration_rows+=("| $set | $row"); done \
      < <(python3 "$here/calibration.py" "$run/families.tsv" "$run/fasta" "$background" "$share")
  fi
  rescoring_cpu=$(cpu_seconds "$run/seed1.time")
  search_cpu=$(awk -v all="$(cpu_seconds "$run/search.time")" -v r="$(cpu_seconds "$run/shipped.time")" \
    'BEGIN { printf "%.2f", all - r }')
  echo "| $set | $engine_own / $engine_fdr | $own / ${rescored_fdr%% *} | ${counts[*]} | $spread | $families_cell | $chosen | $background_cell | $expected_cell | $search_cpu / $rescoring_cpu |"
done
echo
echo "| set | cut | rescored: accepted, family 0 (fewest-most of $families) | on background only | expected at a true rate | engine's score: accepted | on background only | expected |"
echo "| --- | --- | --- | --- | --- | --- | --- | --- |"
printf '%s\n' "${calibration_rows[@]}"
