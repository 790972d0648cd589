#!/usr/bin/env bash
# The installer's korvex.dat merge on a real installation tree:
#  1. scripts/install-tree lays out an installation;
#  2. the template of a release is the shipped config/korvex.dat with
#     ###ROOT### paths and the keys a release adds (its feature-file job
#     first, the shipped jobs after it);
#  3. a first installation's merge is saved as config/korvex.dat, then an
#     upgrade merge (flags 0xFBFB, cluster off) runs over it, and another over
#     the shipped file as an older installation's;
#  4. each file is read back by the engine's reader without any message, and
#     its after-search jobs pass the engine's checks;
#  5. nph-korvex searches the bundled demo set with the shipped file and
#     with the upgraded one and must find the same.
#
#   install_tree_merge_test.sh BUILD_DIR MERGE_PROGRAM SUMMARY_PROGRAM
set -euo pipefail

repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="$1"
merge_program="$2"
summary_program="$3"
work="$(mktemp -d "${TMPDIR:-/tmp}/korvex-merge-XXXXXX")"
monitor=""
cleanup() {
  if [ -n "$monitor" ] && kill -0 "$monitor" 2>/dev/null; then
    kill -TERM "$monitor"
    wait "$monitor" || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "install_tree_merge_test: $*" >&2; exit 1; }

prefix="$work/korvex"
"$repo/scripts/install-tree" "$build" "$prefix" >/dev/null
config="$prefix/config"
cp "$config/korvex.dat" "$work/shipped.dat"

feature_job='waitfor:0,Percolator feature file,../bin/kx-createpip.exe -i %resultfilepath -o %percolator_pip'
sed -e 's#\.\./sequence/#\#\#\#ROOT\#\#\#/sequence/#' "$work/shipped.dat" |
  awk -v job="$feature_job" '
    # The release puts its feature-file job first; the shipped jobs follow it.
    match($0, /^ExecAfterSearch_[0-9]+ /) {
      n = substr($0, 17, RLENGTH - 17) + 1
      print "ExecAfterSearch_" n substr($0, RLENGTH)
      next
    }
    { print }
    /^Options$/ {
      print "ExecAfterSearch_1 " job
      print "ReportNumberChoices 5 10 20 30 40 50"
      print "ResultsFullURL http://###HOSTNAME###/korvex/cgi/master_results.pl"
    }' > "$work/not.korvex.dat"
grep -q '###ROOT###/sequence/EcoliK12/current/EcoliK12_\*.fasta' "$work/not.korvex.dat" ||
  fail "the template has no ###ROOT### path"

group="$(id -gn)"
url="http://localhost/korvex/"
run_merge() {  # run_merge EXISTING OUT
  "$merge_program" merge "$work/not.korvex.dat" "$1" "$prefix" "$url" "$prefix/sequence" \
    0xFBFB 0 "$group" "$2" > "$work/merge.log" || { cat "$work/merge.log" >&2; fail "merge of $1"; }
}
check_file() {  # check_file FILE SEQUENCE: read back without any message
  "$merge_program" check "$1" > "$work/check.log" || { cat "$work/check.log" >&2; fail "reading $1"; }
  grep -q '^job 1 waitfor 0: ../bin/kx-createpip.exe -i %resultfilepath -o %percolator_pip$' \
    "$work/check.log" || { cat "$work/check.log" >&2; fail "no feature-file job in $1"; }
  grep -q "^EcoliK12	$2/EcoliK12/current/EcoliK12_\*.fasta	" "$1" ||
    fail "the database is not under $2 in $1"
  grep -q '^ResultsFullURL http://localhost/korvex/cgi/master_results.pl$' "$1" ||
    fail "no results address in $1"
  grep -q "^NTIUserGroup $group\$" "$1" || fail "no users group in $1"
  grep -q '^Enabled 0$' "$1" || fail "the cluster is not off in $1"
}

run_merge - "$config/korvex.dat"
check_file "$config/korvex.dat" "$prefix/sequence"
cp "$config/korvex.dat" "$work/fresh.dat"

