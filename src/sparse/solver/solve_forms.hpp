// Further forms of the solves and of the sparse inverse on the supernodal factor storage:
// one-vector kernels, Cholesky-form solves with a starting column, kernels for a block of
// right-hand sides (column by column and blocked with dense routines), the masked
// triangular solve, the blocked solve with several right-hand sides, and three more forms
// of the sparse inverse (timed, with computed packed positions, from a Cholesky factor)
// with their packed-block helpers.
//
// Vocabulary (see numeric.hpp for the factor view Sx2Ref and the layouts)
//   rejected   a column flagged in iszero, or whose stored diagonal is not > 0 (NaN
//   column     included): its value becomes 0 and it passes nothing on.
//   factor     every vector and block here is in factor order; the caller permutes
//   order      (rhs_gather_rows / rhs_scatter_rows and friends in numeric.hpp).
//   orientation  trans false: equation j of right-hand side k at X(j,k) (column layout);
//              trans true: at X(k,j) (row-interleaved, one right-hand side per row).
//   exidiag    the 1-based diagonal positions of the storage (EXIDIAG, neq entries), for
//              the kernels that take them; the others compute positions from the layout.
//
// Argument order: the factor view, inputs, in/out, outputs; the order n of the kernels is
// the view's neq.  Kernels return their status: 0 done, 1 refused at entry (n < 1, or a
// count of right-hand sides out of range), as each declaration says.
//
// Thread safety: the kernels keep nothing between calls.  kolt_msolve_trsm reads the
// solver state (last argument) and must not run concurrently with other task entries.
// The timed inverse writes to channel 100 and standard output.
#pragma once

#include "sparse/solver/numeric.hpp"

