#!/usr/bin/env bash
# Builds and runs every test: a Release tree with all tests, then the unit tests again
# under AddressSanitizer and UndefinedBehaviorSanitizer in a second tree, then each fuzz
# target for a fixed time (KX_FUZZ_SECONDS, default 30) under the same sanitizers, as many
# at once as there are cores.  KX_BENCH=OFF (or ON) is passed to the Release tree: OFF leaves
# the benchmarks out, which no test runs (CI sets it).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
bash "$here/scripts/setup.sh" "$here/build" ${KX_BENCH:+-DKX_BENCH="$KX_BENCH"}
(cd "$here/build" && ctest --output-on-failure -j"$jobs")
# Line tables only (-g1): the sanitizers' reports keep file and line, the build takes a tenth less.
bash "$here/scripts/setup.sh" "$here/build-asan" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  -DCMAKE_C_FLAGS_DEBUG=-g1 -DKX_SANITIZE=ON -DKX_BENCH=OFF
(cd "$here/build-asan" && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j"$jobs" -LE slow)
bash "$here/fuzz/run.sh" "${KX_FUZZ_SECONDS:-30}" "$here/build-fuzz"
