#!/usr/bin/env bash
# Rescoring benchmark, run by hand: on bsa, maldi-yeast and ecoli-small, the
# engine alone and korvex + rescoring (bench/peers/korvex_search.sh), then
# korvex-percolator again on the same input file with the seeds 1 to 5 and
# on a shuffled copy of its lines. Every run is counted by fdr.py, the
# peers' one target-decoy method (PSMs / peptides at 1 %), and by the
# program's own q-values (spectra and peptides within 1 %); on bsa fdr.py
# also counts the accepted PSMs that lie in the Sorangium background
# proteome only, entrapment proteins no BSA standard holds. Prints one
# markdown table for docs/benchmarks.md.
#
#   bench/rescoring/run_rescoring.sh [--shared DIR] [--work DIR] [--build BUILD_DIR]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../bench_lib.sh"
bench_common_options_only "$@"
bench_prepare korvex-rescoring
peers="$here/../peers"
data="$shared/data"
percolator="$korvex_build/tools/korvex-percolator"

# The program's own count: queries whose best target line (the file is best
# first) has a q-value within 1 %.
own_count() {
  awk -F'\t' 'NR > 1 { split($1, id, ";"); if (!(id[1] in seen)) { seen[id[1]] = 1; if ($3 <= 0.01) n++ } }
              END { print n + 0 }' "$1"
}
own_peptides() { awk -F'\t' 'NR > 1 && $3 <= 0.01 { n++ } END { print n + 0 }' "$1"; }

# One korvex-percolator run on INPUT with SEED into OUT.{target,decoy}.pop:
# "fdr.py-PSMs fdr.py-peptides own-PSMs own-peptides [entrapped]".
rescore() {
  local input="$1" seed="$2" out="$3" entrapment="$4"
  "$percolator" -j "$input" -r "$out.target.pop" -B "$out.decoy.pop" -S "$seed" -v 1 2>"$out.log"
  local fdr
  fdr=$(python3 "$peers/fdr.py" percolator "$out.target.pop" --decoys "$out.decoy.pop" \
    ${entrapment:+--entrapment "$entrapment"})
  set -- $fdr
  echo "$1 $2 $(own_count "$out.target.pop") $(own_peptides "$out.target.pop.peptides")${4:+ $4}"
}

echo "| set | korvex alone (fdr.py) | + rescoring, -S 1 (fdr.py / own) | seeds 1-5 and shuffled (fdr.py PSMs) | spread | chosen | entrapment at 1 % (fdr.py / own) |"
echo "| --- | --- | --- | --- | --- | --- | --- |"
for set in bsa maldi-yeast ecoli-small; do
  case "$set" in
    bsa) spectra=BSA_all.mgf.gz fasta=18Protein_SoCe_target_decoy.fasta.gz kind=esi ;;
    maldi-yeast) spectra=test_spectra.mgf.gz fasta=yeast_scd_target_decoy.fasta.gz kind=maldi ;;
    ecoli-small) spectra=Ecoli_MS2_small.mgf.gz fasta=ecoli_k12_target_decoy.fasta.gz kind=esi ;;
  esac
  run="$work/$set"
  mkdir -p "$run"
  gzip -dc "$data/$set/$spectra" >"$run/spectra.mgf"
  gzip -dc "$data/$set/$fasta" >"$run/target_decoy.fasta"
  entrapment=""
  if [ "$set" = bsa ]; then
    entrapment="$run/entrapment.txt"
    # Every form of a Sorangium entry's accession: sp|A9FNE0|RL333_SORC5 and its parts.
    awk '/^>/ && /OS=Sorangium/ { a = substr($1, 2); print a; n = split(a, p, "|"); for (i = 1; i <= n; i++) print p[i] }' \
      "$run/target_decoy.fasta" | sort -u >"$entrapment"
  fi
  KORVEX_RESCORING=0 "$peers/korvex_search.sh" "$korvex_build" "$run/alone" "$run/spectra.mgf" \
    "$run/target_decoy.fasta" "$kind" 8
  alone=$(python3 "$peers/fdr.py" table "$run/alone/matches.tsv" | awk '{ print $1 " / " $2 }')
  KORVEX_RESCORING=1 "$peers/korvex_search.sh" "$korvex_build" "$run/rescoring" "$run/spectra.mgf" \
    "$run/target_decoy.fasta" "$kind" 8
  pip="$(ls -t $(find "$run/rescoring/data/cache" -name '*.pip') | head -1)"
  cp "$pip" "$run/input.pip"
  { head -n 1 "$run/input.pip"; tail -n +2 "$run/input.pip" | shuf --random-source=<(yes); } >"$run/shuffled.pip"
  counts=()
  for seed in 1 2 3 4 5; do
    result=$(rescore "$run/input.pip" "$seed" "$run/seed$seed" "$entrapment")
    [ "$seed" = 1 ] && first="$result"
    counts+=("$(echo "$result" | cut -d' ' -f1)")
  done
  shuffled=$(rescore "$run/shuffled.pip" 1 "$run/shuffled" "$entrapment")
  counts+=("$(echo "$shuffled" | cut -d' ' -f1)")
  read -r psms peptides own own_peptides entrapped <<<"$first"
  low=$(printf '%s\n' "${counts[@]}" | sort -n | head -1)
  high=$(printf '%s\n' "${counts[@]}" | sort -n | tail -1)
  # What the shipped run (-v 0) chose, from the report it keeps beside its results.
  chosen=$(sed -n 's/^korvex-percolator: result: \([^(]*\) (.*/\1/p' "${pip%.pip}.target.pop.log")
  entrapment_cell="-"
  if [ -n "$entrapment" ]; then
    own_entrapped=$(awk -F'\t' 'NR == FNR { e[$1] = 1; next }
      FNR > 1 && $3 <= 0.01 { split($1, id, ";"); if (id[1] in seen) next; seen[id[1]] = 1; all = NF > 5
        for (i = 6; i <= NF; i++) if (!($i in e)) all = 0; n += all; t++ }
      END { printf "%d of %d", n, t }' "$entrapment" "$run/seed1.target.pop")
    entrapment_cell="$entrapped of $psms / $own_entrapped"
  fi
  echo "| $set | $alone | $psms / $peptides; $own / $own_peptides | ${counts[*]} | $((high - low)) | $chosen | $entrapment_cell |"
done
