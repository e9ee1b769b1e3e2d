// Weighted differences of two dense matrices (G - A22, Gi - A22i).
#include <gtest/gtest.h>

#include "genomic/grm/fixtures/grm_test_util.hpp"
#include "genomic/setup/relops_forms.hpp"
#include "storage/fixtures/process_block.hpp"
#include "storage/sparsem.hpp"
#include "util/fio.hpp"

using namespace kx;
using namespace kx::grm;

namespace {

// Checks the weighted difference of two matrices in dense, packed and hashed storage, and the
// resetting of flagged animals in a relationship matrix. Inputs follow the pattern base + i + 10
// j, so an element shows its position and a swapped index changes the value. With equal and
// opposite weights the pattern cancels and a constant remains, which makes expected values easy to
// state. Refused calls are checked for their message and, where a target was filled beforehand,
// for leaving it unchanged.
densem filled(i4 n, r8 base) {
    densem d;
    d.n = n;
    d.x = Mat<r8>(n, n);
    for (i4 j = 1; j <= n; ++j)
        for (i4 i = 1; i <= n; ++i) d.x(i, j) = base + i + 10.0 * j;
    return d;
}

TEST(GmA22, WeightsAndScale) {
    params::parameter_data pd;
    genomic_context cx(pd);
    const densem X = filled(3, 0.5), Y = filled(3, -2.25);
    struct Case {
        std::optional<r8> scale, wx, wy;
        r8 want;  // every element: scale (wx X + wy Y) = scale (wx + wy) (i + 10 j) + scale (0.5 wx - 2.25 wy)
        r8 per_ij;
    };
    // Absent arguments mean scale 1 and weights 1 and -1: 0.5 + 2.25 = 2.75. The second case
    // doubles that to 5.5. In the third the pattern stays with factor 0.5 + 0.25 = 0.75, so
    // element (1, 1) is -0.3125 + 0.75 * 11 = 7.9375.
    const Case cases[] = {{std::nullopt, std::nullopt, std::nullopt, 2.75, 0.0},
                          {2.0, 1.0, -1.0, 5.5, 0.0},
                          {1.0, 0.5, 0.25, 0.25 - 0.5625, 0.75}};
    for (const Case& c : cases) {
        densem R = filled(5, 99.0);  // what R held is discarded
        create_gma22_densem(X, Y, R, c.scale, c.wx, c.wy, cx);
        // The target held order 5 and must come back with the order of the inputs.
        ASSERT_EQ(R.n, 3);
        for (i4 j = 1; j <= 3; ++j)
            for (i4 i = 1; i <= 3; ++i) EXPECT_DOUBLE_EQ(R.x(i, j), c.want + c.per_ij * (i + 10.0 * j));
    }
}

TEST(GmA22, MessagesAndOrderMismatch) {
    params::parameter_data pd;
    genomic_context cx(pd);
    cx.msg = 1;
    densem R;
    const std::string out = test::captured([&] { create_gma22_densem(filled(2, 0), filled(2, 0), R, 1.0, {}, {}, cx); });
    const auto lines = test::lines_of(out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], " Calculating GmA22/GimA22i Matrix Densem storage");
    // The elapsed time differs from run to run, so just the fixed start of the line is compared.
    EXPECT_EQ(lines[1].rfind(" Calculating GmA22/GimA22i Matrix...elapsed time", 0), 0u);
    // The target of a refused call; its order and its element 7 + 2 + 20 = 29 must survive, so the
    // orders are compared before the result is touched.
    densem keep = filled(2, 7);
    test::expect_stop([&] { create_gma22_densem(filled(5, 0), filled(4, 0), keep, {}, {}, {}, cx); },
                      "\n Dimension of G(i) and A22(i) not match !!!! \n" + fio::list_text(" G(i)   N=", 5) + "\n" +
                          fio::list_text(" A22(i) N=", 4));
    EXPECT_EQ(keep.n, 2);
    EXPECT_EQ(keep.x(2, 2), 7 + 2 + 20.0);
}

}  // namespace

