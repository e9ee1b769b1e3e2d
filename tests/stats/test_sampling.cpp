// Sampling module: scalar draws, normal functions, truncated normal, liabilities,
// multivariate normal, Wishart and partitioned draws.  Moments are checked against
// theory within a few standard errors at fixed seeds; reference values from scipy.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "stats/rng.hpp"
#include "stats/fixtures/rng_test_util.hpp"
#include "stats/sampling.hpp"
#include "util/stop.hpp"
#include "dense/fixtures/test_kernels_util.hpp"

using namespace kx::sampling;
using kx::i4;
using kx::Mat;
using kx::r8;
using kx::Vec;

namespace {

// The samplers draw from the default generator state unless given their own, so that state is
// reset around each test. A seed set in one test then cannot reach another.
struct Sampling : ::testing::Test {
    void SetUp() override { kx::randgen::reset_state(); }
    void TearDown() override { kx::randgen::reset_state(); }
};


// Running sums for a mean and a variance with divisor n. The count is a double, so the divisions
// are not integer ones; with nothing added both results are NaN.
struct Stat {
    double n = 0, s = 0, ss = 0;
    void add(double x) {
        n += 1;
        s += x;
        ss += x * x;
    }
    double mean() const { return s / n; }
    double var() const { return ss / n - mean() * mean(); }
};

// Reads the current seed pair without drawing. Comparing two readings shows whether a call
// consumed random numbers, which a returned value alone cannot. The state must be initialised
// first, because GETSD stops otherwise.
std::pair<i4, i4> seeds() {
    i4 a, b;
    kx::randgen::GETSD(a, b);
    return {a, b};
}

}  // namespace

TEST_F(Sampling, SeedAndUniforms) {
    set_seed(12345);
    // set_seed(12345) puts the same number in both seeds, and the first integer is then
    // 2139113652. As a float it rounds to 2139113600, and dividing by 2^31 gives this value. The
    // uniforms are thus single-precision numbers widened to double, and a double-precision scaling
    // would fail here.
    EXPECT_EQ(uniform_draw(), 0.9961023926734924);
    EXPECT_EQ(uniform_draw(), 0.44415003061294556);
    set_seed(1);
    EXPECT_EQ(uniform_draw(), 0.9999996423721313);
    set_seed(12345);
    EXPECT_EQ(uniform_draw(0.0, 1.0), 0.9961023926734924);
    // Interval draws scale the same uniform, so the second value of the stream gives 2 + 2 *
    // 0.44415, about 2.8883.
    EXPECT_EQ(uniform_draw(2.0, 4.0), 2.0 + 2.0 * 0.44415003061294556);
    const auto before = seeds();
    // Integer arguments select the integer form, with both ends included. Equal bounds still use
    // up a draw, unlike IGNUIN.
    EXPECT_EQ(uniform_draw(3, 3), 3);
    EXPECT_NE(seeds(), before);
    for (int i = 0; i < 1000; ++i) {
        const i4 k = uniform_draw(-2, 5);
        ASSERT_GE(k, -2);
        ASSERT_LE(k, 5);
    }
}

TEST_F(Sampling, OwnStateDrawsItsOwnStreamAndLeavesTheDefaultAlone) {
    kx::randgen::randgen_state gen;
    sampling_state own;
    // The sampling state only points to the generator record, so gen must live at least as long as
    // own.
    own.gen = &gen;
    set_seed(12345, own);
    EXPECT_EQ(uniform_draw(own), 0.9961023926734924);
    EXPECT_EQ(uniform_draw(own), 0.44415003061294556);
    // the default record was never initialised, seeded or drawn from
    EXPECT_FALSE(kx::randgen::state().initialised);
    EXPECT_FALSE(kx::randgen::state().seeds_set);
    // the same seed on the default state gives the same stream
    set_seed(12345);
    EXPECT_EQ(uniform_draw(), 0.9961023926734924);
}

