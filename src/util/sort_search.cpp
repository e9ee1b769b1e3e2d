/*
 * Sorts vectors and matrices in place and searches sorted vectors, with each algorithm written
 * once for every element type and layout. The public overloads renumber their view from 1, then
 * wrap it in an item adapter that offers key, swap, take, move and put, and the algorithms touch
 * the data through that adapter alone. Merge sort and the bisection are the exceptions: they work
 * on vector views directly. The matrix quicksorts can add a second pass, which sorts runs of equal
 * primary key by another key in parallel.
 */
#include "util/sort_search.hpp"

#include <algorithm>
#include <utility>

#include <omp.h>

#include "util/fio.hpp"
#include "util/stop.hpp"
#include "util/threads.hpp"

namespace kx::sort_search {
namespace {

// The same elements indexed (1..m, 1..c).
template <class T>
MatView<T> one_based(const MatView<T>& a) {
    // Builds a new view on the same storage with the same steps, so writes through it reach the
    // caller's matrix.
    return MatView<T>::strided(a.data(), a.rows(), a.cols(), a.inc(), a.ld());
}

template <class... Args>
[[noreturn]] void fail(const Args&... items) {
    stop(fio::list_text(items...));
}

// Items of a vector: the elements themselves.
template <class T>
struct VecItems {
    VecView<T> v;
    // Holds the one item lifted out between take and put.
    T buf{};
    i8 n() const { return v.size(); }
    T key(i8 p) const { return v(p); }
    void swap(i8 a, i8 b) { std::swap(v(a), v(b)); }
    void take(i8 p) { buf = v(p); }
    void move(i8 from, i8 to) { v(to) = v(from); }
    void put(i8 p) { v(p) = buf; }
    T taken_key() const { return buf; }
};

// Items of a matrix: whole columns (option 1) or whole rows (option 2), moved element by
// element through a buffer of one item.
template <class T>
struct MatItems {
    MatView<T> a;
    // Decides which index of a(row, column) the item number fills: the second when true, the first
    // when false.
    bool columns;  // option 1
    i8 keyidx;
    // One buffer serves both take/put and swap, so a swap between a take and its put would lose
    // the lifted item.
    std::vector<T> buf;

