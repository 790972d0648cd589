#!/usr/bin/env bash
# Soak of the ways a search ends, run by hand (no test runs it): searches of
# the ecoli-small peak list, in turn completed, refused (a database that is
# not installed), terminated (SIGTERM, what a web server sends when the
# browser has gone) and killed outright (SIGKILL, which no handler sees and
# the monitor must reap). At the end it prints the job entries left running
# (expected 0) and every file of data/ that is not a completed search's
# results file or its .flg marker (expected none), with data/'s size.
#
#   bench/job_end_soak.sh BUILD_DIR [PREFIX]     (PREFIX default: a temporary directory)
#
# SOAK_SEARCHES sets the number of searches (default 50), SOAK_SIGNAL_DELAY the
# seconds before a search is signalled (default 0.5: mid-search on this data). Needs the shared
# data sets (../shared/data/ecoli-small) and python3.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath "${1:?usage: bench/job_end_soak.sh BUILD_DIR [PREFIX]}")"
prefix="$(realpath -m "${2:-$(mktemp -d /tmp/korvex-soak.XXXXXX)}")"
searches="${SOAK_SEARCHES:-50}"
shared="$repo/../shared/data/ecoli-small"
started=$(date +%s)

"$repo/scripts/install-tree" "$build" "$prefix" >/dev/null
cp "$shared/ecoli_k12.fasta.gz" "$prefix/sequence/EcoliK12/current/EcoliK12_1.fasta.gz"
peaks="$prefix/Ecoli_MS2_small.mgf"
gunzip -c "$shared/Ecoli_MS2_small.mgf.gz" > "$peaks"

cd "$prefix/cgi"
./korvex-monitor --config ../config/korvex.dat --interval 2 > "$prefix/logs/soak-monitor.log" 2>&1 &
monitor=$!
trap 'kill -TERM "$monitor" 2>/dev/null; wait "$monitor" 2>/dev/null || true' EXIT
for _ in $(seq 1 600); do
  grep -q "^Registered in" "$prefix/logs/soak-monitor.log" 2>/dev/null && break
  sleep 0.5
done

request() {  # database
  local boundary="korvexsoak"
  field() { printf -- '--%s\r\nContent-Disposition: form-data; name="%s"\r\n\r\n%s\r\n' "$boundary" "$1" "$2"; }
  field FORMVER 1.01; field SEARCH MIS; field DB "$1"; field CLE Trypsin; field PFA 1
  field TOL 10; field TOLU ppm; field ITOL 0.5; field ITOLU Da; field CHARGE "2+ and 3+"
  field MASS Monoisotopic; field INSTRUMENT ESI-TRAP; field FORMAT "Korvex generic"
  printf -- '--%s\r\nContent-Disposition: form-data; name="FILE"; filename="soak.mgf"\r\n\r\n' "$boundary"
  cat "$peaks"
  printf -- '\r\n--%s--\r\n' "$boundary"
}
request EcoliK12 > "$prefix/soak-request.txt"
request NotInstalled > "$prefix/soak-refused.txt"
export CONTENT_TYPE="multipart/form-data; boundary=korvexsoak" REQUEST_METHOD=POST

data_size_before=$(du -sb "$prefix/data" | cut -f1)
declare -A outcomes
for i in $(seq 1 "$searches"); do
  results="$prefix/data/soak$i.dat"
  case $((i % 4)) in
    1) kind=completed; input="$prefix/soak-request.txt" ;;
    2) kind=refused; input="$prefix/soak-refused.txt" ;;
    3) kind=terminated; input="$prefix/soak-request.txt" ;;
    0) kind=killed; input="$prefix/soak-request.txt" ;;
  esac
  export CONTENT_LENGTH="$(stat -c %s "$input")"
  ./nph-korvex 1 -commandline -f "$results" < "$input" > /dev/null 2>&1 &
  engine=$!
  if [ "$kind" = terminated ] || [ "$kind" = killed ]; then
    sleep "${SOAK_SIGNAL_DELAY:-0.5}"
    kill -s "$([ "$kind" = terminated ] && echo TERM || echo KILL)" "$engine" 2>/dev/null || true
  fi
  code=0
  wait "$engine" || code=$?
  outcomes["$kind exit $code"]=$(( ${outcomes["$kind exit $code"]:-0} + 1 ))
done
# One round of the monitor for the killed ones.
sleep 5

echo "== $searches searches in $(( $(date +%s) - started )) s"
for key in "${!outcomes[@]}"; do echo "  $key: ${outcomes[$key]}"; done | sort
python3 - "$prefix/data/korvex.control" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
running = used = 0
for copy in range(len(data) // 47736):
    for k in range(100):
        at = copy * 47736 + 2432 + 448 * k
        job, start, end, state = (struct.unpack_from("<i", data, at + o)[0] for o in (0, 340, 344, 348))
        kind = data[at + 376:at + 379]
        if job == 0:
            continue
        used += 1
        if start > 0 and end <= 0 and state in (0, 1, 10, 11) and kind != b"GET":
            running += 1
print(f"  job entries used: {used}, left running: {running}")
EOF
stray=$(find "$prefix/data" -type f ! -name korvex.control ! -name korvex.job ! -name getseq.job ! -name monitor.pid \
          ! -name 'soak*.dat' ! -name 'soak*.dat.flg' | sort)
echo "  data/ grew by $(( $(du -sb "$prefix/data" | cut -f1) - data_size_before )) bytes;" \
     "completed results: $(find "$prefix/data" -name 'soak*.dat' | wc -l)"
echo "  files beyond the results: $(printf '%s' "$stray" | grep -c . || true)"
[ -z "$stray" ] || printf '    %s\n' $stray
