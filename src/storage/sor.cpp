// Stationary iterative solvers: Gauss-Seidel with over-relaxation (SOR).
//
// Round: for j = 1..n with a non-zero diagonal d, x_j := ((r - s) w) / d + x_old,
// where s is row j times the current x.  The dense forms read the whole row (r = b_j);
// the sparse forms hold only the upper triangle and keep a running right-hand side
// work(j) = b_j - sum_{i<j} a_ij x_i(new) by scattering each solved row, so the lower
// triangle is never formed.  The measure of a round is dx2/xx over the updated rows.
#include <algorithm>
#include <vector>

#include "storage/detail/common.hpp"
#include "storage/sparsem.hpp"

namespace kx::sparsem {

// Changes just the options that carry a value; the others keep their setting in st for later
// solves.
void set_solver_options(std::optional<r4> conv, std::optional<i4> rounds, std::optional<r4> relax,
                        std::optional<bool> zstart, std::optional<i4> every, storage_settings& st) {
    if (conv) st.conv_crit = *conv;
    if (rounds) st.max_rounds = *rounds;
    if (relax) st.sor_relax = *relax;
    if (zstart) st.zero_start = *zstart ? kTrue : kFalse;
    if (every) st.resid_every = *every;
}

namespace {

// Longer vectors are accepted, and elements beyond n are neither read nor changed by the rounds.
void check_vectors(std::string_view routine, i4 n, std::span<const r8> b, std::span<r8> x) {
    if (static_cast<i8>(b.size()) < n || static_cast<i8>(x.size()) < n)
        detail::stop_list(routine, ": right-hand side or solution shorter than the order", n);
}

// With the option off, the contents of x are the start vector, so a caller can continue from an
// earlier solution.
void zero_start(i4 n, std::span<r8> x, const storage_settings& st) {
    if (st.zero_start != kFalse) std::fill(x.begin(), x.begin() + std::max(n, 0), 0.0);
}

/// The round loop shared by every form.  before_round() runs at the start of each
/// round; row(j, dx2, xx) updates row j.
template <class Before, class Row>
SolveReport run_rounds(i4 n, bool progress, i8 zero_rows, Before before_round, Row row, const storage_settings& st) {
    const r8 crit = static_cast<r8>(st.conv_crit);
    const i4 maxr = st.max_rounds;
    SolveReport rep;
    rep.zero_diagonal_rows = zero_rows;
    // There is no test before the first round, so at least one is carried out even when max_rounds
    // is 0.
    for (i4 round = 1;; ++round) {
        before_round();
        r8 dx2 = 0.0, xx = 0.0;
        for (i4 j = 1; j <= n; ++j) row(j, dx2, xx);
        bool conv;
        r8 measure;
        if (dx2 == 0.0 && xx == 0.0) {
            // Nothing moved and the iterate is zero (a zero right-hand side, or no row
            // with a diagonal): the iterate is the solution.
            measure = 0.0;
            conv = true;
        } else {
            // For dx2 = 0.01 and xx = 100 the measure is 1e-4. If xx is 0 while something moved,
            // the division gives infinity and the rounds go on; a NaN measure never passes the
            // test below either.
            measure = dx2 / xx;
            conv = crit > measure;
        }
        // The report is filled in before the exit test, so it describes the last round in both
        // cases. Reaching the limit leaves converged false and x at the last iterate.
        rep.rounds = round;
        rep.measure = measure;
        rep.converged = conv;
        if (conv || round >= maxr) break;
        if (progress) fio::write(io::STDOUT, "(A,I6,A,G12.4)", " round ", round, "  convergence=", measure);
    }
    if (st.solver_verbose >= 2) {
        fio::print("solutions computed in ", rep.rounds, " rounds of iteration");
        fio::print("reached convergence criterion ", rep.measure);
    }
    return rep;
}

// s includes the diagonal term d*x_old, which is why x_old is added back. With d = 4, r = 10,
// x_old = 1, s = 6 and w = 1 the result is (10 - 6)/4 + 1 = 2, the plain Gauss-Seidel value.
inline void update(r8& xj, r8 r, r8 s, r8 w, r8 d, r8& dx2, r8& xx) {
    const r8 x_old = xj;
    xj = ((r - s) * w) / d + x_old;
    dx2 += (x_old - xj) * (x_old - xj);
    xx += xj * xj;
}

// x is overwritten row by row, so later rows of the same round already use the new values. The
// sequential row order is therefore part of the method.
SolveReport dense_rounds(i4 n, const Mat<r8>& A, std::span<const r8> b, std::span<r8> x, const storage_settings& st) {
    const r8 w = st.sor_relax;
    i8 zero_rows = 0;
    for (i4 j = 1; j <= n; ++j)
        if (A(j, j) == 0.0) ++zero_rows;
    return run_rounds(n, false, zero_rows, [] {}, [&](i4 j, r8& dx2, r8& xx) {
        const r8 d = A(j, j);
        // A row without a diagonal cannot be solved for its unknown: x_j keeps its start value and
        // does not enter the measure.
        if (d == 0.0) return;
        r8 s = 0.0;
        for (i4 k = 1; k <= n; ++k) s += A(j, k) * x[k - 1];
        update(x[j - 1], b[j - 1], s, w, d, dx2, xx);
    }, st);
}

// Works on the packed upper triangle without expanding it. P must hold n(n+1)/2 elements in the
// layout of index_dense_symm.
SolveReport packed_rounds(i4 n, std::span<const r8> P, std::span<const r8> b, std::span<r8> x,
                          const storage_settings& st) {
    const r8 w = st.sor_relax;
    // index_dense_symm counts from 1, the span from 0.
    auto pk = [n](i4 i, i4 k) { return static_cast<std::size_t>(index_dense_symm(i, k, n) - 1); };
    i8 zero_rows = 0;
    for (i4 j = 1; j <= n; ++j)
        if (P[pk(j, j)] == 0.0) ++zero_rows;
    return run_rounds(n, false, zero_rows, [] {}, [&](i4 j, r8& dx2, r8& xx) {
        const r8 d = P[pk(j, j)];
        if (d == 0.0) return;
        r8 s = 0.0;
        // Left of the diagonal the symmetric element (k, j) is read, so the row index passed to pk
        // never exceeds the column index.
        for (i4 k = 1; k < j; ++k) s += P[pk(k, j)] * x[k - 1];
        for (i4 k = j; k <= n; ++k) s += P[pk(j, k)] * x[k - 1];
        update(x[j - 1], b[j - 1], s, w, d, dx2, xx);
    }, st);
}

/// Sparse upper-triangle rounds.  Row j's entries are positions begin(j) .. end(j)-1;
/// col(k), val(k) read entry k; diag(j) is the row's diagonal (0 when absent).
template <class Begin, class End, class Col, class Val>
SolveReport sparse_rounds(i4 n, bool progress, const std::vector<r8>& diag, std::span<const r8> b, std::span<r8> x,
                          Begin begin, End end, Col col, Val val, const storage_settings& st) {
    const r8 w = st.sor_relax;
    i8 zero_rows = 0;
    for (i4 j = 1; j <= n; ++j)
        if (diag[j] == 0.0) ++zero_rows;
    // Sized n + 1 so that rows and columns index it directly from 1.
    std::vector<r8> work(static_cast<std::size_t>(n) + 1);
    // The right-hand side is copied afresh for each round, because the round subtracts the solved
    // unknowns from work as it proceeds.
    return run_rounds(
        n, progress, zero_rows, [&] { std::copy(b.begin(), b.begin() + n, work.begin() + 1); },
        [&](i4 j, r8& dx2, r8& xx) {
            const r8 d = diag[j];
            if (d == 0.0) return;
            const auto e = end(j);
            r8 s = 0.0;
            // Runs over the stored part of the row, diagonal included, with the current x; the
            // part left of the diagonal is already inside work[j].
            for (auto k = begin(j); k < e; ++k) s += val(k) * x[col(k) - 1];
            update(x[j - 1], work[j], s, w, d, dx2, xx);
            const r8 xj = x[j - 1];
            // Passes the new x_j on to the later rows. For a11 = 4, a12 = 1, a22 = 3, b = (1, 2),
            // a zero start and w = 1: x1 = 0.25, work(2) = 2 - 0.25 = 1.75, x2 = 0.5833. The
            // diagonal entry also changes work(j), which is not read again in this round.
            for (auto k = begin(j); k < e; ++k) work[col(k)] -= xj * val(k);
        },
        st);
}

/// Sorted table form: entries 1..filled of table(3, *) ascending by row.
SolveReport table_rounds(std::string_view routine, i4 n, const Mat<r8>& t, std::span<const r8> b, std::span<r8> x,
                         i8 filled, bool progress, const storage_settings& st) {
    filled = std::min<i8>(filled, t.cols());
    std::vector<r8> diag(static_cast<std::size_t>(n) + 1, 0.0);
    // row_start[j] is the first entry of row j, and row_start[j + 1] closes it. Zero means not yet
    // set, which is unambiguous because entries count from 1.
    std::vector<i8> row_start(static_cast<std::size_t>(n) + 2, 0);
    row_start[1] = 1;
    i8 prev = 1;
    for (i8 k = 1; k <= filled; ++k) {
        const i8 r = static_cast<i8>(t(1, k));
        const i8 c = static_cast<i8>(t(2, k));
        // Both indices are checked before they address diag, x or work.
        if (r < 1 || r > n || c < 1 || c > n)
            detail::stop_list(routine, ": entry outside the matrix: row=", r, " column=", c, " order=", n);
        if (c == r) diag[r] = t(3, k);
        // A change of row marks a new start, which relies on the ascending order; a row appearing
        // in two separate places would lose its earlier entries.
        if (r != prev) {
            row_start[r] = k;
            prev = r;
        }
    }
    row_start[prev + 1] = filled + 1;
    // Gives rows without entries the start of the next row. With two entries in row 1 and one in
    // row 3, the starts are 1, 3, 3, 4, so row 2 is the empty range 3..2. Going downwards lets
    // runs of empty rows fill up.
    for (i8 i = prev; i >= 2; --i)
        if (row_start[i] == 0) row_start[i] = row_start[i + 1];
    // Rows after the last occupied one may have an end of 0, which is below their start or equal
    // to it and so also gives an empty range.
    return sparse_rounds(
        n, progress, diag, b, x, [&](i4 j) { return row_start[j]; },
        [&](i4 j) { return j + 1 <= n + 1 ? row_start[j + 1] : 0; },
        [&](i8 k) { return static_cast<i4>(t(2, k)); }, [&](i8 k) { return t(3, k); }, st);
}

// Collects the diagonal and hands the compressed rows over without copying. The pointers count
// from 0 while the stored positions and columns count from 1, hence the shifts by one. The index
// check covers the whole matrix before the first round.
template <class P>
SolveReport ija_rounds(std::string_view routine, i4 n, const P* ia, const i4* ja, const r8* a,
                       std::span<const r8> b, std::span<r8> x, const storage_settings& st) {
    std::vector<r8> diag(static_cast<std::size_t>(std::max(n, 0)) + 1, 0.0);
    for (i4 j = 1; j <= n; ++j) {
        for (P k = ia[j - 1]; k < ia[j]; ++k) {
            const i4 c = ja[k - 1];
            if (c < 1 || c > n)
                detail::stop_list(routine, ": entry outside the matrix: row=", j, " column=", c, " order=", n);
            if (c == j) diag[j] = a[k - 1];
        }
    }
    return sparse_rounds(
        n, false, diag, b, x, [&](i4 j) { return ia[j - 1]; }, [&](i4 j) { return ia[j]; },
        [&](P k) { return ja[k - 1]; }, [&](P k) { return a[k - 1]; }, st);
}

}  // namespace

// The lengths are checked before zero_start, which writes to x.
SolveReport solve_densem(const densem& A, Rhs b, Sol x, const storage_settings& st) {
    check_vectors("solve_densem", A.n, b, x);
    zero_start(A.n, x, st);
    return dense_rounds(A.n, A.x, b, x, st);
}

SolveReport solve_dense_symm(const dense_symm& A, Rhs b, Sol x, const storage_settings& st) {
    check_vectors("solve_dense_symm", A.n, b, x);
    zero_start(A.n, x, st);
    return packed_rounds(A.n, A.x.vec(), b, x, st);
}

// Reorders A itself: the first solve packs and sorts the table and sets status 2. Later solves
// reuse that order, but elements can no longer be added or read until the matrix is initialised
// again.
SolveReport SOLVE_SPARSE_HASHM(sparse_hashm& A, Rhs b, Sol x, const storage_settings& st) {
    if (A.kind == 'f') kx::stop(" SOLVE_SPARSE_HASHM: not yet implemented for full-stored matrix");
    // A released matrix has no table to solve with; going on would return the start
    // vector as if it were a solution.
    if (A.status == 0) kx::stop(" SOLVE_SPARSE_HASHM: sparse_hashm matrix empty (not initialised or released)");
    check_vectors("SOLVE_SPARSE_HASHM", A.n, b, x);
    zero_start(A.n, x, st);
    if (A.status == 1) {
        static constexpr i4 keys[2] = {1, 2};
        // Compaction has to come first, since the sort covers columns 1..filled only. Sorting by
        // row and then column gives table_rounds the ascending rows it needs.
        hash_compact(A.x, A.nel, 3, A.filled);
        hash_sort_rowcol(A.x, A.nel, 3, A.filled, 3, keys, 2);
        A.status = 2;
    } else if (A.status != 2) {
        fio::print("Unknown status of hash matrix");
    }
    return table_rounds("SOLVE_SPARSE_HASHM", A.n, A.x, b, x, A.filled, true, st);
}

SolveReport solve_ija(const sparse_ija& A, Rhs b, Sol x, const storage_settings& st) {
    check_vectors("solve_ija", A.n, b, x);
    zero_start(A.n, x, st);
    // An empty matrix may have no arrays to point at, so the loop runs with no rows and reports
    // one converged round with measure 0.
    if (A.n <= 0) return run_rounds(0, false, 0, [] {}, [](i4, r8&, r8&) {}, st);
    return ija_rounds("solve_ija", A.n, A.ia.data(), A.ja.data(), A.a.data(), b, x, st);
}

SolveReport solve_ija8(const sparse_ija8& A, Rhs b, Sol x, const storage_settings& st) {
    check_vectors("solve_ija8", A.n, b, x);
    zero_start(A.n, x, st);
    if (A.n <= 0) return run_rounds(0, false, 0, [] {}, [](i4, r8&, r8&) {}, st);
    return ija_rounds("solve_ija8", A.n, A.ia.data(), A.ja.data(), A.a.data(), b, x, st);
}

// Unlike solve_densem, the array form does not apply the zero-start option: x must hold a start
// vector on entry.
SolveReport solve_densem_arr(i4 n, const Mat<r8>& A, Rhs b, Sol x, const storage_settings& st) {
    check_vectors("solve_densem_arr", n, b, x);
    return dense_rounds(n, A, b, x, st);
}

// x is the start vector as given, and the order n is taken on trust as far as the length of P is
// concerned.
SolveReport solve_dense_symm_arr(i4 n, std::span<const r8> P, Rhs b, Sol x, const storage_settings& st) {
    check_vectors("solve_dense_symm_arr", n, b, x);
    return packed_rounds(n, P, b, x, st);
}

// The table must already be packed and sorted by row, with its entries in columns 1..filled; it is
// read-only here, so no sorting takes place.
SolveReport solve_hashm_arr(i4 n, const Mat<r8>& table, Rhs b, Sol x, i8 filled, const storage_settings& st) {
    check_vectors("solve_hashm_arr", n, b, x);
    return table_rounds("solve_hashm_arr", n, table, b, x, filled, true, st);
}

// ia needs n + 1 entries with positions counted from 1. The lengths of the raw arrays cannot be
// checked, and x is used as the start vector without being cleared.
template <class P>
SolveReport solve_ija_arr(i4 n, const P* ia, const i4* ja, const r8* a, Rhs b, Sol x, const storage_settings& st) {
    check_vectors("solve_ija_arr", n, b, x);
    return ija_rounds("solve_ija_arr", n, ia, ja, a, b, x, st);
}

template SolveReport solve_ija_arr<i4>(i4, const i4*, const i4*, const r8*, Rhs, Sol, const storage_settings&);
template SolveReport solve_ija_arr<i8>(i4, const i8*, const i4*, const r8*, Rhs, Sol, const storage_settings&);

}  // namespace kx::sparsem
