# How the benchmark scripts run their commands, sourced by every bench/**/*.sh: a command
# runs with its output kept, and the first command that fails stops the script, named with
# its exit status and the end of its output, before any figure of it is printed.
#   bench_run <command...>   standard output to $OUT, standard error to $ERR (each, when
#                            unset, a file of the script's scratch folder)
#   bench_wall <command...>  bench_run, printing its wall time in seconds (3 decimals)
#   bench_ms <command...>    the same in whole milliseconds
#   bench_step <command...>  a command whose output goes to the screen (a case generator, a
#                            benchmark's own report): a failure names it, its output above
# A failure prints, to standard error,
#   FAILED with exit status <n>: <the command, quoted as the shell would take it>
# and the last 20 lines of its standard output and of its standard error, then exits with
# that status.  Inside a command substitution it ends that subshell: assign the figure to a
# variable (t=$(bench_wall ...)), which then ends the script under set -e, never put the
# substitution among the words of another command, whose status would hide the failure.
# bench_scratch is the scratch folder, under ${TMPDIR:-/tmp}, removed when the script ends.

bench_scratch=$(mktemp -d "${TMPDIR:-/tmp}/kx_bench.XXXXXX")
trap 'rm -rf "$bench_scratch"' EXIT

# bench_failed <status> <output file or ""> <error file or ""> <command...>
bench_failed() {
  local status=$1 out=$2 err=$3 command
  shift 3
  printf -v command '%q ' "$@"
  {
    echo "FAILED with exit status $status: ${command% }"
    if [[ -z "$out" && -z "$err" ]]; then
      echo "(its output is above)"
    fi
    if [[ -n "$out" && -s "$out" ]]; then
      echo "--- the last lines of its standard output ($out):"
      tail -n 20 "$out"
    fi
    if [[ -n "$err" && "$err" != "$out" && -s "$err" ]]; then
      echo "--- the last lines of its standard error ($err):"
      tail -n 20 "$err"
    fi
  } >&2
  exit "$status"
}

bench_run() {
  local out=${OUT:-$bench_scratch/out} err=${ERR:-$bench_scratch/err} status=0
  "$@" >"$out" 2>"$err" || status=$?
  if ((status != 0)); then bench_failed "$status" "$out" "$err" "$@"; fi
}

bench_step() {
  local status=0
  "$@" || status=$?
  if ((status != 0)); then bench_failed "$status" "" "" "$@"; fi
}

# Wall nanoseconds of bench_run <command...>.
bench_ns() {
  local s e
  s=$(date +%s%N)
  bench_run "$@"
  e=$(date +%s%N)
  echo $((e - s))
}

bench_wall() {
  local ns
  ns=$(bench_ns "$@") || exit
  echo "scale=3; $ns / 1000000000" | bc
}

bench_ms() {
  local ns
  ns=$(bench_ns "$@") || exit
  echo $((ns / 1000000))
}