TEST_F(Sampling, NormalAndChiSquareDraws) {
    set_seed(777);
    const auto before = seeds();
    // A variance of zero or less returns the mean and draws nothing, so the seeds must not move.
    EXPECT_EQ(normal_draw(3.5, 0.0), 3.5);
    EXPECT_EQ(normal_draw(3.5, -1.0), 3.5);
    EXPECT_EQ(seeds(), before);
    const int n = 200000;
    Stat nd, cd, icd;
    for (int i = 0; i < n; ++i) {
        // The second argument is a variance, so 9 means a standard deviation of 3.
        nd.add(normal_draw(2.0, 9.0));
        cd.add(chisq_draw(2.0, 4));
    }
    EXPECT_NEAR(nd.mean(), 2.0, 4 * 3.0 / std::sqrt(n));
    EXPECT_NEAR(nd.var(), 9.0, 4 * 9.0 * std::sqrt(2.0 / n));
    EXPECT_NEAR(cd.mean(), 8.0, 4 * std::sqrt(32.0 / n));          // var = 2 df scale^2
    // The allowance uses the fourth central moment (12 * 16 + 48 * 4) * 2^4 = 6144 without
    // subtracting the squared variance 1024, so it is a little wider than four standard errors.
    EXPECT_NEAR(cd.var(), 32.0, 4 * std::sqrt((12.0 * 16 + 48.0 * 4) * 16 / n));
    // the reciprocal: E[1/(s chi2_df)] = 1/(s (df - 2))
    for (int i = 0; i < n; ++i) icd.add(inv_chisq_draw(0.5, 10));
    // The expected mean is 1 / (0.5 * 8) = 0.25, finite only for df above 2. With df = 10 the
    // variance is finite as well, so the sample's own variance can set the tolerance.
    EXPECT_NEAR(icd.mean(), 1.0 / (0.5 * 8.0), 4 * std::sqrt(icd.var() / n));
    EXPECT_EQ(kx::test::stop_message([] { chisq_draw(1.0, 0); }), "Degrees of freedom too small in chisq_draw");
}

TEST_F(Sampling, NormalFunctions) {
    // The constant is the library's own and differs from 1/sqrt(2 pi) in the ninth digit. The
    // exact comparison pins it, so a more accurate constant would fail this line and the next.
    EXPECT_EQ(normal_density(0.0), 0.3989422748506426);
    EXPECT_EQ(normal_density(1.0), std::exp(-0.5) * 0.3989422748506426);
    EXPECT_EQ(NORMALCDF(0.0), 0.5);
    EXPECT_EQ(NORMALCDF(1.0, 1.0, 2.0), 0.5);
    EXPECT_NEAR(NORMALCDF(1.0), 0.8413447460685429, 1e-15);
    EXPECT_EQ(kx::test::stop_message([] { NORMALCDF(1.0, 0.0, 0.0); }), " Parameters for NORMALCDF incorrect");
    double p = 1.0;
    // The probability is passed by reference and moved into the open range first: 1 becomes
    // 0.9999999999, while a negative value becomes 1e-10 in single precision, hence the odd digits
    // below. A value already inside, such as 0.5, stays as it is.
    EXPECT_NEAR(NORMAL_INVCDF(p, 5.0, 2.0), 5.0 + 2.0 * 6.361340889697422, 1e-8);
    EXPECT_EQ(p, 0.9999999999);
    p = -0.3;
    EXPECT_NEAR(NORMAL_INVCDF(p), -6.3613409, 1e-6);
    EXPECT_EQ(p, 1.000000013351432e-10);
    p = 0.5;
    EXPECT_NEAR(NORMAL_INVCDF(p), 0.0, 1e-15);
    EXPECT_EQ(p, 0.5);
    EXPECT_EQ(kx::test::stop_message([] {
                  double pp = 0.3;
                  NORMAL_INVCDF(pp, 0.0, 0.0);
              }),
              " Parameters for NORMAL_INVCDF incorrect");
    // lower tail and its logarithm (scipy ndtr / log_ndtr)
    EXPECT_EQ(std_normal_cdf(0.0), 0.5);
    EXPECT_EQ(std_normal_cdf(8.572), 1.0);
    // The plain form goes to exactly 0 this far out. The logarithmic form has to be computed on
    // its own, because at -40 the probability is below the range of a double while its logarithm
    // is only about -804.6.
    EXPECT_EQ(std_normal_cdf(-37.52), 0.0);
    EXPECT_NEAR(std_normal_cdf(1.0), 0.8413447460685429, 1e-15);
    EXPECT_NEAR(std_normal_cdf(-40.0, true), -804.6084420137539, 1e-12);
    EXPECT_NEAR(std_normal_cdf(-10.0, true), -53.23128515051248, 1e-13);
    EXPECT_NEAR(std_normal_cdf(-1.0, true), -1.841021645009264, 1e-14);
    EXPECT_NEAR(std_normal_cdf(2.0, true), -0.023012909328963486, 1e-16);
    EXPECT_EQ(std_normal_cdf(0.0, true), std::log(0.5));
    EXPECT_EQ(std_normal_cdf(1e21, true), 0.0);
    EXPECT_EQ(std_normal_cdf(-1e21, true), -std::numeric_limits<double>::infinity());
    // truncated means
    EXPECT_NEAR(trunc_normal_mean(2.0, 5.0, -1.0, 1.5), 0.0, 1e-15);
    EXPECT_EQ(trunc_normal_mean(0.0, 100.0, 6.0, 1.0), 6.0);
    // Far in the tail the ratio of densities to probabilities loses accuracy, so the function
    // moves over to the bound itself. At 3.5 it gives the plain ratio, at 4.5 the average of ratio
    // and bound, and at 6 the bound.
    const double m45 = -((std::exp(-0.5 * 100.0 * 100.0) - std::exp(-0.5 * 4.5 * 4.5)) * 0.3989422748506426) /
                       (std_normal_cdf(100.0) - std_normal_cdf(4.5));
    EXPECT_NEAR(trunc_normal_mean(0.0, 100.0, 4.5, 1.0), 0.5 * (m45 + 4.5), 1e-12);
    // the density constant carries pi in single precision: 1.4e-8 relative
    EXPECT_NEAR(trunc_normal_mean(0.0, 1e300, 3.5, 1.0), 3.7513912648577064, 1e-7);
}

