/*
 * Checks sorts that move a companion array along with the keys: qsort_int_int on whole arrays, the
 * range sorts on a 1-based inclusive part of an array, and the row sorts that order the column
 * numbers inside each row of a compressed sparse matrix. Where the order of equal keys is not
 * promised, results are compared as a multiset of (key, companion) pairs; where it is promised or
 * known, the exact companion order is checked. Input sizes sit on both sides of the lengths at
 * which a sort changes from insertion to partitioning.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "util/sort_kernels.hpp"

using kx::i4;
using kx::i8;
using kx::r4;
using kx::r8;

namespace {

// c needs at least as many items as k, since k alone sets the loop length.
template <class K, class C>
std::vector<std::pair<K, C>> pairs(const std::vector<K>& k, const std::vector<C>& c) {
    std::vector<std::pair<K, C>> p;
    for (std::size_t i = 0; i < k.size(); ++i) p.emplace_back(k[i], c[i]);
    return p;
}

// Keys sorted ascending, and the (key, companion) pairs the same multiset as before.
template <class K, class C>
void expect_sorted_permutation(const std::vector<K>& k0, const std::vector<C>& c0, const std::vector<K>& k,
                               const std::vector<C>& c) {
    EXPECT_TRUE(std::is_sorted(k.begin(), k.end()));
    // Sorting both pair lists removes the order among equal keys, so an unstable result passes,
    // while a companion that ended up beside the wrong key still fails.
    auto a = pairs(k0, c0), b = pairs(k, c);
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
}

}  // namespace

TEST(QsortIntInt, TinyCounts) {
    std::vector<i4> k{5}, c{9};
    // Count 0 must leave the arrays alone, and count 1 has nothing to compare. The pair after that
    // is the smallest input where an exchange happens, and it must move the r8 companion too.
    kx::qsort_int_int(0, k.data(), c.data());
    kx::qsort_int_int(1, k.data(), c.data());
    EXPECT_EQ(k, std::vector<i4>{5});
    std::vector<i4> k2{2, 1};
    std::vector<r8> c2{20.5, 10.5};
    kx::qsort_int_int(2, k2.data(), c2.data());
    EXPECT_EQ(k2, (std::vector<i4>{1, 2}));
    EXPECT_EQ(c2, (std::vector<r8>{10.5, 20.5}));
}

TEST(QsortIntInt, InsertionBranchIsStableUpTo21) {
    // 21 elements: straight insertion never passes an equal key.
    std::vector<i4> k, c;
    // 7 leaves remainder 1 when divided by 3, so the keys run 0, 1, 2, 0, 1, 2 and so on, seven of
    // each. Companions hold the input position, so a stable result is 0, 3, ..., 18, then 1, 4,
    // ..., 19, then 2, 5, ..., 20.
    for (int i = 0; i < 21; ++i) {
        k.push_back((i * 7) % 3);
        c.push_back(i);
    }
    kx::qsort_int_int(21, k.data(), c.data());
    std::vector<i4> want;
    for (int key = 0; key < 3; ++key)
        for (int i = 0; i < 21; ++i)
            if ((i * 7) % 3 == key) want.push_back(i);
    EXPECT_EQ(c, want);
}

TEST(QsortIntInt, AllEqual22ReversesCompanions) {
    // Every scan stops at once and every pair is exchanged: the first partition of 22
    // equal keys reverses the companions; the two halves then go to insertion unchanged.
    std::vector<i4> k(22, 4), c(22);
    // Companions start as 1 to 22 and must come out as 22 down to 1. This pins the exact order of
    // ties, so a change to the pivot choice or to how scans treat equal keys shows up here.
    std::iota(c.begin(), c.end(), 1);
    kx::qsort_int_int(22, k.data(), c.data());
    std::vector<i4> want(22);
    std::iota(want.rbegin(), want.rend(), 1);
    EXPECT_EQ(c, want);
}

TEST(QsortIntInt, RandomWithTiesAllWidths) {
    std::mt19937 rng(12345);
    for (int n : {22, 23, 100, 1000, 50000}) {
        // About n/2 different values for n keys force ties: for n = 22 the range is -5 to 5, 11
        // values for 22 items.
        std::uniform_int_distribution<int> d(-n / 4, n / 4);
        std::vector<i4> k32(n);
        std::vector<i8> k64(n);
        std::vector<r8> c8(n);
        std::vector<r4> c4(n);
        for (int i = 0; i < n; ++i) {
            k32[i] = d(rng);
            // A nonzero multiple of 4000000000 lies outside the signed 32-bit range, so keys cut
            // to 32 bits anywhere in the sort would come out in the wrong order.
            k64[i] = static_cast<i8>(d(rng)) * 4000000000LL;
            c8[i] = i + 0.25;
            // Integers up to 49999 are exact in single precision, so companions stay distinct and
            // a swapped one cannot hide behind rounding.
            c4[i] = static_cast<r4>(i);
        }
        auto a = k32; auto ca = c8;
        kx::qsort_int_int(n, a.data(), ca.data());
        expect_sorted_permutation(k32, c8, a, ca);
        auto b = k64; auto cb = c4;
        kx::qsort_int_int(n, b.data(), cb.data());
        expect_sorted_permutation(k64, c4, b, cb);
    }
}

// Ordered, reversed and constant keys are the classic bad cases for partitioning sorts; with
// 200000 items, quadratic time or one level of recursion per item would be noticed.
TEST(QsortIntInt, OrderedAndConstantInputs) {
    const int n = 200000;
    std::vector<i4> asc(n), desc(n), same(n, 3), comp(n);
    std::iota(asc.begin(), asc.end(), -5);
    std::iota(desc.rbegin(), desc.rend(), -5);
    std::iota(comp.begin(), comp.end(), 0);
    for (auto* v : {&asc, &desc, &same}) {
        auto k = *v;
        auto c = comp;
        kx::qsort_int_int(n, k.data(), c.data());
        expect_sorted_permutation(*v, comp, k, c);
    }
}

TEST(SortIjaRows, SortsRowsAndKeepsValuesBesideTheirColumn) {
    // Rows: {5,1,3}, {}, {7}, {4,4,2}, end before start (empty).
    kx::Vec<i4> ia{1, 4, 4, 5, 8, 8};
    kx::Vec<i4> ja{5, 1, 3, 7, 4, 4, 2};
    kx::Vec<r8> a{50, 10, 30, 70, 41, 42, 20};
    // ia holds 1-based starts, so row i covers ia(i) to ia(i+1) - 1, and 5 rows need 6 entries.
    // Row 2 covers 4 to 3 and is empty.
    kx::sort_ija_rows(5, ia, ja, a);
    EXPECT_EQ(ja.vec(), (std::vector<i4>{1, 3, 5, 7, 2, 4, 4}));
    EXPECT_EQ(a(1), 10); EXPECT_EQ(a(2), 30); EXPECT_EQ(a(3), 50); EXPECT_EQ(a(4), 70);
    EXPECT_EQ(a(5), 20);
    // Column 4 occurs twice in its row, and the order of the two values is left open.
    EXPECT_TRUE((a(6) == 41 && a(7) == 42) || (a(6) == 42 && a(7) == 41));
}

TEST(SortIjaRows, WidthsAndLongRows) {
    std::mt19937 rng(7);
    const int nrow = 50;
    std::vector<i8> ia8{1};
    std::vector<i4> ia4{1}, ja;
    std::vector<r8> a;
    std::vector<r4> af;
    std::vector<i4> ai;
    for (int i = 0; i < nrow; ++i) {
        int len = static_cast<int>(rng() % 60);
        for (int k = 0; k < len; ++k) {
            ja.push_back(static_cast<i4>(rng() % 40) + 1);
            // Each value is computed from its column number, so after sorting it can be checked
            // against the column beside it without knowing where the entry came from. Rows of up
            // to 59 entries over 40 columns also bring repeated columns.
            a.push_back(ja.back() * 1.5);
            af.push_back(static_cast<r4>(ja.back() * 2));
            ai.push_back(-ja.back());
        }
        ia8.push_back(ia8.back() + len);
        ia4.push_back(ia4.back() + len);
    }
    auto check = [&](const std::vector<i4>& j, auto&& val, auto f) {
        for (int i = 0; i < nrow; ++i) {
            // The starts are 1-based, so subtracting 1 from both gives the half-open range of the
            // row. An empty row gives an empty range, which counts as sorted.
            EXPECT_TRUE(std::is_sorted(j.begin() + ia4[i] - 1, j.begin() + ia4[i + 1] - 1));
            for (int k = ia4[i] - 1; k < ia4[i + 1] - 1; ++k) EXPECT_EQ(val[k], f(j[k]));
        }
    };
    auto j1 = ja; auto v1 = a;
    kx::sort_ija_rows(nrow, ia4, j1, v1);
    check(j1, v1, [](i4 c) { return c * 1.5; });
    auto j2 = ja; auto v2 = af;
    kx::sort_ija_rows(nrow, ia4, j2, v2);
    check(j2, v2, [](i4 c) { return static_cast<r4>(c * 2); });
    auto j3 = ja; auto v3 = ai;
    kx::sort_ija_rows(nrow, ia4, j3, v3);
    check(j3, v3, [](i4 c) { return -c; });
    auto j4 = ja; auto v4 = a;
    // The variant with 64-bit row starts must agree with the 32-bit one. Values can be compared
    // directly even with repeated columns, because equal columns carry equal values.
    kx::sort_ija8_rows(nrow, ia8, j4, v4);
    EXPECT_EQ(j4, j1);
    EXPECT_EQ(v4, v1);
}

TEST(SortIjaRows, StridedViewsSortInPlaceOfTheirRowsOnly) {
    // ja and a live in rows of a 2 x 5 table; the other row must not change.
    kx::Mat<i4> jt(2, 5, -1);
    kx::Mat<r8> at(2, 5, -1.0);
    const i4 cols[5] = {3, 1, 2, 9, 8};
    for (int k = 1; k <= 5; ++k) {
        jt(1, k) = cols[k - 1];
        at(2, k) = cols[k - 1] * 10.0;
    }
    // Two sparse rows, positions 1 to 3 and 4 to 5: {3, 1, 2} becomes {1, 2, 3} and {9, 8} becomes
    // {8, 9}, with no exchange between them.
    const i4 ia[3] = {1, 4, 6};
    kx::sort_ija_rows(2, kx::VecView<const i4>(ia, 3), kx::MatView<i4>(jt).row(1), kx::MatView<r8>(at).row(2));
    const i4 want[5] = {1, 2, 3, 8, 9};
    for (int k = 1; k <= 5; ++k) {
        EXPECT_EQ(jt(1, k), want[k - 1]);
        EXPECT_EQ(at(2, k), want[k - 1] * 10.0);
        EXPECT_EQ(jt(2, k), -1);
        EXPECT_EQ(at(1, k), -1.0);
    }
}

TEST(SortIjaRows, RenumberAlsoMapsSingleEntryRows) {
    kx::Vec<i4> ia{1, 2, 2, 5};
    kx::Vec<i4> ja{1, 1, 2, 3};
    kx::Vec<r8> a{11, 21, 22, 23};
    kx::Vec<i4> map{30, 20, 10};  // old column c -> map(c)
    // Mapping comes before sorting. Row 3 has columns 1, 2, 3, which become 30, 20, 10 and then
    // sort to 10, 20, 30, so its values turn from 21, 22, 23 into 23, 22, 21. Row 1 has a single
    // entry and needs no sort, yet its column 1 must still become 30.
    kx::renumber_sort_ija_rows(3, ia, ja, a, map);
    EXPECT_EQ(ja.vec(), (std::vector<i4>{30, 10, 20, 30}));
    EXPECT_EQ(a.vec(), (std::vector<r8>{11, 23, 22, 21}));
}

TEST(SortIjaRows, NoRowsTouchesNothing) {
    // The pointers describe a row {2, 1} that would be reordered if a count of 0 or below were
    // taken as one row.
    kx::Vec<i4> ia{1, 3};
    kx::Vec<i4> ja{2, 1};
    kx::Vec<r8> a{2, 1};
    kx::sort_ija_rows(0, ia, ja, a);
    kx::sort_ija_rows(-3, ia, ja, a);
    EXPECT_EQ(ja.vec(), (std::vector<i4>{2, 1}));
}

TEST(RangeSorts, InsertionIsStableAndStaysInRange) {
    std::vector<i4> k{9, 3, 1, 3, 2, 3, 0}, c{0, 1, 2, 3, 4, 5, 6};
    // Positions 2 to 6 hold 3, 1, 3, 2, 3. The 0 at position 7 is smaller than all of them but
    // lies outside the range and must stay. The three 3s keep their companions in the order 1, 3,
    // 5.
    kx::range_insertion_sort(2, 6, k, c);
    EXPECT_EQ(k, (std::vector<i4>{9, 1, 2, 3, 3, 3, 0}));
    EXPECT_EQ(c, (std::vector<i4>{0, 2, 4, 1, 3, 5, 6}));
    std::vector<i4> k2{4, 3};
    // An upper bound below the lower one means an empty range, so the unsorted pair stays as it
    // is.
    kx::range_insertion_sort(2, 1, k2);
    EXPECT_EQ(k2, (std::vector<i4>{4, 3}));
}

TEST(RangeSorts, PartitionSortMatchesReferenceAroundTheCutoff) {
    std::mt19937 rng(99);
    for (int len : {1, 2, 33, 34, 35, 100, 5000}) {
        // Two extra items on each side of the sorted range act as guards against writes past its
        // ends.
        std::vector<i4> k(len + 4), c(len + 4);
        for (auto& x : k) x = static_cast<i4>(rng() % 17) - 8;
        std::iota(c.begin(), c.end(), 0);
        auto k0 = k, c0 = c;
        kx::range_partition_sort(3, len + 2, k, c);
        // Outside 3..len+2 untouched.
        EXPECT_EQ(k[0], k0[0]); EXPECT_EQ(k[1], k0[1]);
        EXPECT_EQ(k[len + 2], k0[len + 2]); EXPECT_EQ(k[len + 3], k0[len + 3]);
        std::vector<i4> in(k0.begin() + 2, k0.begin() + len + 2), cin(c0.begin() + 2, c0.begin() + len + 2);
        std::vector<i4> out(k.begin() + 2, k.begin() + len + 2), cout(c.begin() + 2, c.begin() + len + 2);
        expect_sorted_permutation(in, cin, out, cout);
        if (len == 33) {
            // 33 elements (hi - lo = 32) take only the insertion pass: stable.
            std::vector<std::pair<i4, i4>> ref = pairs(in, cin);
            std::stable_sort(ref.begin(), ref.end(), [](auto& x, auto& y) { return x.first < y.first; });
            EXPECT_EQ(pairs(out, cout), ref);
        }
    }
    std::vector<i4> big(300000);
    std::iota(big.rbegin(), big.rend(), 0);
    // A descending run far above the cutoff, sorted without a companion array.
    kx::range_partition_sort(1, 300000, big);
    EXPECT_TRUE(std::is_sorted(big.begin(), big.end()));
    std::vector<r4> f{3, 2, 1};
    std::vector<i4> kf{3, 2, 1};
    kx::range_partition_sort(1, 3, kf, f);
    EXPECT_EQ(f, (std::vector<r4>{1, 2, 3}));
}
