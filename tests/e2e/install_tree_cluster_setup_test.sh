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
#     still ready;
#  3. the README's cluster of two nodes on one machine, with two databases,
#     from the README's own commands (below): the first node as systemd
#     runs its units, the second by the README's commands for a machine
#     without systemd; as root, with systemd-socket-activate (else exit 77
#     once the installer's parts have passed).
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

# 3. The README's cluster on one machine, from the README's own commands
# (each checked to stand there as a line of a command block of its "Setting
# up a cluster" section), with this scratch folder for /opt and
# /etc/systemd/system and free ports for 5001 and 5002; systemctl's start
# of a node's socket is done by systemd-socket-activate from the unit files
# the commands wrote. The master is deployed as the README's steps 1, 2
# and 4 say (its monitor running as the web server's user), with a second
# database beside the demo's, which the README's commands give each node
# too. Then the demo search of both databases, split by sequence and split
# by query, reaches both nodes and finds what the master alone finds, each
# node taking part, and nothing any of them wrote is open to others.
activate="$(command -v systemd-socket-activate || true)"
why_not=""
[ "$(id -u)" -eq 0 ] || why_not="the README's cluster is set up as root"
[ -n "$activate" ] || why_not="systemd-socket-activate is missing"
getent passwd www-data >/dev/null || why_not="no user www-data"
if [ -n "$why_not" ]; then
  echo "install_tree_cluster_setup_test: the installer's part passed; skipped the README's cluster: $why_not"
  exit 77
fi
chmod 0755 "$work"
opt="$work/opt" units="$work/units"
mkdir -p "$opt" "$units"
starters=()
trap 'for pid in "${starters[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done; stop_monitor; rm -rf "$work"' EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
port1="$(free_port)" port2="$(free_port)"
section_of_readme() { sed -n "/^## $1\$/,/^## [^${1:0:1}]/p" "$repo/README.md"; }
readme_section="$(section_of_readme "Deploying under Apache httpd")"
as_web_user() { setpriv --reuid=www-data --regid=www-data --init-groups "$@"; }

