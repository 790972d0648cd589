#!/usr/bin/env bash
# Peer benchmark, run by hand: Comet and X!Tandem (Debian packages, installed
# when missing) and korvex on the bsa, maldi-yeast and ecoli-small sets and on
# bsa-10x (bsa's spectra against a database ten times bsa's: its proteins and
# nine shuffled copies of them, bench/scaling/make_database.py, seed 1), with
# the matched settings of ../shared/bench/peers, at 1, 2, 4 and 8 threads.
# Wall time, CPU time and peak memory come from /usr/bin/time -v; PSMs and
# distinct peptides at 1 % FDR from fdr.py, one target-decoy method for every
# engine. The table goes to docs/benchmarks.md (only the block between its
# peers-table markers is rewritten).
#
#   bench/peers/run_peers.sh [--runs N] [--threads 1,2,4,8]
#                            [--sets bsa,maldi-yeast,ecoli-small,bsa-10x] [--comet yes|no]
#                            [--page FILE] [--shared DIR] [--work DIR] [--build BUILD_DIR]
#
# --threads and --sets narrow the run (a quick check of the script, or the
# 8-thread row alone at a quiet moment); --page names the page whose table
# is rewritten (default docs/benchmarks.md), so that a trial run can leave
# the page alone. --comet no leaves Comet out (it takes minutes a run on the
# larger sets and is not what korvex's goals are read against).
#
# At each set and thread count korvex and X!Tandem run N times (default 5)
# in alternation (korvex, X!Tandem, korvex, ...), so that both meet the same
# load, and the table gives the medians of their runs and the ratio of
# korvex's median wall time to X!Tandem's. Comet and korvex's error-tolerant
# and rescoring ways run once at each thread count (Comet takes minutes on
# bsa; the other two are not measured against X!Tandem).
#
# BUILD_DIR (default build/) holds release builds of the korvex programs;
# those missing are built (a release build is configured where there is
# none). korvex searches the same target+decoy FASTA as the peers
# (bench/peers/korvex_search.sh) three ways: alone; with the error-tolerant
# pass that the form asks for ("korvex error-tolerant"); and with its decoy
# search and korvex-percolator's rescoring ("korvex + rescoring").
#
# korvex's results files of each way must be the same at every thread count
# and in every run apart from times and paths: a difference is printed,
# noted under the table, and makes the script end with status 1.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
. "$here/../bench_lib.sh"
runs=5
threads_list=(1 2 4 8)
set_names=(bsa maldi-yeast ecoli-small bsa-10x)
with_comet=yes
page="$repo/docs/benchmarks.md"
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || bench_fail "$1 needs a value"
  case "$1" in
    --runs) runs="$2" ;;
    --threads) IFS=', ' read -r -a threads_list <<<"$2" ;;
    --sets) IFS=', ' read -r -a set_names <<<"$2" ;;
    --comet) with_comet="$2" ;;
    --page) page="$(realpath -m "$2")" ;;
    *) bench_common_option "$@" || { echo "unknown argument: $1" >&2; exit 2; } ;;
  esac
  shift 2
done
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || bench_fail "--runs takes a positive whole number, not '$runs'"
[ ${#threads_list[@]} -gt 0 ] || bench_fail "--threads names no thread count"
case "$with_comet" in yes | no) ;; *) bench_fail "--comet takes yes or no, not '$with_comet'" ;; esac
# The table is written into the page's marked block at the very end: a page
# that is not there would fail only after every run.
grep -q '<!-- peers table: written by' "$page" 2>/dev/null ||
  bench_fail "--page $page is no page with the peers table's markers (copy docs/benchmarks.md for a trial run)"
for threads in "${threads_list[@]}"; do
  [[ "$threads" =~ ^[1-9][0-9]*$ ]] || bench_fail "--threads takes positive whole numbers, not '$threads'"
done
settings="$shared/bench/peers"
data="$shared/data"
[ -d "$settings" ] ||
  bench_fail "no peer settings under $shared: give --shared DIR, the directory that holds data/ and bench/peers/"
bench_prepare korvex-peers

install_missing() {
  local missing=()
  for p in comet-ms tandem-mass time; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null ||
      bench_fail "${missing[*]} missing and neither root nor sudo here: apt-get install ${missing[*]} as root"
    sudo="sudo"
  fi
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" ||
    bench_fail "could not install ${missing[*]} (apt-get install ${missing[*]})"
}
install_missing
for program in comet-ms tandem /usr/bin/time; do
  command -v "$program" >/dev/null || bench_fail "$program not found after installing its package"
