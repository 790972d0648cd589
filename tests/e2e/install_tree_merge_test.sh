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
. "$repo/tests/e2e/install_tree_lib.sh"
begin_tree_check install_tree_merge_test "$build"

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
  grep -q '^ResultsFullURL http://localhost/korvex/cgi/korvex-report$' "$1" ||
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
start_demo_database "$prefix"
demo_search "$prefix" "$work/shipped.dat" shipped "$summary_program"
demo_search "$prefix" "$work/upgraded.dat" upgraded "$summary_program"
cmp -s "$work/shipped.table" "$work/upgraded.table" || {
  diff "$work/shipped.table" "$work/upgraded.table" | head -20 >&2
  fail "the upgraded file finds other matches"
}
echo "install_tree_merge_test: passed ($(wc -l < "$work/upgraded.table") matches alike)"
