# Shell helpers of the benchmarks run by hand (bench/peers/run_peers.sh,
# bench/scaling/run_scaling.sh); sourced, not run.

# The programs a benchmark's korvex installation needs (those scripts/install-tree
# installs, from its list), where the build puts them.
korvex_bench_programs=()
while read -r name built_in _; do
  korvex_bench_programs+=("$built_in/$name")
done < <(awk '!/^#/ && NF' "$(dirname "${BASH_SOURCE[0]}")/../scripts/installed-programs")

bench_fail() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}

# The options every benchmark takes, with their defaults: --shared DIR (the
# shared data sets and peer settings), --work DIR (work files; a new
# temporary directory by default), --build BUILD_DIR (the korvex build).
bench_repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
shared="$bench_repo/../shared"
work=""
korvex_build="$bench_repo/build"

# Takes OPTION VALUE when it is one of the common options; returns 1 when not.
bench_common_option() {
  case "$1" in
    --shared) shared="$2" ;;
    --work) work="$2" ;;
    --build) korvex_build="$2" ;;
    *) return 1 ;;
  esac
}

# Reads a command line of common options only; refuses anything else.
bench_common_options_only() {
  while [ $# -gt 0 ]; do
    [ $# -ge 2 ] || bench_fail "$1 needs a value"
    bench_common_option "$@" || { echo "unknown argument: $1" >&2; exit 2; }
    shift 2
  done
}

# Checks what every benchmark needs (the shared data sets, python3, the korvex
# programs, built when missing) and makes the work directory: a new one named
# after NAME unless --work gave one, never inside the repository. A new one
# holds the benchmark's installations (hundreds of megabytes): it is removed
# when the script ends well, and kept, for the logs its messages name, when
# it fails. Give --work to keep the files of a run that succeeds.
bench_prepare() {
  local name="$1"
  [ -d "$shared/data" ] ||
    bench_fail "no shared data sets under $shared: give --shared DIR, the directory that holds data/"
  command -v python3 >/dev/null || bench_fail "python3 is missing (apt-get install python3)"
  mkdir -p "$korvex_build"
  korvex_build="$(cd "$korvex_build" && pwd)"
  ensure_korvex_built "$bench_repo" "$korvex_build"
  if [ -z "$work" ]; then
    work="$(mktemp -d -t "$name.XXXXXX")"
    bench_temporary_work="$work"
    trap bench_on_exit EXIT
  else
    work="$(realpath -m "$work")"
    case "$work/" in
      "$bench_repo"/*) bench_fail "the work directory $work lies inside the repository" ;;
    esac
    mkdir -p "$work"
  fi
}

# The end of every benchmark that made its work directory or started busy
# loops: the loops stopped, the directory removed when the script succeeded.
bench_temporary_work=""
bench_on_exit() {
  local status=$?
  stop_spinners
  if [ "$status" -eq 0 ] && [ -n "$bench_temporary_work" ]; then
    rm -rf "$bench_temporary_work"
  fi
  return "$status"
}

# Makes sure BUILD_DIR holds korvex_bench_programs: configures a release
# build where there is none, builds what is missing.
ensure_korvex_built() {
  local repo="$1" build="$2"
  local missing=() program
  for program in "${korvex_bench_programs[@]}"; do
    [ -x "$build/$program" ] || missing+=("$(basename "$program")")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    command -v cmake >/dev/null && command -v ninja >/dev/null ||
      bench_fail "korvex is not built in $build and cmake or ninja is missing: run scripts/install-deps, or give --build DIR of a release build"
    if [ ! -f "$build/CMakeCache.txt" ]; then
      echo "Configuring a release build in $build"
      mkdir -p "$build"
      cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >"$build/configure.log" 2>&1 ||
        bench_fail "configuring $build failed (see $build/configure.log; scripts/install-deps installs what the build needs)"
    fi
    echo "Building ${missing[*]} in $build"
    cmake --build "$build" --parallel "${BENCH_BUILD_JOBS:-3}" --target "${missing[@]}" ||
      bench_fail "building korvex in $build failed"
  fi
  local type
  type="$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null)"
  case "$type" in
    Release | RelWithDebInfo) ;;
    *) echo "warning: $build is a '${type:-default}' build; its figures are not the optimised program's" >&2 ;;
  esac
}

# Runs a command under /usr/bin/time -v in a directory, its output to LOG;
# prints time_figures of the run, or "failed failed failed".
measure() {
  local dir="$1" log="$2"; shift 2
  (cd "$dir" && /usr/bin/time -v -o "$log.time" "$@" >"$log" 2>&1) || {
    echo "failed: $* (see $log)" >&2; echo "failed failed failed"; return 0; }
  time_figures "$log.time"
}

# "wall_seconds peak_kib cpu_seconds" from a /usr/bin/time -v file; cpu is
# user plus system time of all threads.
time_figures() {
  awk -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; wall = s }
    /Maximum resident set size/ { rss = $2 }
    /User time \(seconds\)|System time \(seconds\)/ { cpu += $2 }
    END { printf "%.2f %d %.2f\n", wall, rss, cpu }' "$1"
}

# A korvex results file with the values of the lines that name a time (when
# the search ended, how long it ran) or a path (the uploaded file, the
# compiled FASTA files) left out: what must not depend on the thread count.
results_without_times_and_paths() {
  sed -E 's/^(exec_time|date|time|FILE|(library_reference_)?fastafile[0-9]*)=.*/\1=/' "$1"
}

# Compares korvex results files apart from times and paths: silent when
# they are the same; otherwise prints which differ, with the first lines of
# the difference, and returns 1. WHAT names the runs in the message.
same_results() {
  local what="$1" first="$2"; shift 2
  local status=0 other
  for other in "$@"; do
    if ! cmp -s <(results_without_times_and_paths "$first") <(results_without_times_and_paths "$other"); then
      echo "FAILED: $what: $other differs from $first beyond times and paths:" >&2
      diff <(results_without_times_and_paths "$first") <(results_without_times_and_paths "$other") |
        head -20 >&2
      status=1
    fi
  done
  return $status
}

# The sum of a results file's qmatch lines (the candidate peptides compared
# with each query) in the named sections (default: summary and et_summary,
# the passes over the targets).
candidates_compared() {
  local file="$1"; shift
  local sections="${*:-summary et_summary}"
  awk -v wanted=" $sections " '
    /^Content-Type: .*name="/ { match($0, /name="[^"]*"/); section = substr($0, RSTART + 6, RLENGTH - 7) }
    /^qmatch[0-9]+=/ && index(wanted, " " section " ") { split($0, kv, "="); sum += kv[2] }
    END { printf "%.0f\n", sum }' "$file"
}

# "1 5 15 minute" load averages now.
load_average() { cut -d' ' -f1-3 /proc/loadavg; }

# Unpacks the shared set NAME (bsa, maldi-yeast, ecoli-small) into DIR once,
# as the peer benchmark searches it: sets set_spectra and set_fasta (DIR's
# spectra.mgf and target_decoy.fasta) and set_kind (korvex_search.sh's KIND).
bench_unpack_set() {
  local name="$1" dir="$2" spectra fasta
  case "$name" in
    bsa) spectra=bsa/BSA_all.mgf.gz fasta=bsa/18Protein_SoCe_target_decoy.fasta.gz set_kind=orbi_it ;;
    maldi-yeast) spectra=maldi-yeast/test_spectra.mgf.gz fasta=maldi-yeast/yeast_scd_target_decoy.fasta.gz set_kind=maldi ;;
    ecoli-small) spectra=ecoli-small/Ecoli_MS2_small.mgf.gz fasta=ecoli-small/ecoli_k12_target_decoy.fasta.gz set_kind=orbi_it ;;
    *) bench_fail "--set: no set named '$name' (bsa, maldi-yeast, ecoli-small)" ;;
  esac
  mkdir -p "$dir"
  set_spectra="$dir/spectra.mgf"
  set_fasta="$dir/target_decoy.fasta"
  [ -f "$set_spectra" ] || zcat "$shared/data/$spectra" >"$set_spectra"
  [ -f "$set_fasta" ] || zcat "$shared/data/$fasta" >"$set_fasta"
}

# Busy loops standing for other work on the machine: start_spinners COUNT
# [CPU_LIST] starts COUNT of them (pinned to CPU_LIST when given, as taskset
# reads it); stop_spinners ends them. A script that starts them sets
# `trap bench_on_exit EXIT`, so that none outlives it however it ends.
spinner_pids=()
start_spinners() {
  local count="$1" cpus="${2:-}" _
  for _ in $(seq 1 "$count"); do
    if [ -n "$cpus" ]; then
      taskset -c "$cpus" yes >/dev/null &
    else
      yes >/dev/null &
    fi
    spinner_pids+=($!)
  done
}
stop_spinners() {
  local pid
  for pid in "${spinner_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${spinner_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  spinner_pids=()
}
