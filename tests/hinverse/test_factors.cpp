// The APY G and G-inverse factors and the dense factors against dense references built
// here by plain Gauss-Jordan elimination: products with unit vectors give the columns of
// the APY G, the factor maps applied to the identity reproduce G (exact covariance of the
// draws), reorderings round-trip, and the failures return a status or stop before any
// change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "common/kx_test.hpp"
#include "hinverse/factors.hpp"
#include "hinverse/fixtures/dense_ref.hpp"

using namespace kx;
using namespace kx::hinverse;
using ApyRecord = kx::apy::apy;
using namespace kx::test::hinv;

namespace {

// Checks the two in-place APY factorizations and the dense one by turning factors back into
// covariance matrices. Each parameterized case comes from make_apy with its reference matrix
// c.apyg; CHOLESKY_APYG or cholesky_ApyGi overwrites a record's blocks, and the product or solve
// functions then read those blocks, so a factorization with status 0 has to come first. For a
// factor L of G the tests form L L'; for a factor F of the inverse they solve with F and F', which
// gives the same G. Records count from 1, dense references from 0.
constexpr r8 kTol = 1e-11;

// Core count, noncore count and thread count; only the first parameterized test reads threads.
struct Sizes {
    i4 nc, ny, threads;
};
class ApyFactors : public testing::TestWithParam<Sizes> {};

TEST_P(ApyFactors, GFactorProductsGiveTheColumnsOfTheApyG) {
    const Sizes s = GetParam();
    ApyCase c = make_apy(s.nc, s.ny, test::test_seed("ApyFactors") + s.nc);
    hinverse_context ctx;
    ctx.variance_rule.serial_below = 0;
    i4 info = -1;
    CHOLESKY_APYG(c.rec, info, s.threads, ctx);
    ASSERT_EQ(info, 0);
    for (i4 k = 1; k <= c.n(); ++k) {
        Vec<r8> x(c.n() + 2, 0.0);  // two further elements stay as they are
        x(c.n() + 1) = 7.0;
        x(k) = 1.0;
        // The order matters: L' first and L second gives L(L'e), column k of L L'. The other order
        // would give a column of L'L, which is a different matrix.
        apyg_factor_ttimes_vector(c.rec, x);
        apyg_factor_times_vector(c.rec, x);
        for (i4 p = 1; p <= c.n(); ++p) EXPECT_NEAR(x(p), c.apyg[p - 1][k - 1], kTol) << p << "," << k;
        EXPECT_EQ(x(c.n() + 1), 7.0);
    }
    // The map L applied to the identity: L L' is the APY G, L is lower triangular.
    Mat<r8> L = identity(c.n());
    apyg_factor_times_matrix(c.rec, L);
    const Dense LL = times_transpose(L);
    for (i4 p = 1; p <= c.n(); ++p)
        for (i4 q = 1; q <= c.n(); ++q) {
            EXPECT_NEAR(LL[p - 1][q - 1], c.apyg[p - 1][q - 1], kTol);
            // Above the diagonal the value must be exactly zero, not just within kTol, since the
            // map may not write there at all.
            if (q > p) {
                EXPECT_EQ(L(p, q), 0.0);
            }
        }
    // Matrix and vector forms agree column by column; zero columns change nothing.
    Mat<r8> X(c.n(), 3);
    for (i8 e = 0; e < X.size(); ++e) X.vec()[e] = std::sin(1.0 + e);
    Mat<r8> Y = X;
    apyg_factor_ttimes_matrix(c.rec, Y);
    for (i4 col = 1; col <= 3; ++col) {
        Vec<r8> v(c.n());
        for (i4 p = 1; p <= c.n(); ++p) v(p) = X(p, col);
        apyg_factor_ttimes_vector(c.rec, v);
        for (i4 p = 1; p <= c.n(); ++p) EXPECT_NEAR(v(p), Y(p, col), 1e-14);
    }
    // A matrix with n rows and no columns is valid input and must pass the row check without a
    // stop.
    Mat<r8> none(c.n(), 0);
    apyg_factor_times_matrix(c.rec, none);
    EXPECT_EQ(none.size(), 0);
}

TEST_P(ApyFactors, GInverseFactorSolvesGiveTheColumnsOfTheApyG) {
    const Sizes s = GetParam();
    const ApyCase c = make_apy(s.nc, s.ny, test::test_seed("ApyFactors") + 100 + s.nc);
    ApyRecord w = inverse_blocks(c);
    i4 info = -1;
    cholesky_ApyGi(w, info);
    ASSERT_EQ(info, 0);
    // Noncore-first position of core-first position p.
    auto nf = [&](i4 p) { return p <= c.nc ? c.ny + p : p - c.nc; };
    for (i4 k = 1; k <= c.n(); ++k) {
        Vec<r8> x(c.n(), 0.0);
        // The inverse record works on noncore-first vectors, so both the unit element and the
        // result go through nf. With nc = 4 and ny = 5, core-first 1 is element 6 and core-first 5
        // is element 1.
        x(nf(k)) = 1.0;
        // With the inverse equal to F F', solving with F and then with F' applies the inverse of F
        // F', so x ends as column k of G.
        apygi_factor_solve_vector(w, x);
        apygi_factor_tsolve_vector(w, x);
        for (i4 p = 1; p <= c.n(); ++p) EXPECT_NEAR(x(nf(p)), c.apyg[p - 1][k - 1], kTol) << p << "," << k;
    }
    Mat<r8> X = identity(c.n()), X2 = identity(c.n());
    apygi_factor_solve_matrix(w, X);
    apygi_factor_solve_matrix2(w, X2);
    // Exact equality, without a tolerance: both matrix forms must give identical numbers.
    EXPECT_EQ(X, X2);
}

TEST_P(ApyFactors, FileOrderFormsAreExactCovarianceMaps) {
    const Sizes s = GetParam();
    ApyCase c = make_apy(s.nc, s.ny, test::test_seed("ApyFactors") + 200 + s.nc);
    // Taken before CHOLESKY_APYG works in place on c.rec, so the inverse blocks belong to the
    // unfactored case.
    ApyRecord w = inverse_blocks(c);
    i4 info = -1;
    CHOLESKY_APYG(c.rec, info);
    ASSERT_EQ(info, 0);
    cholesky_ApyGi(w, info);
    ASSERT_EQ(info, 0);
    // The APY G in file order.
    Vec<i4> pos(c.n());
    // pos inverts iperm: if core-first position 1 holds file animal 3, then iperm(1) = 3 and
    // pos(3) = 1. It lets the file-order loops below look up the core-first reference.
    for (i4 p = 1; p <= c.n(); ++p) pos(c.iperm(p)) = p;
    for (ApyRecord* rec : {&c.rec, &w}) {
        Mat<r8> M = identity(c.n());
        if (rec == &c.rec)
            apyg_factor_times_matrix_file_order(*rec, M);
        else
            apygi_factor_tsolve_matrix_file_order(*rec, M);
        // For the inverse record M is the inverse of F', so M M' is the inverse of F F', again G.
        // Both records can therefore share one reference.
        const Dense MM = times_transpose(M);
        for (i4 i = 1; i <= c.n(); ++i)
            for (i4 j = 1; j <= c.n(); ++j) EXPECT_NEAR(MM[i - 1][j - 1], c.apyg[pos(i) - 1][pos(j) - 1], kTol);
    }
}

TEST_P(ApyFactors, ReorderingsRoundTrip) {
    const Sizes s = GetParam();
    const ApyCase c = make_apy(s.nc, s.ny, 5);
    Vec<r8> x(c.n() + 1);
    // Each element holds its own index, so after a reordering the value tells where it came from.
    // The element past n must stay in place.
    for (i4 i = 1; i <= c.n() + 1; ++i) x(i) = i;
    const Vec<r8> x0 = x;
    apy_core_first_to_noncore_first(c.rec, x);
    // With nc = 4 the first element must now be 5, the first noncore animal in core-first order.
    for (i4 j = 1; j <= c.ny; ++j) EXPECT_EQ(x(j), c.nc + j);
    EXPECT_EQ(x(c.n() + 1), c.n() + 1);
    apy_noncore_first_to_core_first(c.rec, x);
    EXPECT_EQ(x, x0);
    Vec<r8> f(c.n());
    for (i4 i = 1; i <= c.n(); ++i) f(i) = 10.0 * i;
    const Vec<r8> f0 = f;
    apy_file_order_to_core_first(c.rec, f);
    for (i4 k = 1; k <= c.n(); ++k) EXPECT_EQ(f(k), 10.0 * c.iperm(k));
    apy_core_first_to_file_order(c.rec, f);
    EXPECT_EQ(f, f0);
}

// The sizes cover no noncore animals (5, 0) and a single core animal (1, 7), besides two ordinary
// mixes.
INSTANTIATE_TEST_SUITE_P(Sizes, ApyFactors,
                         testing::Values(Sizes{4, 5, 1}, Sizes{6, 3, 3}, Sizes{5, 0, 1}, Sizes{1, 7, 2}));

TEST(ApyFactorFailures, ANonPositiveConditionalVarianceIsAStatusNotAStop) {
    for (i4 threads : {1, 3}) {
        ApyCase c = make_apy(3, 6, 77);
        // Animal 2 has exactly its core-explained variance, animal 5 less.
        Dense gpp = zeros(3);
        // Copied out before the factorization, which overwrites the record's blocks.
        for (i4 i = 1; i <= 3; ++i)
            for (i4 k = 1; k <= 3; ++k) gpp[i - 1][k - 1] = c.rec.Gpp(i, k);
        const Dense gi = inverse(gpp);
        auto explained = [&](i4 j) {
            r8 t = 0;
            for (i4 i = 1; i <= 3; ++i)
                for (i4 k = 1; k <= 3; ++k) t += c.rec.Gpy(i, j) * gi[i - 1][k - 1] * c.rec.Gpy(k, j);
            return t;
        };
        // The conditional variance is gyy minus the explained part, so animal 2 comes out at
        // -0.001 and animal 5 at -0.5. Both fail, which tests which one is reported.
        c.rec.gyy(2) = explained(2) - 1e-3;
        c.rec.gyy(5) = explained(5) - 0.5;
        hinverse_context ctx;
        ctx.variance_rule.serial_below = 0;
        i4 info = -1;
        const test::Run r = test::run_captured([&] { CHOLESKY_APYG(c.rec, info, threads, ctx); });
        EXPECT_FALSE(r.stopped);
        // The status is the core count plus the index of the first failing noncore animal: 3 + 2 =
        // 5, not 3 + 5 = 8, with one thread and with three.
        EXPECT_EQ(info, 3 + 2);
        EXPECT_EQ(r.out.rfind("zero or negative Mendelian samplig=         2 -", 0), 0u) << r.out;
        // The length allows exactly one message line, so animal 5 must not print a second. The
        // digits are not compared here.
        EXPECT_EQ(r.out.size(), std::string("zero or negative Mendelian samplig=         2 -1.0000E-03\n").size());
        EXPECT_NEAR(c.rec.gyy(2), -1e-3, 1e-9);  // the conditional variance, no root taken
    }
}

TEST(ApyFactorFailures, ANonPositiveDefiniteCoreBlockIsTheLapackStatus) {
    ApyCase c = make_apy(4, 3, 78);
    // The first two leading minors stay positive and the third pivot becomes negative, hence
    // status 3.
    c.rec.Gpp(3, 3) = -1.0;
    const Mat<r8> gpy = c.rec.Gpy;
    i4 info = -1;
    CHOLESKY_APYG(c.rec, info);
    EXPECT_EQ(info, 3);
    // A failed core block must end the work before Gpy is touched.
    EXPECT_EQ(c.rec.Gpy, gpy);
}

TEST(ApyFactorFailures, AZeroOrNegativeGyyStopsBeforeAnyChange) {
    // NaN is in the list because a plain test for gyy <= 0 is false for it and would let it
    // through.
    for (r8 bad : {0.0, -0.25, std::nan("")}) {
        const ApyCase c = make_apy(3, 4, 79);
        ApyRecord w = inverse_blocks(c);
        w.gyy(3) = bad;
        const ApyRecord before = w;
        i4 info = -1;
        test::expect_stop([&] { cholesky_ApyGi(w, info); }, "cholesky_ApyGi: too small Gyy - stop.");
        EXPECT_EQ(w.Gpp, before.Gpp);
        EXPECT_EQ(w.Gpy, before.Gpy);
        // Element 3 is left out: it holds the bad value, and NaN never compares equal to itself.
        for (i4 j : {1, 2, 4}) EXPECT_EQ(w.gyy(j), before.gyy(j));
    }
}

TEST(ApyFactorFailures, BlocksOfTheWrongSizeStop) {
    ApyCase c = make_apy(3, 4, 80);
    c.rec.Gpy = Mat<r8>();  // kept on file, not in memory
    i4 info = -1;
    EXPECT_NE(test::stop_message([&] { CHOLESKY_APYG(c.rec, info); }), "<no stop>");
    // Five elements against the seven animals of d; longer vectors are accepted, shorter ones must
    // stop.
    Vec<r8> shortx(5);
    ApyCase d = make_apy(3, 4, 81);
    EXPECT_NE(test::stop_message([&] { apyg_factor_times_vector(d.rec, shortx); }), "<no stop>");
}

TEST(DenseFactors, CholeskyProductAndSolveAreExactCovarianceMaps) {
    const ApyCase c = make_apy(4, 5, 90);  // only its G is used
    const i4 n = c.n();
    densem Fg, Fi;
    Fg.n = Fi.n = n;
    Fg.x = Mat<r8>(n, n);
    Fi.x = Mat<r8>(n, n);
    const Dense gi = inverse(c.G);
    for (i4 i = 1; i <= n; ++i)
        for (i4 j = 1; j <= n; ++j) {
            Fg.x(i, j) = c.G[i - 1][j - 1];
            Fi.x(i, j) = gi[i - 1][j - 1];
        }
    i4 info = -1;
    dense_factor_cholesky(Fg, info);
    ASSERT_EQ(info, 0);
    dense_factor_cholesky(Fi, info);
    ASSERT_EQ(info, 0);
    for (i4 j = 2; j <= n; ++j)
        for (i4 i = 1; i < j; ++i) EXPECT_EQ(Fg.x(i, j), 0.0);
    Mat<r8> A = identity(n), B = identity(n), A2 = identity(n), B2 = identity(n);
    dense_factor_times_matrix(Fg, A);
    // Fi holds the factor of the inverse of G, so the transposed solve gives a B with B B' = G, as
    // the product with Fg does for A.
    dense_factor_tsolve_matrix(Fi, B);
    dense_factor_times_matrix2(Fg, A2);
    dense_factor_tsolve_matrix2(Fi, B2);
    EXPECT_EQ(A, A2);
    EXPECT_EQ(B, B2);
    const Dense AA = times_transpose(A), BB = times_transpose(B);
    for (i4 i = 0; i < n; ++i)
        for (i4 j = 0; j < n; ++j) {
            EXPECT_NEAR(AA[i][j], c.G[i][j], kTol);
            EXPECT_NEAR(BB[i][j], c.G[i][j], kTol);
        }
    // Same covariance, different draws.
    EXPECT_GT(std::fabs(A(n, 1) - B(n, 1)), 1e-6);
    // Not positive definite: the failing minor, and the upper triangle zero all the same.
    densem bad;
    bad.n = 3;
    bad.x = Mat<r8>(3, 3, 1.0);
    bad.x(1, 1) = 4.0;
    bad.x(2, 2) = 0.2;  // minor of order 2: 0.8 - 1 < 0
    dense_factor_cholesky(bad, info);
    EXPECT_EQ(info, 2);
    EXPECT_EQ(bad.x(1, 2), 0.0);
    EXPECT_EQ(bad.x(2, 3), 0.0);
    Mat<r8> wrong(n + 1, 2);
    EXPECT_NE(test::stop_message([&] { dense_factor_times_matrix(Fg, wrong); }), "<no stop>");
}

TEST(DenseFactors, OneCoreAnimalMultipliesOrDividesByItsFactor) {
    ApyRecord a;
    a.nCore = 1;
    a.nNoncore = 0;
    a.nGen = 1;
    a.iperm = Vec<i4>{1};
    a.Gpp = Mat<r8>(1, 1, 4.0);
    i4 info = -1;
    // g gets its own copy because the factorization overwrites Gpp, and a still needs the original
    // 4 below.
    ApyRecord g = a;
    CHOLESKY_APYG(g, info);
    ASSERT_EQ(info, 0);
    Mat<r8> B(1, 2, 3.0);
    // The factor of 4 is 2, so 3 becomes 6 here; the solve with the other record then divides by 2
    // and brings back 3.
    apyg_factor_times_matrix_file_order(g, B);
    EXPECT_EQ(B, Mat<r8>(1, 2, 6.0));
    cholesky_ApyGi(a, info);
    apygi_factor_tsolve_matrix_file_order(a, B);
    EXPECT_EQ(B, Mat<r8>(1, 2, 3.0));
}

}  // namespace
