// Private: the singular-value step of svd_z with its decomposition given, so that the
// keeping and restoring of Z can be followed through a failing decomposition too.
#pragma once

#include <functional>
#include <vector>

#include "genomic/grm/context.hpp"

namespace kx::grm::detail {

/// Singular values of A (destroyed) into S, descending; returns the LAPACK status.
using singular_values_fn = std::function<int(Mat<r8>& A, std::vector<r8>& S)>;
/// svd_z with the decomposition given (the mode of the SNP options snp).
void svd_z_using(Mat<r8>& Z, const snp_options& snp, const singular_values_fn& decompose);
inline void svd_z_using(Mat<r8>& Z, genomic_context& cx, const singular_values_fn& decompose) {
    svd_z_using(Z, cx.opt.snp, decompose);
}

}  // namespace kx::grm::detail
