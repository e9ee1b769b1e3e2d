// Sort and search module: in-place ascending sorts of vectors and of matrices by a key
// row or key column, and a bisection search, for 32-bit integers, single and double reals.
//
// Vocabulary:
//   VecRef<T>  n elements at positions 1..n, every `inc`-th element of the storage.
//   MatRef<T>  m x c elements, element (i,j) at p[(i-1)*rs + (j-1)*cs] (any strides).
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

template <class T>
struct VecRef {
    T* p = nullptr;
    i8 n = 0;
    i8 inc = 1;

    VecRef(T* ptr, i8 count, i8 stride = 1) : p(ptr), n(count), inc(stride) {}
    VecRef(Vec<std::remove_const_t<T>>& v) : p(v.data()), n(v.size()) {}
    VecRef(std::vector<std::remove_const_t<T>>& v) : p(v.data()), n(static_cast<i8>(v.size())) {}
    VecRef(const Vec<std::remove_const_t<T>>& v)
        requires std::is_const_v<T>
        : p(v.data()), n(v.size()) {}
    VecRef(const std::vector<std::remove_const_t<T>>& v)
        requires std::is_const_v<T>
        : p(v.data()), n(static_cast<i8>(v.size())) {}

    T& operator()(i8 k) const { return p[(k - 1) * inc]; }
};

template <class T>
struct MatRef {
    T* p = nullptr;
    i8 m = 0, c = 0;
    i8 rs = 1, cs = 0;

    MatRef(T* ptr, i8 rows, i8 cols, i8 row_stride, i8 col_stride)
        : p(ptr), m(rows), c(cols), rs(row_stride), cs(col_stride) {}
    MatRef(Mat<T>& a) : p(a.data()), m(a.rows()), c(a.cols()), rs(1), cs(a.rows()) {}

    T& operator()(i8 i, i8 j) const { return p[(i - 1) * rs + (j - 1) * cs]; }
};

using Opt = std::optional<i4>;

// ---- elementary sorts ------------------------------------------------------------------
void bubble_sort(VecRef<i4> v);
void bubble_sort(VecRef<r4> v);
void bubble_sort(VecRef<r8> v);
void bubble_sort(MatRef<i4> a, i4 key, Opt option = {});
void bubble_sort(MatRef<r4> a, i4 key, Opt option = {});
void bubble_sort(MatRef<r8> a, i4 key, Opt option = {});

void selection_sort(VecRef<i4> v);
void selection_sort(VecRef<r4> v);
void selection_sort(VecRef<r8> v);
void selection_sort(MatRef<i4> a, i4 key, Opt option = {});
void selection_sort(MatRef<r4> a, i4 key, Opt option = {});
void selection_sort(MatRef<r8> a, i4 key, Opt option = {});

void insertion_sort(VecRef<i4> v);
void insertion_sort(VecRef<r4> v);
void insertion_sort(VecRef<r8> v);
void insertion_sort(MatRef<i4> a, i4 key, Opt option = {});
void insertion_sort(MatRef<r4> a, i4 key, Opt option = {});
void insertion_sort(MatRef<r8> a, i4 key, Opt option = {});

/// Gaps 1, 4, 13, 40, ... starting at the first one greater than n/9.
void shell_sort(VecRef<i4> v);
void shell_sort(VecRef<r4> v);
void shell_sort(VecRef<r8> v);
void shell_sort(MatRef<i4> a, i4 key, Opt option = {});
void shell_sort(MatRef<r4> a, i4 key, Opt option = {});
void shell_sort(MatRef<r8> a, i4 key, Opt option = {});

// ---- quicksorts, merge sort, binary search ------------------------------------------------
void quick_sort(VecRef<i4> v, Opt lo = {}, Opt hi = {});
void quick_sort(VecRef<r4> v, Opt lo = {}, Opt hi = {});
void quick_sort(VecRef<r8> v, Opt lo = {}, Opt hi = {});

void MIQSORT(MatRef<i4> a, i4 key, Opt option = {}, Opt lo = {}, Opt hi = {}, Opt key2 = {});
void MSPQSORT(MatRef<r4> a, i4 key, Opt option = {}, Opt lo = {}, Opt hi = {}, Opt key2 = {});
void MDPQSORT(MatRef<r8> a, i4 key, Opt option = {}, Opt lo = {}, Opt hi = {}, Opt key2 = {});

/// Not stable: ties meet the second half in reverse order.
void merge_sort(VecRef<i4> v, Opt lo = {}, Opt hi = {});
void merge_sort(VecRef<r4> v, Opt lo = {}, Opt hi = {});
void merge_sort(VecRef<r8> v, Opt lo = {}, Opt hi = {});

/// A position of value in the ascending vector (the first the bisection meets), or 0.
i4 binary_search(VecRef<const i4> v, i4 value);
i4 binary_search(VecRef<const r4> v, r4 value);
i4 binary_search(VecRef<const r8> v, r8 value);

}  // namespace kx::sort_search
