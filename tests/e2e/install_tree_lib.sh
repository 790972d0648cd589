# Shared by the installation-tree checks (sourced, with repo set): a scratch
# installation, the template of a release, and the bundled demo search.

fail() { echo "${check_name:-install-tree check}: $*" >&2; exit 1; }

# begin_tree_check NAME BUILD_DIR: a scratch folder $work (removed at exit,
# with the monitor stopped) holding an installation laid out by
# scripts/install-tree in $prefix (configuration in $config), its shipped
# korvex.dat as $work/shipped.dat and a release's template as
# $work/not.korvex.dat.
begin_tree_check() {
  check_name="$1"
  work="$(mktemp -d "${TMPDIR:-/tmp}/korvex-$1-XXXXXX")"
  monitor=""
  trap 'stop_monitor; rm -rf "$work"' EXIT
  prefix="$work/korvex"
  "$repo/scripts/install-tree" "$2" "$prefix" >/dev/null
  config="$prefix/config"
  cp "$config/korvex.dat" "$work/shipped.dat"
  make_release_template "$work/shipped.dat" "$work/not.korvex.dat"
}

# make_release_template SHIPPED OUT: the shipped korvex.dat with ###ROOT###
# paths and the keys a release adds.
make_release_template() {
  local feature_job='waitfor:0,Percolator feature file,../bin/kx-createpip.exe -i %resultfilepath -o %percolator_pip'
  sed -e 's#\.\./sequence/#\#\#\#ROOT\#\#\#/sequence/#' "$1" |
    awk -v job="$feature_job" '
      # The release puts its feature-file job first; the shipped jobs follow it.
      match($0, /^ExecAfterSearch_[0-9]+ /) {
        n = substr($0, 17, RLENGTH - 17) + 1
        print "ExecAfterSearch_" n substr($0, RLENGTH)
        next
      }
      # The results address of the release template stands first, instead of the shipped one.
      /^ResultsFullURL / { next }
      { print }
      /^Options$/ {
        print "ExecAfterSearch_1 " job
        print "ReportNumberChoices 5 10 20 30 40 50"
        print "ResultsFullURL http://###HOSTNAME###/korvex/cgi/korvex-report"
      }' > "$2"
  grep -q '###ROOT###/sequence/EcoliK12/current/EcoliK12_\*.fasta' "$2" ||
    fail "the template has no ###ROOT### path"
}

# upgrade_session_sections: the session sections of an upgrade on the tree
# (the web server, the default database's and spectral library's components
# installed, the release's template, the accounts), for UpdateKorvexDat.
upgrade_session_sections() {
  cat <<SECTIONS
[Features]
ApacheWeb=3 3

[Components]
C_EcoliK12=3 3	$prefix/sequence/
C_Library=3 3	$prefix/sequence/

[Files]
not.korvex.dat=$work/not.korvex.dat	2.7.0.0

[Accounts]
S-1-5-32-545=www-data
S-1-5-32-544=root

SECTIONS
}

# start_demo_database PREFIX: the demo FASTA compiled by the monitor, which
# keeps running (stop_monitor ends it).
start_demo_database() {
  local prefix="$1"
  cp "$repo/demo/data/ecoli_k12.fasta.gz" "$prefix/sequence/EcoliK12/current/EcoliK12_1.fasta.gz"
  (cd "$prefix/cgi" && exec ./korvex-monitor --config ../config/korvex.dat --interval 2) \
    > "$prefix/logs/monitor.log" 2>&1 &
  monitor=$!
  for _ in $(seq 1 600); do
    grep -q "^Registered in" "$prefix/logs/monitor.log" 2>/dev/null && break
    kill -0 "$monitor" 2>/dev/null || { cat "$prefix/logs/monitor.log" >&2; fail "monitor ended"; }
    sleep 0.5
  done
  grep -q "^Registered in" "$prefix/logs/monitor.log" || fail "the database was not compiled"
}

stop_monitor() {
  if [ -n "${monitor:-}" ] && kill -0 "$monitor" 2>/dev/null; then
    kill -TERM "$monitor"
    wait "$monitor" || true
  fi
}

# demo_request PREFIX [DATABASE]: the demo search's multipart form in
# $work/request.txt (of DATABASE too when given), its boundary in
# $demo_boundary.
demo_request() {
  local prefix="$1" also="${2:-}" boundary="korvexdemo$$" peaks="$1/data/Ecoli_MS2_small.mgf"
  demo_boundary="$boundary"
  [ -s "$peaks" ] || gunzip -c "$repo/demo/data/Ecoli_MS2_small.mgf.gz" > "$peaks"
  {
    field() { printf -- '--%s\r\nContent-Disposition: form-data; name="%s"\r\n\r\n%s\r\n' "$boundary" "$1" "$2"; }
    field INTERMEDIATE ""
    field FORMVER 1.01
    field SEARCH MIS
    field DB EcoliK12
    [ -z "$also" ] || field DB "$also"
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
  } > "$work/request.txt"
}

# demo_search PREFIX CONFIG NAME SUMMARY_PROGRAM: the summary table of the
# demo search with CONFIG as the installation's korvex.dat, in
# $work/NAME.table.
demo_search() {
  local prefix="$1" config_file="$2" name="$3" summary_program="$4"
  local request="$work/request.txt"
  demo_request "$prefix"
  [ "$config_file" -ef "$prefix/config/korvex.dat" ] || cp "$config_file" "$prefix/config/korvex.dat"
  local results="$prefix/data/$name.dat"
  (cd "$prefix/cgi" &&
    CONTENT_TYPE="multipart/form-data; boundary=$demo_boundary" CONTENT_LENGTH="$(stat -c %s "$request")" \
      REQUEST_METHOD=POST timeout 1200 ./nph-korvex 1 -commandline -f "$results" < "$request") \
    > "$work/$name.log" 2>&1 || { tail -20 "$work/$name.log" >&2; fail "the search with $name failed"; }
  "$summary_program" --table "$results" > "$work/$name.table"
  [ -s "$work/$name.table" ] || fail "no matches with $name"
}
