// The context forms of the relationship-matrix operations (relops): each unpacks the genomic
// context into the sub-records the routine takes and calls it; the forms without a context
// use default_context().  The routines themselves, with their documentation, are in the
// section's headers.
#pragma once

#include <optional>
#include <string_view>

#include "genomic/setup/context.hpp"
#include "genomic/relfile/codec.hpp"
#include "genomic/relops/relops.hpp"
#include "genomic/relops/vector_stats.hpp"
#include "storage/sparsem.hpp"

namespace kx::grm {

// ---- inverses -----------------------------------------------------------------------------------
inline void create_inverse(densem& result, const densem& source, i4 which, genomic_context& cx) {
    // The braces fill inverse_settings by position: message level, tolerance, sparse settings. It
    // is a temporary that lives until the call returns. Its type is what selects the routine here
    // and not one of the forms of the same name.
    create_inverse(result, source, which, inverse_settings{cx.msg, cx.opt.g.tol_ginv, cx.sparse});
}
// Passing default_context() selects the form above, which therefore has to be declared first: in a
// plain inline function only earlier declarations are found. The same order holds for the other
// pairs in this header.
inline void create_inverse(densem& result, const densem& source, i4 which) {
    create_inverse(result, source, which, default_context());
}
// There is no separate source: x is read and overwritten, so a caller who still needs the original
// must copy it first. The settings are the same three that create_inverse hands on.
inline void create_inverse_direct(Mat<r8>& x, i4 which, genomic_context& cx) {
    create_inverse_direct(x, which, inverse_settings{cx.msg, cx.opt.g.tol_ginv, cx.sparse});
}
inline void create_inverse_direct(Mat<r8>& x, i4 which) { create_inverse_direct(x, which, default_context()); }
// Works on A itself and passes on just the sparse settings; neither the message level nor tol_ginv
// reaches the routine from here.
inline void dorvik_sparse_inverse(densem& A, genomic_context& cx) { dorvik_sparse_inverse(A, cx.sparse); }
inline void dorvik_sparse_inverse(densem& A) { dorvik_sparse_inverse(A, default_context()); }

// ---- APY inverse wrappers -----------------------------------------------------------------------
inline void apy_inverse_timed(apy::apy& a, std::optional<i4> trace, std::optional<i4> block_size,
                              std::optional<i4> method, std::optional<r8> value, genomic_context& cx) {
    // The four optionals go on unresolved, next to cx.opt.apy, so the routine can still tell an
    // absent value from a given one. A value_or here would lose that difference.
    apy_inverse_timed(a, trace, block_size, method, value, cx.msg, cx.opt.apy, cx.mat, cx.ped, cx.stopwatch);
}
// The defaults sit on this form alone. Because cx is the last parameter of the other form, a call
// with a context has to spell out all four optionals, with std::nullopt for those it leaves open.
inline void apy_inverse_timed(apy::apy& a, std::optional<i4> trace = std::nullopt,
                              std::optional<i4> block_size = std::nullopt, std::optional<i4> method = std::nullopt,
                              std::optional<r8> value = std::nullopt) {
    apy_inverse_timed(a, trace, block_size, method, value, default_context());
}
inline void apy_dense_ginverse_timed(densem& Gi, const densem& G, const apy::apy& a, std::optional<i4> trace,
                                     genomic_context& cx) {
    // Here an absent trace is settled at once as 0, unlike in apy_inverse_timed, because the
    // routine takes a plain number.
    apy_dense_ginverse_timed(Gi, G, a, trace.value_or(0), cx.msg, cx.stopwatch);
}
inline void apy_dense_ginverse_timed(densem& Gi, const densem& G, const apy::apy& a,
                                     std::optional<i4> trace = std::nullopt) {
    apy_dense_ginverse_timed(Gi, G, a, trace, default_context());
}
// The attribute is a promise to the compiler: code after a call may be dropped, and returning
// would be undefined behaviour. It holds as long as the routine called here ends the run itself,
// so the two must change together.
[[noreturn]] inline void apy_cholesky_timed(const apy::apy& a, std::optional<i4> trace, genomic_context& cx) {
    apy_cholesky_timed(a, trace.value_or(0), cx.msg);
}
// Forwards to the context form and so carries the same promise not to return.
[[noreturn]] inline void apy_cholesky_timed(const apy::apy& a, std::optional<i4> trace = std::nullopt) {
    apy_cholesky_timed(a, trace, default_context());
}
inline void PRINTPMATRIX(const apy::apy& a, genomic_context& cx) { PRINTPMATRIX(a, cx.ped); }
inline void PRINTPMATRIX(const apy::apy& a) { PRINTPMATRIX(a, default_context()); }

// ---- flagged samples and G - A22 ----------------------------------------------------------------
inline void RemoveFromGenotyped(densem& M, genomic_context& cx) {
    // The genotypes and the pedigree side come from one context, so M is handled together with the
    // records of the same set-up.
    RemoveFromGenotyped(M, cx.msg, cx.genotypes, cx.ped);
}
inline void RemoveFromGenotyped(densem& M) { RemoveFromGenotyped(M, default_context()); }
// An absent scale, wx or wy becomes 1, 1 or -1, the signs of X minus Y. A call with X, Y and R
// alone thus reaches the routine with (1.0, 1.0, -1.0), while an optional that holds 0.0 is passed
// as 0.0 and not replaced.
inline void create_gma22_densem(const densem& X, const densem& Y, densem& R, std::optional<r8> scale,
                                std::optional<r8> wx, std::optional<r8> wy, genomic_context& cx) {
    create_gma22_densem(X, Y, R, scale.value_or(1.0), wx.value_or(1.0), wy.value_or(-1.0), cx.msg);
}
inline void create_gma22_densem(const densem& X, const densem& Y, densem& R, std::optional<r8> scale = std::nullopt,
                                std::optional<r8> wx = std::nullopt, std::optional<r8> wy = std::nullopt) {
    // The optionals are forwarded still empty, so the default weights are written in the context
    // form and nowhere else.
    create_gma22_densem(X, Y, R, scale, wx, wy, default_context());
}
inline void create_gma22_dense_symm(const densem& X, const densem& Y, dense_symm& R, std::optional<r8> scale,
                                    std::optional<r8> wx, std::optional<r8> wy, genomic_context& cx) {
    // The weights default as for the dense target; if one set of defaults changes, the three
    // create_gma22 forms should change together, or the same call would give different matrices by
    // storage type.
    create_gma22_dense_symm(X, Y, R, scale.value_or(1.0), wx.value_or(1.0), wy.value_or(-1.0), cx.msg);
}
inline void create_gma22_dense_symm(const densem& X, const densem& Y, dense_symm& R,
                                    std::optional<r8> scale = std::nullopt, std::optional<r8> wx = std::nullopt,
                                    std::optional<r8> wy = std::nullopt) {
    create_gma22_dense_symm(X, Y, R, scale, wx, wy, default_context());
}
inline void create_gma22_sparse_hashm(const densem& X, const densem& Y, sparse_hashm& R, std::optional<r8> scale,
                                      std::optional<r8> wx, std::optional<r8> wy, genomic_context& cx) {
    // A hash target needs more than the dense ones: the storage block it is made under and the
    // pedigree side go along with the weights.
    create_gma22_sparse_hashm(X, Y, R, scale.value_or(1.0), wx.value_or(1.0), wy.value_or(-1.0), cx.msg, cx.storage,
                              cx.ped);
}
inline void create_gma22_sparse_hashm(const densem& X, const densem& Y, sparse_hashm& R,
                                      std::optional<r8> scale = std::nullopt, std::optional<r8> wx = std::nullopt,
                                      std::optional<r8> wy = std::nullopt) {
    create_gma22_sparse_hashm(X, Y, R, scale, wx, wy, default_context());
}
/// The order of a hash under the pedigree codes of the genotyped animals (cx.ped.genid).
inline i4 hash_order(std::string_view who, i4 n, const genomic_context& cx) {
    // The qualifier selects the routine in relfile. This form has the same name and the same
    // number of arguments, and differs just in taking the context where the routine takes the
    // codes.
    return relfile::hash_order(who, n, cx.ped.genid);
}

// ---- genomic terms in A-inverse and mixed-model matrices ----------------------------------------
// The hash targets are the caller's, made by the caller under the process default block (the
// set-up makes none of them), so these forms add under that block.  A table made by a form
// on the context (the hashes of create_gma22_sparse_hashm, NRM_SPARSE_HASHM and
// READGmA22_SPARSE_HASHM, made under cx.storage) goes to the routines with cx.storage.
inline void AddGimA22i_ainv_sparse_hashm(const densem& GimA22i, r8 w, sparse_hashm& Ainv,
                                         std::optional<bool> nonzero_only, genomic_context& cx) {
    // sparsem::settings() is evaluated at each call, so the add runs under the default block as it
    // stands then. An absent nonzero_only counts as false.
    AddGimA22i_ainv_sparse_hashm(GimA22i, w, Ainv, nonzero_only.value_or(false), sparsem::settings(), cx.ped);
}
// A dense target has no storage block, so the pedigree side is all that is taken from the context.
inline void AddGimA22i_ainv_densem(const densem& GimA22i, r8 w, densem& Ainv, std::optional<bool> nonzero_only,
                                   genomic_context& cx) {
    AddGimA22i_ainv_densem(GimA22i, w, Ainv, nonzero_only.value_or(false), cx.ped);
}
// The context is unnamed because nothing of it is used; it is there so that the three targets can
// be called alike. The routine does not return, and neither may this form.
[[noreturn]] inline void AddGimA22i_ainv_dense_symm(const densem& GimA22i, r8 w, dense_symm& Ainv,
                                                    std::optional<bool> nonzero_only, genomic_context&) {
    // value_or yields a plain bool, which matches the routine exactly. Passing the optional itself
    // would not select it, since the routine and the form without a context both take four
    // arguments and differ in this last type.
    AddGimA22i_ainv_dense_symm(GimA22i, w, Ainv, nonzero_only.value_or(false));
}
inline void AddGimA22i_ainv_sparse_hashm(const densem& GimA22i, r8 w, sparse_hashm& Ainv,
                                         std::optional<bool> nonzero_only = std::nullopt) {
    AddGimA22i_ainv_sparse_hashm(GimA22i, w, Ainv, nonzero_only, default_context());
}
inline void AddGimA22i_ainv_densem(const densem& GimA22i, r8 w, densem& Ainv,
                                   std::optional<bool> nonzero_only = std::nullopt) {
    AddGimA22i_ainv_densem(GimA22i, w, Ainv, nonzero_only, default_context());
}
[[noreturn]] inline void AddGimA22i_ainv_dense_symm(const densem& GimA22i, r8 w, dense_symm& Ainv,
                                                    std::optional<bool> nonzero_only = std::nullopt) {
    AddGimA22i_ainv_dense_symm(GimA22i, w, Ainv, nonzero_only, default_context());
}
// The three optionals are independent and become false, 0.0 and 0 when absent. Setting skip_small
// alone therefore leaves the threshold at 0.0; a caller who wants another limit has to give both.
inline void add_g_usr_gs_hash_densem(sparse_hashm& MME, i4 e0, VecView<const i4> address, i4 ncorr, i4 ntrait,
                                     const densem& GimA22i, r8 w, std::optional<bool> skip_small,
                                     std::optional<r8> threshold, std::optional<i4> report, genomic_context& cx) {
    add_g_usr_gs_hash_densem(MME, e0, address, ncorr, ntrait, GimA22i, w, skip_small.value_or(false),
                             threshold.value_or(0.0), report.value_or(0), sparsem::settings(), cx.params, cx.ped);
}
inline void add_g_usr_gs_hash_densem(sparse_hashm& MME, i4 e0, VecView<const i4> address, i4 ncorr, i4 ntrait,
                                     const densem& GimA22i, r8 w, std::optional<bool> skip_small = std::nullopt,
                                     std::optional<r8> threshold = std::nullopt,
                                     std::optional<i4> report = std::nullopt) {
    add_g_usr_gs_hash_densem(MME, e0, address, ncorr, ntrait, GimA22i, w, skip_small, threshold, report,
                             default_context());
}
// The dense counterpart has no skip, threshold or report arguments and needs no storage block; the
// parameters and the pedigree side are still taken from the context.
inline void add_g_usr_gs_densem_mme(densem& MME, i4 e0, VecView<const i4> address, i4 ncorr, i4 ntrait,
                                    const densem& GimA22i, r8 w, genomic_context& cx) {
    add_g_usr_gs_densem_mme(MME, e0, address, ncorr, ntrait, GimA22i, w, cx.params, cx.ped);
}
inline void add_g_usr_gs_densem_mme(densem& MME, i4 e0, VecView<const i4> address, i4 ncorr, i4 ntrait,
                                    const densem& GimA22i, r8 w) {
    add_g_usr_gs_densem_mme(MME, e0, address, ncorr, ntrait, GimA22i, w, default_context());
}
// Takes the two matrices R and Q with nlev in place of the single GimA22i, and has no optional
// arguments. As the hash is the caller's, the default block is used here too.
inline void add_g_usr_gs_rect_hash(sparse_hashm& MME, i4 e0, VecView<const i4> address, i4 ncorr, i4 ntrait,
                                   i4 nlev, const Mat<r8>& R, const Mat<r8>& Q, r8 w, genomic_context& cx) {
    add_g_usr_gs_rect_hash(MME, e0, address, ncorr, ntrait, nlev, R, Q, w, sparsem::settings(), cx.params, cx.ped);
}
inline void add_g_usr_gs_rect_densem(densem& MME, i4 e0, VecView<const i4> address, i4 ncorr, i4 ntrait, i4 nlev,
                                     const Mat<r8>& R, const Mat<r8>& Q, r8 w, genomic_context& cx) {
    // Same arguments as the hash form less the storage block, so a caller can change the type of
    // MME without touching the rest of the call.
    add_g_usr_gs_rect_densem(MME, e0, address, ncorr, ntrait, nlev, R, Q, w, cx.params, cx.ped);
}
inline void add_g_usr_gs_rect_hash(sparse_hashm& MME, i4 e0, VecView<const i4> address, i4 ncorr, i4 ntrait,
                                   i4 nlev, const Mat<r8>& R, const Mat<r8>& Q, r8 w) {
    add_g_usr_gs_rect_hash(MME, e0, address, ncorr, ntrait, nlev, R, Q, w, default_context());
}
inline void add_g_usr_gs_rect_densem(densem& MME, i4 e0, VecView<const i4> address, i4 ncorr, i4 ntrait, i4 nlev,
                                     const Mat<r8>& R, const Mat<r8>& Q, r8 w) {
    add_g_usr_gs_rect_densem(MME, e0, address, ncorr, ntrait, nlev, R, Q, w, default_context());
}
// A single element is added under the same default block as the whole-matrix adds above, so both
// kinds of call can be used on one hash.
inline void add_el_hashm_genotyped(r8 value, i4 i, i4 j, sparse_hashm& A, genomic_context& cx) {
    add_el_hashm_genotyped(value, i, j, A, sparsem::settings(), cx.ped);
}
inline void add_el_hashm_genotyped(r8 value, i4 i, i4 j, sparse_hashm& A) {
    add_el_hashm_genotyped(value, i, j, A, default_context());
}

// ---- statistics of vectors ----------------------------------------------------------------------
inline r8 vector_corr_verbose(CVec x, CVec y, std::optional<r8> var_x, std::optional<r8> var_y,
                              const genomic_context& cx) {
    // The variances stay optional down to the routine, so leaving one out is not the same as
    // passing 0. The forms of this section have no counterpart on default_context(); the caller
    // names the context.
    return vector_corr_verbose(x, y, var_x, var_y, cx.msg);
}
inline r8 Compute_corr(CVec x, CVec y, std::optional<r8> var_x, std::optional<r8> var_y, const genomic_context& cx) {
    return Compute_corr(x, y, var_x, var_y, cx.msg);
}
// The message level is the one thing taken from the context, which can therefore be const.
inline r8 compute_cov(CVec x, CVec y, const genomic_context& cx) { return compute_cov(x, y, cx.msg); }
inline r8 Compute_corr_v2(CVec x, CVec y, std::optional<bool> messages, genomic_context& cx) {
    // messages goes on unresolved beside cx.msg, so the routine sees both the caller's wish, if
    // there is one, and the general level. cx is not const here, unlike in the three forms above,
    // and cx.gstate is handed over as well.
    return Compute_corr_v2(x, y, messages, cx.gstate, cx.msg);
}

}  // namespace kx::grm