run_merge "$work/fresh.dat" "$config/korvex.dat"
check_file "$config/korvex.dat" "$prefix/sequence"
grep -q '^ReportNumberChoices AUTO,5 10 20 30 40 50$' "$config/korvex.dat" ||
  fail "ReportNumberChoices lacks AUTO"
cp "$config/korvex.dat" "$work/upgraded.dat"

run_merge "$work/shipped.dat" "$work/upgraded-shipped.dat"
check_file "$work/upgraded-shipped.dat" ../sequence
grep -q '^PercolatorExeFlags -i 10 -D 14 -v 0 -U$' "$work/upgraded-shipped.dat" ||
  fail "PercolatorExeFlags without -U"
for line in 'ErrorLogFile ../logs/errorlog.txt' 'MonitorPidFile ../data/monitor.pid' \
            '# Paths are relative to the installation'; do
  grep -q "^$line" "$work/upgraded-shipped.dat" || fail "the upgrade lost: $line"
done

# The demo search, as scripts/demo runs it, once with each file.
cp "$repo/demo/data/ecoli_k12.fasta.gz" "$prefix/sequence/EcoliK12/current/EcoliK12_1.fasta.gz"
peaks="$prefix/data/Ecoli_MS2_small.mgf"
gunzip -c "$repo/demo/data/Ecoli_MS2_small.mgf.gz" > "$peaks"
cd "$prefix/cgi"
./korvex-monitor --config ../config/korvex.dat --interval 2 > "$prefix/logs/monitor.log" 2>&1 &
monitor=$!
for _ in $(seq 1 600); do
  grep -q "^Registered in" "$prefix/logs/monitor.log" 2>/dev/null && break
  kill -0 "$monitor" 2>/dev/null || { cat "$prefix/logs/monitor.log" >&2; fail "monitor ended"; }
  sleep 0.5
done
grep -q "^Registered in" "$prefix/logs/monitor.log" || fail "the database was not compiled"

boundary="korvexmerge$$"
request="$work/request.txt"
{
  field() { printf -- '--%s\r\nContent-Disposition: form-data; name="%s"\r\n\r\n%s\r\n' "$boundary" "$1" "$2"; }
  field INTERMEDIATE ""
  field FORMVER 1.01
  field SEARCH MIS
  field DB EcoliK12
  field CLE Trypsin
  field PFA 1
  field MODS "Carbamidomethyl (C)"
  field TOL 10
  field TOLU ppm
  field ITOL 0.5
  field ITOLU Da
  field CHARGE "2+ and 3+"
  field MASS Monoisotopic
  field INSTRUMENT ESI-TRAP
  field FORMAT "Korvex generic"
  field DECOY 1
  field REPORT AUTO
  printf -- '--%s\r\nContent-Disposition: form-data; name="FILE"; filename="peaks.mgf"\r\nContent-Type: application/octet-stream\r\n\r\n' "$boundary"
  cat "$peaks"
  printf -- '\r\n--%s--\r\n' "$boundary"
} > "$request"
search() {  # search CONFIG NAME: the summary table of a search with CONFIG
  cp "$1" "$config/korvex.dat"
  local results="$prefix/data/$2.dat"
  CONTENT_TYPE="multipart/form-data; boundary=$boundary" CONTENT_LENGTH="$(stat -c %s "$request")" \
    REQUEST_METHOD=POST timeout 1200 ./nph-korvex 1 -commandline -f "$results" < "$request" \
    > "$work/$2.log" 2>&1 || { tail -20 "$work/$2.log" >&2; fail "the search with $2 failed"; }
  "$summary_program" --table "$results" > "$work/$2.table"
  [ -s "$work/$2.table" ] || fail "no matches with $2"
}
search "$work/shipped.dat" shipped
search "$work/upgraded.dat" upgraded
cmp -s "$work/shipped.table" "$work/upgraded.table" || {
  diff "$work/shipped.table" "$work/upgraded.table" | head -20 >&2
  fail "the upgraded file finds other matches"
}
echo "install_tree_merge_test: passed ($(wc -l < "$work/upgraded.table") matches alike)"
