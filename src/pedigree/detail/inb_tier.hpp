// Private to the pedigree module (and its tests): method 5 with its first registration on
// node numbers of a given type, so that the start again on 64-bit numbers, which 32-bit
// numbers reach only past 2^31 - 1 pairs, can be reached with a 16-bit type.
#pragma once

#include <cstdint>

#include "pedigree/pedigree.hpp"

namespace kx::ped::detail {

/// inbreeding_solver_tier is this with First = i4 (instantiated for i4 and std::int16_t).
template <class First>
void inbreeding_solver_tier_first(i4 n, const PedArray& ped, InbVec& F, i4& status, i4 verbosity);

}  // namespace kx::ped::detail
