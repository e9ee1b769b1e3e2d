// The A22-inverse without direct inversion (namespace kx::grm): the genotyped-first
// numbering, the components Ai11 (factorized), Ai21 and Ai22 of the inverse of A over the
// reduced pedigree, the diagonal of A22^-1 by exact solves or by Monte Carlo, and the
// component file.
//
//   A22^-1 = Ai22 - Ai21 Ai11^-1 Ai21'
//
// The components live in the module's A22-inverse record (cx.a22, type a22::a22ic: Ai11f,
// Ai21, Ai22, iperm, A22iD); the products with them and the component file are those of the
// A22 library (genomic/a22).  With every animal genotyped the record holds Ai22 only: Ai11,
// Ai11f, Ai21 and iperm are empty and A22^-1 = Ai22.
//
// The routines take what they read of the module's state last (message level, the section's
// options, the sparse settings, the pedigree side, the A22-inverse record, ...).  Their
// forms on the genomic context, those without one that use default_context(), and the
// set-up step that extracts the reduced pedigree and builds the components
// (create_a22i_components by whichA22) are in genomic/setup/a22i_forms.hpp.
//
// Thread safety: the state records are used from one thread; the diagonal methods open their
// own OpenMP regions, which read the components only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "genomic/a22/a22.hpp"
#include "genomic/apy/apy.hpp"
#include "genomic/grm/descriptors.hpp"
#include "genomic/grm/matrices.hpp"
#include "genomic/grm/options.hpp"
#include "genomic/grm/pedigree_side.hpp"
#include "genomic/grm/redped.hpp"
#include "genomic/relfile/codec.hpp"
#include "sparse/sparseop.hpp"
#include "storage/types.hpp"
#include "util/clock.hpp"

