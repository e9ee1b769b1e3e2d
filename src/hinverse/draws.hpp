// Random draws of breeding values: standard normal deviates, rows with a small covariance
// V between traits, breeding values of a pedigree with covariance A (x) V, a vector
// transformed by a sparse factor of a precision matrix, and draws with covariance H, the
// single-step relationship matrix.  Namespace kx::hinverse.
//
// Deviates come from the single-precision standard normal generator of the stats module
// (widened to double), from the generator state passed last (the process default record
// when absent); the order in which each operation consumes them is part of its
// behaviour.  Nothing here seeds the generator or keeps state.
//
// Vocabulary
//   sub-pedigree  ped::Subp: positions 1..nsub parents first (rped, rf by position),
//                 iperm(source animal) = position, rgenid(genotyped index) = position,
//                 ped2gen(position) = genotyped index, or above ngen for the others.
//   sparse factor compressed rows of order n; the first entry of row i is D(i), the further
//                 entries M(i, ja(k)) > i of a unit upper-triangular M; Q = M' diag(D) M.
//   H             with 1 the non-genotyped and 2 the genotyped animals: H22 = G,
//                 H12 = A12 inv(A22) G, H11 = A11 - A12 inv(A22) A21
//                 + A12 inv(A22) G inv(A22) A21.
//
// Thread safety: the generator state is used by one thread at a time.
#pragma once

#include "genomic/a22/a22.hpp"
#include "genomic/apy/apy.hpp"
#include "pedigree/subp.hpp"
#include "stats/rng.hpp"
#include "storage/types.hpp"
#include "util/array.hpp"

namespace kx::hinverse {

using randgen::randgen_state;

/// x(i) := deviate for i = 1..n in order (n <= 0: nothing drawn).
void normal_deviates_vector(i4 n, Vec<r8>& x, randgen_state& rng = randgen::state());
/// Every element of X, column by column.
void normal_deviates_matrix(Mat<r8>& X, randgen_state& rng = randgen::state());
/// Each row of X (m x k) an independent N(0, V) draw: X := Z L', Z drawn column by column,
/// L L' = V by the semi-definite Cholesky factorization (a negative pivot stops the run).
void draw_mvnormal_rows(const Mat<r8>& V, Mat<r8>& X, randgen_state& rng = randgen::state());
/// U (N x k, N the source animals of the sub-pedigree, which must hold all of them) :=
/// breeding values with covariance A (x) V, drawn down the pedigree animal by animal and
/// returned in the source numbering.
void draw_bv_from_pedigree(const ped::Subp& subp, const Mat<r8>& V, Mat<r8>& U, randgen_state& rng = randgen::state());
/// x := inv(M) diag(D)^(-1/2) x (a row whose D is exactly 0 is not divided).
void sparse_factor_backsolve(i4 n, const Vec<i4>& ia, const Vec<i4>& ja, const Vec<r8>& a, Vec<r8>& x);
/// d(i) := (g - F(first parent) - F(second parent)) / 4, g = 2 plus 1 per missing parent
/// (a code outside 1..n; its F counts as 0); n = columns of ped.
void mendelian_sampling_d(const ped::PedArray& ped, const Vec<r8>& F, Vec<r8>& d);
/// idx := 0, then the positions i <= n with v(i) > t, ascending, from idx(1).
void indices_above_threshold(i4 n, i4 t, const Vec<i4>& v, Vec<i4>& idx);

/// U (n x k, standard normal deviates in, source numbering) := draws with covariance H.
/// Exactly one genomic factor, with rows and columns in the genotyped order of subp: the
/// dense G factor, the dense G-inverse factor, or an APY record holding the APY G-inverse
/// factor (its file order being that genotyped order).  a22ic holds the components of
/// inv(A22) of the same animals, its factor of Ai11 of order n - ngen.  A missing or a
/// second factor, or sizes that do not agree, stop the run before U is changed.
void draw_bv_from_H(const ped::Subp& subp, const a22::a22ic& a22ic, Mat<r8>& U,
                    const sparsem::densem* Gfactor = nullptr, const sparsem::densem* Gifactor = nullptr,
                    const apy::apy* apy = nullptr);

}  // namespace kx::hinverse
