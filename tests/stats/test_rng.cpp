// Generator and deviates.  The uniform streams are checked against an independent
// computation of the recurrences with 64-bit modular products (Python, pasted below);
// the deviate streams are frozen golden values, backed by moment checks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "stats/rng.hpp"
#include "stats/fixtures/rng_test_util.hpp"
#include "util/stop.hpp"
#include "dense/fixtures/test_kernels_util.hpp"

using namespace kx::randgen;
using kx::i4;

namespace {

// The generator keeps process-wide state, so each test that uses it is reset before and after.
// Without the reset a test would inherit seeds, the current generator number and the saved gamma
// set-up, and the exact values below would depend on test order.
struct Fresh : ::testing::Test {
    void SetUp() override { reset_state(); }
    void TearDown() override { reset_state(); }
};


}  // namespace

// Reference (Python, exact integers):
//   m1,m2,a1,a2=2147483563,2147483399,40014,40692
//   step: s1=a1*s1%m1; s2=a2*s2%m2; z=s1-s2; z+=m1-1 if z<1
//   default seeds (1234567890,123456789) -> 695163044 696626468 1059541850 620042603 758075822
//   generator g+1 = (pow(a1,2**50,m1)*s1 % m1, pow(a2,2**50,m2)*s2 % m2)
//   g2 seeds (1270879355,1392541422) -> 904644682 798591517 1881298304
//   g32 seeds (1844176911,1084490152) -> 1775309377 1356131015 2055396576
//   generator 1, next block (pow(a1,2**30,m1)*s1 % m1, ...) -> 2088717528 1361274651 1900834927
//   seeds (12345,12345) -> 2139113652 953804932 403745442
TEST_F(Fresh, DefaultStreamOfGenerator1) {
    const i4 want[] = {695163044, 696626468, 1059541850, 620042603, 758075822};
    // No seeding call comes first: a draw from a reset state sets up the generator by itself and
    // uses the default seeds.
    for (i4 w : want) EXPECT_EQ(rand_int(), w);
}

TEST_F(Fresh, FirstUniformOfFreshState) {
    // The integer is cast to float before scaling, so it is rounded to 24 bits first. Exact
    // equality holds only if the library forms the product in the same order and precision.
    EXPECT_EQ(rand_uniform(), static_cast<float>(695163044) * 4.656612873077393e-10f);
    reset_state();
    EXPECT_NEAR(rand_uniform(), 0.32371053, 1e-8);
}

TEST_F(Fresh, DerivedGeneratorsAndTheirStreams) {
    set_all_seeds(1234567890, 123456789);
    // One call to set_all_seeds gives every generator its starting seeds, and SETCGN then chooses
    // which one GETSD and rand_int work on.
    SETCGN(2);
    i4 s1, s2;
    GETSD(s1, s2);
    EXPECT_EQ(s1, 1270879355);
    EXPECT_EQ(s2, 1392541422);
    EXPECT_EQ(rand_int(), 904644682);
    EXPECT_EQ(rand_int(), 798591517);
    EXPECT_EQ(rand_int(), 1881298304);
    SETCGN(32);
    EXPECT_EQ(rand_int(), 1775309377);
    EXPECT_EQ(rand_int(), 1356131015);
    EXPECT_EQ(rand_int(), 2055396576);
    // Switching back resumes where generator 2 stopped.
    SETCGN(2);
    i4 t1, t2;
    GETSD(t1, t2);
    // Three draws have moved generator 2 off its starting seed, so this fails if switching
    // generators were to restart a stream.
    EXPECT_NE(t1, 1270879355);
}

TEST_F(Fresh, BlockJumpsAndRestarts) {
    set_all_seeds(1234567890, 123456789);
    const i4 first = rand_int();
    rand_int();
    // INITGN(0) returns to the start of the current block. No jump has been made yet, so that is
    // the initial seed and the first draw comes again.
    INITGN(0);
    EXPECT_EQ(rand_int(), first);
    // INITGN(1) jumps to the start of the next block, 2^30 steps on from the start of this one,
    // however many draws were made. INITGN(-1) below goes back to the initial seed, not one block
    // back.
    INITGN(1);
    EXPECT_EQ(rand_int(), 2088717528);
    EXPECT_EQ(rand_int(), 1361274651);
    EXPECT_EQ(rand_int(), 1900834927);
    INITGN(-1);
    EXPECT_EQ(rand_int(), 695163044);
    EXPECT_EQ(kx::test::stop_message([] { INITGN(2); }), "ISDTYP NOT IN RANGE");
}

