#!/usr/bin/env bash
# Builds the fuzz targets with clang (AddressSanitizer, UndefinedBehaviorSanitizer,
# libFuzzer) and runs each for a fixed time from its seed corpus (fuzz/seeds/<target>, kept
# from the files the tests write: fuzz/make_seeds.sh).  A crash, a hang (one input over
# 5 s), an allocation over 2 GB or a sanitizer report fails the run.  Every fuzz_*.cpp of
# fuzz/ is a target.  Each target runs on one core, so as many run at once as there are
# cores (KX_FUZZ_JOBS, default nproc); the results are reported in name order.
#   fuzz/run.sh [seconds-per-target=30] [build-dir=build-fuzz]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-30}
build=$(realpath -m "${2:-$here/build-fuzz}")
CC=clang-14 CXX=clang++-14 cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKX_FUZZ=ON -DKX_TESTS=OFF -DKX_BENCH=OFF >/dev/null
targets=()
for src in "$here"/fuzz/fuzz_*.cpp; do
  targets+=("$(basename "$src" .cpp)")
done
jobs=${KX_FUZZ_JOBS:-$(nproc)}
# Inputs up to 4 KB, the stored-file targets up to 16 KB (their seeds are whole files).
max_len() {
  case "$1" in
    fuzz_kolt_state|fuzz_kolt_matrix|fuzz_dorvik_image|fuzz_a22_file|fuzz_apy_files|fuzz_packed_genotypes|fuzz_plink|fuzz_chip_map|\
    fuzz_genomic_relfile|fuzz_genomic_a22i_file)
      echo 16384 ;;
    *) echo 4096 ;;
  esac
}
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"
# One target: its line of the report goes to $build/<target>.result, its log to <target>.log.
fuzz_one() {
  local t=$1
  local corpus="$build/corpus/$t" log="$build/$t.log" seeds=()
  mkdir -p "$corpus"
  [ -d "$here/fuzz/seeds/$t" ] && seeds=("$here/fuzz/seeds/$t")
  # Each target runs in a working folder of its own: the code under test writes its result
  # files (plot scripts, counts, logs) into the current folder, which must not be the tree.
  local work="$build/work/$t"
  mkdir -p "$work"
  if (cd "$work" && ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=0 \
     "$build/fuzz/$t" -max_total_time="$secs" -timeout=5 -rss_limit_mb=2048 -malloc_limit_mb=2048 \
       -max_len="$(max_len "$t")" -print_final_stats=1 -artifact_prefix="$build/$t-" "$corpus" "${seeds[@]}") \
       >"$log" 2>&1; then
    local runs
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
    echo "$t: $runs inputs run in ${secs} s, no finds" >"$build/$t.result"
  else
    echo "$t: FAILED (log $log)" >"$build/$t.result"
  fi
}
rm -f "$build"/*.result
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n || true
  done
  fuzz_one "$t" &
done
wait
status=0
for t in "${targets[@]}"; do
  if [ -f "$build/$t.result" ]; then
    cat "$build/$t.result"
  else
    echo "$t: FAILED (no result; log $build/$t.log)"
  fi
  if ! grep -q 'no finds$' "$build/$t.result" 2>/dev/null; then
    tail -40 "$build/$t.log" 2>/dev/null || true
    status=1
  fi
done
exit $status
