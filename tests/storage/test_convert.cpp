// Conversions to compressed rows, copies between the widths, row sort, assignment.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "fixtures/storage_fixture.hpp"
#include "storage/detail/common.hpp"

namespace kx::sparsem {
namespace {

using test::stop_message;

template <class T>
class StorageConvertTyped : public testing::Test {};
using Widths = testing::Types<i4, i8>;
TYPED_TEST_SUITE(StorageConvertTyped, Widths);

// The converters for the two pointer widths have different names, so the choice is made at compile
// time, and the branch that does not match P is discarded. Leaving full unset asks for the upper
// form.
template <class P>
void convert_upper(ija_matrix<P>& A, const sparse_hashm& H, std::optional<i4> full = std::nullopt) {
    if constexpr (sizeof(P) == 4)
        CONVERT_HASH_IJA_GENERAL(A, H, full);
    else
        CONVERT_HASH_IJA_GENERAL8(A, H, full);
}

// Checks the rules that make row loops valid: n + 1 one-based pointers that never decrease, from 1
// up to nel + 1. The size check is an ASSERT because the lines after it index ia up to n + 1. It
// leaves this helper but does not end the calling test.
template <class P>
void expect_well_formed(const ija_matrix<P>& A) {
    ASSERT_EQ(A.ia.size(), static_cast<i8>(A.n) + 1);
    EXPECT_EQ(A.ia(1), 1);
    EXPECT_EQ(A.ia(A.n + 1), A.nel + 1);
    EXPECT_EQ(A.ja.size(), static_cast<i8>(A.nel));
    for (i4 i = 1; i <= A.n; ++i) EXPECT_LE(A.ia(i), A.ia(i + 1));
}

TYPED_TEST(StorageConvertTyped, RoundTripHashIjaDenseEqualsEnteredElementsDiagonalsFirst) {
    using P = TypeParam;
    for (i4 n : {1, 7, 60}) {
        const auto r = test::random_sym(n, 0.2, test::test_seed() + n);
        sparse_hashm H;
        test::build_hash(H, r, 16);
        ija_matrix<P> A;
        convert_upper(A, H);
        expect_well_formed(A);
        i8 off = 0;
        for (i4 i = 1; i <= n; ++i) {
            // The diagonal must occupy the first slot of its row. The loop below starts one slot
            // later and requires larger columns, without asking for any order among them.
            EXPECT_EQ(A.ja(A.ia(i)), i) << "row " << i;
            for (P k = A.ia(i) + 1; k < A.ia(i + 1); ++k) {
                EXPECT_GT(A.ja(k), i);
                ++off;
            }
        }
        // Each row contributes one diagonal, whether or not the hash table held it, plus its
        // counted off-diagonal elements.
        EXPECT_EQ(A.nel, n + off);
        densem D;
        ija_to_densem(D, A);
        for (i4 i = 1; i <= n; ++i)
            for (i4 j = 1; j <= n; ++j) ASSERT_DOUBLE_EQ(D.x(i, j), r.dense.x(i, j)) << i << "," << j;
        densem E;
        hashm_to_densem(E, H);
        EXPECT_EQ(E.x, D.x);

        // Full form: each off-diagonal element in both rows.
        ija_matrix<P> F;
        convert_upper(F, H, 1);
        expect_well_formed(F);
        // Diagonals are stored once and off-diagonal elements twice, hence n + 2 * off.
        EXPECT_EQ(F.nel, n + 2 * off);
        for (i4 i = 1; i <= n; ++i) {
            EXPECT_EQ(F.ja(F.ia(i)), i);
            for (P k = F.ia(i); k < F.ia(i + 1); ++k) EXPECT_EQ(F.a(k), r.dense.x(i, F.ja(k)));
        }
        // In a full row, sorting can move the diagonal away from the first slot, because columns
        // below i now come before it. The strict comparison that follows also rules out duplicate
        // columns.
        sort_ija(F);
        EXPECT_EQ(F.sorted, kTrue);
        for (i4 i = 1; i <= n; ++i)
            for (P k = F.ia(i) + 1; k < F.ia(i + 1); ++k) EXPECT_LT(F.ja(k - 1), F.ja(k));
    }
}

TYPED_TEST(StorageConvertTyped, EmptyAndOrderZeroHash) {
    using P = TypeParam;
    sparse_hashm H;
    init_hashm(H, 4);
    ija_matrix<P> A;
    convert_upper(A, H);
    // Nothing was added to the table, so the four elements are the supplied diagonals with value
    // 0.0, one per row, and the pointers run 1, 2, 3, 4, 5.
    EXPECT_EQ(A.nel, 4);
    for (i4 i = 1; i <= 5; ++i) EXPECT_EQ(A.ia(i), i);
    for (i4 i = 1; i <= 4; ++i) EXPECT_EQ(A.a(i), 0.0);
    // H and A are reused on purpose: order 0 must replace the earlier contents and leave a single
    // pointer equal to 1.
    init_hashm(H, 0);
    convert_upper(A, H);
    EXPECT_EQ(A.n, 0);
    EXPECT_EQ(A.nel, 0);
    EXPECT_EQ(A.ia, Vec<P>{1});
}

TYPED_TEST(StorageConvertTyped, StoredZerosTakePositionsAndFullOnlyWhenOne) {
    using P = TypeParam;
    sparse_hashm H;
    init_hashm(H, 5);
    add_hashm(0.0, 1, 3, H);
    add_hashm(7.0, 2, 2, H);
    add_hashm(3.0, 2, 5, H);
    ija_matrix<P> A;
    // Only the value 1 selects the full form. Both 0 and 2 give the upper form: five diagonals
    // plus the stored (1,3) and (2,5), so 7 elements.
    for (i4 full : {0, 2}) {
        convert_upper(A, H, full);
        EXPECT_EQ(A.nel, 7);
        EXPECT_EQ(A.ia(2), 3);  // row 1: diagonal 0.0 and the stored 0.0
        EXPECT_EQ(A.a(A.ia(2)), 7.0);
    }
    convert_upper(A, H, 1);
    // Five diagonals plus two off-diagonal elements in both rows, 5 + 2 * 2 = 9. The stored zero
    // at (1,3) is mirrored as well.
    EXPECT_EQ(A.nel, 9);
    // row 5 holds its diagonal and column 2 with 3.0
    EXPECT_EQ(A.ja(A.ia(5) + 1), 2);
    EXPECT_EQ(A.a(A.ia(5) + 1), 3.0);
}

TYPED_TEST(StorageConvertTyped, BlocksDiagonalOffDiagonalAndBelow) {
    using P = TypeParam;
    sparse_hashm H;
    init_hashm(H, 5);
    // Each value spells its own position, for example 23 at (2,3), so an element that lands in the
    // wrong place shows up in the comparisons below.
    for (i4 i = 1; i <= 5; ++i)
        for (i4 j = i; j <= 5; ++j) add_hashm(10 * i + j, i, j, H);
    ija_matrix<P> A;
    CONVERT_HASH_IJA_BLOCK(A, H, 1, 3, 1, 3);
    EXPECT_EQ(A.n, 3);
    // A diagonal block is stored like a symmetric matrix and reports m = 0. The off-diagonal
    // blocks below report their column count in m.
    EXPECT_EQ(A.m, 0);
    EXPECT_EQ(A.nel, 6);
    densem D;
    ija_to_densem(D, A);
    for (i4 i = 1; i <= 3; ++i)
        for (i4 j = 1; j <= 3; ++j) EXPECT_EQ(D.x(i, j), 10 * std::min(i, j) + std::max(i, j));
    for (i4 i = 1; i <= 3; ++i) EXPECT_EQ(A.ja(A.ia(i)), i);

    CONVERT_HASH_IJA_BLOCK(A, H, 1, 2, 3, 5);
    EXPECT_EQ(A.n, 2);
    EXPECT_EQ(A.m, 3);
    EXPECT_EQ(A.nel, 6);
    // Collected in a map because the order of columns within a row is not promised. A missing
    // element would read as 0.0 and fail the comparison.
    std::map<std::pair<i4, i4>, r8> got;
    for (i4 i = 1; i <= 2; ++i)
        for (P k = A.ia(i); k < A.ia(i + 1); ++k) got[{i, A.ja(k)}] = A.a(k);
    // Block column c is source column c + 2, since the columns start at 3. Block (2,3) is
    // therefore source (2,5) with value 25.
    for (i4 i = 1; i <= 2; ++i)
        for (i4 c = 1; c <= 3; ++c) EXPECT_EQ((got[{i, c}]), 10 * i + (c + 2));

    // Rows 4..5 against columns 1..2 lie wholly below the diagonal. The upper table has nothing
    // there and its mirror images are not fetched, so the block is empty, with equal pointers.
    CONVERT_HASH_IJA_BLOCK(A, H, 4, 5, 1, 2);
    EXPECT_EQ(A.n, 2);
    EXPECT_EQ(A.m, 2);
    EXPECT_EQ(A.nel, 0);
    EXPECT_EQ(A.ia, (Vec<P>{1, 1, 1}));

    // Overlapping ranges: the stored diagonal (3,3) is an element of the block.
    CONVERT_HASH_IJA_BLOCK(A, H, 2, 3, 3, 4);
    EXPECT_EQ(A.nel, 4);  // (2,3) (2,4) (3,3) (3,4)
    // Block row 2 and column 1 are source row 3 and column 3, so the value is 33.0.
    EXPECT_EQ(get_ija(2, 1, A), 33.0);
}

TEST(StorageConvert, BlockRangeAndKindStops) {
    sparse_hashm H;
    init_hashm(H, 5);
    sparse_ija A;
    // Rows start at 0, below the one-based range. The reported nrows is 2 - 0 + 1 = 3.
    EXPECT_EQ(test::squash(stop_message([&] { CONVERT_HASH_IJA_BLOCK(A, H, 0, 2, 1, 2); })),
              " CONVERT_HASH_IJA_BLOCK: abnormal range specified\n nrows= 3 ; ncols= 2 ; n= 5\n ifst,ilst= 0 2\n"
              " jfst,jlst= 1 2");
    // Column 6 exceeds order 5. The caller's title goes on a line of its own in front of the
    // message, with its trailing blanks removed.
    const std::string m = stop_message([&] { CONVERT_HASH_IJA_BLOCK(A, H, 1, 2, 4, 6, "A22 block   "); });
    EXPECT_EQ(m.substr(0, 60), " A22 block\n CONVERT_HASH_IJA_BLOCK: abnormal range specified");
    sparse_ija8 A8;
    EXPECT_NE(stop_message([&] { CONVERT_HASH_IJA_BLOCK(A8, H, 3, 2, 1, 2); }).find("abnormal range"),
              std::string::npos);
    // The same table is set up again as a full one. Each converter must refuse it under its own
    // name, and the ranges given to the block version are valid, so only the kind can stop it.
    init_hashm(H, 5, std::nullopt, "f");
    EXPECT_EQ(stop_message([&] { CONVERT_HASH_IJA(A, H); }),
              " CONVERT_HASH_IJA: not yet implemented for full-stored hash matrix");
    EXPECT_EQ(stop_message([&] { CONVERT_HASH_IJA_GENERAL(A, H, 1); }),
              " CONVERT_HASH_IJA_GENERAL: not yet implemented for full-stored matrix");
    EXPECT_EQ(stop_message([&] { CONVERT_HASH_IJA8(A8, H); }),
              " CONVERT_HASH_IJA8: not yet implemented for full-stored hash matrix");
    EXPECT_EQ(stop_message([&] { CONVERT_HASH_IJA_GENERAL8(A8, H); }),
              " CONVERT_HASH_IJA_GENERAL8: not yet implemented for full-stored matrix");
    EXPECT_EQ(stop_message([&] { CONVERT_HASH_IJA_BLOCK(A, H, 1, 2, 1, 2); }),
              " CONVERT_HASH_IJA_BLOCK: not yet implemented for full-stored matrix");
}

TEST(StorageConvert, ThirtyTwoBitCountLimitPointsToTheWideType) {
    // The limit itself is accepted. The next call passes 2^31, one more than a 32-bit signed
    // integer can hold, with the shift done in 64 bits so that it does not overflow.
    EXPECT_NO_THROW(detail::check_ija4_count("X", detail::kIja4MaxElements));
    const std::string m = stop_message([] { detail::check_ija4_count("CONVERT_HASH_IJA_GENERAL", i8{1} << 31); });
    EXPECT_NE(m.find("CONVERT_HASH_IJA_GENERAL: element count does not fit"), std::string::npos) << m;
    EXPECT_NE(m.find("sparse_ija8"), std::string::npos) << m;

    // Only the header claims 2147483648 elements, while ja and a stay empty. The test thus needs
    // no large allocation, and it relies on the count being checked before any element is copied.
    sparse_ija8 B;
    B.n = 1;
    B.nel = i8{std::numeric_limits<i4>::max()} + 1;
    B.ia = Vec<i8>{1, B.nel + 1};
    sparse_ija A;
    const std::string c = stop_message([&] { CONVERT_IJA8_IJA(A, B); });
    EXPECT_EQ(c.substr(0, 60), " CONVERT_IJA8_IJA: too many elements found in a ija8 matrix\n");
    EXPECT_NE(c.find("2147483648"), std::string::npos) << c;
}

TEST(StorageConvert, DenseUpperForm) {
    densem D;
    init_densem(D, 3);
    // NaN compares unequal to zero and is kept. The -0.0 on the next line compares equal to zero
    // and is dropped.
    D.x(1, 2) = std::nan("");
    D.x(1, 3) = -0.0;
    D.x(2, 1) = 5.0;  // lower triangle is not read
    D.x(2, 3) = 2.0;
    D.x(3, 3) = 1.0;
    sparse_ija A;
    densem_to_ija(A, D);
    // Diagonals are stored even when zero, as (1,1) and (2,2) are here. The 5.0 below the diagonal
    // adds nothing.
    EXPECT_EQ(A.nel, 5);  // (1,1) (1,2) (2,2) (2,3) (3,3)
    EXPECT_EQ(A.ia, (Vec<i4>{1, 3, 5, 6}));
    EXPECT_EQ(A.ja, (Vec<i4>{1, 2, 2, 3, 3}));
    EXPECT_TRUE(std::isnan(A.a(2)));
    sparse_ija8 A8;
    densem_to_ija(A8, D);
    EXPECT_EQ(A8.nel, 5);
}

TEST(StorageConvert, CopiesBetweenWidthsAndSortFlag) {
    sparse_hashm H;
    init_hashm(H, 3);
    add_hashm(1.0, 1, 3, H);
    // Column 3 is entered before column 2. After the sort, slot 2 must hold column 2 together with
    // its own value 2.0, which shows that a is moved along with ja.
    add_hashm(2.0, 1, 2, H);
    sparse_ija A;
    CONVERT_HASH_IJA(A, H);
    A.spare = 6;
    sparse_ija8 B;
    CONVERT_IJA_IJA8(B, A);
    EXPECT_EQ(B.nel, A.nel);
    EXPECT_EQ(B.spare, 6);
    EXPECT_EQ(B.tag_text(), "IJA8");
    for (i4 i = 1; i <= 4; ++i) EXPECT_EQ(B.ia(i), A.ia(i));
    sort_ija(B);
    EXPECT_EQ(B.sorted, kTrue);
    EXPECT_EQ(B.ja(2), 2);
    EXPECT_EQ(B.a(2), 2.0);
    sparse_ija C;
    // The target starts with leftover state, so the checks can tell a full reset from a mere
    // overwrite of the arrays.
    C.sorted = kTrue;
    C.m = 5;
    C.ia = Vec<i4>{1};
    CONVERT_IJA8_IJA(C, B);
    EXPECT_EQ(C.sorted, kFalse);  // released by the reset, not carried over
    EXPECT_EQ(C.m, 0);
    EXPECT_EQ(C.ja, B.ja);
    // converting into a sorted target leaves it unsorted
    sort_ija(C);
    CONVERT_HASH_IJA(C, H);
    EXPECT_EQ(C.sorted, kFalse);
}

TEST(StorageConvert, AssignHashmByStatus) {
    sparse_hashm S, T;
    // S has never been initialised, so there is nothing to copy and the assignment stops.
    EXPECT_EQ(stop_message([&] { assign_hashm(T, S); }), " sparse_hashm matrix empty");
    init_hashm(S, 3, 16);
    add_hashm(1.0, 1, 2, S);
    add_hashm(2.0, 3, 3, S);
    assign_hashm(T, S);
    EXPECT_EQ(T.nel, S.nel);
    EXPECT_EQ(T.filled, S.filled);
    // For a table that has not been through the solver the copy is exact, down to the stored array
    // and not just the elements.
    EXPECT_EQ(T.x, S.x);
    // compact and sort through the solver, then assign: diagonals added as 0.0
    std::vector<r8> b(3, 1.0), x(3);
    // The solve is run for its effect on S, which moves to status 2, so its result is discarded.
    // The verbosity is lowered just around the call.
    settings().solver_verbose = 0;
    (void)SOLVE_SPARSE_HASHM(S, b, x);
    settings().solver_verbose = 2;
    ASSERT_EQ(S.status, 2);
    assign_hashm(T, S);
    EXPECT_EQ(T.status, 1);
    // Two entered elements plus the diagonals (1,1) and (2,2) added by the solver. The copy
    // returns to status 1, and lookups work on it as usual.
    EXPECT_EQ(T.filled, 4);
    EXPECT_EQ(get_hashm(1, 2, T), 1.0);
    EXPECT_EQ(get_hashm(3, 3, T), 2.0);
    EXPECT_EQ(get_hashm(2, 2, T), 0.0);
    // sorted table: upper form comes out in ascending columns
    sparse_ija A;
    CONVERT_HASH_IJA(A, S);
    EXPECT_EQ(A.nel, 4);
    const auto r = test::random_sym(30, 0.3, test::test_seed() + 70);
    sparse_hashm R;
    test::build_hash(R, r);
    std::vector<r8> rb(30, 1.0), rx(30);
    // Two settings change here, so the whole set is saved and put back after the solve. The
    // solution itself is not checked, which is why one round is enough.
    const storage_settings saved = settings();
    settings().solver_verbose = 0;
    settings().max_rounds = 1;
    (void)SOLVE_SPARSE_HASHM(R, rb, rx);
    settings() = saved;
    CONVERT_HASH_IJA(A, R);
    // The columns come out ascending because the source table was sorted, but the flag still says
    // unsorted: the conversion does not set it, and sort_ija does.
    EXPECT_EQ(A.sorted, kFalse);
    for (i4 i = 1; i <= A.n; ++i)
        for (i4 k = A.ia(i) + 1; k < A.ia(i + 1); ++k) EXPECT_LT(A.ja(k - 1), A.ja(k));
    densem D;
    ija_to_densem(D, A);
    // The solve rearranged R, yet the matrix it represents must still be the one entered.
    for (i4 i = 1; i <= 30; ++i)
        for (i4 j = 1; j <= 30; ++j) EXPECT_DOUBLE_EQ(D.x(i, j), r.dense.x(i, j));
}

}  // namespace
}  // namespace kx::sparsem
