#!/usr/bin/env bash
# run_qc_bench.sh on a tiny case whose marker file makes ZETQON stop: the script must stop at
# that run with its exit status, name the command, show the end of its output, and print no
# pair and no ratio.  The peer is never reached: a stand-in of its command on the PATH only
# lets the script start (and would say so if it were run).
#   bench/qc/run_qc_bench_test.sh <build dir>   (the ctest test bench_qc_stops_at_a_failed_run)
set -euo pipefail
build=$(realpath "${1:?build directory with zetqon and bench/gen_qc_case}")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kx_qc_bench_test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; echo "--- the script's output:"; cat "$scratch/out"; exit 1; }

mkdir "$scratch/bin"
printf '#!/bin/sh\necho "the peer was started"\n' > "$scratch/bin/plink1.9"
chmod +x "$scratch/bin/plink1.9"
mkdir "$scratch/case"
"$build/bench/gen_qc_case" "$scratch/case" 20 30 > /dev/null
# The last genotype of the third animal turned into a letter: the format check stops the run.
sed -i '3s/[0-9]$/X/' "$scratch/case/geno.txt"

status=0
PATH="$scratch/bin:$PATH" KX_QC_BENCH_DIR="$scratch/case" TMPDIR="$scratch" \
  "$here/run_qc_bench.sh" "$build" 20 30 1 0 > "$scratch/out" 2>&1 || status=$?

[[ $status == 1 ]] || fail "exit status $status, not ZETQON's 1"
grep -qxF "FAILED with exit status 1: taskset -c 0 $build/zetqon --snpfile geno.txt --pedfile ped.txt --mapfile map.txt --qc crm cra maf mono hwe par --num-threads 1" \
  "$scratch/out" || fail "the failed command is not named"
grep -q "^--- the last lines of its standard output" "$scratch/out" || fail "no end of its output"
grep -qxF "Program halted." "$scratch/out" || fail "the end of ZETQON's output is not shown"
! grep -q "^pair \|ratio zetqon" "$scratch/out" || fail "a pair or a ratio is printed"
! grep -q "the peer was started" "$scratch/out" || fail "the peer ran"
[[ -z "$(find "$scratch" -maxdepth 1 -name 'kx_bench.*')" ]] || fail "the script's scratch folder is left"
echo "run_qc_bench.sh stopped at the failed ZETQON run, named it and printed no pair"
