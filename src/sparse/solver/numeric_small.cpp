// Small library routines of the factorization kernels: the dense print of the factor,
// relative indices of one row set inside another, and the packing kernels that bring a
// block's lower triangle (or its trailing columns) into packed lower storage.
#include <algorithm>
#include <string>
#include <vector>

#include "sparse/solver/numeric.hpp"
#include "util/fio.hpp"
#include "util/lapack.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"

namespace kx::kolt {

// ---------------------------------------------------------------- dense print
void print_snode_block(const Sx2Ref& f, std::string_view title, std::string_view item_format) {
    std::string fmt = "(100F10.5)";
    const std::string_view item = text::trim(item_format);
    // A non-blank item is repeated up to 100 times per line, so "E12.4" becomes "(100E12.4)". A
    // blank item keeps the default set above.
    if (!item.empty()) fmt = ("(100" + std::string(item) + ")").substr(0, 32);
    if (!title.empty()) fio::write(io::STDOUT, "(A)", title.substr(0, text::len_trim(title)));
    // The title has already been written here, so an empty matrix still prints its heading.
    if (f.neq < 1) return;
    std::vector<double> row(static_cast<std::size_t>(f.neq));
    for (i4 i = 1; i <= f.neq; ++i) {
        for (i4 j = 1; j <= f.neq; ++j) {
            double v = 0.0;
            if (j <= i) {
                const i4 s = f.owner(j);
                // The lookup takes row and column relative to the first column of the owning
                // supernode: with first(s) = 4, entry (6, 5) is asked for as (3, 2). A negative
                // offset means no stored entry, and the value prints as zero, as do all entries
                // above the diagonal.
                const i8 at = f.locate(s, i - f.first(s) + 1, j - f.first(s) + 1, i);
                if (at >= 0) v = f.block(s)[at];
            }
            row[j - 1] = v;
        }
        fio::write(io::STDOUT, fmt, row);
    }
}

// ---------------------------------------------------------------- relative indices
namespace {
/// 1-based position of x in list(1..m), 0 when absent.
i4 find_in(i4 m, const i4* list, i4 x) {
    // Linear scan that needs no sorted list; with duplicates the first match wins.
    for (i4 j = 0; j < m; ++j)
        if (list[j] == x) return j + 1;
    return 0;
}
}  // namespace

void set_relative_indices(i4 n, const i4* idx, i4 m, const i4* list, i4* ridx) {
    // An empty list leaves ridx untouched instead of stopping, even when n is positive.
    if (n < 1 || m < 1) return;
    for (i4 i = 0; i < n; ++i) {
        const i4 j = find_in(m, list, idx[i]);
        if (j == 0) stop("ERROR: set_relative_indices() ridx is not determined.");
        ridx[i] = j;
    }
}

void set_relative_indices1(i4 n, const i4* idx, i4 first, i4 width, i4 m, const i4* list, i4* ridx) {
    for (i4 i = 0; i < n; ++i) {
        // Own columns come first in the relative numbering and the row list follows. With first =
        // 5, width = 3 and list = {9, 12}, index 6 gives 2 and index 12 gives 3 + 2 = 5.
        if (width >= 1 && idx[i] >= first && idx[i] <= first + width - 1) {
            ridx[i] = idx[i] - first + 1;
        } else if (m >= 1) {
            const i4 j = find_in(m, list, idx[i]);
            if (j == 0) stop("ERROR: set_relative_indices1() ridx is not determined.");
            ridx[i] = width + j;
        }
    }
}

void gather_relative_indices(i8 start, i4 n, const i4* rows, const i4* pos, i4* out) {
    // start, rows and pos are all 1-based: start = 4 and k = 2 read rows[4], the fifth entry, and
    // that row number then selects from pos.
    for (i4 k = 1; k <= n; ++k) out[k - 1] = pos[rows[start + k - 2] - 1];
}

// ---------------------------------------------------------------- packing
namespace {
/// 0-based offset of (r, c), r >= c, in packed lower storage of order n.
constexpr i8 packed_lower(i8 r, i8 c, i8 n) { return (c - 1) * (2 * n - c + 2) / 2 + (r - c); }

/// Transfers rows c..n of columns first..last; src(c) points at the diagonal of column c
/// (the rows below follow contiguously).
template <bool Move, class Src>
void pack_columns(i4 first, i4 last, i4 n, double* target, bool blas, Src&& src) {
    for (i4 c = first; c <= last; ++c) {
        auto* s = src(c);
        const i4 len = n - c + 1;
        // Columns before c take n, n-1, ... entries, so for n = 4 column 2 starts at 4 and column
        // 3 at 7. The place depends on c alone, so with first > 1 the slots of earlier columns
        // stay untouched.
        double* t = target + packed_lower(c, c, n);
        if (blas) la::dcopy(len, s, 1, t, 1);
        else std::copy(s, s + len, t);
        // Clears only the part just copied, from the diagonal down. The target must not share
        // storage with the source, or packed values would be wiped.
        if constexpr (Move) std::fill(s, s + len, 0.0);
    }
}
}  // namespace

void pack_full_move(i4 n, double* source, double* target) {
    // Widening to i8 before the product keeps the offset of a large block from overflowing i4.
    pack_columns<true>(1, n, n, target, false, [&](i4 c) { return source + static_cast<i8>(c - 1) * n + (c - 1); });
}

void pack_colstart_move(i4 first, i4 last, double* source, const i4* colstart, double* target) {
    // colstart holds the 1-based position of each column's diagonal; last serves as the order of
    // the triangle too.
    pack_columns<true>(first, last, last, target, false, [&](i4 c) { return source + (colstart[c - 1] - 1); });
}

// last is at once the final column, the order and the leading dimension of the source, so first >
// 1 packs the trailing columns only.
void pack_full_copy(i4 first, i4 last, const double* source, double* target) {
    pack_columns<false>(first, last, last, target, false,
                 [&](i4 c) { return source + static_cast<i8>(c - 1) * last + (c - 1); });
}

void pack_full_dcopy(i4 first, i4 last, const double* source, double* target) {
    pack_columns<false>(first, last, last, target, true,
                 [&](i4 c) { return source + static_cast<i8>(c - 1) * last + (c - 1); });
}

void pack_panel_copy(i4 first, i4 last, i4 P, i4 p, const double* source, double* target) {
    pack_columns<false>(first, last, last, target, false,
                 [&](i4 c) { return source + packed_offset(c, c, p, P); });
}

void pack_colstart_dcopy(i4 first, i4 last, const double* source, const i4* colstart, double* target) {
    pack_columns<false>(first, last, last, target, true, [&](i4 c) { return source + (colstart[c - 1] - 1); });
}

// ---------------------------------------------------------------- column updates
namespace {
/// y(0..n-1) += sign * L_K(l,c) * L_K(l..X-1, c) over c = 1..U, n = X-l, with
/// L_K(l,c) = ELNZ(pos + l + (c-1)*nbk).
void axpy_rows(i4 X, i4 U, i4 l, i8 pos, i8 nbk, const double* elnz, double sign, double* y) {
    const i4 n = X - l;
    for (i4 c = 0; c < U; ++c) {
        // pos is 1-based while l and c count from 0. The pointer lands on row l of the column, so
        // col[0] is both the multiplier and the first entry added.
        const double* col = elnz + (pos - 1) + l + c * nbk;
        la::daxpy(n, sign * col[0], col, 1, y, 1);
    }
}
}  // namespace

void axpy_update_panel_direct(i4 X, i4 U, i4 V, i8 pos, i4 w, i8 nbk, const double* elnz, double* jb, i4 P, i4 p,
                              const i4* glist) {
    for (i4 l = 0; l < V; ++l) {
        // glist counts back from the end of the structure: with w = 4, a value of 3 is column 0
        // and a value of 0 is column 3. Each update is added as one unbroken run from the
        // diagonal, so the remaining rows must be consecutive in the target.
        const i8 t = w - 1 - glist[l];
        axpy_rows(X, U, l, pos, nbk, elnz, -1.0, jb + packed_offset(t + 1, t + 1, p, P));
    }
}

void axpy_update_panel_table(i4 X, i4 U, i4 V, i8 pos, i4 w, i8 nbk, const i8* table, const double* elnz, double* jb,
                             const i4* glist) {
    // Same update, with the diagonal positions read from a 1-based table instead of computed from
    // the panel layout.
    for (i4 l = 0; l < V; ++l) axpy_rows(X, U, l, pos, nbk, elnz, -1.0, jb + (table[w - glist[l] - 1] - 1));
}

void axpy_update_trapezoid(i4 X, i4 U, i4 V, i8 pos, i8 nbk, double alpha, const double* elnz, double* y0, i4 L0,
                           double* scratch) {
    i8 off = 0;
    for (i4 l = 0; l < V; ++l) {
        const i4 n = X - l;
        // Sums into scratch, which must hold zeros in its first X entries on entry; alpha is then
        // applied once to the finished sum.
        axpy_rows(X, U, l, pos, nbk, elnz, 1.0, scratch);
        la::daxpy(n, alpha, scratch, 1, y0 + off, 1);
        // Restores the zeros that the next column's sum relies on.
        std::fill(scratch, scratch + n, 0.0);
        // Target column l holds L0 - l entries, so L0 = 5 gives starts 0, 5, 9.
        off += L0 - l;
    }
}

void axpy_update_columns(i4 c1, i4 k1, i4 L0, i4 nk, i4 nc, const i4* first, double* elnz, const i4* count) {
    for (i4 i = 1; i <= nc; ++i) {
        const i4 j = c1 + i - 1, len = L0 - i + 1;
        double* y = elnz + (first[j - 1] - 1);
        for (i4 s = 1; s <= nk; ++s) {
            const i4 k = k1 + s - 1;
            // The last len entries of column k line up with column j from its diagonal down. With
            // first = 20, count = 7 and len = 4, q is 23 and entries 23 to 26 are used; the first
            // of them is also the multiplier. Column k must therefore hold at least len entries.
            const i8 q = static_cast<i8>(first[k - 1]) + count[k - 1] - len;
            la::daxpy(len, -elnz[q - 1], elnz + (q - 1), 1, y, 1);
        }
    }
}

}  // namespace kx::kolt
