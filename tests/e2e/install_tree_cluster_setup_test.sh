#!/usr/bin/env bash
# The cluster setup through msi-host on a real installation tree
# (scripts/install-tree) whose nodelist.txt holds one node and a comment:
# ShowClusterSetupDlgUI with a scripted dialog adds a node on
# \\localhost\c$\KorvexNode and one on \\127.0.0.2\d$\Node2, changes the
# second's processors and confirms; CopyConfigFiles and its deferred entries
# install the list. The engine's node-list reader then reads the installed
# nodelist.txt without a message and gives every node as the dialog showed it.
#
#   install_tree_cluster_setup_test.sh BUILD_DIR MSI_HOST CA_LIBRARY NODELIST_PROGRAM
set -euo pipefail

repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="$1"
msi_host="$2"
export KORVEX_MSI_CA_LIBRARY="$3"
nodelist_program="$4"
. "$repo/tests/e2e/install_tree_lib.sh"
begin_tree_check install_tree_cluster_setup_test "$build"
export TMPDIR="$work"  # where the dialog's temporary node list goes

{
  echo '# the cluster of the earlier installation'
  echo 'Node 10.1.2.7:5001,node7,4,Windows_NT,C:/KorvexNode,\\node7\c$\KorvexNode'
} > "$config/nodelist.txt"

session="$work/cluster.session"
cat > "$session" <<SESSION
[Properties]
ProductCode={7C2F9A51-3B0E-4E8B-A1D4-5F6E7A8B9C0D}
KorvexConfigDir=$config/

[Table:Binary]
Name*	Data
korvexca	[%KORVEX_MSI_CA_LIBRARY]

[Table:CustomAction]
Action*	Type	Source	Target
ShowClusterSetupDlgUI	1	korvexca	ShowClusterSetupDlgUI
CopyConfigFiles	1	korvexca	CopyConfigFiles
CopyConfigFilesRollback	1281	korvexca	CopyConfigFilesDeferred
CopyConfigFilesExec	1025	korvexca	CopyConfigFilesDeferred
CopyConfigFilesCommit	1537	korvexca	CopyConfigFilesDeferred

[Dialogs]
ShowClusterSetupDlgUI=102 click 1004
ShowClusterSetupDlgUI=103 text 1009 \\\\localhost\\c\$\\KorvexNode
ShowClusterSetupDlgUI=103 focus 1011
ShowClusterSetupDlgUI=103 ok
ShowClusterSetupDlgUI=102 click 1004
ShowClusterSetupDlgUI=103 text 1009 \\\\127.0.0.2\\d\$\\Node2
ShowClusterSetupDlgUI=103 focus 1011
ShowClusterSetupDlgUI=103 ok
ShowClusterSetupDlgUI=102 select 1003 2
ShowClusterSetupDlgUI=102 click 1005
ShowClusterSetupDlgUI=103 text 1019 6
ShowClusterSetupDlgUI=103 ok
ShowClusterSetupDlgUI=102 ok
SESSION

code=0
"$msi_host" "$session" ShowClusterSetupDlgUI CopyConfigFiles > "$work/host.log" 2>&1 || code=$?
[ "$code" -eq 0 ] || { cat "$work/host.log" >&2; fail "msi-host gave $code"; }
logged() { grep -qxF -- "$1" "$work/host.log" || { cat "$work/host.log" >&2; fail "not logged: $1"; }; }
logged 'Property: _DialogResponse = 1'
logged 'Action start: CopyConfigFilesCommit.'
if grep -q '^Message box' "$work/host.log"; then
  cat "$work/host.log" >&2
  fail "the dialog showed a message box"
fi

"$nodelist_program" --directories "$config/nodelist.txt" > "$work/nodes.txt" ||
  { cat "$work/nodes.txt" >&2; fail "the engine's reader could not read nodelist.txt"; }
if grep -q 'M00206\|M00347' "$work/nodes.txt"; then
  cat "$work/nodes.txt" >&2
  fail "the engine's reader refused a node line"
fi
cat > "$work/expected.txt" <<'NODES'
10.1.2.7:5001 node7 4 1 C:/KorvexNode \\node7\c$\KorvexNode
127.0.0.1:5001 localhost 4 1 c:/KorvexNode \\localhost\c$\KorvexNode
127.0.0.2:5001  6 1 d:/Node2 \\127.0.0.2\d$\Node2
NODES
cmp -s "$work/expected.txt" "$work/nodes.txt" ||
  { diff "$work/expected.txt" "$work/nodes.txt" >&2; fail "the engine's reader did not give the dialog's nodes"; }
cmp -s "$config/nodelist.txt.bak" <(printf '%s\n' '# the cluster of the earlier installation' \
  'Node 10.1.2.7:5001,node7,4,Windows_NT,C:/KorvexNode,\\node7\c$\KorvexNode') ||
  fail "nodelist.txt.bak is not the earlier list"
echo "install_tree_cluster_setup_test: passed"
