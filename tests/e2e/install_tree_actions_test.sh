#!/usr/bin/env bash
# The product's configuration actions run by msi-host on a real installation
# tree (scripts/install-tree), from the real action library:
#  1. DetectClusterMode, UpdateKorvexDat and CopyConfigFiles on an upgrade,
#     committed: korvex.dat is merged with the release's template (the old
#     file kept as korvex.dat.bak) and read by the engine's reader without a
#     message; the node list is installed (the old one kept) and the engine's
#     node-list reader reads every node;
#  2. runs in which a later execute entry fails leave korvex.dat and
#     nodelist.txt byte for byte as before, and on a first installation
#     (neither file there yet) leave neither; a first installation that
#     succeeds makes both mode 0640 in config/'s group;
#     the merge writes the Linux node values and moves a Windows
#     installation's Database Manager task to the system Perl; upgrades
#     from a release without a feature-file job add no empty job;
#  3. the data directory is found, once as a directory symlink;
#  4. nph-korvex runs the demo search with the korvex.dat the action wrote.
#
#   install_tree_actions_test.sh BUILD_DIR MSI_HOST CA_LIBRARY PROBE_LIBRARY
#                                MERGE_PROGRAM NODELIST_PROGRAM SUMMARY_PROGRAM
set -euo pipefail

repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="$1"
msi_host="$2"
export KORVEX_MSI_CA_LIBRARY="$3" KORVEX_MSI_CA_PROBE_LIBRARY="$4"
merge_program="$5"
nodelist_program="$6"
summary_program="$7"
. "$repo/tests/e2e/install_tree_lib.sh"
begin_tree_check install_tree_actions_test "$build"

old_nodes='Node 10.1.2.7:5001,node7,4,Windows_NT,C:/KorvexNode,\\node7\c$\KorvexNode'
printf '%s\n' "$old_nodes" > "$config/nodelist.txt"
cp "$config/nodelist.txt" "$work/old-nodelist.txt"
{
  echo '# The nodes the cluster dialog wrote'
  echo 'Node 10.1.2.8:5001,node8,2,Windows_NT,C:/KorvexNode,\\node8\c$\KorvexNode'
  echo 'Node 10.1.2.9:5002,node9,8,Windows_NT,C:/KorvexNode,\\node9\c$\KorvexNode'
} > "$work/nodelist.edited"

session="$work/install.session"
cat > "$session" <<SESSION
[Properties]
ProductCode={7C2F9A51-3B0E-4E8B-A1D4-5F6E7A8B9C0D}
KorvexConfigDir=$config/
KORVEX_WEB_ROOT_DIR=$prefix/
KORVEX_SEQUENCE_DIR=$prefix/sequence/
KORVEX_WEB_URL=http://localhost/korvex/
UpdateKorvexDat_SeqDBName=EcoliK12
UpdateKorvexDat_SeqDBCompId=C_EcoliK12
UpdateKorvexDat_SeqSLName=Library
UpdateKorvexDat_SeqSLCompId=C_Library
KORVEX_NODELIST_TXT_TMP=$work/nodelist.edited

SESSION
upgrade_session_sections >> "$session"
cat >> "$session" <<SESSION
[Table:Binary]
Name*	Data
korvexca	[%KORVEX_MSI_CA_LIBRARY]
probe	[%KORVEX_MSI_CA_PROBE_LIBRARY]

[Table:CustomAction]
Action*	Type	Source	Target
UpdateKorvexDat	1	korvexca	UpdateKorvexDat
UpdateKorvexDatRollback	1281	korvexca	UpdateKorvexDatDeferred
UpdateKorvexDatExec	1025	korvexca	UpdateKorvexDatDeferred
UpdateKorvexDatCommit	1537	korvexca	UpdateKorvexDatDeferred
CopyConfigFiles	1	korvexca	CopyConfigFiles
CopyConfigFilesRollback	1281	korvexca	CopyConfigFilesDeferred
CopyConfigFilesExec	1025	korvexca	CopyConfigFilesDeferred
CopyConfigFilesCommit	1537	korvexca	CopyConfigFilesDeferred
DetectClusterMode	1	korvexca	DetectClusterMode
ShowDataDirectory	1	probe	ShowDataDirectory
SESSION

