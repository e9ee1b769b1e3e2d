#!/usr/bin/env bash
# Writes the seeds of the stored-file fuzz targets (fuzz/seeds/<target>/) from the files
# the tests write: the tests that keep a seed run with KX_FUZZ_SEEDS set (see
# tests/common/fuzz_seed.hpp).  Run it after a change of a file layout and commit the seeds.
#   fuzz/make_seeds.sh [build-dir=build]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$here/build}")
declare -A runs=(
  [test_sparse_solver]='KoltpakStateFile.EveryStateTheSolverMakesLoadsBack:KoltFiles.WriteReadRoundTripIsBitwise:KoltFiles.PlainCompressedRowText'
  [test_sparse]='DorvikSave.FileImagesOfEveryShapeLoadAndChangedOnesAreRefused'
  [test_genomic_a22]='A22FileLayout.*:A22FileRefusals.TextFilesCutOrOutOfRange'
  [test_genomic_apy]='ApyFiles.SizesAndRoundTrips:ApyBlockFiles.InverseStopsBeforeWritingAndScalingRules'
  [test_hinverse]='BlockFiles.MakeBlockFilesProgressLines:BlockFiles.ConvertBuildsTheSquareMatrixAndAShortInputWritesNothing:Scratch.TaggedBlockFileReadsBackAsApyBlocks:MatrixFiles.*:Ainverse.AnimalModelTimesTheTabularAIsTheIdentity:Ainverse.GroupsAndTheirInverseCovariance'
  [test_genomic_gfile]='GfilePacked.FileRoundTripAndSizes:GfileBed.WritersAndTransposition:ChipMap.*'
  [test_genomic_grm]='Relfile.*:RelfileTwins.*:A22iFile.BothFormsReadBackOnReducedPedigree:RhsUpdate.QuickReturnsRefusalsAndFileChecks:SnpText.*'
)
cmake --build "$build" --target "${!runs[@]}"
# The tests run in a scratch folder: what the code under test writes into its working
# folder stays out of the tree (only the seeds go to fuzz/seeds).
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for t in "${!runs[@]}"; do
  (cd "$work" && KX_FUZZ_SEEDS="$here/fuzz/seeds" "$build/$t" --gtest_filter="${runs[$t]}" >/dev/null)
done
ls "$here/fuzz/seeds"