TEST_F(Fresh, SetAllSeedsKeepsCurrentGenerator) {
    // Reseeding must not change the selected generator. That is why the test has to select
    // generator 1 itself before it can compare with the default stream.
    SETCGN(5);
    set_all_seeds(1234567890, 123456789);
    i4 g;
    get_current_generator(g);
    EXPECT_EQ(g, 5);
    SETCGN(1);
    EXPECT_EQ(rand_int(), 695163044);
}

TEST_F(Fresh, SetsdGetsd) {
    init_generator_constants();
    // The values start at -1 so that the zeros must come from GETSD. Loading the constants alone
    // makes the state readable but leaves the seeds at 0.
    i4 s1 = -1, s2 = -1;
    GETSD(s1, s2);
    EXPECT_EQ(s1, 0);
    EXPECT_EQ(s2, 0);
    set_all_seeds(1, 1);
    SETSD(12345, 12345);
    GETSD(s1, s2);
    EXPECT_EQ(s1, 12345);
    EXPECT_EQ(s2, 12345);
    // Worked by hand: 40014 * 12345 = 493972830 and 40692 * 12345 = 502342740, both below their
    // moduli. The difference is -8369910, which is under 1, so 2147483562 is added and gives
    // 2139113652.
    EXPECT_EQ(rand_int(), 2139113652);
    GETSD(s1, s2);
    EXPECT_EQ(s1, static_cast<i4>(40014LL * 12345 % 2147483563));
    EXPECT_EQ(s2, static_cast<i4>(40692LL * 12345 % 2147483399));
}

// GETSD, SETSD and INITGN do not initialise on demand as a draw does. This test relies on the
// fixture's reset, since state left by an earlier test would keep the stops from firing.
TEST_F(Fresh, CallsBeforeInitialisationStop) {
    i4 a, b;
    EXPECT_EQ(kx::test::stop_message([&] { GETSD(a, b); }), " GETSD called before random number generator initialized");
    EXPECT_EQ(kx::test::stop_message([] { SETSD(1, 1); }), " SETSD called before random number generator initialized");
    EXPECT_EQ(kx::test::stop_message([] { INITGN(0); }), " INITGN called before random number generator initialized");
}

TEST_F(Fresh, GeneratorNumberRange) {
    EXPECT_EQ(kx::test::stop_message([] { SETCGN(0); }), " Generator number out of range in SETCGN");
    EXPECT_EQ(kx::test::stop_message([] { SETCGN(33); }), " Generator number out of range in SETCGN");
    SETCGN(32);
    i4 g;
    get_current_generator(g);
    EXPECT_EQ(g, 32);
}

TEST_F(Fresh, MltmodChecksAndValue) {
    // The product is about 4.9e13, far past 32 bits, so the expected value is formed in 64-bit
    // arithmetic. Both factors must lie strictly between 0 and the modulus; the next two checks
    // break that with a = 0 and with s = m.
    EXPECT_EQ(MLTMOD(40014, 1234567890, 2147483563), static_cast<i4>(40014LL * 1234567890 % 2147483563));
    EXPECT_EQ(kx::test::stop_message([] { MLTMOD(0, 5, 7); }), " A, M, S out of order in MLTMOD - ABORT!");
    EXPECT_EQ(kx::test::stop_message([] { MLTMOD(3, 7, 7); }), " A, M, S out of order in MLTMOD - ABORT!");
}

TEST_F(Fresh, SeedsAreFoldedIntoValidRange) {
    EXPECT_EQ(valid_seed(5, 2147483563), 5);
    EXPECT_EQ(valid_seed(2147483562, 2147483563), 2147483562);
    // Valid seeds run from 1 to m - 1, and values just outside wrap round: 0 becomes m - 1 and m
    // becomes 1. A seed of 0 would stay 0 under multiplication.
    EXPECT_EQ(valid_seed(0, 2147483563), 2147483562);
    EXPECT_EQ(valid_seed(2147483563, 2147483563), 1);
    // (0, 1) would stop in MLTMOD; folded, it gives a valid non-degenerate stream.
    set_all_seeds(0, 1);
    i4 s1, s2;
    GETSD(s1, s2);
    EXPECT_EQ(s1, 2147483562);
    EXPECT_EQ(s2, 1);
    // The two draws may be evaluated in either order, which does not matter for an inequality.
    EXPECT_NE(rand_int(), rand_int());
}

