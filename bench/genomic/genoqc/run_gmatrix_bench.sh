#!/usr/bin/env bash
# G of method 2 next to plink2 --make-rel triangle bin on the same .bed, in interleaved
# pairs on the same cores.
#   bench/genomic/genoqc/run_gmatrix_bench.sh <dir of gen_gmatrix and gen_qc_driver> [animals]
#       [markers] [pairs] [cores]
# (defaults 5000 animals, 50000 markers, 3 pairs, cores 0-2).  The data set is written once by
# gen_qc_driver make into KX_G_BENCH_DIR (default /tmp/kx_g_bench).  Ours (gen_gmatrix): read
# the .bed into the genotype matrix, frequencies and centring, G by the rank-k product, the
# lower triangle written as doubles.  The peer: the same .bed, --make-rel triangle bin with
# --threads N.  Both get N = the number of cores for OpenMP and BLAS.  Prints each pair with
# our split, the median of the pair ratios (ours / peer) and the load average.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pair_bench.sh"
pair_bench_args "directory of gen_gmatrix and gen_qc_driver" 5000 50000 0-2 "${KX_G_BENCH_DIR:-/tmp/kx_g_bench}" "$@"
pair_bench_data "$build/gen_qc_driver"
export OMP_NUM_THREADS=$threads OPENBLAS_NUM_THREADS=$threads
for ((k = 1; k <= pairs; ++k)); do
  ours=$(cd "$dir/ours" && ERR="$dir/ours/split" wall taskset -c "$cores" "$build/gen_gmatrix" "$dir")
  peer=$(cd "$dir/peer" && wall taskset -c "$cores" plink2 --bfile "$dir/geno" --make-rel triangle bin \
           --threads "$threads" --out "$dir/peer/p")
  pair_ratio "$ours" "$peer"
  echo "pair $k: ours ${ours}s ($(tail -1 "$dir/ours/split"))  plink2 ${peer}s  ratio $r"
done
pair_bench_summary plink2
