# The lines the run_*_bench.sh scripts of this folder share, sourced by them: their
# arguments, the data set written once, and the median of the pair ratios with the load
# average; with it bench/common/bench_run.sh (bench_wall: the wall clock of a command, the
# first command that fails stopping the script, named with the end of its output).
#   pair_bench_args <what the first argument is> <animals> <markers> <cores> <data dir> "$@"
# sets build, animals, markers, pairs (default 3), cores and dir from the script's arguments
# <build dir> [animals] [markers] [pairs] [cores] and the given defaults, makes $dir/ours and
# $dir/peer, and sets threads to the number of cores in the list.
#   pair_bench_peer <command> <Debian package>
# stops with the package to install when the peer's command is not on the PATH.

source "$(dirname "${BASH_SOURCE[0]}")/../../common/bench_run.sh"

pair_bench_args() {
  local what=$1 default_animals=$2 default_markers=$3 default_cores=$4
  dir=$5
  shift 5
  build=$(realpath "${1:?$what}")
  animals=${2:-$default_animals}
  markers=${3:-$default_markers}
  pairs=${4:-3}
  cores=${5:-$default_cores}
  mkdir -p "$dir/ours" "$dir/peer"
  threads=$(taskset -c "$cores" nproc)
  ratios=()
  load_start=$(cut -d' ' -f1-3 /proc/loadavg)
}

pair_bench_peer() {
  command -v "$1" >/dev/null || { echo "$1 is not on the PATH (Debian: apt-get install $2)" >&2; exit 1; }
}

# Writes the data set with `<generator> make <folder> <animals> <markers> [<more>...]` unless
# <folder>/geno.* is there already at this size; <folder> is $dir when not given.
#   pair_bench_data <generator> [<folder> [<more>...]]
pair_bench_data() {
  local generator=$1 folder=${2:-$dir}
  shift $(($# < 2 ? $# : 2))
  if [[ ! -s "$folder/geno.bed" || "$(wc -l < "$folder/geno.fam")" != "$animals" || "$(wc -l < "$folder/geno.bim")" != "$markers" ]]; then
    bench_step "$generator" make "$folder" "$animals" "$markers" "$@"
  fi
}

# r = <ours> / <peer>, kept for the median.
pair_ratio() {
  r=$(echo "scale=3; $1 / $2" | bc)
  ratios+=("$r")
}

# The closing lines: the median of the pair ratios against <peer name>, and the load average
# at the start and at the end.
pair_bench_summary() {
  local median
  median=$(printf '%s\n' "${ratios[@]}" | sort -n | sed -n "$(((pairs + 1) / 2))p")
  echo "$animals animals x $markers markers, cores $cores ($threads threads): median ratio ours/$1 = $median"
  echo "load average: $load_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end"
}