TEST_F(Fresh, PhraseToSeeds) {
    i4 s1, s2;
    phrase_to_seeds("", s1, s2);
    EXPECT_EQ(s1, 1234567890);
    EXPECT_EQ(s2, 123456789);
    // A phrase of blanks alone falls back to the default seeds, and trailing blanks do not count,
    // so "abc" with and without padding must give the same pair.
    phrase_to_seeds("    ", s1, s2);
    EXPECT_EQ(s1, 1234567890);
    phrase_to_seeds("abc", s1, s2);
    EXPECT_EQ(s1, 8241812);
    EXPECT_EQ(s2, 190815113);
    phrase_to_seeds("abc   ", s1, s2);
    EXPECT_EQ(s1, 8241812);
    EXPECT_EQ(s2, 190815113);
    EXPECT_EQ(nonblank_length("ab  "), 2);
    EXPECT_EQ(nonblank_length(""), 0);
}

TEST_F(Fresh, UniformNeverHitsEnds) {
    set_all_seeds(1, 1);
    for (int i = 0; i < 100000; ++i) {
        const float u = rand_uniform();
        ASSERT_GT(u, 0.0f);
        ASSERT_LT(u, 1.0f);
    }
    // The loop only samples, so the largest possible integer is checked directly. Floats near 2^31
    // are 128 apart, so 2147483562 rounds down to 2^31 - 128, and scaling gives 1 - 2^-24, the
    // largest float below 1.
    EXPECT_EQ(static_cast<float>(2147483562) * 4.656612873077393e-10f, 1.0f - 5.9604645e-8f);
}

// Tables of the normal deviate: computed in double precision, checked against the
// published seven-digit entries.
TEST(NormalTables, MatchPublishedEntries) {
    // The tables are read with 1-based indices, as in the published listing.
    const NormalTables& T = normal_tables();
    struct {
        float got, want;
    } rows[] = {{T.a[1], 0.0f},          {T.a[2], 0.03917609f}, {T.a[17], 0.6744898f}, {T.a[32], 2.153875f},
                {T.d[6], 0.2636843f},    {T.d[31], 0.1095039f}, {T.t[1], 0.0007673828f}, {T.t[2], 0.002306870f},
                {T.t[30], 0.3304980f},   {T.t[31], 0.5847031f}, {T.h[1], 0.03920617f},   {T.h[2], 0.03932705f},
                {T.h[30], 0.2790016f},   {T.h[31], 0.7010474f}};
    // The tolerance is absolute up to 1 and relative above it: 6e-7 for most rows, about 1.3e-6
    // for a[32] = 2.153875.
    for (auto& r : rows) EXPECT_NEAR(r.got, r.want, 6e-7 * std::max(1.0f, std::fabs(r.want))) << r.want;
    // The first five entries of d must be exact zeros, hence no tolerance; the first nonzero value
    // checked is d[6].
    for (int k = 1; k <= 5; ++k) EXPECT_EQ(T.d[static_cast<std::size_t>(k)], 0.0f);
}

// Golden streams: seeds (12345, 67890), draws in this order.
TEST_F(Fresh, GoldenDeviateStreams) {
    // Every block below continues the stream where the one before it stopped, and the samplers may
    // use a varying number of uniforms. Adding, removing or moving one draw therefore changes all
    // the later values. Nine significant digits are enough to identify a float exactly, so the
    // comparisons use equality.
    set_all_seeds(12345, 67890);
    const float normal[] = {-1.44848812f, -1.23185515f, 0.334375888f, -2.16547465f, -1.95046055f, 0.480829537f};
    for (float w : normal) EXPECT_EQ(std_normal_deviate(), w);
    const float expo[] = {0.596140146f, 0.153170601f, 4.16224766f, 0.00434139324f, 0.0979722738f, 0.192908973f};
    for (float w : expo) EXPECT_EQ(std_exp_deviate(), w);
    // The gamma shapes change between blocks on purpose: 2.5, then 0.5, which takes the separate
    // branch for small shapes, then 20. Set-up values left over from one shape would show as a
    // wrong value in the next block.
    const float g25[] = {3.12037563f, 2.39895535f, 2.1332612f, 1.3056643f, 4.28827238f, 3.31482506f};
    for (float w : g25) EXPECT_EQ(std_gamma_deviate(2.5f), w);
    const float g05[] = {2.7210021f, 0.0589535274f, 5.00820732f, 0.222443104f, 0.515328705f, 0.000403836952f};
    for (float w : g05) EXPECT_EQ(std_gamma_deviate(0.5f), w);
    const float g20[] = {17.4863701f, 14.9151392f, 20.6570778f, 26.7450657f, 12.0124083f, 17.7396946f};
    for (float w : g20) EXPECT_EQ(std_gamma_deviate(20.0f), w);
    const float chi3[] = {1.82071507f, 3.20898914f, 1.49791646f, 2.589782f, 6.1471076f, 6.66285515f};
    for (float w : chi3) EXPECT_EQ(GENCHI(3.0f), w);
    const i4 ign[] = {932, 789, 58, 616, 670, 942};
    for (i4 w : ign) EXPECT_EQ(IGNUIN(-10, 1000), w);
    const float unf[] = {1.51158786f, 1.46961451f, 2.22736716f, 2.09373069f, 0.855360031f, 2.70071292f};
    for (float w : unf) EXPECT_EQ(GENUNF(-1.0f, 3.0f), w);
}

