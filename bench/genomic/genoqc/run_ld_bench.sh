#!/usr/bin/env bash
# The LD step next to plink 1.9 --r2 on the same data, in interleaved pairs on the same cores.
#   bench/genomic/genoqc/run_ld_bench.sh <dir of gen_ld> [animals] [markers] [pairs] [cores]
# (defaults 10000 animals, 5000 markers of one chromosome, 3 pairs, cores 0-3).  The data set
# is written once into KX_LD_BENCH_DIR (default $TMPDIR/kx_ld_bench, /tmp when TMPDIR is
# unset).  Ours: read the .bed into the genotype matrix, then r^2 of every pair of markers of
# the chromosome, the pairs above 0.1 written to ld_results.  The peer: --r2 over every pair
# of the chromosome (--ld-window larger than the markers, --ld-window-kb larger than the
# chromosome) with --ld-window-r2 0.1.  Prints each pair, the lines each wrote, the median of
# the pair ratios (ours / peer) and the load average.  The peer is not installed by
# scripts/setup.sh: on Debian, apt-get install plink1.9.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pair_bench.sh"
pair_bench_peer plink1.9 plink1.9
pair_bench_args "directory of gen_ld" 10000 5000 0-3 "${KX_LD_BENCH_DIR:-${TMPDIR:-/tmp}/kx_ld_bench}" "$@"
pair_bench_data "$build/gen_ld"
for ((k = 1; k <= pairs; ++k)); do
  ours=$(cd "$dir/ours" && ERR="$dir/ours/split" OMP_NUM_THREADS=$threads bench_wall taskset -c "$cores" "$build/gen_ld" run "$dir")
  peer=$(cd "$dir/peer" && bench_wall taskset -c "$cores" plink1.9 --bfile "$dir/geno" --allow-no-sex --r2 \
           --ld-window $((markers + 1)) --ld-window-kb 1000000 --ld-window-r2 0.1 --threads "$threads" --out "$dir/peer/p")
  pair_ratio "$ours" "$peer"
  echo "pair $k: ours ${ours}s ($(tail -1 "$dir/ours/split"), $(wc -l < "$dir/ours/ld_results") lines)" \
       " plink1.9 ${peer}s ($(($(wc -l < "$dir/peer/p.ld") - 1)) lines)  ratio $r"
done
pair_bench_summary plink1.9