    MatItems(MatView<T> m, bool cols, i8 key) : a(m), columns(cols), keyidx(key) {
        buf.resize(static_cast<std::size_t>(len()));
    }
    i8 n() const { return columns ? a.cols() : a.rows(); }
    i8 len() const { return columns ? a.rows() : a.cols(); }
    T& el(i8 p, i8 k) const { return columns ? a(k, p) : a(p, k); }
    T key(i8 p) const { return el(p, keyidx); }
    void take(i8 p) {
        for (i8 k = 1; k <= len(); ++k) buf[k - 1] = el(p, k);
    }
    void put(i8 p) {
        for (i8 k = 1; k <= len(); ++k) el(p, k) = buf[k - 1];
    }
    void move(i8 from, i8 to) {
        for (i8 k = 1; k <= len(); ++k) el(to, k) = el(from, k);
    }
    void swap(i8 x, i8 y) {
        take(x);
        move(y, x);
        put(y);
    }
    // keyidx counts from 1 and the buffer from 0, hence the minus one.
    T taken_key() const { return buf[keyidx - 1]; }
};

// ---- the algorithms, once for every kind of item ------------------------------------------

template <class It>
void bubble(It& it) {
    // After pass p the p largest keys sit in their final places at the end, so the inner loop
    // stops at n - p.
    const i8 n = it.n();
    for (i8 p = 1; p <= n; ++p)
        for (i8 j = 1; j <= n - p; ++j)
            if (it.key(j + 1) < it.key(j)) it.swap(j, j + 1);
}

template <class It>
void selection(It& it) {
    const i8 n = it.n();
    for (i8 i = 1; i <= n - 1; ++i) {
        i8 k = i;
        for (i8 j = i + 1; j <= n; ++j)
            if (it.key(j) < it.key(k)) k = j;
        // The swap can carry an item past its equals: keys 2, 2, 1 become 1, 2, 2 with the two 2s
        // exchanged.
        if (k != i) it.swap(i, k);
    }
}

// Insertion sort over items h apart, the h interleaved chains being advanced together as i grows.
// The lifted item leaves a hole that moves down by h until the key before it is no larger.
template <class It>
void gap_insertion(It& it, i8 h) {
    const i8 n = it.n();
    for (i8 i = h + 1; i <= n; ++i) {
        // Item i must be lifted first, since the first move overwrites its place.
        it.take(i);
        const auto t = it.taken_key();
        i8 j = i;
        while (j > h && it.key(j - h) > t) {
            it.move(j - h, j);
            j -= h;
        }
        it.put(j);
    }
}

template <class It>
void insertion(It& it) {
    gap_insertion(it, 1);
}

template <class It>
void shell(It& it) {
    // For n = 100, n / 9 is 11, so h grows 1, 4, 13 and the gaps run 13, 4, 1. Integer division by
    // 3 undoes each 3h + 1 step exactly, so the last pass always has gap 1, which completes the
    // order.
    const i8 n = it.n();
    i8 h = 1;
    while (h <= n / 9) h = 3 * h + 1;
    for (; h > 0; h /= 3) gap_insertion(it, h);
}

// Last-item pivot; the smaller part is sorted by recursion, the larger by the loop.
template <class It>
void quick(It& it, i8 lo, i8 hi) {
    while (lo < hi) {
        const auto v = it.key(hi);
        // Both scans step before they test, so i starts one below the range and j on the pivot.
        // Keys 3, 1, 2 with pivot 2: i stops at 3 and j at 1, they swap to 1, 3, 2, the scans
        // cross with i = 2, and the final swap gives 1, 2, 3.
        i8 i = lo - 1, j = hi;
        for (;;) {
            // Needs no bounds test, because the pivot at hi stops it.
            do ++i; while (it.key(i) < v);
            // Nothing below lo is sure to stop this scan, hence the explicit test.
            do --j; while (j > lo && it.key(j) > v);
            if (j <= i) break;
            it.swap(i, j);
        }
        if (i != hi) it.swap(i, hi);
        if (i - lo < hi - i) {
            quick(it, lo, i - 1);
            lo = i + 1;
        } else {
            quick(it, i + 1, hi);
            hi = i - 1;
        }
    }
}

// Sorts lo..hi by halves; base is the position that maps to w[0], so the workspace need only span
// the sorted range.
template <class T>
void merge(VecView<T> v, std::vector<T>& w, i8 base, i8 lo, i8 hi) {
    if (lo >= hi) return;
    const i8 mid = lo + (hi - lo) / 2;
    merge(v, w, base, lo, mid);
    merge(v, w, base, mid + 1, hi);
    auto W = [&](i8 k) -> T& { return w[static_cast<std::size_t>(k - base)]; };
    for (i8 k = lo; k <= mid; ++k) W(k) = v(k);
    // The second half is copied backwards, so the largest keys of both halves meet in the middle
    // and neither index needs an end test. Halves 1, 4 and 2, 3 are stored as 1, 4, 3, 2 and read
    // from both ends as 1, 2, 3, 4.
    for (i8 k = mid + 1; k <= hi; ++k) W(hi - (k - mid - 1)) = v(k);
    i8 i = lo, j = hi;
    for (i8 k = lo; k <= hi; ++k) {
        if (W(j) < W(i)) v(k) = W(j--);
        else v(k) = W(i++);
    }
}

// ---- checks --------------------------------------------------------------------------------

bool columns_of(Opt option) {
    if (option && *option != 1 && *option != 2) fail("Wrong option in Sort and Search");
    return option && *option == 1;
}

template <class T>
void check_key(const MatView<T>& a, bool columns, i4 key) {
    // The key runs across the moving items: a row index when columns move, a column index when
    // rows move.
    const i8 extent = columns ? a.rows() : a.cols();
    if (key > extent || key < 1) fail("Wrong dimension sort_search");
}

// Bounds given together, inside 1..n when they describe a range; returns the range.
std::pair<i8, i8> range_of(Opt lo, Opt hi, i8 n, const char* routine) {
    if (lo.has_value() != hi.has_value())
        fail(std::string("ERROR in ") + routine + ", both bounds need to be specified");
    if (!lo) return {1, n};
    // A range with lo >= hi passes unchecked because the sorts then touch nothing; 5, 5 is
    // accepted even when n is 3.
    if (*lo < *hi && (*lo < 1 || *hi > n))
        fail(std::string("ERROR in ") + routine + ", bounds", *lo, *hi, "outside 1 to", n);
    return {*lo, *hi};
}

template <template <class> class Alg, class T>
void run_vec(VecView<T> v) {
    VecItems<T> it{v};
    Alg<VecItems<T>>::run(it);
}

template <template <class> class Alg, class T>
void run_mat(MatView<T> a, i4 key, Opt option) {
    const bool cols = columns_of(option);
    check_key(a, cols, key);
    MatItems<T> it(a, cols, key);
    Alg<MatItems<T>>::run(it);
}

// Class wrappers, because a function template cannot itself be passed as the Alg template
// argument.
template <class It> struct Bubble { static void run(It& it) { bubble(it); } };
template <class It> struct Selection { static void run(It& it) { selection(it); } };
template <class It> struct Insertion { static void run(It& it) { insertion(it); } };
template <class It> struct Shell { static void run(It& it) { shell(it); } };

template <class T>
void vec_quick(VecView<T> v, Opt lo, Opt hi) {
    const auto [l, h] = range_of(lo, hi, v.size(), "qsort");
    VecItems<T> it{v};
    quick(it, l, h);
}

template <class T>
void mat_quick(MatView<T> a, i4 key, Opt option, Opt lo, Opt hi, Opt key2) {
    const bool cols = columns_of(option);
    const i8 n = cols ? a.cols() : a.rows();
    const auto [l, h] = range_of(lo, hi, n, "qsort");
    check_key(a, cols, key);
    {
        // The inner scope frees this item buffer before the grouping starts.
        MatItems<T> it(a, cols, key);
        quick(it, l, h);
    }
    if (!key2 || *key2 == key) return;
    check_key(a, cols, *key2);

    // Groups of equal primary key over all n items: a new group starts where the key
    // increases.
    MatItems<T> probe(MatView<T>::strided(a.data(), a.rows(), a.cols(), a.inc(), a.ld()), cols, key);
    // Holds the first item of each group plus n + 1 as an end mark, so a group's size is the
    // difference of neighbours. Keys 5, 5, 7, 7, 7, 8 give 1, 3, 6, 7: three groups of 2, 3 and 1
    // items.
    std::vector<i8> start{1};
    for (i8 p = 1; p <= n - 1; ++p)
        if (probe.key(p) < probe.key(p + 1)) start.push_back(p + 1);
    start.push_back(n + 1);
    const i8 g = static_cast<i8>(start.size()) - 1;
    const i4 k2 = *key2;

#pragma omp parallel for schedule(static) num_threads(threads_for(n))
    for (i8 k = 1; k <= g; ++k) {
        const i8 first = start[static_cast<std::size_t>(k - 1)];
        const i8 count = start[static_cast<std::size_t>(k)] - first;
        // The groups do not overlap and each iteration has its own adapter and buffer, so the
        // threads need no locking. Items are numbered from 1 again inside each view.
        MatView<T> view = cols ? MatView<T>::strided(&a(1, first), a.rows(), count, a.inc(), a.ld())
                              : MatView<T>::strided(&a(first, 1), count, a.cols(), a.inc(), a.ld());
        MatItems<T> it(view, cols, k2);
        quick(it, 1, count);
    }
}

template <class T>
void vec_merge(VecView<T> v, Opt lo, Opt hi) {
    const auto [l, h] = range_of(lo, hi, v.size(), "msort");
    // Must come before the allocation: with lo 5 and hi 2 the size would be -2, which turns into a
    // huge unsigned number.
    if (l >= h) return;
    std::vector<T> w(static_cast<std::size_t>(h - l + 1));
    merge(v, w, l, l, h);
}

template <class T>
i4 bsearch(VecView<const T> v, T value) {
    i8 lo = 1, hi = v.size();
    while (lo <= hi) {
        const i8 mid = lo + (hi - lo) / 2;
        // In 2, 4, 4, 4, 9 a search for 4 returns 3, the first midpoint, not 2. An empty vector
        // skips the loop and gives 0.
        if (value < v(mid)) hi = mid - 1;
        else if (value > v(mid)) lo = mid + 1;
        else return static_cast<i4>(mid);
    }
    return 0;
}

}  // namespace

// The algorithms count from 1, so every vector overload rebases its view before the call.
void bubble_sort(VecView<i4> v) { run_vec<Bubble>(v.rebase(1)); }
void bubble_sort(VecView<r4> v) { run_vec<Bubble>(v.rebase(1)); }
void bubble_sort(VecView<r8> v) { run_vec<Bubble>(v.rebase(1)); }
void bubble_sort(MatView<i4> a, i4 key, Opt option) { run_mat<Bubble>(one_based(a), key, option); }
void bubble_sort(MatView<r4> a, i4 key, Opt option) { run_mat<Bubble>(one_based(a), key, option); }
void bubble_sort(MatView<r8> a, i4 key, Opt option) { run_mat<Bubble>(one_based(a), key, option); }

void selection_sort(VecView<i4> v) { run_vec<Selection>(v.rebase(1)); }
void selection_sort(VecView<r4> v) { run_vec<Selection>(v.rebase(1)); }
void selection_sort(VecView<r8> v) { run_vec<Selection>(v.rebase(1)); }
void selection_sort(MatView<i4> a, i4 key, Opt option) { run_mat<Selection>(one_based(a), key, option); }
void selection_sort(MatView<r4> a, i4 key, Opt option) { run_mat<Selection>(one_based(a), key, option); }
void selection_sort(MatView<r8> a, i4 key, Opt option) { run_mat<Selection>(one_based(a), key, option); }

void insertion_sort(VecView<i4> v) { run_vec<Insertion>(v.rebase(1)); }
void insertion_sort(VecView<r4> v) { run_vec<Insertion>(v.rebase(1)); }
void insertion_sort(VecView<r8> v) { run_vec<Insertion>(v.rebase(1)); }
void insertion_sort(MatView<i4> a, i4 key, Opt option) { run_mat<Insertion>(one_based(a), key, option); }
void insertion_sort(MatView<r4> a, i4 key, Opt option) { run_mat<Insertion>(one_based(a), key, option); }
void insertion_sort(MatView<r8> a, i4 key, Opt option) { run_mat<Insertion>(one_based(a), key, option); }

void shell_sort(VecView<i4> v) { run_vec<Shell>(v.rebase(1)); }
void shell_sort(VecView<r4> v) { run_vec<Shell>(v.rebase(1)); }
void shell_sort(VecView<r8> v) { run_vec<Shell>(v.rebase(1)); }
void shell_sort(MatView<i4> a, i4 key, Opt option) { run_mat<Shell>(one_based(a), key, option); }
void shell_sort(MatView<r4> a, i4 key, Opt option) { run_mat<Shell>(one_based(a), key, option); }
void shell_sort(MatView<r8> a, i4 key, Opt option) { run_mat<Shell>(one_based(a), key, option); }

// Bounds apply after the rebase, so lo = 1 means the first element whatever lower bound the
// caller's view has.
void quick_sort(VecView<i4> v, Opt lo, Opt hi) { vec_quick(v.rebase(1), lo, hi); }
void quick_sort(VecView<r4> v, Opt lo, Opt hi) { vec_quick(v.rebase(1), lo, hi); }
void quick_sort(VecView<r8> v, Opt lo, Opt hi) { vec_quick(v.rebase(1), lo, hi); }

void MIQSORT(MatView<i4> a, i4 key, Opt option, Opt lo, Opt hi, Opt key2) { mat_quick(one_based(a), key, option, lo, hi, key2); }
void MSPQSORT(MatView<r4> a, i4 key, Opt option, Opt lo, Opt hi, Opt key2) { mat_quick(one_based(a), key, option, lo, hi, key2); }
void MDPQSORT(MatView<r8> a, i4 key, Opt option, Opt lo, Opt hi, Opt key2) { mat_quick(one_based(a), key, option, lo, hi, key2); }

void merge_sort(VecView<i4> v, Opt lo, Opt hi) { vec_merge(v.rebase(1), lo, hi); }
void merge_sort(VecView<r4> v, Opt lo, Opt hi) { vec_merge(v.rebase(1), lo, hi); }
void merge_sort(VecView<r8> v, Opt lo, Opt hi) { vec_merge(v.rebase(1), lo, hi); }

// The position returned likewise counts from 1, which leaves 0 free to mean not found.
i4 binary_search(VecView<const i4> v, i4 value) { return bsearch(v.rebase(1), value); }
i4 binary_search(VecView<const r4> v, r4 value) { return bsearch(v.rebase(1), value); }
i4 binary_search(VecView<const r8> v, r8 value) { return bsearch(v.rebase(1), value); }

}  // namespace kx::sort_search
