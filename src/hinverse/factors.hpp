// Triangular factors of the genomic relationship matrix G, or of its inverse, and the
// products, solves and reorderings with them.  Namespace kx::hinverse.
//
// Orders of the n = nCore + nNoncore genotyped animals of an APY record:
//   core-first      core animals 1..nCore, then non-core animals (the order of the blocks);
//   noncore-first   non-core animals 1..nNoncore, then core animals;
//   file order      the order of the XrefID file: iperm(k) is the file-order index of the
//                   animal at core-first position k.
//
// The two APY factor forms, held in place in the record's Gpp (lower triangle), Gpy, gyy:
//   APY G factor (CHOLESKY_APYG), core-first, L = [Lpp 0; Gpy' diag(gyy)], L L' = APY G:
//       Lpp Lpp' = Gpp(in), Gpy := inv(Lpp) Gpy(in), gyy(j) := sqrt(m_j) with the
//       conditional variance m_j = gyy(in)(j) - sum_i Gpy(i,j)^2;
//   APY G-inverse factor (cholesky_ApyGi), noncore-first, W = [diag(gyy) 0; Gpy Lp],
//       W W' = the G-inverse blocks given: gyy := sqrt(gyy), Gpy(:,j) := Gpy(:,j) / gyy(j),
//       Lp Lp' = Gpp(in) - Gpy Gpy'.
//   The strict upper triangle of Gpp keeps its input values; nothing reads it.
// Dense factors: a densem whose lower triangle holds F with G = F F' (dense G factor) or
// G-inverse = F F' (dense G-inverse factor).
//
// Vectors and matrices are changed in place.  A vector has at least nCore + nNoncore
// elements (exactly nGen for the file-order reorderings); a matrix holds one right-hand side
// per column, its first extent (at least nCore + nNoncore) being the leading dimension.
// Further elements or rows are left unchanged.  With independent standard normal deviates
// in a block, the file-order operations leave draws of covariance G (dense G factor), G
// (dense G-inverse factor, solve), the APY G (L L') or the inverse of W W'.
//
// Argument order: the factor first, then the vector or block.  Blocks of the wrong size in
// the record, or a dense factor whose order is not the block's row count, stop the run
// (they would be read out of bounds).  Everything runs on the calling thread (BLAS may
// use its own), except the conditional-variance loop of CHOLESKY_APYG.
#pragma once

#include "genomic/apy/apy.hpp"
#include "hinverse/context.hpp"
#include "storage/types.hpp"
#include "util/array.hpp"

namespace kx::hinverse {

using sparsem::densem;

// ---- the APY factorizations ----------------------------------------------------------------

/// The APY G factor in place.  info: 0, or i in 1..nCore when the leading minor of order i
/// of Gpp is not positive definite (Gpy, gyy unchanged), or nCore + j when the conditional
/// variance of non-core animal j is zero or negative (the line "zero or negative Mendelian
/// samplig=" names the first such j; gyy then holds the conditional variances, no root
/// taken).  The variance loop runs on at most nthreads threads.
void CHOLESKY_APYG(apy::apy& a, i4& info, i4 nthreads = 1, hinverse_context& ctx = default_context());
/// The APY G-inverse factor in place.  A gyy element at or below zero (or not a number)
/// stops the run with "cholesky_ApyGi: too small Gyy - stop." before anything changes.
/// info: the status of the factorization of the core block (0 or the failing minor).
void cholesky_ApyGi(apy::apy& a, i4& info);

// ---- products and solves with the APY factors ----------------------------------------------

void apyg_factor_times_vector(const apy::apy& a, Vec<r8>& x);    ///< x := L x   (core-first)
void apyg_factor_times_matrix(const apy::apy& a, Mat<r8>& X);    ///< X := L X
void apyg_factor_ttimes_vector(const apy::apy& a, Vec<r8>& x);   ///< x := L' x
void apyg_factor_ttimes_matrix(const apy::apy& a, Mat<r8>& X);   ///< X := L' X
void apygi_factor_solve_vector(const apy::apy& a, Vec<r8>& x);   ///< x := inv(W) x  (noncore-first)
void apygi_factor_solve_matrix(const apy::apy& a, Mat<r8>& X);   ///< X := inv(W) X
void apygi_factor_solve_matrix2(const apy::apy& a, Mat<r8>& X);  ///< the same (second entry)
void apygi_factor_tsolve_vector(const apy::apy& a, Vec<r8>& x);  ///< x := inv(W') x
void apygi_factor_tsolve_matrix(const apy::apy& a, Mat<r8>& X);  ///< X := inv(W') X

/// The same on raw storage: ncol right-hand sides of leading dimension ld from x.
void apyg_factor_times(const apy::apy& a, r8* x, i8 ld, i4 ncol, bool transposed);
void apygi_factor_solve(const apy::apy& a, r8* x, i8 ld, i4 ncol, bool transposed);

// ---- reorderings -----------------------------------------------------------------------------

void apy_core_first_to_noncore_first(const apy::apy& a, Vec<r8>& x);
void apy_noncore_first_to_core_first(const apy::apy& a, Vec<r8>& x);
void apy_file_order_to_core_first(const apy::apy& a, Vec<r8>& x);  ///< x(k) := x_old(iperm(k))
void apy_core_first_to_file_order(const apy::apy& a, Vec<r8>& x);  ///< x(iperm(k)) := x_old(k)

// ---- dense factors and the file-order forms of the APY factors ---------------------------------

/// M := its lower Cholesky factor, strict upper triangle zero (also when info > 0, the
/// order of the first leading minor that is not positive definite).
void dense_factor_cholesky(densem& M, i4& info);
/// B := F B (dense G factor).
void dense_factor_times_matrix(const densem& F, Mat<r8>& B);
/// B := inv(F') B (dense G-inverse factor).
void dense_factor_tsolve_matrix(const densem& F, Mat<r8>& B);
/// Second entries of the two dense operations (same arguments and effect).
void dense_factor_times_matrix2(const densem& F, Mat<r8>& B);
void dense_factor_tsolve_matrix2(const densem& F, Mat<r8>& B);
/// B (rows in file order) := P' L P B with the APY G factor.
void apyg_factor_times_matrix_file_order(const apy::apy& a, Mat<r8>& B);
/// B (rows in file order) := P' Q' inv(W') Q P B with the APY G-inverse factor.
void apygi_factor_tsolve_matrix_file_order(const apy::apy& a, Mat<r8>& B);

}  // namespace kx::hinverse