namespace {
struct Moments {
    double mean = 0, var = 0;
};
// Works from raw sums and divides by n, not n - 1; the bias is negligible at the sample size used
// here. n must be positive. Subtracting the squared mean cancels digits, which double absorbs even
// for gamma(30), where 900 is taken from about 930.
template <class F>
Moments moments(int n, F draw) {
    double s = 0, ss = 0;
    for (int i = 0; i < n; ++i) {
        const double x = draw();
        s += x;
        ss += x * x;
    }
    Moments m;
    m.mean = s / n;
    m.var = ss / n - m.mean * m.mean;
    return m;
}
}  // namespace

// Sample moments within 4 standard errors (fixed seeds: no flakiness).
TEST_F(Fresh, DeviateMomentsAgreeWithTheory) {
    set_all_seeds(987654321, 123123123);
    const int n = 400000;
    struct Case {
        const char* name;
        std::function<double()> draw;
        double mean, var, kurt_var;  // kurt_var: variance of x^2-type statistic for the var check
    };
    // The mean has standard error sqrt(var / n), and the sample variance sqrt((mu4 - var^2) / n),
    // mu4 being the fourth central moment. For the standard normal mu4 = 3, so the variance may be
    // off by 4 * sqrt(2 / 400000), about 0.0089. All cases share one stream, so a new case shifts
    // the draws of those after it.
    auto check = [&](const char* name, auto draw, double mean, double var, double fourth_central) {
        const Moments m = moments(n, draw);
        EXPECT_NEAR(m.mean, mean, 4 * std::sqrt(var / n)) << name;
        EXPECT_NEAR(m.var, var, 4 * std::sqrt((fourth_central - var * var) / n)) << name;
    };
    check("normal", [] { return double(std_normal_deviate()); }, 0, 1, 3);
    check("exp", [] { return double(std_exp_deviate()); }, 1, 1, 9);
    // gamma(a): central 4th moment 3a^2 + 6a
    for (float a : {0.3f, 0.5f, 1.0f, 2.5f, 7.0f, 30.0f})
        check("gamma", [a] { return double(std_gamma_deviate(a)); }, a, a, 3.0 * a * a + 6.0 * a);
    // chi-square(k) = 2*gamma(k/2): mean k, var 2k, 4th central 12k^2 + 48k
    for (float k : {1.0f, 2.0f, 5.0f})
        check("chisq", [k] { return double(GENCHI(k)); }, k, 2 * k, 12.0 * k * k + 48.0 * k);
    // The second argument is a standard deviation: 2 gives variance 4 and fourth central moment 3
    // * 16 = 48.
    check("normal(3,2)", [] { return double(normal_deviate(3.0f, 2.0f)); }, 3, 4, 48);
    // Tail frequency of the normal deviate.
    int below = 0, far = 0;
    for (int i = 0; i < n; ++i) {
        const float z = std_normal_deviate();
        below += z < 1.0f;
        far += std::fabs(z) > 3.0f;
    }
    EXPECT_NEAR(below / double(n), 0.8413447460685429, 4 * std::sqrt(0.84 * 0.16 / n));
    // Two-sided tail probability beyond 3. The factor 1 - p is left out of the binomial error
    // because it is almost 1; the allowance is about 0.00033.
    EXPECT_NEAR(far / double(n), 0.0026997960632601866, 4 * std::sqrt(0.0027 / n));
}

