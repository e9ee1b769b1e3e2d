#!/usr/bin/env bash
# Genotype file readers next to their baselines, in one run.
#   bench/genomic/gfile/run_gfile_bench.sh <dir of bench_gfile>   (e.g. build/bench of a tree with -DKX_BENCH=ON)
# bench_gfile writes the data set once (KX_GFILE_BENCH_DIR, default $TMPDIR/kx_gfile_bench,
# /tmp when TMPDIR is unset) and times our readers; this script then times, three times each,
# zcat of the gzip twin and the peer program (plink2) reading the same .bed, and prints the
# medians in milliseconds.
set -euo pipefail
build=${1:?build directory with bench_gfile}
export KX_GFILE_BENCH_DIR=${KX_GFILE_BENCH_DIR:-${TMPDIR:-/tmp}/kx_gfile_bench}
dir=$KX_GFILE_BENCH_DIR
"$build/bench_gfile" --benchmark_format=console
ms() {  # median wall time of a command, 3 runs, in ms
  for i in 1 2 3; do
    s=$(date +%s%N); "$@" >/dev/null 2>&1; e=$(date +%s%N); echo $(((e - s) / 1000000))
  done | sort -n | sed -n 2p
}
echo "zcat geno.txt.gz > /dev/null:                 $(ms sh -c "zcat '$dir/geno.txt.gz' > /dev/null") ms"
echo "plink2 --freq, 1 thread:                      $(ms plink2 --bfile "$dir/geno" --freq --threads 1 --out "$dir/p2") ms"
echo "plink2 --freq, default threads:               $(ms plink2 --bfile "$dir/geno" --freq --out "$dir/p2") ms"
echo "plink2 --make-bed (to /dev/shm), 1 thread:    $(ms plink2 --bfile "$dir/geno" --make-bed --threads 1 --out /dev/shm/kx_p2copy) ms"
rm -f /dev/shm/kx_p2copy.*
