#!/usr/bin/env bash
# Builds the program (scripts/setup.sh, the kalderix target only), then runs KALDERIX on the example case in
# examples/ (300 animals with pedigree, 2 traits, Legendre order 2 for the animal and
# permanent-environment random regressions, prediction-error file, original IDs, two
# trait groups, daily variances).  The run happens in a copy (build/example-run), so
# examples/ stays as committed; the log is build/example-run/kalderix.log.
#   scripts/example.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
KX_TARGETS=kalderix bash "$here/scripts/setup.sh" "$build"
run="$build/example-run"
rm -rf "$run"
mkdir -p "$run"
cp "$here"/examples/* "$run"/
cd "$run"
"$build/kalderix" kalderix.par | tee kalderix.log
echo
echo "Output files in $run:"
ls -1 solutions_* daily_*
