#!/usr/bin/env bash
# Whole-program benchmark of KALDERIX against the floor of its job.
#   bench/run_kalderix_bench.sh [animals=1000000] [build-dir=build] [case-dir=<build>/kx_bench_case]
# Generates a case (2 traits, 3 coefficients, prediction-error file, original IDs, all
# outputs: time points, cumulative, user vector, two trait groups, daily files) and runs
# the program on it on 1 thread and on all cores: as it runs by default (the full team),
# and with OpenMP dynamic teams (OMP_DYNAMIC=true: the team takes the cores the 15-minute
# load average leaves free).  The floor of the job, measured in the
# same run after a sync: converting every number of the input files with std::from_chars
# on one thread (ParseBaseline) plus writing as many bytes as the program writes with
# fwrite in 1 MiB blocks (WriteBaseline), both in bench_app_kalderix.  A run without
# original IDs and one of a tenth of the animals show the memory.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
n=${1:-1000000}
build=${2:-$here/build}
case_dir=${3:-$build/kx_bench_case}
cores=$(nproc)
cmake --build "$build" --target kalderix gen_kalderix_case bench_app_kalderix >/dev/null

gen() {  # animals dir origid
  rm -rf "$2"
  "$build/bench/gen_kalderix_case" "$2" "$1" 2 3 7 "$3"
}
run() {  # dir threads [dynamic] -> prints "seconds maxrss_kb"
  local dir=$1 threads=$2 dynamic=${3:-}
  (cd "$dir" && rm -f solutions_* daily_* && sync &&
   env OMP_NUM_THREADS="$threads" ${dynamic:+OMP_DYNAMIC=$dynamic} \
     /usr/bin/time -f "%e %M" -o time.txt "$build/kalderix" kalderix.par > kalderix.log)
  cat "$dir/time.txt"
}
baseline() {  # dir filter [bytes] -> seconds
  sync
  KX_CASE_DIR="$1" KX_WRITE_BYTES="${3:-0}" "$build/bench/bench_app_kalderix" --benchmark_filter="$2" \
    --benchmark_format=json 2>/dev/null |
    python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(b["real_time"]/1000.0)'
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
gen "$n" "$case_dir" 1
read -r t1 m1 < <(run "$case_dir" 1)
read -r tn mn < <(run "$case_dir" "$cores")
read -r tp mp < <(run "$case_dir" "$cores" true)
inputs=$(du -cb "$case_dir"/solutions "$case_dir"/pev_pec_korv "$case_dir"/ped.txt "$case_dir"/lstova.inb | tail -1 | cut -f1)
outputs=$(du -cb "$case_dir"/solutions_* "$case_dir"/daily_* | tail -1 | cut -f1)
parse=$(baseline "$case_dir" ParseBaseline)
write=$(baseline "$case_dir" WriteBaseline "$outputs")
small=$((n / 10))
gen "$small" "$case_dir.small" 1
read -r ts ms < <(run "$case_dir.small" "$cores")
gen "$n" "$case_dir.noid" 0
read -r to mo < <(run "$case_dir.noid" "$cores")
echo "load average after : $(cut -d' ' -f1-3 /proc/loadavg)"
echo "animals                      : $n"
echo "input / output               : $((inputs / 1000000)) MB / $((outputs / 1000000)) MB"
echo "floor: parse (1 thread)      : $parse s"
echo "floor: write                 : $write s"
awk -v p="$parse" -v w="$write" -v a="$t1" -v b="$tn" -v c="$tp" -v k="$cores" 'BEGIN {
  f = p + w
  printf "floor: parse + write         : %.2f s\n", f
  printf "kalderix, 1 thread           : %s s   ratio %.2f\n", a, a / f
  printf "kalderix, %d cores (default) : %s s   ratio %.2f\n", k, b, b / f
  printf "kalderix, %d cores, dynamic  : %s s   ratio %.2f\n", k, c, c / f
}' </dev/null
echo "max RSS (1 / all / dynamic)  : $((m1 / 1024)) / $((mn / 1024)) / $((mp / 1024)) MB"
echo "without original IDs         : $to s, max RSS $((mo / 1024)) MB"
echo "$small animals, all threads  : $ts s, max RSS $((ms / 1024)) MB"
rm -rf "$case_dir.small" "$case_dir.noid"
