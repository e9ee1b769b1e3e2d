// Storage types: creation, clearing, release, copies and the settings block.
#include <gtest/gtest.h>

#include "fixtures/storage_fixture.hpp"

namespace kx::sparsem {
namespace {

using test::stop_message;

// The unchanged data pointer shows that a second initialisation with the same order clears the
// array in place, spare fields included. Pointers into it survive that, but not a change of order.
TEST(StorageLifecycle, DensemReusesArrayOfSameOrderAndReallocatesOtherwise) {
    densem A;
    init_densem(A, 3);
    A.x(2, 3) = 7.0;
    A.spare1 = 5;
    const r8* before = A.x.data();
    init_densem(A, 3);
    EXPECT_EQ(A.x.data(), before);
    EXPECT_EQ(A.x(2, 3), 0.0);
    EXPECT_EQ(A.spare1, 0);
    init_densem(A, 4);
    EXPECT_EQ(A.n, 4);
    EXPECT_EQ(A.x.rows(), 4);
    EXPECT_EQ(A.x.cols(), 4);
    free_densem(A);
    EXPECT_EQ(A.n, 0);
    EXPECT_TRUE(A.x.empty());
}

// Packed storage needs n(n+1)/2 places, 10 for order 4. Positions count along the rows of the
// upper triangle: row 1 takes 1 to 4, (2,2) is 5 and (2,3) is 6. For order 50,000 the product
// before halving, about 2.5e9, exceeds a signed 32-bit integer.
TEST(StorageLifecycle, DenseSymmPackedLayout) {
    dense_symm A;
    init_dense_symm(A, 4);
    EXPECT_EQ(A.x.size(), 10);
    EXPECT_EQ(index_dense_symm(2, 3, 4), 6);
    EXPECT_EQ(index_dense_symm(4, 4, 4), 10);
    // Orders beyond 46,340 need 64-bit packed positions.
    EXPECT_EQ(index_dense_symm(50000, 50000, 50000), i8{50000} * 50001 / 2);
}

// The result is the smallest power of two that is not below the request, and at least 2, so
// requests of 0 and 1 also give a usable table.
TEST(StorageLifecycle, CapacityRule) {
    const std::pair<i8, i8> cases[] = {{5000, 8192}, {8192, 8192}, {8193, 16384}, {2, 2},
                                       {3, 4},       {1025, 2048}, {1, 2},        {0, 2}};
    for (auto [s, want] : cases) EXPECT_EQ(pow2_capacity(s), want) << s;
}

TEST(StorageLifecycle, InitHashmDefaultsCapacityAndKind) {
    // A fresh block is needed because init_hashm writes to it: the growth factor reads 1.5 here
    // and 2.0 after the call. An earlier test could have left the changed values behind.
    settings() = storage_settings{};
    EXPECT_EQ(settings().hash_growth, 1.5f);
    sparse_hashm A;
    init_hashm(A, 10);
    EXPECT_EQ(A.nel, 8192);
    EXPECT_EQ(A.filled, 0);
    EXPECT_EQ(A.status, 1);
    EXPECT_EQ(A.kind, 'u');
    EXPECT_EQ(settings().hash_growth, 2.0f);
    EXPECT_EQ(settings().hash_fill_limit, 0.8f);
    EXPECT_EQ(settings().hash_pow2, kTrue);

    struct Case { i8 cap; const char* kind; i8 nel; char k; };
    for (const Case& c : {Case{1000, "f", 1024, 'f'}, Case{1024, "", 1024, 'u'}, Case{1025, "F", 2048, 'u'},
                          Case{1000, "full", 1024, 'f'}}) {
        sparse_hashm B;  // only lower-case f selects full storage
        init_hashm(B, 10, c.cap, c.kind);
        EXPECT_EQ(B.nel, c.nel) << c.cap;
        EXPECT_EQ(B.kind, c.k) << c.kind;
    }
}

// The private block differs from the default in mode, size and round limit, so any routine that
// fell back to the process-wide block would show up in the size of the table, a lookup or the
// checks at the end.
TEST(StorageLifecycle, PassedSettingsBlockIsTheOnlyOneReadOrChanged) {
    settings() = storage_settings{};
    storage_settings own;
    own.hash_mode = 5;
    own.hash_size_default = 100;
    own.max_rounds = 3;
    sparse_hashm A;
    init_hashm(A, 4, std::nullopt, {}, own);
    EXPECT_EQ(A.nel, 100);  // no power-of-two rounding outside mode 2
    // The block is passed on every access because the slot of a key depends on the hash mode; a
    // lookup under another mode could miss a stored element.
    for (i4 i = 1; i <= 4; ++i) add_hashm(2.0, i, i, A, own);
    EXPECT_EQ(get_hashm(3, 3, A, own), 2.0);
    std::vector<r8> b(4, 1.0), x(4, 0.0);
    own.solver_verbose = 0;
    SolveReport r;
    (void)test::captured([&] { r = SOLVE_SPARSE_HASHM(A, b, x, own); });
    EXPECT_EQ(x[2], 0.5);
    EXPECT_LE(r.rounds, 3);
    // The process default block saw none of it.
    EXPECT_EQ(settings().hash_growth, 1.5f);
    EXPECT_EQ(settings().hash_pow2, kFalse);
    EXPECT_EQ(settings().hash_mode, 2);
    settings() = storage_settings{};
}

// A requested capacity takes effect when the order changes, not when it stays: 5000 is ignored for
// order 10, while 100 with the new order 5 gives 128. Without a request, a new order keeps the old
// slot count.
TEST(StorageLifecycle, InitHashmKeepsTableOfSameOrder) {
    sparse_hashm A;
    init_hashm(A, 10, 1000);
    add_hashm(1.0, 1, 2, A);
    init_hashm(A, 10, 5000);
    EXPECT_EQ(A.nel, 1024);  // kept table, requested capacity not applied
    EXPECT_EQ(A.filled, 0);
    EXPECT_EQ(get_hashm(1, 2, A), 0.0);
    init_hashm(A, 20);
    EXPECT_EQ(A.nel, 1024);  // new order, previous slot count
    EXPECT_EQ(A.n, 20);
    init_hashm4(A, 5, 100, "f");
    EXPECT_EQ(A.nel, 128);
    free_hashm(A);
    EXPECT_EQ(A.n, 0);
    EXPECT_EQ(A.nel, 0);
    EXPECT_EQ(A.status, 0);
    EXPECT_TRUE(A.x.empty());
}

TEST(StorageLifecycle, FreeResetAndCopyIja) {
    sparse_ija A;
    A.m = 3;
    A.spare = 4;
    reset_ija(A);  // no arrays: nothing changes
    EXPECT_EQ(A.m, 3);
    free_ija(A);
    EXPECT_EQ(A.m, 0);
    EXPECT_EQ(A.spare, 0);
    EXPECT_EQ(A.tag_text(), "IJA4");

    sparse_ija B;
    B.n = 2;
    B.nel = 3;
    B.ia = Vec<i4>{1, 3, 4};
    B.ja = Vec<i4>{1, 2, 2};
    B.a = Vec<r8>{2.0, 0.5, 4.0};
    B.sorted = kTrue;
    B.spare = 9;
    // A starts with smaller arrays of its own, so the copy has to replace their sizes as well as
    // their values.
    A.n = 1;
    A.ia = Vec<i4>{1, 2};
    A.ja = Vec<i4>{1};
    A.a = Vec<r8>{5.0};
    copy_ija(A, B);
    EXPECT_EQ(A.n, 2);
    EXPECT_EQ(A.nel, 3);
    EXPECT_EQ(A.sorted, kTrue);
    EXPECT_EQ(A.spare, 9);
    EXPECT_EQ(A.ia, B.ia);
    EXPECT_EQ(A.a, B.a);
    B.a(1) = 99.0;
    EXPECT_EQ(A.a(1), 2.0);  // deep copy

    sparse_ija8 C;
    EXPECT_EQ(C.tag_text(), "IJA8");
    // Releasing clears the arrays and counters but must leave the type tag, since the structure
    // can be used again.
    free_ija8(C);
    EXPECT_EQ(C.tag_text(), "IJA8");
}

TEST(StorageLifecycle, AssignDensemCopiesSpares) {
    densem A, B;
    init_densem(B, 2);
    B.x(1, 2) = 3.0;
    B.spare1 = 7;
    B.spare2 = 8;
    assign_densem(A, B);
    EXPECT_EQ(A.x(1, 2), 3.0);
    EXPECT_EQ(A.spare1, 7);
    EXPECT_EQ(A.spare2, 8);
    dense_symm S, T;
    init_dense_symm(S, 3);
    // Position 6 is the last of the 3*4/2 packed places, so a copy that stopped short would lose
    // it.
    S.x(6) = 1.5;
    assign_dense_symm(T, S);
    EXPECT_EQ(T.n, 3);
    EXPECT_EQ(T.x(6), 1.5);
}

TEST(StorageLifecycle, LinkedListInitialisation) {
    sparse_ll L;
    init_ll(L, 5);
    EXPECT_EQ(L.heads.size(), 5u);
    L.heads[2].val = 4;
    L.heads[2].next = std::make_unique<ll_node>();
    L.heads[2].next->val = 6;
    sparse_ll copy = L;
    // A second call with the same order zeroes the values but keeps the chained nodes, which is
    // why next can still be followed. The copy made before owns its nodes and keeps the 6.
    init_ll(L, 5);
    EXPECT_EQ(L.heads[2].val, 0);
    EXPECT_EQ(L.heads[2].next->val, 0);
    EXPECT_EQ(copy.heads[2].next->val, 6);
    // Another order is refused before anything is changed, so L still has order 5.
    EXPECT_EQ(stop_message([&] { init_ll(L, 6); }), " reset in sparse_ll not yet implemented");
    EXPECT_EQ(L.n, 5);
}

}  // namespace
}  // namespace kx::sparsem
