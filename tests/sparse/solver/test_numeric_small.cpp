// Dense print of the factor, relative indices and packing kernels.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "common/kx_test.hpp"
#include "sparse/solver/fixtures/factor_fixture.hpp"

namespace kx::test::kolt {
namespace {

TEST(PrintSnodeBlock, TitleFormatAndZerosOutsideThePattern) {
    // Mat is indexed from 1 here, so a(3, 1) is the lower-left corner and a(1, 3) its mirror.
    Mat<double> a(3, 3, 0.0);
    a(1, 1) = 1.0;
    a(2, 2) = 2.0;
    a(3, 3) = 3.0;
    a(3, 1) = a(1, 3) = 0.5;
    TestFactor t = build_factor(a, 256);
    // The expected text shows trailing blanks cut from the title and blanks around the format
    // accepted. Entry (1, 3) prints as 0.0 although a(1, 3) is 0.5, because only the lower
    // triangle shows its values. The numbers are still those of the input matrix.
    const std::string out = kx::test::captured([&] { print_snode_block(t.ref(), "factor  ", " (F4.1) "); });
    EXPECT_EQ(out, "factor\n 1.0 0.0 0.0\n 0.0 2.0 0.0\n 0.5 0.0 3.0\n");
    const std::string def = kx::test::captured([&] { print_snode_block(t.ref()); });
    // Without arguments there is no title line, and each value takes ten characters with five
    // decimals: 3 * 10 plus the newline gives 31.
    EXPECT_EQ(def.substr(0, 31), "   1.00000   0.00000   0.00000\n");
}

TEST(RelativeIndices, ListAndColumnRange) {
    // 9 occurs twice, at positions 2 and 4; the expected result for idx 9 is 2, so the first match
    // must win.
    const std::vector<i4> list = {7, 9, 12, 9};
    std::vector<i4> ridx(3, -1);
    const std::vector<i4> idx = {9, 12, 7};
    set_relative_indices(3, idx.data(), 4, list.data(), ridx.data());
    EXPECT_EQ(ridx, (std::vector<i4>{2, 3, 1}));
    std::vector<i4> keep(2, -5);
    // An empty list returns early and leaves the output as it was, instead of stopping on an index
    // that cannot be found.
    set_relative_indices(2, idx.data(), 0, list.data(), keep.data());
    EXPECT_EQ(keep, (std::vector<i4>{-5, -5}));
    const std::vector<i4> idx1 = {4, 5, 12};
    std::vector<i4> r1(3, -1);
    // Columns 4 and 5 form the leading range and map to 1 and 2. Index 12 lies beyond it, so it
    // gets the range length plus its list position, 2 + 3 = 5.
    set_relative_indices1(3, idx1.data(), 4, 2, 4, list.data(), r1.data());
    EXPECT_EQ(r1, (std::vector<i4>{1, 2, 5}));
    std::vector<i4> r2(3, -1);
    set_relative_indices1(3, idx1.data(), 4, 2, 0, list.data(), r2.data());
    // With an empty list the range part is still filled in, while the entry for 12 keeps its
    // initial -1.
    EXPECT_EQ(r2, (std::vector<i4>{1, 2, -1}));
    const kx::test::Run r = kx::test::run_captured([&] {
        const i4 bad = 8;
        set_relative_indices(1, &bad, 4, list.data(), ridx.data());
    });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.out, "ERROR: set_relative_indices() ridx is not determined.\n");
    const std::vector<i4> pos = {10, 20, 30}, rows = {3, 1, 2};
    std::vector<i4> out(2);
    // Reading begins at the second entry of rows, so the leading 3 is skipped and rows 1 and 2
    // fetch 10 and 20.
    gather_relative_indices(2, 2, rows.data(), pos.data(), out.data());
    EXPECT_EQ(out, (std::vector<i4>{10, 20}));
}

TEST(PackingKernels, AllSourceLayoutsGiveTheSamePackedTriangle) {
    const i4 n = 5;
    Mat<double> a(n, n, 0.0);
    for (i4 j = 1; j <= n; ++j)
        for (i4 i = 1; i <= n; ++i) a(i, j) = i >= j ? 10 * i + j : -1.0;
    std::vector<double> ref(15);
    for (i4 c = 1, k = 0; c <= n; ++c)
        for (i4 r = c; r <= n; ++r) ref[k++] = a(r, c);
    std::vector<double> t(15, 0.0);
    // The move clears its source, so it works on a copy; a is needed again below.
    Mat<double> m = a;
    pack_full_move(n, m.data(), t.data());
    EXPECT_EQ(t, ref);
    // Only the lower triangle is zeroed. The -1.0 markers above the diagonal must survive.
    for (i4 j = 1; j <= n; ++j)
        for (i4 i = 1; i <= n; ++i) EXPECT_EQ(m(i, j), i >= j ? 0.0 : -1.0);
    // Trailing columns only: columns before `first` keep their contents.
    std::vector<double> t2(15, 7.0), t3(15, 7.0);
    pack_full_copy(3, n, a.data(), t2.data());
    pack_full_dcopy(3, n, a.data(), t3.data());
    EXPECT_EQ(t2, t3);
    // Columns 1 and 2 hold 5 + 4 = 9 packed entries, so positions 0 to 8 keep the fill value and
    // column 3 starts at 9.
    for (i4 k = 0; k < 15; ++k) EXPECT_EQ(t2[k], k < 9 ? 7.0 : ref[k]);
    // Column-start and panel-packed sources.
    std::vector<i4> cs(n);
    std::vector<double> col;
    for (i4 c = 1; c <= n; ++c) {
        // Starts are 1-based: 1, 6, 10, 13, 15.
        cs[c - 1] = static_cast<i4>(col.size()) + 1;
        for (i4 r = c; r <= n; ++r) col.push_back(a(r, c));
    }
    std::vector<double> t4(15, 0.0), t5(15, 0.0);
    // The copy has to run before the move, which leaves col all zero.
    pack_colstart_dcopy(1, n, col.data(), cs.data(), t4.data());
    EXPECT_EQ(t4, ref);
    pack_colstart_move(1, n, col.data(), cs.data(), t5.data());
    EXPECT_EQ(t5, ref);
    for (double v : col) EXPECT_EQ(v, 0.0);
    const i4 p = 2, P = 3;
    // Three panels of width 2 span 6 columns, enough for n = 5, and take 2 * 2 * 3 * 4 / 2 = 24
    // slots including padding.
    std::vector<double> pk(static_cast<std::size_t>(p * p * P * (P + 1) / 2), 0.0), t6(15, 0.0);
    for (i4 j = 1; j <= n; ++j)
        for (i4 i = j; i <= n; ++i) pk[packed_offset(i, j, p, P)] = a(i, j);
    pack_panel_copy(1, n, P, p, pk.data(), t6.data());
    EXPECT_EQ(t6, ref);
}

TEST(RhsMoves, GatherThenScatterRestoresBitForBit) {
    const std::vector<i4> idx = {3, 1, 4, 2};
    // Rows: ldx 6 > n, the two extra rows are never touched.
    std::vector<double> x(12);
    for (int i = 0; i < 12; ++i) x[i] = i + 0.5;
    // The NaN sits in row 3 of the first column, so it passes through the gather and scatter.
    x[2] = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> y(8, -1.0), x2(12, 9.0);
    rhs_gather_rows(6, 4, idx.data(), 2, x.data(), y.data());
    EXPECT_EQ(y[1], 0.5);
    // y is packed with leading dimension 4, so y[4] opens the second column: row 3 there is x[6 +
    // 2] = 8.5.
    EXPECT_EQ(y[4], 8.5);
    rhs_scatter_rows(6, 4, idx.data(), 2, x2.data(), y.data());
    // A byte comparison is needed because a NaN never compares equal to itself. It covers the
    // first column.
    EXPECT_EQ(std::memcmp(x2.data(), x.data(), 4 * sizeof(double)), 0);
    EXPECT_EQ(x2[4], 9.0);
    EXPECT_EQ(x2[5], 9.0);
    std::vector<double> untouched(8, -1.0);
    rhs_gather_rows(6, 4, idx.data(), 0, x.data(), untouched.data());
    EXPECT_EQ(untouched, std::vector<double>(8, -1.0));
    // Columns of m = 3 values per equation.
    std::vector<double> xc(12), yc(12), xc2(12, 0.0);
    for (int i = 0; i < 12; ++i) xc[i] = 100 + i;
    // The odd first arguments, -77 here and 12345 below, show that the result does not depend on
    // that parameter.
    rhs_gather_cols(-77, 4, idx.data(), 3, xc.data(), yc.data());
    EXPECT_EQ(yc[0], 106.0);
    EXPECT_EQ(yc[3], 100.0);
    rhs_scatter_cols(12345, 4, idx.data(), 3, xc2.data(), yc.data());
    EXPECT_EQ(xc2, xc);
}

TEST(ColumnUpdates, PanelTableAndTrapezoidFormsAgree) {
    // K's remaining rows: X = 3 rows by U = 2 columns (ld 3) falling onto J's columns 0..2.
    const std::vector<double> lk = {1.0, 2.0, 3.0, 0.5, -1.0, 4.0};
    const i4 X = 3, U = 2, w = 3, p = 2, P = 2;
    // Entries count back from the last of the w = 3 rows, so 2, 1, 0 stand for rows 0, 1, 2.
    const std::vector<i4> glist = {2, 1, 0};
    auto dense = [&](i4 r, i4 c) { return lk[r] * lk[c] + lk[3 + r] * lk[3 + c]; };
    std::vector<double> jb(static_cast<std::size_t>(p * p * P * (P + 1) / 2), 10.0), jt = jb;
    axpy_update_panel_direct(X, U, 3, 1, w, 3, lk.data(), jb.data(), P, p, glist.data());
    std::vector<i8> table(w);
    // Each entry is the 1-based position of a diagonal element in the panel-packed block.
    for (i4 t = 0; t < w; ++t) table[t] = packed_offset(t + 1, t + 1, p, P) + 1;
    axpy_update_panel_table(X, U, 3, 1, w, 3, table.data(), lk.data(), jt.data(), glist.data());
    // Whole buffers are compared, so padding slots must also match.
    EXPECT_EQ(jb, jt);
    // The update is subtracted: the first diagonal goes from 10 to 10 - (1 * 1 + 0.5 * 0.5) =
    // 8.75.
    for (i4 c = 0; c < w; ++c)
        for (i4 r = c; r < w; ++r) EXPECT_DOUBLE_EQ(jb[packed_offset(r + 1, c + 1, p, P)], 10.0 - dense(r, c));
    std::vector<double> trap(6, 0.0), scratch(3, 0.0);
    axpy_update_trapezoid(X, U, 3, 1, 3, 1.0, lk.data(), trap.data(), 3, scratch.data());
    // Here the product is stored with a plus sign, column by column without padding, in 3 + 2 + 1
    // = 6 entries.
    for (i4 c = 0, k = 0; c < w; ++c)
        for (i4 r = c; r < w; ++r) EXPECT_DOUBLE_EQ(trap[k++], dense(r, c));
    // The scratch array must come back zeroed.
    EXPECT_EQ(scratch, std::vector<double>(3, 0.0));
    // Columns form: column 2 (rows 2..3) updated by column 1 (rows 1..3), its last 2 entries.
    std::vector<double> e = {2.0, 3.0, 5.0, 7.0, 11.0};
    const std::vector<i4> first = {1, 4}, count = {3, 2};
    axpy_update_columns(2, 1, 2, 1, 1, first.data(), e.data(), count.data());
    // The multiplier is 3.0, column 1's entry in row 2, giving 7 - 9 = -2 and 11 - 15 = -4.
    EXPECT_EQ(e[3], 7.0 - 3.0 * 3.0);
    EXPECT_EQ(e[4], 11.0 - 3.0 * 5.0);
}

}  // namespace
}  // namespace kx::test::kolt
