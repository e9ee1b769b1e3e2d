// Sort and search module: in-place ascending sorts of vectors and of matrices by a key
// row or key column, and a bisection search, for 32-bit integers, single and double reals.
//
// Vocabulary:
//   vector     a VecView<T>: its n elements are positions 1..n, whatever lower bound the
//              view carries (any stride).
//   matrix     a MatView<T> (MatView::strided for any steps): its elements are (1..m,
//              1..c), whatever lower bounds the view carries.
//   option     1: the key is a row index and whole columns move;
//              2 or absent: the key is a column index and whole rows move.
//   item       one vector element, or one whole row (option 2) / column (option 1).
//   lo, hi     optional bounds, given together; without them the sort covers 1..n.
// Every comparison that decides a move is strict.  Matrix calls stop with
// "Wrong option in Sort and Search" for an option other than 1 or 2 and with
// "Wrong dimension sort_search" for a key index outside the extent it indexes.
//
// quick_sort and the matrix quicksorts take the last item of the range as pivot; they
// recurse into the smaller part and loop over the larger, so the depth stays logarithmic.
// MIQSORT / MSPQSORT / MDPQSORT with a secondary key then sort every group of equal
// primary key (groups formed over all n items) by the secondary key, the groups shared
// among threads by one static OpenMP loop; the result does not depend on the team size.
#pragma once

#include <optional>
#include <vector>

#include "util/array.hpp"

namespace kx::sort_search {

using Opt = std::optional<i4>;

// ---- elementary sorts ------------------------------------------------------------------
void bubble_sort(VecView<i4> v);
void bubble_sort(VecView<r4> v);
void bubble_sort(VecView<r8> v);
void bubble_sort(MatView<i4> a, i4 key, Opt option = {});
void bubble_sort(MatView<r4> a, i4 key, Opt option = {});
void bubble_sort(MatView<r8> a, i4 key, Opt option = {});

void selection_sort(VecView<i4> v);
void selection_sort(VecView<r4> v);
void selection_sort(VecView<r8> v);
void selection_sort(MatView<i4> a, i4 key, Opt option = {});
void selection_sort(MatView<r4> a, i4 key, Opt option = {});
void selection_sort(MatView<r8> a, i4 key, Opt option = {});

void insertion_sort(VecView<i4> v);
void insertion_sort(VecView<r4> v);
void insertion_sort(VecView<r8> v);
void insertion_sort(MatView<i4> a, i4 key, Opt option = {});
void insertion_sort(MatView<r4> a, i4 key, Opt option = {});
void insertion_sort(MatView<r8> a, i4 key, Opt option = {});

/// Gaps 1, 4, 13, 40, ... starting at the first one greater than n/9.
void shell_sort(VecView<i4> v);
void shell_sort(VecView<r4> v);
void shell_sort(VecView<r8> v);
void shell_sort(MatView<i4> a, i4 key, Opt option = {});
void shell_sort(MatView<r4> a, i4 key, Opt option = {});
void shell_sort(MatView<r8> a, i4 key, Opt option = {});

// ---- quicksorts, merge sort, binary search ------------------------------------------------
void quick_sort(VecView<i4> v, Opt lo = {}, Opt hi = {});
void quick_sort(VecView<r4> v, Opt lo = {}, Opt hi = {});
void quick_sort(VecView<r8> v, Opt lo = {}, Opt hi = {});

void MIQSORT(MatView<i4> a, i4 key, Opt option = {}, Opt lo = {}, Opt hi = {}, Opt key2 = {});
void MSPQSORT(MatView<r4> a, i4 key, Opt option = {}, Opt lo = {}, Opt hi = {}, Opt key2 = {});
void MDPQSORT(MatView<r8> a, i4 key, Opt option = {}, Opt lo = {}, Opt hi = {}, Opt key2 = {});

/// Not stable: ties meet the second half in reverse order.
void merge_sort(VecView<i4> v, Opt lo = {}, Opt hi = {});
void merge_sort(VecView<r4> v, Opt lo = {}, Opt hi = {});
void merge_sort(VecView<r8> v, Opt lo = {}, Opt hi = {});

/// A position of value in the ascending vector (the first the bisection meets), or 0.
i4 binary_search(VecView<const i4> v, i4 value);
i4 binary_search(VecView<const r4> v, r4 value);
i4 binary_search(VecView<const r8> v, r8 value);

}  // namespace kx::sort_search
