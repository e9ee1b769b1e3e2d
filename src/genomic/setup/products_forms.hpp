// The context forms of the products for the solvers (products): each unpacks the genomic
// context into the sub-records the routine takes and calls it; the forms without a context
// use default_context().  The routines themselves, with their documentation, are in the
// section's headers.
#pragma once

#include <optional>
#include <string_view>

#include "genomic/setup/context.hpp"
#include "genomic/products/products.hpp"

namespace kx::grm {

// ---- products on a dense M ----------------------------------------------------------------------
inline void Ax_g_usr_add_densem_mt(const densem& M, Vec<r8>& y, const Vec<r8>& x, i4 first, const Vec<i4>& addr,
                                   i4 ne, i4 nt, r8 alpha, std::optional<bool> solve, std::optional<i4> msg,
                                   genomic_context& cx) {
    // Empty optionals are settled here, since the routine gets plain values: solve becomes false
    // and msg becomes cx.msg. With cx.msg at 2, an omitted msg gives 2, but an explicit 0 stays 0,
    // because value_or looks at presence and not at the value.
    Ax_g_usr_add_densem_mt(M, y, x, first, addr, ne, nt, alpha, solve.value_or(false), msg.value_or(cx.msg),
                           cx.params, cx.ped, cx.opt.g);
}
// solve comes before msg, and a number converts to bool without complaint: a lone 2 after alpha
// means solve = true, not message level 2. To set just the level, write std::nullopt, 2.
inline void Ax_g_usr_add_densem_mt(const densem& M, Vec<r8>& y, const Vec<r8>& x, i4 first, const Vec<i4>& addr,
                                   i4 ne, i4 nt, r8 alpha, std::optional<bool> solve = std::nullopt,
                                   std::optional<i4> msg = std::nullopt) {
    Ax_g_usr_add_densem_mt(M, y, x, first, addr, ne, nt, alpha, solve, msg, default_context());
}
// code stands between alpha and solve and has no default, so it must be given even where the two
// optionals are left out.
inline void Ax_g_usr_add_densem_mt_genidx(const densem& M, Vec<r8>& y, const Vec<r8>& x, i4 first,
                                          const Vec<i4>& addr, i4 ne, i4 nt, r8 alpha, std::string_view code,
                                          std::optional<bool> solve, std::optional<i4> msg, genomic_context& cx) {
    Ax_g_usr_add_densem_mt_genidx(M, y, x, first, addr, ne, nt, alpha, code, solve.value_or(false),
                                  msg.value_or(cx.msg), cx.params, cx.ped, cx.opt.g);
}
inline void Ax_g_usr_add_densem_mt_genidx(const densem& M, Vec<r8>& y, const Vec<r8>& x, i4 first,
                                          const Vec<i4>& addr, i4 ne, i4 nt, r8 alpha, std::string_view code,
                                          std::optional<bool> solve = std::nullopt,
                                          std::optional<i4> msg = std::nullopt) {
    Ax_g_usr_add_densem_mt_genidx(M, y, x, first, addr, ne, nt, alpha, code, solve, msg, default_context());
}
// [[noreturn]] promises that control does not come back, so the routine called below has to end by
// throwing or terminating; returning would be undefined behaviour. Statements placed after a call
// are never reached, and y must not be counted on as a result.
[[noreturn]] inline void Ax_g_usr_add_mt_dense_symm(const dense_symm& M, Vec<r8>& y, const Vec<r8>& x, i4 first,
                                                    const Vec<i4>& addr, i4 ne, i4 nt, r8 alpha,
                                                    std::optional<bool> solve, std::optional<i4> msg,
                                                    genomic_context& cx) {
    // The one use of the context is the fallback for msg; cx.params, cx.ped and cx.opt.g are not
    // passed, unlike in the densem products.
    Ax_g_usr_add_mt_dense_symm(M, y, x, first, addr, ne, nt, alpha, solve.value_or(false), msg.value_or(cx.msg));
}
[[noreturn]] inline void Ax_g_usr_add_mt_dense_symm(const dense_symm& M, Vec<r8>& y, const Vec<r8>& x, i4 first,
                                                    const Vec<i4>& addr, i4 ne, i4 nt, r8 alpha,
                                                    std::optional<bool> solve = std::nullopt,
                                                    std::optional<i4> msg = std::nullopt) {
    Ax_g_usr_add_mt_dense_symm(M, y, x, first, addr, ne, nt, alpha, solve, msg, default_context());
}
// Has the same parameters and fallbacks as Ax_g_usr_add_densem_mt, so a caller can change between
// the two by name alone.
inline void Ax_g_usr_add_densem_mt_batch(const densem& M, Vec<r8>& y, const Vec<r8>& x, i4 first,
                                         const Vec<i4>& addr, i4 ne, i4 nt, r8 alpha, std::optional<bool> solve,
                                         std::optional<i4> msg, genomic_context& cx) {
    Ax_g_usr_add_densem_mt_batch(M, y, x, first, addr, ne, nt, alpha, solve.value_or(false), msg.value_or(cx.msg),
                                 cx.params, cx.ped, cx.opt.g);
}
inline void Ax_g_usr_add_densem_mt_batch(const densem& M, Vec<r8>& y, const Vec<r8>& x, i4 first,
                                         const Vec<i4>& addr, i4 ne, i4 nt, r8 alpha,
                                         std::optional<bool> solve = std::nullopt,
                                         std::optional<i4> msg = std::nullopt) {
    Ax_g_usr_add_densem_mt_batch(M, y, x, first, addr, ne, nt, alpha, solve, msg, default_context());
}
// Takes two plain matrices, P and E, with offset and next in place of one densem. There is no
// solve flag, so the first optional after next is msg.
inline void Ax_g_usr_add_densem_mt_extra(const Mat<r8>& P, const Mat<r8>& E, Vec<r8>& y, const Vec<r8>& x,
                                         i4 first, const Vec<i4>& addr, i4 ne, i4 nt, r8 alpha, i4 offset,
                                         i4 next, std::optional<i4> msg, genomic_context& cx) {
    // offset and next are passed on as given, without a range check at this level; they are
    // neighbouring i4 values, so a swapped pair would compile.
    Ax_g_usr_add_densem_mt_extra(P, E, y, x, first, addr, ne, nt, alpha, offset, next, msg.value_or(cx.msg),
                                 cx.params, cx.ped, cx.opt.g);
}
inline void Ax_g_usr_add_densem_mt_extra(const Mat<r8>& P, const Mat<r8>& E, Vec<r8>& y, const Vec<r8>& x,
                                         i4 first, const Vec<i4>& addr, i4 ne, i4 nt, r8 alpha, i4 offset,
                                         i4 next, std::optional<i4> msg = std::nullopt) {
    Ax_g_usr_add_densem_mt_extra(P, E, y, x, first, addr, ne, nt, alpha, offset, next, msg, default_context());
}

// ---- the product through the A22-inverse components ---------------------------------------------
inline void Ax_g_usr_add_densem_mt_noA22i_sparse1(const sparse_ija& Ai11f, const sparse_ija& Ai21,
                                                  const sparse_ija& Ai22, const Vec<i4>& iperm, Vec<r8>& y,
                                                  const Vec<r8>& x, i4 first, const Vec<i4>& addr, i4 ne, i4 nt,
                                                  r8 alpha, std::optional<i4> msg, genomic_context& cx) {
    // The three sparse blocks have the same type, so their order, Ai11f, Ai21, Ai22, is not
    // guarded by the compiler. cx.opt.g is not passed, so this product does not receive those
    // options.
    Ax_g_usr_add_densem_mt_noA22i_sparse1(Ai11f, Ai21, Ai22, iperm, y, x, first, addr, ne, nt, alpha,
                                          msg.value_or(cx.msg), cx.params, cx.ped);
}
// The blocks and iperm come from the caller, while cx.params and cx.ped come from the default
// context; both sides have to describe the same pedigree.
inline void Ax_g_usr_add_densem_mt_noA22i_sparse1(const sparse_ija& Ai11f, const sparse_ija& Ai21,
                                                  const sparse_ija& Ai22, const Vec<i4>& iperm, Vec<r8>& y,
                                                  const Vec<r8>& x, i4 first, const Vec<i4>& addr, i4 ne, i4 nt,
                                                  r8 alpha, std::optional<i4> msg = std::nullopt) {
    Ax_g_usr_add_densem_mt_noA22i_sparse1(Ai11f, Ai21, Ai22, iperm, y, x, first, addr, ne, nt, alpha, msg,
                                          default_context());
}

// ---- the right-hand-side update -----------------------------------------------------------------
inline void update_rhs_solving_g_a(Vec<r8>& rhs, const Vec<r8>& sol, const Vec<r8>& Gold, const Vec<r8>& Aold,
                                   i4 first, const Vec<i4>& addr, i4 ne, i4 nt, const densem& G, const densem& A22,
                                   Vec<r8>& d, const densem* GimA22i, genomic_context& cx) {
    // rhs and d are the two arguments the routine can write to; sol, Gold, Aold, G and A22 are
    // const. There is no message level here. cx.storage comes last, after cx.opt.g, so the order
    // of records differs from NRM_SPARSE_HASHM, where it stands before cx.ped.
    update_rhs_solving_g_a(rhs, sol, Gold, Aold, first, addr, ne, nt, G, A22, d, GimA22i, cx.params, cx.ped,
                           cx.opt.g, cx.storage);
}
// GimA22i is optional through a null pointer, and the null is passed on as it is. G and A22 are
// references and so have to be given in either case.
inline void update_rhs_solving_g_a(Vec<r8>& rhs, const Vec<r8>& sol, const Vec<r8>& Gold, const Vec<r8>& Aold,
                                   i4 first, const Vec<i4>& addr, i4 ne, i4 nt, const densem& G, const densem& A22,
                                   Vec<r8>& d, const densem* GimA22i = nullptr) {
    update_rhs_solving_g_a(rhs, sol, Gold, Aold, first, addr, ne, nt, G, A22, d, GimA22i, default_context());
}
// The context is accepted for a uniform call and ignored. A form without it would repeat the
// routine's own signature, so there is none. Gold is a pointer here, but update_rhs_solving_g_a
// takes it by reference, so a caller going on to that update needs both vectors.
inline void read_aold_gold(Vec<r8>& Aold, Vec<r8>* Gold, genomic_context&) { read_aold_gold(Aold, Gold); }
// The vectors are const here and non-const in read_aold_gold. Whether Gold is null is passed on
// untouched, so saving and reading should agree on it.
inline void save_aold_gold(const Vec<r8>& Aold, const Vec<r8>* Gold, genomic_context&) { save_aold_gold(Aold, Gold); }

// ---- the product with the APY blocks ------------------------------------------------------------
inline void Ax_g_usr_add_mt_apy_blocks(const apy::apy& a, Vec<r8>& y, const Vec<r8>& x, i4 first,
                                       const Vec<i4>& addr, i4 ne, i4 nt, r8 alpha, std::optional<i4> msg,
                                       genomic_context& cx) {
    // Passes cx.opt.apy where the densem products pass cx.opt.g, so settings made in the latter do
    // not come in through this call. msg falls back to cx.msg as in those products, and there is
    // no solve flag.
    Ax_g_usr_add_mt_apy_blocks(a, y, x, first, addr, ne, nt, alpha, msg.value_or(cx.msg), cx.params, cx.ped,
                               cx.opt.apy);
}
// The blocks in a are the caller's, whereas the APY options come from the default context. Blocks
// built under another context need the form above with that context, so that options and pedigree
// match them.
inline void Ax_g_usr_add_mt_apy_blocks(const apy::apy& a, Vec<r8>& y, const Vec<r8>& x, i4 first,
                                       const Vec<i4>& addr, i4 ne, i4 nt, r8 alpha,
                                       std::optional<i4> msg = std::nullopt) {
    Ax_g_usr_add_mt_apy_blocks(a, y, x, first, addr, ne, nt, alpha, msg, default_context());
}

}  // namespace kx::grm
