// Statistics of vectors: variances, covariances and correlations of the module's checks.
//
// Vectors are read-only views (any stride).  A routine reads the message level (msg) and,
// for Compute_corr_v2, the message switch of g_state it is given; their forms on the
// genomic context (cx.msg, cx.gstate) are in genomic/setup/relops_forms.hpp.
#pragma once

#include <optional>

#include "genomic/grm/g_state.hpp"
#include "util/array.hpp"

namespace kx::grm {

using CVec = VecView<const r8>;

// ---- statistics of vectors (reentrant; Compute_corr_v2 may change its message switch)

/// Sample variance (two-pass, corrected); 0 for an empty vector.
r8 vector_var(CVec x);
/// Pearson correlation with a guarded denominator.  Vectors of different lengths are
/// reported and correlated over the shorter length.
void vector_corr(CVec x, CVec y, r8& r);
/// Correlation with optional known variances; 0 when a variance is exactly zero.
r8 vector_corr_verbose(CVec x, CVec y, std::optional<r8> var_x, std::optional<r8> var_y, i4 msg);
r8 Compute_corr(CVec x, CVec y, std::optional<r8> var_x, std::optional<r8> var_y, i4 msg);
r8 compute_cov(CVec x, CVec y, i4 msg);
r8 Compute_corr_v2(CVec x, CVec y, std::optional<bool> messages, g_state& gs, i4 msg);
r8 compute_var(CVec x);
r8 compute_var_v2(CVec x);
void compute_mean_var(CVec x, r8& mean, r8& var);

}  // namespace kx::grm