host() {  # host RESULT ARGUMENTS...: msi-host's log in $work/host.log
  local expected=$(($1 & 255)); shift  # the exit status keeps the result's low byte
  local code=0
  "$msi_host" "$session" "$@" > "$work/host.log" 2>&1 || code=$?
  [ "$code" -eq "$expected" ] || { cat "$work/host.log" >&2; fail "msi-host $* gave $code"; }
}
logged() { grep -qxF -- "$1" "$work/host.log" || { cat "$work/host.log" >&2; fail "not logged: $1"; }; }

# 2. A later execute entry fails: korvex.dat's merge ran, then the node list's
# copy fails; and the other way round, the merge fails after the copy.
host 1603 KORVEX_NODELIST_TXT_TMP="$work/gone.txt" UpdateKorvexDat CopyConfigFiles
logged 'Rolling back the installation.'
cmp -s "$config/korvex.dat" "$work/shipped.dat" || fail "korvex.dat changed by a failed run"
mv "$work/not.korvex.dat" "$work/template.dat"
host 1603 CopyConfigFiles UpdateKorvexDat
logged 'Action start: CopyConfigFilesRollback.'
mv "$work/template.dat" "$work/not.korvex.dat"
cmp -s "$config/nodelist.txt" "$work/old-nodelist.txt" || fail "nodelist.txt changed by a failed run"
cmp -s "$config/korvex.dat" "$work/shipped.dat" || fail "korvex.dat changed by a failed run"
for left in korvex.dat.tmp korvex.dat.bak nodelist.txt.tmp nodelist.txt.bak; do
  [ ! -e "$config/$left" ] || fail "a failed run left $left"
done

# The same failures on a first installation: the rollback removes what the
# execute entries wrote.
mv "$config/korvex.dat" "$work/installed.dat"
mv "$config/nodelist.txt" "$work/installed-nodelist.txt"
host 1603 KORVEX_NODELIST_TXT_TMP="$work/gone.txt" UpdateKorvexDat CopyConfigFiles
logged 'UpdateKorvexDatDeferred:  Removing new file "'"$config"'/korvex.dat"'
mv "$work/not.korvex.dat" "$work/template.dat"
host 1603 CopyConfigFiles UpdateKorvexDat
mv "$work/template.dat" "$work/not.korvex.dat"
logged 'CopyConfigFilesDeferred:  Removing new file "'"$config"'/nodelist.txt"'
for left in korvex.dat nodelist.txt korvex.dat.new nodelist.txt.new korvex.dat.tmp nodelist.txt.tmp; do
  [ ! -e "$config/$left" ] || fail "a failed first installation left $left"
done
# A first installation committed: the new korvex.dat is the configuration's,
# mode 0640 in config/'s group, for the engine to read through the group.
host 0 UpdateKorvexDat CopyConfigFiles
for file in korvex.dat nodelist.txt; do
  [ "$(stat -c '%a %G' "$config/$file")" = "640 $(stat -c %G "$config")" ] ||
    fail "a first installation made $file $(stat -c '%a %G' "$config/$file")"
done
rm "$config/korvex.dat" "$config/nodelist.txt"
mv "$work/installed.dat" "$config/korvex.dat"
mv "$work/installed-nodelist.txt" "$config/nodelist.txt"

