// Correlation and R^2 limits, quantile and information criteria: hand-worked values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "stats/stats2.hpp"
#include "util/stop.hpp"
#include "dense/fixtures/test_kernels_util.hpp"

using namespace kx::stats;

namespace {
constexpr double z96 = 1.9600000381469727;
}  // namespace

TEST(CorCi, HandWorked) {
    // r = 0.8, z = ln 3, h = 1.96/sqrt(2)
    const std::vector<double> x{1, 2, 3, 4, 5}, y{2, 1, 4, 3, 5};
    double lo, up;
    cor_ci(x, y, lo, up);
    // The deviations give 8 / sqrt(10 * 10) = 0.8, and z = 0.5 * ln(1.8 / 0.2) = ln 3. With n = 5
    // the standard error is 1 / sqrt(n - 3) = sqrt(0.5); the limits are formed on the z scale and
    // taken back with tanh.
    const double z = std::log(3.0), h = std::sqrt(0.5) * z96;
    EXPECT_NEAR(lo, std::tanh(z - h), 1e-15);
    EXPECT_NEAR(up, std::tanh(z + h), 1e-15);
    EXPECT_NEAR(lo, -0.279664, 1e-6);
    EXPECT_NEAR(up, 0.986197, 1e-6);
    const std::vector<std::int32_t> xi{1, 2, 3, 4, 5}, yi{2, 1, 4, 3, 5};
    double li, ui;
    cor_ci(xi, yi, li, ui);
    EXPECT_NEAR(li, lo, 1e-15);
    EXPECT_NEAR(ui, up, 1e-15);
    const std::vector<float> xf{1, 2, 3, 4, 5}, yf{2, 1, 4, 3, 5};
    float lf, uf;
    cor_ci(xf, yf, lf, uf);
    EXPECT_NEAR(lf, lo, 1e-5);
    EXPECT_NEAR(uf, up, 1e-5);
    // strided view: every second element of a longer vector
    const std::vector<double> xs{1, 9, 2, 9, 3, 9, 4, 9, 5};
    double ls, us;
    // The view takes a pointer, a count of elements and a step, so the nines are skipped. The
    // values read are the same as before, hence exact equality.
    cor_ci(View<double>(xs.data(), 5, 2), View<double>(y.data(), 5), ls, us);
    EXPECT_EQ(ls, lo);
    EXPECT_EQ(us, up);
    const std::vector<double> y4{1, 2, 3, 4};
    EXPECT_EQ(kx::test::stop_message([&] { cor_ci(x, y4, lo, up); }), " Dimension mismatch in cor(x,y)");
}

TEST(R2Ci, HandWorked) {
    const std::vector<double> y{2, 1, 4, 3, 5}, x{1, 2, 3, 4, 5};
    double lo, up;
    r2_ci(y, x, lo, up);
    // R^2 = 0.64, A = 4, B = 192
    const double h = z96 * std::sqrt(4 * 0.64 * 0.36 * 0.36 * 4 / 192);
    EXPECT_NEAR(lo, 0.64 - h, 1e-15);
    EXPECT_NEAR(up, 0.64 + h, 1e-15);
    EXPECT_NEAR(lo, 0.477049, 1e-6);
    const std::vector<std::int32_t> yi{2, 1, 4, 3, 5}, xi{1, 2, 3, 4, 5};
    double li, ui;
    r2_ci(yi, xi, li, ui);
    EXPECT_NEAR(li, lo, 1e-15);
    EXPECT_NEAR(ui, up, 1e-15);
    // n = 3: A = 0, the limits collapse on R^2
    const std::vector<double> y3{1, 3, 2}, x3{1, 2, 3};
    r2_ci(y3, x3, lo, up);
    EXPECT_EQ(lo, up);
    // n = 2000: (n^2 - 1)(n + 3) is past the 32-bit range; computed in double
    std::vector<double> yb(2000), xb(2000);
    for (int i = 0; i < 2000; ++i) {
        xb[i] = i;
        // The added term runs over -6 to 6 and is small beside the range of 2000, so R^2 is near 1
        // and the interval narrow. The product in question is about 8.0e9; if it overflowed, the
        // square root could fail or the width be wrong.
        yb[i] = i + ((i * 7919) % 13) - 6.0;
    }
    r2_ci(yb, xb, lo, up);
    EXPECT_LT(lo, up);
    EXPECT_GT(lo, 0.9);
    EXPECT_LT(up - lo, 0.01);
    const std::vector<double> x4{1, 2, 3, 4};
    EXPECT_EQ(kx::test::stop_message([&] { r2_ci(y, x4, lo, up); }), " Dimension mismatch in b1(y,x)");
}