done

# set name, spectra file, target+decoy FASTA, settings suffix; a FASTA given
# as "10x:TARGETS" is made from those targets, ten times their size with
# their decoys.
all_sets=(
  "bsa|bsa/BSA_all.mgf.gz|bsa/18Protein_SoCe_target_decoy.fasta.gz|orbi_it"
  "maldi-yeast|maldi-yeast/test_spectra.mgf.gz|maldi-yeast/yeast_scd_target_decoy.fasta.gz|maldi"
  "ecoli-small|ecoli-small/Ecoli_MS2_small.mgf.gz|ecoli-small/ecoli_k12_target_decoy.fasta.gz|orbi_it"
  "bsa-10x|bsa/BSA_all.mgf.gz|10x:bsa/18Protein_SoCe_Tr_detergents_trace.fasta.gz|orbi_it"
)
sets=()
for wanted in "${set_names[@]}"; do
  found=""
  for entry in "${all_sets[@]}"; do
    [ "${entry%%|*}" = "$wanted" ] && found="$entry"
  done
  [ -n "$found" ] || bench_fail "--sets: no set named '$wanted' (bsa, maldi-yeast, ecoli-small, bsa-10x)"
  sets+=("$found")
done
# korvex's ways: row label, installation (under the set's directory),
# environment of korvex_search.sh, how fdr.py counts the matches.
korvex_ways=(
  "korvex|korvex|KORVEX_RESCORING=0|table"
  "korvex error-tolerant|korvex|KORVEX_ERROR_TOLERANT=1|none"
  "korvex + rescoring|korvex_rescoring|KORVEX_RESCORING=1|percolator"
)

# fdr.py's "PSMs peptides matched-spectra" of a korvex run, or "- - -".
korvex_fdr() {
  local how="$1" install="$2"
  case "$how" in
    table) python3 "$here/fdr.py" table "$install/matches.tsv" ;;
    percolator) python3 "$here/fdr.py" percolator "$install/rescored.target.pop" \
                  --decoys "$install/rescored.decoy.pop" ;;
    # korvex-summary's table holds the first pass only: the error-tolerant
    # pass's matches are not counted.
    *) echo "- - -" ;;
  esac
}

# One run of an engine at THREADS threads, its RUN-th at that count: appends
# "set spectra engine threads run wall peak-KiB cpu PSMs peptides matched" to
# the results (tab-separated, the last three space-separated).
record_run() {
  local engine="$1" threads="$2" run="$3" figures="$4" fdr="$5"
  local wall rss cpu
  read -r wall rss cpu <<<"$figures"
  echo -e "$name\t$spectra_count\t$engine\t$threads\t$run\t$wall\t$rss\t$cpu\t$fdr" | tee -a "$results"
}

run_comet() {
  local threads="$1" run="$2"
  # Comet writes <input base>.txt beside its input; each run gets its own copy.
  local out="$dir/comet_t${threads}_r$run"
  mkdir -p "$out"
  ln -sf "$dir/spectra.mgf" "$out/spectra.mgf"
  sed "s/^num_threads = .*/num_threads = $threads/" "$settings/comet_$kind.params" >"$out/comet.params"
  ln -sf "$dir/target_decoy.fasta" "$out/target_decoy.fasta"
  local figures fdr="- - -"
  figures="$(measure "$out" "$out/log" comet-ms -Pcomet.params -Dtarget_decoy.fasta spectra.mgf)"
  [ -f "$out/spectra.txt" ] && fdr=$(python3 "$here/fdr.py" comet "$out/spectra.txt")
  record_run Comet "$threads" "$run" "$figures" "$fdr"
}

run_tandem() {
  local threads="$1" run="$2"
  local out="$dir/tandem_t${threads}_r$run"
  mkdir -p "$out"
  sed -e "s|@TAXONOMY@|$dir/taxonomy.xml|" -e "s|@SPECTRA@|$dir/spectra.mgf|" \
      -e "s|@OUTPUT@|$out/output.xml|" -e "s|@THREADS@|$threads|" \
      "$settings/tandem_$kind.xml" >"$out/input.xml"
  local figures fdr="- - -"
  figures="$(measure "$out" "$out/log" tandem "$out/input.xml")"
  [ -f "$out/output.xml" ] && fdr=$(python3 "$here/fdr.py" tandem "$out/output.xml")
  record_run X!Tandem "$threads" "$run" "$figures" "$fdr"
}

