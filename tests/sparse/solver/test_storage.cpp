// sx2 storage rules on the worked 5-equation factor and on panel-packed blocks.
#include <gtest/gtest.h>

#include "sparse/solver/kolt.hpp"

using namespace kx;
using namespace kx::kolt;

namespace {
// The factor with columns {1,2,4,5} {2,4,5} {3,4,5} {4,5} {5}: supernodes {1,2} and {3,4,5}.
kolt_state five_state(i8 p) {
    kolt_state st;
    st.ensure_init();
    st.iparm(slot::panel) = p;
    st.iparm(slot::neq) = 5;
    st.iparm(slot::ns) = 2;
    st.snode = Vec<i4>{1, 3, 6};
    st.sol2snode = Vec<i4>{1, 1, 2, 2, 2};
    st.XBSUB = Vec<i8>{1, 3, 3};
    st.BSUB = Vec<i4>{4, 5};
    // Running sum of block sizes, with one entry past the last supernode as the end mark. For p =
    // 256 the blocks take 4 x 2 = 8 and 3 x 3 = 9 entries, which gives 1, 9, 18.
    Vec<i8> ext(3);
    ext(1) = 1;
    for (i4 s = 1; s <= 2; ++s)
        ext(s + 1) = ext(s) + snode_block_size((*st.snode)(s + 1) - (*st.snode)(s), (*st.XBSUB)(s + 1) - (*st.XBSUB)(s), p);
    st.EXTLNZ = ext;
    st.EXIDIAG = Vec<i8>(5);
    snode_diag_positions(5, *st.EXTLNZ, *st.XBSUB, p, 2, *st.snode, *st.EXIDIAG);
    return st;
}
}  // namespace

TEST(KoltStorage, WorkedExampleOrdinary) {
    kolt_state st = five_state(256);
    EXPECT_EQ(*st.EXTLNZ, (Vec<i8>{1, 9, 18}));
    EXPECT_EQ(*st.EXIDIAG, (Vec<i8>{1, 4, 1, 5, 9}));
    // A block holds its square column by column, then the rows below it, again column by column:
    // (2,2) is at 4, (4,1) at 5 and (4,2) at 7. Entry (3,1) is not in the factor and gives 0,
    // while (1,4) is found as (4,1).
    struct { i4 i, j; i8 pos; } cases[] = {{1, 1, 1}, {2, 1, 2}, {2, 2, 4}, {4, 1, 5}, {5, 1, 6}, {4, 2, 7},
                                            {5, 2, 8}, {3, 3, 9}, {4, 3, 10}, {5, 3, 11}, {4, 4, 13},
                                            {5, 4, 14}, {5, 5, 17}, {3, 1, 0}, {3, 2, 0}, {1, 4, 5}};
    for (auto c : cases) EXPECT_EQ(sx2_locate(c.i, c.j, st), c.pos) << c.i << "," << c.j;
    const Sx2View v = sx2_view(st);
    for (i4 k = 1; k <= 5; ++k) EXPECT_EQ(v.diag(k), v.locate(k, k));
}

TEST(KoltStorage, WorkedExamplePanelPacked) {
    kolt_state st = five_state(2);
    // Supernode {3,4,5} is wider than 2 and has no rows below, so it is packed: a 4 x 2 panel,
    // then a 2 x 2 one, 12 entries instead of 9. So (4,4) is at 9 + 4 + 1 = 14 and (5,5) opens the
    // second panel at 9 + 8 = 17.
    EXPECT_EQ(*st.EXTLNZ, (Vec<i8>{1, 9, 21}));
    EXPECT_EQ(*st.EXIDIAG, (Vec<i8>{1, 4, 1, 6, 9}));
    struct { i4 i, j; i8 pos; } cases[] = {{3, 3, 9}, {4, 3, 10}, {5, 3, 11}, {4, 4, 14}, {5, 4, 15}, {5, 5, 17}};
    for (auto c : cases) EXPECT_EQ(sx2_locate(c.i, c.j, st), c.pos) << c.i << "," << c.j;
    const Sx2View v = sx2_view(st);
    for (i4 k = 1; k <= 5; ++k) EXPECT_EQ(v.diag(k), v.locate(k, k));
}

TEST(KoltStorage, BlockSizesAndPredicate) {
    const i8 p = 4;
    EXPECT_FALSE(snode_panel_packed(p, 0, p));
    EXPECT_TRUE(snode_panel_packed(p + 1, 0, p));
    EXPECT_FALSE(snode_panel_packed(100, 1, p));
    EXPECT_EQ(snode_block_size(p, 0, p), p * p);
    // Five columns need K = 2 panels, and a packed block takes K(K + 1)/2 squares of p * p
    // entries, here 3 * 16 = 48.
    EXPECT_EQ(snode_block_size(p + 1, 0, p), 3 * p * p);
    for (i8 t = 0; t < p; ++t) EXPECT_EQ(snode_diag_offset(t, p + 1, 0, p), t * (2 * p + 1) + 1);
    EXPECT_EQ(snode_diag_offset(p, p + 1, 0, p), 2 * p * p + 1);
    EXPECT_EQ(snode_block_size(1000, 0, 256), 655360);
    EXPECT_EQ(snode_block_size(600, 0, 256), 393216);
    // positions of a large root pass 2^31 without overflow
    EXPECT_EQ(snode_block_size(100000, 0, 256), i8{256} * 256 * 391 * 392 / 2);
    // Every stored element of a packed block has a distinct slot inside the block.
    const i8 w = 11, K = snode_panel_count(w, p), size = snode_block_size(w, 0, p);
    std::vector<int> seen(static_cast<std::size_t>(size), 0);
    for (i8 c = 0; c < w; ++c)
        for (i8 r = c; r < w; ++r) {
            // Here K = 3 gives 96 slots for 66 entries, so padding slots stay unseen; a second hit
            // on a slot means two entries collide.
            const i8 o = panel_offset(r, c, K, p);
            ASSERT_TRUE(o >= 0 && o < size);
            EXPECT_EQ(seen[static_cast<std::size_t>(o)]++, 0);
        }
}

TEST(KoltStorage, SingleEquation) {
    kolt_state st;
    st.ensure_init();
    st.iparm(slot::neq) = 1;
    st.iparm(slot::ns) = 1;
    st.snode = Vec<i4>{1, 2};
    st.sol2snode = Vec<i4>{1};
    st.XBSUB = Vec<i8>{1, 1};
    st.BSUB = Vec<i4>();
    st.EXTLNZ = Vec<i8>{1, 1 + snode_block_size(1, 0, 256)};
    EXPECT_EQ(*st.EXTLNZ, (Vec<i8>{1, 2}));
    EXPECT_EQ(sx2_locate(1, 1, st), 1);
}
