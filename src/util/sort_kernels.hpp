// Silent sorting kernels: keyed quicksort with a companion vector, row sorts of
// compressed-row (IJA) matrices, and range insertion / partition sorts.
//
// Vocabulary:
//   positions  1-based; a range (lo, hi) is lo..hi inclusive.
//   keys       signed integers, compared as signed integers (column indices in IJA rows).
//   companion  moved with its key element for element, never compared.
//   IJA        n rows; row i occupies positions ia(i) .. ia(i+1)-1 of ja and a; a row
//              whose end lies before its start is empty.
//   view       StridedView<T>: element k (1-based) is p[(k-1)*stride]; built implicitly
//              from a raw pointer (position 1 at p[0]) or a kx::Vec with lower bound 1.
//
// No kernel prints or stops: out-of-range positions, row pointers or map entries are the
// caller's responsibility.  Each keeps its interval stack in its own frame and always
// continues with the smaller part, so the stack depth is logarithmic for every input.
// Thread safety: no shared state; disjoint arrays (or disjoint rows) may be sorted
// concurrently.
#pragma once

#include <cassert>
#include <type_traits>

#include "util/array.hpp"

namespace kx {

template <class T>
struct StridedView {
    T* p = nullptr;
    i8 stride = 1;

    StridedView() = default;
    StridedView(T* ptr, i8 s = 1) : p(ptr), stride(s) {}
    using value_type = std::remove_const_t<T>;
    StridedView(Vec<value_type>& v) : p(v.data()), stride(1) { assert(v.lb() == 1 || v.empty()); }
    StridedView(const Vec<value_type>& v)
        requires std::is_const_v<T>
        : p(v.data()), stride(1) { assert(v.lb() == 1 || v.empty()); }
    template <class U>
        requires(std::is_const_v<T> && std::is_same_v<U, value_type>)
    StridedView(const StridedView<U>& o) : p(o.p), stride(o.stride) {}

    T& operator()(i8 k) const { return p[(k - 1) * stride]; }
};

// ---- keyed quicksort: sort keys(1..n) ascending and permute comp alike ----------------
// Median-of-three pivot, Hoare partition, straight insertion for intervals of <= 21.
// Not stable.
void qsort_int_int(i4 n, i4* keys, i4* comp);
void qsort_int_int(i4 n, i4* keys, r4* comp);
void qsort_int_int(i4 n, i4* keys, r8* comp);
void qsort_int_int(i4 n, i4* keys, i8* comp);
void qsort_int_int(i4 n, i8* keys, i4* comp);
void qsort_int_int(i4 n, i8* keys, r4* comp);
void qsort_int_int(i4 n, i8* keys, r8* comp);
void qsort_int_int(i4 n, i8* keys, i8* comp);
template <class K, class C>
void qsort_int_int(i4 n, Vec<K>& keys, Vec<C>& comp) { qsort_int_int(n, keys.data(), comp.data()); }

// ---- IJA row sorts: column indices of every row ascending, values moved alike ---------
void sort_ija_rows(i4 n, StridedView<const i4> ia, StridedView<i4> ja, StridedView<r8> a);
void sort_ija_rows(i4 n, StridedView<const i4> ia, StridedView<i4> ja, StridedView<r4> a);
void sort_ija_rows(i4 n, StridedView<const i4> ia, StridedView<i4> ja, StridedView<i4> a);
/// 64-bit row pointers; each row must hold fewer than 2^31 entries.
void sort_ija8_rows(i4 n, StridedView<const i8> ia, StridedView<i4> ja, StridedView<r8> a);
/// First replaces ja(k) by map(ja(k)) in every non-empty row (map 1-based, unchecked),
/// then sorts as sort_ija_rows.
void renumber_sort_ija_rows(i4 n, StridedView<const i4> ia, StridedView<i4> ja, StridedView<r8> a,
                            StridedView<const i4> map);

// ---- range sorts over positions lo..hi; every other position is left alone ------------
/// Straight insertion; stable.
void range_insertion_sort(i4 lo, i4 hi, StridedView<i4> keys);
void range_insertion_sort(i4 lo, i4 hi, StridedView<i4> keys, StridedView<i4> comp);
void range_insertion_sort(i4 lo, i4 hi, StridedView<i4> keys, StridedView<r4> comp);
/// Partitioning down to segments of at most 33 elements, then one insertion pass; not stable.
void range_partition_sort(i4 lo, i4 hi, StridedView<i4> keys);
void range_partition_sort(i4 lo, i4 hi, StridedView<i4> keys, StridedView<i4> comp);
void range_partition_sort(i4 lo, i4 hi, StridedView<i4> keys, StridedView<r4> comp);

}  // namespace kx
