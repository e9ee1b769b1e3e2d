#!/usr/bin/env bash
# Reading a .bed into packed words next to plink2 --freq on one thread, in interleaved pairs
# on the same core.
#   bench/genomic/gfile/run_bed_read_bench.sh <build>/bench [animals] [markers] [pairs] [core]
# (defaults 10000 animals, 50000 markers, 5 pairs, core 3).  The .bed of gen_qc_driver make
# is written once into KX_BED_BENCH_DIR (default /tmp/kx_bed_bench).  Ours: the whole
# gen_bed_read process (bed_read_matrix, T/N, 32-bit words).  The peer: the whole plink2
# --freq --threads 1 process on the same .bed.  Prints each pair, the median of the pair
# ratios (ours / peer) and the load average.
set -euo pipefail
build=${1:?directory of gen_bed_read and gen_qc_driver}
animals=${2:-10000}
markers=${3:-50000}
pairs=${4:-5}
core=${5:-3}
dir=${KX_BED_BENCH_DIR:-/tmp/kx_bed_bench}
mkdir -p "$dir/peer"
if [[ ! -s "$dir/geno.bed" || "$(wc -l < "$dir/geno.fam")" != "$animals" || "$(wc -l < "$dir/geno.bim")" != "$markers" ]]; then
  "$build/gen_qc_driver" make "$dir" "$animals" "$markers"
fi
export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1
wall() {  # wall seconds of a command (its standard error to $ERR)
  local s e
  s=$(date +%s%N); "$@" >/dev/null 2>"${ERR:-/dev/null}" || { echo "failed: $*" >&2; return 1; }; e=$(date +%s%N)
  echo "scale=3; ($e - $s) / 1000000000" | bc
}
ratios=()
for ((k = 1; k <= pairs; ++k)); do
  ours=$(ERR="$dir/split" wall taskset -c "$core" "$build/gen_bed_read" "$dir/geno.bed" "$markers" "$animals")
  peer=$(cd "$dir/peer" && wall taskset -c "$core" plink2 --bfile "$dir/geno" --freq --threads 1 --out "$dir/peer/p")
  r=$(echo "scale=3; $ours / $peer" | bc)
  ratios+=("$r")
  echo "pair $k: ours ${ours}s ($(tail -1 "$dir/split"))  plink2 --freq ${peer}s  ratio $r"
done
median=$(printf '%s\n' "${ratios[@]}" | sort -n | sed -n "$(((pairs + 1) / 2))p")
echo "$animals animals x $markers markers, core $core: median ratio ours/plink2 --freq = $median"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