TEST_F(Sampling, TruncatedNormalDraws) {
    set_seed(4242);
    EXPECT_EQ(GEN_TRUNC_NORMAL(1.5, 1.5, 0.0, 1.0), 1.5);
    // The message continues with values, so only its start is compared. The variance is bad here
    // too, which shows that the bounds are checked first.
    EXPECT_EQ(kx::test::stop_message([] { GEN_TRUNC_NORMAL(1.0, 0.0, 0.0, -1.0); }).find(" GEN_TRUNC_NORMAL: bound b ="), 0u);
    EXPECT_EQ(kx::test::stop_message([] { GEN_TRUNC_NORMAL(0.0, 1.0, 0.0, 0.0); }).find(" GEN_TRUNC_NORMAL: variance ="), 0u);
    // A uniform of exactly 0.5 (z = 2^30) on [10, 30] with mean 10, variance 4: p = 0.75.
    kx::randgen::init_generator_constants();
    {
        kx::test::seed_for_half_uniform();
        // The standardised bounds are 0 and 10, so the probabilities run from 0.5 to almost 1 and
        // their middle is 0.75. Its normal quantile 0.6745 times the deviation 2 gives 11.349.
        EXPECT_NEAR(GEN_TRUNC_NORMAL(10.0, 30.0, 10.0, 4.0), 10.0 + 2.0 * 0.6744897501960817, 1e-9);
    }
    // Moments against scipy truncnorm (standardised bounds), including far tails that
    // the plain inversion cannot resolve.
    struct Case {
        // The bound 1e300 stands for an open upper end. The pair of mirrored intervals checks that
        // both tails are treated alike, and at 40 the tail probability cannot be held in a double
        // at all.
        double a, b, mean, var;
    } cases[] = {{-1, 1, 0.0, 0.291125094772793},
                 {8, 9, 8.121188992979869, 0.014148542782154938},
                 {-9, -8, -8.121188992979869, 0.014148542782154938},
                 {3.5, 1e300, 3.7513912648577064, 0.056933004951270294},
                 {40, 41, 40.024968847210886, 0.0006226682335285227}};
    set_seed(99);
    const int n = 100000;
    for (auto& c : cases) {
        Stat st;
        for (int i = 0; i < n; ++i) {
            const double x = GEN_TRUNC_NORMAL(c.a, c.b);
            // The bounds must hold for every draw, not just on average, so the test stops at the
            // first value outside them.
            ASSERT_GE(x, c.a);
            ASSERT_LE(x, c.b);
            st.add(x);
        }
        EXPECT_NEAR(st.mean(), c.mean, 4 * std::sqrt(c.var / n)) << c.a;
        // Deep in a tail the distribution is nearly exponential, where the relative standard error
        // of the variance is about sqrt(8 / n), or 0.9 percent; 3 percent leaves a little over
        // three of those.
        EXPECT_NEAR(st.var(), c.var, 0.03 * c.var) << c.a;
    }
    // scaled: mean 5, variance 4, interval [5 + 2*8, 5 + 2*9]
    Stat st;
    // Standardising gives (21 - 5) / 2 = 8 and (23 - 5) / 2 = 9, so the second case above applies
    // and the mean should be about 21.242.
    for (int i = 0; i < 20000; ++i) st.add(GEN_TRUNC_NORMAL(21.0, 23.0, 5.0, 4.0));
    EXPECT_NEAR(st.mean(), 5.0 + 2.0 * 8.121188992979869, 4 * 2.0 * std::sqrt(0.01415 / 20000));
}

