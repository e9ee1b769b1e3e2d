#!/usr/bin/env bash
# The LD step next to plink 1.9 --r2 on the same data, in interleaved pairs on the same cores.
#   bench/genomic/grm/run_ld_bench.sh <dir of gen_ld> [animals] [markers] [pairs] [cores]
# (defaults 10000 animals, 5000 markers of one chromosome, 3 pairs, cores 0-3).  The data
# set is written once into KX_LD_BENCH_DIR (default /tmp/kx_ld_bench).  Ours: read the .bed
# into the genotype matrix, then r^2 of every pair of markers of the chromosome, the pairs
# above 0.1 written to ld_results.  The peer: --r2 over every pair of the chromosome
# (--ld-window larger than the markers, --ld-window-kb larger than the chromosome) with
# --ld-window-r2 0.1.  Prints each pair, the lines each wrote, the median of the pair ratios
# (ours / peer) and the load average.
set -euo pipefail
build=${1:?directory of gen_ld}
animals=${2:-10000}
markers=${3:-5000}
pairs=${4:-3}
cores=${5:-0-3}
dir=${KX_LD_BENCH_DIR:-/tmp/kx_ld_bench}
mkdir -p "$dir/ours" "$dir/peer"
if [[ ! -s "$dir/geno.bed" || "$(wc -l < "$dir/geno.fam")" != "$animals" || "$(wc -l < "$dir/geno.bim")" != "$markers" ]]; then
  "$build/gen_ld" make "$dir" "$animals" "$markers"
fi
threads=$(taskset -c "$cores" nproc)
wall() {  # wall seconds of a command (its standard error to $ERR)
  local s e
  s=$(date +%s%N); "$@" >/dev/null 2>"${ERR:-/dev/null}" || { echo "failed: $*" >&2; return 1; }; e=$(date +%s%N)
  echo "scale=3; ($e - $s) / 1000000000" | bc
}
ratios=()
for ((k = 1; k <= pairs; ++k)); do
  ours=$(cd "$dir/ours" && ERR="$dir/ours/split" OMP_NUM_THREADS=$threads wall taskset -c "$cores" "$build/gen_ld" run "$dir")
  peer=$(cd "$dir/peer" && wall taskset -c "$cores" plink1.9 --bfile "$dir/geno" --allow-no-sex --r2 \
           --ld-window $((markers + 1)) --ld-window-kb 1000000 --ld-window-r2 0.1 --threads "$threads" --out "$dir/peer/p")
  r=$(echo "scale=3; $ours / $peer" | bc)
  ratios+=("$r")
  echo "pair $k: ours ${ours}s ($(tail -1 "$dir/ours/split"), $(wc -l < "$dir/ours/ld_results") lines)" \
       " plink1.9 ${peer}s ($(($(wc -l < "$dir/peer/p.ld") - 1)) lines)  ratio $r"
done
median=$(printf '%s\n' "${ratios[@]}" | sort -n | sed -n "$(((pairs + 1) / 2))p")
echo "$animals animals x $markers markers, cores $cores ($threads threads): median ratio ours/plink1.9 = $median"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
