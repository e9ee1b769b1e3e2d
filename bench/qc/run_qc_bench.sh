#!/usr/bin/env bash
# A whole ZETQON checking run next to the peer program doing the same checks, in interleaved
# pairs on the same data and the same cores.
#   bench/qc/run_qc_bench.sh <build dir> [animals=10000] [markers=50000] [pairs=3] [core=3]
# The case (gen_qc_case: marker file, pedigree and map, and the same data as .bed/.bim/.fam)
# is written once to KX_QC_BENCH_DIR (default $TMPDIR/kx_qc_bench/<animals>x<markers>, /tmp
# when TMPDIR is unset). Ours: call rate of markers and animals, allele frequency,
# monomorphic, Hardy-Weinberg and parent-progeny (duo) checks, with the status file and the
# result files.  The peer:
#   plink1.9 --bfile case --chr-set 29 --missing --freq --hardy --mendel summaries-only
#            --mendel-duos --nonfounders --threads 1 --out peer
# (every animal counted; summaries-only: the per-marker, per-family and per-animal conflict
# counts, as ours report, without a line for every single conflict).  Both run with one
# thread, pinned to the same core with taskset.  Prints the peer's command, each pair, then
# the median of ours / peer with the load average at the start and the end.  The first
# command that fails stops the script, named with its own error lines and the end of its
# output, which is kept in a file the report names (bench/common/bench_run.sh), and no pair
# of it is printed.  The peer is not installed by scripts/setup.sh: on Debian,
# apt-get install plink1.9.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common/bench_run.sh"
command -v plink1.9 >/dev/null || { echo "plink1.9 is not on the PATH (Debian: apt-get install plink1.9)" >&2; exit 1; }
build=$(realpath "${1:?build directory with zetqon and bench/gen_qc_case}")
n=${2:-10000}
m=${3:-50000}
pairs=${4:-3}
core=${5:-3}
dir=${KX_QC_BENCH_DIR:-${TMPDIR:-/tmp}/kx_qc_bench/${n}x${m}}
mkdir -p "$dir"
if [[ ! -s "$dir/case.bed" ]]; then
  echo "writing the case to $dir"
  bench_step "$build/bench/gen_qc_case" "$dir" "$n" "$m"
fi
cd "$dir"
ours_cmd=("$build/zetqon" --snpfile geno.txt --pedfile ped.txt --mapfile map.txt --qc crm cra maf mono hwe par
          --num-threads 1)
peer_cmd=(plink1.9 --bfile case --chr-set 29 --missing --freq --hardy --mendel summaries-only --mendel-duos
          --nonfounders --threads 1 --out peer)
ratios=()
echo "peer: taskset -c $core ${peer_cmd[*]}"
echo "animals $n, markers $m, core $core; load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((k = 1; k <= pairs; k++)); do
  a=$(OMP_NUM_THREADS=1 bench_wall taskset -c "$core" "${ours_cmd[@]}")
  b=$(bench_wall taskset -c "$core" "${peer_cmd[@]}")
  r=$(echo "scale=3; $a / $b" | bc)
  ratios+=("$r")
  echo "pair $k: zetqon ${a} s, plink1.9 ${b} s, ratio $r"
done
median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}')
echo "median ratio zetqon / plink1.9: $median; load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