TEST_F(Sampling, MultivariateNormalDraw) {
    set_seed(5);
    Vec<r8> mean{1.0, 2.0, 3.0};
    Mat<r8> zero(3, 3, 0.0);
    const auto before = seeds();
    // A zero covariance is accepted and gives the mean bit for bit. The normals are drawn anyway,
    // so later draws do not depend on whether the matrix was zero.
    const Vec<r8> x0 = mvnormal_draw(mean, zero);
    EXPECT_EQ(x0, mean);
    EXPECT_NE(seeds(), before);  // deviates still consumed
    // The length of the mean decides the size of the result: an empty mean gives an empty vector
    // even beside a 3 by 3 matrix.
    EXPECT_EQ(mvnormal_draw(Vec<r8>(), zero).size(), 0);
    Mat<r8> v(2, 2);
    v(1, 1) = 4;
    v(2, 1) = v(1, 2) = 1.2;
    v(2, 2) = 1;
    Vec<r8> m{0.5, -1.0};
    const int n = 100000;
    Stat s1, s2;
    double s12 = 0;
    for (int i = 0; i < n; ++i) {
        const Vec<r8> x = mvnormal_draw(m, v);
        s1.add(x(1));
        s2.add(x(2));
        s12 += x(1) * x(2);
    }
    EXPECT_NEAR(s1.mean(), 0.5, 4 * 2.0 / std::sqrt(n));
    EXPECT_NEAR(s2.var(), 1.0, 4 * std::sqrt(2.0 / n));
    // The standard error of a covariance comes from (v11 * v22 + v12^2) / n, with 4 * 1 + 1.2^2.
    EXPECT_NEAR(s12 / n - s1.mean() * s2.mean(), 1.2, 4 * std::sqrt((4.0 + 1.44) / n));
    // same state, same draw
    set_seed(8);
    const Vec<r8> a = mvnormal_draw(m, v);
    set_seed(8);
    const Vec<r8> b = mvnormal_draw(m, v);
    EXPECT_EQ(a, b);
}

