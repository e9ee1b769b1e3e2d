#!/usr/bin/env bash
# The genotype quality-control driver next to plink 1.9 doing the same checks, in
# interleaved pairs on the same cores.
#   bench/genomic/genoqc/run_qc_bench.sh <dir of gen_qc_driver> [animals] [markers] [pairs] [cores]
# (defaults 10000 animals, 50000 markers, 3 pairs, cores 0-3).  The data set is written once
# into KX_QC_BENCH_DIR (default $TMPDIR/kx_qc_bench, /tmp when TMPDIR is unset).  Ours: read
# the .bed into packed codes, then frequencies, marker and animal call rates, MAF and
# monomorphic markers, Hardy-Weinberg, parent-progeny conflicts and the centring sums, all on
# the codes (the centred matrix is built later by G; "gen_qc_driver run DIR matrix" times it).
# The peer, on the same .bed:
#   plink1.9 --bfile geno --allow-no-sex --freq --missing --hardy --mendel summaries-only
#            --nonfounders --threads N --out p
# (--nonfounders: the frequencies and Hardy-Weinberg tests count every animal, as ours do;
# summaries-only: the per-marker, per-family and per-animal conflict counts without the
# line of every single conflict, as ours report).  Prints the peer's command, each pair, the
# median of the pair ratios (ours / peer) and the load average at the start and the end.
# The peer is not installed by scripts/setup.sh: on Debian, apt-get install plink1.9.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pair_bench.sh"
pair_bench_peer plink1.9 plink1.9
pair_bench_args "directory of gen_qc_driver" 10000 50000 0-3 "${KX_QC_BENCH_DIR:-${TMPDIR:-/tmp}/kx_qc_bench}" "$@"
pair_bench_data "$build/gen_qc_driver"
peer_cmd=(plink1.9 --bfile "$dir/geno" --allow-no-sex --freq --missing --hardy --mendel summaries-only
          --nonfounders --threads "$threads" --out "$dir/peer/p")
echo "peer: taskset -c $cores ${peer_cmd[*]}"
for ((k = 1; k <= pairs; ++k)); do
  ours=$(cd "$dir/ours" && ERR="$dir/ours/split" OMP_NUM_THREADS=$threads bench_wall taskset -c "$cores" "$build/gen_qc_driver" run "$dir")
  peer=$(cd "$dir/peer" && bench_wall taskset -c "$cores" "${peer_cmd[@]}")
  pair_ratio "$ours" "$peer"
  echo "pair $k: ours ${ours}s ($(tail -1 "$dir/ours/split"))  plink1.9 ${peer}s  ratio $r"
done
pair_bench_summary plink1.9