namespace kx::kolt {

/// Blocks of right-hand sides: element (i, j), 1-based, at data()[(i-1)*inc() + (j-1)*ld()];
/// MatView(data, rows, cols) for column-major storage, MatView::strided for any steps.
using Block2 = MatView<r8>;
using ConstBlock2 = MatView<const r8>;

// ---------------------------------------------------------------- one vector
/// Forward L y = b / backward L' x = y in place; 1 when neq < 1 or nrhs /= 1.
i4 sx2_solve_lower_rhs1(const Sx2Ref& f, i4 nrhs, double* x, bool ldl);
i4 sx2_solve_upper_rhs1(const Sx2Ref& f, i4 nrhs, double* x, bool ldl);
/// Diagonal step of an LDL factor on the one vector x: 0 at once for a Cholesky factor,
/// 1 when neq < 1 or nrhs < 1.
i4 sx2_solve_diag_rhs1(const Sx2Ref& f, i4 nrhs, double* x, bool ldl);
/// The same with an exact-zero shortcut, pivots of packed blocks through exidiag; 1 when
/// neq < 1 (after the Cholesky test).
i4 sx2_solve_diag_skip(const Sx2Ref& f, const i8* exidiag, double* x, bool ldl);

/// x := C^-1 b / C'^-1 b with the Cholesky form C (L, or L D^(1/2)), processing columns
/// from j0 on (j0 outside 1..neq means 1); b and x are the same array or disjoint.
/// The backward form leaves x(1..j0-1) = b.  1 (x untouched) when neq < 1 or nrhs /= 1.
i4 sx2_solve_lower_cform(const Sx2Ref& f, i4 nrhs, const double* b, double* x, bool ldl, i4 j0 = 1);
i4 sx2_solve_upper_cform(const Sx2Ref& f, const i8* exidiag, i4 nrhs, const double* b, double* x, bool ldl,
                         i4 j0 = 1);

// ---------------------------------------------------------------- blocks of right-hand sides
/// Column-by-column forward / backward substitution on nrhs right-hand sides held in X
/// (any strides) in either orientation; 1 when neq < 1 or nrhs < 1.
i4 sx2_solve_lower_2d(const Sx2Ref& f, bool trans, i4 nrhs, Block2 x, bool ldl);
i4 sx2_solve_upper_2d(const Sx2Ref& f, bool trans, i4 nrhs, Block2 x, bool ldl);
/// Diagonal step on a block: 0 at once for a Cholesky factor, 1 when neq < 1 or nrhs < 1.
i4 sx2_solve_diag_2d(const Sx2Ref& f, bool trans, i4 nrhs, Block2 x, bool ldl);
/// Forward substitution on a contiguous block (leading dimension ldx): panel-packed
/// supernodes by dense triangular solves and products per panel (no rejection test inside
/// them), the others column by column; finally every flagged equation is set to 0.
i4 sx2_solve_lower_blas(const Sx2Ref& f, bool trans, i4 nrhs, double* x, i4 ldx, bool ldl);
/// Backward substitution on a contiguous block: dense supernodes column by column,
/// panel-packed ones by masked triangular solves (mask = iszero) and products per panel.
i4 sx2_solve_upper_blas(const Sx2Ref& f, bool trans, i4 nrhs, double* x, i4 ldx, bool ldl);

/// The dense triangular solve with several right-hand sides (the reference column
/// algorithm, arguments as the BLAS routine), where mask(k) true (lowest bit) forces
/// unknown k to 0 so that it passes nothing on (side "R", lower, transposed: it keeps
/// alpha times its input instead).  An illegal argument stops the run with the BLAS
/// error line naming "DTRSM".
void dtrsm_masked(char side, char uplo, char transa, char diag, i4 m, i4 n, double alpha, const double* a, i4 lda,
                  double* b, i4 ldb, const i4* mask);

/// Solve A X = B with the blocked kernels, in the caller's order: B and X have the same
/// extents (neq x nrhs or more for trans false, nrhs x neq or more for trans true); X is
/// zero outside the solutions.  Errors: 3 status, 5 extents, 1 no memory, 13 a kernel
/// refused (nrhs < 1; X is then all zero).
i4 kolt_msolve_trsm(bool trans, i4 nrhs, ConstBlock2 b, Block2 x, i4 verbosity = 0, kolt_state& st = kolt_default_state());

// ---------------------------------------------------------------- sparse inverse forms
/// The inverse sweep with every step of every supernode timed: one line per supernode on
/// channel 100, large ancestor-block lines and nine totals on standard output.
InvmfResult supernodal_sx2_invmf_omp(const Sx2Ref& f, bool ldl, const InvmfOptions& o, const InvmfSizes& z);
/// The inverse sweep without position tables (packed positions from the layout rule); a
/// singular diagonal block of a panel-packed root stops the run with "ERROR: TRTRI".
InvmfResult supernodal_sx2_invmf_v1(const Sx2Ref& f, bool ldl, const InvmfOptions& o, const InvmfSizes& z);
/// The inverse sweep from a Cholesky factor (ldl must be false; else status not_ldl).
InvmfResult supernodal_sx2_invmf_chol(const Sx2Ref& f, bool ldl, const InvmfOptions& o, const InvmfSizes& z);

/// Steps of the timed sweep.  Dense w x w block (ld w) / panel-packed block: d -> sqrt(d)
/// and the entries below scaled by it, for d > 0.
void dense_ldl_to_chol(i4 w, double* a);
void packed_ldl_to_chol(i4 w, i4 P, i4 p, double* a);
/// Z2 (nr x w, ld nr) := the X with X L11 = Z2, given b = -L11 (w x w, ld w, unit diagonal).
void invmf_adjust_z2(i4 nr, i4 w, const double* b, double* z2);
/// Z1(t,t) += 1/d(t) where d(t) > 0.
void invmf_add_inv_d(i4 w, double* z1, const double* d);
/// The in-block recurrence of Z11 with b = -L11; Z1 ends with both triangles.
void invmf_adjust_z1(i4 w, const double* b, double* z1);

/// Lower Cholesky factor of order n, block-packed (block b, E block columns, zero
/// padding) := lower triangle of the inverse of L L'; a singular diagonal block stops the
/// run with "ERROR: TRTRI".
void packed_potri_tiled(i4 n, i4 E, i4 b, double* a);
/// z (m x n, ld ldz) := C * bm (m x n, ld m), C block-packed symmetric of order m.
void packed_symm_mult_v1(i4 m, i4 n, double* z, i4 ldz, const double* c, i4 E, i4 b, const double* bm);
/// Ancestor-block gathers with destination and packed source positions from the layout.
void sx2_gather_ancestor_block_v1(const Sx2Ref& f, i4 nr, const i4* R, double* c);
void sx2_gather_ancestor_packed_v1(const Sx2Ref& f, i4 nr, const i4* R, double* c, i4 E, i4 b);
/// The gathers of numeric.hpp reading panel-packed sources through a 4-byte table of
/// diagonal positions (1-based, neq entries).
void sx2_gather_ancestor_block_i4(const Sx2Ref& f, const i4* diag, i4 nr, const i4* R, double* c);
void sx2_gather_ancestor_packed_i4(const Sx2Ref& f, const i4* diag, i4 nr, const i4* R, double* c, const i8* pd);

/// Block-packed lower Cholesky factor := lower triangle of inv(L L'): the triangular
/// inverse, then (when it succeeded) the product; returns the first non-zero info.
i4 packed_potri_lower(i4 n, double* a, i4 E, i4 b, double* w);
/// z (n x m, ld ldz) := alpha * S * bm (n x m, ld ldb), S block-packed symmetric of order n.
void packed_symm_scaled(i4 n, i4 m, double alpha, const double* s, const double* bm, i4 ldb, double* z, i4 ldz, i4 E,
                        i4 b);
/// 1-based position and leading dimension of block (I, K) of a block-packed matrix;
/// (0, 0) above the diagonal.  4-byte arithmetic, or b*b formed in 8 bytes.
template <class T>
void packed_block_position_t(i4 E, i4 b, i4 I, i4 K, T& pos, T& ld);
inline void packed_block_position(i4 E, i4 b, i4 I, i4 K, i4& pos, i4& ld) { packed_block_position_t(E, b, I, K, pos, ld); }
inline void packed_block_position8(i4 E, i4 b, i4 I, i4 K, i8& pos, i8& ld) { packed_block_position_t(E, b, I, K, pos, ld); }
/// Returns 1.
i4 kolt_one();

}  // namespace kx::kolt