TEST_F(Sampling, WishartDraws) {
    set_seed(31);
    Mat<r8> s(2, 2);
    s(1, 1) = 2.0;
    s(2, 1) = 0.6;
    s(1, 2) = 99.0;  // upper triangle is never read
    s(2, 2) = 1.0;
    const i4 df = 7;
    const int n = 40000;
    double m11 = 0, m21 = 0, m22 = 0, v11 = 0;
    for (int i = 0; i < n; ++i) {
        // The mean of a draw is df times s, so s enters as a scale and not as an average. The 99
        // above would spoil every moment if the upper triangle were used.
        const Mat<r8> w = wishart_draw(s, df);
        m11 += w(1, 1);
        m21 += w(2, 1);
        m22 += w(2, 2);
        v11 += w(1, 1) * w(1, 1);
    }
    m11 /= n;
    m21 /= n;
    m22 /= n;
    // Var W_ij = df (s_ij^2 + s_ii s_jj)
    EXPECT_NEAR(m11, df * 2.0, 4 * std::sqrt(df * 8.0 / n));
    EXPECT_NEAR(m21, df * 0.6, 4 * std::sqrt(df * (0.36 + 2.0) / n));
    EXPECT_NEAR(m22, df * 1.0, 4 * std::sqrt(df * 2.0 / n));
    // W11 is 2 times a chi-square with 7 degrees of freedom, so its variance is 4 * 14 = 56. The
    // fixed 5 percent replaces a fourth-moment calculation.
    EXPECT_NEAR(v11 / n - m11 * m11, df * 8.0, 0.05 * df * 8.0);
    // inverse form equals the generalised inverse of the Wishart draw from the same state
    Mat<r8> s3(3, 3, 0.0);
    s3(1, 1) = 1;
    s3(2, 2) = 2;
    s3(3, 3) = 3;
    s3(2, 1) = 0.3;
    set_seed(77);
    const Mat<r8> w = wishart_draw(s3, 5);
    // Reseeding makes both forms use the same deviates, so their product must be the identity. It
    // also shows that the inverse form takes the same scale matrix, not its inverse.
    set_seed(77);
    const Mat<r8> g = inverse_wishart_draw(s3, 5);
    Mat<r8> prod(3, 3, 0.0);
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j)
            for (int k = 1; k <= 3; ++k) prod(i, j) += w(i, k) * g(k, j);
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) EXPECT_NEAR(prod(i, j), i == j ? 1.0 : 0.0, 1e-10);
    // The degrees of freedom must not be less than the order: 2 is too few for a 3 by 3 matrix.
    EXPECT_EQ(kx::test::stop_message([&] { wishart_draw(s3, 2); }), "Degrees of freedom too small in wishart_draw");
    // rescaled form
    set_seed(77);
    Mat<r8> gr;
    Vec<r8> sd;
    // Index 3 is listed twice on purpose. A second scaling would find variance 1 and overwrite
    // sd(3) with 1, and the check of gr(1, 3) would fail. Index 2 is not listed, so it keeps its
    // variance and gets sd 1.
    Vec<i4> list{3, 1, 3};
    inverse_wishart_draw_rescaled(list, s3, 5, gr, sd);
    EXPECT_NEAR(gr(1, 1), 1.0, 1e-14);
    EXPECT_NEAR(gr(3, 3), 1.0, 1e-14);
    EXPECT_EQ(sd(2), 1.0);
    EXPECT_NEAR(sd(1), std::sqrt(g(1, 1)), 1e-14);
    EXPECT_NEAR(gr(2, 2), g(2, 2), 1e-14);
    EXPECT_NEAR(gr(1, 3), g(1, 3) / (sd(1) * sd(3)), 1e-14);
}

TEST_F(Sampling, PartitionedDraw) {
    set_seed(1234);
    const i4 n = 4;
    Mat<r8> s(n, n, 0.0);
    const double vals[4][4] = {{3, 0.5, 0.2, 0.1}, {0.5, 2, 0.3, 0.2}, {0.2, 0.3, 1.5, 0.4}, {0.1, 0.2, 0.4, 1}};
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) s(i, j) = vals[i - 1][j - 1];
    Vec<i4> fr{1, 3};
    Vec<i4> fx{2, 4};
    Mat<r8> g(n, n, -7.0);
    // Room for three values with only two indices in fx: the first two must be filled and the
    // third must keep its -1.
    Vec<r8> sd(3, -1.0);
    inverse_wishart_draw_partitioned(fr, fx, s, 12, g, sd);
    EXPECT_NEAR(g(2, 2), 1.0, 1e-14);
    EXPECT_NEAR(g(4, 4), 1.0, 1e-14);
    EXPECT_EQ(g(1, 2), g(2, 1));
    EXPECT_EQ(g(3, 4), g(4, 3));
    EXPECT_GT(sd(1), 0.0);
    EXPECT_GT(sd(2), 0.0);
    EXPECT_EQ(sd(3), -1.0);
    set_seed(1234);
    Mat<r8> g2(n, n, -7.0);
    Vec<r8> sd2(3, -1.0);
    inverse_wishart_draw_partitioned(fr, fx, s, 12, g2, sd2);
    // Both matrices start at -7 and both calls start from the same seed, so equality to the last
    // bit shows that the draw depends on nothing else.
    EXPECT_EQ(g, g2);
    // q = 0: the free block is the first inverse-Wishart draw itself
    set_seed(55);
    Mat<r8> g3(n, n, 0.0);
    Vec<r8> sd3(1, -1.0);
    Vec<i4> none;
    Vec<i4> all{1, 2, 3, 4};
    inverse_wishart_draw_partitioned(all, none, s, 12, g3, sd3);
    set_seed(55);
    const Mat<r8> gi = inverse_wishart_draw(s, 12);
    // With no fixed indices nothing is rescaled: the result must match the ordinary draw exactly,
    // and sd3 must stay untouched.
    EXPECT_EQ(g3, gi);
    EXPECT_EQ(sd3(1), -1.0);
}

