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

}  // namespace kx::dense
