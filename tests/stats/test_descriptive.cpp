// Descriptive statistics against hand-worked values and a numpy/scipy fixture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "stats/descriptive.hpp"
#include "util/fio.hpp"
#include "util/stop.hpp"
#include "dense/fixtures/test_la_util.hpp"

namespace {

#include "data/descriptive_ref.inc"

using namespace kx::stats;

using kx::test::captured;
using kx::test::expect_stop;

// Passed as a percentile position further down. NaN compares false with everything, so a range
// check written as two rejecting comparisons would let it through.
const double nan = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------- typed: three kinds

template <class T>
class Kinds : public testing::Test {};
using KindTypes = testing::Types<std::int32_t, float, double>;
// Each TYPED_TEST on Kinds below runs once per listed type, so the expected values must hold for
// int32, float and double inputs alike.
TYPED_TEST_SUITE(Kinds, KindTypes);

TYPED_TEST(Kinds, HandWorkedMomentsAndLine) {
    using T = TypeParam;
    using W = Work<T>;
    // Work<T> is the type results are computed in: float stays float, while int32 and double both
    // use double, so integer data are not averaged in integer arithmetic.
    static_assert(std::is_same_v<W, std::conditional_t<std::is_same_v<T, float>, float, double>>);
    const std::vector<T> x{1, 2, 3}, y{3, 5, 7};
    // The bounds sit close to the rounding of each type: adjacent floats just above 2 are about
    // 2.4e-7 apart, adjacent doubles about 4.4e-16.
    const double tol = std::is_same_v<T, float> ? 2e-7 : 1e-15;
    EXPECT_NEAR(mean(x), 2.0, tol);
    // Without a second argument the divisor is n: the deviations -1, 0, 1 have squares summing to
    // 2, and 2 / 3 is expected. With one, the divisor is n - 1 and the result is 1.
    EXPECT_NEAR(var(x), 2.0 / 3.0, tol);
    EXPECT_NEAR(var(x, true), 1.0, tol);
    EXPECT_NEAR(var(x, 0), 1.0, tol);  // presence alone selects n - 1
    EXPECT_NEAR(sd(x), 0.816496580927726, tol);
    // Passing false still counts as passing the argument, so this is sqrt(2 / 2) = 1 and not the
    // 0.816 of the line above.
    EXPECT_NEAR(sd(x, false), 1.0, tol);
    // cov divides by n: (-1)(-2) + 0 + (1)(2) = 4, over 3. covar, tested further down, divides by
    // n - 1.
    EXPECT_NEAR(cov(x, y), 4.0 / 3.0, tol);
    // The response comes first and the predictor second. For y on x the slope is 4 / 2 = 2 and the
    // intercept 5 - 2 * 2 = 1; swapped, they are 4 / 8 = 0.5 and 2 - 0.5 * 5 = -0.5.
    EXPECT_NEAR(b1(y, x), 2.0, tol);
    EXPECT_NEAR(b0(y, x), 1.0, tol);
    EXPECT_NEAR(b1(x, y), 0.5, tol);
    EXPECT_NEAR(b0(x, y), -0.5, tol);
    EXPECT_NEAR(cor(x, y), 1.0, tol);
    static_assert(std::is_same_v<decltype(mean(x)), W>);
}

TYPED_TEST(Kinds, RegressionWorkedExample) {
    using T = TypeParam;
    // Both means are 3, the cross products sum to 8 and the squares of x to 10, so the slope is
    // 0.8 and the intercept 3 - 0.8 * 3 = 0.6.
    const std::vector<T> y{1, 3, 2, 5, 4}, x{1, 2, 3, 4, 5};
    const double tol = std::is_same_v<T, float> ? 2e-6 : 1e-14;
    const auto f = yhat(y, x);
    ASSERT_EQ(f.size(), 5);
    const double expect[] = {1.4, 2.2, 3.0, 3.8, 4.6};
    // The fitted values are indexed from 1, the plain array from 0.
    for (int i = 1; i <= 5; ++i) EXPECT_NEAR(f(i), expect[i - 1], tol);
    // The residuals -0.4, 0.8, -1, 1.2, -0.6 have squares summing to 3.6. Dividing by n - 2 = 3
    // gives 1.2, and 1 - 3.6 / 10 gives the 0.64 of r2.
    EXPECT_NEAR(var_e(y, x), 1.2, tol);
    EXPECT_NEAR(r2(y, x), 0.64, tol);
}

TYPED_TEST(Kinds, ConfidenceLimits) {
    using T = TypeParam;
    using W = Work<T>;
    // Slope 0.8, intercept 0.5, residual variance 1.8 / 2 = 0.9. The slope's standard error is
    // sqrt(0.9 / 5) = 0.42426, and the expected limits lie 1.96 of these either side: the normal
    // quantile, not Student's t for 2 degrees of freedom. The intercept's is sqrt(0.9 * (1/4 +
    // 6.25/5)) = 1.1619, with the same factor.
    const std::vector<T> x{1, 2, 3, 4}, y{1, 3, 2, 4};
    const double tol = std::is_same_v<T, float> ? 2e-6 : 1e-11;
    W lo{}, hi{};
    b1_ci(y, x, lo, hi);
    EXPECT_NEAR(lo, -0.0315575908598, tol);
    EXPECT_NEAR(hi, 1.63155759086, tol);
    b0_ci(y, x, lo, hi);
    EXPECT_NEAR(lo, -1.77731425189, tol);
    EXPECT_NEAR(hi, 2.77731425189, tol);
    // exact line: both limits equal the estimate
    const std::vector<T> ye{3, 5, 7, 9};
    b1_ci(ye, x, lo, hi);
    EXPECT_NEAR(lo, 2.0, tol);
    EXPECT_NEAR(hi, 2.0, tol);
    b0_ci(ye, x, lo, hi);
    EXPECT_NEAR(lo, 1.0, 5 * tol);
    EXPECT_NEAR(hi, 1.0, 5 * tol);
}

// b0, yhat, var_e, r2 and b0_ci are all expected to stop with the text of b1, so moving the length
// check into them, or rewording it, changes what callers see.
TYPED_TEST(Kinds, UnequalLengthsStopWithTheOperationsText) {
    using T = TypeParam;
    const std::vector<T> a{1, 2, 3}, b{1, 2}, e{};
    expect_stop([&] { cov(a, b); }, " Dimension mismatch in cov(x,y)");
    expect_stop([&] { cor(a, e); }, " Dimension mismatch in cor(x,y)");
    expect_stop([&] { b1(a, b); }, " Dimension mismatch in b1(y,x)");
    expect_stop([&] { b0(b, a); }, " Dimension mismatch in b1(y,x)");
    expect_stop([&] { yhat(a, b); }, " Dimension mismatch in b1(y,x)");
    expect_stop([&] { var_e(b, a); }, " Dimension mismatch in b1(y,x)");
    expect_stop([&] { r2(a, b); }, " Dimension mismatch in b1(y,x)");
    // Recognisable starting values show that the stop comes before either output is written.
    Work<T> lo = 7, hi = 8;
    expect_stop([&] { b0_ci(a, b, lo, hi); }, " Dimension mismatch in b1(y,x)");
    EXPECT_EQ(lo, Work<T>(7));
    EXPECT_EQ(hi, Work<T>(8));
}

// Empty or constant input is not refused here: the sums come out as zero and the division decides.
// 0 / 0 gives NaN, and zero over a negative divisor gives -0.
TYPED_TEST(Kinds, DegenerateDataFollowIeee) {
    using T = TypeParam;
    const std::vector<T> one{5}, none{}, c{2, 2, 2}, y{1, 2, 4};
    EXPECT_EQ(var(one), 0);
    EXPECT_TRUE(std::isnan(var(one, 1)));
    EXPECT_TRUE(std::isnan(mean(none)));
    EXPECT_TRUE(std::isnan(var(none)));
    const auto v = var(none, 1);
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(std::signbit(v));  // 0 / -1
    EXPECT_TRUE(std::isnan(cov(none, none)));
    EXPECT_TRUE(std::isnan(cor(none, none)));
    EXPECT_EQ(cov(c, y), 0);
    // A constant predictor has no spread, so the slope is 0 / 0, and the intercept built from it
    // is NaN too.
    EXPECT_TRUE(std::isnan(b1(y, c)));
    EXPECT_TRUE(std::isnan(b0(y, c)));
    EXPECT_TRUE(std::isnan(cor(c, y)));
    EXPECT_EQ(yhat(none, none).size(), 0);
    // The divisor is n - 2 = -2, hence -0. Since -0 == 0 is true, the sign needs its own check.
    const auto ve = var_e(none, none);
    EXPECT_EQ(ve, 0);
    EXPECT_TRUE(std::signbit(ve));
    EXPECT_TRUE(std::isnan(r2(none, none)));
    Work<T> lo{}, hi{};
    b1_ci(none, none, lo, hi);
    EXPECT_TRUE(std::isnan(lo) && std::isnan(hi));
}

// ---------------------------------------------------------------- fixture

TEST(Descriptive, DoubleAgainstNumpy) {
    const std::vector<double> x(ref_x, ref_x + ref_n), y(ref_y, ref_y + ref_n);
    EXPECT_NEAR(mean(x), rd_mean, 1e-13);
    EXPECT_NEAR(var(x), rd_var0, 1e-12);
    EXPECT_NEAR(var(x, 1), rd_var1, 1e-12);
    EXPECT_NEAR(sd(x), rd_sd0, 1e-13);
    EXPECT_NEAR(sd(x, 1), rd_sd1, 1e-13);
    EXPECT_NEAR(cov(x, y), rd_cov, 1e-12);
    EXPECT_NEAR(b1(y, x), rd_b1, 1e-13);
    EXPECT_NEAR(b0(y, x), rd_b0, 1e-12);
    EXPECT_NEAR(cor(x, y), rd_cor, 1e-14);
    EXPECT_NEAR(var_e(y, x), rd_var_e, 1e-12);
    EXPECT_NEAR(r2(y, x), rd_r2, 1e-13);
    const auto f = yhat(y, x);
    for (int i = 1; i <= ref_n; ++i) EXPECT_NEAR(f(i), rd_fit[i - 1], 1e-12);
    double lo = 0, hi = 0;
    b1_ci(y, x, lo, hi);
    EXPECT_NEAR(lo, rd_b1_lo, 1e-12);
    EXPECT_NEAR(hi, rd_b1_hi, 1e-12);
    b0_ci(y, x, lo, hi);
    EXPECT_NEAR(lo, rd_b0_lo, 1e-12);
    EXPECT_NEAR(hi, rd_b0_hi, 1e-12);
}

TEST(Descriptive, IntegerAndSingleAgainstNumpy) {
    // The ri_ references belong to the integer data and the rd_ ones to the double data.
    const std::vector<std::int32_t> xi(ref_xi, ref_xi + ref_n), yi(ref_yi, ref_yi + ref_n);
    EXPECT_NEAR(mean(xi), ri_mean, 1e-13);
    EXPECT_NEAR(var(xi, 1), ri_var1, 1e-10);
    EXPECT_NEAR(b1(yi, xi), ri_b1, 1e-13);
    EXPECT_NEAR(b0(yi, xi), ri_b0, 1e-11);
    EXPECT_NEAR(r2(yi, xi), ri_r2, 1e-13);
    double lo = 0, hi = 0;
    b0_ci(yi, xi, lo, hi);
    EXPECT_NEAR(lo, ri_b0_lo, 1e-10);
    EXPECT_NEAR(hi, ri_b0_hi, 1e-10);
    // single precision: the same data to single-precision accuracy
    std::vector<float> xf(ref_x, ref_x + ref_n), yf(ref_y, ref_y + ref_n);
    // Each value was rounded to float on the way in, so the double references can only be met to
    // about float accuracy.
    EXPECT_NEAR(mean(xf), rd_mean, 1e-5);
    EXPECT_NEAR(var(xf, 1), rd_var1, 1e-4);
    EXPECT_NEAR(cor(xf, yf), rd_cor, 1e-5);
    EXPECT_NEAR(r2(yf, xf), rd_r2, 1e-5);
}

TEST(Descriptive, StridedViewReadsEverySecondElement) {
    const double raw[] = {1, 9, 2, 9, 3, 9};
    // The arguments are start, number of elements and step: elements 0, 2 and 4 are read, giving
    // 1, 2, 3. The 3 counts elements read, not the array length, and any 9 picked up by mistake
    // would shift every result.
    const View<double> x(raw, 3, 2);
    const std::vector<double> y{3, 5, 7};
    EXPECT_DOUBLE_EQ(mean(x), 2.0);
    EXPECT_DOUBLE_EQ(var(x, 1), 1.0);
    EXPECT_DOUBLE_EQ(b1(View<double>(y), x), 2.0);
    EXPECT_DOUBLE_EQ(cor(x, View<double>(y)), 1.0);
    // y = -x
    const std::vector<double> a{1.5, -2, 7, 0.25}, b{-1.5, 2, -7, -0.25};
    EXPECT_DOUBLE_EQ(cor(a, b), -1.0);
    EXPECT_DOUBLE_EQ(b1(b, a), -1.0);
}

// ---------------------------------------------------------------- double routines

TEST(Descriptive, CovarCorrAndGivenVariances) {
    const std::vector<double> x{1, 2, 3}, y{3, 5, 7};
    // covar divides by n - 1, so the cross product sum 4 gives 4 / 2 = 2.
    EXPECT_DOUBLE_EQ(covar(x, y), 2.0);
    EXPECT_DOUBLE_EQ(corr(x, y), 1.0);
    EXPECT_DOUBLE_EQ(corr_centered(x, y), 1.0);
    // Supplied variances are used as given and the result is not limited to 1: 2 / sqrt(1 * 1) =
    // 2. The data's own variances, 1 and 4, would give 2 / sqrt(4) = 1.
    EXPECT_DOUBLE_EQ(corr(x, y, {}, 1.0, 1.0), 2.0);
    const std::vector<double> xv(ref_x, ref_x + ref_n), yv(ref_y, ref_y + ref_n);
    // The reference covariance is over n, so it is rescaled by n / (n - 1) to match covar.
    EXPECT_NEAR(covar(xv, yv), rd_cov * ref_n / (ref_n - 1), 1e-12);
    EXPECT_NEAR(corr(xv, yv), rd_cor, 1e-13);
    EXPECT_NEAR(corr_centered(xv, yv), rd_cor, 1e-14);
    // A single pair leaves 0 / 0.
    EXPECT_TRUE(std::isnan(covar(std::vector<double>{1}, std::vector<double>{2})));
}

// The verbosity argument of corr and corr_centered is optional, and a call that omits it uses the
// last one given to that same function. The calls therefore depend on their order.
TEST(Descriptive, CorrVerbositySettingsAreRememberedSeparately) {
    const std::vector<double> c{2, 2, 2}, y{1, 2, 4};
    const std::string first = " " "    Variance of 1st is Zero !!\n", second = " " "    Variance of 2nd is Zero !!\n";
    double r = 1;
    EXPECT_EQ(captured([&] { r = corr(c, y, true); }), first);
    EXPECT_EQ(r, 0.0);
    EXPECT_EQ(captured([&] { r = corr(c, c); }), first + second);
    EXPECT_EQ(captured([&] { r = corr(y, c); }), second);
    EXPECT_EQ(captured([&] { r = corr_centered(c, c); }), first + second);
    EXPECT_EQ(captured([&] { r = corr(c, y, false); }), "");
    EXPECT_EQ(captured([&] { r = corr(c, y); }), "");
    // corr was silenced two calls earlier, yet corr_centered still prints, because it keeps a flag
    // of its own.
    EXPECT_EQ(captured([&] { r = corr_centered(c, y); }), first);
    EXPECT_EQ(captured([&] { r = corr_centered(c, y, false); }), "");
    // Both flags were left false and live in the default state, which outlasts this test, so they
    // are switched back on for the next check and for later tests.
    corr(c, y, true);
    corr_centered(c, y, true);
    std::vector<double> none;
    // Empty vectors take the zero variance path: both messages and a result of 0, where the
    // templated cor gives NaN.
    EXPECT_EQ(captured([&] { r = corr(none, none); }), first + second);
    EXPECT_EQ(r, 0.0);
}

TEST(Descriptive, UnequalLengthsPrintAndNeverReadPastTheShorter) {
    const std::vector<double> x{1, 2, 3, 4}, y{1, 2, 3};
    double r = 0;
    // corr reports the mismatch and then covar reports it again from within the same call.
    // corr_centered prints a single line, under the name corr.
    EXPECT_EQ(captured([&] { r = corr(x, y); }),
              " lengths of x and y differ, corr\n lengths of x and y differ, covar\n");
    EXPECT_TRUE(std::isnan(r));
    EXPECT_EQ(captured([&] { r = corr_centered(x, y); }), " lengths of x and y differ, corr\n");
    EXPECT_TRUE(std::isnan(r));
    EXPECT_EQ(captured([&] { r = covar(y, x); }), " lengths of x and y differ, covar\n");
    EXPECT_TRUE(std::isnan(r));
}

TEST(Descriptive, QuicksortDescending) {
    std::vector<double> a{3, 1, 2, 3, 0};
    quicksort_descending(a);
    EXPECT_EQ(a, (std::vector<double>{3, 3, 2, 1, 0}));
    std::vector<double> b{5, 1, 3, 2, 0};
    // Bounds start at 1 and include both ends: 2 to 4 covers 1, 3, 2, which become 3, 2, 1.
    quicksort_descending(b, 2, 4);
    EXPECT_EQ(b, (std::vector<double>{5, 3, 2, 1, 0}));
    std::vector<double> c{1, 2, 3};
    // A first position beyond the last is an empty range and leaves the data alone, whereas a
    // bound outside 1 to n stops.
    quicksort_descending(c, 3, 2);
    EXPECT_EQ(c, (std::vector<double>{1, 2, 3}));
    expect_stop([&] { quicksort_descending(c, 0, 3); }, kx::fio::list_text("quicksort_descending: range", 0LL, " to", 3LL, " outside 1 to", 3LL));
    // large inputs of the shapes that make a naive quicksort recurse deeply
    for (int shape = 0; shape < 3; ++shape) {
        std::vector<double> v(300000);
        // Shape 0 is ascending, the exact reverse of the wanted order; shape 1 is all equal; shape
        // 2 repeats 1000 distinct values 300 times each.
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = shape == 0 ? double(i) : shape == 1 ? 1.0 : double((i * 7919) % 1000);
        std::vector<double> ref = v;
        std::sort(ref.begin(), ref.end(), std::greater<>());
        quicksort_descending(v);
        EXPECT_EQ(v, ref) << "shape " << shape;
    }
}

TEST(Descriptive, MedianPercentileAndSummaries) {
    EXPECT_EQ(median(std::vector<double>{3, 1, 2}), 2.0);
    std::vector<double> m4{4, 1, 3, 2};
    EXPECT_EQ(median(m4), 2.5);
    // median must leave the caller's vector in its original order.
    EXPECT_EQ(m4, (std::vector<double>{4, 1, 3, 2}));
    EXPECT_EQ(median(std::vector<double>{7.5}), 7.5);
    std::vector<double> h(100);
    std::iota(h.begin(), h.end(), 1.0);
    // The fraction counts from the largest value down: 0.1 of 100 is position 10 in descending
    // order, which holds 91. So 0.01 gives the maximum and 1.0 the minimum.
    EXPECT_EQ(percentile(h, 0.1), 91.0);
    EXPECT_EQ(percentile(h, 0.5), 51.0);
    EXPECT_EQ(percentile(h, 0.01), 100.0);
    EXPECT_EQ(percentile(h, 1.0), 1.0);
    const std::vector<double> v(ord_v, ord_v + 150);
    EXPECT_DOUBLE_EQ(median(v), ord_median);
    EXPECT_EQ(percentile(v, 0.05), ord_pct_5);
    EXPECT_EQ(percentile(v, 0.1), ord_pct_10);
    EXPECT_EQ(percentile(v, 0.5), ord_pct_50);
    EXPECT_EQ(percentile(v, 0.9), ord_pct_90);
    EXPECT_EQ(percentile(v, 1.0), ord_pct_100);
    // The order is min, median, mean, max: 1, (2 + 3) / 2, 16 / 4, 10.
    const auto s = vector_summary(std::vector<double>{1, 2, 3, 10});
    EXPECT_EQ(s, (std::array<double, 4>{1, 2.5, 4, 10}));
    const auto e = vector_summary(std::vector<double>{});
    // With no elements, min and max are the opposite extremes of double, so min exceeds max. The
    // mean is 0 here, although mean() of an empty vector is NaN.
    EXPECT_EQ(e[0], std::numeric_limits<double>::max());
    EXPECT_TRUE(std::isnan(e[1]));
    EXPECT_EQ(e[2], 0.0);
    EXPECT_EQ(e[3], -std::numeric_limits<double>::max());
    kx::Mat<double> a(2, 2);
    a(1, 1) = 1; a(1, 2) = 2; a(2, 1) = 3; a(2, 2) = 4;
    const auto t = matrix_summary_values(a);
    // Row 1 summarises the diagonal 1 and 4. Row 2 is all 2 because only a(1, 2), above the
    // diagonal, enters it; a(2, 1) = 3 does not.
    const double row1[] = {1, 2.5, 2.5, 4}, row2[] = {2, 2, 2, 2};
    for (int c = 1; c <= 4; ++c) {
        EXPECT_EQ(t(1, c), row1[c - 1]);
        EXPECT_EQ(t(2, c), row2[c - 1]);
    }
}

TEST(Descriptive, PercentileAndMedianRefuseBadPositions) {
    std::vector<double> h(100);
    std::iota(h.begin(), h.end(), 1.0);
    double r = 1;
    // Fewer than 100 values give a message and 0, not the NaN used for a bad position.
    EXPECT_EQ(captured([&] { r = percentile(std::vector<double>(99, 1.0), 0.5); }),
              " less than n=100 to compute percentile, returning 0\n");
    EXPECT_EQ(r, 0.0);
    // With n = 100 these ask for positions 0, 0.5, 102, -100 and none at all. 0.5 is refused, not
    // rounded up to 1.
    for (double p : {0.0, 0.005, 1.02, -1.0, nan}) {
        const std::string out = captured([&] { r = percentile(h, p); });
        EXPECT_TRUE(std::isnan(r)) << p;
        EXPECT_NE(out.find("percentile position outside 1..n"), std::string::npos) << p;
    }
    EXPECT_NE(captured([&] { r = median(std::vector<double>{}); }).find("median of an empty vector"), std::string::npos);
    EXPECT_TRUE(std::isnan(r));
}

TEST(Descriptive, MatrixSummaryLines) {
    kx::Mat<double> id(3, 3, 0.0);
    for (int i = 1; i <= 3; ++i) id(i, i) = 1.0;
    // Each number fills a column of 20 characters with ten decimals.
    const std::string one = "        1.0000000000", zero = "        0.0000000000";
    EXPECT_EQ(captured([&] { matrix_summary(id); }),
              "diagonal min, median, mean, max\n" + one + one + one + one + "\noffdiagonal min, median, mean, max\n" + zero +
                  zero + zero + zero + "\n");
    // 1e9 with ten decimals needs 21 characters, one more than the column holds, so asterisks are
    // printed instead.
    kx::Mat<double> big(1, 1, 1e9);
    const std::string out = captured([&] { matrix_summary(big); });
    EXPECT_NE(out.find(std::string(20, '*')), std::string::npos);
}

// ---------------------------------------------------------------- accumulator

TEST(Accumulator, HandWorkedSequences) {
    stat_accumulator acc;
    stat_accumulator_add(std::vector<double>{1.0}, acc);  // not set up: ignored
    EXPECT_EQ(acc.nobs, 0);
    stat_accumulator_init(acc, 1);
    stat_accumulator_add(std::vector<double>{1.0}, acc);
    EXPECT_EQ(acc.xmean(1), 1.0);
    // One observation gives a variance of 0 rather than 0 / 0, but skewness and kurtosis, which
    // divide by the spread, are NaN.
    EXPECT_EQ(acc.xvar(1), 0.0);
    EXPECT_EQ(acc.xmin(1), 1.0);
    EXPECT_EQ(acc.xmax(1), 1.0);
    EXPECT_TRUE(std::isnan(acc.xskew(1)) && std::isnan(acc.xkurt(1)));
    stat_accumulator_add(std::vector<double>{2.0}, acc);
    EXPECT_DOUBLE_EQ(acc.xvar(1), 0.5);
    // Excess kurtosis is n * m4 / m2^2 - 3. For 1 and 2, m2 = 0.5 and m4 = 0.125, so 2 * 0.125 /
    // 0.25 - 3 = -2.
    EXPECT_DOUBLE_EQ(acc.xkurt(1), -2.0);
    stat_accumulator_add(std::vector<double>{3.0}, acc);
    EXPECT_EQ(acc.nobs, 3);
    EXPECT_DOUBLE_EQ(acc.xmean(1), 2.0);
    EXPECT_DOUBLE_EQ(acc.xvar(1), 1.0);
    EXPECT_DOUBLE_EQ(acc.xcov(1, 1), 1.0);
    // xm2, xm3 and xm4 hold sums of powers of the deviations, not averages: for 1, 2, 3 the
    // squares add up to 2, and xvar is 2 / (3 - 1) = 1.
    EXPECT_DOUBLE_EQ(acc.xm2(1), 2.0);
    EXPECT_NEAR(acc.xm3(1), 0.0, 1e-15);
    EXPECT_DOUBLE_EQ(acc.xm4(1), 2.0);
    EXPECT_NEAR(acc.xskew(1), 0.0, 1e-15);
    EXPECT_DOUBLE_EQ(acc.xkurt(1), -1.5);
    // The mean moves to 4 and the deviations become -3, -2, -1, 6, so the sums must be re-centred
    // and not just added to. They give 50, 180 and 1394; skewness is sqrt(4) * 180 / 50^1.5 and
    // kurtosis 4 * 1394 / 2500 - 3.
    stat_accumulator_add(std::vector<double>{10.0}, acc);
    EXPECT_DOUBLE_EQ(acc.xmean(1), 4.0);
    EXPECT_NEAR(acc.xvar(1), 50.0 / 3.0, 1e-13);
    EXPECT_NEAR(acc.xm2(1), 50.0, 1e-12);
    EXPECT_NEAR(acc.xm3(1), 180.0, 1e-11);
    EXPECT_NEAR(acc.xm4(1), 1394.0, 1e-10);
    EXPECT_NEAR(acc.xskew(1), 1.0182337649086284, 1e-14);
    EXPECT_NEAR(acc.xkurt(1), -0.7696, 1e-14);
    // init with n < 1 keeps everything; with n >= 1 starts over
    stat_accumulator_init(acc, 0);
    EXPECT_EQ(acc.nobs, 4);
    stat_accumulator_init(acc, 2);
    EXPECT_EQ(acc.nobs, 0);
    EXPECT_EQ(acc.nvar, 2);
    // Only the first nvar = 2 values of an observation are used and the trailing 99 is ignored. An
    // observation that is too short stops instead.
    for (double v : {1.0, 2.0, 3.0}) stat_accumulator_add(std::vector<double>{v, 2 * v, 99.0}, acc);
    EXPECT_DOUBLE_EQ(acc.xcov(1, 1), 1.0);
    EXPECT_DOUBLE_EQ(acc.xcov(1, 2), 2.0);
    EXPECT_DOUBLE_EQ(acc.xcov(2, 1), 2.0);
    EXPECT_DOUBLE_EQ(acc.xcov(2, 2), 4.0);
    EXPECT_DOUBLE_EQ(acc.xvar(2), 4.0);
    expect_stop([&] { stat_accumulator_add(std::vector<double>{1.0}, acc); },
                kx::fio::list_text("stat_accumulator_add: observation has", 1LL, " values, needs", 2LL));
    stat_accumulator_free(acc);
    EXPECT_EQ(acc.nvar, 0);
    // After the free the accumulator counts as not set up, so additions are ignored until the next
    // init.
    stat_accumulator_add(std::vector<double>{1.0, 2.0}, acc);
    EXPECT_EQ(acc.nobs, 0);
    stat_accumulator_init(acc, 1);
    // All values are negative, so a maximum that started from 0 would show up here.
    for (double v : {-5.0, -2.0, -7.0}) stat_accumulator_add(std::vector<double>{v}, acc);
    EXPECT_EQ(acc.xmin(1), -7.0);
    EXPECT_EQ(acc.xmax(1), -2.0);
}

TEST(Accumulator, AgainstScipyMoments) {
    stat_accumulator acc;
    stat_accumulator_init(acc, 3);
    // Observations are stored one after another, three values each, so observation r starts at 3 *
    // r.
    for (int r = 0; r < 25; ++r) stat_accumulator_add(View<double>(acc_obs + 3 * r, 3), acc);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_NEAR(acc.xmean(i), acc_mean[i - 1], 1e-13);
        EXPECT_NEAR(acc.xvar(i), acc_var[i - 1], 1e-12);
        EXPECT_NEAR(acc.xm2(i), acc_m2[i - 1], 1e-11);
        EXPECT_NEAR(acc.xm3(i), acc_m3[i - 1], 1e-10);
        EXPECT_NEAR(acc.xm4(i), acc_m4[i - 1], 1e-9);
        EXPECT_NEAR(acc.xskew(i), acc_skew[i - 1], 1e-12);
        EXPECT_NEAR(acc.xkurt(i), acc_kurt[i - 1], 1e-12);
        for (int j = 1; j <= 3; ++j) EXPECT_NEAR(acc.xcov(i, j), acc_cov[(i - 1) + 3 * (j - 1)], 1e-12);
    }
}

}  // namespace

TEST(Descriptive, CorrSettingsStayInThePassedState) {
    const std::vector<double> x{1.0, 1.0, 1.0}, y{1.0, 2.0, 4.0};
    stats_state own;
    // The default flag may have been changed by earlier tests, so it is compared with its value on
    // entry and not with a fixed one.
    const bool default_before = stats_default_state().corr_verbose;
    const std::string quiet = captured([&] { EXPECT_EQ(corr(x, y, false, {}, {}, own), 0.0); });
    EXPECT_EQ(quiet, "");
    EXPECT_FALSE(own.corr_verbose);
    EXPECT_EQ(stats_default_state().corr_verbose, default_before);
    // The remembered setting holds for the next call on the same state.
    EXPECT_EQ(captured([&] { (void)corr(x, y, std::nullopt, {}, {}, own); }), "");
    // corr_centered keeps its own flag in the same state object, so it has to be silenced
    // separately from corr.
    EXPECT_EQ(captured([&] { (void)corr_centered(x, y, false, own); }), "");
    EXPECT_FALSE(own.corr_centered_verbose);
}
