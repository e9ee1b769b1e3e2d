/*
 * Checks sorting of vectors and of whole matrix rows or columns by elementary, quick and merge
 * sorts, plus a binary search. In the matrix forms a key index names the column to compare when
 * rows are moved, which is also what happens without an option; option 1 turns this round and
 * moves columns by a key row. Expected results come from std::sort, from literals or from the
 * transposed problem, and refused arguments are recognised by their stop text. Positions and
 * bounds are 1-based and inclusive.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <omp.h>

#include "util/fio.hpp"
#include "util/sort_search.hpp"
#include "util/stop.hpp"
#include "util/fixtures/test_hash_support.hpp"

namespace ss = kx::sort_search;
using kx::i4;
using kx::Mat;
using kx::r4;
using kx::r8;

namespace {

using kx::test::stop_text;

// Passes an expected message through the same list formatting as the stop texts, so comparisons do
// not depend on how that formatting lays out the text.
std::string L(const char* s) { return kx::fio::list_text(s); }

// 4 x 3 matrix from rows.
template <class T>
Mat<T> rows_of(const std::vector<std::vector<T>>& r) {
    // The first row sets the column count, so r must not be empty; the indices shift from 0-based
    // to 1-based.
    Mat<T> a(static_cast<kx::i8>(r.size()), static_cast<kx::i8>(r[0].size()));
    for (std::size_t i = 0; i < r.size(); ++i)
        for (std::size_t j = 0; j < r[i].size(); ++j) a(i + 1, j + 1) = r[i][j];
    return a;
}

// The reverse of rows_of, so that a matrix can be compared with a nested literal.
template <class T>
std::vector<std::vector<T>> rows(const Mat<T>& a) {
    std::vector<std::vector<T>> r(static_cast<std::size_t>(a.rows()));
    for (kx::i8 i = 1; i <= a.rows(); ++i)
        for (kx::i8 j = 1; j <= a.cols(); ++j) r[i - 1].push_back(a(i, j));
    return r;
}

// Turns a row problem into the matching column problem: sorting t with option 1 must give the
// transpose of sorting a with option 2.
template <class T>
Mat<T> transpose(const Mat<T>& a) {
    Mat<T> t(a.cols(), a.rows());
    for (kx::i8 i = 1; i <= a.rows(); ++i)
        for (kx::i8 j = 1; j <= a.cols(); ++j) t(j, i) = a(i, j);
    return t;
}

using VecSort = void (*)(kx::VecView<i4>);
using MatSort = void (*)(kx::MatView<i4>, i4, ss::Opt);

// Ties the vector and matrix forms of one method together. The function pointer types pick the
// right overload of each name, and stable tells the matrix test whether the order of equal keys
// may be checked.
struct Family {
    const char* name;
    VecSort vec;
    MatSort mat;
    bool stable;
};

const Family kFamilies[] = {
    {"bubble", ss::bubble_sort, ss::bubble_sort, true},
    {"selection", ss::selection_sort, ss::selection_sort, false},
    {"insertion", ss::insertion_sort, ss::insertion_sort, true},
    {"shell", ss::shell_sort, ss::shell_sort, false},
};

}  // namespace

TEST(SortSearchElementary, VectorsAllTypes) {
    std::mt19937 rng(3);
    for (const auto& f : kFamilies) {
        for (int n : {0, 1, 2, 5, 8, 9, 35, 36, 117, 1000}) {
            std::vector<i4> v(n);
            for (auto& x : v) x = static_cast<i4>(rng() % 50) - 25;
            // The copy is taken before the call, since f.vec sorts v in place through a view.
            // Lengths 0 and 1 must pass through unchanged.
            auto want = v;
            std::sort(want.begin(), want.end());
            f.vec(v);
            EXPECT_EQ(v, want) << f.name << n;
        }
    }
    std::vector<r4> a{5, 4, 3, 2, 1};
    ss::shell_sort(a);
    EXPECT_EQ(a, (std::vector<r4>{1, 2, 3, 4, 5}));
    std::vector<r8> b{0.5, -1.5, 0.25};
    ss::insertion_sort(b);
    EXPECT_EQ(b, (std::vector<r8>{-1.5, 0.25, 0.5}));
}

TEST(SortSearchElementary, StridedViewLeavesGapsAlone) {
    std::vector<i4> s{5, -1, 4, -2, 3, -3, 2, -4, 1, -5};
    // Five items with step 2 start at the first one, so 5, 4, 3, 2, 1 are sorted while the
    // negative numbers between them stay in place.
    ss::insertion_sort(kx::VecView<i4>(s.data(), 5, 2));
    EXPECT_EQ(s, (std::vector<i4>{1, -1, 2, -2, 3, -3, 4, -4, 5, -5}));
}

TEST(SortSearchElementary, MatrixRowsAndColumnsAndStability) {
    for (const auto& f : kFamilies) {
        // Rows A, B, C with keys (3, 3, 1) in column 2; the tags in column 1.
        auto a = rows_of<i4>({{1, 3, 10}, {2, 3, 20}, {3, 1, 30}});
        auto b = a;
        // Leaving the option out must equal option 2, which moves rows, so b has to end up like a.
        f.mat(a, 2, std::nullopt);
        f.mat(b, 2, 2);
        EXPECT_EQ(a, b) << f.name;
        std::vector<i4> tags{a(1, 1), a(2, 1), a(3, 1)};
        if (f.stable) { EXPECT_EQ(tags, (std::vector<i4>{3, 1, 2})) << f.name; }
        // Selection exchanges C, the smallest, with A in the first place. That gives C, B, A, and
        // the tie between B and A then needs no further exchange, so the tags are 3, 2, 1.
        if (std::string(f.name) == "selection") { EXPECT_EQ(tags, (std::vector<i4>{3, 2, 1})); }
        for (int i = 1; i <= 3; ++i) EXPECT_EQ(a(i, 3), a(i, 1) * 10) << f.name;  // rows move whole
        // Option 1: the transposed problem sorts columns.
        auto t = transpose(rows_of<i4>({{1, 3, 10}, {2, 3, 20}, {3, 1, 30}}));
        f.mat(t, 2, 1);
        EXPECT_EQ(t, transpose(a)) << f.name;
    }
}

TEST(SortSearchElementary, MatrixChecks) {
    Mat<i4> a(4, 3, 0);
    // Key 9 is out of range as well, but the option is checked first, so its message is the one
    // that appears.
    EXPECT_EQ(stop_text([&] { ss::bubble_sort(a, 9, 3); }), L("Wrong option in Sort and Search"));
    EXPECT_EQ(stop_text([&] { ss::shell_sort(a, 1, 0); }), L("Wrong option in Sort and Search"));
    EXPECT_EQ(stop_text([&] { ss::bubble_sort(a, 3, 2); }), "(no stop)");
    // The limit for the key follows the option: in this 4 x 3 matrix key 4 is too large when rows
    // are sorted by a column, but valid under option 1, where it names one of 4 rows.
    EXPECT_EQ(stop_text([&] { ss::bubble_sort(a, 4, std::nullopt); }), L("Wrong dimension sort_search"));
    EXPECT_EQ(stop_text([&] { ss::insertion_sort(a, 4, 1); }), "(no stop)");
    EXPECT_EQ(stop_text([&] { ss::insertion_sort(a, 5, 1); }), L("Wrong dimension sort_search"));
    EXPECT_EQ(stop_text([&] { ss::selection_sort(a, 0, 1); }), L("Wrong dimension sort_search"));
    // With no rows there is nothing to sort; the key still fits the 3 columns, so the call must
    // simply return.
    Mat<r8> e(0, 3);
    ss::shell_sort(e, 2);
}

TEST(SortSearchQuick, VectorsAndBounds) {
    std::vector<i4> a{5, 4, 3, 2, 1};
    std::vector<r4> b{5, 4, 3, 2, 1};
    std::vector<r8> c{5, 4, 3, 2, 1};
    ss::quick_sort(a);
    ss::quick_sort(b);
    ss::quick_sort(c);
    EXPECT_EQ(a, (std::vector<i4>{1, 2, 3, 4, 5}));
    EXPECT_EQ(b, (std::vector<r4>{1, 2, 3, 4, 5}));
    EXPECT_EQ(c, (std::vector<r8>{1, 2, 3, 4, 5}));
    std::vector<i4> d{9, 8, 7, 6, 5, 4, 3, 2, 1};
    // Positions 3 to 7 hold 7, 6, 5, 4, 3 and are turned round, while 9, 8 in front and 2, 1
    // behind keep their places. The ranges 4..4 and 6..2 below hold at most one item and change
    // nothing.
    ss::quick_sort(d, 3, 7);
    EXPECT_EQ(d, (std::vector<i4>{9, 8, 3, 4, 5, 6, 7, 2, 1}));
    ss::quick_sort(d, 4, 4);
    ss::quick_sort(d, 6, 2);
    EXPECT_EQ(d, (std::vector<i4>{9, 8, 3, 4, 5, 6, 7, 2, 1}));
    // One bound without the other is refused, not completed with a default. A lower bound of 0 is
    // refused too, since positions start at 1.
    EXPECT_EQ(stop_text([&] { ss::quick_sort(d, 3, std::nullopt); }),
              L("ERROR in qsort, both bounds need to be specified"));
    EXPECT_EQ(stop_text([&] { ss::merge_sort(d, std::nullopt, 1); }),
              L("ERROR in msort, both bounds need to be specified"));
    EXPECT_NE(stop_text([&] { ss::quick_sort(d, 0, 5); }).find("outside"), std::string::npos);
    // Ordered input (quadratic time with the last-item pivot; the recursion stays shallow).
    std::vector<i4> big(30000);
    std::iota(big.begin(), big.end(), 0);
    ss::quick_sort(big);
    EXPECT_TRUE(std::is_sorted(big.begin(), big.end()));
    std::reverse(big.begin(), big.end());
    ss::quick_sort(big);
    EXPECT_TRUE(std::is_sorted(big.begin(), big.end()));
}

TEST(SortSearchQuick, MatrixWithSecondaryKey) {
    auto a = rows_of<i4>({{3, 1, 10}, {1, 4, 20}, {3, 0, 30}, {1, 2, 40}});
    // The arguments after the key are option, lower bound, upper bound and secondary key. Column 1
    // orders the rows, and the secondary key then settles ties in column 2: 2 before 4 under key
    // 1, and 0 before 1 under key 3.
    ss::MIQSORT(a, 1, std::nullopt, std::nullopt, std::nullopt, 2);
    EXPECT_EQ(rows(a), (std::vector<std::vector<i4>>{{1, 2, 40}, {1, 4, 20}, {3, 0, 30}, {3, 1, 10}}));
    auto t = transpose(rows_of<i4>({{3, 1, 10}, {1, 4, 20}, {3, 0, 30}, {1, 2, 40}}));
    ss::MIQSORT(t, 1, 1, std::nullopt, std::nullopt, 2);
    EXPECT_EQ(t, transpose(a));
    auto r = rows_of<r8>({{3, 1}, {1, 4}, {3, 0}, {1, 2}});
    ss::MDPQSORT(r, 1, 2, std::nullopt, std::nullopt, 2);
    EXPECT_EQ(rows(r), (std::vector<std::vector<r8>>{{1, 2}, {1, 4}, {3, 0}, {3, 1}}));
    auto s = rows_of<r4>({{2, 9}, {1, 8}});
    ss::MSPQSORT(s, 1);
    EXPECT_EQ(rows(s), (std::vector<std::vector<r4>>{{1, 8}, {2, 9}}));
}

TEST(SortSearchQuick, MatrixChecksAndGroupsOverAllItems) {
    auto a = rows_of<i4>({{3, 1}, {1, 4}});
    EXPECT_EQ(stop_text([&] { ss::MIQSORT(a, 1, 5, 1, std::nullopt); }), L("Wrong option in Sort and Search"));
    EXPECT_EQ(stop_text([&] { ss::MIQSORT(a, 1, 2, 1, std::nullopt); }),
              L("ERROR in qsort, both bounds need to be specified"));
    EXPECT_EQ(stop_text([&] { ss::MIQSORT(a, 3); }), L("Wrong dimension sort_search"));
    // Secondary key beyond the extent: the primary sort is done first.
    EXPECT_EQ(stop_text([&] { ss::MIQSORT(a, 1, std::nullopt, std::nullopt, std::nullopt, 3); }),
              L("Wrong dimension sort_search"));
    // The stop for a wrong secondary key comes after the primary sort, so a caller who catches it
    // finds the matrix already reordered.
    EXPECT_EQ(rows(a), (std::vector<std::vector<i4>>{{1, 4}, {3, 1}}));
    EXPECT_EQ(stop_text([&] { ss::MIQSORT(a, 1, std::nullopt, std::nullopt, std::nullopt, 1); }), "(no stop)");

    // Bounds 1..2 and a secondary key: items 3 and 4 (keys 2 then 1, no increase) lie
    // outside the range but form one group, which the secondary key then sorts.
    auto b = rows_of<i4>({{5, 0}, {4, 0}, {2, 9}, {1, 3}});
    // The primary sort covers rows 1 and 2 only and gives the keys 4, 5, 2, 1. The secondary pass
    // is not held to these bounds, so (1, 3) moves ahead of (2, 9) because 3 < 9.
    ss::MIQSORT(b, 1, std::nullopt, 1, 2, 2);
    EXPECT_EQ(rows(b), (std::vector<std::vector<i4>>{{4, 0}, {5, 0}, {1, 3}, {2, 9}}));
}

TEST(SortSearchQuick, ParallelSecondaryPassMatchesSerialOnRandomTies) {
    std::mt19937 rng(2024);
    const int m = 20000, c = 4;
    Mat<i4> a(m, c);
    for (int i = 1; i <= m; ++i) {
        // 300 x 50 gives at most 15000 key pairs for 20000 rows, so some rows tie on both keys.
        // Column 3 holds the original row number and column 4 a payload for checking that rows
        // move whole.
        a(i, 1) = static_cast<i4>(rng() % 300);
        a(i, 2) = static_cast<i4>(rng() % 50);
        a(i, 3) = i;
        a(i, 4) = static_cast<i4>(rng());
    }
    auto serial = a, parallel = a;
    // The thread count is a setting of the process, so it is restored afterwards for the tests
    // that follow.
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    ss::MIQSORT(serial, 1, std::nullopt, std::nullopt, std::nullopt, 2);
    omp_set_num_threads(4);
    ss::MIQSORT(parallel, 1, std::nullopt, std::nullopt, std::nullopt, 2);
    omp_set_num_threads(saved);
    // Whole rows are compared, tags included, so rows equal in both keys must come out in the same
    // order whatever the number of threads.
    EXPECT_EQ(serial, parallel);
    // Independent check: (key 1, key 2) ascending and the rows a permutation of the input.
    for (int i = 1; i < m; ++i) {
        ASSERT_LE(parallel(i, 1), parallel(i + 1, 1));
        if (parallel(i, 1) == parallel(i + 1, 1)) { ASSERT_LE(parallel(i, 2), parallel(i + 1, 2)); }
    }
    std::vector<int> seen(m + 1, 0);
    for (int i = 1; i <= m; ++i) {
        const int tag = parallel(i, 3);
        // The increment returns the old value, so a tag seen twice fails. With m rows and no
        // repeats among 1 to m, the result is a permutation of the input.
        ASSERT_EQ(seen[tag]++, 0);
        ASSERT_EQ(parallel(i, 4), a(tag, 4));
        ASSERT_EQ(parallel(i, 1), a(tag, 1));
    }
}

TEST(SortSearchMerge, ExamplesAndTies) {
    std::vector<i4> a{4, 1, 3, 9, 7, 2, 8, 6, 5, 0};
    ss::merge_sort(a);
    EXPECT_EQ(a, (std::vector<i4>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // Ties: A = 1, B = 0, C = 1, D = 1 come out as B, A, D, C.  Equal keys are told apart
    // by the sign of zero: A = +0, C = -0, D = +0, B = -1.
    std::vector<r8> ties{0.0, -1.0, -0.0, 0.0};
    // Equal items do not keep their input order here: C stands before D in the input and after it
    // in the result. The checks use signbit because +0 and -0 compare equal.
    ss::merge_sort(ties);
    EXPECT_EQ(ties[0], -1.0);
    EXPECT_FALSE(std::signbit(ties[1]));  // A
    EXPECT_FALSE(std::signbit(ties[2]));  // D
    EXPECT_TRUE(std::signbit(ties[3]));   // C
    std::vector<r8> five{5, 4, 3, 2, 1};
    ss::merge_sort(five);
    EXPECT_EQ(five, (std::vector<r8>{1, 2, 3, 4, 5}));
    std::vector<r4> part{9, 3, 2, 1, 0};
    // Positions 2 to 4 hold 3, 2, 1 and become 1, 2, 3; the 0 behind them stays although it is
    // smaller.
    ss::merge_sort(part, 2, 4);
    EXPECT_EQ(part, (std::vector<r4>{9, 1, 2, 3, 0}));
    std::mt19937 rng(9);
    std::vector<i4> r(1001);
    for (auto& x : r) x = static_cast<i4>(rng() % 100);
    auto want = r;
    std::sort(want.begin(), want.end());
    ss::merge_sort(r);
    EXPECT_EQ(r, want);
}

TEST(SortSearchBinary, Cases) {
    const std::vector<i4> v{1, 3, 5};
    // The result is a 1-based position, which leaves 0 free to mean that the value is absent, also
    // for an empty vector.
    EXPECT_EQ(ss::binary_search(v, 4), 0);
    EXPECT_EQ(ss::binary_search(v, 5), 3);
    EXPECT_EQ(ss::binary_search(v, 1), 1);
    EXPECT_EQ(ss::binary_search(std::vector<i4>{}, 1), 0);
    // Among equal items it is not the first match that is returned. Halving 1..5 probes position 3
    // and halving 1..4 probes position 2, and both hit at once, so callers must not take the
    // result as the start of a run.
    EXPECT_EQ(ss::binary_search(std::vector<i4>{1, 2, 2, 2, 3}, 2), 3);
    EXPECT_EQ(ss::binary_search(std::vector<i4>{2, 2, 2, 2}, 2), 2);
    EXPECT_EQ(ss::binary_search(std::vector<r8>{0.5, 1.5}, 1.5), 2);
    EXPECT_EQ(ss::binary_search(std::vector<r4>{0.5f, 1.5f}, 1.0f), 0);
}
