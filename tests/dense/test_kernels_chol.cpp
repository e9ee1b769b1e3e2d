/*
 * Checks the semidefinite Cholesky factorization and the generalized inverse built on the same
 * pivot rule, for full and packed storage in both precisions. Small matrices with hand-computed
 * results go through the in-place form, which returns the rank, and through the function form,
 * which leaves its argument alone. Indices are 1-based, and packed vectors hold the lower triangle
 * column by column. Random matrices are checked through the products L L' and A G A, because their
 * factors are not known in advance.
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
class CholTyped : public ::testing::Test {};
using Reals = ::testing::Types<float, double>;
TYPED_TEST_SUITE(CholTyped, Reals);

static std::string pivot_msg(i4 row) { return fio::list_text(" Matrix not semipositive-definite, row ", row); }
// Unlike the negative-pivot message, this one carries the routine name and precision suffix, so
// the text depends on which entry point was called.
template <class T>
static std::string nan_msg(const char* base, i4 row) {
    return fio::list_text(std::string(base) + kx::test::sfx<T>() + ": pivot is not a number, row", row);
}

// packed_order returns the largest n with n(n+1)/2 not above the length, and 0 for zero or
// negative lengths. Length 5 gives 2, because order 2 needs 3 elements and order 3 needs 6.
TEST(PackedStorage, OrderAndPositions) {
    struct Case { i8 len, n; };
    // 3037000499 * 3037000500 is about 9.223372034e18, just below the signed 64-bit limit. One
    // element less must lower the order by exactly one, so a square root rounded in floating point
    // would show here.
    for (Case c : {Case{-3, 0}, Case{0, 0}, Case{1, 1}, Case{2, 1}, Case{3, 2}, Case{5, 2}, Case{6, 3}, Case{7, 3},
                   Case{10, 4}, Case{(i8{1} << 28) + 5, 23169}, Case{packed_size(23170), 23170}, Case{packed_size(3037000499), 3037000499},
                   Case{packed_size(3037000499) - 1, 3037000498}})
        EXPECT_EQ(packed_order(c.len), c.n) << c.len;
    EXPECT_EQ(packed_pos(1, 1, 5), 1);
    EXPECT_EQ(packed_pos(1, 5, 5), 5);
    EXPECT_EQ(packed_pos(2, 2, 5), 6);
    EXPECT_EQ(packed_pos(5, 5, 5), 15);
    EXPECT_EQ(packed_pos(3, 1, 4), 3);
    // Row and column may be swapped: (1,3) maps to the stored element (3,1).
    EXPECT_EQ(packed_pos(1, 3, 4), 3);
    EXPECT_EQ(packed_size(100000), 5000050000);
}

TYPED_TEST(CholTyped, UnpackFillsBothTriangles) {
    using T = TypeParam;
    // The matrix starts full of 7 so that an element left unwritten would show. Order 3 needs 6
    // packed elements, so the trailing 99 must be ignored.
    Mat<T> a(3, 3, T(7));
    unpack_packed(vec<T>({1, 2, 3, 4, 5, 6, 99}), a);
    EXPECT_EQ(a, rows<T>({{1, 2, 3}, {2, 4, 5}, {3, 5, 6}}));
    Mat<T> b(3, 3);
    KXT_EXPECT_STOP(unpack_packed(vec<T>({1, 2, 3, 4, 5}), b),
                    fio::list_text(std::string("unpack") + kx::test::sfx<T>() + ": packed vector too short, length", i8{5},
                                   "order", i8{3}));
}

TYPED_TEST(CholTyped, WorkedExamples) {
    using T = TypeParam;
    const T r2 = std::sqrt(T(2)), r15 = std::sqrt(T(1.5));
    struct Case { Mat<T> a, l; i4 rank; };
    // For the first matrix l11 = sqrt(4) = 2, l21 = 2/2 = 1 and l22 = sqrt(5 - 1) = 2; the 99
    // above the diagonal must not enter. In the second the pivot of row 2 is 1 - 1 = 0, so that
    // whole row of the factor becomes zero, l21 included, and the rank is 1.
    const Case cases[] = {
        {rows<T>({{4, 99}, {2, 5}}), rows<T>({{2, 0}, {1, 2}}), 2},
        {rows<T>({{1, 1}, {1, 1}}), rows<T>({{1, 0}, {0, 0}}), 1},
        {rows<T>({{0, 0, 0}, {0, 2, 1}, {0, 1, 2}}), rows<T>({{0, 0, 0}, {0, r2, 0}, {0, T(1) / r2, r15}}), 2},
        {rows<T>({{0, 0}, {0, 0}}), rows<T>({{0, 0}, {0, 0}}), 0},
        {Mat<T>(), Mat<T>(), 0},
    };
    for (const auto& c : cases) {
        Mat<T> a = c.a;
        EXPECT_EQ(chol_sub(a), c.rank);
        EXPECT_EQ(a.rows(), c.l.rows());
        EXPECT_LE(kx::test::max_diff(a, c.l), 4 * std::numeric_limits<T>::epsilon());
        // Function form: same factor, argument untouched.
        Mat<T> f = chol_fn(c.a);
        EXPECT_EQ(f, a);
    }
}

TYPED_TEST(CholTyped, PackedForms) {
    using T = TypeParam;
    Vec<T> x = vec<T>({4, 2, 5});
    EXPECT_EQ(chol_packed_fn(x), vec<T>({2, 1, 2}));
    EXPECT_EQ(x, vec<T>({4, 2, 5}));
    EXPECT_EQ(chol_packed_sub(x), 2);
    EXPECT_EQ(x, vec<T>({2, 1, 2}));
    // Length 7: order 3, the seventh element is carried along unchanged.
    Vec<T> y = vec<T>({4, 2, 0, 5, 0, 9, -8});
    EXPECT_EQ(chol_packed_fn(y), vec<T>({2, 1, 0, 2, 0, 3, -8}));
    EXPECT_EQ(chol_packed_sub(y), 3);
    EXPECT_EQ(y, vec<T>({2, 1, 0, 2, 0, 3, -8}));
    Vec<T> e;
    EXPECT_EQ(chol_packed_sub(e), 0);
}

TYPED_TEST(CholTyped, NegativePivotStopsNamingRow) {
    using T = TypeParam;
    // The second pivot is -1 - (2/2)^2 = -2, so the full, packed and inverse routines alike must
    // stop at row 2.
    Mat<T> a = rows<T>({{4, 2}, {2, -1}});
    KXT_EXPECT_STOP(chol_sub(a), pivot_msg(2));
    Vec<T> p = vec<T>({4, 2, -1});
    KXT_EXPECT_STOP(chol_packed_fn(p), pivot_msg(2));
    Mat<T> b = rows<T>({{4, 2}, {2, -1}});
    KXT_EXPECT_STOP(ginv_fn(b), pivot_msg(2));
}

TYPED_TEST(CholTyped, NanPivotStopsNamingRoutine) {
    using T = TypeParam;
    const T nan = std::numeric_limits<T>::quiet_NaN();
    // The NaN sits below the diagonal in row 2: pivot 1 is still 4, and the NaN reaches pivot 2
    // through 5 - l21^2.
    Mat<T> a = rows<T>({{4, 0}, {nan, 5}});
    KXT_EXPECT_STOP(chol_sub(a), nan_msg<T>("chol_sub", 2));
    Mat<T> b = rows<T>({{nan}});
    KXT_EXPECT_STOP(ginv_fn(b), nan_msg<T>("ginv_fn", 1));
}

TYPED_TEST(CholTyped, NonSquareStops) {
    using T = TypeParam;
    Mat<T> a(2, 3, T(1));
    KXT_EXPECT_STOP(chol_sub(a), fio::list_text(std::string("chol_sub") + kx::test::sfx<T>() + ": matrix is not square, rows", i8{2}, "columns", i8{3}));
}

TEST(CholNames, ThinWrappersForward) {
    Mat<r8> a = rows<r8>({{4, 2}, {2, 5}});
    Mat<r4> b = rows<r4>({{4, 2}, {2, 5}});
    EXPECT_EQ(chol_fn_r8(a), rows<r8>({{2, 0}, {1, 2}}));
    EXPECT_EQ(chol_fn_r4(b), rows<r4>({{2, 0}, {1, 2}}));
    // The determinant is 16, so the inverse is 5/16, -2/16 and 4/16. These are exact binary
    // fractions, which allows comparison without a tolerance in both precisions.
    EXPECT_EQ(ginv_fn_r8(a), rows<r8>({{0.3125, -0.125}, {-0.125, 0.25}}));
    EXPECT_EQ(ginv_fn_r4(b), rows<r4>({{0.3125, -0.125}, {-0.125, 0.25}}));
    Vec<r8> x = vec<r8>({4, 2, 5});
    EXPECT_EQ(ginv_packed_fn_r8(x), vec<r8>({0.3125, -0.125, 0.25}));
    EXPECT_EQ(chol_sub_r8(a), 2);
    EXPECT_EQ(ginv_sub_r4(b), 2);
}

TEST(CholBoundaries, ToleranceIsAbsoluteAndStrict) {
    // A pivot p is kept when p >= 1e-10, set to zero when |p| < 1e-10, and stops the run when p <=
    // -1e-10.
    Mat<r8> a = rows<r8>({{1e-10}});
    EXPECT_EQ(chol_sub_r8(a), 1);
    EXPECT_EQ(a(1, 1), std::sqrt(1e-10));
    a = rows<r8>({{-5e-11}});
    EXPECT_EQ(chol_sub_r8(a), 0);
    EXPECT_EQ(a(1, 1), 0.0);
    a = rows<r8>({{-1e-10}});
    KXT_EXPECT_STOP(chol_sub_r8(a), pivot_msg(1));
    // Single precision: the pivot is widened before the comparison.
    Mat<r4> s = rows<r4>({{5e-11}});
    EXPECT_EQ(chol_sub_r4(s), 0);
    s = rows<r4>({{1e-10}});  // 1e-10f widens to 1.00000001e-10 > 1e-10
    EXPECT_EQ(chol_sub_r4(s), 1);
}

TEST(CholRandom, FactorReproducesSemidefiniteInput) {
    std::mt19937 g(kx::test::test_seed());
    for (i8 n : {1, 2, 5, 12, 40})
        for (i8 r : {n, n / 2, i8{1}}) {
            if (r < 1) continue;
            Mat<r8> a = kx::test::random_semidefinite(n, r, g);
            Mat<r8> l = chol_fn_r8(a);
            // chol_sub_r8 overwrites its argument, so the rank is counted on a copy and a stays
            // available for the product check.
            const i4 rank = [&] { Mat<r8> c = a; return chol_sub_r8(c); }();
            EXPECT_EQ(rank, r) << "n=" << n;
            // L L' is A with the rows and columns of the dropped pivots set to zero.
            Mat<r8> az = a;
            for (i8 i = 1; i <= n; ++i)
                if (l(i, i) == 0.0)
                    for (i8 j = 1; j <= n; ++j) az(i, j) = az(j, i) = 0.0;
            EXPECT_LE(kx::test::max_diff(kx::test::mul(l, l, true), az), 1e-12 * n) << "n=" << n << " r=" << r;
            for (i8 j = 2; j <= n; ++j)
                for (i8 i = 1; i < j; ++i) EXPECT_EQ(l(i, j), 0.0);
        }
}

// ---------------------------------------------------------------- generalized inverse
TYPED_TEST(CholTyped, GinvWorkedExamples) {
    using T = TypeParam;
    const T eps = std::numeric_limits<T>::epsilon();
    const T r5 = std::sqrt(T(5)), r2 = std::sqrt(T(2));
    struct Case { Mat<T> a, g; i4 rank; };
    // The nonzero block (2,1;1,2) of the third case has determinant 3, hence 2/3 and -1/3. A
    // dropped pivot gives a zero row and column: for the matrix of ones G = (1,0;0,0), which still
    // satisfies A G A = A. The last case is a negative pivot inside the tolerance.
    const Case cases[] = {
        {rows<T>({{4, 2}, {2, 5}}), rows<T>({{0.3125, -0.125}, {-0.125, 0.25}}), 2},
        {rows<T>({{1, 1}, {1, 1}}), rows<T>({{1, 0}, {0, 0}}), 1},
        {rows<T>({{0, 0, 0}, {0, 2, 1}, {0, 1, 2}}), rows<T>({{0, 0, 0}, {0, 2. / 3, -1. / 3}, {0, -1. / 3, 2. / 3}}), 2},
        {rows<T>({{0, 0}, {0, 0}}), rows<T>({{0, 0}, {0, 0}}), 0},
        {Mat<T>(), Mat<T>(), 0},
        {rows<T>({{-5e-11}}), rows<T>({{0}}), 0},
    };
    for (const auto& c : cases) {
        Mat<T> a = c.a;
        EXPECT_EQ(ginv_sub(a), c.rank);
        EXPECT_LE(kx::test::max_diff(a, c.g), 4 * eps);
        EXPECT_EQ(ginv_fn(c.a), a);
    }
    // Reciprocal of a kept diagonal element: two divisions by its square root.
    Mat<T> d = rows<T>({{5, 0, 0}, {0, 0, 0}, {0, 0, 2}});
    EXPECT_EQ(ginv_sub(d), 2);
    // 1/5 computed directly may differ in the last bit, so the expected matrix repeats the two
    // divisions.
    EXPECT_EQ(d, rows<T>({{(T(1) / r5) / r5, 0, 0}, {0, 0, 0}, {0, 0, (T(1) / r2) / r2}}));
}

TYPED_TEST(CholTyped, GinvPackedAndUpperTriangleIgnored) {
    using T = TypeParam;
    // Length 4 lies between 3 and 6, so the order is 2 and the fourth element must pass through
    // untouched.
    Vec<T> x = vec<T>({4, 2, 5, 42});
    Vec<T> g = ginv_packed_fn(x);
    EXPECT_EQ(x, vec<T>({4, 2, 5, 42}));
    EXPECT_EQ(ginv_packed_sub(x), 2);
    EXPECT_EQ(g, x);
    EXPECT_NEAR(x(1), 0.3125, 1e-6);
    EXPECT_NEAR(x(2), -0.125, 1e-6);
    EXPECT_NEAR(x(3), 0.25, 1e-6);
    EXPECT_EQ(x(4), T(42));
    // Upper triangle never read; result exactly symmetric.
    Mat<T> a = rows<T>({{4, -7}, {2, 5}});
    Mat<T> b = rows<T>({{4, 2}, {2, 5}});
    Mat<T> ga = ginv_fn(a);
    EXPECT_EQ(ga, ginv_fn(b));
    EXPECT_EQ(ga(1, 2), ga(2, 1));
}

TYPED_TEST(CholTyped, GinvOfZeroPaddedBlockSatisfiesAGA) {
    // A positive definite block spread over a larger order with empty rows between:
    // exact zero pivots in both precisions.
    using T = TypeParam;
    std::mt19937 g(kx::test::test_seed() + 1);
    for (i8 m : {2, 5, 11}) {
        Mat<double> pd = kx::test::random_semidefinite(m, m + 3, g);
        // The block goes to the even indices. With m = 2 the order is 5, rows 2 and 4 carry data
        // and rows 1, 3 and 5 are empty, so the rank must be m.
        const i8 n = 2 * m + 1;
        Mat<T> a(n, n);
        for (i8 i = 1; i <= m; ++i)
            for (i8 j = 1; j <= m; ++j) a(2 * i, 2 * j) = static_cast<T>(pd(i, j));
        Mat<T> gi = a;
        EXPECT_EQ(ginv_sub(gi), m);
        Mat<double> aga = kx::test::mul(kx::test::mul(a, gi), a);
        const double tol = (sizeof(T) == 4 ? 2e-3 : 1e-10) * kx::test::max_abs(a);
        EXPECT_LE(kx::test::max_diff(aga, a), tol) << "m=" << m;
        for (i8 i = 1; i <= n; ++i)
            for (i8 j = 1; j <= n; ++j) {
                EXPECT_EQ(gi(i, j), gi(j, i));
                if (i % 2 == 1) {
                    EXPECT_EQ(gi(i, j), T(0));
                }
            }
    }
}

TEST(GinvRandom, RankDeficientSatisfiesAGAAndPositiveDefiniteInverts) {
    std::mt19937 g(kx::test::test_seed() + 2);
    for (i8 n : {3, 8, 25, 60}) {
        // The first two ranks give singular matrices; with r = n the generalized inverse must also
        // be the ordinary one.
        for (i8 r : {n - 1, n / 2, n}) {
            Mat<r8> a = kx::test::random_semidefinite(n, r, g);
            Mat<r8> gi = ginv_fn_r8(a);
            Mat<r8> aga = kx::test::mul(kx::test::mul(a, gi), a);
            EXPECT_LE(kx::test::max_diff(aga, a), 1e-8 * kx::test::max_abs(a)) << "n=" << n << " r=" << r;
            for (i8 i = 1; i <= n; ++i)
                for (i8 j = 1; j <= n; ++j) EXPECT_EQ(gi(i, j), gi(j, i));
            if (r == n) {
                Mat<r8> id(n, n);
                for (i8 i = 1; i <= n; ++i) id(i, i) = 1;
                EXPECT_LE(kx::test::max_diff(kx::test::mul(a, gi), id), 1e-8) << "n=" << n;
            }
        }
    }
}
