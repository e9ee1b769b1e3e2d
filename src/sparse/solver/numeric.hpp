// Numeric phase of the supernodal solver: factorization kernels, solves, products with
// the factor and the sparse inverse, all working on the supernodal factor storage.
//
// Vocabulary
//   Sx2Ref     a non-owning view of the factor arrays kept in the solver state (snode,
//              sol2snode, XBSUB, BSUB, EXTLNZ, ELNZ, iszero) plus neq, ns and the panel size
//              p.  Supernode s (1-based) holds columns f = snode(s) .. snode(s+1)-1, width
//              w, nb rows below its diagonal block (BSUB(XBSUB(s)) .. BSUB(XBSUB(s+1)-1)),
//              and its block starts at ELNZ(EXTLNZ(s)).
//   normal     block of w*(w+nb) entries: the w x w diagonal square (ld w), then the
//   layout     nb x w rectangle (ld nb); diagonal of local column t at t*(w+1).
//   panel-     used when nb < 1 and w > p (roots only): P = ceil(w/p) panel columns;
//   packed     panel column k holds local rows k*p+1 .. P*p with ld (P-k)*p and starts after
//              p*p*k*(2P-k+1)/2 entries.  Below its diagonal a column is contiguous.
//   block-     the same rule for any symmetric matrix of order m with block size b
//   packed     (ancestor blocks of the sparse inverse).
//   LDL form   the diagonal holds d_j, the column below holds L_ij / L_jj (unit L);
//              Cholesky form holds L itself.  The Cholesky-form factor L~ is L, or L*D^(1/2).
//   dropped    an equation flagged in iszero: pivot 1, its column below the diagonal zero;
//              every solve, product and inverse gives it 0.
//
// Argument order: inputs, in/out, outputs, workspace.  Kernels return their status
// (0 = done).  Indices in the formulas are 1-based, as in the stored arrays.
//
// Thread safety: the kernels keep nothing between calls; calls on distinct factors may run
// concurrently.  The task entry points (kolt_numfac, kolt_solve, ...) read and write the
// solver state and must not run concurrently with each other.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "sparse/solver/kolt.hpp"
#include "util/array.hpp"

namespace kx::kolt {

/// Non-owning view of the supernodal factor storage.
struct Sx2Ref {
    i4 neq = 0;
    i4 ns = 0;
    i4 p = 256;                    ///< panel size of the layout
    const i4* snode = nullptr;     ///< ns+1
    const i4* sol2snode = nullptr; ///< neq
    const i8* xbsub = nullptr;     ///< ns+1
    const i4* bsub = nullptr;      ///< XBSUB(ns+1)-1
    const i8* extlnz = nullptr;    ///< ns+1
    double* elnz = nullptr;        ///< EXTLNZ(ns+1)-1
    i4* iszero = nullptr;          ///< neq; true = all bits set

