#!/usr/bin/env bash
# Every driver and case generator of bench/ on a command line it cannot use: --help, no
# argument, a form it does not take, a number that is not one, a folder that is not there,
# a folder without its case, and a case the library stops on; and benchmarks given an
# argument they do not take or a folder they cannot make.  Each must print its usage or the
# reason on standard error and exit with status 1 (never end in std::terminate), and make
# nothing where it was started.
#   bench/common/driver_args_test.sh <build dir>   (the ctest test bench_drivers_give_usage_or_reason)
set -euo pipefail
build=$(realpath "${1:?build directory with bench/gen_*}")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kx_driver_args_test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
S=$scratch
mkdir "$S/empty" "$S/case" "$S/work"
: > "$S/file"
# A case whose .bed is cut after its first row: the library stops on reading it.
"$build/bench/gen_qc_driver" make "$S/case" 8 5 complete
truncate -s 5 "$S/case/geno.bed"

# [VAR=value ...] driver | arguments ($S: the scratch folder) | a line of its standard error
# (blanks at its start aside)
cases=$(cat <<TABLE
gen_gmatrix       | --help                            | usage: gen_gmatrix DIR
gen_gmatrix       |                                   |        gen_gmatrix --difference A B
gen_gmatrix       | $S/none                           | gen_gmatrix: $S/none: no such folder
gen_gmatrix       | $S/file                           | gen_gmatrix: $S/file: not a folder
gen_gmatrix       | $S/empty                          | gen_gmatrix: $S/empty/geno.fam: No such file or directory
gen_gmatrix       | --difference $S/file $S/case/geno.fam | gen_gmatrix: $S/file and $S/case/geno.fam are not two files of doubles of one length
gen_gmatrix       | $S/case                           | gen_gmatrix: ERROR: invalid PLINK bed
gen_qc_driver     | -h                                |        gen_qc_driver make DIR ANIMALS MARKERS complete
gen_qc_driver     | run                               |        gen_qc_driver run DIR matrix
gen_qc_driver     | make $S/empty 10 10 all           | usage: gen_qc_driver make DIR ANIMALS MARKERS
gen_qc_driver     | make $S/empty ten 10              | gen_qc_driver: ANIMALS is not a whole number of at least 1: 'ten'
gen_qc_driver     | make $S/empty 10 0                | gen_qc_driver: MARKERS is not a whole number of at least 1: '0'
gen_qc_driver     | make $S/none 10 10                | gen_qc_driver: $S/none: no such folder
gen_qc_driver     | run $S/none matrix                | gen_qc_driver: $S/none: no such folder
gen_qc_driver     | run $S/case matrix                | gen_qc_driver: ERROR: invalid PLINK bed
gen_ld            |                                   | usage: gen_ld make DIR ANIMALS MARKERS
gen_ld            | run $S/empty                      | gen_ld: $S/empty/geno.fam: No such file or directory
gen_bed_read      | --help                            | usage: gen_bed_read STEM OUT
gen_bed_read      | $S/none/geno $S/work/out          | gen_bed_read: $S/none/geno.fam: No such file or directory
gen_kalderix_case | --help                            | usage: gen_kalderix_case DIR [animals] [ntrait] [ninc] [seed] [origid]
gen_kalderix_case |                                   | usage: gen_kalderix_case DIR [animals] [ntrait] [ninc] [seed] [origid]
gen_kalderix_case | $S/new 300 two                    | gen_kalderix_case: ntrait is not a whole number of at least 1: 'two'
gen_qc_case       | --help                            | usage: gen_qc_case <dir> [animals] [markers] [seed]
gen_qc_case       | $S/none 20 30                     | gen_qc_case: $S/none: no such folder
gen_qc_case       | $S/empty 20 -30                   | gen_qc_case: markers is not a whole number of at least 1: '-30'
gen_a22i_fill     | --help                            | usage: gen_a22i_fill (no argument; sizes from KX_A22I_ANIMALS and KX_A22I_GENOTYPED, orderings from KX_A22I_ORDERINGS)
gen_a22i_fill     | 1000                              | usage: gen_a22i_fill (no argument; sizes from KX_A22I_ANIMALS and KX_A22I_GENOTYPED, orderings from KX_A22I_ORDERINGS)
bench_kolt_solve  | nonsense                          | $build/bench/bench_kolt_solve: error: unrecognized command-line flag: nonsense
bench_kolt_numeric | nonsense                         | $build/bench/bench_kolt_numeric: error: unrecognized command-line flag: nonsense
KX_GFILE_BENCH_DIR=$S/file/x bench_gfile |            | bench_gfile: filesystem error: cannot create directories: Not a directory [$S/file/x]
TABLE
)

failed=0
while IFS='|' read -r driver args line; do
  # shellcheck disable=SC2086  # the fields are split at blanks (the arguments hold none)
  read -r -a words <<< "$driver"
  driver=${words[-1]} vars=("${words[@]:0:${#words[@]}-1}") args=$(echo $args)
  line=$(sed 's/^ *//; s/ *$//' <<< "$line")
  status=0
  # shellcheck disable=SC2086  # the arguments are split at blanks
  (cd "$S/work" && env "${vars[@]}" "$build/bench/$driver" $args) > "$S/out" 2> "$S/err" || status=$?
  why=()
  [[ $status == 1 ]] || why+=("exit status $status, not 1")
  sed 's/^ *//' "$S/err" | grep -qxF -- "$line" || why+=("no line '$line' on standard error")
  ! grep -q "terminate called" "$S/err" || why+=("it ended in std::terminate")
  [[ -z "$(ls -A "$S/work")" ]] || why+=("it made $(ls -A "$S/work") where it was started")
  if [[ ${#why[@]} -gt 0 ]]; then
    failed=1
    echo "FAIL: ${vars[*]}${vars[*]:+ }$driver${args:+ $args}:"
    printf '  %s\n' "${why[@]}"
    echo "--- its standard error:"
    cat "$S/err"
  fi
  rm -rf "$S/work" && mkdir "$S/work"
done <<< "$cases"
[[ ! -e "$S/new" ]] || { echo "FAIL: gen_kalderix_case made its folder on a command line it refused"; failed=1; }
[[ $failed == 0 ]] || exit 1
echo "every driver and benchmark gave its usage or the reason with exit status 1"
