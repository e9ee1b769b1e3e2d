// The A22 relationship module (namespace kx::a22): the sparse A-inverse of a sub-pedigree by
// Henderson's rules split into the blocks of non-genotyped animals and groups (1) and of
// genotyped animals (2); the dense A22 by relationship products; the matrix Q2 of group
// contributions; the module timer.
//
// Positions: 1..g genotyped animals (in list order), g+1..n non-genotyped animals, n+1..n+u
// groups (unknown parent groups, or metafounders when `mf` is true).
//
// Thread safety: the dense A22 and Q2 forms open their own OpenMP regions.  The timed forms
// take the module's stopwatch last (clk::Stopwatch; the genomic module passes its one
// stopwatch, the one the APY code takes too); without it they use clk::default_stopwatch().
// A stopwatch is unlocked: use it from one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pedigree/pedigree.hpp"
#include "pedigree/subp.hpp"
#include "storage/types.hpp"
#include "util/clock.hpp"

namespace kx::sparseop {
struct sparseop_shared;
}

namespace kx::a22 {

using ped::PedArray;
using sparsem::sparse_hashm;
using sparsem::sparse_ija;

/// Components of the A22-inverse: A22^-1 = omega^-1 (Ai22 - Ai21 Ai11^-1 Ai21'), with Ai11
/// held as its factor.  Filled exactly when Ai22.n >= 1.
struct a22ic {
    i4 ngen = 0;       ///< g genotyped animals
    i4 nnongen = 0;    ///< h non-genotyped animals
    i4 nupg = 0;       ///< u groups
    i4 option = 0;     ///< the metafounder flag as given (-1 true, 0 absent or false)
    r8 omega = 1.0;    ///< factor applied by a22ic_scale
    sparse_ija Ai11f;  ///< factor of Ai11 in elimination order (solve_ija_factor layout)
    sparse_ija Ai11;   ///< upper triangle, order h+u
    sparse_ija Ai22;   ///< upper triangle, order g
    sparse_ija Ai21;   ///< g rows, h+u columns (m), rows sorted
    Vec<i4> iperm;     ///< row i of Ai11 at factor position iperm(i)
    Vec<r8> A22iD;     ///< diagonal of the A22-inverse (Monte-Carlo or exact)
    r8 logdetAinv = 0.0;
    r8 logdetAi11 = 0.0;
};

/// Empties the record (log-determinants reset too).
void a22ic_reset(a22ic& r);
/// Scales the represented A22-inverse by f (Ai22 by f, Ai21 by sqrt f); f <= 0 stops.
void a22ic_scale(r8 f, a22ic& r);

/// Fills the record from a sub-pedigree: Henderson's rules, the block split and the
/// factorization of Ai11 (a private factorization: the interface is reset afterwards).  A
/// genotyped ID listed twice stops with the ID, a negative group code with "ERROR:
/// compute_a22_inverse_components: negative UPG code" (also through get_a22_inverse_components).
/// The hash blocks of the rules are made and filled under the settings block storage; the
/// form without it uses the process default block.
void compute_a22_inverse_components(const ped::Subp& s, a22ic& r, std::optional<bool> mf, const Mat<r8>* gammainv,
                                    bool remove_upg, i4 verbosity, sparsem::storage_settings& storage);
inline void compute_a22_inverse_components(const ped::Subp& s, a22ic& r, std::optional<bool> mf = std::nullopt,
                                           const Mat<r8>* gammainv = nullptr, bool remove_upg = false,
                                           i4 verbosity = 0) {
    compute_a22_inverse_components(s, r, mf, gammainv, remove_upg, verbosity, sparsem::settings());
}
/// The same after extracting the genotyped animals with their ancestors from a pedigree.
void get_a22_inverse_components(const Vec<i4>& genid, const PedArray& ped, const Vec<r8>& F, a22ic& r,
                                std::optional<bool> mf = std::nullopt, const Mat<r8>* gammainv = nullptr,
                                bool remove_upg = false, std::optional<i4> depth = std::nullopt, i4 verbosity = 0);
/// Hash blocks to compressed rows; Ai11 factorized and exported; iperm(perm(k)) = k.
/// g < 1 stops the run; a rank below h+u gives a warning.
void split_ainverse_blocks(i4 g, i4 h, i4 u, sparse_hashm& Ai11h, sparse_hashm& Ai21h, sparse_hashm& Ai22h,
                           sparse_ija& Ai11, sparse_ija& Ai21, sparse_ija& Ai22, sparse_ija& Ai11f, Vec<i4>& iperm,
                           r8& logdetAi11, i4 verbosity = 0);
/// The same with the sparse interface's settings sh (back end, KOLT threads) of the caller;
/// the factorization uses a state of its own, so the interface's default state is not touched.
void split_ainverse_blocks(i4 g, i4 h, i4 u, sparse_hashm& Ai11h, sparse_hashm& Ai21h, sparse_hashm& Ai22h,
                           sparse_ija& Ai11, sparse_ija& Ai21, sparse_ija& Ai22, sparse_ija& Ai11f, Vec<i4>& iperm,
                           r8& logdetAi11, i4 verbosity, sparseop::sparseop_shared& sh);
/// A compressed-row matrix as a dense table (symmetric from its upper triangle when m < 1).
void print_ija_dense(const sparse_ija& A, std::optional<std::string_view> caption = std::nullopt);

/// Y := beta Y + alpha A22^-1 X over the c columns of X (r x c, column-major, leading
/// dimensions ldx, ldy); beta = 0 assigns.  The columns go in blocks of at most 64, each
/// through one pass of the factor of Ai11; the nthreads threads take one block each and walk
/// the factor together.  Each column equals the vector product of that column, on any number
/// of threads.
void A22I_TIMES_MATRIX(r8 alpha, const sparse_ija& Ai11f, const sparse_ija& Ai21, const sparse_ija& Ai22,
                       const Vec<i4>& iperm, const Mat<r8>& X, r8 beta, Mat<r8>& Y, i4 nthreads = 1);
void A22IC_TIMES_MATRIX(r8 alpha, const a22ic& r, const Mat<r8>& X, r8 beta, Mat<r8>& Y, i4 nthreads = 1);
/// y := beta y + alpha A22^-1 x (serial).
void A22I_TIMES_VECTOR(r8 alpha, const sparse_ija& Ai11f, const sparse_ija& Ai21, const sparse_ija& Ai22,
                       const Vec<i4>& iperm, const r8* x, r8 beta, r8* y, i4 nthreads = 1);
void A22IC_TIMES_VECTOR(r8 alpha, const a22ic& r, const r8* x, r8 beta, r8* y);
void A22IC_ADD_TIMES_MATRIX(Mat<r8>& Y, r8 alpha, const a22ic& r, const Mat<r8>& X, i4 nthreads = 1);
void A22IC_ADD_TIMES_VECTOR(r8* y, r8 alpha, const a22ic& r, const r8* x, i4 nthreads = 1);
void A22I_ADD_TIMES_MATRIX(Mat<r8>& Y, r8 alpha, const sparse_ija& Ai11f, const sparse_ija& Ai21,
                           const sparse_ija& Ai22, const Vec<i4>& iperm, const Mat<r8>& X, i4 nthreads = 1);
void A22I_ADD_TIMES_VECTOR(r8* y, r8 alpha, const sparse_ija& Ai11f, const sparse_ija& Ai21, const sparse_ija& Ai22,
                           const Vec<i4>& iperm, const r8* x, i4 nthreads = 1);

// ---- the A22icomponents file (channel 456) ---------------------------------------------------

/// Version 2 of a filled record ("ERROR: a22ic is not allocated" stops when Ai22 is empty).
void save_a22ic(const a22ic& r, const std::string& filename, bool binary = true);
void save_a22ic_v1(const sparse_ija& Ai11f, const sparse_ija& Ai21, const sparse_ija& Ai22, const Vec<r8>& A22iD,
                   const Vec<i4>& iperm, const std::string& filename, bool binary, r8 omega);
void save_a22ic_v2(const sparse_ija& Ai11f, const sparse_ija& Ai21, const sparse_ija& Ai22, const Vec<r8>& A22iD,
                   const Vec<i4>& iperm, const std::string& filename, bool binary, r8 omega);
/// Reads the sections the file holds; A22iD and iperm must have the file's sizes.  A
/// truncated or inconsistent file stops the run; only a missing tag is the normal end.
void read_a22ic(sparse_ija& Ai11f, sparse_ija& Ai21, sparse_ija& Ai22, Vec<r8>& A22iD, Vec<i4>& iperm,
                const std::string& filename, bool binary, r8& omega);
/// Resets the record, then reads the file into it.
void load_a22ic(a22ic& r, const std::string& filename, bool binary = true, i4 verbosity = 0);

// ---- xorshift-128 and the Monte-Carlo diagonal ---------------------------------------------

std::uint32_t xorshift128_step(std::uint32_t& x, std::uint32_t& y, std::uint32_t& z, std::uint32_t& w);
void xorshift_rademacher(i4 n, r8* v, std::uint32_t& x, std::uint32_t& y, std::uint32_t& z, std::uint32_t& w);
void xorshift_rademacher_matrix(i4 n, Mat<r8>& V, std::uint32_t& x, std::uint32_t& y, std::uint32_t& z,
                                std::uint32_t& w);
void xorshift_default_seeds(std::uint32_t& x, std::uint32_t& y, std::uint32_t& z, std::uint32_t& w);
/// Estimate of diag(A22^-1) from N sign vectors (exact diag(Ai22) when block 1 is empty).
/// Sample s draws from its own stream (the seeds and s mixed into a state); the samples go
/// through the block product and their terms are added in sample order, so the estimate does
/// not depend on the thread count.  N < 1 stops the run.
void COMPUTE_A22INVERSE_DIAG_SAMPLING_1A(const sparse_ija& Ai11f, const sparse_ija& Ai21, const sparse_ija& Ai22,
                                         const Vec<i4>& iperm, i4 N, Vec<r8>& diag, const i4* seeds = nullptr,
                                         i4 nthreads = 1, i4 verbosity = 0);
void compute_a22inverse_diag(a22ic& r, i4 N, const i4* seeds = nullptr, i4 nthreads = 1, i4 verbosity = 0);

/// Henderson's rules into the three 'u' hash blocks (Ai11h and Ai21h of order n+u, Ai22h of
/// order g), made and filled under the settings block storage (the form without it: the
/// process default block).  With `mf` a parent code 0 is an unknown parent (weight 2,
/// F = 0); the Gamma-inverse block is added when given, and its log-determinant whenever it
/// is positive definite.
void compute_sparse_ainverse(i4 g, const PedArray& rped, const Vec<i4>& ped2gen, const Vec<r8>& rf,
                             sparse_hashm& Ai11h, sparse_hashm& Ai22h, sparse_hashm& Ai21h, r8& logdetAinv, bool mf,
                             const Mat<r8>* gammainv, bool remove_upg, i4 verbosity,
                             sparsem::storage_settings& storage);
inline void compute_sparse_ainverse(i4 g, const PedArray& rped, const Vec<i4>& ped2gen, const Vec<r8>& rf,
                                    sparse_hashm& Ai11h, sparse_hashm& Ai22h, sparse_hashm& Ai21h, r8& logdetAinv,
                                    bool mf = false, const Mat<r8>* gammainv = nullptr, bool remove_upg = false,
                                    i4 verbosity = 0) {
    compute_sparse_ainverse(g, rped, ped2gen, rf, Ai11h, Ai22h, Ai21h, logdetAinv, mf, gammainv, remove_upg, verbosity,
                            sparsem::settings());
}
/// The bare rules into matrices the caller has initialised, added under the settings block
/// storage they were initialised under.
void compute_sparse_ainverse_into(i4 g, const PedArray& rped, const Vec<i4>& ped2gen, const Vec<r8>& rf,
                                  sparse_hashm& Ai11h, sparse_hashm& Ai21h, sparse_hashm& Ai22h, r8& logdetAinv,
                                  bool mf, bool remove_upg, sparsem::storage_settings& storage);

/// Dense A22 (g x g, column-major Mat) by one relationship product per column.
void COMPUTE_DENSE_A22_STANDARD(i4 g, const Vec<i4>& genid, const PedArray& ped, const Vec<r8>& F, Mat<r8>& A22,
                                i4 threads = 1);
void COMPUTE_DENSE_A22_MF(i4 g, const Vec<i4>& genid, const PedArray& ped, const Vec<r8>& F, const Mat<r8>& gamma,
                          Mat<r8>& A22, i4 threads = 1);

/// Q2 (g x u) for listed animals of a full pedigree (any order): one forward pass over the
/// listed animals and their ancestors (each ancestor's row formed once).
void COMPUTE_DENSE_Q2_FULL(const PedArray& ped, const Vec<i4>& list, Mat<r8>& Q2, i4 threads = 1, i4 verbosity = 0,
                           clk::Stopwatch& sw = clk::default_stopwatch());
void compute_dense_q2_subped(const ped::Subp& s, Mat<r8>& Q, i4 verbosity = 0,
                             clk::Stopwatch& sw = clk::default_stopwatch());
void compute_dense_q_all(const PedArray& ped, Mat<r8>& Q);
/// Path walk: adds value halved per generation to q(group) for every path from k.
void add_group_fractions(i4 k, const PedArray& ped, i4 n, r8 value, Vec<r8>& q);
/// Module timer: "sta"/"beg" restart (seconds 0); other keys read the seconds.
double a22_timer(std::string_view key, clk::Stopwatch& sw = clk::default_stopwatch());

}  // namespace kx::a22
