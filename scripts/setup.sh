#!/usr/bin/env bash
# Installs what the build needs (Debian), then configures and builds one tree.
#   scripts/setup.sh [build-dir] [extra cmake args...]
# KX_TARGETS (blank-separated) builds only those targets instead of the whole tree.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
need=(g++ cmake ninja-build python3 libopenblas-openmp-dev liblapack-dev zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev libmetis-dev clang-14 libclang-rt-14-dev libomp-14-dev libsuitesparse-dev plink2)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""; [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
fi
build=${1:-$here/build}; shift || true
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
targets=()
for t in ${KX_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