# The directory of a korvex way's run; its results.dat is what the thread
# check compares.
korvex_run_dir() { echo "$dir/${1//[^a-z]/_}_t${2}_r$3"; }

# korvex one way (an entry of korvex_ways).
run_korvex() {
  local way="$1" threads="$2" run="$3"
  local label install environment how
  IFS='|' read -r label install environment how <<<"$way"
  install="$dir/$install"
  local out
  out="$(korvex_run_dir "$label" "$threads" "$run")"
  mkdir -p "$out"
  local figures fdr="- - -"
  if env "$environment" KORVEX_TIME_FILE="$out/log.time" "$here/korvex_search.sh" "$korvex_build" \
      "$install" "$dir/spectra.mgf" "$dir/target_decoy.fasta" "$kind" "$threads" >"$out/log" 2>&1; then
    figures="$(time_figures "$out/log.time")"
    cp "$install/data/results.dat" "$out/results.dat"
    fdr=$(korvex_fdr "$how" "$install")
  else
    echo "failed: $label (see $out/log)" >&2
    figures="failed failed failed"
  fi
  record_run "$label" "$threads" "$run" "$figures" "$fdr"
}

# Other work on the machine slows every engine alike; the table says how busy it was.
load_at_start="$(load_average)"
results="$work/results.tsv"
thread_check="$work/thread_check.txt"
: >"$results"
: >"$thread_check"
for entry in "${sets[@]}"; do
  IFS='|' read -r name spectra fasta kind <<<"$entry"
  dir="$work/$name"
  mkdir -p "$dir"
  zcat "$data/$spectra" >"$dir/spectra.mgf"
  case "$fasta" in
    10x:*) python3 "$repo/bench/scaling/make_database.py" "$dir/target_decoy.fasta" --copies 10 \
             --seed 1 "$data/${fasta#10x:}" >/dev/null ;;
    *) zcat "$data/$fasta" >"$dir/target_decoy.fasta" ;;
  esac
  sed "s|@FASTA@|$dir/target_decoy.fasta|" "$settings/tandem_taxonomy.xml" >"$dir/taxonomy.xml"
  spectra_count=$(grep -c '^BEGIN IONS' "$dir/spectra.mgf")
  for threads in "${threads_list[@]}"; do
    [ "$with_comet" = no ] || run_comet "$threads" 1
    # korvex and X!Tandem in turn: a change of load during the runs falls
    # on both alike, and the medians pass over a run it upset.
    for run in $(seq 1 "$runs"); do
      run_korvex "${korvex_ways[0]}" "$threads" "$run"
      run_tandem "$threads" "$run"
    done
    for way in "${korvex_ways[@]:1}"; do
      run_korvex "$way" "$threads" 1
    done
  done
  for way in "${korvex_ways[@]}"; do
    label="${way%%|*}"
    way_runs=1
    [ "$way" = "${korvex_ways[0]}" ] && way_runs="$runs"
    files=()
    for threads in "${threads_list[@]}"; do
      for run in $(seq 1 "$way_runs"); do
        file="$(korvex_run_dir "$label" "$threads" "$run")/results.dat"
        [ -f "$file" ] && files+=("$file")
      done
    done
    if [ ${#files[@]} -ne $((${#threads_list[@]} * way_runs)) ]; then
      echo "$name, $label: not every run gave a results file" | tee -a "$thread_check" >&2
    elif ! same_results "$name, $label" "${files[@]}"; then
      echo "$name, $label: the results files differ between thread counts or runs" >>"$thread_check"
    fi
  done
done

python3 "$here/write_table.py" "$results" "$page" "$load_at_start" "$thread_check" \
  "$(load_average)"
echo "Table written to $page (work files in $work)"
if [ -s "$thread_check" ]; then
  echo "FAILED: korvex's results depend on the thread count or the run:" >&2
  cat "$thread_check" >&2
  exit 1
fi
echo "korvex's results files are the same at ${threads_list[*]} threads and in every run apart from times and paths."
