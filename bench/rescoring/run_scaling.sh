#!/usr/bin/env bash
# korvex-percolator's time and memory against the rows of its input, run by
# hand: generated feature files (make_feature_file.py) of 10^4, 10^5 and
# 10^6 lines, each rescored once under /usr/bin/time. CPU time (user +
# system) rather than wall, the machine being shared; peak resident memory.
# Prints a markdown table for docs/benchmarks.md.
#
#   bench/rescoring/run_scaling.sh [--shared DIR] [--work DIR] [--build BUILD_DIR]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../bench_lib.sh"
bench_common_options_only "$@"
bench_prepare korvex-rescoring-scaling

echo "| rows | CPU s | CPU µs per row | peak RSS MiB | RSS bytes per row | spectra at 1 % |"
echo "| --- | --- | --- | --- | --- | --- |"
for rows in 10000 100000 1000000; do
  input="$work/rows$rows.pip"
  [ -f "$input" ] || python3 "$here/make_feature_file.py" "$rows" "$input"
  /usr/bin/time -f "%U %S %M" -o "$work/time$rows.txt" "$korvex_build/tools/korvex-percolator" \
    -j "$input" -r "$work/rows$rows.target.pop" -B "$work/rows$rows.decoy.pop" -v 1 2>"$work/log$rows.txt"
  read -r user sys_time rss_kib <"$work/time$rows.txt"
  found=$(sed -n 's/^korvex-percolator: at q <= 0.01: \([0-9]*\) spectra.*/\1/p' "$work/log$rows.txt")
  awk -v rows="$rows" -v user="$user" -v sys_time="$sys_time" -v rss="$rss_kib" -v found="$found" 'BEGIN {
    cpu = user + sys_time
    printf "| %d | %.2f | %.1f | %.0f | %.0f | %s |\n", rows, cpu, cpu * 1e6 / rows, rss / 1024, rss * 1024 / rows, found }'
done
