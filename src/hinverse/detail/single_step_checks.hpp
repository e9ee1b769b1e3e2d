// Checks shared by the single-step operations (private to hinverse).
#pragma once

#include <string_view>

#include "hinverse/single_step.hpp"

namespace kx::hinverse::detail {

/// Stops the run with " <name>: <what>".
[[noreturn]] void refuse(std::string_view name, std::string_view what);
/// genId and ungenotyped_index together list 1..n once, and G - A22 and A22^-1 have the
/// order of genId; otherwise the run stops with a message naming the routine.
void check_conditional(std::string_view name, i4 n, const sparsem::densem& GmA22, const sparsem::densem& A22i,
                       const single_step_context& cx);

}  // namespace kx::hinverse::detail
