#!/usr/bin/env bash
# One korvex search for the peer benchmark: an installation of its own under
# WORK (made once, kept for later runs), the target+decoy FASTA compiled as
# database "bench" with THREADS search threads, the spectra searched from the
# command line with the settings that match the peers' (no decoy search of
# the engine's own: the FASTA holds the decoys), and the match table that
# fdr.py counts written to WORK/matches.tsv.
#
#   korvex_search.sh BUILD_DIR WORK SPECTRA.mgf TARGET_DECOY.fasta KIND THREADS
#
# With KORVEX_TIME_FILE set, the search alone runs under /usr/bin/time -v
# writing to that file (the compile and the monitor stay outside the figure).
# KORVEX_MEASURE instead names a command (words separated by spaces) that the
# search runs under, its program and arguments appended: a profiler or
# bench/startup/measure_process.py.
# The first search of a new installation also makes the installation's
# parsed Unimod snapshot (once, until the Unimod file changes): a search of
# the first spectrum does that untimed, so that no thread count's figure
# carries it. That search waits until the installed Unimod files are
# clearly older than the snapshot it makes (eleven seconds after their
# install), so that every later search trusts the snapshot by the files'
# times, as in an installation in use, rather than checksumming them.
#
# With KORVEX_ERROR_TOLERANT=1 the search asks for the error-tolerant pass
# (form field ERRORTOLERANT), which searches the proteins of the first
# pass's matches again with every modification of the shipped Unimod file.
# KORVEX_IT_MODS replaces the variable modifications ("Oxidation (M)"):
# names separated by ";", each sent as its own IT_MODS field.
# KORVEX_CROSSLINKING names a crosslinking method of the installation's
# crosslinking.xml (form field CROSSLINKING).
# KORVEX_ENZYME replaces the enzyme ("Trypsin"), e.g. "semiTrypsin".
#
# With KORVEX_RESCORING=1 the search runs the engine's own decoy search with
# Percolator on, against the targets of the FASTA only: the engine's decoys
# are the reversed targets, the same sequences as the FASTA's DECOY_ entries,
# so the search space is the concatenated one. korvex-percolator (the shipped
# after-search command) rescores the matches; its target and decoy results
# go to WORK/rescored.target.pop and WORK/rescored.decoy.pop, which fdr.py
# counts like every other engine's matches. The timed figure includes the
# rescoring.
set -euo pipefail

[ $# -eq 6 ] || { echo "usage: $0 BUILD_DIR WORK SPECTRA.mgf TARGET_DECOY.fasta KIND THREADS" >&2; exit 2; }
build="$(cd "$1" && pwd)" work="$2" spectra="$3" fasta="$4" kind="$5" threads="$6"
repo="$(cd "$(dirname "$0")/../.." && pwd)"

# An installation left by an earlier run keeps the programs it was made
# with: timing it would measure another build.
if [ -x "$work/cgi/nph-korvex" ] && ! cmp -s "$build/src/nph_korvex/nph-korvex" "$work/cgi/nph-korvex"; then
  echo "$work holds programs of another build: remove it or give a new work directory" >&2
  exit 1
fi

new_installation=0
if [ ! -x "$work/cgi/nph-korvex" ]; then
  new_installation=1
  "$repo/scripts/install-tree" "$build" "$work" >/dev/null
  mkdir -p "$work/sequence/bench/current"
  if [ "${KORVEX_RESCORING:-0}" = 0 ]; then
    cp "$fasta" "$work/sequence/bench/current/bench_1.fasta"
  else
    awk '/^>/ { keep = substr($0, 2, 6) != "DECOY_" } keep' "$fasta" \
      >"$work/sequence/bench/current/bench_1.fasta"
  fi
fi
rescoring="${KORVEX_RESCORING:-0}"
# Percolator on or off; the sets are far smaller than the shipped minimums.
# The threads that read the peak list and prepare the chunks follow the
# search's (KorvexFileProcessingThreads sets them all), as a lab sets them on
# a machine it gives the search: the peers use their thread count throughout.
sed -i '/^Percolator\( \|MinQueries \|MinSequences \)/d; /^KorvexFileProcessingThreads /d' \
  "$work/config/korvex.dat"
sed -i "s|^Options\$|Options\nPercolator $rescoring\nPercolatorMinQueries 10\nPercolatorMinSequences 1\nKorvexFileProcessingThreads $threads|" \
  "$work/config/korvex.dat"
# The Databases section names the one database, with this run's threads.
sed -i '/^EcoliK12\t\|^bench\t/d' "$work/config/korvex.dat"
sed -i "s|^Databases\$|Databases\nbench\t../sequence/bench/current/bench_*.fasta\tAA\t1234\t1\t1\t0\t$threads\t0\t0\t1\t2\t0|" \
  "$work/config/korvex.dat"
cd "$work/cgi"
if [ ! -e "$work/data/bench.compiled" ]; then
  ./korvex-makedb --config ../config/korvex.dat bench ../sequence/bench/current/bench_1.fasta >/dev/null
  touch "$work/data/bench.compiled"
fi

# The engine refuses every search unless the monitor service runs.
./korvex-monitor --config ../config/korvex.dat --interval 60 >"$work/logs/monitor.log" 2>&1 &
monitor=$!
trap 'kill -TERM $monitor 2>/dev/null; wait $monitor 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  [ "$(cat "$work/data/monitor.pid" 2>/dev/null)" = "$monitor" ] && break
  sleep 0.1
done

case "$kind" in
  maldi) tolerance=25 instrument=MALDI-TOF-TOF ;;
  *) tolerance=10 instrument=ESI-TRAP ;;
