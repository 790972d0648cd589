#!/usr/bin/env bash
# Crosslinking against a whole proteome, run by hand. The shipped DSS
# method (lysines and protein N-termini, monolinks, loop links), every
# protein linked, no decoys, as bench/peers/korvex_search.sh searches:
#   - "ecoli": the demo's 139 E. coli spectra plus computed crosslinked
#     spectra of EF-Tu (two pairs, a loop link, a monolink) against the
#     4,136-entry EcoliK12 database on --threads (default 8), with DSS and
#     without crosslinking: wall, CPU and peak RSS, and their ratio;
#   - "bsa": the computed pair spectrum ALKAWSVAR + LSQKFPK (1,985 Da) and
#     loop-link spectrum DDSPDLPKLKPDPNTLCDEFK (2,581 Da), each alone on one
#     thread, against the first 1,119 and 4,136 entries of the bsa FASTA
#     (the 18-protein mix first, then Sorangium entries) and all its 9,439:
#     how CPU and memory grow with the entries;
#   - "lab": a lab's whole run, the 3,136 spectra of the bsa set, against
#     all 9,439 entries of its FASTA on --threads, with DSS and without
#     crosslinking: how the pass holds with thousands of queries;
#   - "exact": the bsa spectra together at 1,119 entries, the pairs chosen
#     by mass and every pair (KORVEX_CROSSLINK_FULL_PAIRING=1): the crosslink
#     and peptide sections and the candidates compared (qmatch) must be the
#     same. Each query scores only the pairs of its best candidates, so the
#     summaries' homology thresholds (qplughole), which follow every score,
#     may differ where a query has more candidates than it keeps.
#
#   bench/crosslink/run_proteome.sh [--shared DIR] [--work DIR] [--build BUILD_DIR]
#                                   [--threads N] [--parts "ecoli bsa lab exact"]
#                                   [--sizes "1119 4136 9439"]
#
# The Markdown tables go to stdout and WORK/proteome.md.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
. "$here/../bench_lib.sh"
threads=8
parts="ecoli bsa lab exact"
sizes="1119 4136 9439"
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || bench_fail "$1 needs a value"
  case "$1" in
    --threads) threads="$2" ;;
    --parts) parts="$2" ;;
    --sizes) sizes="$2" ;;
    *) bench_common_option "$@" || { echo "unknown argument: $1" >&2; exit 2; } ;;
  esac
  shift 2
done
data="$shared/data"
[ -x /usr/bin/time ] || bench_fail "/usr/bin/time is missing (apt-get install time)"
bench_prepare korvex-crosslink-proteome
load_at_start="$(load_average)"

ecoli_fasta="$work/ecoli.fasta"
zcat "$data/ecoli-small/ecoli_k12.fasta.gz" >"$ecoli_fasta"
ecoli_spectra="$work/ecoli.mgf"
{
  zcat "$data/ecoli-small/Ecoli_MS2_small.mgf.gz"
  python3 "$here/computed_spectra.py" pair:AFDQIDNAPEEKAR+KLLDEGR:11+0 \
    pair:GSALKALEGDAEWEAK+ETQKSTCTGVEMFR:4+3 loop:GQVLAKPGTIKPHTK:5+10 mono:FESEVYILSKDEGGR:9
} >"$ecoli_spectra"
python3 "$here/computed_spectra.py" pair:ALKAWSVAR+LSQKFPK:2+3 >"$work/bsa_pair.mgf"
python3 "$here/computed_spectra.py" loop:DDSPDLPKLKPDPNTLCDEFK:7+9 >"$work/bsa_loop.mgf"
cat "$work/bsa_pair.mgf" "$work/bsa_loop.mgf" >"$work/bsa_both.mgf"
full="$work/bsa_all.fasta"
zcat "$data/bsa/18Protein_SoCe_Tr_detergents_trace.fasta.gz" >"$full"

# The first N entries of the bsa FASTA: the mix, then Sorangium entries.
bsa_fasta() {  # N
  local size="$1" fasta="$work/bsa_$1.fasta"
  if [ "$size" = "$(grep -c '^>' "$full")" ]; then cp "$full" "$fasta"; echo "$fasta"; return; fi
  awk '/^>/ { keep = $0 !~ /_SORC5 / } keep' "$full" >"$fasta"
  local mix
  mix="$(grep -c '^>' "$fasta")"
  awk -v n="$((size - mix))" '/^>/ { keep = $0 ~ /_SORC5 / && ++seen <= n } keep' "$full" >>"$fasta"
  echo "$fasta"
}

