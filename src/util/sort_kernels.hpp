// Silent sorting kernels: keyed quicksort with a companion vector, row sorts of
// compressed-row (IJA) matrices, and range insertion / partition sorts.
//
// Vocabulary:
//   positions  1-based; a range (lo, hi) is lo..hi inclusive.
//   keys       signed integers, compared as signed integers (column indices in IJA rows).
//   companion  moved with its key element for element, never compared.
//   IJA        n rows; row i occupies positions ia(i) .. ia(i+1)-1 of ja and a; a row
//              whose end lies before its start is empty.
//   view       VecView<T> (util/array.hpp) with its true length: a Vec, a std::vector or
//              any strided run of elements.  Positions stay 1-based whatever lower bound
//              the view carries: the first element of a view is position 1.
//
// No kernel prints or stops: out-of-range positions, row pointers or map entries are the
// caller's responsibility (Debug builds check them against the views' lengths).  Each
// keeps its interval stack in its own frame and always continues with the smaller part,
// so the stack depth is logarithmic for every input.
// Thread safety: no shared state; disjoint arrays (or disjoint rows) may be sorted
// concurrently.
#pragma once

#include "util/array.hpp"

namespace kx {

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
void sort_ija_rows(i4 n, VecView<const i4> ia, VecView<i4> ja, VecView<r8> a);
void sort_ija_rows(i4 n, VecView<const i4> ia, VecView<i4> ja, VecView<r4> a);
void sort_ija_rows(i4 n, VecView<const i4> ia, VecView<i4> ja, VecView<i4> a);
/// 64-bit row pointers; each row must hold fewer than 2^31 entries.
void sort_ija8_rows(i4 n, VecView<const i8> ia, VecView<i4> ja, VecView<r8> a);
/// First replaces ja(k) by map(ja(k)) in every non-empty row (map 1-based, unchecked),
/// then sorts as sort_ija_rows.
void renumber_sort_ija_rows(i4 n, VecView<const i4> ia, VecView<i4> ja, VecView<r8> a,
                            VecView<const i4> map);

// ---- range sorts over positions lo..hi; every other position is left alone ------------
/// Straight insertion; stable.
void range_insertion_sort(i4 lo, i4 hi, VecView<i4> keys);
void range_insertion_sort(i4 lo, i4 hi, VecView<i4> keys, VecView<i4> comp);
void range_insertion_sort(i4 lo, i4 hi, VecView<i4> keys, VecView<r4> comp);
/// Partitioning down to segments of at most 33 elements, then one insertion pass; not stable.
void range_partition_sort(i4 lo, i4 hi, VecView<i4> keys);
void range_partition_sort(i4 lo, i4 hi, VecView<i4> keys, VecView<i4> comp);
void range_partition_sort(i4 lo, i4 hi, VecView<i4> keys, VecView<r4> comp);

}  // namespace kx
