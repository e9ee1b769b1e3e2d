#!/usr/bin/env bash
# A frequency report from a .bed/.bim/.fam next to plink2 --freq on one thread, in
# interleaved pairs on the same core.
#   bench/genomic/gfile/run_bed_read_bench.sh <build>/bench [animals] [markers] [pairs] [core]
# (defaults 10000 animals, 50000 markers, 5 pairs, core 3).  The .bed of gen_qc_driver make is
# written once into KX_BED_BENCH_DIR (default $TMPDIR/kx_bed_bench, /tmp when TMPDIR is
# unset).  Both do the same work: read the .fam and the .bim, read the .bed, count the alleles
# of every marker and write one line a marker.  Ours: the whole gen_bed_read process
# (bed_read_matrix, T/N, 32-bit words, then allele_counts).  The peer: the whole process
#   plink2 --bfile geno --freq --nonfounders --threads 1 --out p
# (--nonfounders: every animal counted, as ours; without it the peer counts the founders only).
# Prints the peer's command, each pair, the median of the pair ratios (ours / peer) and the
# load average at the start and the end.  The first command that fails stops the script,
# named with the end of its output (bench/common/bench_run.sh), and no pair of it is printed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../common/bench_run.sh"
build=$(realpath "${1:?directory of gen_bed_read and gen_qc_driver}")
animals=${2:-10000}
markers=${3:-50000}
pairs=${4:-5}
core=${5:-3}
dir=${KX_BED_BENCH_DIR:-${TMPDIR:-/tmp}/kx_bed_bench}
mkdir -p "$dir/peer"
if [[ ! -s "$dir/geno.bed" || "$(wc -l < "$dir/geno.fam")" != "$animals" || "$(wc -l < "$dir/geno.bim")" != "$markers" ]]; then
  bench_step "$build/gen_qc_driver" make "$dir" "$animals" "$markers"
fi
export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1
ratios=()
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
peer_cmd=(plink2 --bfile "$dir/geno" --freq --nonfounders --threads 1 --out "$dir/peer/p")
echo "peer: taskset -c $core ${peer_cmd[*]}"
for ((k = 1; k <= pairs; ++k)); do
  ours=$(ERR="$dir/split" bench_wall taskset -c "$core" "$build/gen_bed_read" "$dir/geno" "$dir/ours.freq")
  peer=$(cd "$dir/peer" && bench_wall taskset -c "$core" "${peer_cmd[@]}")
  r=$(echo "scale=3; $ours / $peer" | bc)
  ratios+=("$r")
  echo "pair $k: ours ${ours}s ($(tail -1 "$dir/split"))  plink2 --freq ${peer}s  ratio $r"
done
median=$(printf '%s\n' "${ratios[@]}" | sort -n | sed -n "$(((pairs + 1) / 2))p")
echo "$animals animals x $markers markers, core $core: median ratio ours/plink2 --freq = $median"
echo "load average: $load_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end"
