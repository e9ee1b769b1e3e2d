# How the benchmark scripts run their commands, sourced by every bench/**/*.sh: a command
# runs with its output kept, and the first command that fails stops the script, named with
# its exit status and its own error lines, before any figure of it is printed.
#   bench_run <command...>   standard output to $OUT, standard error to $ERR (each, when
#                            unset, a file of the script's scratch folder)
#   bench_wall <command...>  bench_run, printing its wall time in seconds (3 decimals)
#   bench_ms <command...>    the same in whole milliseconds
#   bench_step <command...>  a command whose output goes to the screen (a case generator, a
#                            benchmark's own report): a failure names it, its output above
# A failure prints, to standard error,
#   FAILED with exit status <n>: <the command, quoted as the shell would take it>
# then, for its standard output and its standard error each, the whole of it when it is
# short (40 lines or fewer), else the lines above its last 20 that name an error (up to 20,
# with their line numbers) and those last 20; then it exits with that status.  The files of
# a failed run that lie in the scratch folder are moved first to a folder that stays,
# ${TMPDIR:-/tmp}/kx_bench_failed.XXXXXX, and the report names them there.  Inside a command
# substitution it ends that subshell: assign the figure to a variable (t=$(bench_wall ...)),
# which then ends the script under set -e, never put the substitution among the words of
# another command, whose status would hide the failure.
# bench_scratch is the scratch folder, under ${TMPDIR:-/tmp}, removed when the script ends.

bench_scratch=$(mktemp -d "${TMPDIR:-/tmp}/kx_bench.XXXXXX")
trap 'rm -rf "$bench_scratch"' EXIT

# bench_show <what> <file>: what the report of a failed run shows of one of its streams.
bench_show() {
  local what=$1 file=$2 lines errors
  lines=$(wc -l < "$file")
  echo "--- its $what, $lines lines, kept in $file:"
  if ((lines <= 40)); then
    cat "$file"
    return
  fi
  errors=$(awk -v last=$((lines - 20)) 'NR > last { exit }
    tolower($0) ~ /error|fatal/ { printf "%7d: %s\n", NR, $0; if (++k == 20) exit }' "$file")
  if [[ -n "$errors" ]]; then
    echo "--- the lines above its last 20 that name an error (up to 20), with their numbers:"
    echo "$errors"
  fi
  echo "--- the last 20 lines of its $what:"
  tail -n 20 "$file"
}

# bench_failed <status> <output file or ""> <error file or ""> <command...>
bench_failed() {
  local status=$1 out=$2 err=$3 command kept
  shift 3
  printf -v command '%q ' "$@"
  if [[ -z "$out" && -z "$err" ]]; then
    echo "FAILED with exit status $status: ${command% }" >&2
    echo "(its output is above)" >&2
    exit "$status"
  fi
  [[ -s "$out" ]] || out=""
  [[ "$err" != "$out" && -s "$err" ]] || err=""
  [[ -z "$out" || "$out" == /* ]] || out=$PWD/$out
  [[ -z "$err" || "$err" == /* ]] || err=$PWD/$err
  if [[ "$out" == "$bench_scratch"/* || "$err" == "$bench_scratch"/* ]]; then
    kept=$(mktemp -d "${TMPDIR:-/tmp}/kx_bench_failed.XXXXXX")
    if [[ "$out" == "$bench_scratch"/* ]]; then mv "$out" "$kept/"; out=$kept/${out##*/}; fi
    if [[ "$err" == "$bench_scratch"/* ]]; then mv "$err" "$kept/"; err=$kept/${err##*/}; fi
  fi
  {
    echo "FAILED with exit status $status: ${command% }"
    if [[ -n "$out" ]]; then bench_show "standard output" "$out"; fi
    if [[ -n "$err" ]]; then bench_show "standard error" "$err"; fi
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
