// Statistics of vectors: hand-worked values and the report lines.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/kx_test.hpp"
#include "genomic/setup/gmatrix_forms.hpp"

using namespace kx;
using namespace kx::grm;

namespace {

// Checks the variance, covariance and correlation routines on vectors short enough to work out by
// hand, then the text they print. Several routines compute the same statistic, so they are held to
// one expected value and to their own results for empty, constant and single-element input. The
// helper v returns a vector by value; where it is wrapped directly in a CVec, the temporary lives
// until the end of that full expression, long enough for the call. Report tests depend on the
// message level in cx, and the last one of Compute_corr_v2 also on the order of its calls.
std::vector<r8> v(std::initializer_list<r8> l) { return l; }

TEST(VectorStats, VarianceCases) {
    EXPECT_EQ(vector_var(CVec()), 0.0);
    // One value leaves n - 1 = 0 degrees of freedom, and the result is NaN, unlike the 0 for an
    // empty vector.
    EXPECT_TRUE(std::isnan(vector_var(CVec(v({3.0})))));
    const auto a = v({1, 2, 3, 4});
    // The mean is 2.5 and the squared deviations add up to 5, divided by n - 1 = 3.
    EXPECT_NEAR(vector_var(CVec(a)), 5.0 / 3.0, 1e-15);
    EXPECT_NEAR(compute_var_v2(CVec(a)), 5.0 / 3.0, 1e-15);
    EXPECT_EQ(compute_var(CVec(a)), vector_var(CVec(a)));
    EXPECT_EQ(compute_var_v2(CVec()), 0.0);
    r8 mean = 0, var = 0;
    compute_mean_var(CVec(v({2, 4})), mean, var);
    EXPECT_EQ(mean, 3.0);
    EXPECT_EQ(var, 2.0);
    compute_mean_var(CVec(), mean, var);
    // Empty input gives NaN here, while vector_var and compute_var_v2 return 0 for it.
    EXPECT_TRUE(std::isnan(mean) && std::isnan(var));
    // A strided view: every second element of 1..8 is {1,3,5,7}, variance 20/3.
    const auto b = v({1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_NEAR(vector_var(CVec(b.data(), 4, 2)), 20.0 / 3.0, 1e-14);
}

TEST(VectorStats, Correlations) {
    params::parameter_data pd;
    genomic_context cx(pd);
    // Starting from -1 shows that the 0 below was written by the call.
    r8 r = -1;
    vector_corr(CVec(), CVec(), r);
    EXPECT_EQ(r, 0.0);
    const auto flat = v({2, 2, 2}), y = v({1, 5, 2}), x = v({1, 2, 4});
    vector_corr(CVec(flat), CVec(y), r);
    EXPECT_EQ(r, 0.0);
    vector_corr(CVec(y), CVec(y), r);
    EXPECT_NEAR(r, 1.0, 1e-14);
    // x = (1,2,4), y = (1,5,2): dx = (-4/3,-1/3,5/3), dy = (-5/3,7/3,-2/3):
    // sxy = (20-7-10)/9 = 1/3, sxx = 42/9, syy = 78/9 -> r = 3 / sqrt(42*78).
    const r8 want = 3.0 / std::sqrt(42.0 * 78.0);
    vector_corr(CVec(x), CVec(y), r);
    EXPECT_NEAR(r, want, 1e-14);
    EXPECT_NEAR(Compute_corr(CVec(x), CVec(y), {}, {}, cx), want, 1e-14);
    EXPECT_NEAR(Compute_corr_v2(CVec(x), CVec(y), {}, cx), want, 1e-14);
    EXPECT_NEAR(vector_corr_verbose(CVec(x), CVec(y), {}, {}, cx), want, 1e-14);
    // cov = (sxy)/(n-1) = 1/6
    EXPECT_NEAR(compute_cov(CVec(x), CVec(y), cx), 1.0 / 6.0, 1e-15);
    // Zero tests come before any division.
    EXPECT_EQ(Compute_corr(CVec(x), CVec(flat), {}, {}, cx), 0.0);
    EXPECT_EQ(Compute_corr_v2(CVec(x), CVec(flat), {}, cx), 0.0);
    // A variance passed as 0 decides the result even though the data in x vary.
    EXPECT_EQ(vector_corr_verbose(CVec(x), CVec(y), 0.0, {}, cx), 0.0);
    // A NaN variance counts as non-zero: the correlation is computed from the data.
    EXPECT_NEAR(vector_corr_verbose(CVec(x), CVec(y), std::nan(""), 1.0, cx), want, 1e-14);
}

TEST(VectorStats, ReportLines) {
    params::parameter_data pd;
    genomic_context cx(pd);
    const auto x = v({1, 2, 4}), y = v({1, 5, 2}), flat = v({2, 2, 2});
    EXPECT_EQ(test::captured([&] { vector_corr_verbose(CVec(x), CVec(y), {}, {}, cx); }), "");
    cx.msg = 1;
    std::string out = test::captured([&] { vector_corr_verbose(CVec(flat), CVec(flat), {}, {}, cx); });
    std::vector<std::string> lines;
    // Each pass takes the text up to the next line end; a last piece without one would be dropped.
    for (std::size_t a = 0, b; (b = out.find('\n', a)) != std::string::npos; a = b + 1) lines.push_back(out.substr(a, b - a));
    // A fatal check, because the lines are indexed up to 5 below.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], " Correlation ");
    EXPECT_EQ(lines[1].rfind(" " "    Mean, Var x", 0), 0u);
    EXPECT_EQ(lines[3], "     Variance of X is Zero !!");
    EXPECT_EQ(lines[4], "     Variance of Y is Zero !!");
    EXPECT_EQ(lines[5].rfind("     corr(x,y)", 0), 0u);
    out = test::captured([&] { vector_corr_verbose(CVec(x), CVec(y), 1.0, 2.0, cx); });
    EXPECT_NE(out.find("-9999999"), std::string::npos);
    // The inner find moves the start to the y line, so a -9999999 printed for x cannot satisfy
    // this check too.
    EXPECT_NE(out.find("-9999999", out.find("Mean, Var y")), std::string::npos);
    // Empty vectors without variances: NaN means and variances, result 0.
    r8 r = -1;
    out = test::captured([&] { r = vector_corr_verbose(CVec(), CVec(), {}, {}, cx); });
    EXPECT_EQ(r, 0.0);
    EXPECT_NE(out.find("NaN"), std::string::npos);
    // Compute_corr with a zero var_x: the covariance report, then the zero line.
    out = test::captured([&] { Compute_corr(CVec(x), CVec(y), 0.0, {}, cx); });
    EXPECT_LT(out.find("compute_cov"), out.find("Variance of 1st is Zero !!"));
    // The switch of Compute_corr_v2 stays off once turned off.
    cx.msg = 0;
    // The level is 0, yet the line is printed, so this routine follows its own switch. The order
    // matters: this call must precede the one passing false, and the last call shows that leaving
    // the switch out does not turn it on again.
    EXPECT_NE(test::captured([&] { Compute_corr_v2(CVec(x), CVec(flat), {}, cx); }).find("2nd is Zero"), std::string::npos);
    EXPECT_EQ(test::captured([&] { Compute_corr_v2(CVec(x), CVec(flat), false, cx); }), "");
    EXPECT_EQ(test::captured([&] { Compute_corr_v2(CVec(flat), CVec(flat), {}, cx); }), "");
}

}  // namespace

TEST(MessageLevel, SetAndReported) {
    params::parameter_data pd;
    genomic_context cx(pd);
    // The old level in the message shows that a new context starts at 0.
    EXPECT_EQ(test::captured([&] { set_msg_level(5, cx); }), " ** Setting MSG - old msg:           0 new msg:           5\n");
    EXPECT_EQ(cx.msg, 5);
}
