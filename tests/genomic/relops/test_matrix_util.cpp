// Storage-word checks of the descriptors, diagonal matrices and the add_an_self test.
#include <gtest/gtest.h>

#include <vector>

#include "genomic/grm/fixtures/grm_test_util.hpp"
#include "genomic/setup/relops_forms.hpp"

using namespace kx;
using namespace kx::grm;

namespace {

// The three matching words, two of them with trailing blanks, pass simply because the calls
// return; only the mismatch below has an explicit expectation.
TEST(StorageWords, EachMemberAcceptsItsWordOnly) {
    matrix_descriptor d = initial_descriptor(matrix_id::G);
    d.storage = "densem    ";
    densem D;
    dense_symm S;
    sparse_hashm H;
    check_type_densem(D, d);
    d.storage = "dense_symm";
    check_type_dense_symm(S, d);
    d.storage = "sparse_hashm  ";
    check_type_sparse_hashm(H, d);
    d.storage = "densem2";
    // A longer word beginning with densem must still stop, so comparing only the leading
    // characters would fail here.
    EXPECT_NE(test::stop_message([&] { check_type_densem(D, d); }), "<no stop>");
}

TEST(StorageWords, TheMessageNamesDescriptionFileAndStorage) {
    matrix_descriptor d;
    d.description = "Inv. Genomic Matrix  ";
    d.file = "Gi   ";
    d.storage = "apy_info   ";
    densem D;
    test::expect_stop([&] { check_type_densem(D, d); }, " Wrong Type: Inv. Genomic Matrix Gi apy_info");
}

TEST(SmallUtilities, DiagonalMatrixAndAddAnSelf) {
    densem D;
    D.n = 5;
    // D starts larger and full of 9.0, so a size not reset or an off-diagonal element not cleared
    // would show.
    D.x = Mat<r8>(5, 5, 9.0);
    const std::vector<r8> v{1, 2, 3};
    densem_from_diagonal(3, D, v);
    ASSERT_EQ(D.n, 3);
    for (i4 j = 1; j <= 3; ++j)
        for (i4 i = 1; i <= 3; ++i) EXPECT_EQ(D.x(i, j), i == j ? static_cast<r8>(i) : 0.0);
    // Size zero empties the matrix even though v still holds three values.
    densem_from_diagonal(0, D, v);
    EXPECT_EQ(D.n, 0);
    EXPECT_TRUE(D.x.empty());
    const std::vector<i4> codes{3, 17};
    // The first argument limits how many codes are looked at: 17 is second, so it is found with 2
    // but not with 1 or 0.
    EXPECT_TRUE(has_add_an_self(2, codes));
    EXPECT_FALSE(has_add_an_self(1, codes));
    EXPECT_FALSE(has_add_an_self(0, codes));
    // Any stride: every other element of (3, 17, 17, 4).
    const std::vector<i4> wide{3, 17, 17, 4};
    // The view has length 2 and stride 2, so it holds 3 and 17; the count refers to elements of
    // the view.
    EXPECT_TRUE(has_add_an_self(2, VecView<const i4>(wide.data(), 2, 2)));
    EXPECT_FALSE(has_add_an_self(1, VecView<const i4>(wide.data(), 2, 2)));
}

}  // namespace