TEST_F(Sampling, LiabilitySamplers) {
    set_seed(2024);
    Mat<r8> v(4, 4, 0.0);
    const double vals[4][4] = {{1, 0.5, 0.3, 0.2}, {0.5, 2, 0.4, 0.1}, {0.3, 0.4, 1.5, 0.6}, {0.2, 0.1, 0.6, 1.2}};
    for (int i = 1; i <= 4; ++i)
        for (int j = 1; j <= 4; ++j) v(i, j) = vals[i - 1][j - 1];
    Vec<r8> mean{0.1, 0.2, -0.3, 0.4};
    // For these samplers equal bounds mean "not restricted". The 5.0 is a marker and not a value
    // the element is held to.
    Vec<r8> lo{0.0, 5.0, -1.0, 5.0}, up{1.0, 5.0, 0.5, 5.0};  // elements 1 and 3 restricted
    using Form = Vec<r8> (*)(const Vec<r8>&, const Vec<r8>&, const Vec<r8>&, const Mat<r8>&);
    for (Form f : {Form{trunc_mvnormal_seq}, Form{trunc_mvnormal_block}, Form{trunc_mvnormal_draw}}) {
        // The three methods use the random stream differently, so their values are not compared
        // with each other; only the bounds they share are checked.
        for (int k = 0; k < 200; ++k) {
            const Vec<r8> x = f(lo, up, mean, v);
            ASSERT_GE(x(1), 0.0);
            ASSERT_LE(x(1), 1.0);
            ASSERT_GE(x(3), -1.0);
            ASSERT_LE(x(3), 0.5);
        }
    }
    // Without restrictions, the block form draws exactly like mvnormal_draw.
    Vec<r8> free_lo(4, 0.0), free_up(4, 0.0);
    set_seed(9);
    const Vec<r8> xb = trunc_mvnormal_block(free_lo, free_up, mean, v);
    set_seed(9);
    const Vec<r8> xm = mvnormal_draw(mean, v);
    EXPECT_EQ(xb, xm);
    // The conditional distribution of element 2 given element 1 in [0, 1]: sample
    // moments of the unrestricted element of a 2-vector against the exact values.
    Mat<r8> v2(2, 2);
    v2(1, 1) = 1;
    v2(1, 2) = v2(2, 1) = 0.8;
    v2(2, 2) = 1;
    Vec<r8> m2{0.0, 0.0}, l2{0.0, 0.0}, u2{1.0, 0.0};
    set_seed(10);
    const int n = 60000;
    Stat x1, x2;
    for (int i = 0; i < n; ++i) {
        // The second element has equal bounds and is free. It still shifts, because it follows the
        // truncated first element with slope 0.8.
        const Vec<r8> x = trunc_mvnormal_seq(l2, u2, m2, v2);
        x1.add(x(1));
        x2.add(x(2));
    }
    // E[X1 | 0<X1<1] = (phi(0)-phi(1))/(Phi(1)-Phi(0)) = 0.4598622...; E[X2] = 0.8 E[X1]
    const double e1 = (0.3989422804014327 - 0.24197072451914337) / (0.8413447460685429 - 0.5);
    EXPECT_NEAR(x1.mean(), e1, 4 * std::sqrt(0.08 / n));
    // The exact variance is 0.64 * 0.08 + 0.36, about 0.41; it is rounded up to 0.5 for a slightly
    // wider allowance.
    EXPECT_NEAR(x2.mean(), 0.8 * e1, 4 * std::sqrt(0.5 / n));
    // first-element form: x(1) within the bounds, lower = upper gives the bound
    const Vec<r8> xf = trunc_mvnormal_first(0.7, 0.7, mean, v);
    EXPECT_NEAR(xf(1), 0.7, 1e-14);
}

