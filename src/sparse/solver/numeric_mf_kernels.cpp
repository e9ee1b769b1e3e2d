// Kernels of the multifrontal factorizations: extend-add of update matrices into fronts
// in every storage form, the accumulation by sorted packed positions, relative indices of
// frontal matrices, panel-packed update matrices with their rank-k update, and the
// modification step of one front.
//
// Every extend-add is one loop: source column i (contiguous from its diagonal down in
// each storage form) goes to front column c = ind(i); its rows ind(j) <= w land in the
// lower part of that column (D, or the single target), the others in its upper part
// (B for c <= w, U for c > w).  Each entry read is cleared.
#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "sparse/solver/detail/snll.hpp"
#include "sparse/solver/numeric_forms.hpp"
#include "util/lapack.hpp"
#include "util/stop.hpp"

namespace kx::kolt {

namespace {

/// Front column c: element r at lo[lo_off + r] for r <= w, else hi[hi_off + r].
struct Column {
    // The offsets are biased so that a 1-based front row r can be added unchanged. They may be
    // negative on their own: the first column of D has lo_off = -1, which puts row 1 at lo[0].
    double* lo;
    i8 lo_off;
    double* hi;
    i8 hi_off;
};

/// The loop shared by every extend-add; src(i) points at source element (i,i), dst(c)
/// gives front column c.  Runs of consecutive indices are added as contiguous vectors.
template <class Src, class Dst>
void extend_add(i4 m, const i4* ind, i4 w, Src&& src, Dst&& dst) {
    // ind must be strictly increasing. One split point then serves all source columns, and a
    // source entry on or below its diagonal also lands on or below the front's diagonal, the only
    // part these targets store.
    if (m < 1) return;
    std::vector<i4> run(static_cast<std::size_t>(m));  // run[j-1]: consecutive indices from j on
    // Filled from the back, because each length extends the one after it: ind = {2, 3, 4, 7} gives
    // run = {3, 2, 1, 1}.
    run[m - 1] = 1;
    for (i4 k = m - 2; k >= 0; --k) run[k] = ind[k + 1] == ind[k] + 1 ? run[k + 1] + 1 : 1;
    i4 split = 1;  // rows j < split lie among the front's first w positions
    while (split <= m && ind[split - 1] <= w) ++split;
    for (i4 i = 1; i <= m; ++i) {
        double* s = src(i);  // s[j-i] is source element (j, i)
        const Column d = dst(ind[i - 1]);
        auto add = [&](double* base, i8 off, i4 j, i4 end) {
            while (j < end) {
                // A run may reach past the lower part into the upper one, so it is cut at end; the
                // rest is picked up by the second add call, which has a different base.
                const i4 len = std::min(run[j - 1], end - j);
                // The offset and the index are summed before the pointer moves, since the offset
                // alone can point before the start of the block.
                double* t = base + (off + ind[j - 1]);
                double* x = s + (j - i);
                for (i4 k = 0; k < len; ++k) {
                    t[k] += x[k];
                    x[k] = 0.0;
                }
                j += len;
            }
        };
        // Column i begins at its diagonal, so this range is i..split-1 and is empty once i >=
        // split. With m = 4 and split = 3, column 1 sends rows 1 and 2 to lo and rows 3 and 4 to
        // hi, while column 3 sends everything to hi.
        add(d.lo, d.lo_off, i, std::max(i, split));
        add(d.hi, d.hi_off, std::max(i, split), m + 1);
    }
}

// ---- sources: pointer to element (i,i)
auto packed_src(i4 m, double* a) {
    // Packed columns have lengths m, m-1, ..., 1, so for m = 4 the diagonals sit at offsets 0, 4,
    // 7 and 9.
    return [=](i4 i) { return a + static_cast<i8>(i - 1) * (2 * static_cast<i8>(m) - i + 2) / 2; };
}
auto full_src(i4 m, double* a) {
    // Column i of an m by m square begins at (i-1)*m and its diagonal is i-1 further, so the
    // entries above the diagonal are never reached.
    return [=](i4 i) { return a + static_cast<i8>(i - 1) * m + (i - 1); };
}
auto colstart_src(double* a, const i4* cs) {
    // cs holds 1-based positions of the diagonal elements, hence the -1.
    return [=](i4 i) { return a + (cs[i - 1] - 1); };
}
auto panel_src(i4 p, i4 P, double* a) {
    return [=](i4 i) { return a + packed_offset(i, i, p, P); };
}
template <class I>
auto table_src(double* a, const I* pd) {
    // Widened to i8 before the subtraction because the table may hold either 32-bit or 64-bit
    // positions.
    return [=](i4 i) { return a + (static_cast<i8>(pd[i - 1]) - 1); };
}

// ---- targets
/// Split front with a full F22 (ld nb).
auto split_full(i4 w, i4 nb, double* f11, double* f21, double* f22) {
    return [=](i4 c) {
        // The lo part is a placeholder: a column c > w comes from a source index i >= split, whose
        // lower range is empty. For w = 2, nb = 3, c = 4 the offset is 0, so row 5 is element 5 of
        // f22, the third row of its second column.
        if (c > w) return Column{f22, 0, f22, static_cast<i8>(c - w - 1) * nb - w - 1};
        // D has leading dimension w and B has nb. Rows of B are counted from w+1, which is where
        // the extra -w in its offset comes from.
        return Column{f11, static_cast<i8>(c - 1) * w - 1, f21, static_cast<i8>(c - 1) * nb - w - 1};
    };
}
/// Split front whose F22 column (c-w) starts at its 0-based diagonal diag(c-w).
template <class Diag>
auto split_diag(i4 w, i4 nb, double* f11, double* f21, double* f22, Diag diag) {
    return [=](i4 c) {
        // diag(c - w) is where row c of the front is stored; subtracting c lets row r be found at
        // diag + (r - c). This holds only for storage whose columns are contiguous below the
        // diagonal.
        if (c > w) return Column{f22, 0, f22, diag(c - w) - c};
        return Column{f11, static_cast<i8>(c - 1) * w - 1, f21, static_cast<i8>(c - 1) * nb - w - 1};
    };
}
template <class I>
auto table_diag(const I* t) {
    // Tables hold 1-based positions, and the targets work with 0-based ones.
    return [=](i4 k) { return static_cast<i8>(t[k - 1]) - 1; };
}
auto panel_diag(i4 p, i4 P) {
    return [=](i4 k) { return packed_offset(k, k, p, P); };
}
/// One block whose column c starts at its 0-based diagonal diag(c).
template <class Diag>
auto single(double* a, Diag diag) {
    // Both parts name the same column, so the result does not depend on where the rows are split.
    return [=](i4 c) { return Column{a, diag(c) - c, a, diag(c) - c}; };
}

/// Pops the records of key on top (record 0 holds key 0): each is added by add(m, ind,
/// values) and the top lowered.
template <class Top, class Add>
void pop_records(Top& top, const UpdateRecord* stack, const i4* istore, double* vstore, i8 key, Add&& add) {
    // Records for one key must lie together on top of the stack, since the scan ends at the first
    // other key. Children numbered in postorder give this: whatever was pushed before them belongs
    // to a later supernode.
    while (top > 0 && stack[top].key == key) {
        const UpdateRecord& r = stack[top];
        // first..last and start..end are 1-based inclusive ranges, so the order of the matrix
        // follows from the index range alone. The values are zeroed while being added.
        add(static_cast<i4>(r.last - r.first + 1), istore + (r.first - 1), vstore + (r.start - 1));
        --top;
    }
}

constexpr i4 no_w = INT_MAX;  // single targets: every row is in the lower part

}  // namespace

// ---------------------------------------------------------------- extend-add family
void extend_add_packed(i4 w, i4 nb, double* f11, double* f21, double* f22, i4 m, const i4* ind, double* source) {
    extend_add(m, ind, w, packed_src(m, source), split_full(w, nb, f11, f21, f22));
}
// Reads and clears only the lower triangle of the m by m source; entries above its diagonal are
// left as they are.
void extend_add_full(i4 w, i4 nb, double* f11, double* f21, double* f22, i4 m, const i4* ind, double* source) {
    extend_add(m, ind, w, full_src(m, source), split_full(w, nb, f11, f21, f22));
}
void extend_add_colstart(i4 w, i4 nb, double* f11, double* f21, double* f22, i4 m, const i4* ind, double* source,
                         const i4* colstart) {
    extend_add(m, ind, w, colstart_src(source, colstart), split_full(w, nb, f11, f21, f22));
}
// Forwards to extend_add_packed, so the two give the same result.
void extend_add_packed_sorted(i4 w, i4 nb, double* f11, double* f21, double* f22, i4 m, const i4* ind, double* source) {
    extend_add_packed(w, nb, f11, f21, f22, m, ind, source);
}
void extend_add_packed_diagf22(i4 w, i4 nb, double* f11, double* f21, double* f22, const i8* table, i4 m,
                               const i4* ind, double* source) {
    extend_add(m, ind, w, packed_src(m, source), split_diag(w, nb, f11, f21, f22, table_diag(table)));
}
void extend_add_packed_diagf22_sorted(i4 w, i4 nb, double* f11, double* f21, double* f22, const i4* table, i4 m,
                                      const i4* ind, double* source) {
    extend_add(m, ind, w, packed_src(m, source), split_diag(w, nb, f11, f21, f22, table_diag(table)));
}
// P and p describe f22 here; the source is plain packed storage of order m.
void extend_add_packed_panelf22(i4 w, i4 nb, i4 P, i4 p, double* f11, double* f21, double* f22, i4 m, const i4* ind,
                                double* source) {
    extend_add(m, ind, w, packed_src(m, source), split_diag(w, nb, f11, f21, f22, panel_diag(p, P)));
}
// P and p describe the source here, while f22 is a full square with leading dimension nb.
void extend_add_panel_dense(i4 w, i4 nb, double* f11, double* f21, double* f22, i4 P, i4 p, i4 m, const i4* ind,
                            double* source) {
    extend_add(m, ind, w, panel_src(p, P, source), split_full(w, nb, f11, f21, f22));
}
// One pair P, p addresses both the source and f22, so the source must be laid out with as many
// block columns as f22 even when m is smaller than nb.
void extend_add_panel_panelf22(i4 w, i4 nb, i4 P, i4 p, double* f11, double* f21, double* f22, i4 m, const i4* ind,
                               double* source) {
    extend_add(m, ind, w, panel_src(p, P, source), split_diag(w, nb, f11, f21, f22, panel_diag(p, P)));
}
void extend_add_packed_to_panel(i4 P, i4 p, double* target, i4 m, const i4* ind, double* source) {
    extend_add(m, ind, no_w, packed_src(m, source), single(target, panel_diag(p, P)));
}
void extend_add_full_to_panel(i4 P, i4 p, double* target, i4 m, const i4* ind, double* source) {
    extend_add(m, ind, no_w, full_src(m, source), single(target, panel_diag(p, P)));
}
// The source has its own block count Ps and width ps, so its layout may differ from the target's.
void extend_add_panel_to_panel(i4 P, i4 p, double* target, i4 m, i4 Ps, i4 ps, const i4* ind, double* source) {
    extend_add(m, ind, no_w, panel_src(ps, Ps, source), single(target, panel_diag(p, P)));
}
void extend_add_packed_to_block(double* target, const i8* table, i4 m, const i4* ind, double* source) {
    extend_add(m, ind, no_w, packed_src(m, source), single(target, table_diag(table)));
}
void extend_add_colstart_to_block(double* target, const i4* table, i4 m, const i4* ind, double* source,
                                  const i4* colstart) {
    extend_add(m, ind, no_w, colstart_src(source, colstart), single(target, table_diag(table)));
}
// Lowers the caller's top past the records it consumes; when the top record has another key,
// neither the front nor the stack changes.
void extend_add_pop(i4 w, i4 nb, i4& top, const UpdateRecord* stack, const i4* istore, double* vstore, i8 key,
                    double* f11, double* f21, double* f22) {
    pop_records(top, stack, istore, vstore, key, [&](i4 m, const i4* ind, double* v) {
        extend_add_packed(w, nb, f11, f21, f22, m, ind, v);
    });
}
void extend_add_pop_panel(i4& top, const UpdateRecord* stack, const i4* istore, double* vstore, i8 key, i4 P, i4 p,
                          double* target) {
    pop_records(top, stack, istore, vstore, key,
                [&](i4 m, const i4* ind, double* v) { extend_add_packed_to_panel(P, p, target, m, ind, v); });
}

// ---------------------------------------------------------------- sorted accumulation
namespace {
/// Calls key(r, c) for the lower triangle of ind's positions, column by column.
template <class Fn>
void for_pairs(i4 n, const i4* ind, Fn&& fn) {
    for (i4 i = 1; i <= n; ++i)
        for (i4 j = i; j <= n; ++j) fn(static_cast<i8>(ind[j - 1]), static_cast<i8>(ind[i - 1]));
}
/// 1-based packed lower index of (r, c) in a front of order N.
constexpr i8 front_key(i8 r, i8 c, i8 N) { return (2 * N - c) * (c - 1) / 2 + r; }
}  // namespace

// Writes n*(n+1)/2 keys. Entries of D get a negative key so that an ascending sort puts them
// first, from the last position back to the first. With w = 2 and N = 3, D has keys -1, -2, -4, B
// has 3 and 5, and U has 6, which sort to -4, -2, -1, 3, 5, 6.
void front_position_keys(i4 n, i4 N, i4 w, const i4* ind, i4* keys) {
    for_pairs(n, ind, [&](i8 r, i8 c) {
        const i8 k = front_key(r, c, N);
        *keys++ = static_cast<i4>(r <= w && c <= w ? -k : k);
    });
}

void packed_position_keys(i4 n, i4 a, const i4* ind, i4* keys) {
    for_pairs(n, ind, [&](i8 r, i8 c) { *keys++ = static_cast<i4>((c - 1) * (2 * static_cast<i8>(a) - c + 2) / 2 + r); });
}

// Quicksort with an explicit stack of ranges, moving each value along with its key. Equal keys may
// change their relative order, which can affect only the rounding of their later sum.
void sort_keys_with_values(i4 n, i4* keys, double* values) {
    if (n < 2) return;
    auto K = [&](i4 i) -> i4& { return keys[i - 1]; };
    auto swap = [&](i4 i, i4 j) {
        std::swap(keys[i - 1], keys[j - 1]);
        std::swap(values[i - 1], values[j - 1]);
    };
    i4 stack[2 * 32];
    i4 depth = 0;
    stack[depth++] = 1;
    stack[depth++] = n;
    while (depth > 0) {
        const i4 hi = stack[--depth];
        const i4 lo = stack[--depth];
        // Ranges of at most 21 elements go to the insertion sort below.
        if (hi - lo > 20) {
            const i4 a = K(lo), b = K((lo + hi) / 2), c = K(hi);
            // Median of the three samples: 7, 2, 5 gives max(2, min(7, 5)) = 5. The pivot is kept
            // by value because the swaps may move the element it came from.
            const i4 pivot = std::max(std::min(a, b), std::min(std::max(a, b), c));
            i4 i = lo - 1, j = hi + 1;
            for (;;) {
                // Both scans stop on keys equal to the pivot, so runs of duplicates are divided
                // between the two sides. When they meet, lo..j holds keys <= pivot and j+1..hi
                // keys >= pivot; both parts are nonempty because the pivot is a median that
                // includes K(hi).
                do --j; while (K(j) > pivot);
                do ++i; while (K(i) < pivot);
                if (i < j) swap(i, j);
                else break;
            }
            // Larger part first, the smaller on top: the stack stays below 32 entries.
            if (j - lo > hi - j - 1) {
                stack[depth++] = lo, stack[depth++] = j;
                stack[depth++] = j + 1, stack[depth++] = hi;
            } else {
                stack[depth++] = j + 1, stack[depth++] = hi;
                stack[depth++] = lo, stack[depth++] = j;
            }
        } else if (lo < hi) {
            for (i4 i = lo + 1; i <= hi; ++i)
                for (i4 k = i; k > lo && K(k) < K(k - 1); --k) swap(k, k - 1);
        }
    }
}

// Merges the sorted keys with one sweep over the front, so the keys must be in ascending order
// with the signs given by front_position_keys. The cursor p only advances on a match; a key that
// matches no position would block those behind it. The values are read but not cleared.
void accumulate_sorted_updates(i4 w, i4 nb, double* f11, double* f21, double* f22, i4 n, const i4* keys,
                               const double* values) {
    if (n < 1) return;
    const i8 N = static_cast<i8>(w) + nb;
    i4 p = 1;
    // Returns true when every key has been used.
    auto visit = [&](i8 r, i8 c, double& target) {
        const i8 key = front_key(r, c, N);
        // The sign has done its work in the sorting; only the magnitude identifies the position.
        if (std::abs(static_cast<i8>(keys[p - 1])) != key) return false;
        // Gathers duplicates, such as contributions of several children to one entry, and adds
        // their sum to the target once.
        i4 q = p;
        double sum = 0.0;
        while (q <= n && keys[q - 1] == keys[p - 1]) sum += values[q++ - 1];
        target += sum;
        p = q;
        return p > n;
    };
    // D is swept backwards because its negated keys ascend from position (w, w) to (1, 1).
    for (i8 c = w; c >= 1; --c)
        for (i8 r = w; r >= c; --r)
            if (visit(r, c, f11[(c - 1) * w + (r - 1)])) return;
    for (i8 c = 1; c <= w; ++c)
        for (i8 r = w + 1; r <= N; ++r)
            if (visit(r, c, f21[(c - 1) * nb + (r - w - 1)])) return;
    // Rows r < c are visited too, but their computed key is smaller than that of the diagonal (c,
    // c) and belongs to an entry already consumed. With N = 4, (2, 3) yields 7, the key of (4, 2),
    // so nothing is added above the diagonal.
    for (i8 c = w + 1; c <= N; ++c)
        for (i8 r = w + 1; r <= N; ++r)
            if (visit(r, c, f22[(c - w - 1) * nb + (r - w - 1)])) return;
}

void accumulate_popped_updates(i4 w, i4 nb, i4& top, const UpdateRecord* stack, double* vstore, i4* kstore, i8 key,
                               double* f11, double* f21, double* f22) {
    if (top < 1 || stack[top].key != key) return;
    // Finds the lowest record of the group, so that the updates of all children are sorted and
    // summed together.
    i4 t = top;
    while (t > 1 && stack[t - 1].key == key) --t;
    // Treats the group as one range, which needs its records to be adjacent in vstore, each
    // starting right after the previous end. kstore must hold the key of each value at the same
    // position.
    const i8 a = stack[t].start, b = stack[top].end;
    const i4 n = static_cast<i4>(b - a + 1);
    sort_keys_with_values(n, kstore + (a - 1), vstore + (a - 1));
    accumulate_sorted_updates(w, nb, f11, f21, f22, n, kstore + (a - 1), vstore + (a - 1));
    top = t - 1;
}

// Writes N*(N+1) integers in the order of front_key, so pair number k belongs to key k. For w = nb
// = 1 the output is 1,1, 2,1, 2,2.
void front_position_pairs(i4 w, i4 nb, i4* pairs) {
    const i4 N = w + nb;
    for (i4 c = 1; c <= N; ++c)
        for (i4 r = c; r <= N; ++r) {
            *pairs++ = r;
            *pairs++ = c;
        }
}

// ---------------------------------------------------------------- frontal relative indices
namespace {
/// Binary search of v among get(lo..hi) (increasing); 0 when absent.
template <class Get>
i8 bisect(i8 lo, i8 hi, i4 v, Get&& get) {
    // The searched positions start at 1 or higher, which leaves 0 free to mean absent.
    while (lo <= hi) {
        const i8 mid = (lo + hi) / 2;
        const i4 x = get(mid);
        if (x == v) return mid;
        if (v > x) lo = mid + 1;
        else hi = mid - 1;
    }
    return 0;
}
}  // namespace

// Maps global rows to 1-based positions in a front made of columns first..first+w-1 followed by
// list. With first = 10, w = 3 and list = {15, 18}, rows {11, 18} become {2, 5}. The result
// increases strictly, as extend_add requires.
void set_relative_indices2(i4 n, const i4* rows, i4 first, i4 w, i4 nb, const i4* list, i4* ridx) {
    if (n < 1) return;
    // A row below the first entry of list can only be one of the front's own columns. Without a
    // list, the limit is the end of those columns.
    const i4 threshold = nb >= 1 ? list[0] : first + w;
    i8 lo = first, k0 = 1;
    for (i4 i = 0; i < n; ++i) {
        const i4 v = rows[i];
        i8 at = 0;
        if (v < threshold) {
            at = bisect(lo, static_cast<i8>(first) + w - 1, v, [](i8 x) { return static_cast<i4>(x); });
            if (at != 0) {
                ridx[i] = static_cast<i4>(v - first + 1);
                // Rows increase, so the next search can start behind this hit. A repeated or
                // descending row is therefore not found and ends in stop().
                lo = v + 1;
            }
        } else {
            at = bisect(k0, nb, v, [&](i8 k) { return list[k - 1]; });
            if (at != 0) {
                ridx[i] = static_cast<i4>(w + at);
                k0 = at + 1;
            }
        }
        if (at == 0) stop("ERROR: set_relative_indices2() ridx is not determined.");
    }
}

void set_relative_indices2_snode(const Sx2Ref& f, i4 W, i4 M, i4* ridx) {
    const i8 n = f.nrows(M);
    if (n < 1) return;
    set_relative_indices2(static_cast<i4>(n), f.bsub + (f.row0(M) - 1), f.first(W), f.width(W),
                          static_cast<i4>(f.nrows(W)), f.bsub + (f.row0(W) - 1), ridx);
}

// Builds the 1-based table that table_src and table_diag read. Positions are stored as i4, so the
// panel storage must stay within the 32-bit range.
void panel_diag_positions(i4 n, i4 P, i4 p, i4* pos) {
    if (n <= 0 || P <= 0) return;
    for (i4 j = 1; j <= n; ++j) pos[j - 1] = static_cast<i4>(packed_offset(j, j, p, P) + 1);
}

// ---------------------------------------------------------------- multifrontal assembly
void pop_updates_to_front(i4 w, i4 nb, i8& depth, const UpdateRecord* stack, const i4* istore, double* vstore, i4 M,
                          double* d, double* b, double* u) {
    pop_records(depth, stack, istore, vstore, M, [&](i4 m, const i4* ind, double* v) {
        extend_add(m, ind, w, packed_src(m, v), split_full(w, nb, d, b, u));
    });
}
void pop_updates_to_front_panel(i4 w, i4 nb, i8& depth, const UpdateRecord* stack, const i4* istore, double* vstore,
                                i4 M, double* d, double* b, double* u, const i4* pdiag_u) {
    pop_records(depth, stack, istore, vstore, M, [&](i4 m, const i4* ind, double* v) {
        extend_add(m, ind, w, packed_src(m, v), split_diag(w, nb, d, b, u, table_diag(pdiag_u)));
    });
}
// The target is one block addressed through pos, the 1-based diagonal position of each of its
// columns, so ind must refer to those columns alone.
void pop_updates_to_panel_block(i8& depth, const UpdateRecord* stack, const i4* istore, double* vstore, i4 M,
                                double* block, const i8* pos) {
    pop_records(depth, stack, istore, vstore, M, [&](i4 m, const i4* ind, double* v) {
        extend_add(m, ind, no_w, packed_src(m, v), single(block, table_diag(pos)));
    });
}
void add_pending_to_front(i4 w, i4 nb, double* d, double* b, double* u, i4 m, const i4* ridx, double* pending) {
    extend_add(m, ridx, w, full_src(m, pending), split_full(w, nb, d, b, u));
}
void add_pending_to_front_panel(i4 w, i4 nb, double* d, double* b, double* u, const i4* pdiag_u, i4 m, const i4* ridx,
                                double* pending) {
    extend_add(m, ridx, w, full_src(m, pending), split_diag(w, nb, d, b, u, table_diag(pdiag_u)));
}
void add_pending_panel_to_front(i4 w, i4 nb, double* d, double* b, double* u, i4 m, const i4* ridx, double* pending,
                                const i4* pdiag_p) {
    extend_add(m, ridx, w, table_src(pending, pdiag_p), split_full(w, nb, d, b, u));
}
void add_pending_panel_to_front_panel(i4 w, i4 nb, double* d, double* b, double* u, const i4* pdiag_u, i4 m,
                                      const i4* ridx, double* pending, const i4* pdiag_p) {
    extend_add(m, ridx, w, table_src(pending, pdiag_p), split_diag(w, nb, d, b, u, table_diag(pdiag_u)));
}
void add_pending_to_panel_block(double* block, const i8* pos, i4 m, const i4* ridx, double* pending) {
    extend_add(m, ridx, no_w, full_src(m, pending), single(block, table_diag(pos)));
}
void add_pending_panel_to_panel_block(double* block, const i8* pos, i4 m, const i4* ridx, double* pending,
                                      const i4* pdiag_p) {
    extend_add(m, ridx, no_w, table_src(pending, pdiag_p), single(block, table_diag(pos)));
}

// Chooses the routine by storage form: a and b together mean that d is a single block addressed
// through pos, c means that u is panel-packed, and pending_panel says the same of the source.
// Arguments that the chosen form does not use may be null, as bm and u are for a single block.
void add_pending_update(bool a, bool b, bool c, bool pending_panel, i4 w, i4 nb, double* d, double* bm, double* u,
                        const i8* pos, const i4* pdiag_u, i4 m, double* pending, const i4* ridx, const i4* pdiag_p) {
    if (a && b) {
        if (pending_panel) add_pending_panel_to_panel_block(d, pos, m, ridx, pending, pdiag_p);
        else add_pending_to_panel_block(d, pos, m, ridx, pending);
    } else if (a) {
        // Only D: every relative index lies among the supernode's columns.
        if (pending_panel) extend_add(m, ridx, w, table_src(pending, pdiag_p), split_full(w, 0, d, d, d));
        else extend_add(m, ridx, w, full_src(m, pending), split_full(w, 0, d, d, d));
    } else if (!c) {
        if (pending_panel) add_pending_panel_to_front(w, nb, d, bm, u, m, ridx, pending, pdiag_p);
        else add_pending_to_front(w, nb, d, bm, u, m, ridx, pending);
    } else {
        if (pending_panel) add_pending_panel_to_front_panel(w, nb, d, bm, u, pdiag_u, m, ridx, pending, pdiag_p);
        else add_pending_to_front_panel(w, nb, d, bm, u, pdiag_u, m, ridx, pending);
    }
}

void push_update(i4 nb, double* u, double* dest) {
    pack_full_move(nb, u, dest);
}

// Packs U so that packed_src can read it back with m = nb: for nb = 3 the columns start at 0, 3
// and 5 in dest. The block padding of the panel form is dropped.
void push_update_panel(i4, i4 nb, double* u, const i4* pdiag_u, double* dest) {
    for (i4 j = 1; j <= nb; ++j) {
        double* s = u + (pdiag_u[j - 1] - 1);
        const i4 len = nb - j + 1;
        std::copy(s, s + len, dest + static_cast<i8>(j - 1) * (2 * static_cast<i8>(nb) - j + 2) / 2);
        // The buffer is reused for later updates, which are accumulated onto it and so must find
        // zeros.
        std::fill(s, s + len, 0.0);
    }
}

// Steps by w+1 from one diagonal element to the next.
void copy_diagonal_full(i4 w, const double* d, double* copy) {
    for (i4 t = 0; t < w; ++t) copy[t] = d[static_cast<i8>(t) * (w + 1)];
}

void copy_diagonal_panel(i4 w, const double* block, double* copy, i4 P, i4 p) {
    for (i4 t = 1; t <= w; ++t) copy[t - 1] = block[packed_offset(t, t, p, P)];
}

void panel_syrk(i4 N, i4 K, double alpha, const double* a, i4 lda, double beta, double* c, i4 p, i4 P) {
    if (P < 1) return;
    // Scales the whole store, padding included, before the test on K, so K = 0 still applies beta.
    // The products below then use a factor of 1.0 for c.
    if (beta != 1.0) la::dscal(static_cast<blas_int>(static_cast<i8>(p) * p * P * (P + 1) / 2), beta, c, 1);
    if (K < 1) return;
    // Block column i: its diagonal block by one rank-K update, every real row below it by
    // one product over all K columns (the rows below a diagonal block are contiguous in
    // its panel column).
    for (i4 i = 1; i <= P; ++i) {
        const i8 ld = packed_ld(i - 1, p, P);
        double* panel = c + packed_start(i - 1, p, P);
        // The last block may be narrower: N = 10 with p = 4 gives widths 4, 4, 2 and 6, 2, -2 rows
        // below. Neither product touches the padding.
        const i4 cols_i = std::min(p, N - (i - 1) * p);
        const double* ai = a + static_cast<i8>(i - 1) * p;
        la::dsyrk('L', 'N', cols_i, K, alpha, ai, lda, 1.0, panel, static_cast<blas_int>(ld));
        const i4 below = N - i * p;
        if (below > 0)
            la::dgemm('N', 'T', below, cols_i, K, alpha, ai + p, lda, ai, lda, 1.0, panel + p, static_cast<blas_int>(ld));
    }
}

// An empty matrix still gets size 1. Below the threshold the size is the full square; otherwise it
// is that of P block columns: P = 3 and p = 4 take 16*3*4/2 = 96 elements.
void update_storage_size(i4 n, i4 p, i4 threshold, i4& P, i8& size) {
    if (n < 1) {
        P = 0;
        size = 1;
    } else if (n < threshold) {
        P = 0;
        size = static_cast<i8>(n) * n;
    } else {
        P = static_cast<i4>(block_count(n, p));
        size = static_cast<i8>(p) * p * P * (P + 1) / 2;
    }
}

i4 factor_front(i4 w, i4 nb, double* d, double* b, double* u, double* copy, bool panel, i4 p, i4 Pu, double tol1,
                double tol2, i4 block_width, i4* iszero_f, i4* dropped) {
    std::vector<i4> local;
    // Without a caller's array a zeroed local one is used. A caller's array needs at least w
    // entries.
    if (!dropped) {
        local.assign(static_cast<std::size_t>(std::max(w, 1)), 0);
        dropped = local.data();
    }
    // Taken before the factorization overwrites d in place, so the tolerance tests can refer to
    // the assembled diagonal.
    copy_diagonal_full(w, d, copy);
    const i4 lost = kachman_block_dense(w, d, w, tol1, tol2, copy, iszero_f, block_width, dropped);
    if (nb > 0) {
        // Solves X * L^T = B in place, with L the factor just left in the lower triangle of d.
        la::dtrsm('R', 'L', 'T', 'N', nb, w, 1.0, d, w, b, nb);
        // Stands between the solve and the update so that U is reduced by the same B that stays in
        // the factor.
        clear_dropped_rows(nb, w, b, nb, dropped);
        // Forms U := U - B*B^T in the lower triangle only, the part that the parent's extend-add
        // reads.
        if (panel) panel_syrk(nb, w, -1.0, b, nb, 1.0, u, p, Pu);
        else la::dsyrk('L', 'N', nb, w, -1.0, b, nb, 1.0, u, nb);
    }
    // Resets the marks so that the next front, which is handed the same array, starts without any.
    std::fill(dropped, dropped + w, 0);
    return lost;
}

}  // namespace kx::kolt
