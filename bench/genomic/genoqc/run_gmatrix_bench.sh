#!/usr/bin/env bash
# G of method 2 next to plink2 --make-rel triangle bin on the same .bed, in interleaved
# pairs on the same cores.
#   bench/genomic/genoqc/run_gmatrix_bench.sh <dir of gen_gmatrix and gen_qc_driver> [animals]
#       [markers] [pairs] [cores]
# (defaults 5000 animals, 50000 markers, 3 pairs, cores 0-2).  The data set is written once by
# gen_qc_driver make into KX_G_BENCH_DIR (default $TMPDIR/kx_g_bench, /tmp when TMPDIR is
# unset).  Ours (gen_gmatrix): read the .bed as packed codes, frequencies and centring, G
# panel by panel from the codes, the lower triangle written as doubles; OpenMP and BLAS
# threads = N, the number of cores.  The peer at its best setting on the same cores, the same
# .bed and --make-rel triangle bin: which setting is best depends on the machine and its BLAS,
# so on more than one core each pair runs it twice, with --threads 1 and its BLAS on N
# threads, and with --threads N and its BLAS on one thread, and takes the faster (--threads N
# with BLAS N puts N x N threads on N cores and is its slowest setting).  Prints the peer's
# commands, each pair with our split and the peer's times, the median of the pair ratios
# (ours / the faster peer) and the load average.  Then G against the peer's on a case where
# the two are the same matrix: the same animals and markers without missing calls (the peer
# corrects its off-diagonals for the calls two animals miss, ours scales by the calls of each
# animal), written once into $KX_G_BENCH_DIR/complete, and the peer's frequencies of every
# animal (--nonfounders; it takes the founders' by default); one run of each on the same cores
# and the largest difference of the two triangles.  A build whose gen_gmatrix has no
# --difference (one from before it) runs the pairs only.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pair_bench.sh"
pair_bench_peer plink2 plink2
pair_bench_args "directory of gen_gmatrix and gen_qc_driver" 5000 50000 0-2 "${KX_G_BENCH_DIR:-${TMPDIR:-/tmp}/kx_g_bench}" "$@"
pair_bench_data "$build/gen_qc_driver"
peer_cmd=(plink2 --bfile "$dir/geno" --make-rel triangle bin --out "$dir/peer/p")
# peer_wall <peer threads> <BLAS threads>: the wall seconds of the peer so set
peer_wall() {
  (cd "$dir/peer" && bench_wall env OMP_NUM_THREADS="$2" OPENBLAS_NUM_THREADS="$2" \
     taskset -c "$cores" "${peer_cmd[@]}" --threads "$1")
}
echo "peer: OMP_NUM_THREADS=$threads OPENBLAS_NUM_THREADS=$threads taskset -c $cores ${peer_cmd[*]} --threads 1"
((threads == 1)) ||
  echo "peer: OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 taskset -c $cores ${peer_cmd[*]} --threads $threads"
for ((k = 1; k <= pairs; ++k)); do
  ours=$(cd "$dir/ours" && ERR="$dir/ours/split" bench_wall env OMP_NUM_THREADS="$threads" OPENBLAS_NUM_THREADS="$threads" \
           taskset -c "$cores" "$build/gen_gmatrix" "$dir")
  blas=$(peer_wall 1 "$threads")
  peer=$blas
  times="${blas}s"
  if ((threads > 1)); then
    own=$(peer_wall "$threads" 1)
    times="${blas}s with BLAS $threads, ${own}s with --threads $threads"
    if (($(echo "$own < $blas" | bc))); then peer=$own; fi
  fi
  pair_ratio "$ours" "$peer"
  echo "pair $k: ours ${ours}s ($(tail -1 "$dir/ours/split"))  plink2 $times  ratio $r  load $(cut -d' ' -f1 /proc/loadavg)"
done
pair_bench_summary plink2
if ! "$build/gen_gmatrix" --difference /dev/null /dev/null >/dev/null 2>&1; then
  echo "G against plink2: not checked ($build/gen_gmatrix has no --difference)"
  exit 0
fi
full=$dir/complete
mkdir -p "$full/ours" "$full/peer"
pair_bench_data "$build/gen_qc_driver" "$full" complete
(cd "$full/ours" && bench_run env OMP_NUM_THREADS="$threads" OPENBLAS_NUM_THREADS="$threads" \
   taskset -c "$cores" "$build/gen_gmatrix" "$full")
(cd "$full/peer" && bench_run env OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 \
   taskset -c "$cores" plink2 --bfile "$full/geno" --make-rel triangle bin --nonfounders --threads "$threads" --out "$full/peer/p")
OUT=$full/difference bench_run "$build/gen_gmatrix" --difference "$full/ours/G.bin" "$full/peer/p.rel.bin"
echo "G against plink2 --nonfounders without missing calls: $(cat "$full/difference")"
