#!/usr/bin/env bash
# scripts/test on a busy machine, run by hand: starts busy loops beside it
# (by default three per processor, the load of a shared CI machine), runs
# scripts/test with them, ends them however it ends, and reports each
# phase's wall and CPU time, every ctest test against its timeout, and the
# slowest end-to-end cases.
#
#   bench/busy/run_tests_busy.sh [--per-core N] [--cpus LIST] [--tree DIR] [--log FILE]
#
#   --per-core N  busy loops per processor it may use (default 3; 0 for a
#                 quiet run to compare with)
#   --cpus LIST   runs scripts/test and the loops on these processors only
#                 (taskset's list, e.g. 0,1 for CI's two cores); scripts/test
#                 sizes its jobs by their count
#   --tree DIR    the checkout whose scripts/test runs (default this one);
#                 for a cold run, a fresh clone with the compiler cache off
#                 (CCACHE_DISABLE=1 in the environment)
#   --log FILE    where scripts/test's output goes (default a new temporary
#                 file; its path is printed)
#
# Every other setting of scripts/test (KORVEX_SANITIZE, KORVEX_FUZZ_CHECK,
# KORVEX_BATCH_SIZE ...) passes through the environment. Exits with
# scripts/test's status, so that a failing busy run fails.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../bench_lib.sh"
tree="$bench_repo"
per_core=3
cpus=""
log=""
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || bench_fail "$1 needs a value"
  case "$1" in
    --per-core) per_core="$2" ;;
    --cpus) cpus="$2" ;;
    --tree) tree="$(realpath -m "$2")" ;;
    --log) log="$(realpath -m "$2")" ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
  shift 2
done
[[ "$per_core" =~ ^[0-9]+$ ]] || bench_fail "--per-core takes a whole number, not '$per_core'"
[ -x "$tree/scripts/test" ] || bench_fail "no scripts/test in $tree"
[ -n "$log" ] || log="$(mktemp -t korvex-test-busy.XXXXXX.log)"

if [ -n "$cpus" ]; then
  command -v taskset >/dev/null || bench_fail "taskset is missing (apt-get install util-linux)"
  processors="$(taskset -c "$cpus" nproc)"
  run=(taskset -c "$cpus" "$tree/scripts/test")
else
  processors="$(nproc)"
  run=("$tree/scripts/test")
fi

trap bench_on_exit EXIT
start_spinners $((per_core * processors)) "$cpus"
sleep 2
echo "scripts/test of $tree beside $((per_core * processors)) busy loops on $processors" \
  "processors${cpus:+ ($cpus)}; load average at start $(load_average); output in $log"
started=$SECONDS
status=0
"${run[@]}" >"$log" 2>&1 || status=$?
load_at_end="$(load_average)"
stop_spinners
echo "ended with status $status after $((SECONDS - started)) s; load average at the end $load_at_end"

echo
echo "Phases (scripts/test's own table):"
grep -E '^[a-z][a-z ]+ +[0-9]+ s wall +[0-9]+ s CPU' "$log" || echo "  (none reached)"

# ctest's lines: "  12/130 Test  #46: NAME ......   Passed  193.21 sec"; the
# release tests run with a timeout of 600 s, the sanitizer tests with 900.
echo
# The tables read their whole input (sed, not head): under pipefail a sort
# cut off by head ends with SIGPIPE, and the script would report that in
# place of the tests' own status.
echo "The slowest ctest tests, against their timeout:"
awk '/Start testing|Test project/ { phase++ }
     /Test +#[0-9]+: / {
       for (i = 1; i <= NF; i++) if ($i == "sec") seconds = $(i - 1)
       name = $0; sub(/.*Test +#[0-9]+: /, "", name); sub(/ .*/, "", name)
       limit = phase > 1 ? 900 : 600
       printf "%8.1f s  %5.1f %% of %d s  %s\n", seconds, 100 * seconds / limit, limit, name
     }' "$log" | sort -rn | sed -n '1,15p'

echo
echo "The slowest end-to-end cases (release tree):"
last="$tree/build/Testing/Temporary/LastTest.log"
if [ -f "$last" ]; then
  grep -hE '^\[ +OK +\] .* \([0-9]+ ms\)$' "$last" |
    sed -E 's/^\[ +OK +\] (.*) \(([0-9]+) ms\)$/\2 \1/' | sort -rn | sed -n '1,20p' |
    awk '{ printf "%8.1f s  %s\n", $1 / 1000, $2 }'
else
  echo "  (no $last)"
fi
exit "$status"
