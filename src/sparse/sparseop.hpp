// SPARSEOP: the sparse operation interface (namespace kx::sparseop).
//
// Vocabulary
//   matrix      a symmetric matrix held as its upper triangle with the diagonal in a
//               sparse_ija (sparse_ija8 for the 64-bit twin), 1-based.
//   operation   a word of which the first three characters count, tried in this order:
//               "fac" factorize; "sol" solve; "m_i"/"mti" x := inv(F')x; "mni" x := inv(F)x;
//               "xni" inv(F) on a block; "m_f" x := F x; "inv" sparse inverse in place of
//               the values; "res" reset; "det", "lde" determinant, log-determinant;
//               "sta" statistics; "per" export the ordering; "inp" import an ordering;
//               "exp" export the factor; "sme"/"lme" save/load in memory; "sfi"/"lfi"
//               save/load in a file; "dum" dump the matrix.  Callers write "factorization",
//               "solve", "mninverse", "invert", "ldet", "stat", "perm", "export", "reset".
//               Note: "m_inv_fact_n" begins with "m_i" and so runs inv(F')x.
//   factor      P A P' = L D L' = F F', F = L D^(1/2); perm(k) is the caller's index of
//               the k-th equation in elimination order.  Rejected (zero) pivots give zero
//               rows and columns; RANK tells how many were kept.
//   back end    the supernodal solver KOLT when use_kolt is set (and kolt_available()),
//               otherwise the older package DORVIK.
//   blocks      several vectors are held one per row: element (r,j) of a Mat(nrhs, n)
//               is element j of vector r.
//
// Argument order: operation, matrix, then the optional arguments in one Args record
// (absent = null pointer or empty optional), then the entry's state and the record both
// entries share, last.  Vectors passed by pointer hold
// at least n elements.
//
// The interface keeps one factorization between calls: a caller factorizes once, then
// solves or multiplies as often as it likes, and ends with "reset".  The structure is
// reused while the matrix keeps its order, element count and pattern (checked by a
// fingerprint on every call made outside a parallel region).
//
// Failures: a back-end failure prints its lines and stops the run (kx::stop); a missing
// vector argument stops; a missing DET/PERM/factija prints a line and returns.  The entry
// returns 0, or 1 when the call did nothing useful (missing argument, unknown word, an
// export without a factorization, a load with nothing to load).
//
// Threads: calls that may change the state must not overlap.  "mninverse" on a finished
// factorization may be called from the threads of a parallel loop (KOLT back end): such a
// call changes no module cell and no thread setting of the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "sparse/dorvik.hpp"
#include "storage/types.hpp"
#include "util/array.hpp"

namespace kx::kolt {
struct kolt_state;
kolt_state& kolt_default_state();
}  // namespace kx::kolt

