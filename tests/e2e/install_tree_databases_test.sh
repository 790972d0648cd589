#!/usr/bin/env bash
# The sequence-database actions run by msi-host on a real installation tree
# (scripts/install-tree), from the real action library, after UpdateKorvexDat
# wrote its korvex.dat (plus a SwissProt line beside a sparse FASTA larger
# than the package's):
#  1. CheckSeqDBInstallUI finds the more recent SwissProt release;
#  2. LocateSeqDBDirs sets each database's targets to the directory the
#     engine's korvex.dat reader gives (a relative one resolved from cgi/);
#  3. SchedSeqDBSwapOut on the demo database's current/, its rows carried
#     out by msi-host: the FASTA moves to old/, README stays;
#  4. a new FASTA put there is compiled and the demo search finds proteins.
#
#   install_tree_databases_test.sh BUILD_DIR MSI_HOST CA_LIBRARY MERGE_PROGRAM SUMMARY_PROGRAM
set -euo pipefail

repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="$1"
msi_host="$2"
export KORVEX_MSI_CA_LIBRARY="$3"
merge_program="$4"
summary_program="$5"
. "$repo/tests/e2e/install_tree_lib.sh"
begin_tree_check install_tree_databases_test "$build"

swissprot="$prefix/swissprot"
current="$prefix/sequence/EcoliK12/current"
session="$work/install.session"
cat > "$session" <<SESSION
[Properties]
ProductCode={7C2F9A51-3B0E-4E8B-A1D4-5F6E7A8B9C0D}
KorvexConfigDir=$config/
KORVEX_WEB_ROOT_DIR=$prefix/
KORVEX_SEQUENCE_DIR=$prefix/sequence/
KORVEX_WEB_URL=http://localhost/korvex/
TessolinInstallUISequence=1
UpdateKorvexDat_SeqDBName=EcoliK12
UpdateKorvexDat_SeqDBCompId=C_EcoliK12
UpdateKorvexDat_SeqSLName=Library
UpdateKorvexDat_SeqSLCompId=C_Library
CheckSeqDBInstallUI_SeqDBName=SwissProt
CheckSeqDBInstallUI_SeqDBFastaSize=1000000
SchedSeqDBSwapOut_SeqDBName=EcoliK12
SchedSeqDBSwapOut_SeqDBCompId=C_EcoliK12
SchedSeqDBSwapOut_SeqDBGlob=*.partial
SeqDBOldDir__EcoliK12=$prefix/sequence/EcoliK12/old/

SESSION
upgrade_session_sections >> "$session"
cat >> "$session" <<SESSION
[Table:Directory]
Directory*	Directory_Parent	DefaultDir
TARGETDIR		SourceDir
SeqDBDir__EcoliK12	TARGETDIR	ECOLIK~1|EcoliK12
SeqDBCurrentDir__EcoliK12	SeqDBDir__EcoliK12	current
SeqDBOldDir__EcoliK12	SeqDBDir__EcoliK12	old
SeqDBDir__SwissProt	TARGETDIR	SWISSP~1|SwissProt
SeqDBCurrentDir__SwissProt	SeqDBDir__SwissProt	current

[Table:RemoveFile]
FileKey*	Component_	FileName	DirProperty	InstallMode

[Table:MoveFile]
FileKey*	Component_	SourceName	DestName	SourceFolder	DestFolder	Options

[Table:Binary]
Name*	Data
korvexca	[%KORVEX_MSI_CA_LIBRARY]

[Table:CustomAction]
Action*	Type	Source	Target
UpdateKorvexDat	1	korvexca	UpdateKorvexDat
UpdateKorvexDatRollback	1281	korvexca	UpdateKorvexDatDeferred
UpdateKorvexDatExec	1025	korvexca	UpdateKorvexDatDeferred
UpdateKorvexDatCommit	1537	korvexca	UpdateKorvexDatDeferred
CheckSeqDBInstallUI	1	korvexca	CheckSeqDBInstallUI
LocateSeqDBDirs	1	korvexca	LocateSeqDBDirs
SchedSeqDBSwapOut	1	korvexca	SchedSeqDBSwapOut
SESSION

host() {  # host ARGUMENTS...: msi-host's log in $work/host.log; it must succeed
  "$msi_host" "$session" "$@" > "$work/host.log" 2>&1 || { cat "$work/host.log" >&2; fail "msi-host $* failed"; }
}
logged() { grep -qxF -- "$1" "$work/host.log" || { cat "$work/host.log" >&2; fail "not logged: $1"; }; }

host UpdateKorvexDat
# A newer SwissProt release beside its definition: sparse, larger than the package's.
mkdir -p "$swissprot/current"
truncate -s 2000000 "$swissprot/current/SwissProt_2026_01.fasta"
sed -i "/^Databases\$/a SwissProt\t$swissprot/current/SwissProt_*.fasta\tAA\t1234\t1\t1\t1\t1\t0\t0\t1\t2\t0\t12" \
  "$config/korvex.dat"

# 1. The installation check.
host CheckSeqDBInstallUI
grep -qxF 'A more recent version of SwissProt appears to be present.' "$work/host.log" ||
  { cat "$work/host.log" >&2; fail "no newer-release reason"; }

# 2. The directories, as the engine's reader gives them.
host LocateSeqDBDirs
"$merge_program" databases "$config/korvex.dat" > "$work/databases.txt" ||
  { cat "$work/databases.txt" >&2; fail "the engine's reader reported on korvex.dat"; }
while read -r name directory; do
  case "$directory" in /*) ;; *) directory="$prefix/cgi/$directory" ;; esac
  target=$(sed -n "s/^Property: SeqDBCurrentDir__$name = //p" "$work/host.log")
  [ -n "$target" ] || continue  # a database the package does not install
  [ "$(realpath -m "$target")" = "$(realpath -m "$directory")" ] ||
    fail "$name: target $target, the engine reads $directory"
  parent=$(sed -n "s/^Property: SeqDBDir__$name = //p" "$work/host.log")
  [ "$(realpath -m "$parent")" = "$(realpath -m "$directory/..")" ] || fail "$name: database directory $parent"
  checked="${checked:-}$name "
done < "$work/databases.txt"
[ "${checked:-}" = "SwissProt EcoliK12 " ] || fail "targets checked for: ${checked:-none}"

# 3. The swap-out of the demo database's current/ (the targets as step 2 set them).
cp "$repo/demo/data/ecoli_k12.fasta.gz" "$current/EcoliK12_1.fasta.gz"
echo "Put the FASTA files of EcoliK12 here." > "$current/README"
host LocateSeqDBDirs SchedSeqDBSwapOut
logged "Moving file: $current/EcoliK12_1.fasta.gz to $prefix/sequence/EcoliK12/old/EcoliK12_1.fasta.gz."
[ -f "$prefix/sequence/EcoliK12/old/EcoliK12_1.fasta.gz" ] || fail "the FASTA did not move to old/"
[ ! -e "$current/EcoliK12_1.fasta.gz" ] || fail "the FASTA is still in current/"
[ -f "$current/README" ] || fail "README did not stay"

# 4. A new FASTA there is compiled and searched.
start_demo_database "$prefix"
demo_search "$prefix" "$config/korvex.dat" swapped "$summary_program"
echo "install_tree_databases_test: passed ($(wc -l < "$work/swapped.table") matches)"