runs="$work/runs.tsv"
: >"$runs"
search() {  # LABEL INSTALL FASTA SPECTRA METHOD THREADS [ENV...]
  local label="$1" install="$2" fasta="$3" spectra="$4" method="$5" n="$6"; shift 6
  local run="$work/runs/${label//[^a-z0-9]/_}"
  mkdir -p "$run"
  echo "Searching: $label" >&2
  env "$@" KORVEX_CROSSLINKING="$method" KORVEX_TIME_FILE="$run/log.time" \
    "$repo/bench/peers/korvex_search.sh" "$korvex_build" "$install" "$spectra" "$fasta" orbi_it "$n" \
    >"$run/log" 2>&1 || bench_fail "the search '$label' failed (see $run/log)"
  cp "$install/data/results.dat" "$run/results.dat"
  local wall rss cpu pairs
  read -r wall rss cpu < <(time_figures "$run/log.time")
  # A rank-1 line of the crosslink section (its first value, the mass
  # error, may be negative).
  pairs="$(sed -n '/name="crosslink_peptides"/,/^--/p' "$run/results.dat" | grep '^q[0-9]*_p1=' |
    grep -vc '=-1$' || true)"
  echo -e "$label\t$(grep -c '^>' "$fasta")\t$n\t$wall\t$cpu\t$rss\t$pairs" >>"$runs"
}

part() { [[ " $parts " == *" $1 "* ]]; }

# Whether two results files have the same crosslink and peptide sections
# and the same candidates compared per query in their summaries.
same_sections() {  # WHAT FIRST OTHER
  local what="$1" first="$2" other="$3" section
  section() { sed -n "/name=\"$2\"/,/^--/p" "$1" | { [ "$2" = "${2%summary}" ] && cat || grep '^qmatch'; }; }
  for name in crosslink_peptides peptides crosslink_summary summary; do
    if ! cmp -s <(section "$first" "$name") <(section "$other" "$name"); then
      echo "FAILED: $what: the $name sections differ:" >&2
      diff <(section "$first" "$name") <(section "$other" "$name") | head -20 >&2
      return 1
    fi
  done
}
if part ecoli; then
  search "ecoli, no crosslinking" "$work/install_ecoli" "$ecoli_fasta" "$ecoli_spectra" "" "$threads"
  search "ecoli, DSS" "$work/install_ecoli" "$ecoli_fasta" "$ecoli_spectra" DSS "$threads"
fi
if part bsa; then
  for size in $sizes; do
    fasta="$(bsa_fasta "$size")"
    for kind in pair loop; do
      search "bsa $kind, $size entries" "$work/install_bsa_$size" "$fasta" "$work/bsa_$kind.mgf" DSS 1
    done
  done
fi
if part lab; then
  lab_spectra="$work/bsa_run.mgf"
  zcat "$data/bsa/BSA_all.mgf.gz" >"$lab_spectra"
  search "lab run, no crosslinking" "$work/install_lab" "$full" "$lab_spectra" "" "$threads"
  search "lab run, DSS" "$work/install_lab" "$full" "$lab_spectra" DSS "$threads"
fi
status=0
if part exact; then
  fasta="$(bsa_fasta 1119)"
  search "exact, pairs by mass" "$work/install_bsa_1119" "$fasta" "$work/bsa_both.mgf" DSS 1
  search "exact, every pair" "$work/install_bsa_1119" "$fasta" "$work/bsa_both.mgf" DSS 1 \
    KORVEX_CROSSLINK_FULL_PAIRING=1
  same_sections "pairs by mass against every pair" "$work/runs/exact__pairs_by_mass/results.dat" \
    "$work/runs/exact__every_pair/results.dat" || status=1
fi

{
  echo "| search | entries | threads | wall s | CPU s | peak RSS MiB | spectra with a linked pair |"
  echo "|---|---:|---:|---:|---:|---:|---:|"
  awk -F'\t' '{ printf "| %s | %d | %d | %.1f | %.1f | %.0f | %d |\n", $1, $2, $3, $4, $5, $6 / 1024, $7 }' "$runs"
  echo
  for set in ecoli "lab run"; do
    awk -F'\t' -v set="$set" '$1 == set ", no crosslinking" { w = $4 } $1 == set ", DSS" && w > 0 {
      printf "%s: DSS takes %.1f times the wall time of the search without crosslinking.\n", set, $4 / w }' "$runs"
  done
  ! part exact || { [ "$status" = 0 ] && echo "exact: the pairs chosen by mass give the crosslink and peptide sections and the counts of every pair." ||
    echo "exact: FAILED, the results differ (see above)."; }
  echo
  echo "Machine: $(nproc) processors; load average $load_at_start at the start, $(load_average) at the end."
} | tee "$work/proteome.md"
echo "(work files in $work)" >&2
exit $status