namespace kx::grm {

using sparsem::sparse_hashm;
using sparsem::sparse_ija;

// ---- numbering and small utilities ----------------------------------------------------------

/// map(a) := position of animal a: list(1..ngen) take 1..ngen in list order, the others
/// ngen+1.. in increasing animal number (map sized n by the caller or here).
void genotyped_first_order(const Vec<i4>& list, i4 n, i4 ngen, Vec<i4>& map);
/// map(i) := table(i,4), then the zeros numbered count+1, count+2, ... in row order.
void genotyped_first_order_from_table(const Mat<i4>& table, i4 n, i4 count, Vec<i4>& map);
/// ped.inb := 0..n (n = rows of the module pedigree ped.ped) filled with value, inb(0) = 0.
void reset_inbreeding_vector(r8 value, pedigree_side& ped);
/// One (F10.6) record per diagonal element of A on an open formatted channel.
void write_densem_diagonal(int unit, const sparsem::densem& A);

// ---- xorshift steps ---------------------------------------------------------------------------

/// One step of the 128-bit generator; returns the new w.
std::uint32_t xorshift128_next(std::uint32_t& x, std::uint32_t& y, std::uint32_t& z, std::uint32_t& w);
/// One step of the 32-bit generator; returns the new x.
std::uint32_t xorshift32_next(std::uint32_t& x);

// ---- diagonals of the A22-inverse ---------------------------------------------------------------
//
// Arguments: diag (1..ngen, written), Ai11 (the block itself, for the method through the
// sparse package), Ai21 (ngen x nnongen), Ai22 (upper triangle), Ai11f (the exported factor,
// P Ai11 P' = L D L'), iperm (row c of Ai11 at factor position iperm(c); its length is
// nnongen).  ngen is the order of Ai22.  nthreads < 2 runs on the calling thread; otherwise
// the OpenMP default team.

/// Chooses the method by opt.whichA22iDiag (0 none, 1 and others exact single right-hand
/// side, 2 exact multiple, 3 nothing, 4 Monte Carlo, 5 Monte Carlo multiple).  It reads the
/// message level (above 0 the seeds line), the section's options (whichA22iDiag, seeds) and
/// the sparse interface's settings.
void calc_a22i_diagonals(Vec<r8>& diag, sparse_ija& Ai11, const sparse_ija& Ai21, const sparse_ija& Ai22,
                         const sparse_ija& Ai11f, const Vec<i4>& iperm, i4 nthreads, i4 nMCrounds, i4 nmRHS, i4 msg,
                         const a22i_options& opt, sparseop::sparseop_shared& sparse);
/// Exact, one animal at a time, half solves with the exported factor.
void CALCULATEA22IDIAGONALSEXACT1A(Vec<r8>& diag, const sparse_ija& Ai11f, const sparse_ija& Ai21,
                                   const sparse_ija& Ai22, const Vec<i4>& iperm, i4 nthreads);
/// Exact, one animal at a time, through the sparse package's inverse-factor product on a
/// private factorization of Ai11 (its own ordering; the iperm argument is not used).  The
/// package calls are made one at a time on the calling thread, with the sparse settings given.
void CALCULATEA22IDIAGONALSEXACT1(Vec<r8>& diag, sparse_ija& Ai11, const sparse_ija& Ai21, const sparse_ija& Ai22,
                                  const Vec<i4>& iperm, i4 nthreads, sparseop::sparseop_shared& sparse);
/// Exact, nmRHS animals per half solve, animals sorted by their first factor position.
void CALCULATEA22IDIAGONALSEXACT2(Vec<r8>& diag, const sparse_ija& Ai11f, const sparse_ija& Ai21,
                                  const sparse_ija& Ai22, const Vec<i4>& iperm, i4 nmRHS, i4 nthreads);
/// Monte-Carlo estimate from R sign vectors (one product per vector).  The signs come from
/// one xorshift-128 stream started at (y0, z0, w0, 1) from the seeds (OPTION seeds of the
/// section), vector r taking outputs (r-1) nchunks + 1 .. r nchunks (31 signs per output);
/// the rounds are summed in fixed groups, so the estimate is the same on any team size.
/// R < 1 stops.  Above message level 0 the seeds line.
void CALCULATEA22IDIAGONALSMONTECARLO1A(Vec<r8>& diag, const sparse_ija& Ai11f, const sparse_ija& Ai21,
                                        const sparse_ija& Ai22, const Vec<i4>& iperm, i4 R, i4 nthreads,
                                        const std::array<i4, 4>& seeds, i4 msg);
/// The same vectors in blocks of max(1, nmRHS) through one product with several columns.
void CALCULATEA22IDIAGONALSMONTECARLO2(Vec<r8>& diag, const sparse_ija& Ai11f, const sparse_ija& Ai21,
                                       const sparse_ija& Ai22, const Vec<i4>& iperm, i4 R, i4 nmRHS, i4 nthreads,
                                       const std::array<i4, 4>& seeds, i4 msg);

// ---- the components -----------------------------------------------------------------------------

/// Adds the A-inverse contributions of animals 1..count of a reduced pedigree table (n x 4,
/// columns 2 and 3 the parents; a code outside 1..n is an unknown parent) with inbreeding
/// F(0:n) into the upper-stored hash blocks, routed by position (1..ngen genotyped), under
/// the settings block storage the blocks were initialised under (the form without it: the
/// process default block).
void add_ainverse_contributions(const Mat<i4>& ped, i4 count, i4 ngen, const Vec<i4>& pos, const Vec<r8>& F,
                                sparse_hashm& H11, sparse_hashm& H21, sparse_hashm& H22,
                                sparsem::storage_settings& storage);
inline void add_ainverse_contributions(const Mat<i4>& ped, i4 count, i4 ngen, const Vec<i4>& pos, const Vec<r8>& F,
                                       sparse_hashm& H11, sparse_hashm& H21, sparse_hashm& H22) {
    add_ainverse_contributions(ped, count, ngen, pos, F, H11, H21, H22, sparsem::settings());
}
/// A compressed-row matrix as a dense table of rows x cols, (100F12.5) per row.
void print_ija_dense(const sparse_ija& A, i4 rows, i4 cols);
/// The whole module pedigree (ped.ped, genotyped codes ped.genid) as the reduced pedigree of
/// the A22 methods 1 and 2, with the inbreeding of every animal: from the external file
/// under OPTION external_inbreeding (of opt), else computed (ped.inb is left all zero).
void whole_pedigree_with_inbreeding(redped& rp, i4 msg, const a22i_options& opt, pedigree_side& ped);
/// Builds r's Ai11f, Ai21, Ai22 and iperm from a reduced pedigree the caller made (table,
/// genotyped codes, inbreeding: whole_pedigree_with_inbreeding for the A22 methods 1-2, the
/// pedigree side's reduced pedigree for 3-4; the set-up step create_a22i_components by
/// whichA22 does both); Ai11 is the caller's scratch, emptied on return.  With A22iD, its
/// diagonal is computed by calc_a22i_diagonals.  With every animal genotyped, Ai11, Ai11f,
/// Ai21 and iperm stay empty and the diagonal is that of Ai22.  It reads the message level,
/// the section's options, the sparse settings, the dense A22-inverse (only for the debug
/// comparisons) and the module's stopwatch; its hash blocks are made and filled under the
/// settings block storage.
void create_a22i_components(const redped& rp, sparse_ija& Ai11, Vec<r8>* A22iD, i4 msg, const a22i_options& opt,
                            sparseop::sparseop_shared& sparse, sparsem::storage_settings& storage,
                            const sparsem::densem& dense_A22i, clk::Stopwatch& stopwatch, a22::a22ic& r);

}  // namespace kx::grm

