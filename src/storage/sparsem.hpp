// Matrix storage module: lifecycle, element access, conversions, factor solves,
// stationary iterative solves, quadratic forms, blocks, traces and printing of the
// storage types of storage/types.hpp.
//
// Parameter conventions
//   - The matrix that is created or changed comes first; element routines take the
//     value first and the matrix last (add_hashm(value, i, j, A)); getters (i, j, A).
//   - Indices are 1-based.  Element routines check them: a row or column outside
//     1..n stops the run with a message.
//   - Vectors are passed as spans (any contiguous range: kx::Vec, std::vector);
//     element k of the mathematics is v[k-1].  Bare-array routines take a pointer to
//     element 1 of each array.
//   - Routines written once for both compressed-row widths are templates over the row
//     pointer type P (i4 for sparse_ija, i8 for sparse_ija8), instantiated for both in
//     the module's sources; the ...8 names are thin forwarders.
//   - Fatal errors stop the run through kx::stop() with the message on standard output.
//
// Thread safety: the factor solves keep no state and only read the factor, so many
// threads may solve with one factor.  Find-only reads (get_hashm, get_ija, the traces,
// the quadratic forms) may run concurrently on a matrix nobody changes.  Everything
// else changes its first argument and must not run on the same matrix from two threads.
//
// Settings.  Every routine that reads or changes the module's settings takes a
// storage_settings& (const where it only reads) as its LAST argument; the forms without
// it are one-line forwarders passing the process default block settings().  A caller that
// runs computations concurrently gives each its own block.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "storage/types.hpp"