namespace {

TEST(RemoveFromGenotyped, FlaggedRowsAndColumnsBecomeThoseOfTheIdentity) {
    params::parameter_data pd;
    genomic_context cx(pd);
    // RemoveFromGenotyped compares the order of G with this count.
    cx.ped.ngen = 3;
    densem G = filled(3, 0.25);
    const densem before = G;
    cx.msg = 1;
    EXPECT_EQ(test::captured([&] { RemoveFromGenotyped(G, cx); }),
              fio::list_text("Zero out in flaged samples:", 0) + "\n");  // no codes yet: nothing changes
    EXPECT_EQ(G.x, before.x);
    cx.genotypes.animal_status = Vec<i4>(3, 0);
    // A nonzero status flags the animal, here the second of three.
    cx.genotypes.animal_status(2) = 4;
    // The count is of flagged animals, not of changed elements, so the second round prints 1 again
    // although row and column 2 already are those of the identity.
    for (int round = 0; round < 2; ++round) {  // a second run changes nothing
        EXPECT_EQ(test::captured([&] { RemoveFromGenotyped(G, cx); }),
                  fio::list_text("Zero out in flaged samples:", 1) + "\n");
        for (i4 j = 1; j <= 3; ++j)
            for (i4 i = 1; i <= 3; ++i)
                EXPECT_EQ(G.x(i, j), i == 2 || j == 2 ? (i == j ? 1.0 : 0.0) : before.x(i, j));
    }
    // Order 4 against 3 genotyped animals; the message names both, and it comes at message level 0
    // too.
    densem wrong = filled(4, 0);
    cx.msg = 0;
    test::expect_stop([&] { RemoveFromGenotyped(wrong, cx); },
                      fio::list_text("RemoveFromGenotyped: Error matrices not match!!!", 4, 3));
    EXPECT_EQ(wrong.x(2, 2), 0 + 2 + 20.0);
}

// The packed and hashed twins hold the upper triangle of scale (wx X + wy Y) once per pair.
TEST(GmA22, PackedAndHashedTwinsHoldTheUpperTriangle) {
    params::parameter_data pd;
    genomic_context cx(pd);
    cx.ped.ngen = 3;
    // Descending codes make the order by code the reverse of the order by position, so a pair
    // stored without sorting its codes would not be found where it is looked up.
    cx.ped.genid = Vec<i4>{9, 7, 3};  // descending codes
    const densem X = filled(3, 0.5), Y = filled(3, -2.25);
    struct Case {
        std::optional<r8> scale, wx, wy;
    };
    // The second case gives a weight of 0, which has to be taken as given and not replaced by the
    // default -1: pair (1, 2) is 2 * 21.5 = 43.
    for (const Case& c : {Case{}, Case{2.0, 1.0, 0.0}}) {
        const r8 s = c.scale.value_or(1.0), a = c.wx.value_or(1.0), b = c.wy.value_or(-1.0);
        sparsem::dense_symm P;
        sparsem::sparse_hashm H;
        create_gma22_dense_symm(X, Y, P, c.scale, c.wx, c.wy, cx);
        create_gma22_sparse_hashm(X, Y, H, c.scale, c.wx, c.wy, cx);
        ASSERT_EQ(P.n, 3);
        // The order of the hash is the largest code, 9, not the number of animals.
        EXPECT_EQ(H.n, 9);  // indexed by pedigree codes
        // Three animals have 3 * 4 / 2 = 6 pairs, diagonal included.
        EXPECT_EQ(H.filled, 6);
        for (i4 i = 1; i <= 3; ++i)
            for (i4 j = i; j <= 3; ++j) {
                const r8 want = s * (a * X.x(i, j) + b * Y.x(i, j));
                EXPECT_DOUBLE_EQ(sparsem::get_dense_symm(i, j, P), want);
                // The hash holds a pair under (smaller code, larger code): animals 1 and 2 with
                // codes 9 and 7 are found at (7, 9).
                const i4 lo = std::min(cx.ped.genid(i), cx.ped.genid(j)), hi = std::max(cx.ped.genid(i), cx.ped.genid(j));
                EXPECT_DOUBLE_EQ(sparsem::get_hashm(lo, hi, H), want) << i << " " << j;
            }
    }
    // defaults: G - A22, here (i + 10 j + 0.5) - (i + 10 j - 2.25) = 2.75 everywhere
    sparsem::dense_symm P;
    create_gma22_dense_symm(X, Y, P, std::nullopt, std::nullopt, std::nullopt, cx);
    // Runs over the packed array itself, so no stored element escapes the check.
    for (r8 v : P.x) EXPECT_DOUBLE_EQ(v, 2.75);
}

TEST(GmA22, TwinsRefuseOrderMismatchAndMissingCodes) {
    params::parameter_data pd;
    genomic_context cx(pd);
    cx.ped.ngen = 3;
    // A code of 0 counts as missing.
    cx.ped.genid = Vec<i4>{9, 0, 3};
    const std::string mismatch = "\n Dimension of G(i) and A22(i) not match !!!! \n" + fio::list_text(" G(i)   N=", 3) +
                                 "\n" + fio::list_text(" A22(i) N=", 4);
    sparsem::dense_symm P;
    sparsem::sparse_hashm H;
    test::expect_stop([&] { create_gma22_dense_symm(filled(3, 0), filled(4, 0), P, {}, {}, {}, cx); }, mismatch);
    // The missing code is present here as well, yet the mismatch is what gets reported: orders are
    // compared before codes.
    test::expect_stop([&] { create_gma22_sparse_hashm(filled(3, 0), filled(4, 0), H, {}, {}, {}, cx); }, mismatch);
    test::expect_stop([&] { create_gma22_sparse_hashm(filled(3, 0), filled(3, 0), H, {}, {}, {}, cx); },
                      "create_gma22_sparse_hashm: every one of the 3 genotyped animals needs a pedigree code (genid)");
    cx.msg = 1;
    // With all codes present the same call runs through and prints its two lines.
    cx.ped.genid(2) = 4;
    const auto lines = test::lines_of(
        test::captured([&] { create_gma22_sparse_hashm(filled(3, 0), filled(3, 0), H, {}, {}, {}, cx); }));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], " Calculating GmA22/GimA22i Matrix Sparse_hashm storage");
}

