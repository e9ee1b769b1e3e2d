#!/usr/bin/env bash
# The genotype quality-control driver next to plink 1.9 doing the same checks, in
# interleaved pairs on the same cores.
#   bench/genomic/grm/run_qc_bench.sh <dir of gen_qc_driver> [animals] [markers] [pairs] [cores]
# (defaults 10000 animals, 50000 markers, 3 pairs, cores 0-3).  The data set is written once
# into KX_QC_BENCH_DIR (default /tmp/kx_qc_bench).  Ours: read the .bed into the genotype
# matrix, then frequencies, marker and animal call rates, MAF and monomorphic markers,
# Hardy-Weinberg, parent-progeny conflicts and the centring.  The peer: --freq --missing
# --hardy --mendel on the same .bed.  Prints each pair, the median of the pair ratios
# (ours / peer) and the load average.
set -euo pipefail
build=${1:?directory of gen_qc_driver}
animals=${2:-10000}
markers=${3:-50000}
pairs=${4:-3}
cores=${5:-0-3}
dir=${KX_QC_BENCH_DIR:-/tmp/kx_qc_bench}
mkdir -p "$dir/ours" "$dir/peer"
if [[ ! -s "$dir/geno.bed" || "$(wc -l < "$dir/geno.fam")" != "$animals" || "$(wc -l < "$dir/geno.bim")" != "$markers" ]]; then
  "$build/gen_qc_driver" make "$dir" "$animals" "$markers"
fi
threads=$(taskset -c "$cores" nproc)
wall() {  # wall seconds of a command (its standard error to $ERR)
  local s e
  s=$(date +%s%N); "$@" >/dev/null 2>"${ERR:-/dev/null}" || { echo "failed: $*" >&2; return 1; }; e=$(date +%s%N)
  echo "scale=3; ($e - $s) / 1000000000" | bc
}
ratios=()
for ((k = 1; k <= pairs; ++k)); do
  ours=$(cd "$dir/ours" && ERR="$dir/ours/split" OMP_NUM_THREADS=$threads wall taskset -c "$cores" "$build/gen_qc_driver" run "$dir")
  peer=$(cd "$dir/peer" && wall taskset -c "$cores" plink1.9 --bfile "$dir/geno" --allow-no-sex --freq --missing \
           --hardy --mendel --threads "$threads" --out "$dir/peer/p")
  r=$(echo "scale=3; $ours / $peer" | bc)
  ratios+=("$r")
  echo "pair $k: ours ${ours}s ($(tail -1 "$dir/ours/split"))  plink1.9 ${peer}s  ratio $r"
done
median=$(printf '%s\n' "${ratios[@]}" | sort -n | sed -n "$(((pairs + 1) / 2))p")
echo "$animals animals x $markers markers, cores $cores ($threads threads): median ratio ours/plink1.9 = $median"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
