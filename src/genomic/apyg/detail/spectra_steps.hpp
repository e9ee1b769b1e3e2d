// Private: the singular-value step of svd_z with its decomposition given, so that the
// keeping and restoring of Z can be followed through a failing decomposition too.
#pragma once

#include <functional>
#include <vector>

#include "util/array.hpp"

namespace kx::grm::detail {

/// Singular values of A (destroyed) into S, descending; returns the LAPACK status.
using singular_values_fn = std::function<int(Mat<r8>& A, std::vector<r8>& S)>;
/// svd_z (mode of OPTION snp_svd given) with the decomposition given.
void svd_z_using(Mat<r8>& Z, i4 svd_mode, const singular_values_fn& decompose);

}  // namespace kx::grm::detail