// Restricted, unrestricted, restricted, unrestricted: the reordered draw takes elements
// 2 and 4 jointly, then 3, then 1 (permutation 2, 4, 3, 1).  With a diagonal V every
// conditional mean and variance is the element's own, so the order is visible bit for bit.
TEST_F(Sampling, ReorderedDrawOrder) {
    Mat<r8> v(4, 4, 0.0);
    v(1, 1) = 1.0;
    v(2, 2) = 4.0;
    v(3, 3) = 0.25;
    v(4, 4) = 9.0;
    Vec<r8> mean{0.5, 1.0, -1.0, 2.0};
    Vec<r8> lo{0.0, 3.0, -2.0, 3.0}, up{1.0, 3.0, 0.0, 3.0};
    set_seed(321);
    const Vec<r8> x = trunc_mvnormal_draw(lo, up, mean, v);
    set_seed(321);
    // The same draws are repeated by hand, so these four statements must stay in this order;
    // swapping any two changes the numbers each receives. The factors 2 and 3 below are the square
    // roots of variances 4 and 9.
    const double z2 = static_cast<double>(kx::randgen::std_normal_deviate());
    const double z4 = static_cast<double>(kx::randgen::std_normal_deviate());
    const double x3 = GEN_TRUNC_NORMAL(-2.0, 0.0, -1.0, 0.25);
    const double x1 = GEN_TRUNC_NORMAL(0.0, 1.0, 0.5, 1.0);
    EXPECT_EQ(x(2), 1.0 + 2.0 * z2);
    EXPECT_EQ(x(4), 2.0 + 3.0 * z4);
    EXPECT_EQ(x(3), x3);
    EXPECT_EQ(x(1), x1);
}

// Bartlett factor order for n = 2: gamma(df/2), gamma((df-1)/2), then one normal.  With
// S = I, W = B'B exactly up to the scaling by df and back.
TEST_F(Sampling, WishartDeviateOrder) {
    Mat<r8> s(2, 2, 0.0);
    s(1, 1) = s(2, 2) = 1.0;
    set_seed(606);
    const Mat<r8> w = wishart_draw(s, 4);
    set_seed(606);
    const float g1 = kx::randgen::std_gamma_deviate(2.0f);
    const float g2 = kx::randgen::std_gamma_deviate(1.5f);
    const double z = static_cast<double>(kx::randgen::std_normal_deviate());
    // The doubling and the square root are done in float and widened only afterwards. Doing them
    // in double would differ by about 1e-7 relative, far beyond the 1e-12 allowed.
    const double b11 = static_cast<double>(std::sqrt(g1 + g1)), b22 = static_cast<double>(std::sqrt(g2 + g2));
    EXPECT_NEAR(w(1, 1), b11 * b11, 1e-12 * b11 * b11);
    // B is upper triangular with rows (b11, z) and (0, b22), so B'B has b11^2 and z^2 + b22^2 on
    // the diagonal and b11 * z beside it.
    EXPECT_NEAR(w(2, 1), b11 * z, 1e-12 * (1 + std::fabs(b11 * z)));
    EXPECT_NEAR(w(2, 2), z * z + b22 * b22, 1e-12 * (z * z + b22 * b22));
    // n = 1: W = S times the chi-square deviate; G its reciprocal
    Mat<r8> s1(1, 1, 2.5);
    set_seed(7);
    const Mat<r8> w1 = wishart_draw(s1, 3);
    set_seed(7);
    // Three degrees of freedom mean gamma shape 1.5, and twice that deviate is the chi-square.
    const float g = kx::randgen::std_gamma_deviate(1.5f);
    const double b = static_cast<double>(std::sqrt(g + g));
    EXPECT_NEAR(w1(1, 1), 2.5 * b * b, 1e-12 * 2.5 * b * b);
    // n = 0: nothing drawn, empty result
    set_seed(7);
    const auto before = seeds();
    EXPECT_EQ(wishart_draw(Mat<r8>(), 3).size(), 0);
    EXPECT_EQ(seeds(), before);
}
