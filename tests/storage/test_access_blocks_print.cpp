// Element access, dense expansions, blocks, symmetric completion and printing.
#include <gtest/gtest.h>

#include <cmath>

#include "fixtures/storage_fixture.hpp"

namespace kx::sparsem {
namespace {

using test::captured;
using test::stop_message;

TEST(StorageAccess, DenseAndPackedElements) {
    densem A;
    init_densem(A, 2);
    // Adding to the same cell accumulates (2.5 + 2.5 = 5.0), while set_densem further down
    // overwrites. The mirrored cell (2,1) stays 0.0 because the dense type keeps the two triangles
    // as separate elements.
    add_densem(2.5, 1, 2, A);
    add_densem(2.5, 1, 2, A);
    EXPECT_EQ(get_densem(1, 2, A), 5.0);
    EXPECT_EQ(get_densem(2, 1, A), 0.0);
    set_densem(1.0, 2, 1, A);
    EXPECT_EQ(A.x(2, 1), 1.0);
    EXPECT_NE(stop_message([&] { add_densem(1.0, 3, 1, A); }).find("add_densem: element outside"), std::string::npos);

    dense_symm S;
    init_dense_symm(S, 4);
    set_dense_symm(3.0, 2, 3, S);
    add_dense_symm(1.0, 2, 3, S);
    // The packed form stores the upper triangle row by row. With n = 4, row 1 takes positions 1 to
    // 4 and row 2 starts at 5 with (2,2), so (2,3) lands at position 6.
    EXPECT_EQ(S.x(6), 4.0);
    EXPECT_EQ(get_dense_symm(2, 3, S), 4.0);
    EXPECT_EQ(stop_message([&] { (void)get_dense_symm(2, 1, S); }), "Warning !!! this is an upper-triangular matrix");
    // The index function accepts the pair in either order and maps it to the upper element, unlike
    // get_dense_symm, which stops when i > j.
    EXPECT_EQ(index_dense_symm(2, 1, 4), 2);
    EXPECT_EQ(index_dense_symm(1, 2, 4), 2);
    // Rows start at positions 1, 5, 8 and 10, and p is the row start plus j - i: (1,4) gives 1 + 3
    // = 4 and (4,4) gives the last position, 10 = 4 * 5 / 2.
    const std::tuple<i4, i4, i8> pos[] = {{1, 1, 1}, {1, 4, 4}, {2, 2, 5}, {3, 3, 8}, {4, 4, 10}};
    for (auto [i, j, p] : pos) EXPECT_EQ(index_dense_symm(i, j, 4), p);
}

TEST(StorageAccess, GetIjaScansTheRowOnly) {
    sparse_ija A;
    A.n = 2;
    A.nel = 4;
    // Row 1 owns slots 1 to 3 and row 2 owns slot 4. Column 2 is stored twice in row 1, and row 2
    // holds an element below the diagonal.
    A.ia = Vec<i4>{1, 4, 5};
    A.ja = Vec<i4>{1, 2, 2, 1};
    A.a = Vec<r8>{1.0, 2.0, 3.0, 9.0};
    EXPECT_EQ(get_ija(1, 3, A), 0.0);
    EXPECT_EQ(get_ija(1, 2, A), 2.0);  // the first of two
    EXPECT_EQ(get_ija(2, 1, A), 9.0);
    densem D;
    ija_to_densem(D, A);  // the lower element of row 2 is ignored
    // The expansion sums the duplicates, 2.0 + 3.0, and mirrors the result, whereas get_ija
    // returned the first match. Had the stored 9.0 been used, this cell would hold 9.0 or 14.0.
    EXPECT_EQ(D.x(2, 1), 5.0);
    EXPECT_EQ(D.x(2, 2), 0.0);
}

TEST(StorageAccess, DenseExpansions) {
    sparse_hashm U, F;
    init_hashm(U, 2);
    add_hashm(3.0, 1, 2, U);
    init_hashm(F, 2, std::nullopt, "f");
    add_hashm(3.0, 1, 2, F);
    densem D;
    init_densem(D, 2);
    // A stale value, placed here to show that the expansion clears its target before filling it.
    D.x(1, 1) = 8.0;
    hashm_to_densem(D, U);
    EXPECT_EQ(D.x(1, 1), 0.0);
    EXPECT_EQ(D.x(2, 1), 3.0);
    hashm_to_densem(D, F);
    // D still held 3.0 here from the upper table. A full table is copied as it stands, without
    // mirroring, so the cell must fall back to zero.
    EXPECT_EQ(D.x(2, 1), 0.0);
    EXPECT_EQ(D.x(1, 2), 3.0);

    densem M;
    init_densem(M, 2);
    M.x(1, 1) = 1;
    M.x(1, 2) = 2;
    // The lower value differs from its mirror image 2, so the packed result {1, 2, 4} shows that
    // the upper triangle is the one read.
    M.x(2, 1) = 5;
    M.x(2, 2) = 4;
    dense_symm S;
    densem_to_dense_symm(S, M);
    EXPECT_EQ(S.x, (Vec<r8>{1, 2, 4}));
    dense_symm_to_densem(D, S);
    EXPECT_EQ(D.x(2, 1), 2.0);
    EXPECT_EQ(D.x(2, 2), 4.0);
}

// Cuts the same block out of four storages of one symmetric matrix and uses the dense cut as the
// reference for the others.
TEST(StorageBlocks, DenseHashAndIjaBlocksAgree) {
    const i4 n = 20;
    const auto r = test::random_sym(n, 0.4, test::test_seed() + 60);
    sparse_hashm HF;
    {
        sparse_hashm H;
        test::build_hash(H, r);
        // A block can reach below the source diagonal, so its elements must be stored on both
        // sides. In the case 1..4 by 3..6, block element (4,1) is source element (4,3), which an
        // upper table holds as (3,4).
        HASHM_UPPER_FULL(HF, H);
    }
    sparse_ija AF;
    {
        sparse_hashm H;
        test::build_hash(H, r);
        CONVERT_HASH_IJA_GENERAL(AF, H, 1);
    }
    sparse_ija8 AF8;
    CONVERT_IJA_IJA8(AF8, AF);
    struct Case { i4 i1, i2, j1, j2, step; };
    // The cases cover a strided diagonal block, an overlapping off-diagonal block, a single
    // element, and even rows against odd columns, where no source diagonal element falls in the
    // block.
    for (const Case& c : {Case{1, 8, 1, 8, 3}, Case{1, 4, 3, 6, 1}, Case{5, 5, 9, 9, 1}, Case{2, 20, 1, 19, 2}}) {
        const densem B = BLOCK_DENSEM(r.dense, c.i1, c.i2, c.j1, c.j2, c.step);
        // Integer division drops an incomplete last step: 1..8 with step 3 gives 7 / 3 + 1 = 3.
        const i4 nb = (c.i2 - c.i1) / c.step + 1;
        ASSERT_EQ(B.n, nb);
        for (i4 k = 1; k <= nb; ++k)
            for (i4 l = 1; l <= nb; ++l)
                ASSERT_EQ(B.x(k, l), r.dense.x(c.i1 + (k - 1) * c.step, c.j1 + (l - 1) * c.step));
        const sparse_hashm BH = BLOCK_HASHM(HF, c.i1, c.i2, c.j1, c.j2, c.step);
        EXPECT_EQ(BH.kind, 'f');
        densem D;
        hashm_to_densem(D, BH);
        EXPECT_EQ(D.x, B.x);
        const sparse_ija BI = BLOCK_IJA(AF, c.i1, c.i2, c.j1, c.j2, c.step);
        const sparse_ija8 BI8 = BLOCK_IJA(AF8, c.i1, c.i2, c.j1, c.j2, c.step);
        EXPECT_EQ(BI.tag_text(), "IJA4");
        EXPECT_EQ(BI8.tag_text(), "IJA8");
        EXPECT_EQ(BI.sorted, kFalse);
        EXPECT_EQ(BI8.nel, BI.nel);
        for (i4 k = 1; k <= nb; ++k)
            for (i4 l = 1; l <= nb; ++l) {
                // every stored element appears at its block position (the source stores
                // zeros only on its diagonal)
                ASSERT_EQ(get_ija(k, l, BI), B.x(k, l));
                ASSERT_EQ(get_ija8(k, l, BI8), B.x(k, l));
            }
    }
    // step 3 over 1..8 takes rows 1, 4, 7
    const densem B = BLOCK_DENSEM(r.dense, 1, 8, 1, 8, 3);
    EXPECT_EQ(B.n, 3);
    EXPECT_EQ(B.x(3, 3), r.dense.x(7, 7));
}

TEST(StorageBlocks, UpperHashBlockDropsBelowDiagonalAndStops) {
    sparse_hashm H;
    init_hashm(H, 6);
    add_hashm(1.0, 1, 4, H);
    // With rows 1..2 and columns 3..4, source (1,4) becomes block (1,2) and is kept. The result is
    // again an upper table, so it has no place for block (2,1).
    add_hashm(2.0, 2, 3, H);  // block (2,1): below the block diagonal, dropped
    const sparse_hashm B = BLOCK_HASHM(H, 1, 2, 3, 4);
    EXPECT_EQ(B.kind, 'u');
    EXPECT_EQ(B.filled, 1);
    EXPECT_EQ(get_hashm(1, 2, B), 1.0);
    densem D;
    init_densem(D, 6);
    // With step 2 both ranges would pick indices 1, 3 and 5, yet the call must stop: the ranges
    // themselves have lengths 5 and 6.
    EXPECT_EQ(stop_message([&] { (void)BLOCK_DENSEM(D, 1, 5, 1, 6, 2); }), " BLOCK_DENSEM: matrix not square");
    EXPECT_EQ(stop_message([&] { (void)BLOCK_HASHM(H, 1, 5, 1, 6, 2); }), " BLOCK_HASHM: matrix not square");
    sparse_ija A;
    CONVERT_HASH_IJA(A, H);
    EXPECT_EQ(stop_message([&] { (void)BLOCK_IJA(A, 1, 5, 1, 6, 2); }), " BLOCK_IJA: matrix not square");
    // Both ranges have length 5, so the shape is square and the stop comes from row 7 lying beyond
    // order 6.
    EXPECT_NE(stop_message([&] { (void)BLOCK_IJA(A, 3, 7, 1, 5); }).find("BLOCK_IJA: abnormal range specified"),
              std::string::npos);
    // A reversed range and, on the next line, a zero step are refused as abnormal ranges too.
    EXPECT_NE(stop_message([&] { (void)BLOCK_DENSEM(D, 2, 1, 2, 1); }).find("abnormal range"), std::string::npos);
    EXPECT_NE(stop_message([&] { (void)BLOCK_DENSEM(D, 1, 2, 1, 2, 0); }).find("abnormal range"), std::string::npos);
}

TEST(StorageBlocks, MakeItSparseInverse) {
    densem A;
    init_densem(A, 3);
    // values in the upper triangle, pattern in the lower: only (3,1) is non-zero
    A.x(1, 1) = 1;
    A.x(1, 2) = 2;
    A.x(1, 3) = 3;
    A.x(2, 2) = 4;
    A.x(2, 3) = 5;
    A.x(3, 3) = 6;
    // The pattern test is against exact zero, so even 1e-9 keeps the pair. Its value is then
    // replaced by the 3.0 from the upper triangle.
    A.x(3, 1) = 1e-9;
    makeitspinv("U", A);
    EXPECT_EQ(A.x(1, 3), 3.0);
    EXPECT_EQ(A.x(3, 1), 3.0);
    EXPECT_EQ(A.x(1, 2), 0.0);
    EXPECT_EQ(A.x(2, 1), 0.0);
    EXPECT_EQ(A.x(2, 3), 0.0);
    EXPECT_EQ(A.x(2, 2), 4.0);
    densem L;
    init_densem(L, 2);
    L.x(2, 1) = 5.0;
    // The roles are swapped for "Lower": values come from below and the pattern from above.
    // Negative zero compares equal to zero, so the 5.0 is cleared.
    L.x(1, 2) = -0.0;
    makeitspinv("Lower", L);
    EXPECT_EQ(L.x(2, 1), 0.0);
    EXPECT_EQ(stop_message([&] { makeitspinv("u", L); }), " Wrong uplo parameter makeitspinv");
}

TEST(StoragePrint, RowTablesAndTriples) {
    sparse_hashm U;
    init_hashm(U, 2);
    add_hashm(3.0, 1, 2, U);
    EXPECT_EQ(captured([&] { print_hashm(U); }), "      0.0000      3.0000\n      3.0000      0.0000\n");
    // The exact text "int" selects row, column, value triples of the stored elements, so the
    // mirror (2,1) is absent. Upper-case "INT" on the next line is not recognised and gives the
    // table.
    EXPECT_EQ(captured([&] { print_hashm(U, "int"); }), "       1       2          3.000000000000000000\n");
    EXPECT_EQ(captured([&] { print_hashm(U, "INT"); }), "      0.0000      3.0000\n      3.0000      0.0000\n");
    // Adding 0.0 still creates an entry, which the triples then show. The check searches for the
    // line and so does not depend on the order of the hash table.
    add_hashm(0.0, 1, 1, U);
    const std::string t = captured([&] { print_hashm(U, "integer"); });
    EXPECT_NE(t.find("       1       1          0.000000000000000000\n"), std::string::npos);

    sparse_ija A;
    CONVERT_HASH_IJA(A, U);
    // The conversion supplies a diagonal for each row, so (2,2) is printed although it was never
    // added to U.
    EXPECT_EQ(captured([&] { print_ija(A, "int"); }),
              "       1       1      0.0000\n       1       2      3.0000\n       2       2      0.0000\n");
    sparse_ija8 A8;
    CONVERT_IJA_IJA8(A8, A);
    EXPECT_EQ(captured([&] { print_ija8(A8, "", "(2F6.1)"); }), "   0.0   3.0\n   3.0   0.0\n");

    densem D;
    init_densem(D, 25);
    const std::string rows = captured([&] { print_densem(D); });
    // Order 25 gives 50 lines, two per row, while the order 2 tables above take one line per row.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 50);
    densem E;
    EXPECT_EQ(captured([&] { print_densem(E); }), "");
    dense_symm S;
    init_dense_symm(S, 2);
    // Position 2 of the packed order 2 matrix is (1,2), which the print shows on both sides of the
    // diagonal.
    S.x(2) = 1.5;
    EXPECT_EQ(captured([&] { print_dense_symm(S); }), "      0.0000      1.5000\n      1.5000      0.0000\n");
    Mat<r4> R(2, 2);
    R(1, 1) = 1.25f;
    R(2, 1) = 2.5f;
    EXPECT_EQ(captured([&] { print_real4_matrix(R); }), "    1.25    2.50\n    0.00    0.00\n");
}

}  // namespace
}  // namespace kx::sparsem
