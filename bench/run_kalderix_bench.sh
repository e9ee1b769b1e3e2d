#!/usr/bin/env bash
# Whole-program benchmark of KALDERIX against the floor of its job, in interleaved runs.
#   bench/run_kalderix_bench.sh [animals=1000000] [build-dir=build] [case-dir=<build>/kx_bench_case] [rounds=3]
# Generates a case (2 traits, 3 coefficients, prediction-error file, original IDs, all
# outputs: time points, cumulative, user vector, two trait groups, daily files).  Each round
# measures, one after the other and each after a sync:
#   the floor of the job: converting every number of the input files with std::from_chars on
#     one thread (ParseBaseline) plus writing as many bytes as the program writes with fwrite
#     in 1 MiB blocks (WriteBaseline), both in bench_app_kalderix;
#   kalderix on all cores (as it runs by default: the full team);
#   kalderix on one thread (OMP_NUM_THREADS=1);
# and takes each run's ratio to the floor of its own round.  The medians of the ratios over
# the rounds are the figures (the ratio is what holds when the machine's speed drifts).  The
# load average is printed before each round, and the CPU seconds of each run beside its
# wall time (on a shared machine a run gets a share of the cores: then the CPU seconds say
# what it costs).  A run without original IDs and one of a tenth
# of the animals show the peak memory.  The first command that fails stops the script, named
# with the end of its output (bench/common/bench_run.sh), and no figure of it is printed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/bench/common/bench_run.sh"
n=${1:-1000000}
build=${2:-$here/build}
case_dir=${3:-$build/kx_bench_case}
rounds=${4:-3}
cores=$(nproc)
bench_run cmake --build "$build" --target kalderix gen_kalderix_case bench_app_kalderix

gen() {  # animals dir origid
  rm -rf "$2"
  bench_step "$build/bench/gen_kalderix_case" "$2" "$1" 2 3 7 "$3"
}
# Each prints its figures on one line: call it as t=$(run ...), then read them from "$t".
run() {  # dir threads -> prints "seconds maxrss_kb cpu_seconds"
  local dir=$1 threads=$2
  (cd "$dir" && rm -f solutions_* daily_* && sync &&
   OUT=kalderix.log bench_run env OMP_NUM_THREADS="$threads" /usr/bin/time -f "%e %M %U %S" -o time.txt \
     "$build/kalderix" kalderix.par) || exit
  awk '{ printf "%s %s %.2f\n", $1, $2, $3 + $4 }' "$dir/time.txt"
}
baseline() {  # dir filter [bytes] -> prints "seconds cpu_seconds"
  sync
  KX_CASE_DIR="$1" KX_WRITE_BYTES="${3:-0}" OUT="$bench_scratch/baseline.json" \
    bench_run "$build/bench/bench_app_kalderix" --benchmark_filter="$2" --benchmark_format=json
  python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(b["real_time"]/1000.0, b["cpu_time"]/1000.0)' \
    < "$bench_scratch/baseline.json"
}
load() { cut -d' ' -f1-3 /proc/loadavg; }

gen "$n" "$case_dir" 1
inputs=$(du -cb "$case_dir"/solutions "$case_dir"/pev_pec_korv "$case_dir"/ped.txt "$case_dir"/lstova.inb | tail -1 | cut -f1)
t=$(run "$case_dir" "$cores")  # a first run: the output size, the files in memory
outputs=$(du -cb "$case_dir"/solutions_* "$case_dir"/daily_* | tail -1 | cut -f1)
echo "animals $n; input $((inputs / 1000000)) MB, output $((outputs / 1000000)) MB; $cores cores"
echo "(seconds of wall time, [CPU seconds, user + system]; ratios of wall times to the floor of the round)"
echo "round  load 1/5/15 min     parse + write = floor          | all cores          ratio | 1 thread           ratio | max RSS all / 1"
rows=()
for ((r = 1; r <= rounds; ++r)); do
  l=$(load)
  t=$(baseline "$case_dir" ParseBaseline)
  read -r parse pc <<< "$t"
  t=$(baseline "$case_dir" WriteBaseline "$outputs")
  read -r write wc <<< "$t"
  t=$(run "$case_dir" "$cores")
  read -r tn mn cn <<< "$t"
  t=$(run "$case_dir" 1)
  read -r t1 m1 c1 <<< "$t"
  row=$(awk -v p="$parse" -v w="$write" -v a="$tn" -v b="$t1" 'BEGIN { f = p + w; printf "%.3f %.3f", a / f, b / f }')
  rows+=("$row")
  awk -v r="$r" -v l="$l" -v p="$parse" -v w="$write" -v fc="$(awk -v x="$pc" -v y="$wc" 'BEGIN { print x + y }')" \
      -v a="$tn" -v ac="$cn" -v b="$t1" -v bc="$c1" -v ma="$mn" -v mb="$m1" 'BEGIN {
    f = p + w
    printf "%5d  %-18s %5.2f + %5.2f = %5.2f [%5.2f] | %6.2f [%6.2f]  %5.2f | %6.2f [%6.2f]  %5.2f | %d / %d MB\n",
           r, l, p, w, f, fc, a, ac, a / f, b, bc, b / f, ma / 1024, mb / 1024
  }' </dev/null
done
printf '%s\n' "${rows[@]}" | sort -n -k1 | awk -v n="$rounds" '{ a[NR] = $1 } END { printf "median ratio, all cores : %.2f\n", a[int((n + 1) / 2)] }'
printf '%s\n' "${rows[@]}" | sort -n -k2 | awk -v n="$rounds" '{ a[NR] = $2 } END { printf "median ratio, 1 thread  : %.2f\n", a[int((n + 1) / 2)] }'
echo "load average after: $(load)"
small=$((n / 10))
gen "$small" "$case_dir.small" 1
t=$(run "$case_dir.small" "$cores")
read -r ts ms _ <<< "$t"
gen "$n" "$case_dir.noid" 0
t=$(run "$case_dir.noid" "$cores")
read -r to mo _ <<< "$t"
echo "without original IDs, all cores : $to s, max RSS $((mo / 1024)) MB"
echo "$small animals, all cores  : $ts s, max RSS $((ms / 1024)) MB"
rm -rf "$case_dir.small" "$case_dir.noid"