TEST_F(Fresh, ExponentialOfPowersOfTwo) {
    // With a uniform of exactly 0.5 the doubling stops at u = 1 and the deviate is 0:
    // find a draw whose uniform is 0.5 by setting the state to give z = 2^30.
    // s1 - s2 = 2^30: choose the pair one step before by inverting the multipliers.
    init_generator_constants();
    set_all_seeds(1, 1);
    kx::test::seed_for_half_uniform();
    // A zero deviate is a legal result, so callers must not assume a strictly positive value.
    // Powers of two are exact in float, hence the equality.
    EXPECT_EQ(std_exp_deviate(), 0.0f);
}

TEST_F(Fresh, GammaSavedStateAcrossShapes) {
    set_all_seeds(11, 22);
    // Drive a shape-2 draw until it has reached the step-4 set-up.
    while (gamma_default_state().gd_shape_q != 2.0f) std_gamma_deviate(2.0f);
    const float b2 = gamma_default_state().b;
    // For shape 2 the formula uses 2 - 0.5 = 1.5: 0.267 + 0.463 + 1.2247 = 1.9547.
    EXPECT_FLOAT_EQ(b2, (0.178f * 1.5f + 0.463f) + std::sqrt(1.5f));
    std_gamma_deviate(0.5f);
    // A draw with a small shape clears gd_shape, which forces the next larger shape to redo its
    // first set-up.
    EXPECT_EQ(gamma_default_state().gd_shape, 0.0f);
    EXPECT_EQ(gamma_default_state().b, b2);  // GS leaves the step-4 values alone
    std_gamma_deviate(2.0f);
    EXPECT_EQ(gamma_default_state().gd_shape, 2.0f);
    EXPECT_EQ(gamma_default_state().b, b2);
}

TEST_F(Fresh, DerivedDeviateChecks) {
    EXPECT_EQ(kx::test::stop_message([] { GENCHI(0.0f); }), "DF <= 0 in GENCHI - ABORT");
    EXPECT_EQ(kx::test::stop_message([] { GENCHI(-1.0f); }), "DF <= 0 in GENCHI - ABORT");
    EXPECT_EQ(kx::test::stop_message([] { GENUNF(2.0f, 1.0f); }), "LOW > High in GENUNF - Abort");
    EXPECT_EQ(kx::test::stop_message([] { IGNUIN(2, 1); }), "LOW > HIGH in IGNUIN");
    // The span is 2147483602. The limit is 2147483561 because rand_int gives 1 to 2147483562, so z
    // - 1 reaches no further.
    EXPECT_EQ(kx::test::stop_message([] { IGNUIN(-2, 2147483600); }), " ( HIGH - LOW ) > 2,147,483,561 in IGNUIN");
    // Shapes that cannot give a draw are refused.
    EXPECT_EQ(kx::test::stop_message([] { std_gamma_deviate(0.0f); }), "Shape <= 0 in std_gamma_deviate - ABORT");
    // NaN makes every ordered comparison false, so a plain "shape <= 0" test would let it through;
    // the guard has to refuse it too.
    EXPECT_EQ(kx::test::stop_message([] { std_gamma_deviate(std::nanf("")); }), "Shape <= 0 in std_gamma_deviate - ABORT");
}

TEST_F(Fresh, IgnuinEdges) {
    set_all_seeds(5, 6);
    i4 s1, s2;
    GETSD(s1, s2);
    // Equal bounds return at once, so the seeds must be unchanged afterwards. GENUNF differs, as
    // the end of this test shows.
    EXPECT_EQ(IGNUIN(5, 5), 5);
    i4 t1, t2;
    GETSD(t1, t2);
    EXPECT_EQ(s1, t1);  // no uniform consumed
    EXPECT_EQ(s2, t2);
    // Full range draws directly: rand_int - 1 + LOW.
    SETSD(777, 888);
    const i4 z = rand_int();
    SETSD(777, 888);
    EXPECT_EQ(IGNUIN(0, 2147483561), z - 1);
    SETSD(777, 888);
    // The span is again 2147483561, the widest allowed, so one draw is used unchanged apart from
    // the shift by LOW.
    EXPECT_EQ(IGNUIN(-5, 2147483556), z - 1 - 5);
    // GENUNF with equal bounds consumes one uniform.
    SETSD(777, 888);
    EXPECT_EQ(GENUNF(2.0f, 2.0f), 2.0f);
    GETSD(t1, t2);
    // One step from seed 777: 40014 * 777 = 31090878, already below the modulus.
    EXPECT_EQ(t1, static_cast<i4>(40014LL * 777 % 2147483563));
}