    i4 first(i4 s) const { return snode[s - 1]; }
    i4 last(i4 s) const { return snode[s] - 1; }
    i4 width(i4 s) const { return snode[s] - snode[s - 1]; }
    i8 nrows(i4 s) const { return xbsub[s] - xbsub[s - 1]; }
    i8 row0(i4 s) const { return xbsub[s - 1]; }
    i4 row(i8 q) const { return bsub[q - 1]; }
    i4 owner(i4 j) const { return sol2snode[j - 1]; }
    bool packed(i4 s) const { return nrows(s) < 1 && width(s) > p; }
    i8 panels(i4 s) const { return (static_cast<i8>(width(s)) + p - 1) / p; }
    i8 block_size(i4 s) const { return extlnz[s] - extlnz[s - 1]; }
    double* block(i4 s) const { return elnz + (extlnz[s - 1] - 1); }
    /// 0-based offset of the diagonal of local column t (0-based) inside the block of s.
    i8 diag(i4 s, i8 t) const;
    /// 0-based offset of local (v, d) (1-based, v >= d, both <= w) inside the block of s;
    /// -1 when the element is not stored (row not in the list, or outside a packed block).
    i8 locate(i4 s, i8 v, i8 d, i4 global_row) const;
    bool zero(i4 j) const { return (iszero[j - 1] & 1) != 0; }
    void set_zero(i4 j, bool v) const { iszero[j - 1] = v ? -1 : 0; }
};

// ---------------------------------------------------------------- layout helpers
/// ceil(w/b) for w >= 0, b >= 1.
constexpr i8 block_count(i8 w, i8 b) { return b > 0 ? (w + b - 1) / b : 0; }
/// 0-based offset of (v, d), v >= d (1-based local), in a block-packed triangle of block
/// size b and E block columns (the panel-packed rule of the storage with b for p).
constexpr i8 packed_offset(i8 v, i8 d, i8 b, i8 E) { return panel_offset(v - 1, d - 1, E, b); }
/// Leading dimension of block column k (0-based).
constexpr i8 packed_ld(i8 k, i8 b, i8 E) { return (E - k) * b; }
/// 0-based start of block column k (0-based).
constexpr i8 packed_start(i8 k, i8 b, i8 E) { return panel_start(k, E, b); }

// ---------------------------------------------------------------- diagonal blocks
/// Kachman-modified Cholesky of an n x n lower triangle (ld lda) in place.  g holds the
/// diagonal before the block's own elimination; flags gets true (-1) for dropped pivots.
/// A pivot is kept when g(j) > tol1 and m(j) > g(j)*tol2 (strict; NaN drops).  A dropped
/// column becomes 1 on the diagonal and 0 in every row below it in the block.  Unblocked
/// when b <= 1 or b >= n, else blocked by b.  Returns the number of dropped pivots;
/// dropped (optional, n entries, zero on entry) gets 1 for each column dropped here.
i4 kachman_block_dense(i4 n, double* a, i4 lda, double tol1, double tol2, const double* g, i4* flags, i4 b,
                       i4* dropped = nullptr);
/// The same for a panel-packed block of width w, panel size p, P panels.
i4 kachman_block_panel(i4 w, double* a, i4 p, i4 P, double tol1, double tol2, const double* g, i4* flags,
                       i4* dropped = nullptr);
/// Unblocked Kachman factorization of an n x n lower triangle (ld lda), column by column;
/// returns the number of dropped pivots.
i4 snode_diag_kachman_unblocked(i4 n, double* a, i4 lda, double tol1, double tol2, const double* g, i4* flags);
/// Plain Cholesky of a panel-packed block of order n, panel size p, P panels; returns
/// the first non-zero DPOTRF info (leading minor inside the failing panel), else 0.
i4 snode_diag_panel_potrf(i4 n, double* a, i4 p, i4 P);
/// Sets the diagonal of every flagged column of a dense block (ld lda) to 0.
void zero_dropped_diagonal(i4 n, double* a, i4 lda, const i4* flags);
/// Zeroes the columns j of the nr x n rectangle r (ld ldr) with dropped(j) /= 0: the rows
/// below a dropped pivot.
void clear_dropped_rows(i4 nr, i4 n, double* r, i8 ldr, const i4* dropped);

// ---------------------------------------------------------------- small library kernels
/// Writes the factor's lower triangle as a dense neq x neq matrix on standard output, one
/// record per row: after the title (trailing blanks removed) when given, with the row
/// format "(100F10.5)" or "(100" + item_format + ")" cut to 32 characters.
void print_snode_block(const Sx2Ref& f, std::string_view title = {}, std::string_view item_format = {});
/// ridx(i) := position of idx(i) in list(1..m); a row not in the list stops the run.
void set_relative_indices(i4 n, const i4* idx, i4 m, const i4* list, i4* ridx);
/// Positions in the row set first..first+width-1 followed by list(1..m).
void set_relative_indices1(i4 n, const i4* idx, i4 first, i4 width, i4 m, const i4* list, i4* ridx);
/// out(k) := pos(rows(start+k-1)), k = 1..n.
void gather_relative_indices(i8 start, i4 n, const i4* rows, const i4* pos, i4* out);
/// Lower triangle (columns first..last, or 1..n) into packed lower storage of the order
/// last (or n); the move forms clear what they read.
void pack_full_move(i4 n, double* source, double* target);
void pack_colstart_move(i4 first, i4 last, double* source, const i4* colstart, double* target);
void pack_full_copy(i4 first, i4 last, const double* source, double* target);
void pack_full_dcopy(i4 first, i4 last, const double* source, double* target);
void pack_panel_copy(i4 first, i4 last, i4 P, i4 p, const double* source, double* target);
void pack_colstart_dcopy(i4 first, i4 last, const double* source, const i4* colstart, double* target);
/// Contiguous-row updates of a target J by K, column by column with DAXPY: L_K(l,c) =
/// ELNZ(pos + l + (c-1)*nbk); row l of K lands on J's column w-1-glist(l) found by the
/// panel rule (direct) or by the 1-based diagonal table from J's first column (table); the
/// trapezoid form collects +alpha times the update in a packed trapezoid whose column l
/// starts L0 + (L0-1) + ... entries after y0; the columns form updates nc target columns
/// (starting at first(j), length L0-i+1) from nk source columns ending at first(k)+count(k).
void axpy_update_panel_direct(i4 X, i4 U, i4 V, i8 pos, i4 w, i8 nbk, const double* elnz, double* jb, i4 P, i4 p,
                              const i4* glist);
void axpy_update_panel_table(i4 X, i4 U, i4 V, i8 pos, i4 w, i8 nbk, const i8* table, const double* elnz, double* jb,
                             const i4* glist);
void axpy_update_trapezoid(i4 X, i4 U, i4 V, i8 pos, i8 nbk, double alpha, const double* elnz, double* y0, i4 L0,
                           double* scratch);
void axpy_update_columns(i4 c1, i4 k1, i4 L0, i4 nk, i4 nc, const i4* first, double* elnz, const i4* count);

// ---------------------------------------------------------------- left-looking factorization
struct SnllSizes {
    i8 max_mem = 0;   ///< length of TMP
    i8 scratch = 0;   ///< longest scratch column
    i8 lj = 0;        ///< largest trapezoid of an updated dense supernode
    i8 update = 0;    ///< largest block update (remaining rows x rows inside the target)
};
/// Dry run of the left-looking traversal: work sizes only.
SnllSizes supernodal_sx2_snll_simulate(const Sx2Ref& f);

struct SnllOptions {
    bool kachman = true;   ///< Kachman-modified blocks (else plain Cholesky)
    bool ldl = true;       ///< convert to LDL form at the end
    double tol1 = 1e-10;   ///< absolute floor of the diagonal
    double tol2 = 1e-10;   ///< relative floor of the pivot
    i4 block_width = 256;  ///< block width of the dense Kachman routine
};
struct SnllResult {
    i4 rank = 0;
    i4 flag = 0;  ///< DPOTRF info of the failing block (Cholesky only), else 0
};
/// Supernodal left-looking factorization in place.  glist_len >= largest column count,
/// tmp_len >= the dry run's max_mem.
SnllResult supernodal_sx2_snll(const Sx2Ref& f, const SnllOptions& o, i8 glist_len, i8 tmp_len);
SnllResult supernodal_sx2_snll_chol(const Sx2Ref& f, bool ldl, i8 glist_len, i8 tmp_len);
SnllResult supernodal_sx2_snll_kachman(const Sx2Ref& f, bool ldl, double tol1, double tol2, i4 block_width, i8 glist_len,
                                       i8 tmp_len);

/// Cholesky form -> LDL form in place: d = l*l, entries below divided by l; l <= 0 untouched.
void sx2_chol_to_ldl(const Sx2Ref& f);
/// Sum of log of the positive diagonal entries (twice for a Cholesky factor), summed from
/// the last supernode and the last column down.
double sx2_logdet(const Sx2Ref& f, bool ldl);

// ---------------------------------------------------------------- solves
/// Forward substitution L y = b in factor order (x overwritten); returns 1 when neq <= 0.
i4 sx2_solve_lower(const Sx2Ref& f, double* x, bool ldl);
/// Diagonal step of an LDL factor.
void sx2_solve_diag(const Sx2Ref& f, double* x);
/// Backward substitution L' x = y.
i4 sx2_solve_upper(const Sx2Ref& f, double* x, bool ldl);
/// Row-interleaved block of nrhs right-hand sides (the nrhs values of one equation contiguous).
i4 sx2_solve_lower_mrhs(const Sx2Ref& f, i4 nrhs, double* x, bool ldl);
i4 sx2_solve_diag_mrhs(const Sx2Ref& f, i4 nrhs, double* x, bool ldl);
i4 sx2_solve_upper_mrhs(const Sx2Ref& f, i4 nrhs, double* x, bool ldl);

/// Products with the Cholesky-form factor L~ (one vector, factor order): v = L~^-1 u
/// (columns before startj skipped), v = L~^-T u, v = L~ u.  Return 1 when neq <= 0.
i4 sx2_trsm_LN(const Sx2Ref& f, const double* u, double* v, bool ldl, i4 startj = 1);
i4 sx2_trsm_LT(const Sx2Ref& f, const double* u, double* v, bool ldl);
i4 sx2_trmm_LN(const Sx2Ref& f, const double* u, double* v, bool ldl);
/// x (n x neq, row-interleaved) := rows replaced by L~^-1 applied to each; 1 when n < 1.
i4 sx2_trsm_LN_mrhs(const Sx2Ref& f, i4 n, double* x, bool ldl);

/// Moves between the caller's order and factor order by an index list: rows of X
/// (column-major, ld ldx) to or from the packed Y (ld n), Y(j,k) = X(idx(j),k); or columns
/// of X and Y (ld m each, one equation per column), Y(:,i) = X(:,idx(i)).  The first
/// argument of the column forms is not read.
void rhs_gather_rows(i4 ldx, i4 n, const i4* idx, i4 nrhs, const double* x, double* y);
void rhs_scatter_rows(i4 ldx, i4 n, const i4* idx, i4 nrhs, double* x, const double* y);
void rhs_gather_cols(i4 unused, i4 n, const i4* idx, i4 m, const double* x, double* y);
void rhs_scatter_cols(i4 unused, i4 n, const i4* idx, i4 m, double* x, const double* y);

// ---------------------------------------------------------------- sparse inverse
struct InvmfSizes {
    i4 maxnd = 0, maxnc = 0;
    i8 max_tmp = 0, full = 0, pspd = 0, pmem = 0;
};
struct InvmfOptions {
    i4 limC = 8192;
    i4 blksz = 256;
    i4 spdopt = 0;
};
/// Work sizes of the inverse; all 64-bit arithmetic.
InvmfSizes sx2_invmf_work_sizes(const Sx2Ref& f, const InvmfOptions& o);

/// Status of the inverse kernel.
enum class InvStatus : i4 {
    done = 0,
    not_ldl = 1,
    no_memory = 2,
    root_failed = 3,  ///< a root block's DPOTRI / triangular inverse reported a singular block
};
struct InvmfResult {
    InvStatus status = InvStatus::done;
    i4 info = 0;   ///< first non-zero LAPACK info of a root block
    i4 snode = 0;  ///< supernode of that root
};
/// Overwrites the LDL factor with the inverse on the factor's pattern.
InvmfResult supernodal_sx2_invmf(const Sx2Ref& f, bool ldl, const InvmfOptions& o, const InvmfSizes& z);

void sx2_decouple_dropped(const Sx2Ref& f, double value);
void sx2_clear_dropped_diagonal(const Sx2Ref& f, double value);
void sx2_snode_cholesky_to_ldl(const Sx2Ref& f, i4 s);
/// Lower triangle of C = Z(R,R) gathered full (ld nr) / block-packed (PD: 1-based diagonal
/// positions of C).
void sx2_gather_ancestor_block(const Sx2Ref& f, i4 nr, const i4* R, double* c);
void sx2_gather_ancestor_packed(const Sx2Ref& f, i4 nr, const i4* R, double* c, const i8* pd);
/// z21 (m x n, ld ldc) := C*B with the block-packed C (E block columns of size b).
void sx2_packed_symm_mult(i4 m, i4 n, double* z21, i4 ldc, const double* cp, const i8* pd, i4 E, i4 b, const double* bmat);
/// z21 (m x n, ld m) := C*B gathering one block column of C at a time into work.
void sx2_gather_mult_panels(const Sx2Ref& f, i4 n, i4 m, const i4* R, double* work, i4 E, i4 b, double* z21,
                            const double* bmat);
/// Block-packed lower triangle (order n, block b, P block columns) := its inverse; returns
/// the first non-zero DTRTRI info (0 when every block inverted).
i4 packed_trtri_lower(i4 n, double* a, i4 P, i4 b, double* w);
/// B (m x ncol, ld ldb) := alpha * L * B, L block-packed lower of order m (nblk block columns).
void packed_trmm_lower(i4 m, i4 ncol, double alpha, const double* l, double* bm, i4 ldb, i4 nblk, i4 b, double* w);
/// Block-packed lower X := lower triangle of X'X; returns the DLAUUM info.
i4 packed_lauum_lower(i4 n, double* a, i4 P, i4 b);

// ---------------------------------------------------------------- task entry points
// These read and write the solver state (last argument, the process default when
// omitted) and return a code of the solver's error table; nothing here stops the run.

/// The view of st's factor arrays (status 20 or more, every array present); sets up
/// the values first (ensure_factor_values).
Sx2Ref sx2_ref(kolt_state& st);

/// A vector of values at any stride; v(i) is element i (1-based).
using Strided = VecView<r8>;
inline Strided strided(std::span<r8> v) { return Strided(v.data(), static_cast<i8>(v.size())); }

/// Numeric factorization (task 40): loads (ia, ja, a) into the factor storage through
/// iperm, factorizes it (Kachman-modified unless constraints are set or iparm(15) <= 0)
/// and sets status 30.  rank receives neq minus the dropped pivots; logdet (when given)
/// and rparm(41) the log-determinant when iparm(14) > 0.  Keeps a private copy of a, from
/// which kolt_refactorize works after the sparse inverse has overwritten the caller's a.
/// Errors: 3 status below 20, 4 sizes, 91 malformed input or an entry outside the
/// factor's pattern, 8 a block not positive definite (Cholesky path), 1 no memory.
template <class IA>
i4 kolt_numfac(i4 n, const IA* ia, const i4* ja, const r8* a, i4& rank, r8* logdet = nullptr, i4 verbosity = 0,
               kolt_state& st = kolt_default_state());
/// Factorizes again from the private copy of the values of the last load (3 when there
/// is none).
template <class IA>
i4 kolt_refactorize(i4 n, const IA* ia, const i4* ja, i4& rank, i4 verbosity = 0, kolt_state& st = kolt_default_state());

/// Solve with one right-hand side (task 50); rhs and sol may be the same vector.
i4 kolt_solve(Strided rhs, Strided sol, kolt_state& st = kolt_default_state());
/// Solve with nrhs right-hand sides in place: x is neq x nrhs (trans false) or
/// nrhs x neq (trans true, row-interleaved), column-major.  5 when x is too short.
i4 kolt_msolve(bool trans, i4 nrhs, std::span<r8> x, bool preperm = true, bool postperm = true, i4 verbosity = 0,
               kolt_state& st = kolt_default_state());
/// y := one of L~^-T, L~^-1, L~ times x (tasks 90-98, 100), optionally permuted.
i4 kolt_mulinv_drv(Strided x, Strided y, bool inverse = false, bool trans = false, bool preperm = true,
                   bool postperm = true, i4 startj = 1, i4 verbosity = 0, kolt_state& st = kolt_default_state());
/// Every row of the n x neq matrix x (element (l,k) at x[(l-1)*rs + (k-1)*cs]) replaced
/// by L~^-1 applied to it.  A transposed or non-inverse request returns 4; cols /= neq
/// returns 5.
i4 kolt_mult_factor(i4 n, r8* x, i8 rs, i8 cs, i4 cols, bool inverse = false, bool transposed = false, bool preperm = true,
                    bool postperm = true, i4 verbosity = 0, kolt_state& st = kolt_default_state());
/// Sparse inverse (tasks 60/61): overwrites the factor with the inverse on its pattern
/// (status 40) and a(k) with the inverse at the caller's entries.  Pattern and sizes are
/// checked before anything is changed; a failed inverse leaves the factor and status 30.
/// Errors: 3, 4, 11 (not LDL), 91 malformed pattern, 5 entry outside the factor's
/// pattern, 1 no memory, 8 work arrays, 9 a singular root block.
template <class IA>
i4 kolt_spinv(i4 n, const IA* ia, const i4* ja, r8* a, i4 verbosity = 0, kolt_state& st = kolt_default_state());

inline i4 kolt_numfac_i4(i4 n, const i4* ia, const i4* ja, const r8* a, i4& rank, r8* logdet = nullptr, i4 verbosity = 0,
                         kolt_state& st = kolt_default_state()) {
    return kolt_numfac<i4>(n, ia, ja, a, rank, logdet, verbosity, st);
}
inline i4 kolt_numfac_i8(i4 n, const i8* ia, const i4* ja, const r8* a, i4& rank, r8* logdet = nullptr, i4 verbosity = 0,
                         kolt_state& st = kolt_default_state()) {
    return kolt_numfac<i8>(n, ia, ja, a, rank, logdet, verbosity, st);
}
inline i4 kolt_spinv_i4(i4 n, const i4* ia, const i4* ja, r8* a, i4 verbosity = 0, kolt_state& st = kolt_default_state()) {
    return kolt_spinv<i4>(n, ia, ja, a, verbosity, st);
}
inline i4 kolt_spinv_i8(i4 n, const i8* ia, const i4* ja, r8* a, i4 verbosity = 0, kolt_state& st = kolt_default_state()) {
    return kolt_spinv<i8>(n, ia, ja, a, verbosity, st);
}

}  // namespace kx::kolt
