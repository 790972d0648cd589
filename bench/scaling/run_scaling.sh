#!/usr/bin/env bash
# Scaling benchmark, run by hand: korvex searches the bsa spectra against a
# database at least ten times the largest shared one, on 1, 2, 4 and 8
# threads, and once more with many variable modifications.
#
#   bench/scaling/run_scaling.sh [--shared DIR] [--work DIR] [--build BUILD_DIR]
#                                [--copies N] [--seed S] [--many-mods "A;B;C"]
#                                [--startup-runs N]
#
# The large database (make_database.py, made once per copies and seed in the
# work directory, never in the repository): the target proteins of the bsa,
# maldi-yeast and ecoli-small sets, then N - 1 copies with each protein's
# residues shuffled (default 5 in all, seed 55), then a reversed decoy of
# every target. The searches use the peer benchmark's settings for bsa
# (bench/peers/korvex_search.sh: trypsin, Carbamidomethyl (C) fixed,
# Oxidation (M) variable, the FASTA's decoys searched as entries):
#   - "one spectrum": the first spectrum alone against the reference
#     database, 1 thread: what every search pays apart from its candidates;
#   - "reference database": the bsa set's own target+decoy FASTA, 1 and 8 threads;
#   - "large database": 1, 2, 4 and 8 threads; its results files must be
#     the same apart from times and paths (a difference ends the script
#     with status 1 after the table);
#   - "large database, many modifications": 8 threads, with the variable
#     modifications of --many-mods (default: four that labs search a
#     lysate with).
# For each: wall and CPU time and peak RSS from /usr/bin/time -v, and the
# candidate peptides compared with the queries (the sum of the results
# file's qmatch lines of the target passes). The Markdown table goes to
# stdout and WORK/scaling.md. The one-spectrum row is one run of the whole
# process; after the table, bench/startup/run_startup.sh measures that
# search again, N times at 1 and 8 threads (--startup-runs, default 5; 0
# leaves it out): CPU before the first candidate, wall, CPU and page faults,
# its table appended to WORK/scaling.md.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
. "$here/../bench_lib.sh"
copies=5
seed=55
many_mods="Oxidation (M);Acetyl (Protein N-term);Deamidated (NQ);Gln->pyro-Glu (N-term Q)"
startup_runs=5
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || bench_fail "$1 needs a value"
  case "$1" in
    --copies) copies="$2" ;;
    --seed) seed="$2" ;;
    --many-mods) many_mods="$2" ;;
    --startup-runs) startup_runs="$2" ;;
    *) bench_common_option "$@" || { echo "unknown argument: $1" >&2; exit 2; } ;;
  esac
  shift 2
done
data="$shared/data"
[ -x /usr/bin/time ] || bench_fail "/usr/bin/time is missing (apt-get install time)"
bench_prepare korvex-scaling

load_at_start="$(load_average)"
spectra="$work/spectra.mgf"
zcat "$data/bsa/BSA_all.mgf.gz" >"$spectra"
# The first spectrum alone: what a search costs apart from its candidates.
awk '{ print } /^END IONS/ { exit }' "$spectra" >"$work/one_spectrum.mgf"
reference_gz="$data/bsa/18Protein_SoCe_target_decoy.fasta.gz"
zcat "$reference_gz" >"$work/reference.fasta"
large="$work/large_c${copies}_s${seed}.fasta"
if [ ! -s "$large.size" ]; then
  echo "Making the large database ($copies copies, seed $seed)"
  python3 "$here/make_database.py" "$large" --copies "$copies" --seed "$seed" --reference "$reference_gz" \
    "$data/bsa/18Protein_SoCe_Tr_detergents_trace.fasta.gz" "$data/maldi-yeast/yeast_scd.fasta.gz" \
    "$data/ecoli-small/ecoli_k12.fasta.gz" >"$large.size.tmp"
  mv "$large.size.tmp" "$large.size"
fi
read -r entries residues entries_ratio residues_ratio <"$large.size"

