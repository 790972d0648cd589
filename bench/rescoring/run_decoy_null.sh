#!/usr/bin/env bash
# Is the engine's own decoy search a like-for-like null for its target
# search, with trypsin and semi-specific trypsin, on a small and a large
# database? Run by hand. Each bsa set of the rescoring benchmark
# (sets.sh) is searched once with the engine's decoy search
# (bench/peers/korvex_search.sh with KORVEX_RESCORING=1, which writes the
# rescoring input file: each spectrum's rank-1 target and decoy with the
# engine's score), and three controls: bsa-large-semi with its yeast
# shuffled as well, under three seeds, a background that holds nothing of
# the sample. decoy_null.py reads each search (candidates per spectrum,
# background-only targets against their spectrum's decoy, counts at the
# cuts), and korvex-summary's own threshold search gives the expectation it
# chose at 1 and 5 %, whose real decoy/target ratio the last two columns
# show. A search left in --work (by this script or run_rescoring.sh, same
# layout) is used again.
#
#   bench/rescoring/run_decoy_null.sh [--shared DIR] [--work DIR] [--build BUILD_DIR]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../bench_lib.sh"
. "$here/sets.sh"
bench_common_options_only "$@"
bench_prepare korvex-decoy-null
data="$shared/data"
summary="$korvex_build/tools/korvex-summary"
threads=4

# The expectation korvex-summary's threshold search chose at PERCENT.
chosen_expectation() {
  "$summary" --fdr "$2" "$1" | sed -n 's/^Peptide matches: .*; expectation <= \([^)]*\)).*/\1/p'
}

echo "| set | spectra with a target and a decoy | decoy / target candidates: median, totals | background-only target above its spectrum's decoy: all; where one is above the threshold | above the threshold: decoys, background-only targets (decoys x share) | q 1 %: accepted, decoys, background-only (a true rate's) | q 5 % | q 10 % | threshold search at 1 %: targets, decoys | at 5 % |"
echo "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |"
for set in bsa bsa-semi bsa-large bsa-large-semi bsa-shuffled-semi-1 bsa-shuffled-semi-2 bsa-shuffled-semi-3; do
  run="$work/$set"
  mkdir -p "$run"
  prepare_set "$set" "$run"
  if [ ! -f "$run/input.pip" ]; then
    KORVEX_ENZYME="$(set_enzyme "$set")" KORVEX_RESCORING=1 \
      "$here/../peers/korvex_search.sh" "$korvex_build" "$run/search" "$run/spectra.mgf" "$run/fasta" esi "$threads"
    cp "$(ls -t $(find "$run/search/data/cache" -name '*.pip') | head -1)" "$run/input.pip"
  fi
  results="$run/search/data/results.dat"
  background="$(set_background "$set")"
  expectations="$(chosen_expectation "$results" 1),$(chosen_expectation "$results" 5)"
  echo "| $set | $(python3 "$here/decoy_null.py" "$run/input.pip" "$run/fasta" "$background" \
    "$(background_share "$run/fasta" "$background")" --cuts 0.01,0.05,0.1 --expectations "$expectations")"
done