namespace kx::sparseop {

using sparsem::densem;
using sparsem::sparse_hashm;
using sparsem::sparse_ija;
using sparsem::sparse_ija8;

/// The file the older package's ordering writes in the working folder ("fac" through DORVIK
/// leaves it behind): a caller that lists the files of its run names it by this constant.
inline constexpr const char* dorvik_ordering_file = "dorvikm.ord";

/// Optional arguments of the entries (absent when null / empty).
struct Args {
    const r4* RS = nullptr;
    r4* SOL = nullptr;
    r8* DET = nullptr;
    std::optional<i4> PRINT;
    std::optional<i4> MAXMEM;
    i4* RANK = nullptr;
    const r8* RS8 = nullptr;
    r8* SOL8 = nullptr;
    std::optional<i4> UNIT;
    std::optional<bool> preperm;
    std::optional<bool> postperm;
    i4* PERM = nullptr;
    sparse_ija* factija = nullptr;
    sparse_ija8* factija8 = nullptr;  ///< the 64-bit twin's receiving matrix
    std::optional<i4> nrhs;
    const Mat<r8>* MRS8 = nullptr;
    Mat<r8>* MSOL8 = nullptr;
};

/// What both entries share: the back-end switch, KOLT's thread count, and the KOLT
/// instance both drive with the entry whose factorization it holds.
struct sparseop_shared {
    bool use_kolt = false;
    i4 num_threads_kolt = 0;
    i4 kolt_owner = 0;  ///< which entry last put a factorization into KOLT (1 = 32-bit, 2 = 64-bit)
    kolt::kolt_state* solver = &kolt::kolt_default_state();  ///< the KOLT instance
};
/// The record of the process (the default of every entry).
sparseop_shared& sparseop_default_shared();

/// Module state of DORVIKMR4.
struct sparseop_state {
    i4 factor_state = -1;  ///< -1 nothing, 0 work allocated, 1 ordered + symbolic, 2 factorized
    i4 last_order = 0;
    i4 saved_state = -1;
    std::vector<double> dorvik_work;  ///< dorvik_work_size/2+1 doubles when allocated
    bool work_allocated = false;
    i4 dorvik_work_size = 100;
    i4 last_rank = 0;
    // saved copies
    i4 saved_work_size = 0;
    i4 saved_order = -1;  ///< order of the matrix whose factorization was saved
    std::vector<double> saved_work_image;
    std::vector<double> saved_dorvik_state;
    bool saved_image = false;
    // structure key of the matrix of the factorization
    i8 key_nel = -1;
    std::uint64_t key_hash = 0;
    dorvik::dorvik_state pkg;  ///< the older package's state block
    std::shared_ptr<void> kolt_store;  ///< memory copy of the KOLT state
};
sparseop_state& sparseop_default_state();

/// The interface.  Returns 0, or 1 when nothing was done (see the header text).
int DORVIKMR4(std::string_view operation, sparse_ija& ija, const Args& args = {}, sparseop_state& st = sparseop_default_state(),
              sparseop_shared& sh = sparseop_default_shared());
/// DORVIKMR4 with double vectors only; absent preperm/postperm count as true.
int dorvikmr4_vec8(std::string_view operation, sparse_ija& ija, const r8* RS8, r8* SOL8,
                   std::optional<i4> UNIT = std::nullopt, std::optional<i4> PRINT = std::nullopt,
                   std::optional<bool> preperm = std::nullopt, std::optional<bool> postperm = std::nullopt,
                   sparseop_state& st = sparseop_default_state(), sparseop_shared& sh = sparseop_default_shared());

/// Module state of the 64-bit twin.
struct sparseop_state8 {
    i4 factor_state = -1;
    i4 last_order = 0;
    i4 saved_state = -1;
    i4 saved_order = -1;  ///< order of the matrix whose factorization was saved
    i8 key_nel = -1;
    std::uint64_t key_hash = 0;
    std::shared_ptr<void> kolt_store;
};
sparseop_state8& sparseop_default_state8();
/// The 64-bit row-pointer twin (supernodal solver only).
int DORVIKMR4_IA8(std::string_view operation, sparse_ija8& ija, const Args& args = {}, sparseop_state8& st = sparseop_default_state8(),
                  sparseop_shared& sh = sparseop_default_shared());
int dorvikmr4_ia8_vec8(std::string_view operation, sparse_ija8& ija, const r8* RS8, r8* SOL8,
                       std::optional<i4> UNIT = std::nullopt, std::optional<i4> PRINT = std::nullopt,
                       std::optional<bool> preperm = std::nullopt, std::optional<bool> postperm = std::nullopt,
                       sparseop_state8& st = sparseop_default_state8(), sparseop_shared& sh = sparseop_default_shared());

/// True when the supernodal back end is built into the library.
bool kolt_available();
/// num_threads_kolt := n when n > 0, else 1.
void set_num_threads_kolt(i4 n, sparseop_shared& sh = sparseop_default_shared());

// ---------------------------------------------------------------- products and scalings
// Returning products read a sparse_ija/sparse_ija8 as the upper triangle of a symmetric
// matrix (entries below the diagonal are ignored); the accumulating products read it as
// a general matrix.  A hash matrix of kind 'u' is symmetric upper, any other kind general.
// Sizes are checked: a vector or block too short for the matrix stops the run.

std::vector<r8> densem_times_vector(const densem& A, std::span<const r8> x);
std::vector<r8> vector_times_densem(std::span<const r8> x, const densem& A);
std::vector<r8> hashm_times_vector(const sparse_hashm& A, std::span<const r8> x);
std::vector<r8> vector_times_hashm(std::span<const r8> x, const sparse_hashm& A);
template <class P> std::vector<r8> ija_times_vector_t(const sparsem::ija_matrix<P>& A, std::span<const r8> x);
template <class P> Mat<r8> ija_times_matrix_t(const sparsem::ija_matrix<P>& A, const Mat<r8>& X);
template <class P>
void ija_mult_add_t(bool transpose, r8 alpha, const sparsem::ija_matrix<P>& A, std::span<const r8> x, std::span<r8> y);
template <class P>
void ija_mult_add_matrix_t(bool transpose, r8 alpha, const sparsem::ija_matrix<P>& A, const Mat<r8>& X, Mat<r8>& Y);
void densem_scale(densem& A, r8 alpha);
void hashm_scale(sparse_hashm& A, r8 alpha);
template <class P> void ija_scale_t(sparsem::ija_matrix<P>& A, r8 alpha);

inline std::vector<r8> ija_times_vector(const sparse_ija& A, std::span<const r8> x) { return ija_times_vector_t(A, x); }
inline std::vector<r8> ija8_times_vector(const sparse_ija8& A, std::span<const r8> x) { return ija_times_vector_t(A, x); }
inline std::vector<r8> vector_times_ija(std::span<const r8> x, const sparse_ija& A) { return ija_times_vector_t(A, x); }
inline std::vector<r8> vector_times_ija8(std::span<const r8> x, const sparse_ija8& A) { return ija_times_vector_t(A, x); }
inline Mat<r8> ija_times_matrix(const sparse_ija& A, const Mat<r8>& X) { return ija_times_matrix_t(A, X); }
inline Mat<r8> ija8_times_matrix(const sparse_ija8& A, const Mat<r8>& X) { return ija_times_matrix_t(A, X); }
inline void ija_mult_add(bool t, r8 alpha, const sparse_ija& A, std::span<const r8> x, std::span<r8> y) {
    ija_mult_add_t(t, alpha, A, x, y);
}
inline void ija8_mult_add(bool t, r8 alpha, const sparse_ija8& A, std::span<const r8> x, std::span<r8> y) {
    ija_mult_add_t(t, alpha, A, x, y);
}
inline void ija_mult_add_matrix(bool t, r8 alpha, const sparse_ija& A, const Mat<r8>& X, Mat<r8>& Y) {
    ija_mult_add_matrix_t(t, alpha, A, X, Y);
}
inline void ija8_mult_add_matrix(bool t, r8 alpha, const sparse_ija8& A, const Mat<r8>& X, Mat<r8>& Y) {
    ija_mult_add_matrix_t(t, alpha, A, X, Y);
}
inline void ija_scale(sparse_ija& A, r8 alpha) { ija_scale_t(A, alpha); }
inline void ija8_scale(sparse_ija8& A, r8 alpha) { ija_scale_t(A, alpha); }

}  // namespace kx::sparseop
