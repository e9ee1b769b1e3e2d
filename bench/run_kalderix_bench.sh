#!/usr/bin/env bash
# Whole-program benchmark of KALDERIX.
#   bench/run_kalderix_bench.sh [animals=1000000] [build-dir=build] [case-dir=<build>/kx_bench_case]
# Generates a case (2 traits, 3 coefficients, prediction-error file, original IDs, all
# outputs: time points, cumulative, user vector, two trait groups, daily files), runs the
# program on it, and compares its wall time with merely reading the same input files and
# converting their numbers with std::from_chars (ParseBaseline in bench_app_kalderix).
# Also runs a case of a tenth of the size to show that the memory does not grow with
# the number of animals beyond the per-animal arrays.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
n=${1:-1000000}
build=${2:-$here/build}
case_dir=${3:-$build/kx_bench_case}
cmake --build "$build" --target kalderix gen_kalderix_case bench_app_kalderix >/dev/null

run_case() {  # animals dir -> prints "seconds maxrss_kb"
  local animals=$1 dir=$2
  rm -rf "$dir"
  "$build/bench/gen_kalderix_case" "$dir" "$animals" 2 3 7 1
  (cd "$dir" && /usr/bin/time -f "%e %M" -o time.txt "$build/kalderix" kalderix.par > kalderix.log)
  cat "$dir/time.txt"
}

small=$((n / 10))
read -r t_small m_small < <(run_case "$small" "$case_dir.small")
read -r t_big m_big < <(run_case "$n" "$case_dir")
inputs=$(du -cb "$case_dir"/solutions "$case_dir"/pev_pec_korv "$case_dir"/ped.txt "$case_dir"/lstova.inb | tail -1 | cut -f1)
base=$(KX_CASE_DIR="$case_dir" "$build/bench/bench_app_kalderix" --benchmark_filter=ParseBaseline \
       --benchmark_format=json 2>/dev/null | python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(b["real_time"]/1000.0)')
echo "animals                 : $n (and $small)"
echo "input files             : $((inputs / 1000000)) MB"
echo "kalderix wall time      : $t_big s   (max RSS $((m_big / 1024)) MB)"
echo "kalderix, $small animals: $t_small s   (max RSS $((m_small / 1024)) MB)"
echo "from_chars parse only   : $base s"
awk -v a="$t_big" -v b="$base" 'BEGIN { printf "ratio program/parse    : %.2f\n", a / b }' </dev/null
rm -rf "$case_dir.small"