TEST(Quantile, PositionsAndKinds) {
    const std::vector<double> x5{10, 20, 30, 40, 50};
    EXPECT_EQ(quantile(x5, 0.0), 10);
    EXPECT_EQ(quantile(x5, 1.0), 50);
    EXPECT_EQ(quantile(x5, 0.5), 30);
    EXPECT_EQ(quantile(x5, 0.25), 20);
    const std::vector<double> x4{1, 2, 3, 4};
    // The position is t = p * (n - 1), counted from 0, and one element is returned without
    // interpolation: 3 here, not 2.5. For ten values t = 4.5 goes to 5, the sixth value.
    EXPECT_EQ(quantile(x4, 0.5), 3);  // t = 1.5 goes up
    std::vector<double> x10(10);
    for (int i = 0; i < 10; ++i) x10[i] = i + 1;
    EXPECT_EQ(quantile(x10, 0.5), 6);
    std::vector<double> x101(101);
    std::vector<float> f101(101);
    std::vector<std::int32_t> i101(101);
    for (int i = 0; i < 101; ++i) x101[i] = f101[i] = i101[i] = i + 1;
    // For 101 values p = 0.95 gives t = 95, the element 96. The same must hold in float, where
    // 0.95 is not exact.
    EXPECT_EQ(quantile(x101, 0.95), 96);
    EXPECT_EQ(quantile(f101, 0.95f), 96.0f);
    EXPECT_EQ(quantile(i101, 0.95), 96);
    const std::vector<double> one{7};
    EXPECT_EQ(quantile(one, 0.3), 7);
    const std::vector<double> xs{1, 0, 2, 0, 3, 0, 4, 0, 5};
    EXPECT_EQ(quantile(View<double>(xs.data(), 5, 2), 0.75), 4);
    // Both ends, 0 and 1, are accepted above; a position outside them stops and is not clamped.
    EXPECT_EQ(kx::test::stop_message([&] { quantile(x5, 1.5); }), " Position out of range in quantile");
}

TEST(InformationCriteria, HandWorked) {
    const std::vector<double> x{1, 2, 3, 4}, y{1, 3, 2, 4};
    // The fitted slope is 4 / 5 = 0.8, so the residual sum of squares is 5 - 16 / 5 = 1.8, and 1.8
    // / 4 = 0.45. Two coefficients are counted: the penalty is 2 * 2 for aic and 2 * ln 4 for bic.
    EXPECT_NEAR(aic(y, x), 4 * std::log(0.45) + 4, 1e-14);
    EXPECT_NEAR(bic(y, x), 4 * std::log(0.45) + 2 * std::log(4.0), 1e-14);
    EXPECT_NEAR(aic(y, x), 0.805969, 1e-6);
    EXPECT_NEAR(bic(y, x), -0.421442, 1e-6);
    const std::vector<std::int32_t> xi{1, 2, 3, 4}, yi{1, 3, 2, 4};
    EXPECT_NEAR(aic(yi, xi), aic(y, x), 1e-15);
    const std::vector<float> xf{1, 2, 3, 4}, yf{1, 3, 2, 4};
    EXPECT_NEAR(aic(yf, xf), 0.805969f, 1e-5);
    EXPECT_NEAR(bic(yf, xf), -0.421442f, 1e-5);
    const std::vector<double> xe{1, 2, 3}, ye{3, 5, 7};
    // The points lie exactly on y = 2x + 1, so the residual sum is 0 and its logarithm minus
    // infinity. A perfect fit is returned as that value and is not an error.
    EXPECT_EQ(aic(ye, xe), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(bic(ye, xe), -std::numeric_limits<double>::infinity());
    const std::vector<double> y5{1, 2, 3, 4, 5};
    EXPECT_EQ(kx::test::stop_message([&] { aic(y5, x); }), " Dimension mismatch in b1(y,x)");
}
