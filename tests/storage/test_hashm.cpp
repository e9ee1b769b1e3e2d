// Hash-addressed sparse matrix: slots, accumulation, growth, kind conversions,
// builders and the plain-table routines.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "fixtures/storage_fixture.hpp"

namespace kx::sparsem {
namespace {

using test::captured;
using test::stop_message;

TEST(StorageHashm, SlotOrderFollowsTheRowColumnProbe) {
    sparse_hashm A;
    init_hashm(A, 5, 1024);
    add_hashm(2.5, 1, 1, A);
    // (1,1) in 1,024 slots first probes slot 978.
    EXPECT_EQ(A.x(1, 978), 1.0);
    EXPECT_EQ(A.x(2, 978), 1.0);
    EXPECT_EQ(A.x(3, 978), 2.5);
}

// An upper table drops an element with row > column silently: no stop, no slot used, and a later
// read gives 0, not the mirrored value. A full table keeps (3,2) as given and does not create
// (2,3).
TEST(StorageHashm, UpperKindIgnoresLowerElementsFullKindKeepsThem) {
    sparse_hashm U, F;
    init_hashm(U, 4);
    init_hashm(F, 4, std::nullopt, "f");
    add_hashm(1.0, 3, 2, U);
    EXPECT_EQ(U.filled, 0);
    EXPECT_EQ(get_hashm(3, 2, U), 0.0);
    add_hashm(1.0, 3, 2, F);
    EXPECT_EQ(F.filled, 1);
    EXPECT_EQ(get_hashm(3, 2, F), 1.0);
    EXPECT_EQ(get_hashm(2, 3, F), 0.0);
}

// add_hashm accumulates, 1.25 + 2.5 = 3.75, while set_hashm overwrites. Reading an absent element
// gives 0, so get_hashm cannot tell a stored zero from a missing one; just the filled count shows
// the difference.
TEST(StorageHashm, RepeatedAdditionsShareOneSlot) {
    sparse_hashm A;
    init_hashm(A, 4);
    add_hashm(1.25, 2, 4, A);
    add_hashm(2.5, 2, 4, A);
    add_hashm(0.0, 1, 1, A);  // a zero occupies a slot like any value
    EXPECT_EQ(A.filled, 2);
    EXPECT_EQ(get_hashm(2, 4, A), 3.75);
    set_hashm(-1.0, 2, 4, A);
    EXPECT_EQ(get_hashm(2, 4, A), -1.0);
    EXPECT_EQ(get_hashm(1, 3, A), 0.0);
}

// With a fill limit of 0.8, six keys in eight slots (0.75) stay put and the seventh (0.875)
// doubles the table. Slots depend on the table size, so the final loop checks that the keys were
// placed again correctly.
TEST(StorageHashm, GrowthAtTheSeventhKeyOfEightSlots) {
    sparse_hashm A;
    init_hashm(A, 10, 8);
    std::string out = captured([&] {
        for (i4 k = 1; k <= 6; ++k) add_hashm(k, k, k, A);
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(A.nel, 8);
    out = captured([&] { add_hashm(7.0, 7, 7, A); });
    EXPECT_EQ(out, "hash matrix increased from               8 to              16 % filled:     0.8750\n");
    EXPECT_EQ(A.nel, 16);
    EXPECT_EQ(A.filled, 7);
    for (i4 k = 1; k <= 7; ++k) EXPECT_EQ(get_hashm(k, k, A), k);
}

// The limit is 0.8*8192 = 6553.6, so 6,553 keys fit and one more triggers growth.
TEST(StorageHashm, DefaultTableGrowsAtThe6554thKey) {
    sparse_hashm A;
    init_hashm(A, 200);
    i4 stored = 0;
    std::string out = captured([&] {
        // Both loops test the count, or the outer one would go on adding after the inner one
        // stopped. Filling ends in row 36, so (200,200) is still a new key when it is added below.
        for (i4 i = 1; i <= 200 && stored < 6553; ++i)
            for (i4 j = i; j <= 200 && stored < 6553; ++j, ++stored) add_hashm(1.0, i, j, A);
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(A.nel, 8192);
    out = captured([&] { add_hashm(1.0, 200, 200, A); });
    EXPECT_NE(out.find("increased from            8192 to           16384"), std::string::npos) << out;
    EXPECT_EQ(A.filled, 6554);
}

// An overwrite of a new key also occupies a slot, so set_hashm needs the same growth check;
// without it a table filled through set_hashm alone could run full.
TEST(StorageHashm, SetGrowsByTheSameRuleAsAdd) {
    sparse_hashm A;
    init_hashm(A, 10, 8);
    (void)captured([&] {
        for (i4 k = 1; k <= 7; ++k) set_hashm(k, k, k, A);
    });
    EXPECT_EQ(A.nel, 16);
    for (i4 k = 1; k <= 7; ++k) EXPECT_EQ(get_hashm(k, k, A), k);
}

TEST(StorageHashm, ManyElementsKeepTheirValuesThroughGrowths) {
    sparse_hashm A;
    // Starting from two slots forces many successive growths, each of which has to carry over the
    // keys stored so far.
    init_hashm(A, 3000, 2);
    std::map<std::pair<i4, i4>, r8> ref;
    std::mt19937 rng(test::test_seed());
    std::uniform_int_distribution<i4> d(1, 3000);
    (void)captured([&] {
        for (int k = 0; k < 50000; ++k) {
            i4 i = d(rng), j = d(rng);
            // The table is of upper kind and would drop row > column, while the map would keep
            // such a key, so the pair is ordered first.
            if (j < i) std::swap(i, j);
            add_hashm(0.5, i, j, A);
            // Sums of 0.5 are exact in binary, which allows the exact comparison with the table
            // below.
            ref[{i, j}] += 0.5;
        }
    });
    EXPECT_EQ(A.filled, static_cast<i8>(ref.size()));
    for (auto& [k, v] : ref) ASSERT_EQ(get_hashm(k.first, k.second, A), v);
}

// Before initialisation each access stops, add_hashm with another text than get_hashm and
// set_hashm. Afterwards indices 0 and n + 1 are refused, and the final count shows that a refused
// call leaves no key behind.
TEST(StorageHashm, StatusAndIndexStops) {
    sparse_hashm A;
    EXPECT_EQ(stop_message([&] { add_hashm(1.0, 1, 1, A); }),
              " Structure sparse_hashm not ready; probably destroyed by solving");
    EXPECT_EQ(stop_message([&] { (void)get_hashm(1, 1, A); }), " Structure sparse_hashm not ready; probably sorted");
    EXPECT_EQ(stop_message([&] { set_hashm(1.0, 1, 1, A); }), " Structure sparse_hashm not ready; probably sorted");
    init_hashm(A, 3);
    const std::string m = stop_message([&] { add_hashm(1.0, 0, 2, A); });
    EXPECT_NE(m.find("add_hashm: element outside the matrix"), std::string::npos) << m;
    EXPECT_NE(stop_message([&] { set_hashm(1.0, 1, 4, A); }).find("set_hashm: element outside"), std::string::npos);
    EXPECT_NE(stop_message([&] { (void)get_hashm(4, 4, A); }).find("get_hashm: element outside"), std::string::npos);
    EXPECT_EQ(A.filled, 0);
}

// The target comes first, the source second. Expanding copies a diagonal element once and an
// off-diagonal one twice, so 2 keys become 3; going back drops the lower copy. The stops at the
// end concern the kind of the source, not of the target.
TEST(StorageHashm, UpperFullAndBack) {
    sparse_hashm U, F, V;
    init_hashm(U, 2);
    add_hashm(4.0, 1, 1, U);
    add_hashm(1.0, 1, 2, U);
    HASHM_UPPER_FULL(F, U);
    EXPECT_EQ(F.kind, 'f');
    EXPECT_EQ(F.filled, 3);
    EXPECT_EQ(get_hashm(1, 1, F), 4.0);
    EXPECT_EQ(get_hashm(1, 2, F), 1.0);
    EXPECT_EQ(get_hashm(2, 1, F), 1.0);
    HASHM_FULL_UPPER(V, F);
    EXPECT_EQ(V.kind, 'u');
    EXPECT_EQ(V.filled, 2);
    EXPECT_EQ(get_hashm(1, 2, V), 1.0);
    EXPECT_EQ(stop_message([&] { HASHM_UPPER_FULL(V, F); }), " HASHM_UPPER_FULL: original matrix not upper");
    EXPECT_EQ(stop_message([&] { HASHM_FULL_UPPER(F, U); }), " HASHM_FULL_UPPER: original matrix not full storage");
}

TEST(StorageHashm, BuildersFromDenseAndIja) {
    densem D;
    init_densem(D, 2);
    D.x(1, 1) = 1.0;
    D.x(1, 2) = 2.0;
    D.x(2, 1) = 5.0;
    D.x(2, 2) = 4.0;
    sparse_hashm H;
    // The lower value 5 is ignored, neither added to nor averaged with the upper 2, so three keys
    // remain.
    hashm_from_densem(H, D);
    EXPECT_EQ(H.filled, 3);
    EXPECT_EQ(get_hashm(1, 2, H), 2.0);
    EXPECT_EQ(get_hashm(2, 2, H), 4.0);

    sparse_ija8 A;
    A.n = 2;
    A.nel = 4;
    A.ia = Vec<i8>{1, 3, 5};
    A.ja = Vec<i4>{1, 2, 1, 2};  // row 2 holds a lower element (dropped)
    A.a = Vec<r8>{1.0, 2.0, 9.0, 3.0};
    // H still holds the dense matrix at this point. Had the builder added to the old contents,
    // (1,2) would read 4 instead of 2.
    hashm_from_ija8(H, A);
    EXPECT_EQ(H.filled, 3);
    EXPECT_EQ(get_hashm(1, 2, H), 2.0);
    EXPECT_EQ(get_hashm(2, 2, H), 3.0);
}

TEST(StorageHashm, CompactKeepsOrderOfOccupiedColumns) {
    Mat<r8> t(3, 6);
    for (i4 c : {2, 5, 6}) {
        t(1, c) = c;
        t(2, c) = 10 + c;
        t(3, c) = 100 + c;
    }
    // Occupied columns 2, 5 and 6 move to 1, 2 and 3 with their values, and the columns behind
    // them are zeroed. A nonzero entry left in the tail would look like an occupied slot.
    hash_compact(t, 6, 3, 3);
    const r8 want_row[] = {2, 5, 6, 0, 0, 0};
    for (i4 c = 1; c <= 6; ++c) {
        EXPECT_EQ(t(1, c), want_row[c - 1]);
        EXPECT_EQ(t(3, c), c <= 3 ? 100 + want_row[c - 1] : 0.0);
    }
    EXPECT_NE(stop_message([&] { hash_compact4(t, 6, 3, 4); }).find("hash_compact"), std::string::npos);
}

TEST(StorageHashm, SortRowColumn) {
    Mat<r8> t(3, 3);
    const r8 rc[3][2] = {{2, 1}, {1, 3}, {1, 2}};
    for (i4 c = 1; c <= 3; ++c) {
        t(1, c) = rc[c - 1][0];
        t(2, c) = rc[c - 1][1];
        t(3, c) = c;
    }
    const i4 keys[2] = {1, 2};
    hash_sort_rowcol(t, 3, 3, 3, 3, keys, 2);
    EXPECT_EQ(t(1, 1), 1.0);
    EXPECT_EQ(t(2, 1), 2.0);
    EXPECT_EQ(t(3, 1), 3.0);
    EXPECT_EQ(t(2, 2), 3.0);
    EXPECT_EQ(t(1, 3), 2.0);
    EXPECT_EQ(t(3, 3), 1.0);
}

TEST(StorageHashm, SortLargeTablesWithManyEqualKeysAndSortedInput) {
    const i8 n = 200000;
    // Pattern 0 has at most 12 distinct keys in 200,000 columns, pattern 1 is already ascending
    // and pattern 2 descending. Such inputs can drive a simple quicksort to quadratic time or very
    // deep recursion.
    for (int pattern = 0; pattern < 3; ++pattern) {
        Mat<r8> t(3, n);
        std::mt19937 rng(test::test_seed() + pattern);
        for (i8 c = 1; c <= n; ++c) {
            t(1, c) = pattern == 0 ? 1 + rng() % 3 : pattern == 1 ? c : n - c + 1;
            t(2, c) = pattern == 0 ? 1 + rng() % 4 : 1;
            // The value is derived from its own keys, so a column whose value was separated from
            // them during sorting is detected below.
            t(3, c) = t(1, c) * 10 + t(2, c);
        }
        const i4 keys[2] = {1, 2};
        hash_sort_rowcol4(t, static_cast<i4>(n), 3, static_cast<i4>(n), 3, keys, 2);
        for (i8 c = 2; c <= n; ++c) {
            ASSERT_TRUE(t(1, c - 1) < t(1, c) || (t(1, c - 1) == t(1, c) && t(2, c - 1) <= t(2, c)));
            ASSERT_EQ(t(3, c), t(1, c) * 10 + t(2, c));
        }
    }
}

// Slot 2 holds row 3 in a matrix of order 2, so it is reported, left out and its row number
// cleared in the table itself. Row 1 keeps two elements and row 2 one, which gives the row starts
// 1, 3, 4.
TEST(StorageHashm, HashiaDropsOutOfRangeSlots) {
    Mat<r8> x(3, 4);
    const r8 s[4][3] = {{1, 2, 1.5}, {3, 1, 9.0}, {2, 2, 2.5}, {1, 1, 0.5}};
    for (i4 c = 1; c <= 4; ++c)
        for (i4 w = 1; w <= 3; ++w) x(w, c) = s[c - 1][w - 1];
    Vec<i4> ia(3), ja(4);
    Vec<r8> a(4);
    const std::string out = captured([&] { hashia(x, 4, 2, ia, ja, a, 4); });
    EXPECT_EQ(test::squash(out), " 1 elements in HASH->IJA conversion had index(es) over 2\n");
    EXPECT_EQ(x(1, 2), 0.0);
    EXPECT_EQ(ia, (Vec<i4>{1, 3, 4}));
    EXPECT_EQ(ja(1), 2);  // slot order within the row
    EXPECT_EQ(ja(2), 1);
    EXPECT_EQ(a(3), 2.5);
    // The slot cleared by the first call stays cleared, leaving three elements, and a limit of 2
    // is too small for them.
    const std::string m = stop_message([&] { hashia(x, 4, 2, ia, ja, a, 2); });
    EXPECT_NE(m.find("Too small parameter m in hashia:should be >"), std::string::npos) << m;
}

// The flag after the table dimensions selects insertion (1) or pure lookup (0). A lookup returns
// the slot found or 0 for an absent key, and leaves the count unchanged.
TEST(StorageHashm, CoordPrimeInsertFindAndLimits) {
    Mat<r8> t(3, 64);
    i4 filled = 0;
    const r8 k1[2] = {3, 4};
    const i4 s = hash_coord_prime(k1, 2, t, 64, 3, 1, filled);
    EXPECT_GT(s, 0);
    EXPECT_EQ(filled, 1);
    // h = 5813*3 + 1039*4 = 21595; first slot |21595 mod 64| + 1 = 28
    EXPECT_EQ(s, 28);
    EXPECT_EQ(hash_coord_prime(k1, 2, t, 64, 3, 0, filled), 28);
    const r8 k2[2] = {5, 6};
    EXPECT_EQ(hash_coord_prime(k2, 2, t, 64, 3, 0, filled), 0);
    EXPECT_EQ(filled, 1);
    const r8 k11[11] = {};
    // Twelve lines leave room for 11 coordinates and a value, so the refusal concerns the key
    // length and not a table that is too narrow.
    Mat<r8> wide(12, 4);
    EXPECT_NE(stop_message([&] { (void)hash_coord_prime(k11, 11, wide, 4, 12, 1, filled); }).find("hash_coord_prime"),
              std::string::npos);
}

TEST(StorageHashm, CoordPrimeModeServesElementAccess) {
    settings().hash_mode = 5;
    sparse_hashm A;
    init_hashm(A, 30, 64);
    (void)captured([&] {
        // The column is the larger of 31 - i and i, which keeps each key in the upper triangle:
        // row 1 gets column 30, rows 15 and 16 both get column 16, row 30 gets column 30.
        for (i4 i = 1; i <= 30; ++i) add_hashm(i, i, 31 - i > i ? 31 - i : i, A);
    });
    for (i4 i = 1; i <= 30; ++i) EXPECT_EQ(get_hashm(i, 31 - i > i ? 31 - i : i, A), i);
    // The mode belongs to the shared settings block and this test restores it itself; left at 5,
    // it would change the slots that later tests in the same process expect.
    settings().hash_mode = 2;
}

}  // namespace
}  // namespace kx::sparsem
