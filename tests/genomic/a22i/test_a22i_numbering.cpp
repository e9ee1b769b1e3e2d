// The genotyped-first numbering, the reset of the inbreeding vector, the diagonal writer.
#include <gtest/gtest.h>

#include "common/kx_test.hpp"
#include "genomic/grm/fixtures/grm_test_util.hpp"
#include "genomic/setup/a22i_forms.hpp"
#include "util/io.hpp"

namespace kx::test {
namespace {

// map(i) is the new number of animal i. Listed animals take 1, 2, ... in list order and the rest
// follow in their old order: for {4, 2} of 5, animal 4 gets 1, animal 2 gets 2, and 1, 3, 5 get 3,
// 4, 5. An empty list gives the identity.
TEST(A22iNumbering, GenotypedFirstFromListAndTable) {
    struct Case {
        std::vector<i4> list;
        i4 n;
        std::vector<i4> want;
    };
    for (const Case& c : {Case{{4, 2}, 5, {3, 2, 4, 1, 5}}, Case{{}, 4, {1, 2, 3, 4}}, Case{{1, 2, 3}, 3, {1, 2, 3}}}) {
        Vec<i4> list(static_cast<i8>(c.list.size()), 0), map;
        for (std::size_t k = 0; k < c.list.size(); ++k) list(k + 1) = c.list[k];
        grm::genotyped_first_order(list, c.n, static_cast<i4>(c.list.size()), map);
        EXPECT_EQ(map.vec(), c.want);
    }
    Mat<i4> t(5, 4, 0);
    // Column 4 holds the genotype position of each animal, 0 for none, which encodes the same list
    // {4, 2}.
    const i4 col4[5] = {0, 2, 0, 1, 0};
    for (int i = 1; i <= 5; ++i) t(i, 4) = col4[i - 1];
    Vec<i4> map;
    grm::genotyped_first_order_from_table(t, 5, 2, map);
    EXPECT_EQ(map.vec(), (std::vector<i4>{3, 2, 4, 1, 5}));
}

TEST_F(GrmTest, ResetInbreedingVectorKeepsElementZero) {
    cx->ped.ped = Mat<i4>(3, 4, 0);
    // The second round finds a vector already in place and must overwrite it.
    for (r8 v : {0.0, 0.5}) {
        grm::reset_inbreeding_vector(v, *cx);
        ASSERT_EQ(cx->ped.inb.lb(), 0);
        ASSERT_EQ(cx->ped.inb.ub(), 3);
        EXPECT_EQ(cx->ped.inb(0), 0.0);
        for (int i = 1; i <= 3; ++i) EXPECT_EQ(cx->ped.inb(i), v);
    }
}

TEST_F(GrmTest, DiagonalWrittenOneRecordEach) {
    sparsem::densem A;
    A.n = 2;
    // The 7.0 off the diagonal would show up in the file if more than the diagonal were written.
    A.x = Mat<r8>(2, 2, 7.0);
    A.x(1, 1) = 1.0;
    A.x(2, 2) = 0.25;
    io::OpenOpts o;
    o.action = io::Action::Write;
    const int u = io::open_new("diag.txt", o);
    grm::write_densem_diagonal(u, A);
    // The channel is closed first so that the text read back is complete.
    io::close(u);
    EXPECT_EQ(read_text("diag.txt"), "  1.000000\n  0.250000\n");
}

}  // namespace
}  // namespace kx::test