esac
# The form a lab's browser sends for SPECTRA (an MGF file), written to REQUEST.
write_request() {
  local spectra="$1" request="$2"
  local boundary="korvexbench$$"
  {
    field() { printf -- '--%s\r\nContent-Disposition: form-data; name="%s"\r\n\r\n%s\r\n' "$boundary" "$1" "$2"; }
    field FORMVER 1.01
    field SEARCH MIS
    field DB bench
    field CLE "${KORVEX_ENZYME:-Trypsin}"
    field PFA 2
    field MODS "Carbamidomethyl (C)"
    IFS=';' read -r -a variable_mods <<<"${KORVEX_IT_MODS:-Oxidation (M)}"
    for mod in "${variable_mods[@]}"; do field IT_MODS "$mod"; done
    field TOL "$tolerance"
    field TOLU ppm
    field PEP_ISOTOPE_ERROR 1
    field ITOL 0.5
    field ITOLU Da
    field CHARGE "2+ and 3+"
    field MASS Monoisotopic
    field INSTRUMENT "$instrument"
    field FORMAT "${KORVEX_FORMAT:-Korvex generic}"
    field REPORT AUTO
    [ "$rescoring" = 0 ] || field DECOY 1
    [ "${KORVEX_ERROR_TOLERANT:-0}" = 0 ] || field ERRORTOLERANT 1
    [ -z "${KORVEX_CROSSLINKING:-}" ] || field CROSSLINKING "$KORVEX_CROSSLINKING"
    printf -- '--%s\r\nContent-Disposition: form-data; name="FILE"; filename="%s"\r\n\r\n' "$boundary" \
      "$(basename "$spectra")"
    cat "$spectra"
    printf -- '\r\n--%s--\r\n' "$boundary"
  } >"$request"
}

# Searches REQUEST from the command line into RESULTS, under the command
# TIMER... when given.
run_search() {
  local request="$1" results="$2"; shift 2
  local boundary
  boundary="$(head -n 1 "$request" | tr -d '\r')"
  rm -f "$results"
  CONTENT_TYPE="multipart/form-data; boundary=${boundary#--}" CONTENT_LENGTH="$(stat -c %s "$request")" \
    REQUEST_METHOD=POST "$@" ./nph-korvex 1 -commandline -f "$results" <"$request" >"$work/logs/search.log" 2>&1
}

# Sleeps until the installed configuration files (korvex.dat, which each
# run rewrites, aside) were last changed more than eleven seconds ago.
wait_until_configuration_settled() {
  local newest
  newest="$(find "$work/config" -type f ! -name korvex.dat -printf '%C@\n' | sort -n | tail -1)"
  [ -n "$newest" ] || return 0
  sleep "$(awk -v newest="$newest" -v now="$(date +%s.%N)" \
    'BEGIN { left = newest + 11 - now; printf "%.2f\n", (left > 0 ? left : 0) }')"
}

if [ "$new_installation" = 1 ]; then
  wait_until_configuration_settled
  first_spectrum="$work/data/first_spectrum.mgf"
  awk '{ print } /^END IONS/ { exit }' "$spectra" >"$first_spectrum"
  write_request "$first_spectrum" "$work/data/request.txt"
  run_search "$work/data/request.txt" "$work/data/results.dat"
fi
write_request "$spectra" "$work/data/request.txt"
timer=()
[ -z "${KORVEX_TIME_FILE:-}" ] || timer=(/usr/bin/time -v -o "$KORVEX_TIME_FILE")
if [ -n "${KORVEX_MEASURE:-}" ]; then
  [ ${#timer[@]} -eq 0 ] || { echo "give KORVEX_TIME_FILE or KORVEX_MEASURE, not both" >&2; exit 2; }
  read -r -a timer <<<"$KORVEX_MEASURE"
fi
results="$work/data/results.dat"
run_search "$work/data/request.txt" "$results" "${timer[@]}"
if [ "$rescoring" = 0 ]; then
  "$build/tools/korvex-summary" --table "$results" >"$work/matches.tsv"
else
  # The newest results in the cache are this search's.
  for kind in target decoy; do
    cp "$(ls -t $(find "$work/data/cache" -name "*.$kind.pop") | head -1)" "$work/rescored.$kind.pop"
  done
fi
