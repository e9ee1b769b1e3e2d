// Compressed-row utilities: the mixed-model check, look-ups, structure checks, adjacency
// builders, gathers and scatters; the factor check against a matrix and the dump of a
// sparse inverse; the lower solve with a factor in column form, masked zeroing and the
// integer sorts.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "sparse/solver/koltpak_util.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

namespace kx::kolt {

// ---------------------------------------------------------------- checks and look-ups
void kolt_check_mme(i4 n, const i4* ia, const i4* ja, const r8* a, i4& n_empty, i4& n_zero_diag, i4& n_count) {
    // Columns are told apart by their stored length, and only one with a single element is tested
    // for its diagonal. With ia = {1, 3, 4, 4}, column 1 adds 2 to n_count, column 2 adds 1 if its
    // only element is a non-zero diagonal, and column 3 raises n_empty.
    n_empty = n_zero_diag = n_count = 0;
    for (i4 i = 1; i <= n; ++i) {
        const i4 len = ia[i] - ia[i - 1];
        if (len == 0) {
            ++n_empty;
        } else if (len > 1) {
            n_count += len;
        } else if (ja[ia[i - 1] - 1] != i) {
            stop_lines({"There is no diagonal element within the column.", "The matrix seems not to be a MME."});
        } else if (a[ia[i - 1] - 1] == 0.0) {
            // A lone zero diagonal is left out of n_count, so each column feeds just one of the
            // three counters.
            ++n_zero_diag;
        } else {
            ++n_count;
        }
    }
}

// Scans row i for column j and returns the 1-based position in ja, or 0 when the element is not
// stored. The scan is linear, so the columns of a row need no order; of duplicates the first is
// returned.
template <class IA>
IA kolt_ija_find(i4 i, i4 j, const IA* ia, const i4* ja) {
    // Rows are taken to hold the upper triangle, so a caller that wants an element below the
    // diagonal has to swap i and j itself.
    if (j < i) return 0;
    for (IA k = ia[i - 1]; k < ia[i]; ++k)
        if (ja[k - 1] == j) return k;
    return 0;
}

// A missing element and a stored zero both give 0.0; pos tells them apart, being 0 only for the
// missing one.
template <class IA>
r8 kolt_ija_get(i4 i, i4 j, const IA* ia, const i4* ja, const r8* a, IA& pos) {
    pos = kolt_ija_find<IA>(i, j, ia, ja);
    return pos > 0 ? a[pos - 1] : 0.0;
}

// The templates are defined in this source file, so other sources can link only against the index
// types instantiated here.
template i4 kolt_ija_find<i4>(i4, i4, const i4*, const i4*);
template i8 kolt_ija_find<i8>(i4, i4, const i8*, const i4*);
template r8 kolt_ija_get<i4>(i4, i4, const i4*, const i4*, const r8*, i4&);
template r8 kolt_ija_get<i8>(i4, i4, const i8*, const i4*, const r8*, i8&);

// Returns the position in ja, not the row, of the first column index below 1, and 0 when there is
// none. Indices above n are not looked for here.
i4 kolt_ija_first_bad_column(i4 n, const i4* ia, const i4* ja) {
    for (i4 i = 1; i <= n; ++i)
        for (i4 k = ia[i - 1]; k < ia[i]; ++k)
            if (ja[k - 1] < 1) return k;
    return 0;
}

// The sign of the result tells the kind of error: -j for a bad row pointer at row j, a positive k
// for a column index outside 1..n at position k of ja, and 0 when neither is found.
i4 kolt_ija_check_structure(i4 n, const i4* ia, const i4* ja) {
    for (i4 j = 1; j <= n; ++j) {
        // The second test also rejects an empty first row, since ia = {1, 1, ...} gives ia[1] - 1
        // = 0. A later empty row passes: with {1, 3, 3, 4}, row 2 gives 3 - 1 = 2 and its inner
        // loop does not run.
        if (ia[j - 1] <= 0 || ia[j] - 1 <= 0) return -j;
        for (i4 k = ia[j - 1]; k < ia[j]; ++k)
            if (ja[k - 1] <= 0 || ja[k - 1] > n) return k;
    }
    return 0;
}

// Unlike kolt_ija_check_structure this stops with a message instead of returning a code, refuses
// empty rows and finds duplicates. The values in a take no part.
template <class IA>
void kolt_check_ija(i4 neq, const IA* ia, const i4* ja, const r8* a, std::optional<bool> print) {
    (void)a;
    if (neq < 1) stop("ERROR: neq < 1");
    std::vector<i4> mark(static_cast<std::size_t>(neq), 0);
    const bool list = print.value_or(false);
    for (i4 i = 1; i <= neq; ++i) {
        // Only the marks from column i on are cleared. That is enough for rows of an upper
        // triangle, whose columns all lie at or right of the diagonal, and saves work as i grows.
        std::fill(mark.begin() + (i - 1), mark.end(), 0);
        const i8 lo = ia[i - 1], hi = static_cast<i8>(ia[i]) - 1;
        // The pointers are tested before they are used as a range into ja, both for the listing
        // and for the column loop.
        if (lo > hi) stop("ERROR: ia(i) > ia(i+1)-1");
        if (lo < 1 || hi < 1) stop("ERROR: zero or negative ia");
        // The row is listed before its columns are tested, so a row with a bad column is still
        // printed ahead of the error.
        if (list) {
            std::vector<i4> cols(ja + (lo - 1), ja + hi);
            fio::write(io::STDOUT, "(A,2I5,A,*(I4))", "ia=", lo, hi, "; ja=", cols);
        }
        for (i8 k = lo; k <= hi; ++k) {
            const i4 j = ja[k - 1];
            if (j < 1) stop("ERROR: zero or negative j");
            if (j > neq) stop("ERROR: j > neq");
            if (mark[static_cast<std::size_t>(j - 1)] > 0) stop("ERROR: j found twice or more");
            ++mark[static_cast<std::size_t>(j - 1)];
        }
    }
}

template void kolt_check_ija<i4>(i4, const i4*, const i4*, const r8*, std::optional<bool>);
template void kolt_check_ija<i8>(i4, const i8*, const i4*, const r8*, std::optional<bool>);

// ---------------------------------------------------------------- adjacency structures
void kolt_ija_to_graph_ia8(i4 n, const i8* ia, const i4* ja, i4* xadj, i4* adjncy, i4* err) {
    // Turns the stored triangle into a full adjacency list without diagonal, in two passes: count
    // the neighbours, then place them. adjncy needs room for twice the off-diagonal elements, as
    // each is entered under both its ends. An element stored twice gives a double neighbour.
    if (err) *err = 0;
    std::fill(xadj, xadj + std::max(n, 0) + 1, 0);
    // An empty graph still gets its first pointer, so xadj[0] = 1 holds for each n.
    if (n < 1) {
        xadj[0] = 1;
        return;
    }
    std::vector<i4> cnt(static_cast<std::size_t>(n), 0);
    // Both passes go through this one filter, so the places counted and the places filled agree.
    // Diagonal elements and columns outside 1..n are dropped.
    auto each = [&](auto&& fn) {
        for (i4 r = 1; r <= n; ++r)
            for (i8 k = ia[r - 1]; k < ia[r]; ++k) {
                const i4 c = ja[k - 1];
                if (c != r && c >= 1 && c <= n) fn(r, c);
            }
    };
    each([&](i4 r, i4 c) {
        ++cnt[r - 1];
        ++cnt[c - 1];
    });
    // Running sums turn counts into 1-based starts. For n = 3 with off-diagonal elements (1,3) and
    // (2,3), the counts 1, 1, 2 give xadj = 1, 2, 3, 5, and the second pass fills adjncy with 3,
    // 3, 1, 2.
    xadj[0] = 1;
    for (i4 v = 1; v <= n; ++v) xadj[v] = xadj[v - 1] + cnt[v - 1];
    std::fill(adjncy, adjncy + (xadj[n] - 1), 0);
    // From here cnt holds the next free 1-based place of each vertex, while xadj keeps the starts.
    for (i4 v = 0; v < n; ++v) cnt[v] = xadj[v];
    each([&](i4 r, i4 c) {
        adjncy[cnt[r - 1]++ - 1] = c;
        adjncy[cnt[c - 1]++ - 1] = r;
    });
}

void kolt_ija_to_subgraph(i4 n, const i4* ia, const i4* ja, const i4* map, i8* xadj, i4* adjncy) {
    // map gives the new number of each equation, and a value of 0 or less drops it. The largest
    // value is taken as the size of the subgraph.
    i4 kept = 0;
    for (i4 i = 0; i < n; ++i) kept = std::max(kept, map[i]);
    std::vector<i8> cnt(static_cast<std::size_t>(kept) + 1, 0);
    auto each = [&](auto&& fn) {
        for (i4 r = 1; r <= n; ++r) {
            const i4 m = map[r - 1];
            if (m <= 0) continue;
            for (i4 k = ia[r - 1]; k < ia[r]; ++k) {
                // The column is used as an index into map unchecked, so ja must lie in 1..n. An
                // edge survives only if both ends are kept.
                const i4 e = map[ja[k - 1] - 1];
                if (e > 0 && e != m) fn(m, e);
            }
        }
    };
    each([&](i4 m, i4 e) {
        ++cnt[static_cast<std::size_t>(m)];
        ++cnt[static_cast<std::size_t>(e)];
    });
    xadj[0] = 1;
    // xadj[m] builds on xadj[m - 1], so the kept equations must be numbered 1, 2, ... in rising
    // order of i. With map = {1, 0, 2} and the single edge 1-3, xadj becomes 1, 2, 3 and adjncy 2,
    // 1.
    for (i4 i = 1; i <= n; ++i) {
        const i4 m = map[i - 1];
        if (m > 0) xadj[m] = xadj[m - 1] + cnt[static_cast<std::size_t>(m)];
    }
    for (i4 m = 1; m <= kept; ++m) cnt[static_cast<std::size_t>(m)] = xadj[m - 1];
    each([&](i4 m, i4 e) {
        const i4 lo = std::min(m, e), hi = std::max(m, e);
        adjncy[cnt[static_cast<std::size_t>(lo)]++ - 1] = hi;
        adjncy[cnt[static_cast<std::size_t>(hi)]++ - 1] = lo;
    });
}

void kolt_ija_permute_structure(i4 n, const i4* ia, const i4* ja, const i4* map, i4* xadj, i4* adjncy) {
    // Renumbers the pattern and keeps it an upper triangle: an element goes to the row of its
    // smaller new index. With map = {3, 1, 2}, element (1,3) gets the indices 3 and 2 and lands in
    // row 2, column 3. Diagonals are kept, and columns within a row are not sorted. map must stay
    // within 1..n.
    std::vector<i4> cnt(static_cast<std::size_t>(std::max(n, 0)), 0);
    for (i4 r = 1; r <= n; ++r)
        for (i4 k = ia[r - 1]; k < ia[r]; ++k) ++cnt[std::min(map[r - 1], map[ja[k - 1] - 1]) - 1];
    xadj[0] = 1;
    for (i4 v = 1; v <= n; ++v) xadj[v] = xadj[v - 1] + cnt[v - 1];
    for (i4 v = 0; v < n; ++v) cnt[v] = xadj[v];
    for (i4 r = 1; r <= n; ++r)
        for (i4 k = ia[r - 1]; k < ia[r]; ++k) {
            const i4 a = map[r - 1], b = map[ja[k - 1] - 1];
            adjncy[cnt[std::min(a, b) - 1]++ - 1] = std::max(a, b);
        }
}

void kolt_gather(i4 n, const i4* idx, const r8* x, r8* y) {
    // idx is 1-based and may repeat an entry, which then is simply read again.
    for (i4 k = 0; k < n; ++k) y[k] = x[idx[k] - 1];
}
void kolt_scatter(i4 n, const i4* idx, const r8* y, r8* x) {
    // Reverse of kolt_gather. Entries of x not named in idx keep their value, and for a repeated
    // index the last write stands.
    for (i4 k = 0; k < n; ++k) x[idx[k] - 1] = y[k];
}

void kolt_scatter_columns_or_rows(bool by_columns, i4 n, i4 m, const i4* idx, const Mat<r8>& X, Mat<r8>& Y) {
    // Column or row i of X goes to number idx[i - 1] of Y, with m the length of the moved line. X
    // and Y must be different storage, or a line could be overwritten before it is read.
    for (i4 i = 1; i <= n; ++i)
        for (i4 r = 1; r <= m; ++r) {
            if (by_columns)
                Y(r, idx[i - 1]) = X(r, i);
            else
                Y(idx[i - 1], r) = X(i, r);
        }
}

void kolt_scatter_columns_or_rows_fixed(bool by_columns, i4 n, i4 ld, i4 m, const i4* idx, const r8* X, r8* Y) {
    for (i4 i = 1; i <= n; ++i) {
        // Held in 64 bits so that the offset (t - 1) * ld cannot overflow a 32-bit product.
        const i8 t = idx[i - 1];
        if (by_columns) {
            // Whole columns of ld values are copied, so m is not used in this case. In the row
            // case m is the number of columns walked and ld the stride in both arrays.
            for (i4 r = 0; r < ld; ++r) Y[(t - 1) * ld + r] = X[static_cast<i8>(i - 1) * ld + r];
        } else {
            for (i4 c = 0; c < m; ++c) Y[(t - 1) + static_cast<i8>(c) * ld] = X[(i - 1) + static_cast<i8>(c) * ld];
        }
    }
}

// ---------------------------------------------------------------- factor check, inverse dump
namespace {

/// Entry k of an input-numbered matrix as found in the storage.
struct Found {
    i8 fi = 0, fj = 0;  ///< factor indices of the row and the column (0 when out of range)
    i8 pos = 0;         ///< position in ELNZ, 0 when none
    // Stays 0.0 when the factor has no place for the element, so such an element compares and
    // dumps as zero.
    r8 value = 0.0;
};

// Maps an input-numbered pair to factor numbering and looks it up in the lower triangle, larger
// index as row. With iperm = {3, 1, 2}, the pair (1,2) becomes row 3, column 1. An index out of
// range leaves fi or fj at 0, which makes lo 0 and skips the look-up.
Found find_entry(i8 neq, i8 i, i8 j, const i8* iperm, const Sx2Ref& f) {
    Found e;
    if (i >= 1 && i <= neq) e.fi = iperm[i - 1];
    if (j >= 1 && j <= neq) e.fj = iperm[j - 1];
    const i8 hi = std::max(e.fi, e.fj), lo = std::min(e.fi, e.fj);
    if (lo >= 1 && hi <= neq) e.pos = sx2_position(f, hi, lo);
    if (e.pos > 0) e.value = f.elnz[e.pos - 1];
    return e;
}

}  // namespace

void kolt_check_factor(i8 neq, const i8* ia, const i8* ja, const r8* a, const i8* iperm, const Sx2Ref& f, i4& err,
                       i8* pos) {
    err = 0;
    const i8 nnz = neq >= 0 ? ia[neq] - 1 : 0;
    // Cleared first, so after an early return the elements not reached read as position 0.
    if (pos && nnz >= 1) std::fill(pos, pos + nnz, i8{0});
    for (i8 i = 1; i <= neq; ++i)
        for (i8 k = ia[i - 1]; k < ia[i]; ++k) {
            const i8 j = ja[k - 1];
            const Found e = find_entry(neq, i, j, iperm, f);
            // The match must be exact, and the negated form also catches NaN. An element missing
            // from the factor has value 0.0, so a non-zero matrix value is reported here, before
            // the position test below sets err.
            if (!(e.value == a[k - 1])) {
                const std::string l1 = fio::format("(A,2ES24.14)", "different values between L and A:", e.value,
                                                   a[k - 1]);
                const std::string l2 =
                    fio::format("(A,I10,2(A,2I9))", "k=", k, "; ii,jj(IJA)=", j, i, ";  i,j(FACT)=", e.fj, e.fi);
                stop_lines({l1, l2});
            }
            if (e.pos < 1) {
                err = 1;
                return;
            }
            if (pos) pos[k - 1] = e.pos;
        }
    fio::write(io::STDOUT, "(A)", "check: done.");
}

void kolt_spinv_dump(i8 neq, const i8* ia, const i8* ja, r8* a, const i8* iperm, const Sx2Ref& f, i4& err,
                     i8* pos) {
    err = 0;
    const i8 nnz = neq >= 0 ? ia[neq] - 1 : 0;
    if (pos && nnz >= 1) std::fill(pos, pos + nnz, i8{0});
    constexpr int U3 = units::spinv_out3, U4 = units::spinv_out4, U5 = units::spinv_out5, U6 = units::spinv_out6,
                  UP = units::spinv_pos;
    io::OpenOpts bin;
    bin.status = io::Status::Replace;
    bin.form = io::Form::Unformatted;
    io::OpenOpts txt;
    txt.status = io::Status::Replace;
    io::open(U3, "spinv.out3", bin);
    io::open(U4, "spinv.out4", bin);
    io::open(U5, "spinv.out5", bin);
    io::open(U6, "spinv.out6", bin);
    io::open(UP, "spinv.pos", txt);
    // Shared by the normal end and the early return, so both leave the five units closed.
    auto close_all = [] {
        for (int u : {U3, U4, U5, U6, UP}) io::close(u);
    };
    const i8 minus1 = -1;
    // Only these two files get a leading record; their later records carry the value alone, in
    // ia/ja order, whereas units 3 and 4 repeat the position and factor indices with each value.
    io::write_record(U5, neq, nnz, minus1);
    io::write_record(U6, neq, nnz, minus1);
    for (i8 i = 1; i <= neq; ++i)
        for (i8 k = ia[i - 1]; k < ia[i]; ++k) {
            const i8 j = ja[k - 1];
            const Found e = find_entry(neq, i, j, iperm, f);
            // a is overwritten with the looked-up values. This and the writes come before the
            // position test, so an element without a place leaves 0.0 in a and is the last record
            // of each file.
            a[k - 1] = e.value;
            io::write_record(U3, e.pos, e.fj, e.fi, e.value);
            io::write_record(U4, e.pos, e.fj, e.fi, e.value);
            io::write_record(U5, e.value);
            io::write_record(U6, e.value);
            fio::write(UP, "(4I8,2I10,ES12.4)", j, i, std::max(e.fi, e.fj), std::min(e.fi, e.fj), k, e.pos, e.value);
            if (e.pos < 1) {
                err = 1;
                close_all();
                return;
            }
            if (pos) pos[k - 1] = e.pos;
        }
    close_all();
}

// ---------------------------------------------------------------- lower solve, masks
template <class CP>
void kolt_lower_solve(i4 n, const CP* cp, const i4* ri, const r8* v, r8* x, std::optional<bool> ldl) {
    // Forward substitution that overwrites x, one column at a time. The first entry of each column
    // must be its diagonal. With ldl the diagonal holds D and the entries below it a unit lower L,
    // and the result is also scaled by 1 / sqrt(D).
    const bool l = ldl.value_or(false);
    for (i4 i = 1; i <= n; ++i) {
        const r8 t = x[i - 1];
        // A zero entry changes nothing below it, so the column is skipped without reading its
        // pivot.
        if (t == 0.0) continue;
        const r8 d = v[cp[i - 1] - 1];
        // An unusable pivot gives a zero solution entry and no update below: zero in either form,
        // negative or NaN as well with ldl.
        if (d == 0.0 || (l && !(d > 0.0))) {
            x[i - 1] = 0.0;
            continue;
        }
        x[i - 1] = l ? t / std::sqrt(d) : t / d;
        // The unit-diagonal form must update with the unscaled t. For t = 8 and d = 4, ldl stores
        // 4 but subtracts v * 8, while the plain form stores 2 and subtracts v * 2.
        const r8 m = l ? t : x[i - 1];
        for (i8 k = static_cast<i8>(cp[i - 1]) + 1; k < static_cast<i8>(cp[i]); ++k) x[ri[k - 1] - 1] -= v[k - 1] * m;
    }
}

template void kolt_lower_solve<i4>(i4, const i4*, const i4*, const r8*, r8*, std::optional<bool>);
template void kolt_lower_solve<i8>(i4, const i8*, const i4*, const r8*, r8*, std::optional<bool>);

void zero_masked_rows_cols(bool by_columns, i4 n, i4 m, r8* x, i4 lda, const i4* mask) {
    if (n < 1 || m < 1) return;
    for (i4 i = 1; i <= n; ++i) {
        // The mask selects along the dimension of length n; m is the length of the column or row
        // that is cleared.
        if (!is_true(mask[i - 1])) continue;
        for (i4 r = 1; r <= m; ++r) {
            if (by_columns)
                x[static_cast<i8>(i - 1) * lda + (r - 1)] = 0.0;
            else
                x[static_cast<i8>(r - 1) * lda + (i - 1)] = 0.0;
        }
    }
}

// ---------------------------------------------------------------- integer sorts
namespace {

/// Straight insertion on keys[lo..hi] (0-based), moving companions along when given.
template <class K>
void insertion(K* keys, i8* comp, i8 lo, i8 hi) {
    // The strict comparison leaves equal keys in their order. An empty or one-key range does
    // nothing.
    for (i8 i = lo + 1; i <= hi; ++i)
        for (i8 j = i; j > lo && keys[j - 1] > keys[j]; --j) {
            std::swap(keys[j - 1], keys[j]);
            if (comp) std::swap(comp[j - 1], comp[j]);
        }
}

// Quicksort with an explicit stack instead of recursion. Ranges of up to 21 keys go to insertion;
// longer ones are split in two and pushed. Companions follow each swap, but equal keys may change
// their order.
template <class K>
void quicksort(i8 n, K* keys, i8* comp) {
    if (n < 2) return;
    std::vector<std::pair<i8, i8>> stack{{0, n - 1}};
    while (!stack.empty()) {
        auto [lo, hi] = stack.back();
        stack.pop_back();
        if (hi - lo <= 20) {
            insertion(keys, comp, lo, hi);
            continue;
        }
        const K a = keys[lo], b = keys[lo + (hi - lo) / 2], c = keys[hi];
        // Median of three: for 9, 2, 5 it is max(2, min(9, 5)) = 5. It cannot exceed both the
        // first and the middle key, so the upward scan stops before hi, and j ends below hi with
        // neither part empty.
        const K pivot = std::max(std::min(a, b), std::min(std::max(a, b), c));
        // Both start one step outside the range because the do loops move before they compare.
        i8 i = lo - 1, j = hi + 1;
        for (;;) {
            do --j;
            while (keys[j] > pivot);
            do ++i;
            while (keys[i] < pivot);
            if (i >= j) break;
            std::swap(keys[i], keys[j]);
            if (comp) std::swap(comp[i], comp[j]);
        }
        std::pair<i8, i8> left{lo, j}, right{j + 1, hi};
        // Working on the smaller part next keeps the number of waiting ranges logarithmic in n.
        if (left.second - left.first > right.second - right.first) std::swap(left, right);
        stack.push_back(right);  // the larger part first, the smaller is taken next
        stack.push_back(left);
    }
}

}  // namespace

void qsort_int(i4 n, i4* keys) { quicksort<i4>(n, keys, nullptr); }
void qsort_int8_key(i4 n, i8* keys, i8* companions) { quicksort<i8>(n, keys, companions); }

void insertion_sort_int(i4 first, i4 last, i4* keys) {
    // Bounds are 1-based and inclusive; insertion takes them 0-based.
    if (first >= last) return;
    insertion<i4>(keys, nullptr, first - 1, last - 1);
}

// Sorts keys first..last, 1-based and inclusive, in two stages: partitioning until the open ranges
// have at most 11 keys, then one insertion pass over everything.
void partition_sort_int(i4 first, i4 last, i4* keys) {
    if (first >= last) return;
    std::vector<std::pair<i4, i4>> stack;
    i4 l = first, r = last;
    auto key = [&](i4 q) -> i4& { return keys[q - 1]; };
    bool work = last - first > 10;
    while (work) {
        while (r - l > 10) {
            const i4 pivot = key(l + (r - l) / 2);
            i4 h = l, g = r;
            for (;;) {
                while (key(h) < pivot) ++h;
                while (key(g) > pivot) --g;
                // The scans end with h equal to g or one past it. When they meet, that key equals
                // the pivot and is in its final place, so both parts leave it out.
                if (h >= g) break;
                std::swap(key(h), key(g));
                ++h;
                --g;
            }
            std::pair<i4, i4> lo{l, h - 1}, hi{g + 1, r};
            if (lo.second - lo.first > hi.second - hi.first) std::swap(lo, hi);  // lo: the smaller part
            // The larger part waits on the stack while the loop goes on with the smaller. Parts
            // too short to matter are dropped here and left to the final pass.
            if (hi.second - hi.first + 1 > 10) stack.push_back(hi);
            if (lo.second - lo.first + 1 > 11) {
                l = lo.first;
                r = lo.second;
            } else {
                break;
            }
        }
        if (stack.empty()) {
            work = false;
        } else {
            l = stack.back().first;
            r = stack.back().second;
            stack.pop_back();
        }
    }
    // Keys are already in the right short range, so each moves only a few places.
    insertion_sort_int(first, last, keys);
}

}  // namespace kx::kolt