TEST(CholeskyUpperSp, FactorsAndReports) {
    float a[9] = {4, 2, 0, 2, 5, 0, -2, 3, 14};  // symmetric: (1,2)=2, (1,3)=-2, (2,3)=3
    // set strict lower to a marker to see that it is untouched
    a[1] = 99;
    a[2] = 98;
    a[5] = 97;
    i4 info = -1;
    // Storage is by columns, and only the upper triangle is read and overwritten with R, where R'R
    // = A. By hand: r11 = 2, r12 = 2/2 = 1, r22 = sqrt(5 - 1) = 2, r13 = -1, r23 = (3 + 1)/2 = 2,
    // r33 = sqrt(14 - 1 - 4) = 3.
    cholesky_upper_sp(a, 3, 3, info);
    EXPECT_EQ(info, 0);
    EXPECT_FLOAT_EQ(a[0], 2.0f);
    EXPECT_FLOAT_EQ(a[3], 1.0f);
    EXPECT_FLOAT_EQ(a[4], 2.0f);
    EXPECT_FLOAT_EQ(a[6], -1.0f);
    EXPECT_FLOAT_EQ(a[7], 2.0f);
    EXPECT_FLOAT_EQ(a[8], 3.0f);
    EXPECT_EQ(a[1], 99.0f);
    EXPECT_EQ(a[5], 97.0f);
    float b[4] = {1, 1, 1, 1};
    cholesky_upper_sp(b, 2, 2, info);
    // The all-ones matrix is singular: the second pivot is 1 - 1 = 0, and info gives its 1-based
    // position.
    EXPECT_EQ(info, 2);
    float c[1] = {7};
    // Order 0 must still write info, which holds 2 from the call before, and must leave the array
    // alone.
    cholesky_upper_sp(c, 1, 0, info);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(c[0], 7.0f);
}

TEST_F(Fresh, MultivariateNormalSetupAndDraws) {
    float mean1[1] = {3.0f};
    float cov1[1] = {4.0f};
    float parm[3] = {};
    SETGMN(mean1, cov1, 1, parm);
    // SETGMN packs the dimension, the mean and then the triangular factor, here sqrt(4) = 2. That
    // takes 1 + p + p(p + 1)/2 floats: 3 for p = 1 and 6 for p = 2.
    EXPECT_EQ(parm[0], 1.0f);
    EXPECT_EQ(parm[1], 3.0f);
    EXPECT_EQ(parm[2], 2.0f);
    float bad[4] = {1, 1, 1, 1};
    float mean2[2] = {0, 0};
    float parm2[6];
    EXPECT_EQ(kx::test::stop_message([&] { SETGMN(mean2, bad, 2, parm2); }), " COVM not positive definite in SETGMN");
    EXPECT_EQ(kx::test::stop_message([&] { SETGMN(mean2, bad, 0, parm2); }), "P nonpositive in SETGMN");
    // Moments of a 2-vector: cov ((4, 2), (2, 3)), mean (1, -1).
    set_all_seeds(31, 41);
    float cov[4] = {4, 2, 2, 3};
    float mean[2] = {1, -1};
    float p[6];
    SETGMN(mean, cov, 2, p);
    const int n = 200000;
    double s1 = 0, s2 = 0, s11 = 0, s22 = 0, s12 = 0;
    float x[2], w[2];
    for (int i = 0; i < n; ++i) {
        // The packed set-up is made once and reused for every draw.
        mvnormal_deviate(p, x, w);
        s1 += x[0];
        s2 += x[1];
        s11 += double(x[0]) * x[0];
        s22 += double(x[1]) * x[1];
        s12 += double(x[0]) * x[1];
    }
    const double m1 = s1 / n, m2 = s2 / n;
    EXPECT_NEAR(m1, 1.0, 4 * std::sqrt(4.0 / n));
    EXPECT_NEAR(m2, -1.0, 4 * std::sqrt(3.0 / n));
    EXPECT_NEAR(s11 / n - m1 * m1, 4.0, 4 * std::sqrt(2 * 16.0 / n));
    EXPECT_NEAR(s22 / n - m2 * m2, 3.0, 4 * std::sqrt(2 * 9.0 / n));
    // A sample covariance has variance (v11 * v22 + v12^2) / n, here (12 + 4) / n.
    EXPECT_NEAR(s12 / n - m1 * m2, 2.0, 4 * std::sqrt((12.0 + 4.0) / n));
}