// The hash is made and filled under the block given: that block takes the rules of its
// tables, the process default block is neither read nor changed; the set-up's form passes
// the context's block.
TEST(GmA22, HashUnderTheGivenStorageSettings) {
    // Has to live through the whole test and precede the first table: it supplies the untouched
    // process block that the checks below rely on.
    const test::FreshProcessBlock fresh;
    params::parameter_data pd;
    genomic_context cx(pd);
    cx.ped.ngen = 3;
    cx.ped.genid = Vec<i4>{9, 7, 3};
    sparsem::storage_settings own;
    sparsem::sparse_hashm H;
    create_gma22_sparse_hashm(filled(3, 0.5), filled(3, -2.25), H, 1.0, 1.0, -1.0, 0, own, cx.ped);
    // Codes 3 and 9 belong to animals 3 and 1: 31.5 - 28.75 = 2.75. These numbers are exact in
    // binary, so plain equality holds. The lookup gets the same block the hash was made under.
    EXPECT_EQ(sparsem::get_hashm(3, 9, H, own), 2.75);
    EXPECT_TRUE(test::under_table_rules(own));
    EXPECT_TRUE(test::before_any_table(sparsem::settings()));
    create_gma22_sparse_hashm(filled(3, 0.5), filled(3, -2.25), H, std::nullopt, std::nullopt, std::nullopt, cx);
    // This form takes no block as an argument; the rules must show up in the context's block,
    // again with the process block left as it was.
    EXPECT_TRUE(test::under_table_rules(cx.storage));
    EXPECT_TRUE(test::before_any_table(sparsem::settings()));
}

}  // namespace
