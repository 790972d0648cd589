#!/usr/bin/env bash
# The cluster setup through msi-host on a real installation tree
# (scripts/install-tree) whose nodelist.txt holds a comment, a Windows node
# and a ready Linux node, both with the engine's fields after the sixth:
#  1. ShowClusterSetupDlgUI only confirmed, then CopyConfigFiles: every node
#     line is installed as it stood;
#  2. with a scripted dialog that confirms the Linux node's own dialog
#     unchanged, adds a node on \\localhost\c$\KorvexNode and one on
#     \\127.0.0.2\d$\Node2 (each with the port and processors of the node
#     before) and changes the last one's processors;
#     CopyConfigFiles and its deferred entries install the list. The engine's
#     node-list reader then reads the installed nodelist.txt without a
#     message and gives every node as the dialog showed it, the Linux node
#     still ready.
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

earlier_nodes='Node 10.1.2.7:5001,node7,4,Windows_NT,C:/KorvexNode,\\node7\c$\KorvexNode,0,-1,4
Node 127.0.0.3:5003,,2,Linux,/opt/korvex,/srv/korvex/node3,0,-1,4,2'
printf '%s\n' '# the cluster of the earlier installation' "$earlier_nodes" > "$config/nodelist.txt"
cp "$config/nodelist.txt" "$work/earlier.txt"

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
SESSION
cp "$session" "$work/confirm.session"
echo 'ShowClusterSetupDlgUI=102 ok' >> "$work/confirm.session"
cat >> "$session" <<SESSION
ShowClusterSetupDlgUI=102 select 1003 1
ShowClusterSetupDlgUI=102 click 1005
ShowClusterSetupDlgUI=103 ok
ShowClusterSetupDlgUI=102 click 1004
ShowClusterSetupDlgUI=103 text 1009 \\\\localhost\\c\$\\KorvexNode
ShowClusterSetupDlgUI=103 focus 1011
ShowClusterSetupDlgUI=103 ok
ShowClusterSetupDlgUI=102 click 1004
ShowClusterSetupDlgUI=103 text 1009 \\\\127.0.0.2\\d\$\\Node2
ShowClusterSetupDlgUI=103 focus 1011
ShowClusterSetupDlgUI=103 ok
ShowClusterSetupDlgUI=102 select 1003 3
ShowClusterSetupDlgUI=102 click 1005
ShowClusterSetupDlgUI=103 text 1019 6
ShowClusterSetupDlgUI=103 ok
ShowClusterSetupDlgUI=102 ok
SESSION

# 1. Confirmed only: the node lines as they stood.
"$msi_host" "$work/confirm.session" ShowClusterSetupDlgUI CopyConfigFiles > "$work/confirm.log" 2>&1 ||
  { cat "$work/confirm.log" >&2; fail "msi-host failed on the confirmed list"; }
cmp -s "$config/nodelist.txt" <(printf '%s\n' "$earlier_nodes") ||
  { diff <(printf '%s\n' "$earlier_nodes") "$config/nodelist.txt" >&2; fail "a confirmed node list changed"; }
cp "$work/earlier.txt" "$config/nodelist.txt"
rm -f "$config/nodelist.txt.bak"

# 2. Edited.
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
127.0.0.3:5003  2 2 /opt/korvex /srv/korvex/node3
127.0.0.1:5003 localhost 2 1 c:/KorvexNode \\localhost\c$\KorvexNode
127.0.0.2:5003  6 1 d:/Node2 \\127.0.0.2\d$\Node2
NODES
cmp -s "$work/expected.txt" "$work/nodes.txt" ||
  { diff "$work/expected.txt" "$work/nodes.txt" >&2; fail "the engine's reader did not give the dialog's nodes"; }
grep -qxF 'Node 127.0.0.3:5003,,2,Linux,/opt/korvex,/srv/korvex/node3,0,-1,4,2' "$config/nodelist.txt" ||
  { cat "$config/nodelist.txt" >&2; fail "the Linux node's line changed in its own dialog"; }
cmp -s "$config/nodelist.txt.bak" "$work/earlier.txt" || fail "nodelist.txt.bak is not the earlier list"
echo "install_tree_cluster_setup_test: passed"
