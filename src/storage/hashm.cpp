// Hash-addressed sparse matrix: slot finding, element operations with growth, storage
// kind conversions, builders, and the plain-table routines (compaction, sorting,
// compressed-row extraction).
//
// A table x(3, nel) holds one slot per column: row, column, value, the indices stored
// as whole numbers in doubles.  Slot positions follow from the hash alone, so the slot
// order (and with it the element order of every conversion) is reproducible.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "storage/detail/common.hpp"
#include "storage/sparsem.hpp"
#include "util/hash.hpp"

namespace kx::sparsem {

namespace detail {

// Looks (i, j) up without changing the table: probe mode 0 stores nothing, and the count goes
// through a local copy. From hash_coord_prime, 0 means an empty slot ended the search and -1 means
// the attempts ran out; positive results are 1-based columns of A.x.
i8 find_slot(const sparse_hashm& A, i4 i, i4 j, const storage_settings& st) {
    const r8 key[2] = {static_cast<r8>(i), static_cast<r8>(j)};
    // Find mode neither stores nor counts: the table and counter are only read.
    auto& table = const_cast<Mat<r8>&>(A.x);
    if (st.hash_mode == 2) {
        i8 filled = A.filled;
        return hash_rowcol_probe(key, table.data(), 3, A.nel, 0, filled);
    }
    i4 filled4 = static_cast<i4>(A.filled);
    return hash_coord_prime(key, 2, table, static_cast<i4>(A.nel), 3, 0, filled4);
}

}  // namespace detail

namespace {

// Finds the slot of (i, j) or claims an empty one by writing its key. A claimed slot still holds
// the 0.0 written by init_hashm as its value, which lets put add to it directly.
i8 probe_insert(sparse_hashm& A, i4 i, i4 j, const storage_settings& st) {
    const r8 key[2] = {static_cast<r8>(i), static_cast<r8>(j)};
    if (st.hash_mode == 2) return hash_rowcol_probe(key, A.x.data(), 3, A.nel, 1, A.filled);
    // This probe counts in 32 bits, so the count makes a round trip through a local variable and
    // has to be written back after the call.
    i4 filled4 = static_cast<i4>(A.filled);
    const i4 s = hash_coord_prime(key, 2, A.x, static_cast<i4>(A.nel), 3, 1, filled4);
    A.filled = filled4;
    return s;
}

void put(r8 value, i4 i, i4 j, sparse_hashm& A, bool accumulate, storage_settings& st);

/// Replaces A's table by one hash_growth times larger, re-inserting the elements in
/// the slot order of the old table.
void grow(sparse_hashm& A, storage_settings& st) {
    // The product is formed in floating point so that it cannot wrap. 9.2e18 lies just below 2^63,
    // so the cast back to i8 is defined; larger wishes become the i8 maximum and are stopped by
    // the next test.
    const r8 want = static_cast<r8>(st.hash_growth) * static_cast<r8>(A.nel);
    const i8 s = want < 9.2e18 ? static_cast<i8>(want) : std::numeric_limits<i8>::max();
    if (s <= 0 || s < A.nel || s > (i8{1} << 62)) detail::stop_list("hash matrix: indices overflow", s);
    sparse_hashm T;
    const char kind[1] = {A.kind};
    // T takes A's kind. Were it always upper, put would drop the elements below the diagonal while
    // a full matrix is being moved.
    init_hashm(T, A.n, s, std::string_view(kind, 1), st);
    for (i8 k = 1; k <= A.nel; ++k) {
        // A zero row word marks a free slot. Elements must be hashed again, not copied across,
        // because their slot depends on the remainder by the table length.
        if (A.x(1, k) != 0.0)
            put(A.x(3, k), static_cast<i4>(A.x(1, k)), static_cast<i4>(A.x(2, k)), T, true, st);
    }
    fio::write(io::STDOUT, "(A,I15,A,I15,A,F10.4)", "hash matrix increased from ", A.nel, " to ", s,
               " % filled: ", static_cast<r8>(A.filled) / static_cast<r8>(A.nel));
    // The new table is taken over only once it is complete. The message above reads the old
    // counts, so it has to come before these assignments.
    A.n = T.n;
    A.nel = T.nel;
    A.filled = T.filled;
    A.status = T.status;
    A.kind = T.kind;
    A.x = std::move(T.x);
}

/// Stores (accumulate: adds) value at (i, j); grows the table when the probe gives up
/// or when filled/nel exceeds hash_fill_limit (tested on every call).
void put(r8 value, i4 i, i4 j, sparse_hashm& A, bool accumulate, storage_settings& st) {
    // Elements below the diagonal are silently ignored unless the matrix is full, so callers may
    // pass both halves of a symmetric matrix without counting them twice.
    if (A.kind != 'f' && j < i) return;
    i8 slot = probe_insert(A, i, j, st);
    // A key claimed just now is already part of filled. With 16 slots and a limit of 0.8, the 13th
    // key gives 0.8125 and triggers growth; the 12th gives 0.75 and does not.
    if (slot == -1 ||
        static_cast<r8>(A.filled) / static_cast<r8>(A.nel) > static_cast<r8>(st.hash_fill_limit)) {
        grow(A, st);
        // The old slot number means nothing in the new table, so the key is probed again. If it
        // was claimed before the growth, it moved along with its zero value and is found here.
        slot = probe_insert(A, i, j, st);
    }
    // The longer table can still exhaust the probe for this key. The recursive call then probes
    // once more and grows again if needed; nothing has been added to the value yet, so no
    // contribution is counted twice.
    if (slot <= 0) {
        put(value, i, j, A, accumulate, st);
        return;
    }
    if (accumulate)
        A.x(3, slot) += value;
    else
        A.x(3, slot) = value;
}

// Status 1 is the hash-addressed state. Solving leaves status 2, where columns are packed and
// sorted and a probe would look in the wrong places; release leaves 0.
void require_ready(const sparse_hashm& A, std::string_view msg) {
    if (A.status != 1) [[unlikely]]
        kx::stop(msg);
}

constexpr std::string_view kNotReadySolved = " Structure sparse_hashm not ready; probably destroyed by solving";
constexpr std::string_view kNotReadySorted = " Structure sparse_hashm not ready; probably sorted";

}  // namespace

// Repeated calls for the same (i, j) sum up: adding 2 and then 3 leaves 5. The call may replace
// the table, so pointers into A.x do not survive it.
void add_hashm(r8 value, i4 i, i4 j, sparse_hashm& A, storage_settings& st) {
    require_ready(A, kNotReadySolved);
    detail::check_element("add_hashm", i, j, A.n);
    put(value, i, j, A, true, st);
}

// Overwrites what is stored at (i, j), so of several calls the last one counts. Storing 0.0 still
// occupies a slot.
void set_hashm(r8 value, i4 i, i4 j, sparse_hashm& A, storage_settings& st) {
    require_ready(A, kNotReadySorted);
    detail::check_element("set_hashm", i, j, A.n);
    put(value, i, j, A, false, st);
}

r8 get_hashm(i4 i, i4 j, const sparse_hashm& A, const storage_settings& st) {
    require_ready(A, kNotReadySorted);
    detail::check_element("get_hashm", i, j, A.n);
    return detail::hash_value(A, i, j, st);
}

// Writes each off-diagonal element of U twice, once mirrored. When source and target are the same
// object a copy is read instead, because init_hashm clears the target first.
void HASHM_UPPER_FULL(sparse_hashm& F, const sparse_hashm& U, storage_settings& st) {
    if (&F == &U) {
        const sparse_hashm copy = U;
        HASHM_UPPER_FULL(F, copy, st);
        return;
    }
    if (U.kind != 'u') kx::stop(" HASHM_UPPER_FULL: original matrix not upper");
    init_hashm(F, U.n, std::nullopt, "f", st);
    for (i8 s = 1; s <= U.nel; ++s) {
        if (U.x(1, s) == 0.0) continue;
        const i4 r = static_cast<i4>(U.x(1, s));
        const i4 c = static_cast<i4>(U.x(2, s));
        add_hashm(U.x(3, s), r, c, F, st);
        // The strict test keeps the diagonal from being added twice: (2, 5) yields (2, 5) and (5,
        // 2), while (3, 3) is stored once.
        if (r < c) add_hashm(U.x(3, s), c, r, F, st);
    }
}

// Keeps the upper triangle and discards the rest without averaging or summing, so the result
// represents F only if F is symmetric.
void HASHM_FULL_UPPER(sparse_hashm& U, const sparse_hashm& F, storage_settings& st) {
    if (&F == &U) {
        const sparse_hashm copy = F;
        HASHM_FULL_UPPER(U, copy, st);
        return;
    }
    if (F.kind != 'f') kx::stop(" HASHM_FULL_UPPER: original matrix not full storage");
    init_hashm(U, F.n, std::nullopt, "u", st);
    for (i8 s = 1; s <= F.nel; ++s) {
        if (F.x(1, s) == 0.0) continue;
        const i4 r = static_cast<i4>(F.x(1, s));
        const i4 c = static_cast<i4>(F.x(2, s));
        if (c >= r) add_hashm(F.x(3, s), r, c, U, st);
    }
}

// Feeds the compressed rows through add_hashm, so duplicate entries of a row are summed. As no
// kind is passed, H becomes upper and put leaves out entries with a column below the row.
template <class P>
void hashm_from_ija(sparse_hashm& H, const ija_matrix<P>& A, storage_settings& st) {
    init_hashm(H, A.n, std::nullopt, {}, st);
    for (i4 i = 1; i <= A.n; ++i)
        for (P k = A.ia(i); k < A.ia(i + 1); ++k) add_hashm(A.a(k), i, A.ja(k), H, st);
}

template void hashm_from_ija<i4>(sparse_hashm&, const ija_matrix<i4>&, storage_settings&);
template void hashm_from_ija<i8>(sparse_hashm&, const ija_matrix<i8>&, storage_settings&);

// Scans the full square, but H is an upper matrix, so the elements below the diagonal end in put
// without being stored. Exact zeros take no slot.
void hashm_from_densem(sparse_hashm& H, const densem& D, storage_settings& st) {
    init_hashm(H, D.n, std::nullopt, {}, st);
    for (i4 i = 1; i <= D.n; ++i)
        for (i4 j = 1; j <= D.n; ++j)
            if (D.x(i, j) != 0.0) add_hashm(D.x(i, j), i, j, H, st);
}

// Open addressing on a weighted key sum. Key (2, 3) gives 5813*2 + 1039*3 = 14743; with 4096 slots
// the remainder is 2455, so the search starts at slot 2456. Mode 0 looks up, mode 1 inserts, and
// other modes return the free slot without claiming it.
i4 hash_coord_prime(const r8* key, i4 nkey, Mat<r8>& table, i4 size, i4 nrows, i4 mode, i4& filled) {
    static constexpr r8 prime[10] = {5813, 1039, 53, 761, 197, 31, 887, 389, 277, 97};
    if (nkey < 1 || nkey > 10 || nkey > table.rows())
        detail::stop_list("hash_coord_prime: key length must be 1 to 10 words, got", nkey);
    i8 h = 0;
    // The sum is cut to a whole number after each word. Changing the order or the rounding would
    // move existing keys to other slots and change the element order of conversions.
    for (i4 k = 0; k < nkey; ++k) h = static_cast<i8>(static_cast<r8>(h) + prime[k] * key[k]);
    // The remainder can be negative for negative sums, hence the absolute value; adding 1 gives a
    // column in 1..size.
    i4 slot = static_cast<i4>(std::abs(h % size)) + 1;
    for (int attempt = 1; attempt <= kProbeLimit; ++attempt) {
        bool empty = true, match = true;
        for (i4 k = 0; k < nkey; ++k) {
            const r8 w = table(k + 1, slot);
            if (w != 0.0) empty = false;
            if (key[k] != static_cast<r8>(static_cast<i8>(w))) match = false;
        }
        // A free slot ends the search, since insertion would have used it before going further
        // along the same path. This holds as long as keys are not removed from the middle of a
        // path.
        if (empty) {
            if (mode == 0) return 0;
            if (mode == 1) {
                for (i4 k = 0; k < nkey; ++k) table(k + 1, slot) = key[k];
                ++filled;
            }
            return slot;
        }
        if (match) return slot;
        // Moves on by 17 slots with wrap-around: 2456 leads to 2473, and 4090 of 4096 leads to 11.
        // Unless size is a multiple of 17, the path can reach all slots.
        slot = (slot + 16) % size + 1;
    }
    // Giving up does not mean the table is full, only that kProbeLimit slots held other keys; put
    // answers it by growing.
    return -1;
}

namespace {

// Packs n occupied columns to the front in their existing order. g seeks the next gap and k the
// next occupied column. With columns 2 and 4 occupied, 2 moves to 1, then 4 moves to 2.
template <class C>
void compact_impl(Mat<r8>& table, C ncols, C nrows, C n) {
    const i8 nc = std::min<i8>(ncols, table.cols());
    const i8 nr = std::min<i8>(nrows, table.rows());
    i8 e = 1, f = 1;
    for (C rep = 1; rep <= n; ++rep) {
        i8 g = e;
        while (g <= nc && table(1, g) != 0.0) ++g;  // a NaN counts as occupied
        i8 k = f;
        while (k <= nc && !(table(1, k) != 0.0)) ++k;
        if (k > nc) detail::stop_list("hash_compact: fewer occupied columns than", static_cast<i8>(n));
        // The occupied column lies before the first gap, so it is already in place and k just
        // steps past it.
        if (g >= k) {
            ++k;
        } else {
            for (i8 w = 1; w <= nr; ++w) {
                table(w, g) = table(w, k);
                table(w, k) = 0.0;
            }
        }
        // Both searches resume where they stopped: everything before g is occupied, so the whole
        // pass stays linear in the column count.
        e = g;
        f = k;
    }
}

// Sorts columns 1..n in place by the rows named in keys, first key first. nswap must cover the key
// rows and the values, since rows beyond it stay behind when columns are exchanged. Equal keys may
// change their relative order.
template <class C>
void sort_rowcol_impl(Mat<r8>& table, C n, C nswap, std::span<const i4> keys, C nkeys) {
    const i8 nk = std::min<i8>(nkeys, static_cast<i8>(keys.size()));
    const i8 nw = std::min<i8>(nswap, table.rows());
    if (n < 2 || nk < 1) return;
    // Key words of one column as 64-bit integers, compared lexicographically.
    std::vector<i8> pivot(static_cast<std::size_t>(nk));
    auto word = [&](i8 col, i8 k) { return static_cast<i8>(table(keys[static_cast<std::size_t>(k)], col)); };
    auto col_before_pivot = [&](i8 col) {
        for (i8 k = 0; k < nk; ++k) {
            const i8 w = word(col, k);
            if (w != pivot[k]) return w < pivot[k];
        }
        // Equal keys count as not before, so the scans stop at a column equal to the pivot and
        // stay inside the interval.
        return false;
    };
    auto pivot_before_col = [&](i8 col) {
        for (i8 k = 0; k < nk; ++k) {
            const i8 w = word(col, k);
            if (w != pivot[k]) return pivot[k] < w;
        }
        return false;
    };
    // Quicksort with an explicit stack: the larger part is pushed and the smaller one
    // taken next, so at most log2(n) intervals are ever pending.
    std::vector<std::pair<i8, i8>> stack;
    stack.emplace_back(1, static_cast<i8>(n));
    while (!stack.empty()) {
        auto [lo, hi] = stack.back();
        stack.pop_back();
        while (lo < hi) {
            const i8 mid = (lo + hi) / 2;
            // The pivot words are copied out because an exchange may move the middle column during
            // partitioning.
            for (i8 k = 0; k < nk; ++k) pivot[k] = word(mid, k);
            i8 i = lo, j = hi;
            while (i <= j) {
                while (col_before_pivot(i)) ++i;
                while (pivot_before_col(j)) --j;
                if (i <= j) {
                    if (i != j)
                        for (i8 w = 1; w <= nw; ++w) std::swap(table(w, i), table(w, j));
                    ++i;
                    --j;
                }
            }
            // For lo = 1, hi = 10, j = 3, i = 5 the left part is shorter: 5..10 is pushed and the
            // loop goes on with 1..3.
            if (j - lo < hi - i) {
                if (i < hi) stack.emplace_back(i, hi);
                hi = j;
            } else {
                if (lo < j) stack.emplace_back(lo, j);
                lo = i;
            }
        }
    }
}

}  // namespace

void hash_compact(Mat<r8>& table, i8 ncols, i8 nrows, i8 n) { compact_impl<i8>(table, ncols, nrows, n); }
void hash_compact4(Mat<r8>& table, i4 ncols, i4 nrows, i4 n) { compact_impl<i4>(table, ncols, nrows, n); }

// Covers only the first n columns, so a table with gaps must go through hash_compact first;
// otherwise free columns sort to the front as row 0.
void hash_sort_rowcol(Mat<r8>& table, i8 /*ncols*/, i8 /*nrows*/, i8 n, i8 nswap, std::span<const i4> keys,
                      i8 nkeys) {
    sort_rowcol_impl<i8>(table, n, nswap, keys, nkeys);
}
void hash_sort_rowcol4(Mat<r8>& table, i4 /*ncols*/, i4 /*nrows*/, i4 n, i4 nswap, std::span<const i4> keys,
                       i4 nkeys) {
    sort_rowcol_impl<i4>(table, n, nswap, keys, nkeys);
}

// Builds compressed rows in two passes, counting and then placing. ia is enlarged when too short,
// but ja and a must already have room. Within a row the entries keep slot order and are not sorted
// by column.
void hashia(Mat<r8>& x, i4 nslots, i4 n, Vec<i4>& ia, Vec<i4>& ja, Vec<r8>& a, i4 m) {
    const i8 ns = std::min<i8>(nslots, x.cols());
    if (ia.size() < static_cast<i8>(n) + 1) ia.resize(static_cast<i8>(n) + 1);
    std::vector<i8> count(static_cast<std::size_t>(std::max(n, 0)) + 1, 0);
    i8 over = 0;
    for (i8 s = 1; s <= ns; ++s) {
        const i8 r = static_cast<i8>(x(1, s));
        if (r == 0) continue;
        const r8 c = x(2, s);
        // Rows or columns outside 1..n are dropped: the row word is erased.
        if (r < 0 || r > n || c > n || c < 1) {
            // Clearing the row word makes the second pass skip the slot too, so both passes see
            // the same elements. The caller's table is changed by this.
            x(1, s) = 0.0;
            ++over;
            continue;
        }
        ++count[static_cast<std::size_t>(r)];
    }
    i8 total = 0;
    for (i4 i = 1; i <= n; ++i) total += count[static_cast<std::size_t>(i)];
    // Checked before ia is written or anything is placed, against both m and the real lengths of
    // ja and a.
    if (total > m || total > ja.size() || total > a.size())
        detail::stop_list("Too small parameter m in hashia:should be > ", total + 1);
    ia(1) = 1;
    // Row counts 2, 0, 1 give ia = 1, 3, 3, 4; an empty row has equal start and end.
    for (i4 i = 1; i <= n; ++i) ia(i + 1) = ia(i) + static_cast<i4>(count[static_cast<std::size_t>(i)]);
    // The counters are reused as the number of entries already placed in each row, so they must
    // restart from zero.
    std::fill(count.begin(), count.end(), 0);
    for (i8 s = 1; s <= ns; ++s) {
        const i8 r = static_cast<i8>(x(1, s));
        if (r == 0) continue;
        const i8 k = ia(static_cast<i4>(r)) + count[static_cast<std::size_t>(r)]++;
        ja(k) = static_cast<i4>(x(2, s));
        a(k) = x(3, s);
    }
    if (over > 0) fio::print(over, " elements in HASH->IJA conversion had index(es) over ", n);
}

}  // namespace kx::sparsem
