// The hash-to-compressed link, the right-hand-side adjustment by blocks, the dense block
// solve and update, and the generalized inverse with tolerance and rank.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "dense/kernels.hpp"
#include "hinverse/sparse_adjust.hpp"
#include "storage/sparsem.hpp"
#include "util/fio.hpp"
#include "util/hash.hpp"
#include "util/io.hpp"
#include "util/lapack.hpp"
#include "util/stop.hpp"

namespace kx::hinverse {

using sparsem::densem;
using sparsem::ija_matrix;
using sparsem::sparse_hashm;
using sparsem::sparse_ija;

namespace {

[[noreturn]] void fail(std::string_view line) { kx::stop(fio::list_text(line)); }

/// Slot of (i, j) in find mode: the probe the matrix storage uses for the table.
i8 find_slot(const sparse_hashm& h, i4 i, i4 j, const sparsem::storage_settings& st) {
    // The table keeps row and column numbers as r8, so the key is put in the same form.
    const r8 key[2] = {static_cast<r8>(i), static_cast<r8>(j)};
    auto& table = const_cast<Mat<r8>&>(h.x);  // find mode only reads the table
    // The lookup has to use the mode the table was filled with; the other probe would search a
    // different sequence of slots.
    if (st.hash_mode == 2) {
        // The probe takes the fill count by reference, so it is given a copy and h stays as it is.
        i8 filled = h.filled;
        return hash_rowcol_probe(key, table.data(), 3, h.nel, 0, filled);
    }
    i4 filled4 = static_cast<i4>(h.filled);
    return sparsem::hash_coord_prime(key, 2, table, static_cast<i4>(h.nel), 3, 0, filled4);
}

}  // namespace

// One link shared by the whole program, created at the first call. It remembers a single pair, so
// linking another pair through it causes a rebuild.
hash_ija_link& default_hash_ija_link() {
    static hash_ija_link link;
    return link;
}

// The first call converts the table and notes in link.slot the table column of each compressed
// element. Later calls for the same pair just copy values through that map, with no search.
void link_hash_ija(sparse_hashm& hashm, sparse_ija& ija, hash_ija_link& link, sparsem::storage_settings& st) {
    if (link.built) {
        // The quick path rests on the addresses and the counts. Between calls the values in hashm
        // may change, but the set of its elements and their slots must stay the same.
        const bool same = link.hashm == &hashm && link.ija == &ija && link.nel == hashm.nel &&
                          link.filled == hashm.filled && static_cast<i8>(link.slot.size()) == hashm.filled &&
                          static_cast<i8>(ija.nel) == hashm.filled && ija.a.size() >= hashm.filled;
        if (same) {
            // If slot[0] is 17, ija.a(1) takes its value from hashm.x(3, 17).
            for (std::size_t k = 0; k < link.slot.size(); ++k) ija.a(static_cast<i8>(k) + 1) = hashm.x(3, link.slot[k]);
            return;
        }
        io::write_text(io::STDOUT, " link_hash_ija: reinitialized", true);
        link = hash_ija_link{};
    }
    sparsem::CONVERT_HASH_IJA(ija, hashm);
    // Slots are looked up after this step, because a rebuilt table may hold the elements in other
    // columns.
    sparsem::hashm_from_ija(hashm, ija, st);
    link.slot.assign(static_cast<std::size_t>(std::max<i8>(hashm.filled, 0)), 0);
    // slot has hashm.filled places and is indexed by position in ija, so the two counts must agree
    // before it is filled.
    if (static_cast<i8>(ija.nel) != hashm.filled) fail("link_hash_ija: hash conversion problem");
    for (i4 i = 1; i <= ija.n; ++i)
        for (i4 k = ija.ia(i); k < ija.ia(i + 1); ++k) {
            const i8 s = find_slot(hashm, i, ija.ja(k), st);
            // An element that ija lists but the table does not contain stops the run instead of
            // leaving a useless slot number.
            if (s <= 0) fail("link_hash_ija: hash conversion problem");
            link.slot[static_cast<std::size_t>(k - 1)] = s;
        }
    // The link keeps addresses, not copies, so both matrices must stay where they are for the
    // quick path to apply.
    link.hashm = &hashm;
    link.ija = &ija;
    link.nel = hashm.nel;
    link.filled = hashm.filled;
    link.built = true;
}

void convert_hash_ija4(sparse_ija& ija, const sparse_hashm& hashm) {
    // The old structure and values are dropped before the conversion, so nothing from an earlier
    // matrix remains.
    ija = sparse_ija{};
    sparsem::CONVERT_HASH_IJA_GENERAL(ija, hashm, 1);
}

void convert_hash_ija8(sparsem::sparse_ija8& ija, const sparse_hashm& hashm) {
    ija = sparsem::sparse_ija8{};
    sparsem::CONVERT_HASH_IJA_GENERAL8(ija, hashm, 1);
}

// ---- right-hand-side adjustment ------------------------------------------------------------

namespace {

/// Row k = i - row_off of C checked: the window and the vectors hold every entry the row
/// reads or writes.  Returns m, the block size.
template <class P>
i8 check_row(i4 i, const ija_matrix<P>& C, const Mat<r8>& v, i8 rhs_size, i8 sol_size, i4 row_off, i4 col_off) {
    const i8 m = v.rows();
    if (m < 1 || v.cols() != m) fail("ADJUST_RHS_BLOCK: v is not square");
    // A C.m of zero or less means a square matrix, whose column count is then n.
    const i8 n = C.n, ncol = C.m > 0 ? C.m : C.n;
    if (row_off < 0 || col_off < 0 || sol_size < (static_cast<i8>(col_off) + ncol) * m ||
        rhs_size < (static_cast<i8>(row_off) + n) * m)
        fail("ADJUST_RHS_BLOCK: matrix with offsets too large");
    if (static_cast<i8>(i) > row_off + n) fail("ADJUST_RHS_BLOCK: block row outside the matrix");
    const i8 k = i - row_off;
    // The size of ia is tested first, so the reads of ia(k) and ia(k + 1) that follow stay inside
    // it. Equal pointers are accepted: the row is empty and rhs does not change.
    if (C.ia.size() < n + 1 || C.ia(k) < 1 || C.ia(k + 1) < C.ia(k) || C.ia(k + 1) - 1 > C.ja.size() ||
        C.ia(k + 1) - 1 > C.a.size())
        fail("ADJUST_RHS_BLOCK: row pointers outside the matrix");
    // Just this row's columns are looked at, so the cost of the check follows the length of the
    // row.
    for (P e = C.ia(k); e < C.ia(k + 1); ++e)
        if (C.ja(e) < 1 || C.ja(e) > ncol) fail("ADJUST_RHS_BLOCK: column index outside the matrix");
    return m;
}

/// t = v sol_j (block j).
inline void v_times_block(const Mat<r8>& v, i8 m, VecView<const r8> sol, i8 j, r8* t) {
    // Block j fills sol from (j - 1) m + 1 to j m, so m = 2 and j = 3 read sol(5) and sol(6). t is
    // counted from 0.
    for (i8 r = 1; r <= m; ++r) {
        r8 s = 0;
        for (i8 c = 1; c <= m; ++c) s += v(r, c) * sol((j - 1) * m + c);
        t[r - 1] = s;
    }
}

}  // namespace

// Subtracts the sum of C(k, j) v sol_j from block i of rhs. With m = 1, v = 2, one element 0.5 and
// a solution of 3, rhs drops by 3. Just the elements stored in row k take part, so a symmetric
// matrix kept as one triangle would lose the rest.
template <class P>
void adjust_rhs_block(i4 i, const ija_matrix<P>& C, const Mat<r8>& v, VecView<r8> rhs, VecView<const r8> sol,
                      i4 row_off, i4 col_off) {
    // Rows at or before row_off lie ahead of the window of C and are skipped without a message.
    // With row_off = 10, i = 12 uses row 2 of C.
    if (i <= row_off) return;
    const i8 m = check_row(i, C, v, rhs.size(), sol.size(), row_off, col_off);
    const i8 k = i - row_off;
    std::vector<r8> t(static_cast<std::size_t>(m));
    for (P e = C.ia(k); e < C.ia(k + 1); ++e) {
        const r8 x = C.a(e);
        if (x == 0.0) continue;
        v_times_block(v, m, sol, static_cast<i8>(C.ja(e)) + col_off, t.data());
        for (i8 r = 1; r <= m; ++r) rhs((i - 1) * m + r) -= x * t[static_cast<std::size_t>(r - 1)];
    }
}

// Same result as adjust_rhs_block apart from rounding, but v is applied once: v is common to the
// row, so the solutions are first summed with their weights. For 10 elements and m = 3 that takes
// 30 + 9 multiplications instead of about 120.
template <class P>
void adjust_rhs_block_sum(i4 i, const ija_matrix<P>& C, const Mat<r8>& v, VecView<r8> rhs, VecView<const r8> sol,
                          i4 row_off, i4 col_off) {
    if (i <= row_off) return;
    const i8 m = check_row(i, C, v, rhs.size(), sol.size(), row_off, col_off);
    const i8 k = i - row_off;
    std::vector<r8> s(static_cast<std::size_t>(m), 0.0);
    for (P e = C.ia(k); e < C.ia(k + 1); ++e) {
        const i8 j = static_cast<i8>(C.ja(e)) + col_off;
        for (i8 c = 1; c <= m; ++c) s[static_cast<std::size_t>(c - 1)] += C.a(e) * sol((j - 1) * m + c);
    }
    for (i8 r = 1; r <= m; ++r) {
        r8 d = 0;
        for (i8 c = 1; c <= m; ++c) d += v(r, c) * s[static_cast<std::size_t>(c - 1)];
        rhs((i - 1) * m + r) -= d;
    }
}

// The template bodies live in this source file, so other sources can link only to the pointer
// types named here, i4 and i8.
template void adjust_rhs_block<i4>(i4, const ija_matrix<i4>&, const Mat<r8>&, VecView<r8>, VecView<const r8>, i4, i4);
template void adjust_rhs_block<i8>(i4, const ija_matrix<i8>&, const Mat<r8>&, VecView<r8>, VecView<const r8>, i4, i4);
template void adjust_rhs_block_sum<i4>(i4, const ija_matrix<i4>&, const Mat<r8>&, VecView<r8>, VecView<const r8>, i4,
                                       i4);
template void adjust_rhs_block_sum<i8>(i4, const ija_matrix<i8>&, const Mat<r8>&, VecView<r8>, VecView<const r8>, i4,
                                       i4);

// Works as adjust_rhs_block and also adds the coefficient block of i itself to diag. diag is not
// cleared, so contributions of several matrices can be gathered; rhs loses the share of that block
// too.
void ADJUST_RHS_BLOCK_DIAG_IJA4(i4 i, const sparse_ija& C, const Mat<r8>& v, VecView<r8> rhs, VecView<const r8> sol,
                                Mat<r8>& diag, i4 row_off, i4 col_off) {
    if (i <= row_off) return;
    const i8 m = check_row(i, C, v, rhs.size(), sol.size(), row_off, col_off);
    if (diag.rows() != m || diag.cols() != m) fail("ADJUST_RHS_BLOCK: v and diag have different dimensions");
    const i8 k = i - row_off;
    std::vector<r8> t(static_cast<std::size_t>(m));
    for (i4 e = C.ia(k); e < C.ia(k + 1); ++e) {
        const i8 j = static_cast<i8>(C.ja(e)) + col_off;
        const r8 x = C.a(e);
        v_times_block(v, m, sol, j, t.data());
        for (i8 r = 1; r <= m; ++r) rhs((i - 1) * m + r) -= x * t[static_cast<std::size_t>(r - 1)];
        // The shifted numbers are compared, not those inside C. With row_off = 4, col_off = 2 and
        // i = 6, row 2 of C is used and the element in its column 4 meets the test.
        if (j == i)
            for (i8 c = 1; c <= m; ++c)
                for (i8 r = 1; r <= m; ++r) diag(r, c) += x * v(r, c);
    }
}

void ADJUST_RHS_BLOCK_DENSEM(i4 i, const densem& X, const Mat<r8>& v, VecView<r8> rhs, VecView<const r8> sol,
                             i4 row_off, i4 col_off) {
    const i8 m = v.rows();
    if (m < 1 || v.cols() != m) fail("ADJUST_RHS_BLOCK: v is not square");
    const i8 n = X.n, k = static_cast<i8>(i) - row_off;
    // A row before the window is an error here, unlike in the sparse versions, which return
    // quietly.
    if (k < 1 || k > n) fail("ADJUST_RHS_BLOCK: block row outside the matrix");
    if (col_off < 0 || sol.size() < (static_cast<i8>(col_off) + n) * m || rhs.size() < static_cast<i8>(i) * m)
        fail("ADJUST_RHS_BLOCK: matrix with offsets too large");
    // With one equation per block a plain sum does the work without the two m x n arrays. X is
    // read down column k in place of row k, which presumes a symmetric X.
    if (m == 1) {
        r8 s = 0;
        for (i8 h = 1; h <= n; ++h) s += X.x(h, k) * sol(col_off + h);
        rhs(i) -= v(1, 1) * s;
        return;
    }
    // T (m x n) = v S, S the m x n view of the solution blocks col_off+1 .. col_off+n.
    std::vector<r8> S(static_cast<std::size_t>(m * n)), T(S.size());
    // With m = 2 and col_off = 1 the copy begins at sol(3), the first equation of block 2.
    for (i8 e = 0; e < m * n; ++e) S[static_cast<std::size_t>(e)] = sol(static_cast<i8>(col_off) * m + e + 1);
    la::dgemm('N', 'N', static_cast<blas_int>(m), static_cast<blas_int>(n), static_cast<blas_int>(m), 1.0, v.data(),
              static_cast<blas_int>(m), S.data(), static_cast<blas_int>(m), 0.0, T.data(), static_cast<blas_int>(m));
    for (i8 r = 1; r <= m; ++r) {
        r8 d = 0;
        // T is stored by columns, so element (r, h) lies at (h - 1) m + r - 1 counted from 0.
        for (i8 h = 1; h <= n; ++h) d += T[static_cast<std::size_t>((h - 1) * m + r - 1)] * X.x(h, k);
        rhs((i - 1) * m + r) -= d;
    }
}

// ---- block solve and update ----------------------------------------------------------------

void block_solve_update(const sparse_ija& A, VecView<r8> b, VecView<r8> x, i4 first, i4 last, Mat<r8>& D,
                        std::string_view mode) {
    while (!mode.empty() && mode.back() == ' ') mode.remove_suffix(1);
    const bool solve = mode == "solve", update = mode == "update";
    // Another mode changes nothing, not even D.
    if (!solve && !update) return;
    const i8 nb = static_cast<i8>(last) - first + 1;
    // This precedes the test for an empty block, so solve clears D even when there are no rows.
    if (solve) D.fill(0.0);
    if (nb < 1) return;
    if (first < 1 || last > A.n || A.ia.size() < static_cast<i8>(A.n) + 1 || A.ia(last + 1) - 1 > A.ja.size() ||
        A.ia(last + 1) - 1 > A.a.size() || A.ia(first) < 1)
        fail("block_solve_update: rows outside the matrix");
    if (b.size() < last || x.size() < last) fail("block_solve_update: b or x is shorter than the block");
    // The columns of the whole block are tested before b or x changes, so a bad index cannot leave
    // a half-done update.
    for (i4 i = first; i <= last; ++i)
        for (i4 k = A.ia(i); k < A.ia(i + 1); ++k)
            if (A.ja(k) < 1 || A.ja(k) > b.size() || A.ja(k) > x.size())
                fail("block_solve_update: a column lies outside b or x");
    if (update) {
        for (i4 i = first; i <= last; ++i)
            for (i4 k = A.ia(i); k < A.ia(i + 1); ++k)
                if (A.ja(k) > last) b(A.ja(k)) -= A.a(k) * x(i);
        return;
    }
    if (D.rows() != nb || D.cols() != nb) fail("block_solve_update: D is not of the order of the block");
    for (i4 i = first; i <= last; ++i)
        for (i4 k = A.ia(i); k < A.ia(i + 1); ++k) {
            const i4 j = A.ja(k);
            if (j < first || j > last) {
                // Terms outside the block move to the right-hand side with the current x. b keeps
                // the change, so repeating solve on the same b subtracts them again.
                b(i) -= A.a(k) * x(j);
            } else {
                // Filling both places lets one stored triangle suffice, and assigning instead of
                // adding keeps a fully stored matrix from being doubled.
                D(i - first + 1, j - first + 1) = A.a(k);
                D(j - first + 1, i - first + 1) = A.a(k);
            }
        }
    Vec<r8> r(nb);
    for (i8 i = 1; i <= nb; ++i) r(i) = b(first + i - 1);
    const Vec<r8> y = dense::solve_fn_r8(D, r);
    for (i8 i = 1; i <= nb; ++i) x(first + i - 1) = y(i);
}

// ---- generalized inverse -------------------------------------------------------------------

void ginv_tol_rank(Mat<r8>& a, i4 n, i4 lda, r8 tol, i4& rank) {
    // Written in this form the test also refuses a tolerance that is not a number.
    if (!(tol >= 0.0)) fail("ginv_tol_rank: negative tolerance");
    if (n < 1) {
        rank = n;
        return;
    }
    if (lda < n || lda != a.rows() || a.cols() < n) fail("ginv_tol_rank: n or lda outside the array");
    // 1. Left-looking Cholesky of the lower triangle, pivots below tol dropped.
    i4 lost = 0;
    // Column k is reduced by the finished columns to its left and then scaled. Input is taken from
    // the lower triangle alone; the upper one is overwritten at the end.
    for (i4 k = 1; k <= n; ++k) {
        for (i4 j = 1; j < k; ++j) {
            const r8 akj = a(k, j);
            if (akj == 0.0) continue;
            for (i4 r = k; r <= n; ++r) a(r, k) -= a(r, j) * akj;
        }
        const r8 d = a(k, k);
        // tol is compared with the reduced pivot itself, not relative to the size of a, and
        // negative pivots are dropped with a positive or zero tol. For rows (4, 2) and (2, 1) with
        // tol 1e-10 the second pivot is 1 - 1 * 1 = 0, so the rank is 1 and the result has 0.25 at
        // (1, 1) and zeros elsewhere.
        if (d < tol) {
            for (i4 r = k; r <= n; ++r) a(r, k) = 0.0;
            ++lost;
        } else {
            a(k, k) = std::sqrt(d);
            for (i4 r = k + 1; r <= n; ++r) a(r, k) /= a(k, k);
        }
    }
    rank = n - lost;
    // 2. L^-1 column by column; the columns to the right still hold L.
    std::vector<r8> w(static_cast<std::size_t>(lda) + 1, 0.0);
    for (i4 k = 1; k <= n; ++k) {
        // A zero diagonal is the mark left by step 1 for a dropped column.
        if (a(k, k) == 0.0) {
            for (i4 r = k + 1; r <= n; ++r) a(r, k) = 0.0;
            continue;
        }
        a(k, k) = 1.0 / a(k, k);
        // w(r) gathers minus the sum of L(r, j) times the inverse elements found so far in column
        // k. It is indexed from 1, hence its extra place.
        std::fill(w.begin() + k + 1, w.begin() + n + 1, 0.0);
        for (i4 j = k; j <= n - 1; ++j) {
            const r8 ajk = a(j, k);
            // This must finish before a(j + 1, k) is overwritten: when j = k it still reads column
            // k of L. For L with rows (2, 0) and (1, 4), w(2) becomes -0.5 and the new element is
            // -0.5 / 4 = -0.125.
            for (i4 r = j + 1; r <= n; ++r) w[static_cast<std::size_t>(r)] -= a(r, j) * ajk;
            const r8 l = a(j + 1, j + 1);
            // A dropped row gets zero here instead of a division by its zero diagonal.
            a(j + 1, k) = l == 0.0 ? 0.0 : w[static_cast<std::size_t>(j + 1)] / l;
        }
    }
    // 3. Lower triangle of L^-T L^-1, column k from its diagonal down.
    for (i4 k = 1; k <= n; ++k)
        for (i4 j = k; j <= n; ++j) {
            r8 s = 0;
            // The sum starts at j because the inverse factor is zero above its diagonal. Going
            // down with j is what permits working in place: the terms come from rows j and below,
            // which still hold the factor.
            for (i4 t = j; t <= n; ++t) s += a(t, j) * a(t, k);
            a(j, k) = s;
        }
    // 4. Symmetric result.
    for (i4 k = 1; k <= n; ++k)
        for (i4 t = k + 1; t <= n; ++t) a(k, t) = a(t, k);
}

}  // namespace kx::hinverse
