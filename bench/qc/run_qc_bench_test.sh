#!/usr/bin/env bash
# run_qc_bench.sh on a tiny case whose marker file makes ZETQON stop: the script must stop at
# that run with its exit status, name the command, show ZETQON's own error line (above the
# generic end of its diagnosis) and the end of its output, keep that output in a file that
# outlives the script, and print no pair and no ratio.  The peer is never reached: a stand-in
# of its command on the PATH only lets the script start (and would say so if it were run).
# Then bench_run itself, on a command that fails with its error early in a long standard
# error: the error line with its number, the end, and the kept file.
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
error_line='[Error]   White spaces or non-numeric characters; line = 3'
grep -F -- "$error_line" "$scratch/out" | grep -qE '^ +[0-9]+: ' || fail "ZETQON's own error line is not shown"
grep -q "^--- the last 20 lines of its standard output" "$scratch/out" || fail "no end of its output"
grep -qxF "Program halted." "$scratch/out" || fail "the end of ZETQON's output is not shown"
kept=$(sed -n 's/^--- its standard output, [0-9]* lines, kept in \(.*\):$/\1/p' "$scratch/out")
[[ -n "$kept" ]] || fail "the report names no file that keeps the output"
[[ "$kept" == "$scratch"/kx_bench_failed.*/out && -f "$kept" ]] || fail "the output is not kept ($kept)"
grep -qF -- "$error_line" "$kept" || fail "the kept output $kept does not hold ZETQON's error line"
grep -qxF "Program halted." "$kept" || fail "the kept output $kept is not the whole output"
! grep -q "^pair \|ratio zetqon" "$scratch/out" || fail "a pair or a ratio is printed"
! grep -q "the peer was started" "$scratch/out" || fail "the peer ran"
[[ -z "$(find "$scratch" -maxdepth 1 -name 'kx_bench.*')" ]] || fail "the script's scratch folder is left"

# bench_run on its own: an error on line 2 of 50 lines of standard error, exit status 3.
status=0
(cd "$scratch/case" && TMPDIR="$scratch/case" bash -c 'set -euo pipefail
  source "$1"
  t=$(bench_wall sh -c "echo started; echo reading >&2; echo \"ERROR: the stand-in stops\" >&2; seq 48 >&2; exit 3")
  echo "a figure: $t"' - "$here/../common/bench_run.sh") > "$scratch/out" 2>&1 || status=$?
[[ $status == 3 ]] || fail "bench_run: exit status $status, not the command's 3"
grep -qxF "      2: ERROR: the stand-in stops" "$scratch/out" || fail "bench_run: the error line is not shown"
grep -qxF "started" "$scratch/out" || fail "bench_run: its short standard output is not shown whole"
[[ "$(tail -1 "$scratch/out")" == 48 ]] || fail "bench_run: the end of its standard error is not shown"
! grep -q "a figure" "$scratch/out" || fail "bench_run: a figure is printed"
kept=$(sed -n 's/^--- its standard error, 50 lines, kept in \(.*\):$/\1/p' "$scratch/out")
[[ "$kept" == "$scratch"/case/kx_bench_failed.*/err && "$(wc -l < "$kept")" == 50 ]] ||
  fail "bench_run: the standard error is not kept whole ($kept)"
[[ -z "$(find "$scratch/case" -maxdepth 1 -name 'kx_bench.*')" ]] || fail "bench_run: its scratch folder is left"
echo "run_qc_bench.sh stopped at the failed ZETQON run, named it with its own error line, kept its output and printed no pair"
