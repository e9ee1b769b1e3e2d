// Private: the singular-value step of svd_z with its decomposition given, so that the
// keeping and restoring of Z can be followed through a failing decomposition too.
#pragma once

#include <functional>
#include <vector>

#include "genomic/grm/context.hpp"

namespace kx::grm::detail {

/// Singular values of A (destroyed) into S, descending; returns the LAPACK status.
using singular_values_fn = std::function<int(Mat<r8>& A, std::vector<r8>& S)>;
/// svd_z with the decomposition given.
void svd_z_using(Mat<r8>& Z, genomic_context& cx, const singular_values_fn& decompose);
/// The same with the mode of OPTION snp_svd given.
void svd_z_using(Mat<r8>& Z, i4 svd_mode, const singular_values_fn& decompose);

}  // namespace kx::grm::detail
