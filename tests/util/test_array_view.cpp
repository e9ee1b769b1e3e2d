/*
 * Checks that views over a Vec, a Mat or raw storage index and alias the memory they are built on.
 * Most cases write distinct values into the storage, then read them back through strided,
 * transposed or cut-out views, so a wrong offset shows up as a wrong number. Compile-time checks
 * cover constness, and the last test compares offsets alone, without touching elements.
 */
#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

#include "util/array.hpp"

using namespace kx;

TEST(VecView, FollowsTheVecBoundsAndWritesThrough) {
    auto v = Vec<r8>::bounds(0, 4, 0.0);
    for (i8 i = 0; i <= 4; ++i) v(i) = 10.0 * static_cast<r8>(i);
    VecView<r8> w = v;
    EXPECT_EQ(w.lb(), 0);
    EXPECT_EQ(w.ub(), 4);
    EXPECT_EQ(w.size(), 5);
    w(3) = -1.0;
    EXPECT_EQ(v(3), -1.0);
    CVecView<r8> c = w;  // mutable -> read-only
    EXPECT_EQ(c(4), 40.0);
    static_assert(std::is_same_v<decltype(c(1)), const r8&>);
    // Constness cannot be dropped: neither a const Vec nor a read-only view may yield a mutable
    // view.
    static_assert(!std::is_constructible_v<VecView<r8>, const Vec<r8>&>);
    static_assert(!std::is_constructible_v<VecView<r8>, CVecView<r8>>);
}

TEST(VecView, StrideSubAndRebaseOverRawStorage) {
    std::vector<i4> raw{1, 2, 3, 4, 5, 6, 7, 8, 9};
    VecView<i4> odd(raw.data(), 5, 2);  // 1 3 5 7 9
    EXPECT_EQ(odd(1), 1);
    EXPECT_EQ(odd(5), 9);
    auto mid = odd.sub(2, 4);  // 3 5 7 indexed 1..3
    EXPECT_EQ(mid.size(), 3);
    EXPECT_EQ(mid(1), 3);
    EXPECT_EQ(mid(3), 7);
    // With a negative stride the pointer must address the element of index 1, here raw[8]; index 9
    // then lands on raw[8 - 8].
    auto back = VecView<i4>(raw.data() + 8, 9, -1);  // 9 8 ... 1
    EXPECT_EQ(back(1), 9);
    EXPECT_EQ(back(9), 1);
    EXPECT_EQ(odd.rebase(0)(0), 1);
    EXPECT_TRUE(VecView<i4>(raw.data(), -3).empty());
    CVecView<i4> fromvec = static_cast<const std::vector<i4>&>(raw);
    EXPECT_EQ(fromvec(9), 9);
}

TEST(MatView, ColumnMajorWithLeadingDimension) {
    // A 3x2 block inside a 4-row column-major array: (i,j) -> raw[(i-1) + (j-1)*4].
    std::vector<r4> raw(8);
    for (std::size_t k = 0; k < raw.size(); ++k) raw[k] = static_cast<r4>(k);
    MatView<r4> a(raw.data(), 3, 2, 4);
    EXPECT_EQ(a.ld(), 4);
    EXPECT_EQ(a(3, 2), 6.0f);
    EXPECT_EQ(a.col(2)(1), 4.0f);
    EXPECT_EQ(a.row(2)(2), 5.0f);
    EXPECT_EQ(a.t()(2, 3), 6.0f);
    // Rows 2..3 and columns 2..2, renumbered from 1, so b(1, 1) is a(2, 2), raw[1 + 4].
    auto b = a.block(2, 3, 2, 2);
    EXPECT_EQ(b.rows(), 2);
    EXPECT_EQ(b(1, 1), 5.0f);
    EXPECT_EQ(b(2, 1), 6.0f);
    a(1, 1) = 42.0f;
    EXPECT_EQ(raw[0], 42.0f);
}

TEST(MatView, FollowsTheMatBoundsAndConvertsToReadOnly) {
    auto m = Mat<i8>::bounds(0, 2, -1, 1, 0);
    m(2, 1) = 7;
    MatView<i8> w = m;
    EXPECT_EQ(w.lb1(), 0);
    EXPECT_EQ(w.lb2(), -1);
    EXPECT_EQ(w(2, 1), 7);
    const Mat<i8>& cm = m;
    CMatView<i8> c = as_view(cm);
    EXPECT_EQ(c(2, 1), 7);
    CMatView<i8> c2 = w;
    // The column keeps the row bounds 0..2, so index 2 is the last row.
    EXPECT_EQ(c2.col(1)(2), 7);
    // Row step 3 and column step 1: s(1, 3) is storage element 2, which column-major m calls (2,
    // -1).
    auto s = MatView<i8>::strided(m.data(), 2, 3, 3, 1);  // row-major reading of the storage
    EXPECT_EQ(s(1, 3), m(2, -1));
    EXPECT_EQ(s.inc(), 3);
}

TEST(MatView, OffsetsPast32BitsStayExact) {
    // Only the arithmetic: an element far beyond 2^31 from the base, never formed.
    const i8 ld = i8{1} << 20;
    char c = 0;
    MatView<char> a(&c, ld, ld, ld);
    // With ld = 2^20 this is 2^40 - 1.
    EXPECT_EQ(a.offset(ld, ld), (ld - 1) + (ld - 1) * ld);
    EXPECT_GT(a.offset(ld, ld), i8{1} << 32);
    EXPECT_EQ(a.t().offset(ld, 1), (ld - 1) * ld);
    VecView<char> v(&c, ld * ld, -ld, 0);
    EXPECT_EQ(v.offset(ld * ld - 1), -(ld * ld - 1) * ld);
}