namespace kx::grm {

// ---- the component file ---------------------------------------------------------------------

/// Writes the components ("A22ISP" header, omega, Ai11f, Ai21, Ai22, the permutation of the
/// record a22.iperm, A22iD) in one piece (temporary name, rename); binary records or text
/// lines.
void save_a22i_components(const sparse_ija& Ai11f, const sparse_ija& Ai21, const sparse_ija& Ai22,
                          const Vec<r8>& A22iD, const std::string& filename, bool binary, r8 omega,
                          const a22::a22ic& a22);
/// Reads a file of save_a22i_components (or of the older "Sparse" header) whole, checking
/// every tag, size and index, before anything changes; then the three matrices and
/// a22.iperm are replaced, and the saved diagonal goes into the first entries of A22iD
/// (a count of 0 leaves it as it was); saved_omega receives the omega the file records (the
/// "Sparse" header records none).  omega is the current one (only printed).  With check,
/// the orders must fit ngen (ped.ngen) and the module's count of non-genotyped animals
/// (a22.nnongen when set, else the rows of ped.ped less ngen), a file of a reduced pedigree
/// setting that count.
void read_a22i_components(sparse_ija& Ai11f, sparse_ija& Ai21, sparse_ija& Ai22, Vec<r8>& A22iD,
                          const std::string& filename, bool binary, r8 omega, bool check,
                          std::optional<r8>& saved_omega, const pedigree_side& ped, a22::a22ic& a22);

}  // namespace kx::grm

namespace kx::grm {

// ---- components with metafounders or A22star --------------------------------------------------

/// The components from the A22 library's builder (groups or metafounders in block 1): the
/// record of the builder replaces the A22-inverse record a22 (Ai11f, Ai21, Ai22, iperm,
/// counts, omega 1), Ai11 goes into the caller's scratch.  With A22iD, the Monte-Carlo
/// diagonal (nMCrounds, the seeds and the diagonal thread count of the section's options
/// opt) fills its first entries, whatever whichA22iDiag says.  mf absent counts as true.
/// The builder's times go on the module's stopwatch; its hash blocks are made and filled
/// under the settings block storage.
void a22i_diag_preconditioner(const ped::Subp& s, const ped::MetafoundersInfo& info, sparse_ija& Ai11,
                              Vec<r8>* A22iD, std::optional<bool> mf, i4 msg, const a22i_options& opt,
                              sparsem::storage_settings& storage, clk::Stopwatch& stopwatch, a22::a22ic& a22);

}  // namespace kx::grm

namespace kx::grm {

// ---- the T factor and the M matrix ------------------------------------------------------------

/// T (markers x animals) with (alpha Z'Z + gamma I)^-1 = I/gamma - T'T when gamma != 0, else
/// (alpha Z'Z + beta A22)^-1 = A22^-1/beta - T'T when beta != 0 (alpha, beta, gamma of the
/// G options g); Z is markers x genotyped animals.  The beta form takes A22^-1 from the dense
/// A22i, or with noA22directinv (OPTION of the section) from the components of the record
/// a22, which make_components builds first (the set-up's form builds them by whichA22 and
/// saves them on request).  A failed factorization or triangular inversion stops; with beta
/// and gamma both zero T is left empty.
void CREATET(Mat<r8>& T, const Mat<r8>& Z, const g_options& g, i4 noA22directinv, const sparsem::densem& A22i,
             const a22::a22ic& a22, const std::function<void()>& make_components);

/// C := A B (sizes from the arrays: rows of A, columns of B, columns of A inner).
void dense_matmul(Mat<r8>& C, const Mat<r8>& A, const Mat<r8>& B);
/// M = A22i (G - A22) A22i by the M descriptor d (desc_M_mat): made from mat.GmA22
/// (released) and mat.A22i, saved, and/or read, with the file options (lnewfmt, lbin, the
/// matrix file mode) and the relationship-file codec of the module (its timer the module's
/// stopwatch, its ngen the expected order).
void create_m_matrix(const matrix_descriptor& d, const file_options& files, const relfile::codec& rc,
                     genomic_matrices& mat);

}  // namespace kx::grm