# A unit as systemd starts it: a service's command in its folder as its
# user (the monitor's log in $work/NAME.log); a socket's, with one of its
# service's commands per connection.
start_unit() {  # NAME or NAME.socket
  local name="${1%.socket}" service port="" dir start user
  service="$units/$name.service"
  if [[ "$1" == *.socket ]]; then
    service="$units/$name@.service"
    port="$(sed -n 's/^ListenStream=//p' "$units/$1")"
  fi
  dir="$(sed -n 's/^WorkingDirectory=//p' "$service")"
  start="$(sed -n 's/^ExecStart=//p' "$service")"
  dir="${dir/#\/opt\//$opt/}"
  start="${start/#\/opt\//$opt/}"
  user="$(sed -n 's/^User=//p' "$service")"
  [ -d "$dir" ] && [ -x "${start%% *}" ] && [ "$user" = www-data ] || fail "the unit $1 starts nothing"
  if [ -z "$port" ]; then
    # shellcheck disable=SC2086  # the command line as systemd splits it
    (cd "$dir" && exec setpriv --reuid="$user" --regid="$user" --init-groups $start) > "$work/$name.log" 2>&1 &
    starters+=($!)
    return
  fi
  (cd "$dir" && exec setpriv --reuid="$user" --regid="$user" --init-groups \
    "$activate" --accept -l "127.0.0.1:$port" "$start") > "$work/$name.log" 2>&1 &
  starters+=($!)
  for _ in $(seq 1 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return; sleep 0.1; done
  fail "nothing listens on $port for $1"
}

wait_for_compile() {  # LOG: both databases compiled
  for _ in $(seq 1 600); do [ "$(grep -c "^Registered in" "$1")" -ge 2 ] && return; sleep 0.5; done
  cat "$1" >&2
  fail "not every database was compiled: $1"
}

# A README command that ends in "&" (a program started without systemd),
# run so: what it started is found by its pid file or its port, to be
# stopped at the end.
start_in_background() {  # COMMAND PID_FILE_OR_PORT
  (cd "$repo" && eval "$1") >> "$work/readme.log" 2>&1
  local pid=""
  for _ in $(seq 1 100); do
    if [[ "$2" == /* ]]; then
      pid="$(cat "$2" 2>/dev/null || true)"
    else
      pid="$(ss -ltnpH "sport = :$2" | sed -n 's/.*pid=\([0-9]*\).*/\1/p' | head -1)"
    fi
    [ -n "$pid" ] && break
    sleep 0.1
  done
  [ -n "$pid" ] || { tail -30 "$work/readme.log" >&2; fail "the README's command started nothing: $1"; }
  starters+=("$pid")
}

# Runs a command as the README writes it; for the second node (node=2)
# with the second node's folder, units and port, as the README says.
node=1
readme_run() {  # COMMAND
  local command="$1"
  grep -qxF -- "       $command" <<<"$readme_section" ||
    fail "not a command of the README's section: $command"
  command="${command//node1/node$node}"
  command="${command//ListenStream=5001/ListenStream=500$node}"
  command="${command//127.0.0.1:5001/127.0.0.1:500$node}"
  command="${command//NAME/$added}"
  if [[ "$command" == "systemctl enable --now "* ]]; then
    start_unit "${command#systemctl enable --now }"
    return
  fi
  command="${command//\/opt\//$opt/}"
  command="${command//s|$opt\//s|\/opt\/}"  # a sed pattern names the shipped unit's path
  command="${command//\/etc\/systemd\/system\//$units/}"
  command="${command//scripts\/install-tree build /scripts/install-tree $build }"
  command="${command//5001/$port1}"
  command="${command//5002/$port2}"
  if [[ "$command" == *" &" ]]; then
    local started="$opt/korvex-node$node/data/monitor.pid"
    [[ "$command" == *systemd-socket-activate* ]] && started="$([ "$node" = 1 ] && echo "$port1" || echo "$port2")"
    start_in_background "$command" "$started"
    return
  fi
  (cd "$repo" && eval "$command") >> "$work/readme.log" 2>&1 ||
    { tail -30 "$work/readme.log" >&2; fail "the README's command failed: $1"; }
}

# The master, deployed (the README's steps 1, 2 and 4), with a database
# the lab added beside the demo's: its Databases line as EcoliK12's, its
# folders by the README's command, its FASTA file.
added=Bsa
"$repo/scripts/install-tree" "$build" "$opt/korvex" --web-user www-data >/dev/null
install -m 0640 -g www-data "$repo/demo/data/ecoli_k12.fasta.gz" \
  "$opt/korvex/sequence/EcoliK12/current/EcoliK12_1.fasta.gz"
grep -P '^EcoliK12\t' "$opt/korvex/config/korvex.dat" | sed "s/EcoliK12/$added/g" |
  sed -i '/^Databases$/r /dev/stdin' "$opt/korvex/config/korvex.dat"
grep -qF 'install -d -o www-data -g www-data -m 2750 /opt/korvex/sequence/NAME \' <<<"$readme_section" ||
  fail "the README makes a new database's folders otherwise"
install -d -o www-data -g www-data -m 2750 "$opt/korvex/sequence/$added" "$opt/korvex/sequence/$added/current"
install -m 0640 -g www-data "$repo/tests/data/e2e/bsa_subset.fasta.gz" \
  "$opt/korvex/sequence/$added/current/${added}_1.fasta.gz"
readme_run "cp packaging/systemd/korvex-monitor.service /etc/systemd/system/"
readme_run "systemctl enable --now korvex-monitor"
wait_for_compile "$work/korvex-monitor.log"
readme_section="$(section_of_readme "Setting up a cluster")"

# Steps 1 and 2: the nodes, the first under systemd's units, the second
# without systemd.
for node in 1 2; do
  readme_run "scripts/install-tree build /opt/korvex-node1 --web-user www-data"
  readme_run "sed -i 's/^Enabled 0\$/Enabled 1/' /opt/korvex-node1/config/korvex.dat"
  readme_run "echo 0 > /opt/korvex-node1/config/iam.dat"
  readme_run "chmod 0640 /opt/korvex-node1/config/iam.dat"
  readme_run "install -p -m 0640 -g www-data /opt/korvex/sequence/EcoliK12/current/EcoliK12_*.fasta* /opt/korvex-node1/sequence/EcoliK12/current/"
  readme_run "grep -P '^NAME\\t' /opt/korvex/config/korvex.dat | sed -i '/^Databases\$/r /dev/stdin' /opt/korvex-node1/config/korvex.dat"
  readme_run "install -d -o www-data -g www-data -m 2750 /opt/korvex-node1/sequence/NAME /opt/korvex-node1/sequence/NAME/current"
  readme_run "install -p -m 0640 -g www-data /opt/korvex/sequence/NAME/current/NAME_*.fasta* /opt/korvex-node1/sequence/NAME/current/"
  if [ "$node" = 1 ]; then
    readme_run "sed 's|/opt/korvex|/opt/korvex-node1|g' packaging/systemd/korvex-monitor.service > /etc/systemd/system/korvex-monitor-node1.service"
    readme_run "systemctl enable --now korvex-monitor-node1"
    readme_run "sed -e 's|^ListenStream=.*|ListenStream=5001|' -e 's|^IPAddressAllow=.*|IPAddressAllow=127.0.0.1|' packaging/systemd/korvex-node.socket > /etc/systemd/system/korvex-node1.socket"
    readme_run "sed 's|/opt/korvex|/opt/korvex-node1|g' packaging/systemd/korvex-node@.service > /etc/systemd/system/korvex-node1@.service"
    readme_run "systemctl enable --now korvex-node1.socket"
  else
    readme_run "cd /opt/korvex-node1/cgi && umask 0027 && setsid runuser -u www-data -- ./korvex-monitor --config ../config/korvex.dat >> ../logs/monitor-output.log 2>&1 < /dev/null &"
    readme_run "cd /opt/korvex-node1/cgi && umask 0027 && setsid runuser -u www-data -- systemd-socket-activate --accept -l 127.0.0.1:5001 ./korvex-node-starter >> ../logs/starter.log 2>&1 < /dev/null &"
  fi
done
node=1
wait_for_compile "$work/korvex-monitor-node1.log"
wait_for_compile "$opt/korvex-node2/logs/monitor-output.log"

# The demo search on the master before it is one, and then as the README's
# step 4 says: the search forms' run mode (split by sequence) and split by
# query, as the web server's user runs them.
cluster_search() {  # MODE NAME
  demo_request "$opt/korvex" "$added"
  (cd "$opt/korvex/cgi" &&
    CONTENT_TYPE="multipart/form-data; boundary=$demo_boundary" CONTENT_LENGTH="$(stat -c %s "$work/request.txt")" \
      REQUEST_METHOD=POST as_web_user timeout 1200 ./nph-korvex "$1" -commandline -f "../data/$2.dat" \
      < "$work/request.txt") > "$work/$2.log" 2>&1 || { tail -20 "$work/$2.log" >&2; fail "the $2 search failed"; }
  grep -q "^SUCCESS" "$work/$2.log" || { tail -20 "$work/$2.log" >&2; fail "the $2 search did not succeed"; }
  "$opt/korvex/bin/korvex-summary" --table "$opt/korvex/data/$2.dat" > "$work/$2.table"
  [ -s "$work/$2.table" ] || fail "no matches in the $2 search"
  grep -q "^DB2=$added" "$opt/korvex/data/$2.dat" || fail "the $2 search did not search $added"
}
cluster_search 1 standalone

# Step 3: the master, and the share step.
readme_run "sed -i 's/^Enabled 0\$/Enabled 1\\nSubClusterSet 0 2/' /opt/korvex/config/korvex.dat"
readme_run "echo -1 > /opt/korvex/config/iam.dat"
readme_run "printf '%s\\n' 'Node 127.0.0.1:5001, node1, 1, Linux, /opt/korvex-node1, , 0, -1, 4, 1' 'Node 127.0.0.1:5002, node2, 1, Linux, /opt/korvex-node2, , 0, -1, 4, 1' > /opt/korvex/config/nodelist.txt"
readme_run "chmod 0640 /opt/korvex/config/iam.dat /opt/korvex/config/nodelist.txt"
# The installer's cluster dialog, only confirmed on the master, writes the
# README's nodes back with every field: they stay ready for what follows.
sed "s|^KorvexConfigDir=.*|KorvexConfigDir=$opt/korvex/config/|" "$work/confirm.session" > "$work/master.session"
"$msi_host" "$work/master.session" ShowClusterSetupDlgUI CopyConfigFiles > "$work/master-confirm.log" 2>&1 ||
  { cat "$work/master-confirm.log" >&2; fail "msi-host failed on the README's node list"; }
for node in 1 2; do
  port="$([ "$node" = 1 ] && echo "$port1" || echo "$port2")"
  grep -qxF "Node 127.0.0.1:$port,node$node,1,Linux,$opt/korvex-node$node,,0,-1,4,1" "$opt/korvex/config/nodelist.txt" ||
    { cat "$opt/korvex/config/nodelist.txt" >&2; fail "the installer changed node$node's line"; }
done
node=1
: > "$work/readme.log"
readme_run "cd /opt/korvex/cgi && runuser -u www-data -- ./korvex-makedb --node-shares"
for name in node1 node2; do
  for database in EcoliK12 "$added"; do
    grep -q "^$database on $name: entries .* (\(set\|kept\))$" "$work/readme.log" ||
      { cat "$work/readme.log" >&2; fail "the share step gave $name no share of $database"; }
  done
done

# Step 4. (The README's cluster keeps no IPC log; asked for one, each
# node's names every search it took part in.)
for name in node1 node2; do
  sed -i '/^Cluster$/a IPCLogging 1' "$opt/korvex-$name/config/korvex.dat"
done
grep -qF '`20481` in place of the `1` of an ordinary search' <<<"$readme_section" ||
  fail "the README names another run mode"
for split in 1:by-sequence 20481:by-query; do
  cluster_search "${split%%:*}" "${split#*:}"
  cmp -s "$work/standalone.table" "$work/${split#*:}.table" ||
    { diff "$work/standalone.table" "$work/${split#*:}.table" | head >&2; fail "split ${split#*:} found other matches"; }
done
# Each node searched its part of both, and what the nodes and the master
# wrote is no one's outside the installation.
for name in node1 node2; do
  [ "$(grep -c "nph-korvex spawned from cluster node" "$opt/korvex-$name/logs/IPC.log")" -eq 2 ] ||
    { cat "$opt/korvex-$name/logs/IPC.log" >&2; fail "$name did not take part in both searches"; }
done
# (The programs and pages are everyone's; the peak list is this test's.)
open_to_others="$(find "$opt" -mindepth 2 \( -path '*/cgi' -o -path '*/bin' -o -path '*/html' \) -prune -o \
  -perm /o=rwx ! -name Ecoli_MS2_small.mgf -print)"
[ -z "$open_to_others" ] || fail "open to others: $open_to_others"
echo "install_tree_cluster_setup_test: passed"