runs="$work/runs.tsv"
: >"$runs"
# One search of $spectra: LABEL INSTALL FASTA THREADS [VARIABLE=VALUE...] for
# korvex_search.sh. Appends "label threads wall peak-KiB cpu candidates" to
# runs.tsv.
search() {
  local label="$1" install="$2" fasta="$3" threads="$4"; shift 4
  local run="$work/runs/${label//[^a-z]/_}_t$threads"
  mkdir -p "$run"
  echo "Searching: $label, $threads thread(s)" >&2
  env "$@" KORVEX_TIME_FILE="$run/log.time" "$repo/bench/peers/korvex_search.sh" "$korvex_build" \
    "$install" "$spectra" "$fasta" orbi_it "$threads" >"$run/log" 2>&1 ||
    bench_fail "the search '$label' on $threads thread(s) failed (see $run/log)"
  cp "$install/data/results.dat" "$run/results.dat"
  local wall rss cpu
  read -r wall rss cpu < <(time_figures "$run/log.time")
  echo -e "$label\t$threads\t$wall\t$rss\t$cpu\t$(candidates_compared "$run/results.dat")" >>"$runs"
}

# The compiled files of an installation's database (its FASTA copies left out).
compiled_size() {
  find "$1/sequence/bench/current" -mindepth 2 -type f ! -name '*.fasta' -printf '%s\n' |
    awk '{ s += $1 } END { printf "%.0f MiB\n", s / 1048576 }'
}

spectra="$work/one_spectrum.mgf" search "one spectrum, reference database" "$work/install_reference" \
  "$work/reference.fasta" 1
for threads in 1 8; do
  search "reference database, two modifications" "$work/install_reference" "$work/reference.fasta" "$threads"
done
large_results=()
for threads in 1 2 4 8; do
  search "large database, two modifications" "$work/install_large" "$large" "$threads"
  large_results+=("$work/runs/large_database__two_modifications_t$threads/results.dat")
done
search "large database, many modifications" "$work/install_large" "$large" 8 "KORVEX_IT_MODS=$many_mods"

same=0
same_results "large database, 1, 2, 4 and 8 threads" "${large_results[@]}" || same=1
facts=(
  "Machine: $(nproc) processors; load average (1, 5, 15 min) $load_at_start at the start, $(load_average) at the end."
  "Spectra: the bsa set's $(grep -c '^BEGIN IONS' "$work/spectra.mgf") MS/MS spectra."
  "Reference database: the bsa set's target+decoy FASTA; compiled $(compiled_size "$work/install_reference")."
  "Large database: $entries entries, $residues residues ($entries_ratio the reference's entries, $residues_ratio its residues): $copies copies of the shared targets, seed $seed, with decoys; compiled $(compiled_size "$work/install_large")."
  "Many modifications: Carbamidomethyl (C) fixed; ${many_mods//;/, } variable. Two modifications: Carbamidomethyl (C) fixed, Oxidation (M) variable."
  "Candidates compared: the sum of qmatch over the target passes' queries in the results file."
  "Results files of the large database at 1, 2, 4 and 8 threads: $([ $same = 0 ] && echo "the same apart from times and paths" || echo "DIFFERENT")."
)
python3 "$here/scaling_table.py" "$runs" "${facts[@]}" | tee "$work/scaling.md"
if [ "$startup_runs" != 0 ] && ! command -v perf >/dev/null; then
  echo "perf is missing (apt-get install linux-perf): the start-up figures are left out" >&2
elif [ "$startup_runs" != 0 ]; then
  echo -e "\nThe one-spectrum search again, medians of $startup_runs runs (bench/startup/run_startup.sh):\n" |
    tee -a "$work/scaling.md"
  "$repo/bench/startup/run_startup.sh" --runs "$startup_runs" --shared "$shared" --build "$korvex_build" \
    --work "$work/startup" | tee -a "$work/scaling.md" || same=1
fi
echo "(work files in $work)" >&2
exit $same