namespace kx::sparsem {

// =====================================================================================
// Lifecycle
// =====================================================================================

/// Makes A an n x n zero matrix (reusing the array when the order is unchanged).
void init_densem(densem& A, i4 n);
/// Makes A a zero packed symmetric matrix of order n.
void init_dense_symm(dense_symm& A, i4 n);
/// Empty hash matrix of order n, status 1.  capacity: requested slots (rounded up to a
/// power of two, at least 2); kind: a text beginning with 'f' selects full storage.
void init_hashm(sparse_hashm& A, i4 n, std::optional<i8> capacity, std::string_view kind, storage_settings& st);
void init_hashm4(sparse_hashm& A, i4 n, i4 capacity, std::string_view kind, storage_settings& st);
inline void init_hashm(sparse_hashm& A, i4 n, std::optional<i8> capacity = std::nullopt, std::string_view kind = {}) {
    init_hashm(A, n, capacity, kind, settings());
}
inline void init_hashm4(sparse_hashm& A, i4 n, i4 capacity, std::string_view kind = {}) {
    init_hashm4(A, n, capacity, kind, settings());
}
void init_ll(sparse_ll& A, i4 n);
/// Slot count for a requested size: the smallest power of two not below it (at least 2).
i8 pow2_capacity(i8 size);

void default_hashm(sparse_hashm& A);
template <class P> void default_ija(ija_matrix<P>& A);
inline void default_ija8(sparse_ija8& A) { default_ija(A); }

void free_densem(densem& A);
void free_dense_symm(dense_symm& A);
void free_hashm(sparse_hashm& A);
template <class P> void free_ija(ija_matrix<P>& A);
inline void free_ija8(sparse_ija8& A) { free_ija(A); }
/// As free_ija, but a matrix without arrays is left exactly as it is.
template <class P> void reset_ija(ija_matrix<P>& A);
inline void reset_ija8(sparse_ija8& A) { reset_ija(A); }

void assign_densem(densem& A, const densem& B);
void assign_dense_symm(dense_symm& A, const dense_symm& B);
template <class P> void copy_ija(ija_matrix<P>& A, const ija_matrix<P>& B);
inline void copy_ija8(sparse_ija8& A, const sparse_ija8& B) { copy_ija(A, B); }

// =====================================================================================
// Hash-addressed sparse matrix
// =====================================================================================

/// A(i,j) += value; grows the table when more than hash_fill_limit full or when the
/// probe finds no slot.  Below-diagonal elements of a 'u' matrix are ignored.
void add_hashm(r8 value, i4 i, i4 j, sparse_hashm& A, storage_settings& st);
/// A(i,j) := value; grows the table by the same rule as add_hashm.
void set_hashm(r8 value, i4 i, i4 j, sparse_hashm& A, storage_settings& st);
/// A(i,j), 0 when not stored.
r8 get_hashm(i4 i, i4 j, const sparse_hashm& A, const storage_settings& st);

void HASHM_UPPER_FULL(sparse_hashm& F, const sparse_hashm& U, storage_settings& st);
void HASHM_FULL_UPPER(sparse_hashm& U, const sparse_hashm& F, storage_settings& st);
template <class P> void hashm_from_ija(sparse_hashm& H, const ija_matrix<P>& A, storage_settings& st);
void hashm_from_densem(sparse_hashm& H, const densem& D, storage_settings& st);

inline void add_hashm(r8 value, i4 i, i4 j, sparse_hashm& A) { add_hashm(value, i, j, A, settings()); }
inline void set_hashm(r8 value, i4 i, i4 j, sparse_hashm& A) { set_hashm(value, i, j, A, settings()); }
inline r8 get_hashm(i4 i, i4 j, const sparse_hashm& A) { return get_hashm(i, j, A, settings()); }
inline void HASHM_UPPER_FULL(sparse_hashm& F, const sparse_hashm& U) { HASHM_UPPER_FULL(F, U, settings()); }
inline void HASHM_FULL_UPPER(sparse_hashm& U, const sparse_hashm& F) { HASHM_FULL_UPPER(U, F, settings()); }
template <class P> void hashm_from_ija(sparse_hashm& H, const ija_matrix<P>& A) { hashm_from_ija(H, A, settings()); }
inline void hashm_from_ija8(sparse_hashm& H, const sparse_ija8& A) { hashm_from_ija(H, A, settings()); }
inline void hashm_from_densem(sparse_hashm& H, const densem& D) { hashm_from_densem(H, D, settings()); }

/// Alternative slot finder over a table(nrows, size); key holds nkey (<= 10) words.
/// Returns the slot, 0 (absent, find mode) or -1 (5000 slots examined).
i4 hash_coord_prime(const r8* key, i4 nkey, Mat<r8>& table, i4 size, i4 nrows, i4 mode, i4& filled);
/// Moves the n occupied columns of table(nrows, ncols) to columns 1..n, keeping their order.
void hash_compact(Mat<r8>& table, i8 ncols, i8 nrows, i8 n);
void hash_compact4(Mat<r8>& table, i4 ncols, i4 nrows, i4 n);
/// Sorts columns 1..n of the table ascending by the words keys(1..nkeys) (truncated to
/// integers), exchanging words 1..nswap.
void hash_sort_rowcol(Mat<r8>& table, i8 ncols, i8 nrows, i8 n, i8 nswap, std::span<const i4> keys, i8 nkeys);
void hash_sort_rowcol4(Mat<r8>& table, i4 ncols, i4 nrows, i4 n, i4 nswap, std::span<const i4> keys, i4 nkeys);
/// Compressed-row arrays ia(n+1), ja(m), a(m) from the slots x(3, nslots), in slot order.
void hashia(Mat<r8>& x, i4 nslots, i4 n, Vec<i4>& ia, Vec<i4>& ja, Vec<r8>& a, i4 m);

// =====================================================================================
// Element access and dense conversions
// =====================================================================================

void add_densem(r8 value, i4 i, i4 j, densem& A);
void set_densem(r8 value, i4 i, i4 j, densem& A);
r8 get_densem(i4 i, i4 j, const densem& A);
/// The packed element routines accept only i <= j.
void add_dense_symm(r8 value, i4 i, i4 j, dense_symm& A);
void set_dense_symm(r8 value, i4 i, i4 j, dense_symm& A);
r8 get_dense_symm(i4 i, i4 j, const dense_symm& A);
/// Packed position of (min(i,j), max(i,j)) in a matrix of order n.
i8 index_dense_symm(i4 i, i4 j, i4 n);
/// First stored (i,j) of row i, 0 when absent (no mirroring).
template <class P> r8 get_ija(i4 i, i4 j, const ija_matrix<P>& A);
inline r8 get_ija8(i4 i, i4 j, const sparse_ija8& A) { return get_ija(i, j, A); }

void dense_symm_to_densem(densem& D, const dense_symm& S);
void hashm_to_densem(densem& D, const sparse_hashm& H);
/// D = the symmetric matrix whose upper triangle A holds (lower elements skipped).
template <class P> void ija_to_densem(densem& D, const ija_matrix<P>& A);
inline void ija8_to_densem(densem& D, const sparse_ija8& A) { ija_to_densem(D, A); }
void densem_to_dense_symm(dense_symm& S, const densem& D);

// =====================================================================================
// Conversion to compressed-row form
// =====================================================================================

void CONVERT_HASH_IJA(sparse_ija& A, const sparse_hashm& H);
/// Full form (both triangles) when full is present and 1, upper form otherwise.
void CONVERT_HASH_IJA_GENERAL(sparse_ija& A, const sparse_hashm& H, std::optional<i4> full = std::nullopt);
void CONVERT_HASH_IJA8(sparse_ija8& A, const sparse_hashm& H);
void CONVERT_HASH_IJA_GENERAL8(sparse_ija8& A, const sparse_hashm& H, std::optional<i4> full = std::nullopt);
/// Block rows ifst..ilst, columns jfst..jlst of an upper-stored hash matrix.
template <class P>
void CONVERT_HASH_IJA_BLOCK(ija_matrix<P>& A, const sparse_hashm& H, i4 ifst, i4 ilst, i4 jfst, i4 jlst,
                            std::optional<std::string_view> label = std::nullopt);
/// Upper triangle of D: the diagonal always, other elements when not equal to 0.
template <class P> void densem_to_ija(ija_matrix<P>& A, const densem& D);
void CONVERT_IJA8_IJA(sparse_ija& A, const sparse_ija8& B);
void CONVERT_IJA_IJA8(sparse_ija8& A, const sparse_ija& B);
/// Sorts every row by column and sets sorted.
template <class P> void sort_ija(ija_matrix<P>& A);
/// Assignment T := S of hash matrices.
void assign_hashm(sparse_hashm& T, const sparse_hashm& S, storage_settings& st);
inline void assign_hashm(sparse_hashm& T, const sparse_hashm& S) { assign_hashm(T, S, settings()); }

// =====================================================================================
// Solves with an LDL' factor in compressed-row form
// =====================================================================================
//
// Row i of the factor: slot ia(i) holds D_i, the further slots k hold L(ja(k), i) with
// ja(k) > i.  A full solve gives A^-1 b for A = L D L'.  X of the several-right-hand-side
// forms is row-blocked: X(1:nrhs, i) are the values of variable i.  perm(i) is the
// caller's index of the variable at factor position i; iperm is its inverse (perm wins
// when both are given).

/// Zero pivots met by a factor solve: the rows visited whose D_i is 0 (those rows are
/// left undivided or zeroed as each routine documents, so the result is no solution).
struct FactorSolveStatus {
    i8 zero_pivots = 0;
    i4 first_zero_pivot = 0;  ///< first such row in the factor's order, 0 when none
};

template <class P>
void solve_ija_factor(const ija_matrix<P>& L, r8* x, const i4* perm = nullptr, const i4* iperm = nullptr,
                      FactorSolveStatus* status = nullptr);
inline void solve_ija8_factor(const sparse_ija8& L, r8* x, const i4* perm = nullptr, const i4* iperm = nullptr,
                              FactorSolveStatus* status = nullptr) {
    solve_ija_factor(L, x, perm, iperm, status);
}
template <class P>
void solve_ija_factor_m(const ija_matrix<P>& L, i4 nrhs, Mat<r8>& X, const i4* perm = nullptr,
                        const i4* iperm = nullptr, FactorSolveStatus* status = nullptr);
inline void solve_ija8_factor_m(const sparse_ija8& L, i4 nrhs, Mat<r8>& X, const i4* perm = nullptr,
                                const i4* iperm = nullptr, FactorSolveStatus* status = nullptr) {
    solve_ija_factor_m(L, nrhs, X, perm, iperm, status);
}
/// X(ldx, n) plain column-major storage, ldx >= nrhs (the Mat form passes X.rows()).
template <class P>
void solve_ija_factor_m_arr(i4 n, const P* ia, const i4* ja, const r8* a, i4 nrhs, r8* X, i8 ldx,
                            FactorSolveStatus* status = nullptr);
template <class P>
void solve_ija_factor_m_arr(i4 n, const P* ia, const i4* ja, const r8* a, i4 nrhs, Mat<r8>& X,
                            FactorSolveStatus* status = nullptr) {
    solve_ija_factor_m_arr(n, ia, ja, a, nrhs, X.data(), X.ld(), status);
}
inline void solve_ija8_factor_m_arr(i4 n, const i8* ia, const i4* ja, const r8* a, i4 nrhs, Mat<r8>& X,
                                    FactorSolveStatus* status = nullptr) {
    solve_ija_factor_m_arr(n, ia, ja, a, nrhs, X, status);
}
/// x := D^-1/2 L^-1 x over rows first..last (rows before first must hold zeros).
template <class P>
void halfsolve_ija_factor(i4 last, const P* ia, const i4* ja, const r8* a, r8* x, i4 first,
                          FactorSolveStatus* status = nullptr);
inline void halfsolve_ija8_factor(i4 last, const i8* ia, const i4* ja, const r8* a, r8* x, i4 first,
                                  FactorSolveStatus* status = nullptr) {
    halfsolve_ija_factor(last, ia, ja, a, x, first, status);
}
/// x := L'^-1 D^-1/2 x.
template <class P>
void halfsolve_ija_factor_back(i4 n, const P* ia, const i4* ja, const r8* a, r8* x,
                               FactorSolveStatus* status = nullptr);
inline void halfsolve_ija8_factor_back(i4 n, const i8* ia, const i4* ja, const r8* a, r8* x,
                                       FactorSolveStatus* status = nullptr) {
    halfsolve_ija_factor_back(n, ia, ja, a, x, status);
}
/// X(1:nrhs, i) := D^-1/2 L^-1 applied to every right-hand side, rows first..last.
template <class P>
void halfsolve_ija_factor_m(i4 last, const P* ia, const i4* ja, const r8* a, r8* X, i4 ldx, i4 nrhs, i4 first,
                            FactorSolveStatus* status = nullptr);
inline void halfsolve_ija8_factor_m(i4 last, const i8* ia, const i4* ja, const r8* a, r8* X, i4 ldx, i4 nrhs,
                                    i4 first, FactorSolveStatus* status = nullptr) {
    halfsolve_ija_factor_m(last, ia, ja, a, X, ldx, nrhs, first, status);
}

// =====================================================================================
// Stationary iterative solvers (Gauss-Seidel with over-relaxation)
// =====================================================================================

/// Outcome of a stationary solve.  A round whose updates and iterate are both zero
/// (0/0, for example a zero right-hand side from a zero start) counts as converged.
struct SolveReport {
    bool converged = false;
    i4 rounds = 0;
    r8 measure = 0;              ///< dx2/xx of the last round
    i8 zero_diagonal_rows = 0;   ///< rows skipped because their diagonal is 0
};

using Rhs = std::span<const r8>;
using Sol = std::span<r8>;
SolveReport solve_densem(const densem& A, Rhs b, Sol x, const storage_settings& st);
SolveReport solve_dense_symm(const dense_symm& A, Rhs b, Sol x, const storage_settings& st);
SolveReport SOLVE_SPARSE_HASHM(sparse_hashm& A, Rhs b, Sol x, const storage_settings& st);
SolveReport solve_ija(const sparse_ija& A, Rhs b, Sol x, const storage_settings& st);
SolveReport solve_ija8(const sparse_ija8& A, Rhs b, Sol x, const storage_settings& st);
SolveReport solve_densem_arr(i4 n, const Mat<r8>& A, Rhs b, Sol x, const storage_settings& st);
SolveReport solve_dense_symm_arr(i4 n, std::span<const r8> P, Rhs b, Sol x, const storage_settings& st);
SolveReport solve_hashm_arr(i4 n, const Mat<r8>& table, Rhs b, Sol x, i8 filled, const storage_settings& st);
template <class P>
SolveReport solve_ija_arr(i4 n, const P* ia, const i4* ja, const r8* a, Rhs b, Sol x, const storage_settings& st);

inline SolveReport solve_densem(const densem& A, Rhs b, Sol x) { return solve_densem(A, b, x, settings()); }
inline SolveReport solve_dense_symm(const dense_symm& A, Rhs b, Sol x) { return solve_dense_symm(A, b, x, settings()); }
inline SolveReport SOLVE_SPARSE_HASHM(sparse_hashm& A, Rhs b, Sol x) { return SOLVE_SPARSE_HASHM(A, b, x, settings()); }
inline SolveReport solve_ija(const sparse_ija& A, Rhs b, Sol x) { return solve_ija(A, b, x, settings()); }
inline SolveReport solve_ija8(const sparse_ija8& A, Rhs b, Sol x) { return solve_ija8(A, b, x, settings()); }
inline SolveReport solve_densem_arr(i4 n, const Mat<r8>& A, Rhs b, Sol x) {
    return solve_densem_arr(n, A, b, x, settings());
}
inline SolveReport solve_dense_symm_arr(i4 n, std::span<const r8> P, Rhs b, Sol x) {
    return solve_dense_symm_arr(n, P, b, x, settings());
}
inline SolveReport solve_hashm_arr(i4 n, const Mat<r8>& table, Rhs b, Sol x, i8 filled) {
    return solve_hashm_arr(n, table, b, x, filled, settings());
}
template <class P>
SolveReport solve_ija_arr(i4 n, const P* ia, const i4* ja, const r8* a, Rhs b, Sol x) {
    return solve_ija_arr(n, ia, ja, a, b, x, settings());
}
inline SolveReport solve_ija8_arr(i4 n, const i8* ia, const i4* ja, const r8* a, Rhs b, Sol x) {
    return solve_ija_arr(n, ia, ja, a, b, x, settings());
}

/// Changes the given settings of st (of the process default block without st).
void set_solver_options(std::optional<r4> conv, std::optional<i4> rounds, std::optional<r4> relax,
                        std::optional<bool> zstart, std::optional<i4> every, storage_settings& st);
inline void set_solver_options(std::optional<r4> conv = std::nullopt, std::optional<i4> rounds = std::nullopt,
                               std::optional<r4> relax = std::nullopt, std::optional<bool> zstart = std::nullopt,
                               std::optional<i4> every = std::nullopt) {
    set_solver_options(conv, rounds, relax, zstart, every, settings());
}

// =====================================================================================
// Quadratic forms x'Ay
// =====================================================================================

r8 QUADR_DENSEM(std::span<const r8> x, const densem& A, std::span<const r8> y);
r8 QUADR_HASHM(std::span<const r8> x, const sparse_hashm& A, std::span<const r8> y);
/// Threaded from st.quadr_omp_threshold stored elements; prints a thread line.
/// The sum is formed over a fixed partition of the rows, so the result does not
/// depend on the number of threads.
r8 QUADR_IJA(std::span<const r8> x, const sparse_ija& A, std::span<const r8> y, const storage_settings& st);
inline r8 QUADR_IJA(std::span<const r8> x, const sparse_ija& A, std::span<const r8> y) {
    return QUADR_IJA(x, A, y, settings());
}
r8 QUADR_IJA8(std::span<const r8> x, const sparse_ija8& A, std::span<const r8> y);
r8 QUADR_IJA_PRODUCT(std::span<const r8> x, const sparse_ija& A, std::span<const r8> y);
/// |a-b| / max(|a|,|b|), 0 when both are 0.
r8 relative_difference(r8 a, r8 b);

// =====================================================================================
// Blocks (rows i1, i1+step, ..; columns j1, j1+step, ..) and symmetric completion
// =====================================================================================

densem BLOCK_DENSEM(const densem& A, i4 i1, i4 i2, i4 j1, i4 j2, i4 step = 1);
sparse_hashm BLOCK_HASHM(const sparse_hashm& A, i4 i1, i4 i2, i4 j1, i4 j2, i4 step, storage_settings& st);
inline sparse_hashm BLOCK_HASHM(const sparse_hashm& A, i4 i1, i4 i2, i4 j1, i4 j2, i4 step = 1) {
    return BLOCK_HASHM(A, i1, i2, j1, j2, step, settings());
}
template <class P> ija_matrix<P> BLOCK_IJA(const ija_matrix<P>& A, i4 i1, i4 i2, i4 j1, i4 j2, i4 step = 1);
/// Symmetrises A keeping the value triangle ('U' or 'L') where the other is non-zero.
void makeitspinv(std::string_view uplo, densem& A);

// =====================================================================================
// Traces tr(A B) and block traces tr(A Bb)
// =====================================================================================

r8 TRACE_DENSEM(const densem& A, const densem& B);
r8 TRACE_HASHM(const sparse_hashm& A, const sparse_hashm& B, const storage_settings& st);
inline r8 TRACE_HASHM(const sparse_hashm& A, const sparse_hashm& B) { return TRACE_HASHM(A, B, settings()); }
template <class P> r8 TRACE_IJA(const ija_matrix<P>& A, const ija_matrix<P>& B);

// The block traces thread from st.trace_omp_threshold stored elements of A.
r8 TRACEBLOCK_IJA(const sparse_ija& A, const sparse_ija& B, i4 i1, i4 i2, i4 j1, i4 j2, i4 step,
                  const storage_settings& st);
r8 TRACEBLOCK_IJA8(const sparse_ija8& A, const sparse_ija8& B, i4 i1, i4 i2, i4 j1, i4 j2, i4 step,
                   const storage_settings& st);
r8 TRACEBLOCK_IJA_HASHM(const sparse_ija& A, const sparse_hashm& B, i4 i1, i4 i2, i4 j1, i4 j2, i4 step,
                        const storage_settings& st);
r8 TRACEBLOCK_IJA8_HASHM(const sparse_ija8& A, const sparse_hashm& B, i4 i1, i4 i2, i4 j1, i4 j2, i4 step,
                         const storage_settings& st);
r8 TRACEBLOCK_IJA_DENSE(const sparse_ija& A, const densem& B, i4 i1, i4 i2, i4 j1, i4 j2, i4 step,
                        const storage_settings& st);
r8 TRACEBLOCK_IJA8_DENSE(const sparse_ija8& A, const densem& B, i4 i1, i4 i2, i4 j1, i4 j2, i4 step,
                         const storage_settings& st);
r8 BLOCKTRACE_HASHM(const sparse_hashm& A, const sparse_hashm& B, i4 i1, i4 i2, i4 j1, i4 j2, i4 step,
                    const storage_settings& st);

inline r8 TRACEBLOCK_IJA(const sparse_ija& A, const sparse_ija& B, i4 i1, i4 i2, i4 j1, i4 j2, i4 step = 1) {
    return TRACEBLOCK_IJA(A, B, i1, i2, j1, j2, step, settings());
}
inline r8 TRACEBLOCK_IJA8(const sparse_ija8& A, const sparse_ija8& B, i4 i1, i4 i2, i4 j1, i4 j2, i4 step = 1) {
    return TRACEBLOCK_IJA8(A, B, i1, i2, j1, j2, step, settings());
}
inline r8 TRACEBLOCK_IJA_HASHM(const sparse_ija& A, const sparse_hashm& B, i4 i1, i4 i2, i4 j1, i4 j2, i4 step = 1) {
    return TRACEBLOCK_IJA_HASHM(A, B, i1, i2, j1, j2, step, settings());
}
inline r8 TRACEBLOCK_IJA8_HASHM(const sparse_ija8& A, const sparse_hashm& B, i4 i1, i4 i2, i4 j1, i4 j2,
                                i4 step = 1) {
    return TRACEBLOCK_IJA8_HASHM(A, B, i1, i2, j1, j2, step, settings());
}
inline r8 TRACEBLOCK_IJA_DENSE(const sparse_ija& A, const densem& B, i4 i1, i4 i2, i4 j1, i4 j2, i4 step = 1) {
    return TRACEBLOCK_IJA_DENSE(A, B, i1, i2, j1, j2, step, settings());
}
inline r8 TRACEBLOCK_IJA8_DENSE(const sparse_ija8& A, const densem& B, i4 i1, i4 i2, i4 j1, i4 j2, i4 step = 1) {
    return TRACEBLOCK_IJA8_DENSE(A, B, i1, i2, j1, j2, step, settings());
}
inline r8 BLOCKTRACE_HASHM(const sparse_hashm& A, const sparse_hashm& B, i4 i1, i4 i2, i4 j1, i4 j2, i4 step = 1) {
    return BLOCKTRACE_HASHM(A, B, i1, i2, j1, j2, step, settings());
}
r8 BLOCKTRACE_DENSEM(const densem& A, const densem& B, i4 i1, i4 i2, i4 j1, i4 j2, i4 step = 1);

// =====================================================================================
// Printing (standard output)
// =====================================================================================
//
// Row tables write row i of the dense expansion as one record with fmt (default
// "(20F12.4)").  For the sparse types an option beginning with "int" lists triples.

void print_densem(const densem& A, std::string_view option = {}, std::string_view fmt = {});
void print_dense_symm(const dense_symm& A, std::string_view option = {}, std::string_view fmt = {});
void print_hashm(const sparse_hashm& A, std::string_view option = {}, std::string_view fmt = {});
template <class P> void print_ija(const ija_matrix<P>& A, std::string_view option = {}, std::string_view fmt = {});
inline void print_ija8(const sparse_ija8& A, std::string_view option = {}, std::string_view fmt = {}) {
    print_ija(A, option, fmt);
}
void print_real4_matrix(const Mat<r4>& A);

}  // namespace kx::sparsem
