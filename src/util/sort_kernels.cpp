/*
 * Sorts integer keys in place and moves an optional companion value with each key. The public
 * functions are thin overloads over a quicksort for raw arrays and an insertion and a partition
 * sort for ranges of strided views. ija_rows builds on the array sort: it renumbers a matrix row
 * first when a map is given, then sorts it if it has two or more entries. The sorts reach elements
 * through 1-based accessors, so only the pointer lambdas and the rebased views turn a position
 * into an address.
 */
#include "util/sort_kernels.hpp"

#include <utility>
#include <vector>

namespace kx {
namespace {

// Companion access that does nothing, for the range sorts without a companion.
struct NoComp {
    struct Dummy {};
    // Gives insertion_pass something to store as its saved companion. The result is a temporary,
    // which std::swap could not take, hence the compile-time tests on NoComp.
    Dummy operator()(i8) const { return {}; }
};

template <class C>
inline void swap_at(C& c, i8 i, i8 j) {
    if constexpr (!std::is_same_v<C, NoComp>) std::swap(c(i), c(j));
}

// Pending intervals.  Every kernel continues with the smaller part, so the depth stays
// below log2(count) + 1; 64 entries cover any count that fits in 64 bits.
template <class P>
struct IntervalStack {
    P lo[64], hi[64];
    int top = 0;
    void push(P l, P h) { lo[top] = l; hi[top] = h; ++top; }
    void pop(P& l, P& h) { --top; l = lo[top]; h = hi[top]; }
    bool empty() const { return top == 0; }
};

// Keyed quicksort over 1-based accessors key(k), comp(k).  P is the position width.
template <class P, class Key, class Comp>
void keyed_qsort(P n, Key key, Comp comp) {
    if (n < 2) return;
    using K = std::remove_reference_t<decltype(key(1))>;
    IntervalStack<P> st;
    st.push(1, n);
    while (!st.empty()) {
        P lo, hi;
        st.pop(lo, hi);
        if (hi - lo > 20) {
            const P mid = lo + (hi - lo) / 2;
            // Median of three, held by value because the swaps below move the pivot element: keys
            // 5, 9, 7 give p = 7. The median is never a sole largest key at hi, so j ends below hi
            // and neither part is empty.
            const K kl = key(lo), km = key(mid), kh = key(hi);
            K p;
            if (kl < kh) p = km < kl ? kl : std::min(km, kh);
            else p = km < kh ? kh : std::min(km, kl);
            P i = lo - 1, j = hi + 1;
            // Each scan steps before it tests, so both leave a swapped pair behind, and keys equal
            // to p stop both. Thirty equal keys in 1..30 thus split evenly: j ends at 15, giving
            // 1..15 and 16..30.
            for (;;) {
                do --j; while (key(j) > p);
                do ++i; while (key(i) < p);
                if (i < j) {
                    std::swap(key(i), key(j));
                    swap_at(comp, i, j);
                } else {
                    break;
                }
            }
            // Parts (lo, j) and (j+1, hi); the smaller is taken next (the right one on a tie).
            if (j - lo < hi - j) {
                st.push(j + 1, hi);
                st.push(lo, j);
            } else {
                st.push(lo, j);
                st.push(j + 1, hi);
            }
        } else if (hi > lo) {
            for (P k = lo + 1; k <= hi; ++k)
                for (P m = k; m > lo && key(m - 1) > key(m); --m) {
                    std::swap(key(m - 1), key(m));
                    swap_at(comp, m - 1, m);
                }
        }
    }
}

// Positions are i8 for 8-byte keys and i4 otherwise. The lambdas return references, which the
// swaps need; n below 2 returns before either pointer is read.
template <class K, class C>
void qsort_contig(i4 n, K* keys, C* comp) {
    using P = std::conditional_t<sizeof(K) == 8, i8, i4>;
    keyed_qsort<P>(static_cast<P>(n), [keys](P k) -> K& { return keys[k - 1]; },
                   [comp](P k) -> C& { return comp[k - 1]; });
}

// Lifts out key k with its companion, shifts larger keys up one place and writes the pair into the
// gap. The strict > keeps equal keys in order; in 3 5 4 only 5 moves up. The i8 counters let k
// pass an i4 hi of 2147483647 without overflow.
template <class Key, class Comp>
void insertion_pass(i8 lo, i8 hi, Key key, Comp comp) {
    if (hi <= lo) return;
    for (i8 k = lo + 1; k <= hi; ++k) {
        const auto v = key(k);
        [[maybe_unused]] const auto c = comp(k);
        i8 j = k - 1;
        for (; j >= lo && key(j) > v; --j) {
            key(j + 1) = key(j);
            if constexpr (!std::is_same_v<Comp, NoComp>) comp(j + 1) = comp(j);
        }
        key(j + 1) = v;
        if constexpr (!std::is_same_v<Comp, NoComp>) comp(j + 1) = c;
    }
}

// Splits the range until its segments are short, leaves them unsorted, and finishes with one
// insertion_pass over the whole range. No key crosses a segment border there, as the keys left of
// a border are no larger than those right of it.
template <class Comp>
void partition_sort(i4 lo, i4 hi, VecView<i4> key, Comp comp) {
    if (hi - lo > 32) {
        IntervalStack<i4> st;
        i4 l = lo, r = hi;
        for (;;) {
            const i4 p = key(l + (r - l) / 2);
            i4 i = l, j = r;
            for (;;) {
                while (key(i) < p) ++i;
                while (key(j) > p) --j;
                if (i < j) {
                    std::swap(key(i), key(j));
                    swap_at(comp, i, j);
                    // Without these two steps a pair of keys equal to p would be swapped for ever.
                    ++i;
                    --j;
                } else {
                    break;
                }
            }
            // Left part (l, i-1), right part (j+1, r); the larger waits on the stack when
            // it holds more than 32 elements.
            if (i - l > r - j) {
                // With l = 1, i = 34 gives 32 > 31 and stacks 1..33, while i = 33 leaves 1..32 to
                // the insertion pass. An element on which i and j meet equals p and belongs to
                // neither part.
                if (i - 1 - l > 31) st.push(l, i - 1);
                l = j + 1;
            } else {
                if (r - j > 32) st.push(j + 1, r);
                r = i - 1;
            }
            if (r - l > 32) continue;
            if (st.empty()) break;
            st.pop(l, r);
        }
    }
    insertion_pass(lo, hi, key, comp);
}

template <class IA, class V>
void ija_rows(i4 n, VecView<const IA> ia, VecView<i4> ja, VecView<V> a, const VecView<const i4>* map) {
    ia = ia.rebase(1);
    ja = ja.rebase(1);
    a = a.rebase(1);
    std::vector<i4> kbuf;
    std::vector<V> vbuf;
    for (i4 i = 1; i <= n; ++i) {
        // With ia = 1, 4, 4 row 1 has length 3, and row 2 runs from 4 to 3, length 0.
        const i8 lo = ia(i), hi = static_cast<i8>(ia(i + 1)) - 1;
        const i8 len = hi - lo + 1;
        if (map && len >= 1)
            for (i8 k = lo; k <= hi; ++k) ja(k) = (*map)(ja(k));
        // Tested only after the renumbering, so a row of one entry is still mapped.
        if (len < 2) continue;
        // The array sort needs adjacent elements, so a strided row is copied out, sorted and
        // copied back, in buffers reused from row to row.
        if (ja.stride() == 1 && a.stride() == 1) {
            qsort_int_int(static_cast<i4>(len), &ja(lo), &a(lo));
        } else {
            kbuf.resize(static_cast<std::size_t>(len));
            vbuf.resize(static_cast<std::size_t>(len));
            for (i8 k = 0; k < len; ++k) {
                kbuf[k] = ja(lo + k);
                vbuf[k] = a(lo + k);
            }
            qsort_int_int(static_cast<i4>(len), kbuf.data(), vbuf.data());
            for (i8 k = 0; k < len; ++k) {
                ja(lo + k) = kbuf[k];
                a(lo + k) = vbuf[k];
            }
        }
    }
}

}  // namespace

void qsort_int_int(i4 n, i4* keys, i4* comp) { qsort_contig(n, keys, comp); }
void qsort_int_int(i4 n, i4* keys, r4* comp) { qsort_contig(n, keys, comp); }
void qsort_int_int(i4 n, i4* keys, r8* comp) { qsort_contig(n, keys, comp); }
void qsort_int_int(i4 n, i4* keys, i8* comp) { qsort_contig(n, keys, comp); }
void qsort_int_int(i4 n, i8* keys, i4* comp) { qsort_contig(n, keys, comp); }
void qsort_int_int(i4 n, i8* keys, r4* comp) { qsort_contig(n, keys, comp); }
void qsort_int_int(i4 n, i8* keys, r8* comp) { qsort_contig(n, keys, comp); }
void qsort_int_int(i4 n, i8* keys, i8* comp) { qsort_contig(n, keys, comp); }

void sort_ija_rows(i4 n, VecView<const i4> ia, VecView<i4> ja, VecView<r8> a) {
    ija_rows(n, ia, ja, a, nullptr);
}
void sort_ija_rows(i4 n, VecView<const i4> ia, VecView<i4> ja, VecView<r4> a) {
    ija_rows(n, ia, ja, a, nullptr);
}
void sort_ija_rows(i4 n, VecView<const i4> ia, VecView<i4> ja, VecView<i4> a) {
    ija_rows(n, ia, ja, a, nullptr);
}
void sort_ija8_rows(i4 n, VecView<const i8> ia, VecView<i4> ja, VecView<r8> a) {
    ija_rows(n, ia, ja, a, nullptr);
}
void renumber_sort_ija_rows(i4 n, VecView<const i4> ia, VecView<i4> ja, VecView<r8> a,
                            VecView<const i4> map) {
    // A named view, because ija_rows takes its address; a null pointer there means no renumbering.
    const VecView<const i4> map1 = map.rebase(1);
    ija_rows(n, ia, ja, a, &map1);
}

void range_insertion_sort(i4 lo, i4 hi, VecView<i4> keys) { insertion_pass(lo, hi, keys.rebase(1), NoComp{}); }
void range_insertion_sort(i4 lo, i4 hi, VecView<i4> keys, VecView<i4> comp) {
    insertion_pass(lo, hi, keys.rebase(1), comp.rebase(1));
}
void range_insertion_sort(i4 lo, i4 hi, VecView<i4> keys, VecView<r4> comp) {
    insertion_pass(lo, hi, keys.rebase(1), comp.rebase(1));
}
void range_partition_sort(i4 lo, i4 hi, VecView<i4> keys) { partition_sort(lo, hi, keys.rebase(1), NoComp{}); }
void range_partition_sort(i4 lo, i4 hi, VecView<i4> keys, VecView<i4> comp) {
    partition_sort(lo, hi, keys.rebase(1), comp.rebase(1));
}
void range_partition_sort(i4 lo, i4 hi, VecView<i4> keys, VecView<r4> comp) {
    partition_sort(lo, hi, keys.rebase(1), comp.rebase(1));
}

}  // namespace kx
