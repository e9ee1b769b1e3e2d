// Products with the numerator relationship matrix A (or the relationship matrix with
// metafounders) and its columns, without forming the matrix.  Namespace kx::ped.
//
// Vectors are bare arrays of doubles, element 1 at p[0]; blocks of k vectors are k x N
// column-major (the k values of one code adjacent).  The pedigree is parents first.
// Without metafounders a parent code outside 1..n is unknown and counts as F = 0; with
// metafounders at n+1..n+m a parent code lies in 1..n+m or is unknown (0 or below), and an
// unknown parent's Mendelian term is that of F = -1 (mendelian_variance_mf), as in the
// A-inverse.
//
// Thread safety: no state; calls may run concurrently on distinct work arrays.
#pragma once

#include "pedigree/pedigree.hpp"

namespace kx::ped {

/// x = A v (n entries); q work (n).  n <= 0 leaves x and q untouched.
void a_times_vector_standard(i4 n, const PedArray& ped, const InbVec& F, r8* x, const r8* v, r8* q);
/// x = A v with metafounders at n+1..n+m (x cleared over xlen entries first).
void a_times_vector_mf(i4 n, const PedArray& ped, const InbVec& F, r8* x, i8 xlen, const r8* v, r8* q,
                       const Mat<r8>& gamma);
/// The same with the metafounders numbered 1..m and the animals m+1..S (S columns of ped).
void a_times_vector_mf_first(const PedArray& ped, const InbVec& F, r8* x, i8 xlen, const r8* v, i8 vlen,
                             const Mat<r8>& gamma);
/// Row r of X = product with row r of V (k x (n+m)); d the Mendelian sampling variances.
void a_times_matrix_mf(i4 n, const PedArray& ped, const r8* d, i4 k, r8* X, const r8* V, r8* Q,
                       const Mat<r8>& gamma);

/// Column e of A (x, q of n+m entries); parents outside 1..n unknown.
void a_column_standard(i4 n, const PedArray& ped, const r8* d, i4 e, r8* x, r8* q, i4 m, const Mat<r8>& gamma);
/// Column e of the relationship matrix with metafounders.
void a_column_mf(i4 n, const PedArray& ped, const r8* d, i4 e, r8* x, r8* q, i4 m, const Mat<r8>& gamma);
void a_column_mf2(i4 n, const PedArray& ped, const r8* d, i4 e, r8* x, r8* q, i4 m, const Mat<r8>& gamma);
/// Row r of X = column ids[r-1] (k x (n+m)).
void a_columns_mf(i4 n, const PedArray& ped, const r8* d, i4 k, const i4* ids, r8* X, r8* Q, const Mat<r8>& gamma);

/// Backward pieces over first..last (q 1-based at q[0]).
void propagate_up_add_standard(i4 n, const PedArray& ped, i4 first, i4 last, r8 c, r8* q);
void propagate_up_standard(i4 n, const PedArray& ped, i4 first, i4 last, r8* q);
void propagate_up_add_mf(i4 n, const PedArray& ped, i4 first, i4 last, r8 c, r8* q);
void propagate_up_mf(i4 n, const PedArray& ped, i4 first, i4 last, r8* q);

}  // namespace kx::ped
