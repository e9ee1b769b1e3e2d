// Helpers of iterative solving with sparse equations: the link that keeps a compressed-row
// copy of a hash matrix in step with it, the right-hand-side adjustment of one block row
// of a system whose coefficients are C (x) v, the dense solve and update of a block of a
// sparse symmetric system (one step of a block Gauss-Seidel sweep), and the generalized
// inverse of a dense semi-definite matrix with its rank.
//
// Vectors are 1-based views; equations come in blocks of m consecutive entries, block b
// holding entries (b-1) m + 1 .. b m.  Every routine checks its sizes and indices against
// the arrays it is given and stops the run with a message naming itself on a violation.
//
// Thread safety: one thread.  A hash_ija_link belongs to one matrix pair; pairs with their
// own links may be used from different threads.
#pragma once

#include <string_view>
#include <vector>

#include "storage/types.hpp"
#include "util/array.hpp"

namespace kx::hinverse {

/// The link of one hash matrix with its compressed-row copy: slot(k) is the hash slot of
/// the element at position k of ja and a.  It is tied to the two matrices and to the hash
/// table's slot count and filled count; when any of them differs the link is rebuilt.
struct hash_ija_link {
    const sparsem::sparse_hashm* hashm = nullptr;
    const sparsem::sparse_ija* ija = nullptr;
    i8 nel = 0;       ///< slot count of the hash table when the link was built
    i8 filled = 0;    ///< its filled count
    std::vector<i8> slot;
    bool built = false;
};
/// The link of the forms without one.
hash_ija_link& default_hash_ija_link();

/// First use (or a changed matrix): ija := the upper compressed-row form of hashm (each row
/// starting with its diagonal), hashm rebuilt to hold exactly those elements, and the link
/// built.  Later uses: the values of ija refreshed from the hash slots through the link.
/// The hash table is rebuilt and probed under the storage settings st (those it was made
/// under); the forms without st pass the process default settings.
void link_hash_ija(sparsem::sparse_hashm& hashm, sparsem::sparse_ija& ija, hash_ija_link& link,
                   sparsem::storage_settings& st);
inline void link_hash_ija(sparsem::sparse_hashm& hashm, sparsem::sparse_ija& ija, hash_ija_link& link) {
    link_hash_ija(hashm, ija, link, sparsem::settings());
}
inline void link_hash_ija(sparsem::sparse_hashm& hashm, sparsem::sparse_ija& ija) {
    link_hash_ija(hashm, ija, default_hash_ija_link(), sparsem::settings());
}
/// ija := hashm in compressed rows with both triangles stored.
void convert_hash_ija4(sparsem::sparse_ija& ija, const sparsem::sparse_hashm& hashm);
void convert_hash_ija8(sparsem::sparse_ija8& ija, const sparsem::sparse_hashm& hashm);

/// rhs_i -= sum_j C(k, j) (v sol_(j + col_off)) over the stored columns of row k = i - row_off
/// of C; nothing when i <= row_off.  The DIAG member also adds C(k, k) v to diag for each
/// stored element whose global column is i; the SUM members sum over the row before
/// multiplying by v; the per-element members skip stored zeros.
template <class P>
void adjust_rhs_block(i4 i, const sparsem::ija_matrix<P>& C, const Mat<r8>& v, VecView<r8> rhs,
                      VecView<const r8> sol, i4 row_off, i4 col_off);
template <class P>
void adjust_rhs_block_sum(i4 i, const sparsem::ija_matrix<P>& C, const Mat<r8>& v, VecView<r8> rhs,
                          VecView<const r8> sol, i4 row_off, i4 col_off);
void ADJUST_RHS_BLOCK_DIAG_IJA4(i4 i, const sparsem::sparse_ija& C, const Mat<r8>& v, VecView<r8> rhs,
                                VecView<const r8> sol, Mat<r8>& diag, i4 row_off, i4 col_off);
/// The same with C dense: column k of X, all n solution blocks multiplied by v at once.
void ADJUST_RHS_BLOCK_DENSEM(i4 i, const sparsem::densem& X, const Mat<r8>& v, VecView<r8> rhs,
                             VecView<const r8> sol, i4 row_off, i4 col_off);

inline void ADJUST_RHS_BLOCK_IJA4(i4 i, const sparsem::sparse_ija& C, const Mat<r8>& v, VecView<r8> rhs,
                                  VecView<const r8> sol, i4 row_off, i4 col_off) {
    adjust_rhs_block(i, C, v, rhs, sol, row_off, col_off);
}
inline void ADJUST_RHS_BLOCK_IJA8(i4 i, const sparsem::sparse_ija8& C, const Mat<r8>& v, VecView<r8> rhs,
                                  VecView<const r8> sol, i4 row_off, i4 col_off) {
    adjust_rhs_block(i, C, v, rhs, sol, row_off, col_off);
}
inline void ADJUST_RHS_BLOCK_SUM_IJA4(i4 i, const sparsem::sparse_ija& C, const Mat<r8>& v, VecView<r8> rhs,
                                      VecView<const r8> sol, i4 row_off, i4 col_off) {
    adjust_rhs_block_sum(i, C, v, rhs, sol, row_off, col_off);
}
inline void ADJUST_RHS_BLOCK_SUM_IJA8(i4 i, const sparsem::sparse_ija8& C, const Mat<r8>& v, VecView<r8> rhs,
                                      VecView<const r8> sol, i4 row_off, i4 col_off) {
    adjust_rhs_block_sum(i, C, v, rhs, sol, row_off, col_off);
}

/// mode "solve": couplings of rows first..last to x outside the block moved to b, the
/// block's coefficients assembled in D (one triangle suffices) and D y = b(first:last)
/// solved into x(first:last).  mode "update": b(j) -= A(i,j) x(i) for the block's rows i
/// and stored columns j > last.  Trailing blanks of mode do not count; another mode does
/// nothing.
void block_solve_update(const sparsem::sparse_ija& A, VecView<r8> b, VecView<r8> x, i4 first, i4 last, Mat<r8>& D,
                        std::string_view mode);

/// The leading n x n part of a (leading dimension lda = a.rows(); only its lower triangle
/// is read) := a generalized inverse, pivots below tol dropped (their rows and columns
/// zero); rank := the number of accepted pivots.  n < 1: rank = n, a untouched.  A
/// negative tol is refused.
void ginv_tol_rank(Mat<r8>& a, i4 n, i4 lda, r8 tol, i4& rank);

}  // namespace kx::hinverse
