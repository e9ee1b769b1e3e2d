// The context forms of the single-step operations (hinverse/single_step.hpp): the
// single-step context made on a genomic context, which hands it the sub-records the
// operations read, and the forms without a context, on the process default.  The
// operations themselves, with their documentation, are in the H-inverse blocks.
#pragma once

#include <optional>

#include "genomic/setup/context.hpp"
#include "hinverse/single_step.hpp"

namespace kx::hinverse {

/// A single-step context on the sub-records of cx (its message level, G options, matrices,
/// pedigree side and parameter model); the index vectors and A are left to the caller.
inline single_step_context single_step_on(grm::genomic_context& cx) {
    return single_step_context(cx.msg, cx.opt.g, cx.mat, cx.ped, cx.params);
}

/// The process default context (on grm::default_context()).
single_step_context& default_single_step();

// ---- the forms on the process default ---------------------------------------------------
inline void modMMEGmA22_densem(sparsem::densem& lhs, VecView<r8> rhs, sparsem::densem& H, const sparsem::densem& GmA22) {
    modMMEGmA22_densem(lhs, rhs, H, GmA22, default_single_step());
}
inline void modMME_H_GmA22_densem(sparsem::densem& lhs, VecView<r8> rhs, const sparsem::densem& A,
                                  const sparsem::densem& GmA22, const sparsem::densem& A22i) {
    modMME_H_GmA22_densem(lhs, rhs, A, GmA22, A22i, default_single_step());
}
inline void modMME_H_A_densem(sparsem::densem& lhs, VecView<r8> rhs, const sparsem::densem& A) {
    modMME_H_A_densem(lhs, rhs, A, default_single_step());
}
inline void modMME_C_GmA22_dense_symm(sparsem::densem& lhs, VecView<r8> rhs, const sparsem::densem& A,
                                      const sparsem::dense_symm& GmA22) {
    modMME_C_GmA22_dense_symm(lhs, rhs, A, GmA22, default_single_step());
}
inline void ADelta_times_y_densem(const sparsem::densem& M, VecView<r8> y, VecView<const r8> x, i4 first,
                                  VecView<const i4> offsets, i4 count, i4 t, std::optional<i4> verbose = std::nullopt) {
    ADelta_times_y_densem(M, y, x, first, offsets, count, t, verbose, default_single_step());
}
inline void ADelta_times_y_dense_symm(const sparsem::dense_symm& M, VecView<r8> y, VecView<const r8> x, i4 first,
                                      VecView<const i4> offsets, i4 count, i4 t,
                                      std::optional<i4> verbose = std::nullopt) {
    ADelta_times_y_dense_symm(M, y, x, first, offsets, count, t, verbose, default_single_step());
}
inline void ADelta_times_y_sparse_hashm(const sparsem::sparse_hashm& M, VecView<r8> y, VecView<const r8> x, i4 first,
                                        VecView<const i4> offsets, i4 count, i4 t,
                                        std::optional<i4> verbose = std::nullopt) {
    ADelta_times_y_sparse_hashm(M, y, x, first, offsets, count, t, verbose, default_single_step());
}
inline void conditional_h_times_vector(VecView<r8> y, VecView<const r8> v, i4 first, VecView<const i4> offsets,
                                       i4 count, i4 t, std::optional<i4> verbose = std::nullopt) {
    conditional_h_times_vector(y, v, first, offsets, count, t, verbose, default_single_step());
}
inline void DeltaConditional_times_x(VecView<r8> y, VecView<const r8> x, i4 first, VecView<const i4> offsets,
                                     i4 count, i4 t) {
    DeltaConditional_times_x(y, x, first, offsets, count, t, default_single_step());
}

}  // namespace kx::hinverse
