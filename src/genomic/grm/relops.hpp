// Operations of the genomic module on the dense relationship matrices of the genotyped
// animals: inverses by one of nine methods and their check, the timed APY inverses and the
// P-matrix file, the neutralising of flagged samples, the differences G - A22 and
// Gi - A22i, storage-word checks and small utilities, and the additions of a GimA22i block
// to an A-inverse or to mixed-model equations.
//
// Vocabulary
//   densem     dense square matrix, x(n,n) column-major, 1-based (storage/types.hpp).
//   method     which: 1 semidefinite generalized inverse, 2 LU inverse, 3 own generalized
//              inverse (ginv2, tolerance tol_ginv), 4 pivoted sweep on the packed triangle,
//              5 Gauss-Jordan, 6 Cholesky (BLAS), 7 LU (BLAS), 8 sparse factorization one
//              column at a time, 9 Cholesky (LAPACK).  Every method takes the order of the
//              matrix it is given.
//   genotyped  position k = 1..ngen of a genotyped animal in genotype-file order;
//              cx.ped.genid(k) is its renumbered (pedigree) code, the animal's level in an
//              animal effect and its row of the A-inverse.
//   equations  level l of effect e for trait t is equation (address(e) + l - 1) ntrait + t.
//
// Argument order: matrices written first where the routine makes one, then what is read,
// options, and the genomic_context last; the forms without a context use
// default_context().  Every failure writes its message and stops the run (kx::stop).
// Thread safety: a context is used by one thread; the dense methods and the check run
// threaded inside BLAS/LAPACK.
#pragma once

#include <optional>
#include <string_view>

#include "genomic/grm/context.hpp"
#include "storage/types.hpp"

namespace kx::grm {

using sparsem::dense_symm;
using sparsem::densem;
using sparsem::sparse_hashm;

// ---- inverses -----------------------------------------------------------------------------------
/// result := inverse of source by method which (source unchanged; result of source's order).
/// Methods 3 and 4 print "   rank: " and the rank.  An unknown method stops with
/// "Wrong option Create Inverse" (result then holds the copy of source).
void create_inverse(densem& result, const densem& source, i4 which, genomic_context& cx);
inline void create_inverse(densem& result, const densem& source, i4 which) {
    create_inverse(result, source, which, default_context());
}
/// x := inverse of the square array x, in place, by methods 3-7 or 9; any other method
/// stops with "Wrong option Create Inverse in create_inverse_direct()" (x unchanged).
void create_inverse_direct(Mat<r8>& x, i4 which, genomic_context& cx);
inline void create_inverse_direct(Mat<r8>& x, i4 which) { create_inverse_direct(x, which, default_context()); }
/// A := inverse of the symmetric matrix given by the upper triangle of A (the lower one is
/// not read), by the sparse factorization: one solve per unit vector, solution k stored as
/// row k.  The factorization is made for the call and released at its end.
void dorvik_sparse_inverse(densem& A, genomic_context& cx);
inline void dorvik_sparse_inverse(densem& A) { dorvik_sparse_inverse(A, default_context()); }
/// Free-format line "   Wall time: MM-DD-CCYY  hhh mmm sss mmm" of the local time.
void print_wall_time();

/// Prints how far Xinv X is from the identity: a title line with the descriptor's
/// description, then maxval, minval, trace, the sum of the off-diagonal elements and
/// max |Xinv X - I|.  Changes nothing; matrices of different orders stop the run.
void check_inverse(const densem& X, const densem& Xinv, const matrix_descriptor& d);

// ---- APY inverse wrappers -----------------------------------------------------------------------
/// The blocks of a := those of the APY inverse, stamped with the wall time (message level
/// above 0).  With block_size the blocked kernel runs with it (method and value: the
/// handling of a non-positive Mendelian-sampling value, absent 0 and 1.0); otherwise the
/// in-memory kernel.  Under snpapy cx.mat.snpapy_gpp and snpapy_gppi receive Gpp and its
/// inverse in both triangles; under savePmatrix the file "Pmatrix" is written.
void apy_inverse_timed(apy::apy& a, std::optional<i4> trace, std::optional<i4> block_size, std::optional<i4> method,
                       std::optional<r8> value, genomic_context& cx);
inline void apy_inverse_timed(apy::apy& a, std::optional<i4> trace = std::nullopt,
                              std::optional<i4> block_size = std::nullopt, std::optional<i4> method = std::nullopt,
                              std::optional<r8> value = std::nullopt) {
    apy_inverse_timed(a, trace, block_size, method, value, default_context());
}
/// Gi := the dense APY inverse of the dense G (order: the genotyped animals of a).
void apy_dense_ginverse_timed(densem& Gi, const densem& G, const apy::apy& a, std::optional<i4> trace,
                              genomic_context& cx);
inline void apy_dense_ginverse_timed(densem& Gi, const densem& G, const apy::apy& a,
                                     std::optional<i4> trace = std::nullopt) {
    apy_dense_ginverse_timed(Gi, G, a, trace, default_context());
}
/// The APY Cholesky kernel, stamped with the wall time; it ends the run.
[[noreturn]] void apy_cholesky_timed(const apy::apy& a, std::optional<i4> trace, genomic_context& cx);
[[noreturn]] inline void apy_cholesky_timed(const apy::apy& a, std::optional<i4> trace = std::nullopt) {
    apy_cholesky_timed(a, trace, default_context());
}
/// The text file "Pmatrix": P = inv(Gpp) Gpy recovered from the inverse blocks of a, one
/// line "(4I12,F20.8)" per core ii and noncore jj (ii, jj, their renumbered codes, P).
/// A noncore gyy that is zero or not finite stops the run before the file is touched.
void PRINTPMATRIX(const apy::apy& a, genomic_context& cx);
inline void PRINTPMATRIX(const apy::apy& a) { PRINTPMATRIX(a, default_context()); }

// ---- G - A22 ------------------------------------------------------------------------------------
/// R := scale (wx X + wy Y), every element (defaults scale 1, wx 1, wy -1).  Orders that
/// differ stop the run (R unchanged).
void create_gma22_densem(const densem& X, const densem& Y, densem& R, std::optional<r8> scale, std::optional<r8> wx,
                         std::optional<r8> wy, genomic_context& cx);
inline void create_gma22_densem(const densem& X, const densem& Y, densem& R, std::optional<r8> scale = std::nullopt,
                                std::optional<r8> wx = std::nullopt, std::optional<r8> wy = std::nullopt) {
    create_gma22_densem(X, Y, R, scale, wx, wy, default_context());
}

// ---- storage words and small utilities ----------------------------------------------------------
/// Returns when the descriptor's storage word is word; otherwise stops with
/// "Wrong Type: <description> <file> <storage>".
void check_storage_word(std::string_view word, const matrix_descriptor& d);
inline void check_type_densem(const densem&, const matrix_descriptor& d) { check_storage_word("densem", d); }
inline void check_type_dense_symm(const dense_symm&, const matrix_descriptor& d) {
    check_storage_word("dense_symm", d);
}
inline void check_type_sparse_hashm(const sparse_hashm&, const matrix_descriptor& d) {
    check_storage_word("sparse_hashm", d);
}
/// D := n x n with v(1..n) on the diagonal (empty for n <= 0).  v shorter than n stops.
void densem_from_diagonal(i4 n, densem& D, VecView<const r8> v);
/// True when one of codes(1..n) is 17 (the random type add_an_self); codes beyond the
/// view's length are not read.
bool has_add_an_self(i4 n, VecView<const i4> codes);

}  // namespace kx::grm
