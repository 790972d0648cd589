#!/usr/bin/env bash
# The product's Apache configuration and directory permissions, written by
# msi-host from the real action library on a root-owned installation tree
# (scripts/install-tree, mode 0750, not handed to the server's account):
#  1. CreateApacheConf writes config/httpd.conf, and apache2 -t accepts a
#     server configuration that includes it;
#  2. FixDirPermissions grants www-data (NTIUserGroup, and the built-in
#     Users identifier) through access lists: getfacl shows r-x on the web
#     root, rwx with default entries on the working directories, and
#     nothing for others;
#  3. an Apache started with that configuration runs nph-korvex as www-data
#     through the product's ScriptAlias, and a search posted there writes its
#     results into data/;
#  4. a data directory link that has gone is made again as a real symlink.
# Exits 77 (skipped) where apache2 or getfacl is missing or this is not root.
#
#   install_tree_apache_test.sh BUILD_DIR MSI_HOST CA_LIBRARY
set -euo pipefail

repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="$1"
msi_host="$2"
export KORVEX_MSI_CA_LIBRARY="$3"
modules=/usr/lib/apache2/modules
for needed in /usr/sbin/apache2 "$(command -v getfacl || echo getfacl)" "$modules/mod_cgid.so"; do
  [ -x "$needed" ] || [ -f "$needed" ] || { echo "skipped: $needed is missing"; exit 77; }
done
[ "$(id -u)" -eq 0 ] || { echo "skipped: the server's account can only be tried as root"; exit 77; }
getent passwd www-data >/dev/null || { echo "skipped: no user www-data"; exit 77; }

. "$repo/tests/e2e/install_tree_lib.sh"
begin_tree_check install_tree_apache_test "$build"
server_pid=""
trap 'if [ -n "$server_pid" ]; then kill -TERM "$server_pid" 2>/dev/null || true; fi; stop_monitor; rm -rf "$work"' EXIT

# The scratch folder only leads to the tree; the tree is root's alone.
chmod 0755 "$work"
chmod 0750 "$prefix"
mkdir -p "$prefix"/{x-cgi,sessions,taxonomy,unigene}
sed -i 's/^Options$/Options\nNTIUserGroup www-data/' "$config/korvex.dat"

acl_of() { getfacl --omit-header --absolute-names "$@" 2>/dev/null; }
korvex_dat_others="$(acl_of "$config/korvex.dat" | grep "^other::")"

session="$work/install.session"
cat > "$session" <<SESSION
[Properties]
ProductCode={7C2F9A51-3B0E-4E8B-A1D4-5F6E7A8B9C0D}
ProductVersion=2.7.0.0
KorvexConfigDir=$config/
KORVEX_WEB_ROOT_DIR=$prefix/
KorvexCGIDir=$prefix/cgi/
KorvexXCGIDir=$prefix/x-cgi/
KorvexHTMLDir=$prefix/html/
KORVEX_APACHE_WEB_VDIR=korvex
KorvexLogsDir=$prefix/logs/
KORVEX_SEQUENCE_DIR=$prefix/sequence/
KorvexSessionsDir=$prefix/sessions/
KorvexTaxonomyDir=$prefix/taxonomy/
KorvexUnigeneDir=$prefix/unigene/

[Accounts]
S-1-5-32-545=www-data

[Table:Binary]
Name*	Data
korvexca	[%KORVEX_MSI_CA_LIBRARY]

[Table:CustomAction]
Action*	Type	Source	Target
CreateApacheConf	1	korvexca	CreateApacheConf
CreateApacheConfRollback	1281	korvexca	CreateApacheConfDeferred
CreateApacheConfExec	1025	korvexca	CreateApacheConfDeferred
CreateApacheConfCommit	1537	korvexca	CreateApacheConfDeferred
FixDirPermissions	1	korvexca	FixDirPermissions
FixDirPermissionsExec	1025	korvexca	FixDirPermissionsDeferred
SESSION

# The monitor (as root) compiles the demo database and makes its own files
# first, as an upgrade finds them; the grants reach what is already there.
start_demo_database "$prefix"
"$msi_host" "$session" CreateApacheConf FixDirPermissions > "$work/install.log" ||
  { cat "$work/install.log" >&2; fail "the actions failed"; }
grep -q "could not be made writeable\|Unable to set the permissions" "$work/install.log" &&
  { cat "$work/install.log" >&2; fail "a grant failed"; }

