// Dense kernels for small symmetric (co)variance and relationship matrices.
//
// Vocabulary
//   full matrix    kx::Mat<T>, column-major; its order n is the number of rows, and the
//                  kernels that need a square matrix stop when it is not.  Indices in the
//                  formulas below are 1-based and relative to the first element, whatever
//                  lower bounds the Mat carries.
//   packed vector  kx::Vec<T> holding the upper triangle row by row, which is the lower
//                  triangle column by column.  Element (r,c), r <= c, sits at
//                  packed_pos(r,c,n) = (r-1)n - r(r-1)/2 + c (1-based, relative to the
//                  first element of the vector):
//
//                      n = 3:   | 1 2 3 |
//                               |   4 5 |      positions of (r,c), r <= c
//                               |     6 |
//
//                  A vector of length L is a matrix of order packed_order(L), the largest n
//                  with n(n+1)/2 <= L; elements after the first n(n+1)/2 are not part of it.
//   semidefinite   Cholesky A = L L' in which a pivot d with |d| < pivot_tolerance (an
//   Cholesky       absolute 1e-10) is dropped: row and column i become zero and the pivot
//                  is not counted in the rank.  A pivot d <= -1e-10 stops the run with
//                  " Matrix not semipositive-definite, row " and the row; a pivot that is
//                  not a number stops the run with a message naming the routine.
//
// Precisions: every kernel is one template over T = float or double, explicitly
// instantiated for both; the _r4/_r8 names are thin forwarders.  Single-precision members
// do their element arithmetic in float and widen only the pivot before comparing it with
// the double tolerance, except where a routine says it computes in double.
//
// In-place members return the rank (the number of kept pivots); function members return
// new arrays and leave their arguments unchanged.  Scratch storage belongs to each call.
// Nothing here keeps state between calls, so calls on distinct arguments may run
// concurrently.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/array.hpp"

