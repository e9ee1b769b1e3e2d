// Private links between the task dispatcher and the state, export and report routines.
#pragma once

#include "sparse/solver/kolt.hpp"

namespace kx::kolt::detail {

/// Drops the remembered pattern of st (after a reset or a state load).
void koltpak_forget_pattern(const State& st);

}  // namespace kx::kolt::detail