# 1. The upgrade, committed, of a file whose Database Manager task a Windows
# installation wrote.
windows_task='0 1 * * * C:\inetpub\korvex\perl64\bin\perl.exe  dbman_process_tasks.pl -x'
awk -v task="$windows_task" '{ print } /^Cron$/ { print task }' "$work/shipped.dat" > "$config/korvex.dat"
cp "$config/korvex.dat" "$work/shipped.dat"
host 0 KORVEX_USE_CLUSTER_MODE=1 DetectClusterMode UpdateKorvexDat CopyConfigFiles
logged 'Property: KORVEX_USE_CLUSTER_MODE_SET = 1'
if grep -q '^Property: KORVEX_USE_CLUSTER_MODE = ' "$work/host.log"; then
  fail "the installed cluster setting (off) did not clear KORVEX_USE_CLUSTER_MODE"
fi
cmp -s "$config/korvex.dat.bak" "$work/shipped.dat" || fail "korvex.dat.bak is not the old file"
cmp -s "$config/nodelist.txt" "$work/nodelist.edited" || fail "the node list was not installed"
cmp -s "$config/nodelist.txt.bak" "$work/old-nodelist.txt" || fail "nodelist.txt.bak is not the old list"
"$merge_program" check "$config/korvex.dat" > "$work/check.log" ||
  { cat "$work/check.log" >&2; fail "the engine's reader reported on korvex.dat"; }
grep -q '^ResultsFullURL http://localhost/korvex/cgi/korvex-report$' "$config/korvex.dat" ||
  fail "no results address in korvex.dat"
for line in 'DefaultNodeOS Linux' 'DefaultNodeHomeDir /opt/korvex' \
            '0 1 * * * /usr/bin/perl   dbman_process_tasks.pl -x'; do
  grep -qxF -- "$line" "$config/korvex.dat" || fail "korvex.dat lacks: $line"
done
if grep -qE 'Windows_NT|C:/KorvexNode|perl\.exe' "$config/korvex.dat"; then
  fail "the merge wrote a Windows value"
fi
"$nodelist_program" "$config/nodelist.txt" > "$work/nodes.txt" ||
  { cat "$work/nodes.txt" >&2; fail "the engine's reader could not read nodelist.txt"; }
printf '10.1.2.8:5001 node8 2 1\n10.1.2.9:5002 node9 8 1\n' | cmp -s - "$work/nodes.txt" ||
  { cat "$work/nodes.txt" >&2; fail "the engine's reader did not read every node"; }

# Three upgrades from a release whose template has no feature-file job: the
# after-search jobs stay as they are.
mv "$work/not.korvex.dat" "$work/release.dat"
cp "$work/shipped.dat" "$work/not.korvex.dat"
grep '^ExecAfterSearch_' "$config/korvex.dat" > "$work/jobs.before"
for _ in 1 2 3; do host 0 UpdateKorvexDat; done
grep '^ExecAfterSearch_' "$config/korvex.dat" | cmp -s - "$work/jobs.before" ||
  { grep '^ExecAfterSearch_' "$config/korvex.dat" >&2; fail "upgrades changed the after-search jobs"; }
mv "$work/release.dat" "$work/not.korvex.dat"

# 3. The data directory, plain and as a directory symlink.
host 0 ShowDataDirectory
logged "Property: KORVEX_DATA_DIR = $prefix/data/"
if grep -q '^Property: KORVEX_DATA_LINK_TARGET = ' "$work/host.log"; then fail "a plain directory has a link target"; fi
mv "$prefix/data" "$work/data-store"
ln -s "$work/data-store" "$prefix/data"
host 0 ShowDataDirectory
logged "Property: KORVEX_DATA_LINK_TARGET = $(realpath "$work/data-store")/"
logged "ShowDataDirectory:  In GetDataDirectoryPaths(), data directory appears to be a directory symlink"

# 4. The demo search with the korvex.dat the action wrote.
start_demo_database "$prefix"
demo_search "$prefix" "$config/korvex.dat" installed "$summary_program"
echo "install_tree_actions_test: passed ($(wc -l < "$work/installed.table") matches)"
