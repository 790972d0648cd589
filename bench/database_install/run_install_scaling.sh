#!/usr/bin/env bash
# Database installation benchmark, run by hand: korvex-makedb compiles FASTA
# files of 10^4 to 10^7 entries and installs spectral libraries of 10^4 to
# 10^6 spectra; compile time and peak memory should grow in proportion to
# the entries (time at most as n log n), memory stay bounded for FASTA files.
#
#   bench/database_install/run_install_scaling.sh [--shared DIR] [--work DIR]
#       [--build BUILD_DIR] [--fasta-sizes "10000 ..."] [--library-sizes "10000 ..."]
#
# The inputs (made once per size in the work directory, never in the
# repository): FASTA files of the bsa set's 9,439 proteins repeated, each
# copy's accessions renamed (C<copy>_<accession>); libraries of the 725 NIST
# BSA spectra repeated, each copy's Protein accession renamed alike, so that
# a library of a million spectra holds the duplicate sequences, modifications
# and checksums a public library does. For each: wall and CPU time and peak
# RSS of korvex-makedb from /usr/bin/time -v, and the time per entry. The
# Markdown table goes to stdout and WORK/install_scaling.md.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../bench_lib.sh"
fasta_sizes="10000 100000 1000000 10000000"
library_sizes="10000 100000 1000000"
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || bench_fail "$1 needs a value"
  case "$1" in
    --fasta-sizes) fasta_sizes="$2" ;;
    --library-sizes) library_sizes="$2" ;;
    *) bench_common_option "$@" || { echo "unknown argument: $1" >&2; exit 2; } ;;
  esac
  shift 2
done
data="$shared/data"
[ -x /usr/bin/time ] || bench_fail "/usr/bin/time is missing (apt-get install time)"
bench_prepare korvex-install-scaling
makedb="$korvex_build/tools/korvex-makedb"
load_at_start="$(load_average)"

# A minimal installation: korvex.dat with one database of each kind.
root="$work/install"
mkdir -p "$root/cgi" "$root/config" "$root/data" "$root/sequence/Fasta" "$root/sequence/Lib"
cat >"$root/config/korvex.dat" <<DAT
Databases
Fasta	../sequence/Fasta/Fasta_*.fasta	AA	1234	1	1	0	1	0	0	1	1	0
Lib	../sequence/Lib/Lib_*.msp	SL	1234	1	1	0	1	0	0	1	2	0
end
PARSE
RULE_1	">\([^ ]*\)"
RULE_2	"\(.*\)"
end
Options
InterFileBasePath $root/data
InterFileRelPath $root/data
KorvexControlFile $root/data/korvex.control
KorvexJobIdFile $root/data/korvex.job
GetSeqJobIdFile $root/data/getseq.job
MaxSequenceLen 100000
end
DAT

# N entries of a text file whose entries start with MARKER, copy after copy
# of its entries; in each copy every text matching RENAMED (a regular
# expression) on the lines that start with ON gets "C<copy>_" after it.
repeat_entries() {
  local n="$1" marker="$2" on="$3" renamed="$4" in="$5" out="$6"
  awk -v n="$n" -v marker="$marker" -v on="$on" -v renamed="$renamed" '
    { lines[++count] = $0 }
    END {
      made = 0
      for (copy = 1; made < n; copy++)
        for (i = 1; i <= count; i++) {
          line = lines[i]
          if (index(line, marker) == 1) {
            if (made == n) break
            made++
          }
          if (index(line, on) == 1 && match(line, renamed))
            line = substr(line, 1, RSTART + RLENGTH - 1) "C" copy "_" substr(line, RSTART + RLENGTH)
          print line
        }
    }' "$in" >"$out"
}

# FASTA of N entries: the bsa proteins, accessions renamed.
make_fasta() {
  [ -s "$2" ] && return 0
  zcat "$data/bsa/18Protein_SoCe_Tr_detergents_trace.fasta.gz" >"$work/proteins.fasta"
  repeat_entries "$1" ">" ">" "^>" "$work/proteins.fasta" "$2"
}

# Library of N spectra: the NIST BSA spectra, Protein accessions renamed.
make_library() {
  [ -s "$2" ] && return 0
  zcat "$data/bsa/nist-bsa_consensus.msp.gz" >"$work/bsa.msp"
  repeat_entries "$1" "Name:" "Comment:" "Protein=\"" "$work/bsa.msp" "$2"
}

rows=()
run_one() {
  local kind="$1" n="$2" database="$3" input="$4"
  local log="$work/${database}_$n.log"
  local figures wall rss cpu
  figures="$(measure "$root/cgi" "$log" "$makedb" "$database" "$input")"
  read -r wall rss cpu <<<"$figures"
  rm -rf "$root/sequence/$database"/"${database}"_*-2* "$root/data/korvex.control"
  local per
  per="$(awk -v c="$cpu" -v n="$n" 'BEGIN { if (c == "failed") print "-"; else printf "%.2f", c * 1e6 / n }')"
  rows+=("| $kind | $n | $wall s | $cpu s | $per | $((rss / 1024)) MiB |")
  echo "$kind $n: wall $wall s, cpu $cpu s, peak $((rss / 1024)) MiB" >&2
}

for n in $fasta_sizes; do
  input="$root/sequence/Fasta/Fasta_$n.fasta"
  make_fasta "$n" "$input"
  run_one FASTA "$n" Fasta "$input"
  rm -f "$input"
done
for n in $library_sizes; do
  input="$work/Lib_$n.msp"
  make_library "$n" "$input"
  run_one "spectral library" "$n" Lib "$input"
done

{
  echo "Machine: $(nproc) processors; load average (1, 5, 15 min) when the run began: $load_at_start."
  echo
  echo "| input | entries | wall | CPU | CPU µs per entry | peak RSS |"
  echo "| --- | --- | --- | --- | --- | --- |"
  printf '%s\n' "${rows[@]}"
} | tee "$work/install_scaling.md"
