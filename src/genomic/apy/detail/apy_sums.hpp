// Exact sums of the APY blocks, shared by the G-block builder and the structure report.
#pragma once

#include <array>

#include "genomic/apy/apy.hpp"

namespace kx::apy::detail {

/// {diagonal core, diagonal non-core, off-diagonal core (both triangles), off-diagonal
/// non-core (sumG_all minus the other four), core-noncore (both sides)}, in the order of
/// the record's sumG.  Reads the lower triangle of Gpp only.
std::array<r8, 5> block_sums(const apy& a);

}  // namespace kx::apy::detail