namespace kx::dense {

/// Absolute pivot tolerance shared by the semidefinite Cholesky kernels, rank_chol and
/// the "close to zero" bound of bend_eigen.
inline constexpr double pivot_tolerance = 1.0e-10;

// ---------------------------------------------------------------- packed storage
/// n(n+1)/2 in 64-bit arithmetic.
constexpr i8 packed_size(i8 n) { return n > 0 ? n * (n + 1) / 2 : 0; }
/// Largest n with n(n+1)/2 <= len (exact, 64-bit); 0 for len <= 0.
i8 packed_order(i8 len);
/// 1-based position of (i,j) in a packed matrix of order n; (i,j) and (j,i) are the same.
constexpr i8 packed_pos(i8 i, i8 j, i8 n) {
    if (i > j) { i8 t = i; i = j; j = t; }
    return (i - 1) * n - i * (i - 1) / 2 + j;
}

/// Fills a (order n = rows of a) as the symmetric matrix held by the first n(n+1)/2
/// elements of x; a is zeroed first.
template <class T> void unpack_packed(const Vec<T>& x, Mat<T>& a);
inline void unpack_packed_r8(const Vec<r8>& x, Mat<r8>& a) { unpack_packed(x, a); }
inline void unpack_packed_r4(const Vec<r4>& x, Mat<r4>& a) { unpack_packed(x, a); }
inline void unpack_r8(const Vec<r8>& x, Mat<r8>& a) { unpack_packed(x, a); }
inline void unpack_r4(const Vec<r4>& x, Mat<r4>& a) { unpack_packed(x, a); }

// ---------------------------------------------------------------- semidefinite Cholesky
/// a := L (lower triangular, zero above the diagonal); returns the rank.
template <class T> i4 chol_sub(Mat<T>& a);
/// New array holding L; a unchanged.
template <class T> Mat<T> chol_fn(const Mat<T>& a);
/// x := U = L' packed; trailing elements untouched; returns the rank.
template <class T> i4 chol_packed_sub(Vec<T>& x);
/// New vector of x's length holding U packed, then x's trailing elements.
template <class T> Vec<T> chol_packed_fn(const Vec<T>& x);

inline i4 chol_sub_r8(Mat<r8>& a) { return chol_sub(a); }
inline i4 chol_sub_r4(Mat<r4>& a) { return chol_sub(a); }
inline Mat<r8> chol_fn_r8(const Mat<r8>& a) { return chol_fn(a); }
inline Mat<r4> chol_fn_r4(const Mat<r4>& a) { return chol_fn(a); }
inline i4 chol_packed_sub_r8(Vec<r8>& x) { return chol_packed_sub(x); }
inline i4 chol_packed_sub_r4(Vec<r4>& x) { return chol_packed_sub(x); }
inline Vec<r8> chol_packed_fn_r8(const Vec<r8>& x) { return chol_packed_fn(x); }
inline Vec<r4> chol_packed_fn_r4(const Vec<r4>& x) { return chol_packed_fn(x); }

// ---------------------------------------------------------------- generalized inverse
/// a := G, the generalized inverse through the semidefinite factor: rows and columns of
/// dropped pivots are zero, the rest is the inverse of the kept principal submatrix, so
/// A G A = A.  Only the lower triangle of a is read; G is exactly symmetric.  Returns the rank.
template <class T> i4 ginv_sub(Mat<T>& a);
template <class T> Mat<T> ginv_fn(const Mat<T>& a);
template <class T> i4 ginv_packed_sub(Vec<T>& x);
template <class T> Vec<T> ginv_packed_fn(const Vec<T>& x);

inline i4 ginv_sub_r8(Mat<r8>& a) { return ginv_sub(a); }
inline i4 ginv_sub_r4(Mat<r4>& a) { return ginv_sub(a); }
inline Mat<r8> ginv_fn_r8(const Mat<r8>& a) { return ginv_fn(a); }
inline Mat<r4> ginv_fn_r4(const Mat<r4>& a) { return ginv_fn(a); }
inline i4 ginv_packed_sub_r8(Vec<r8>& x) { return ginv_packed_sub(x); }
inline i4 ginv_packed_sub_r4(Vec<r4>& x) { return ginv_packed_sub(x); }
inline Vec<r8> ginv_packed_fn_r8(const Vec<r8>& x) { return ginv_packed_fn(x); }
inline Vec<r4> ginv_packed_fn_r4(const Vec<r4>& x) { return ginv_packed_fn(x); }

// ---------------------------------------------------------------- solves by the semidefinite factor
/// Solve A x = b for one right-hand side through the semidefinite factor.  Rows of
/// dropped pivots give x(i) = 0 and their b(i) is never read; the other components
/// solve the system restricted to the kept pivots.  No error for a singular A or an
/// inconsistent b.  Right-hand sides shorter than the order stop the run.
///
/// In place: a := L (as chol_sub), b := x over its whole length (entries after n are
/// zeroed); returns the rank.
template <class T> i4 solve_sub(Mat<T>& a, Vec<T>& b);
/// New vector of length n; a and b unchanged.
template <class T> Vec<T> solve_fn(const Mat<T>& a, const Vec<T>& b);
/// Packed A: x (length m >= n, b holding >= m entries) := the solution, entries after n
/// zero; p and b unchanged; returns the rank.
template <class T> i4 solve_packed_sub(const Vec<T>& p, const Vec<T>& b, Vec<T>& x);
/// Packed A: new vector of the length of b holding the solution.
template <class T> Vec<T> solve_packed_fn(const Vec<T>& p, const Vec<T>& b);
/// Full A kept: x (length m >= n, b holding >= m entries) := the solution; a and b
/// unchanged; returns the rank.
template <class T> i4 solve_keep(const Mat<T>& a, const Vec<T>& b, Vec<T>& x);
/// factorize true: exactly solve_sub(a, x).  factorize false: a already holds L (from an
/// earlier call); only the two substitutions run, a is only read (its diagonal and lower
/// triangle), a row whose diagonal is not > 0 counts as dropped, and the rank is 0.
template <class T> i4 solve_reuse(Mat<T>& a, Vec<T>& x, bool factorize = true);

inline i4 solve_sub_r8(Mat<r8>& a, Vec<r8>& b) { return solve_sub(a, b); }
inline i4 solve_sub_r4(Mat<r4>& a, Vec<r4>& b) { return solve_sub(a, b); }
inline Vec<r8> solve_fn_r8(const Mat<r8>& a, const Vec<r8>& b) { return solve_fn(a, b); }
inline Vec<r4> solve_fn_r4(const Mat<r4>& a, const Vec<r4>& b) { return solve_fn(a, b); }
inline i4 solve_packed_sub_r8(const Vec<r8>& p, const Vec<r8>& b, Vec<r8>& x) { return solve_packed_sub(p, b, x); }
inline i4 solve_packed_sub_r4(const Vec<r4>& p, const Vec<r4>& b, Vec<r4>& x) { return solve_packed_sub(p, b, x); }
inline Vec<r8> solve_packed_fn_r8(const Vec<r8>& p, const Vec<r8>& b) { return solve_packed_fn(p, b); }
inline Vec<r4> solve_packed_fn_r4(const Vec<r4>& p, const Vec<r4>& b) { return solve_packed_fn(p, b); }
inline i4 solve_keep_r8(const Mat<r8>& a, const Vec<r8>& b, Vec<r8>& x) { return solve_keep(a, b, x); }
inline i4 solve_keep_r4(const Mat<r4>& a, const Vec<r4>& b, Vec<r4>& x) { return solve_keep(a, b, x); }
inline i4 solve_reuse_r8(Mat<r8>& a, Vec<r8>& x, bool factorize = true) { return solve_reuse(a, x, factorize); }
inline i4 solve_reuse_r4(Mat<r4>& a, Vec<r4>& x, bool factorize = true) { return solve_reuse(a, x, factorize); }

// ---------------------------------------------------------------- pseudo-determinant
/// (product of the non-zero diagonal entries of the semidefinite factor)^2, always
/// computed in double on a copy: the determinant of the principal submatrix on the kept
/// pivots (1 when none is kept).  Single members round the double result once.
template <class T> T pdet(const Mat<T>& a);
template <class T> T pdet_packed(const Vec<T>& x);

inline r8 pdet_r8(const Mat<r8>& a) { return pdet(a); }
inline r4 pdet_r4(const Mat<r4>& a) { return pdet(a); }
inline r8 pdet_packed_r8(const Vec<r8>& x) { return pdet_packed(x); }
inline r4 pdet_packed_r4(const Vec<r4>& x) { return pdet_packed(x); }

// ---------------------------------------------------------------- packing, identity, diagonals
/// p(packed_pos(c,r,n)) = a(r,c) for c <= r: the diagonal and lower triangle of a are
/// read.  p must hold at least n(n+1)/2 elements (stops otherwise).
template <class T> void pack(const Mat<T>& a, Vec<T>& p);
/// New packed vector of length n(n+1)/2 (same elements as pack).
template <class T> Vec<T> pack_fn(const Mat<T>& a);
/// n x n identity, n = rows of a (its other extent is not used).
template <class T> Mat<T> identity(const Mat<T>& a);
template <class T> Mat<T> identity(i8 n);
/// Diagonal a(i,i), i = 1..n, of a square matrix.
template <class T> Vec<T> diag(const Mat<T>& a);
/// n x n matrix with v on the diagonal, n = size of v.
template <class T> Mat<T> diag_matrix(const Vec<T>& v);

inline void pack_r8(const Mat<r8>& a, Vec<r8>& p) { pack(a, p); }
inline void pack_r4(const Mat<r4>& a, Vec<r4>& p) { pack(a, p); }
inline Mat<r8> identity_r8(const Mat<r8>& a) { return identity(a); }
inline Mat<r4> identity_r4(const Mat<r4>& a) { return identity(a); }
inline Vec<r8> diag_r8(const Mat<r8>& a) { return diag(a); }
inline Vec<r4> diag_r4(const Mat<r4>& a) { return diag(a); }
inline Mat<r8> diag_matrix_r8(const Vec<r8>& v) { return diag_matrix(v); }
inline Mat<r4> diag_matrix_r4(const Vec<r4>& v) { return diag_matrix(v); }

// ---------------------------------------------------------------- printers
/// Writes the optional title (alone on a line to the channel; without a channel as a
/// free-format line on standard output), then each row i through one formatted write
/// of a(i,1..n) with the format text (default "(10I12/)" for integers, "(10g12.4/)" for
/// reals), to the channel or standard output.  Nothing more for n < 1.
template <class T>
void print_matrix(const Mat<T>& a, std::optional<std::string_view> title = std::nullopt,
                  std::optional<std::string_view> fmt = std::nullopt, std::optional<int> unit = std::nullopt);
/// Unpacks (order packed_order of the length) and prints as print_matrix.
template <class T>
void print_packed(const Vec<T>& x, std::optional<std::string_view> title = std::nullopt,
                  std::optional<std::string_view> fmt = std::nullopt, std::optional<int> unit = std::nullopt);

inline void print_int_matrix(const Mat<i4>& a, std::optional<std::string_view> title = std::nullopt,
                             std::optional<std::string_view> fmt = std::nullopt, std::optional<int> unit = std::nullopt) {
    print_matrix(a, title, fmt, unit);
}
inline void print_int8_matrix(const Mat<i8>& a, std::optional<std::string_view> title = std::nullopt,
                              std::optional<std::string_view> fmt = std::nullopt, std::optional<int> unit = std::nullopt) {
    print_matrix(a, title, fmt, unit);
}
inline void print_matrix_r4(const Mat<r4>& a, std::optional<std::string_view> title = std::nullopt,
                            std::optional<std::string_view> fmt = std::nullopt, std::optional<int> unit = std::nullopt) {
    print_matrix(a, title, fmt, unit);
}
inline void print_matrix_r8(const Mat<r8>& a, std::optional<std::string_view> title = std::nullopt,
                            std::optional<std::string_view> fmt = std::nullopt, std::optional<int> unit = std::nullopt) {
    print_matrix(a, title, fmt, unit);
}
inline void print_packed_r4(const Vec<r4>& x, std::optional<std::string_view> title = std::nullopt,
                            std::optional<std::string_view> fmt = std::nullopt, std::optional<int> unit = std::nullopt) {
    print_packed(x, title, fmt, unit);
}
inline void print_packed_r8(const Vec<r8>& x, std::optional<std::string_view> title = std::nullopt,
                            std::optional<std::string_view> fmt = std::nullopt, std::optional<int> unit = std::nullopt) {
    print_packed(x, title, fmt, unit);
}

// ---------------------------------------------------------------- products, symmetry, trace
/// Kronecker product with the second argument giving the scalars: result block (i,k) is
/// y(i,k) * x, i.e. Y (x) X, of order (p r) x (q s) for x p x q and y r x s.
template <class T> Mat<T> kron(const Mat<T>& x, const Mat<T>& y);
/// y = S x for the packed symmetric S of order n = size of x (S holds >= n(n+1)/2).
template <class T> Vec<T> packed_matvec(const Vec<T>& s, const Vec<T>& x);
/// Exact symmetry of the n x n matrix, diagonal included: any unequal pair or NaN fails.
template <class T> bool is_symmetric(const Mat<T>& a);
/// Sum of a(i,i), i = 1..min(rows, cols), in the matrix's precision.
template <class T> T trace(const Mat<T>& a);

inline Mat<r8> kron_r8(const Mat<r8>& x, const Mat<r8>& y) { return kron(x, y); }
inline Mat<r4> kron_r4(const Mat<r4>& x, const Mat<r4>& y) { return kron(x, y); }
inline Vec<r8> packed_matvec_r8(const Vec<r8>& s, const Vec<r8>& x) { return packed_matvec(s, x); }
inline Vec<r4> packed_matvec_r4(const Vec<r4>& s, const Vec<r4>& x) { return packed_matvec(s, x); }
inline bool is_symmetric_r8(const Mat<r8>& a) { return is_symmetric(a); }
inline bool is_symmetric_r4(const Mat<r4>& a) { return is_symmetric(a); }
inline r8 trace_r8(const Mat<r8>& a) { return trace(a); }
inline r4 trace_r4(const Mat<r4>& a) { return trace(a); }

// ---------------------------------------------------------------- LAPACK drivers
/// Thin drivers with the behaviour of the LAPACK95 LA_SYEV / LA_GESV calls used here:
/// no status argument, so an error writes the driver's name and its error indicator and
/// stops the run.
namespace drv {
/// Symmetric eigen-decomposition (job "V", upper triangle): a := orthonormal
/// eigenvectors as columns, w := eigenvalues in ascending order (resized to n).
/// A solver failure (indicator > 0) or a non-square a (-1) stops the run.
template <class T> void la_syev(Mat<T>& a, Vec<T>& w);
/// LU solve with partial pivoting: a := its LU factors, b := A^-1 b.  Stops with
/// indicator -1 (a not square), -2 (b of the wrong length) or i > 0 (zero pivot i).
template <class T> void la_gesv(Mat<T>& a, Mat<T>& b);
}  // namespace drv

// ---------------------------------------------------------------- inverses by linear solve
/// General inverses and solves through la_gesv, always computed in double precision
/// (single-precision members convert their inputs and round the results once).
template <class T> Mat<T> inverse_fn(const Mat<T>& a);
template <class T> void inverse_sub(Mat<T>& a);
template <class T> Vec<T> lu_solve_fn(const Mat<T>& a, const Vec<T>& b);
template <class T> void lu_solve_sub(const Mat<T>& a, const Vec<T>& b, Vec<T>& x);

inline Mat<r8> inverse_fn_r8(const Mat<r8>& a) { return inverse_fn(a); }
inline Mat<r4> inverse_fn_r4(const Mat<r4>& a) { return inverse_fn(a); }
inline void inverse_sub_r8(Mat<r8>& a) { inverse_sub(a); }
inline void inverse_sub_r4(Mat<r4>& a) { inverse_sub(a); }
inline Vec<r8> lu_solve_fn_r8(const Mat<r8>& a, const Vec<r8>& b) { return lu_solve_fn(a, b); }
inline Vec<r4> lu_solve_fn_r4(const Mat<r4>& a, const Vec<r4>& b) { return lu_solve_fn(a, b); }
inline void lu_solve_sub_r8(const Mat<r8>& a, const Vec<r8>& b, Vec<r8>& x) { lu_solve_sub(a, b, x); }
inline void lu_solve_sub_r4(const Mat<r4>& a, const Vec<r4>& b, Vec<r4>& x) { lu_solve_sub(a, b, x); }

// ---------------------------------------------------------------- eigenvalue-based operations
/// Default threshold of check_pd: the single-precision literal 1e-5 widened to double.
inline constexpr double check_pd_default_threshold = static_cast<double>(1.0e-5f);

/// Positive-definiteness test with repair.  Rows and columns that are exactly empty
/// (sum of squares of row and column zero) are left out.  A passes when t <= the
/// smallest eigenvalue (t = threshold, default 1e-5f).  Otherwise it fails: when given,
/// the message is written as a free-format line, and A is rebuilt as V diag(w) V' after
/// every eigenvalue with w_i / w_max < t became t w_max.  When the largest eigenvalue is
/// not positive no repair exists: a line reports it and A is left unchanged.  `listing`
/// writes the eigenvalues ("eigenvalues", and "eigenvalues after" a repair).
/// Returns the failure flag; never stops except when the eigen solver fails.
bool check_pd(Mat<r8>& a, std::optional<std::string_view> message = std::nullopt,
              std::optional<double> threshold = std::nullopt, bool listing = false);

/// Shrinks the eigenvalues towards their mean (w_i := 0.99f w_i + 0.01f mean) and
/// rebuilds A; eigenvalues all <= pivot_tolerance are first set to 0.01f.
void bend_eigen(Mat<r8>& a, bool listing = false);
/// Product / sum of natural logarithms of the eigenvalues above 1e-50 (0 when none).
r8 det_eigen_r8(const Mat<r8>& a);
r8 logdet_eigen_r8(const Mat<r8>& a);
/// v := a, then la_syev on v (w ascending, v's columns orthonormal eigenvectors).
void eigen_r8(const Mat<r8>& a, Vec<r8>& w, Mat<r8>& v);
/// As eigen_r8 on a double copy, rounded once to single into w and v.
void eigen_r4(const Mat<r4>& a, Vec<r4>& w, Mat<r4>& v);
/// Lines of up to 9 values through "(100g13.5/)"; nothing for an empty vector.
void print_eigenvalues(const Vec<r8>& w);
/// Number of kept pivots of the semidefinite Cholesky of a copy of a.
template <class T> i4 rank_chol(const Mat<T>& a);
inline i4 rank_chol_r8(const Mat<r8>& a) { return rank_chol(a); }
inline i4 rank_chol_r4(const Mat<r4>& a) { return rank_chol(a); }

}  // namespace kx::dense