# 1. The product's file in a server configuration.
grep -qx "ScriptAlias /korvex/cgi $prefix/cgi" "$config/httpd.conf" || fail "no ScriptAlias in httpd.conf"
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
cat > "$work/server.conf" <<CONF
ServerRoot "$work"
ServerName 127.0.0.1
Listen 127.0.0.1:$port
PidFile "$work/httpd.pid"
ErrorLog "$work/error.log"
DefaultRuntimeDir "$work"
Mutex file:$work default
ScriptSock "$work/cgid.sock"
LoadModule mpm_event_module $modules/mod_mpm_event.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule alias_module $modules/mod_alias.so
LoadModule cgid_module $modules/mod_cgid.so
User www-data
Group www-data
<Directory />
  AllowOverride None
  Require all denied
</Directory>
Include "$config/httpd.conf"
CONF
/usr/sbin/apache2 -t -f "$work/server.conf" > "$work/syntax.log" 2>&1 ||
  { cat "$work/syntax.log" >&2; fail "apache2 -t refused the configuration"; }

# 2. The access lists.
acl_of "$prefix" | grep -qx "group:www-data:r-x" || fail "www-data cannot read the web root"
acl_of "$prefix" | grep -qx "default:group:www-data:r-x" || fail "no inherited read on the web root"
for directory in config data logs sequence sessions taxonomy unigene; do
  acl_of "$prefix/$directory" | grep -qx "group:www-data:rwx" || fail "www-data cannot write $directory"
  acl_of "$prefix/$directory" | grep -qx "default:group:www-data:rwx" || fail "no inherited rwx on $directory"
done
acl_of -R "$prefix" | grep -q "^other::.w\|^default:other::.w" && fail "something is writable by others"
acl_of "$prefix" | grep -qx "other::---" || fail "others gained access to the web root"
[ "$(acl_of "$config/korvex.dat" | grep "^other::")" = "$korvex_dat_others" ] ||
  fail "others gained access to korvex.dat"

# 3. The server's account runs the engine through the product's alias.
/usr/sbin/apache2 -f "$work/server.conf" -k start > "$work/start.log" 2>&1 ||
  { cat "$work/start.log" "$work/error.log" >&2; fail "Apache did not start"; }
for _ in $(seq 1 100); do [ -s "$work/httpd.pid" ] && break; sleep 0.1; done
server_pid="$(cat "$work/httpd.pid" 2>/dev/null || true)"
status="$(curl -s -o "$work/answer.html" -w '%{http_code}' --max-time 60 \
  "http://127.0.0.1:$port/korvex/cgi/nph-korvex?version" || true)"
case "$status" in
  403|404|500|000) cat "$work/error.log" >&2; fail "the server's account could not run nph-korvex ($status)" ;;
esac
# A search posted to the product's address: the engine, as www-data, writes
# its results file into data/.
demo_request "$prefix"
curl -sS --max-time 600 -o "$work/search.html" \
  -H "Content-Type: multipart/form-data; boundary=$demo_boundary" --data-binary "@$work/request.txt" \
  "http://127.0.0.1:$port/korvex/cgi/nph-korvex?1" || { tail -n 5 "$work/search.html" "$work/error.log" >&2; fail "the search was not answered"; }
results="$(find "$prefix/data" -name 'F*.dat' -user www-data | head -1)"
[ -n "$results" ] || { tail -n 20 "$work/search.html" "$work/error.log" >&2; fail "no results file written by www-data"; }

# 4. The data link comes back.
mv "$prefix/data" "$prefix/stored-data"
ln -s "$prefix/stored-data" "$prefix/data"
"$msi_host" "$session" FixDirPermissions > "$work/link.log" || fail "the actions failed with a linked data directory"
grep -q "Property: KORVEX_DATA_DIR = $prefix/stored-data/" "$work/link.log" || fail "the link's target was not found"
# The link goes between the immediate action and the script: the script
# entry alone, with the data the immediate action handed it.
items="$(sed -n 's/^Property: FixDirPermissionsExec = //p' "$work/link.log")"
rm "$prefix/data"
"$msi_host" "$session" "FixDirPermissionsExec=$items" FixDirPermissionsExec > "$work/relink.log" ||
  fail "the script entry failed"
grep -qF "Return 1 from CreateSymbolicLink($prefix/data/, $prefix/stored-data/, SYMBOLIC_LINK_FLAG_DIRECTORY" \
  "$work/relink.log" || { cat "$work/relink.log" >&2; fail "the data link was not made again"; }
[ -L "$prefix/data" ] && [ "$(readlink "$prefix/data")" = "$prefix/stored-data/" ] || fail "no symlink at data"
echo "install_tree_apache_test: passed"
