#!/usr/bin/env bash
# G of method 2 next to plink2 --make-rel triangle bin on the same .bed, in interleaved
# pairs on the same cores.
#   bench/genomic/grm/run_gmatrix_bench.sh <dir of gen_gmatrix and gen_qc_driver> [animals]
#       [markers] [pairs] [cores]
# (defaults 5000 animals, 50000 markers, 3 pairs, cores 0-2).  The data set is written once by
# gen_qc_driver make into KX_G_BENCH_DIR (default /tmp/kx_g_bench).  Ours (gen_gmatrix): read
# the .bed into the genotype matrix, frequencies and centring, G by the rank-k product, the
# lower triangle written as doubles.  The peer: the same .bed, --make-rel triangle bin with
# --threads N.  Both get N = the number of cores for OpenMP and BLAS.  Prints each pair with
# our split, the median of the pair ratios (ours / peer) and the load average.
set -euo pipefail
build=${1:?directory of gen_gmatrix and gen_qc_driver}
animals=${2:-5000}
markers=${3:-50000}
pairs=${4:-3}
cores=${5:-0-2}
dir=${KX_G_BENCH_DIR:-/tmp/kx_g_bench}
mkdir -p "$dir/ours" "$dir/peer"
if [[ ! -s "$dir/geno.bed" || "$(wc -l < "$dir/geno.fam")" != "$animals" || "$(wc -l < "$dir/geno.bim")" != "$markers" ]]; then
  "$build/gen_qc_driver" make "$dir" "$animals" "$markers"
fi
threads=$(taskset -c "$cores" nproc)
export OMP_NUM_THREADS=$threads OPENBLAS_NUM_THREADS=$threads
wall() {  # wall seconds of a command (its standard error to $ERR)
  local s e
  s=$(date +%s%N); "$@" >/dev/null 2>"${ERR:-/dev/null}" || { echo "failed: $*" >&2; return 1; }; e=$(date +%s%N)
  echo "scale=3; ($e - $s) / 1000000000" | bc
}
ratios=()
for ((k = 1; k <= pairs; ++k)); do
  ours=$(cd "$dir/ours" && ERR="$dir/ours/split" wall taskset -c "$cores" "$build/gen_gmatrix" "$dir")
  peer=$(cd "$dir/peer" && wall taskset -c "$cores" plink2 --bfile "$dir/geno" --make-rel triangle bin \
           --threads "$threads" --out "$dir/peer/p")
  r=$(echo "scale=3; $ours / $peer" | bc)
  ratios+=("$r")
  echo "pair $k: ours ${ours}s ($(tail -1 "$dir/ours/split"))  plink2 ${peer}s  ratio $r"
done
median=$(printf '%s\n' "${ratios[@]}" | sort -n | sed -n "$(((pairs + 1) / 2))p")
echo "$animals animals x $markers markers, cores $cores ($threads threads): median ratio ours/plink2 = $median"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
