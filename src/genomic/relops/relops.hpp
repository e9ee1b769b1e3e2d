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
//              ped.genid(k) is its renumbered (pedigree) code, the animal's level in an
//              animal effect and its row of the A-inverse.
//   equations  level l of effect e for trait t is equation (address(e) + l - 1) ntrait + t.
//
// Argument order: matrices written first where the routine makes one, then what is read,
// options, and last the sub-records of the module's state the routine reads (message
// level, pedigree side, ...).  Their forms on the genomic context, and the forms without
// one that use default_context(), are in genomic/setup/relops_forms.hpp.  Every failure
// writes its message and stops the run (kx::stop).
// Thread safety: the state records are used by one thread; the dense methods and the check
// run threaded inside BLAS/LAPACK.
#pragma once

#include <optional>
#include <string_view>

#include "genomic/apy/apy.hpp"
#include "genomic/grm/descriptors.hpp"
#include "genomic/grm/genotypes.hpp"
#include "genomic/grm/matrices.hpp"
#include "genomic/grm/options.hpp"
#include "genomic/grm/pedigree_side.hpp"
#include "params/params.hpp"
#include "sparse/sparseop.hpp"
#include "storage/types.hpp"
#include "util/clock.hpp"

namespace kx::grm {

using sparsem::dense_symm;
using sparsem::densem;
using sparsem::sparse_hashm;

// ---- inverses -----------------------------------------------------------------------------------
/// What the inverses read besides their arguments: the message level (above 0 the wall
/// times), the tolerance of the generalized inverses (OPTION tol_ginv) and the sparse
/// interface's settings of the sparse method.  The context forms pass cx.msg,
/// cx.opt.g.tol_ginv and cx.sparse.
struct inverse_settings {
    i4 msg;
    r8 tol_ginv;
    sparseop::sparseop_shared& sparse;
};
/// result := inverse of source by method which (source unchanged; result of source's order).
/// Methods 3 and 4 print "   rank: " and the rank.  An unknown method stops with
/// "Wrong option Create Inverse" (result then holds the copy of source).
void create_inverse(densem& result, const densem& source, i4 which, const inverse_settings& s);
/// x := inverse of the square array x, in place, by methods 3-7 or 9; any other method
/// stops with "Wrong option Create Inverse in create_inverse_direct()" (x unchanged).
void create_inverse_direct(Mat<r8>& x, i4 which, const inverse_settings& s);
/// A := inverse of the symmetric matrix given by the upper triangle of A (the lower one is
/// not read), by the sparse factorization: one solve per unit vector, solution k stored as
/// row k.  The factorization is made for the call and released at its end.
void dorvik_sparse_inverse(densem& A, sparseop::sparseop_shared& sparse);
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
/// in-memory kernel.  Under opt.snpapy mat.snpapy_gpp and snpapy_gppi receive Gpp and its
/// inverse in both triangles; under opt.savePmatrix the file "Pmatrix" is written (codes of
/// ped).  The kernels' times go on the module's stopwatch (timer A).
void apy_inverse_timed(apy::apy& a, std::optional<i4> trace, std::optional<i4> block_size, std::optional<i4> method,
                       std::optional<r8> value, i4 msg, const apy_options& opt, genomic_matrices& mat,
                       const pedigree_side& ped, clk::Stopwatch& stopwatch);
/// Gi := the dense APY inverse of the dense G (order: the genotyped animals of a).
void apy_dense_ginverse_timed(densem& Gi, const densem& G, const apy::apy& a, i4 trace, i4 msg,
                              clk::Stopwatch& stopwatch);
/// The APY Cholesky kernel, stamped with the wall time; it ends the run.
[[noreturn]] void apy_cholesky_timed(const apy::apy& a, i4 trace, i4 msg);
/// The text file "Pmatrix": P = inv(Gpp) Gpy recovered from the inverse blocks of a, one
/// line "(4I12,F20.8)" per core ii and noncore jj (ii, jj, their renumbered codes, P).
/// A noncore gyy that is zero or not finite stops the run before the file is touched.
void PRINTPMATRIX(const apy::apy& a, const pedigree_side& ped);

// ---- flagged samples and G - A22 ----------------------------------------------------------------
/// Row and column l of M := those of the identity for every genotyped animal l whose status
/// code (genotypes.animal_status; codes not set count as 0) is above 0.  M must have the
/// order of the genotyped animals (ped.ngen), else the run stops.  Above message level 0
/// the count of flagged samples is written.
void RemoveFromGenotyped(densem& M, i4 msg, const genotype_state& genotypes, const pedigree_side& ped);
/// R := scale (wx X + wy Y), every element (defaults scale 1, wx 1, wy -1).  Orders that
/// differ stop the run (R unchanged).  Above message level 0 the start and the time are
/// written.
void create_gma22_densem(const densem& X, const densem& Y, densem& R, r8 scale, r8 wx, r8 wy, i4 msg);
/// The same over the upper triangle (i <= j) into a packed matrix of order n, and into a hash
/// (default capacity, upper kind) under the pedigree codes of the two animals, smaller code
/// first; zeros are stored too.  The hash is indexed by pedigree codes, so its order is
/// relfile::hash_order of the codes of the pedigree side ped: the largest code of the n
/// genotyped animals (n when larger).  The hash is made and filled under the settings block
/// storage alone.
void create_gma22_dense_symm(const densem& X, const densem& Y, dense_symm& R, r8 scale, r8 wx, r8 wy, i4 msg);
void create_gma22_sparse_hashm(const densem& X, const densem& Y, sparse_hashm& R, r8 scale, r8 wx, r8 wy, i4 msg,
                               sparsem::storage_settings& storage, const pedigree_side& ped);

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

// ---- genomic terms in A-inverse and mixed-model matrices ----------------------------------------
// GimA22i is of order n (genotyped animals); id(k) = ped.genid(k).  Targets change only
// through their add operations (add_hashm / add_densem), which check the indices.  The
// genetic block g of a pair (e1, e2, t1, t2) is model.g(e0, t1 + nt (e1-1), t2 + nt (e2-1)),
// nt = model.ntrait; a pair is skipped unless both effects are in the model for their
// trait (model.eff_pos).  Each routine takes the model and the pedigree side it reads, last;
// a hash target comes with the settings block it was made under (storage), by whose rules
// it grows.

/// Ainv(id(i), id(j)) += w GimA22i(i,j) for all i, j (only the non-zero products with
/// nonzero_only; a NaN counts as non-zero).
void AddGimA22i_ainv_sparse_hashm(const densem& GimA22i, r8 w, sparse_hashm& Ainv, bool nonzero_only,
                                  sparsem::storage_settings& storage, const pedigree_side& ped);
void AddGimA22i_ainv_densem(const densem& GimA22i, r8 w, densem& Ainv, bool nonzero_only, const pedigree_side& ped);
/// Not built: stops with "AddGimA22i_ainv_dense_symm: not implemented".
[[noreturn]] void AddGimA22i_ainv_dense_symm(const densem& GimA22i, r8 w, dense_symm& Ainv, bool nonzero_only);

/// For each pair of the group e0..e0+ncorr-1: MME(row, col) += w GimA22i(i,j) g with
/// row = (id(i) + address(e0+e1-1) - 1) ntrait + t1, col = (id(j) + address(e0+e2-1) - 1)
/// ntrait + t2.  skip_small: only elements with threshold < |GimA22i(i,j)| are added; the
/// skipped ones are counted and, with report above 0, printed.
void add_g_usr_gs_hash_densem(sparse_hashm& MME, i4 e0, VecView<const i4> address, i4 ncorr, i4 ntrait,
                              const densem& GimA22i, r8 w, bool skip_small, r8 threshold, i4 report,
                              sparsem::storage_settings& storage, const params::parameter_data& model,
                              const pedigree_side& ped);
void add_g_usr_gs_densem_mme(densem& MME, i4 e0, VecView<const i4> address, i4 ncorr, i4 ntrait,
                             const densem& GimA22i, r8 w, const params::parameter_data& model,
                             const pedigree_side& ped);
/// Not built: stop with "add_g_usr_gs_densem_densem: not implemented" and
/// "add_g_usr_gs_densem_dense_symm: not implemented".
[[noreturn]] void add_g_usr_gs_densem_densem(densem& MME, i4 e0, VecView<const i4> address, i4 ncorr, i4 ntrait,
                                             const densem& GimA22i, r8 w);
[[noreturn]] void add_g_usr_gs_densem_dense_symm(dense_symm& MME, i4 e0, VecView<const i4> address, i4 ncorr,
                                                 i4 ntrait, const densem& GimA22i, r8 w);

/// The terms between the genotyped animals and the last m = R.cols() levels of the effect
/// (c0 = nlev - m): (w R(i,k)) (-g) at (id(i), c0 + k) and w Q(l,k) g at (c0 + l, c0 + k),
/// equation numbers as above; nothing for m = 0.  R is nR x m (nR genotyped animals), Q
/// at least m x m.
void add_g_usr_gs_rect_hash(sparse_hashm& MME, i4 e0, VecView<const i4> address, i4 ncorr, i4 ntrait, i4 nlev,
                            const Mat<r8>& R, const Mat<r8>& Q, r8 w, sparsem::storage_settings& storage,
                            const params::parameter_data& model, const pedigree_side& ped);
void add_g_usr_gs_rect_densem(densem& MME, i4 e0, VecView<const i4> address, i4 ncorr, i4 ntrait, i4 nlev,
                              const Mat<r8>& R, const Mat<r8>& Q, r8 w, const params::parameter_data& model,
                              const pedigree_side& ped);

/// A(i,j) += value.
void add_el_densem(r8 value, i4 i, i4 j, densem& A);
/// A(i,j) += value for j >= i; nothing for j < i.
void add_el_dense_symm(r8 value, i4 i, i4 j, dense_symm& A);
/// A(id(i), id(j)) += value for genotyped positions i and j.
void add_el_hashm_genotyped(r8 value, i4 i, i4 j, sparse_hashm& A, sparsem::storage_settings& storage,
                            const pedigree_side& ped);

}  // namespace kx::grm
