#!/usr/bin/env bash
# Genotype file readers next to their baselines, in one run.
#   bench/genomic/gfile/run_gfile_bench.sh <dir of bench_gfile>   (e.g. build/bench of a tree with -DKX_BENCH=ON)
# bench_gfile writes the data set once (KX_GFILE_BENCH_DIR, default $TMPDIR/kx_gfile_bench,
# /tmp when TMPDIR is unset) and times our readers; this script then times, three times each,
# zcat of the gzip twin and the peer program (plink2) reading the same .bed, and prints the
# medians in milliseconds.  The peer's --make-bed copy goes to the script's scratch folder
# under $TMPDIR (/tmp when TMPDIR is unset), removed at the end.  The first command that
# fails stops the script, named with the end of its output (bench/common/bench_run.sh).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../common/bench_run.sh"
build=${1:?build directory with bench_gfile}
export KX_GFILE_BENCH_DIR=${KX_GFILE_BENCH_DIR:-${TMPDIR:-/tmp}/kx_gfile_bench}
dir=$KX_GFILE_BENCH_DIR
bench_step "$build/bench_gfile" --benchmark_format=console
ms() {  # median wall time of a command, 3 runs, in ms
  local i t times=()
  for i in 1 2 3; do
    t=$(bench_ms "$@") || exit
    times+=("$t")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n 2p
}
t=$(ms sh -c "zcat '$dir/geno.txt.gz' > /dev/null")
echo "zcat geno.txt.gz > /dev/null:                 $t ms"
t=$(ms plink2 --bfile "$dir/geno" --freq --threads 1 --out "$dir/p2")
echo "plink2 --freq, 1 thread:                      $t ms"
t=$(ms plink2 --bfile "$dir/geno" --freq --out "$dir/p2")
echo "plink2 --freq, default threads:               $t ms"
t=$(ms plink2 --bfile "$dir/geno" --make-bed --threads 1 --out "$bench_scratch/p2copy")
echo "plink2 --make-bed (to \$TMPDIR), 1 thread:     $t ms"
