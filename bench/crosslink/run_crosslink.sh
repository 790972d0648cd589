#!/usr/bin/env bash
# Crosslinking benchmark, run by hand: the first 100 bsa spectra searched
# with the shipped DSS method (lysines and protein N-termini, monolinks, loop
# links) on one thread (or --threads N), timing the whole search (standard
# and crosslink passes):
#   - "restricted": the shared 9,439-entry target database, the method
#     limited to 20 of its proteins (serum albumin and the first 19 others
#     of the 18-protein mix and its contaminants) by its accessions, as a
#     lab studies a complex;
#   - "unrestricted": the mix's 119 entries and as many Sorangium entries as
#     make N entries, for each N of --sizes (default 280, 560 and 1,119),
#     the method linking every protein: how the time grows with the
#     database.
#
#   bench/crosslink/run_crosslink.sh [--shared DIR] [--work DIR] [--build BUILD_DIR]
#                                    [--spectra N] [--sizes "A B C"] [--threads N]
#
# For each: wall and CPU seconds, seconds per spectrum, the crosslink
# candidates and the pairs searched (from the results file's header and the
# program's log). The Markdown table goes to stdout and WORK/crosslink.md.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
. "$here/../bench_lib.sh"
spectra_count=100
sizes="280 560 1119"
threads=1
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || bench_fail "$1 needs a value"
  case "$1" in
    --spectra) spectra_count="$2" ;;
    --sizes) sizes="$2" ;;
    --threads) threads="$2" ;;
    *) bench_common_option "$@" || { echo "unknown argument: $1" >&2; exit 2; } ;;
  esac
  shift 2
done
data="$shared/data"
[ -x /usr/bin/time ] || bench_fail "/usr/bin/time is missing (apt-get install time)"
bench_prepare korvex-crosslink

load_at_start="$(load_average)"
spectra="$work/spectra.mgf"
# awk stops reading early: zcat's broken pipe is expected.
zcat "$data/bsa/BSA_all.mgf.gz" |
  awk -v n="$spectra_count" '{ print } /^END IONS/ && ++seen == n { exit }' >"$spectra" || true
full="$work/targets.fasta"
zcat "$data/bsa/18Protein_SoCe_Tr_detergents_trace.fasta.gz" >"$full"
entries="$(grep -c '^>' "$full")"

# An installation of the build with the shipped configuration, plus a
# method DSS-20: the shipped DSS limited to 20 proteins of database bench.
install() {  # DIR FASTA
  local dir="$1" fasta="$2"
  [ -x "$dir/cgi/nph-korvex" ] && return 0
  "$repo/scripts/install-tree" "$korvex_build" "$dir" >/dev/null
  mkdir -p "$dir/sequence/bench/current"
  cp "$fasta" "$dir/sequence/bench/current/bench_1.fasta"
  local accessions
  # Serum albumin (what the spectra hold) and the mix's first 19 other
  # proteins (not the Sorangium background), by the first word of their
  # title lines, as the database's rule reads them. Counted in awk rather
  # than through head, whose early exit would kill awk with SIGPIPE and,
  # under pipefail, end the script without a word.
  accessions="$(grep '^>' "$fasta" | grep -v '_SORC5 ' | awk '/ALBU_BOVIN/ { print; next } ++others <= 19 { print }' |
    sed -E 's/^>([^ ]*).*/<kxm:accession DatabaseName="bench">\1<\/kxm:accession>/' | tr -d '\n')"
  python3 - "$dir/config/crosslinking.xml" "$accessions" <<'PY'
import re, sys
path, accessions = sys.argv[1], sys.argv[2]
text = open(path).read()
dss = re.search(r'  <kxm:method name="DSS".*?</kxm:method>\n', text, re.S).group(0)
limited = dss.replace('name="DSS"', 'name="DSS-20"').replace(
    '    </kxm:linkers>\n', '    </kxm:linkers>\n    <kxm:accessions>' + accessions + '</kxm:accessions>\n')
open(path, 'w').write(text.replace('</kxm:crosslinking>', limited + '</kxm:crosslinking>'))
PY
}

runs="$work/runs.tsv"
: >"$runs"
search() {  # LABEL FASTA METHOD
  local label="$1" fasta="$2" method="$3"
  local run="$work/runs/${label//[^a-z0-9]/_}"
  mkdir -p "$run"
  install "$run/install" "$fasta"
  echo "Searching: $label" >&2
  KORVEX_CROSSLINKING="$method" KORVEX_TIME_FILE="$run/log.time" \
    "$repo/bench/peers/korvex_search.sh" "$korvex_build" "$run/install" "$spectra" "$fasta" orbi_it "$threads" \
    >"$run/log" 2>&1 || bench_fail "the search '$label' failed (see $run/log)"
  cp "$run/install/data/results.dat" "$run/results.dat"
  local wall rss cpu
  read -r wall rss cpu < <(time_figures "$run/log.time")
  local n
  n="$(grep -c '^>' "$fasta")"
  local matched
  matched="$(grep -c '^q[0-9]*_p1=[^-]' <(sed -n '/name="crosslink_peptides"/,/^--/p' "$run/results.dat") || true)"
  echo -e "$label\t$n\t$method\t$wall\t$cpu\t$rss\t$matched" >>"$runs"
}

search "restricted, 20 proteins" "$full" DSS-20
# Each smaller database: the mix (every entry not of Sorangium), then as
# many Sorangium entries as make up its size.
for size in $sizes; do
  fasta="$work/first_$size.fasta"
  awk -v n="$size" '
    /^>/ { keep = $0 !~ /_SORC5 / }
    keep { print }' "$full" >"$fasta"
  mix="$(grep -c '^>' "$fasta")"
  awk -v n="$((size - mix))" '
    /^>/ { keep = $0 ~ /_SORC5 / && ++seen <= n }
    keep { print }' "$full" >>"$fasta"
  search "unrestricted, $size entries" "$fasta" DSS
done

{
  echo "| search | entries | method | wall s | CPU s | s per spectrum | peak RSS MiB | spectra with a linked pair |"
  echo "|---|---:|---|---:|---:|---:|---:|---:|"
  awk -F'\t' -v n="$spectra_count" '{ printf "| %s | %d | %s | %.1f | %.1f | %.2f | %.0f | %d |\n", $1, $2, $3, $4, $5, $5 / n, $6 / 1024, $7 }' "$runs"
  echo
  echo "Machine: $(nproc) processors; load average $load_at_start at the start, $(load_average) at the end."
  echo "Spectra: the first $spectra_count of the bsa set; database: its $entries-entry target FASTA or its first entries; $threads search thread(s)."
} | tee "$work/crosslink.md"
echo "(work files in $work)" >&2