namespace kx::grm {

// ---- genetic groups ---------------------------------------------------------------------------
//
// ped: 2 x n parents (sire row 1, dam row 2); a code n+g is group g, 0 or below unknown.
// Q2: ngen x ngroups, allocated by the caller; column g belongs to code n+g.

/// Q2(k,g) = fraction of genotyped animal genid(k)'s genes from group g, by one forward pass
/// over the animals' ancestry (each ancestor's row formed once).  A code genid(k) = n+g gives
/// 1 in column g, a code of 0 or below a row of zeros.  A group code beyond the columns of
/// Q2 or a loop in the ancestry stops.  Q2 without columns is left as it is.
void CALCULATE_Q2(const ped::PedArray& ped, const Vec<i4>& genid, Mat<r8>& Q2, bool parallel = false);
/// t(g) += w for p = n+g; for an animal p, the contributions of its parents at w/2 each (a
/// walk of every path).
void q2_parent_contribution(i4 p, r8 w, const ped::PedArray& ped, Vec<r8>& t);
/// The same Q2 through the sub-pedigree of the genotyped animals.
void CALCULATE_Q2_SUBPED(const ped::PedArray& ped, const Vec<i4>& genid, Mat<r8>& Q2);

/// The components of an A22-inverse as arguments of the products.
struct a22i_parts {
    const sparse_ija* Ai11f = nullptr;
    const sparse_ija* Ai21 = nullptr;
    const sparse_ija* Ai22 = nullptr;
    const Vec<i4>* iperm = nullptr;
};
/// GQ := gi_weight Gi Q2 (Gi dense, or the APY blocks of apy) + a22i_weight A22^-1 Q2 (A22i
/// dense, or the components when all four are given); QGQ := Q2' GQ.  With zero_first GQ
/// starts at zero (the G-inverse term replaces it anyway).
void gi_times_q_products(const Mat<r8>& Q2, Mat<r8>& GQ, Mat<r8>& QGQ, r8 gi_weight, r8 a22i_weight,
                         const sparsem::densem* Gi = nullptr, const kx::apy::apy* apy = nullptr,
                         const sparsem::densem* A22i = nullptr, const a22i_parts& parts = {}, bool zero_first = true,
                         i4 verbosity = 0);
/// GQ := w ApyGi Q from the blocks, counts and permutation of one APY record (Q and GQ in
/// genotype order with permute, else core-first).  Without Gpy the non-core rows are
/// w diag(gyy) Q and the core rows w Gpp Q; use_Gpy with Gpy not kept stops.
void ApyGi_times_Q(Mat<r8>& GQ, r8 w, const kx::apy::apy& apy, const Mat<r8>& Q, bool permute = true,
                   bool use_Gpy = true);
/// GQ := GQ + w A22^-1 Q through the components.
void A22i_times_Q(Mat<r8>& GQ, r8 w, const sparse_ija& Ai11f, const sparse_ija& Ai21, const sparse_ija& Ai22,
                  const Vec<i4>& iperm, const Mat<r8>& Q);
/// Element (i,j) of A22^-1 from the components (of the record a22 for the first form).
r8 A22i_element(i4 i, i4 j, const a22::a22ic& a22);
r8 A22i_element_ic(i4 i, i4 j, const sparse_ija& Ai11f, const sparse_ija& Ai21, const sparse_ija& Ai22,
                   const Vec<i4>& iperm);

// ---- opposing homozygotes and two matrix functions ----------------------------------------

/// OHM(i,j) = markers where one of animals i, j has genotype 2 and the other 0 (codes 0, 1,
/// 2, 5 missing); animals are the rows of M, or its columns with is_Mp.
void CALCULATE_OHM(const Mat<r8>& M, Mat<r8>& OHM, bool is_Mp = false);
/// R(i,j) = C(i,j) / sqrt(C(i,i) C(j,j)).
Mat<r8> unit_diagonal_scaling(const Mat<r8>& C);
/// y(j) = sum_i x(i) A(i,j).
Vec<r8> vector_times_matrix(const Vec<r8>& x, const Mat<r8>& A);

}  // namespace kx::grm
