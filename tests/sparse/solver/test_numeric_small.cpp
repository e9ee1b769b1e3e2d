// Dense print of the factor, relative indices and packing kernels.
#include <gtest/gtest.h>

#include <vector>

#include "common/kx_test.hpp"
#include "sparse/solver/factor_fixture.hpp"

namespace kx::kolt::test {
namespace {

TEST(PrintSnodeBlock, TitleFormatAndZerosOutsideThePattern) {
    Mat<double> a(3, 3, 0.0);
    a(1, 1) = 1.0;
    a(2, 2) = 2.0;
    a(3, 3) = 3.0;
    a(3, 1) = a(1, 3) = 0.5;
    TestFactor t = build_factor(a, 256);
    const std::string out = kx::test::captured([&] { print_snode_block(t.ref(), "factor  ", " (F4.1) "); });
    EXPECT_EQ(out, "factor\n 1.0 0.0 0.0\n 0.0 2.0 0.0\n 0.5 0.0 3.0\n");
    const std::string def = kx::test::captured([&] { print_snode_block(t.ref()); });
    EXPECT_EQ(def.substr(0, 31), "   1.00000   0.00000   0.00000\n");
}

TEST(RelativeIndices, ListAndColumnRange) {
    const std::vector<i4> list = {7, 9, 12, 9};
    std::vector<i4> ridx(3, -1);
    const std::vector<i4> idx = {9, 12, 7};
    set_relative_indices(3, idx.data(), 4, list.data(), ridx.data());
    EXPECT_EQ(ridx, (std::vector<i4>{2, 3, 1}));
    std::vector<i4> keep(2, -5);
    set_relative_indices(2, idx.data(), 0, list.data(), keep.data());
    EXPECT_EQ(keep, (std::vector<i4>{-5, -5}));
    const std::vector<i4> idx1 = {4, 5, 12};
    std::vector<i4> r1(3, -1);
    set_relative_indices1(3, idx1.data(), 4, 2, 4, list.data(), r1.data());
    EXPECT_EQ(r1, (std::vector<i4>{1, 2, 5}));
    std::vector<i4> r2(3, -1);
    set_relative_indices1(3, idx1.data(), 4, 2, 0, list.data(), r2.data());
    EXPECT_EQ(r2, (std::vector<i4>{1, 2, -1}));
    const kx::test::Run r = kx::test::run_captured([&] {
        const i4 bad = 8;
        set_relative_indices(1, &bad, 4, list.data(), ridx.data());
    });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.out, "ERROR: set_relative_indices() ridx is not determined.\n");
    const std::vector<i4> pos = {10, 20, 30}, rows = {3, 1, 2};
    std::vector<i4> out(2);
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
    Mat<double> m = a;
    pack_full_move(n, m.data(), t.data());
    EXPECT_EQ(t, ref);
    for (i4 j = 1; j <= n; ++j)
        for (i4 i = 1; i <= n; ++i) EXPECT_EQ(m(i, j), i >= j ? 0.0 : -1.0);
    // Trailing columns only: columns before `first` keep their contents.
    std::vector<double> t2(15, 7.0), t3(15, 7.0);
    pack_full_copy(3, n, a.data(), t2.data());
    pack_full_dcopy(3, n, a.data(), t3.data());
    EXPECT_EQ(t2, t3);
    for (i4 k = 0; k < 15; ++k) EXPECT_EQ(t2[k], k < 9 ? 7.0 : ref[k]);
    // Column-start and panel-packed sources.
    std::vector<i4> cs(n);
    std::vector<double> col;
    for (i4 c = 1; c <= n; ++c) {
        cs[c - 1] = static_cast<i4>(col.size()) + 1;
        for (i4 r = c; r <= n; ++r) col.push_back(a(r, c));
    }
    std::vector<double> t4(15, 0.0), t5(15, 0.0);
    pack_colstart_dcopy(1, n, col.data(), cs.data(), t4.data());
    EXPECT_EQ(t4, ref);
    pack_colstart_move(1, n, col.data(), cs.data(), t5.data());
    EXPECT_EQ(t5, ref);
    for (double v : col) EXPECT_EQ(v, 0.0);
    const i4 p = 2, P = 3;
    std::vector<double> pk(static_cast<std::size_t>(p * p * P * (P + 1) / 2), 0.0), t6(15, 0.0);
    for (i4 j = 1; j <= n; ++j)
        for (i4 i = j; i <= n; ++i) pk[packed_offset(i, j, p, P)] = a(i, j);
    pack_panel_copy(1, n, P, p, pk.data(), t6.data());
    EXPECT_EQ(t6, ref);
}

}  // namespace
}  // namespace kx::kolt::test
