/*
 * Checks solving A x = b through the semidefinite Cholesky factor, and the pseudo-determinant
 * taken from the same pivots. One set of cases runs through the in-place, keeping, packed and
 * reuse forms, which must agree exactly on the solution. solve_sub and solve_reuse leave the
 * factor in the matrix, so a later solve_reuse with its last argument false can skip the
 * factorization.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "dense/kernels.hpp"
#include "dense/fixtures/test_kernels_util.hpp"

using namespace kx;
using namespace kx::dense;
using kx::test::rows;
using kx::test::vec;

template <class T>
class SolveTyped : public ::testing::Test {};
using Reals = ::testing::Types<float, double>;
TYPED_TEST_SUITE(SolveTyped, Reals);

static std::string pivot_msg(i4 row) { return fio::list_text(" Matrix not semipositive-definite, row ", row); }

TYPED_TEST(SolveTyped, WorkedExamples) {
    using T = TypeParam;
    struct Case { Mat<T> a; Vec<T> b, x; i4 rank; };
    // In the last case L = (2,0;1,2): the forward step gives y = (1, 1), the backward step x2 =
    // 0.5 and x1 = (1 - 0.5)/2 = 0.25. A dropped pivot sets its unknown to zero and ignores its
    // right-hand side, so the 7 beside a zero row has no effect.
    const Case cases[] = {
        {rows<T>({{4, 2}, {2, 3}}), vec<T>({2, 1}), vec<T>({0.5, 0}), 2},
        {rows<T>({{4, 99}, {2, 3}}), vec<T>({2, 1}), vec<T>({0.5, 0}), 2},
        {rows<T>({{1, 1}, {1, 1}}), vec<T>({2, 2}), vec<T>({2, 0}), 1},
        {rows<T>({{0, 0}, {0, 5}}), vec<T>({7, 10}), vec<T>({0, 2}), 1},
        {rows<T>({{0, 0}, {0, 0}}), vec<T>({7, 10}), vec<T>({0, 0}), 0},
        {rows<T>({{4, 2}, {2, 5}}), vec<T>({2, 3}), vec<T>({0.25, 0.5}), 2},
    };
    for (const auto& c : cases) {
        Mat<T> a = c.a;
        Vec<T> b = c.b;
        EXPECT_EQ(solve_sub(a, b), c.rank);
        EXPECT_EQ(b, c.x);
        EXPECT_EQ(a, chol_fn(c.a));
        EXPECT_EQ(solve_fn(c.a, c.b), c.x);
        Vec<T> x(2);
        EXPECT_EQ(solve_keep(c.a, c.b, x), c.rank);
        EXPECT_EQ(x, c.x);
        // Packing takes the lower triangle, so the 99 of the second case is gone here.
        const Vec<T> p = pack_fn(c.a);
        EXPECT_EQ(solve_packed_fn(p, c.b), c.x);
        Vec<T> xp(2);
        EXPECT_EQ(solve_packed_sub(p, c.b, xp), c.rank);
        EXPECT_EQ(xp, c.x);
        Mat<T> r = c.a;
        Vec<T> xr = c.b;
        EXPECT_EQ(solve_reuse(r, xr), c.rank);
        EXPECT_EQ(xr, c.x);
        EXPECT_EQ(r, a);
    }
}

TYPED_TEST(SolveTyped, LengthsAndEmptyOrder) {
    using T = TypeParam;
    // b of length n + 2: solution in 1..n, zeros after.
    Mat<T> a = rows<T>({{4, 2}, {2, 3}});
    Vec<T> b = vec<T>({2, 1, 8, 9});
    EXPECT_EQ(solve_sub(a, b), 2);
    EXPECT_EQ(b, vec<T>({0.5, 0, 0, 0}));
    // n = 0.
    Mat<T> e;
    Vec<T> z = vec<T>({3, 4});
    EXPECT_EQ(solve_sub(e, z), 0);
    EXPECT_EQ(z, vec<T>({0, 0}));
    // solve_fn returns as many elements as the order, here none, while the packed function below
    // keeps the length of b.
    EXPECT_EQ(solve_fn(e, vec<T>({1})).size(), 0);
    Vec<T> xk = vec<T>({5});
    EXPECT_EQ(solve_keep(e, vec<T>({1}), xk), 0);
    EXPECT_EQ(xk, vec<T>({0}));
    // Keeping form with x of length n + 1; packed function keeps the length of b.
    Vec<T> x3(3, T(7));
    const Mat<T> k = rows<T>({{4, 2}, {2, 5}});
    const Vec<T> b3 = vec<T>({2, 3, 4});
    EXPECT_EQ(solve_keep(k, b3, x3), 2);
    EXPECT_EQ(x3, vec<T>({0.25, 0.5, 0}));
    EXPECT_EQ(b3, vec<T>({2, 3, 4}));
    EXPECT_EQ(k, rows<T>({{4, 2}, {2, 5}}));
    EXPECT_EQ(solve_packed_fn(vec<T>({4, 2, 5}), b3), vec<T>({0.25, 0.5, 0}));
    // Too short right-hand sides stop.
    Vec<T> one = vec<T>({1});
    Mat<T> k2 = k;
    KXT_EXPECT_STOP(solve_sub(k2, one), fio::list_text(std::string("solve_sub") + kx::test::sfx<T>() +
                                                           ": right-hand side shorter than required, length",
                                                       i8{1}, "needed", i8{2}));
}

TYPED_TEST(SolveTyped, NegativePivotStopsBeforeTouchingB) {
    using T = TypeParam;
    // The second pivot is 1 - 2^2 = -3. Factorization must finish before the right-hand side is
    // changed, so b still holds its input after the stop.
    Mat<T> a = rows<T>({{1, 2}, {2, 1}});
    Vec<T> b = vec<T>({1, 1});
    KXT_EXPECT_STOP(solve_sub(a, b), pivot_msg(2));
    EXPECT_EQ(b, vec<T>({1, 1}));
    Vec<T> x(2);
    KXT_EXPECT_STOP(solve_keep(rows<T>({{4, 2}, {2, -1}}), vec<T>({1, 1}), x), pivot_msg(2));
    Mat<T> r = rows<T>({{4, 2}, {2, -1}});
    Vec<T> xr = vec<T>({1, 1});
    KXT_EXPECT_STOP(solve_reuse(r, xr), pivot_msg(2));
}

TYPED_TEST(SolveTyped, ReuseWithoutFactorizing) {
    using T = TypeParam;
    Mat<T> a = rows<T>({{4, 2}, {2, 5}});
    Vec<T> x = vec<T>({2, 3});
    EXPECT_EQ(solve_reuse(a, x), 2);
    EXPECT_EQ(x, vec<T>({0.25, 0.5}));
    EXPECT_EQ(a, rows<T>({{2, 0}, {1, 2}}));
    Vec<T> x2 = vec<T>({4, 10});
    // Without factorization the return value is 0, not a rank. With the stored factor y = (2, (10
    // - 2)/2) = (2, 4), then x2 = 4/2 = 2 and x1 = (2 - 2)/2 = 0.
    EXPECT_EQ(solve_reuse(a, x2, false), 0);
    EXPECT_EQ(x2, vec<T>({0, 2}));
    EXPECT_EQ(a, rows<T>({{2, 0}, {1, 2}}));
    // Upper triangle not read.
    Mat<T> au = rows<T>({{2, 123}, {1, 2}});
    Vec<T> x3 = vec<T>({4, 10});
    solve_reuse(au, x3, false);
    EXPECT_EQ(x3, vec<T>({0, 2}));
    // A matrix that is no factor: a non-positive diagonal drops its row, no message.
    Mat<T> bad = rows<T>({{4, 2}, {2, -1}});
    Vec<T> x4 = vec<T>({16, 7});
    // Taken as a factor, row 2 has diagonal -1 and is dropped together with its 7; x1 = 16 / 4 / 4
    // = 1.
    EXPECT_EQ(solve_reuse(bad, x4, false), 0);
    EXPECT_EQ(x4, vec<T>({1, 0}));
    EXPECT_EQ(bad, rows<T>({{4, 2}, {2, -1}}));
}

TEST(SolveRandom, ResidualsAtRoundingLevel) {
    std::mt19937 g(kx::test::test_seed() + 30);
    std::uniform_real_distribution<double> u(-1, 1);
    for (i8 n : {1, 4, 17, 50}) {
        Mat<r8> a = kx::test::random_semidefinite(n, n + 2, g);
        Vec<r8> b(n);
        for (auto& v : b) v = u(g);
        const Vec<r8> x = solve_fn_r8(a, b);
        const auto [res, bound] = kx::test::residual_and_bound(a, x, b);
        EXPECT_LE(res, bound) << n;
        // Reusing the factor for a second right-hand side gives the same as a fresh solve.
        Mat<r8> f = a;
        Vec<r8> x1 = b;
        solve_reuse_r8(f, x1);
        Vec<r8> b2(n);
        for (auto& v : b2) v = u(g);
        Vec<r8> x2 = b2;
        solve_reuse_r8(f, x2, false);
        // Exact equality requires both paths to run the same substitutions on the same factor.
        EXPECT_EQ(x2, solve_fn_r8(a, b2));
    }
}

// ---------------------------------------------------------------- pseudo-determinant
TYPED_TEST(SolveTyped, PseudoDeterminant) {
    using T = TypeParam;
    // With no kept pivot the product is empty, hence 1; det_eigen_r8 returns 0 for a zero matrix
    // instead.
    EXPECT_EQ(pdet(Mat<T>()), T(1));
    EXPECT_EQ(pdet(Mat<T>(3, 3)), T(1));
    // The factor has diagonal 2 and 2, so the result is (2 * 2)^2 = 16.
    EXPECT_EQ(pdet(rows<T>({{4, 2}, {2, 5}})), T(16));
    EXPECT_EQ(pdet_packed(vec<T>({4, 2, 5})), T(16));
    EXPECT_EQ(pdet(rows<T>({{1, 1}, {1, 1}})), T(1));
    EXPECT_NEAR(pdet(rows<T>({{0, 0, 0}, {0, 2, 1}, {0, 1, 2}})), 3.0, 1e-6);
    EXPECT_EQ(pdet(rows<T>({{4, -77}, {2, 5}})), T(16));
    KXT_EXPECT_STOP(pdet(rows<T>({{4, 2}, {2, -1}})), pivot_msg(2));
}

TEST(PseudoDeterminant, SingleRoundsOnlyAtTheEnd) {
    const Mat<r4> big = rows<r4>({{1e20, 0}, {0, 1e20}});
    // 1e40 is above the single-precision maximum of about 3.4e38 but fits in double, so the
    // overflow appears at the final conversion.
    EXPECT_EQ(pdet_r4(big), std::numeric_limits<r4>::infinity());
    EXPECT_NEAR(pdet_r8(rows<r8>({{1e20, 0}, {0, 1e20}})) / 1e40, 1.0, 1e-15);
    // Exactly the square of the product of the kept roots.
    const double r2 = std::sqrt(2.0), r15 = std::sqrt(1.5);
    // Squaring the product and multiplying the squares can round differently; exact equality fixes
    // the first order.
    EXPECT_EQ(pdet_r8(rows<r8>({{0, 0, 0}, {0, 2, 1}, {0, 1, 2}})), (r2 * r15) * (r2 * r15));
    std::mt19937 g(kx::test::test_seed() + 31);
    for (i8 n : {3, 10}) {
        Mat<r8> a = kx::test::random_semidefinite(n, n + 1, g);
        // At full rank the Cholesky pivots and the eigenvalues must lead to the same determinant,
        // which checks the two routes against each other.
        EXPECT_NEAR(std::log(pdet_r8(a)), logdet_eigen_r8(a), 1e-9 * n);
    }
}
