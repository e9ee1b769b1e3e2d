#!/usr/bin/env bash
# Builds the two programs and the example of the genomic set-up (scripts/setup.sh with the
# targets kalderix, zetqon and example_genomic_setup only), then runs the examples of
# examples/, each in a copy so that examples/ stays as committed:
#  - KALDERIX on the example case (300 animals with pedigree, 2 traits, Legendre order 2 for
#    the animal and permanent-environment random regressions, prediction-error file,
#    original IDs, two trait groups, daily variances) in build/example-run; the log is
#    build/example-run/kalderix.log;
#  - the genomic set-up (examples/genomic: 120 of the 300 animals genotyped at 1000 markers)
#    in build/example-genomic; the log is build/example-genomic/genomic_setup.log.
# The programs are build/kalderix and build/zetqon.
#   scripts/example.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$here/build}")
KX_TARGETS="kalderix zetqon example_genomic_setup" bash "$here/scripts/setup.sh" "$build"

run="$build/example-run"
rm -rf "$run"
mkdir -p "$run"
find "$here/examples" -maxdepth 1 -type f -exec cp {} "$run"/ \;
(cd "$run" && "$build/kalderix" kalderix.par | tee kalderix.log)
echo
echo "Output files in $run:"
(cd "$run" && ls -1 solutions_* daily_*)

gen="$build/example-genomic"
rm -rf "$gen"
mkdir -p "$gen"
cp "$here/examples/ped.txt" "$here/examples/data.txt" "$here/examples/genomic/genomic.par" \
   "$here/examples/genomic/snp.txt" "$here/examples/genomic/snp.txt_XrefID" "$gen"/
(cd "$gen" && "$build/example_genomic_setup" genomic.par | tee genomic_setup.log)
echo
echo "Files of the genomic set-up in $gen:"
(cd "$gen" && ls -1)
echo
echo "Programs: $build/kalderix, $build/zetqon"
