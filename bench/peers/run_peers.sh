#!/usr/bin/env bash
# Peer benchmark, run by hand: Comet and X!Tandem (Debian packages, installed
# when missing) and korvex on the bsa, maldi-yeast and ecoli-small sets, with
# the matched settings of ../shared/bench/peers, at 1 and 8 threads. Wall time
# and peak memory come from /usr/bin/time -v; PSMs and distinct peptides at
# 1 % FDR from fdr.py, one target-decoy method for every engine. The table
# goes to docs/benchmarks.md.
#
#   bench/peers/run_peers.sh [--shared DIR] [--work DIR] [--build BUILD_DIR]
#
# BUILD_DIR (default build/) holds release builds of nph-korvex, korvex-makedb,
# korvex-monitor, korvex-summary and korvex-percolator; korvex searches the
# same target+decoy FASTA as the peers (bench/peers/korvex_search.sh), once
# alone and once with its decoy search and korvex-percolator's rescoring
# ("korvex + rescoring").
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
shared="$repo/../shared"
work="$(mktemp -d -t korvex-peers.XXXXXX)"
korvex_build="$repo/build"
while [ $# -gt 0 ]; do
  case "$1" in
    --shared) shared="$2"; shift 2 ;;
    --work) work="$2"; mkdir -p "$work"; shift 2 ;;
    --build) korvex_build="$(cd "$2" && pwd)"; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
settings="$shared/bench/peers"
data="$shared/data"
threads_list=(1 8)

install_missing() {
  local missing=()
  for p in comet-ms tandem-mass time; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
install_missing

# set name, spectra file, target+decoy FASTA, settings suffix
sets=(
  "bsa|bsa/BSA_all.mgf.gz|bsa/18Protein_SoCe_target_decoy.fasta.gz|orbi_it"
  "maldi-yeast|maldi-yeast/test_spectra.mgf.gz|maldi-yeast/yeast_scd_target_decoy.fasta.gz|maldi"
  "ecoli-small|ecoli-small/Ecoli_MS2_small.mgf.gz|ecoli-small/ecoli_k12_target_decoy.fasta.gz|orbi_it"
)

# Runs a command under /usr/bin/time -v in a directory; prints "wall_seconds peak_kib".
measure() {
  local dir="$1" log="$2"; shift 2
  (cd "$dir" && /usr/bin/time -v -o "$log.time" "$@" >"$log" 2>&1) || {
    echo "failed: $* (see $log)" >&2; echo "failed failed"; return 0; }
  time_figures "$log.time"
}

# "wall_seconds peak_kib" from a /usr/bin/time -v file.
time_figures() {
  awk -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; wall = s }
    /Maximum resident set size/ { rss = $2 }
    END { printf "%.2f %d\n", wall, rss }' "$1"
}

# Other work on the machine slows every engine alike; the table says how busy it was.
load_at_start="$(cut -d' ' -f1-3 /proc/loadavg)"
results="$work/results.tsv"
: >"$results"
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
    read -r wall rss < <(measure "$run" "$run/log" comet-ms -Pcomet.params -Dtarget_decoy.fasta spectra.mgf)
    fdr="- - -"
    [ -f "$run/spectra.txt" ] && fdr=$(python3 "$here/fdr.py" comet "$run/spectra.txt")
    echo -e "$name\t$spectra_count\tComet\t$threads\t$wall\t$rss\t$fdr" | tee -a "$results"

    run="$dir/tandem_t$threads"
    mkdir -p "$run"
    sed -e "s|@TAXONOMY@|$dir/taxonomy.xml|" -e "s|@SPECTRA@|$dir/spectra.mgf|" \
        -e "s|@OUTPUT@|$run/output.xml|" -e "s|@THREADS@|$threads|" \
        "$settings/tandem_$kind.xml" >"$run/input.xml"
    read -r wall rss < <(measure "$run" "$run/log" tandem "$run/input.xml")
    fdr="- - -"
    [ -f "$run/output.xml" ] && fdr=$(python3 "$here/fdr.py" tandem "$run/output.xml")
    echo -e "$name\t$spectra_count\tX!Tandem\t$threads\t$wall\t$rss\t$fdr" | tee -a "$results"

    run="$dir/korvex_t$threads"
    mkdir -p "$run"
    if KORVEX_TIME_FILE="$run/log.time" "$here/korvex_search.sh" "$korvex_build" "$dir/korvex" \
        "$dir/spectra.mgf" "$dir/target_decoy.fasta" "$kind" "$threads" >"$run/log" 2>&1; then
      read -r wall rss < <(time_figures "$run/log.time")
      fdr=$(python3 "$here/fdr.py" table "$dir/korvex/matches.tsv")
    else
      echo "failed: korvex (see $run/log)" >&2
      wall=failed rss=failed fdr="- - -"
    fi
    echo -e "$name\t$spectra_count\tkorvex\t$threads\t$wall\t$rss\t$fdr" | tee -a "$results"

    run="$dir/korvex_rescoring_t$threads"
    mkdir -p "$run"
    if KORVEX_RESCORING=1 KORVEX_TIME_FILE="$run/log.time" "$here/korvex_search.sh" "$korvex_build" \
        "$dir/korvex_rescoring" "$dir/spectra.mgf" "$dir/target_decoy.fasta" "$kind" "$threads" \
        >"$run/log" 2>&1; then
      read -r wall rss < <(time_figures "$run/log.time")
      fdr=$(python3 "$here/fdr.py" percolator "$dir/korvex_rescoring/rescored.target.pop" \
              --decoys "$dir/korvex_rescoring/rescored.decoy.pop")
    else
      echo "failed: korvex + rescoring (see $run/log)" >&2
      wall=failed rss=failed fdr="- - -"
    fi
    echo -e "$name\t$spectra_count\tkorvex + rescoring\t$threads\t$wall\t$rss\t$fdr" | tee -a "$results"
  done
done

python3 "$here/write_table.py" "$results" "$repo/docs/benchmarks.md" "$load_at_start"
echo "Table written to $repo/docs/benchmarks.md (work files in $work)"
