// Private: the decision of the heritability-of-gene-content test on the three
// log-likelihoods of a marker (snp_h2gc.cpp), apart so that it can be checked alone.
#pragma once

#include <array>

#include "util/array.hpp"

namespace kx::grm::detail {

/// The three heritabilities of the test (single-precision values, widened).
inline constexpr std::array<r8, 3> h2gc_h{static_cast<r8>(0.97f), static_cast<r8>(0.98f), static_cast<r8>(0.99f)};
/// Thresholds: the vertex below 0.98 and 2(logL(0.97) - logL(0.98)) above 4.867771.
inline constexpr r8 h2gc_h_limit = static_cast<r8>(0.98f), h2gc_lr_limit = static_cast<r8>(4.867771f);

struct h2gc_verdict {
    r8 h2_max = 0;  ///< vertex of the parabola through the three points, limited to [0, 1]
    r8 lr = 0;      ///< 2 (logL(0.97) - logL(0.98))
    bool flagged = false;
};
/// The parabola logL = b1 + b2 h + b3 h^2 fitted by normal equations (X X') b = X logL, X
/// with the columns (1, h, h^2); h2_max = -b2 / (2 b3) limited to 1 from above and 0 from
/// below (a NaN passes the limits and is not flagged).
h2gc_verdict h2gc_decide(const std::array<r8, 3>& logl);

}  // namespace kx::grm::detail
