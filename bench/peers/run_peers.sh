#!/usr/bin/env bash
# Peer benchmark, run by hand: Comet and X!Tandem (Debian packages, installed
# when missing) and korvex on the bsa, maldi-yeast and ecoli-small sets, with
# the matched settings of ../shared/bench/peers, at 1, 2, 4 and 8 threads.
# Wall time and peak memory come from /usr/bin/time -v; PSMs and distinct
# peptides at 1 % FDR from fdr.py, one target-decoy method for every engine.
# The table goes to docs/benchmarks.md.
#
#   bench/peers/run_peers.sh [--shared DIR] [--work DIR] [--build BUILD_DIR]
#
# BUILD_DIR (default build/) holds release builds of the korvex programs;
# those missing are built (a release build is configured where there is
# none). korvex searches the same target+decoy FASTA as the peers
# (bench/peers/korvex_search.sh) three ways: alone; with the error-tolerant
# pass that the form asks for ("korvex error-tolerant"); and with its decoy
# search and korvex-percolator's rescoring ("korvex + rescoring").
#
# korvex's results files of each way must be the same at every thread count
# apart from times and paths: a difference is printed, noted under the table,
# and makes the script end with status 1.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
. "$here/../bench_lib.sh"
bench_common_options_only "$@"
settings="$shared/bench/peers"
data="$shared/data"
[ -d "$settings" ] ||
  bench_fail "no peer settings under $shared: give --shared DIR, the directory that holds data/ and bench/peers/"
bench_prepare korvex-peers
threads_list=(1 2 4 8)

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

# set name, spectra file, target+decoy FASTA, settings suffix
sets=(
  "bsa|bsa/BSA_all.mgf.gz|bsa/18Protein_SoCe_target_decoy.fasta.gz|orbi_it"
  "maldi-yeast|maldi-yeast/test_spectra.mgf.gz|maldi-yeast/yeast_scd_target_decoy.fasta.gz|maldi"
  "ecoli-small|ecoli-small/Ecoli_MS2_small.mgf.gz|ecoli-small/ecoli_k12_target_decoy.fasta.gz|orbi_it"
)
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
  zcat "$data/$fasta" >"$dir/target_decoy.fasta"
  sed "s|@FASTA@|$dir/target_decoy.fasta|" "$settings/tandem_taxonomy.xml" >"$dir/taxonomy.xml"
  spectra_count=$(grep -c '^BEGIN IONS' "$dir/spectra.mgf")
  for threads in "${threads_list[@]}"; do
    # Comet writes <input base>.txt beside its input; each run gets its own copy.
    run="$dir/comet_t$threads"
    mkdir -p "$run"
    ln -sf "$dir/spectra.mgf" "$run/spectra.mgf"
    sed "s/^num_threads = .*/num_threads = $threads/" "$settings/comet_$kind.params" >"$run/comet.params"
    ln -sf "$dir/target_decoy.fasta" "$run/target_decoy.fasta"
    read -r wall rss _ < <(measure "$run" "$run/log" comet-ms -Pcomet.params -Dtarget_decoy.fasta spectra.mgf)
    fdr="- - -"
    [ -f "$run/spectra.txt" ] && fdr=$(python3 "$here/fdr.py" comet "$run/spectra.txt")
    echo -e "$name\t$spectra_count\tComet\t$threads\t$wall\t$rss\t$fdr" | tee -a "$results"

    run="$dir/tandem_t$threads"
    mkdir -p "$run"
    sed -e "s|@TAXONOMY@|$dir/taxonomy.xml|" -e "s|@SPECTRA@|$dir/spectra.mgf|" \
        -e "s|@OUTPUT@|$run/output.xml|" -e "s|@THREADS@|$threads|" \
        "$settings/tandem_$kind.xml" >"$run/input.xml"
    read -r wall rss _ < <(measure "$run" "$run/log" tandem "$run/input.xml")
    fdr="- - -"
    [ -f "$run/output.xml" ] && fdr=$(python3 "$here/fdr.py" tandem "$run/output.xml")
    echo -e "$name\t$spectra_count\tX!Tandem\t$threads\t$wall\t$rss\t$fdr" | tee -a "$results"

    for way in "${korvex_ways[@]}"; do
      IFS='|' read -r label install environment how <<<"$way"
      install="$dir/$install"
      run="$dir/${label//[^a-z]/_}_t$threads"
      mkdir -p "$run"
      if env "$environment" KORVEX_TIME_FILE="$run/log.time" "$here/korvex_search.sh" "$korvex_build" \
          "$install" "$dir/spectra.mgf" "$dir/target_decoy.fasta" "$kind" "$threads" >"$run/log" 2>&1; then
        read -r wall rss _ < <(time_figures "$run/log.time")
        cp "$install/data/results.dat" "$run/results.dat"
        fdr=$(korvex_fdr "$how" "$install")
      else
        echo "failed: $label (see $run/log)" >&2
        wall=failed rss=failed fdr="- - -"
      fi
      echo -e "$name\t$spectra_count\t$label\t$threads\t$wall\t$rss\t$fdr" | tee -a "$results"
    done
  done
  for way in "${korvex_ways[@]}"; do
    label="${way%%|*}"
    files=()
    for threads in "${threads_list[@]}"; do
      file="$dir/${label//[^a-z]/_}_t$threads/results.dat"
      [ -f "$file" ] && files+=("$file")
    done
    if [ ${#files[@]} -ne ${#threads_list[@]} ]; then
      echo "$name, $label: not every thread count gave a results file" | tee -a "$thread_check" >&2
    elif ! same_results "$name, $label" "${files[@]}"; then
      echo "$name, $label: the results files differ between thread counts" >>"$thread_check"
    fi
  done
done

python3 "$here/write_table.py" "$results" "$repo/docs/benchmarks.md" "$load_at_start" "$thread_check"
echo "Table written to $repo/docs/benchmarks.md (work files in $work)"
if [ -s "$thread_check" ]; then
  echo "FAILED: korvex's results depend on the thread count:" >&2
  cat "$thread_check" >&2
  exit 1
fi
echo "korvex's results files are the same at ${threads_list[*]} threads apart from times and paths."
