/*
 * Checks matrix inversion and linear solves through the LA_GESV driver in both precisions.
 * Function forms leave the matrix and right-hand side alone, the in-place inverse overwrites its
 * matrix, and driver failures arrive as stop messages with the INFO value.
 */
#include <gtest/gtest.h>

#include <random>

#include "dense/kernels.hpp"
#include "dense/fixtures/test_kernels_util.hpp"

using namespace kx;
using namespace kx::dense;
using kx::test::rows;
using kx::test::vec;

TEST(LuInverse, WorkedExamples) {
    EXPECT_EQ(inverse_fn_r8(rows<r8>({{4}})), rows<r8>({{0.25}}));
    // The first pivot is 0, so this works only with row exchanges.
    EXPECT_EQ(inverse_fn_r8(rows<r8>({{0, 1}, {1, 0}})), rows<r8>({{0, 1}, {1, 0}}));
    EXPECT_EQ(inverse_fn_r8(Mat<r8>()), Mat<r8>());
    Mat<r8> a = rows<r8>({{2, 0}, {0, 4}});
    const Vec<r8> b = vec<r8>({2, 2});
    EXPECT_EQ(lu_solve_fn_r8(a, b), vec<r8>({1, 0.5}));
    EXPECT_EQ(a, rows<r8>({{2, 0}, {0, 4}}));
    EXPECT_EQ(b, vec<r8>({2, 2}));
    Vec<r8> x;
    lu_solve_sub_r8(a, b, x);
    EXPECT_EQ(x, vec<r8>({1, 0.5}));
    inverse_sub_r8(a);
    EXPECT_EQ(a, rows<r8>({{0.5, 0}, {0, 0.25}}));
}

TEST(LuInverse, SingleMembersRoundTheDoubleResultOnce) {
    // The determinant is 20, so the inverse holds 0.35, -0.05 and 0.15, none exact in binary. The
    // equality below requires the single routine to match the double result rounded at the end.
    const Mat<r4> a = rows<r4>({{3, 1}, {1, 7}});
    Mat<r8> ad = rows<r8>({{3, 1}, {1, 7}});
    const Mat<r8> inv = inverse_fn_r8(ad);
    const Mat<r4> inv4 = inverse_fn_r4(a);
    for (i8 k = 0; k < 4; ++k) EXPECT_EQ(inv4.vec()[k], static_cast<r4>(inv.vec()[k]));
    Mat<r4> b = a;
    inverse_sub_r4(b);
    EXPECT_EQ(b, inv4);
    const Vec<r4> x = lu_solve_fn_r4(a, vec<r4>({1, 3}));
    const Vec<r8> xd = lu_solve_fn_r8(ad, vec<r8>({1, 3}));
    EXPECT_EQ(x(1), static_cast<r4>(xd(1)));
    EXPECT_EQ(x(2), static_cast<r4>(xd(2)));
}

TEST(LuInverse, DriverErrorsStop) {
    auto msg = [](i4 info) { return fio::list_text("Terminated in LA_GESV: error indicator INFO =", info); };
    // INFO 2 is the index of the zero pivot left by proportional rows; -1 marks the nonsquare
    // matrix and -2 the right-hand side with 3 elements for order 2.
    KXT_EXPECT_STOP(inverse_fn_r8(rows<r8>({{1, 2}, {2, 4}})), msg(2));
    KXT_EXPECT_STOP(inverse_fn_r8(Mat<r8>(2, 3)), msg(-1));
    KXT_EXPECT_STOP(lu_solve_fn_r8(rows<r8>({{1, 0}, {0, 1}}), vec<r8>({1, 2, 3})), msg(-2));
}

TEST(LuInverse, RandomResidualsAtRoundingLevel) {
    std::mt19937 g(kx::test::test_seed() + 20);
    std::uniform_real_distribution<double> u(-1, 1);
    for (i8 n : {1, 5, 40, 120}) {
        Mat<r8> a(n, n);
        for (auto& v : a.vec()) v = u(g);
        // For n = 1 this keeps the single element between 1 and 3, away from zero.
        for (i8 i = 1; i <= n; ++i) a(i, i) += 2.0;
        Vec<r8> b(n);
        for (auto& v : b) v = u(g);
        const Vec<r8> x = lu_solve_fn_r8(a, b);
        const auto [res, bound] = kx::test::residual_and_bound(a, x, b);
        EXPECT_LE(res, bound) << n;
        Mat<r8> id = identity<r8>(n);
        EXPECT_LE(kx::test::max_diff(kx::test::mul(a, inverse_fn_r8(a)), id), 1e-12 * n) << n;
    }
}
