#!/usr/bin/env bash
# G of method 2 next to plink2 --make-rel triangle bin on the same .bed, in interleaved
# pairs on the same cores.
#   bench/genomic/genoqc/run_gmatrix_bench.sh <dir of gen_gmatrix and gen_qc_driver> [animals]
#       [markers] [pairs] [cores]
# (defaults 5000 animals, 50000 markers, 3 pairs, cores 0-2).  The data set is written once by
# gen_qc_driver make into KX_G_BENCH_DIR (default $TMPDIR/kx_g_bench, /tmp when TMPDIR is
# unset).  Ours (gen_gmatrix): read the .bed as packed codes, frequencies and centring, G
# panel by panel from the codes, the lower triangle written as doubles; OpenMP and BLAS
# threads = N, the number of cores.  The peer at its best setting on the same cores: the same
# .bed, --make-rel triangle bin with --threads 1 and its BLAS on N threads (--threads N with
# BLAS N puts N x N threads on N cores and is its slowest setting).  Prints each pair with our
# split and the peer's command, the median of the pair ratios (ours / peer) and the load
# average.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pair_bench.sh"
pair_bench_peer plink2 plink2
pair_bench_args "directory of gen_gmatrix and gen_qc_driver" 5000 50000 0-2 "${KX_G_BENCH_DIR:-${TMPDIR:-/tmp}/kx_g_bench}" "$@"
pair_bench_data "$build/gen_qc_driver"
peer_cmd=(plink2 --bfile "$dir/geno" --make-rel triangle bin --threads 1 --out "$dir/peer/p")
echo "peer: OMP_NUM_THREADS=$threads OPENBLAS_NUM_THREADS=$threads taskset -c $cores ${peer_cmd[*]}"
for ((k = 1; k <= pairs; ++k)); do
  ours=$(cd "$dir/ours" && ERR="$dir/ours/split" bench_wall env OMP_NUM_THREADS="$threads" OPENBLAS_NUM_THREADS="$threads" \
           taskset -c "$cores" "$build/gen_gmatrix" "$dir")
  peer=$(cd "$dir/peer" && bench_wall env OMP_NUM_THREADS="$threads" OPENBLAS_NUM_THREADS="$threads" \
           taskset -c "$cores" "${peer_cmd[@]}")
  pair_ratio "$ours" "$peer"
  echo "pair $k: ours ${ours}s ($(tail -1 "$dir/ours/split"))  plink2 ${peer}s  ratio $r  load $(cut -d' ' -f1 /proc/loadavg)"
done
pair_bench_summary plink2
