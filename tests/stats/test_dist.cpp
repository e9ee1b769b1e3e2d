// Distribution functions against reference tables computed with scipy
// (tests/stats/data/gen_fixtures.py), and the status/bound rules of the entry points.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "stats/dist.hpp"

using namespace kx::cdf;
using kx::i4;

namespace {

// Rows are whitespace-separated numbers; blank lines and lines starting with '#' are skipped. The
// tests index the columns directly, so a data line must carry as many numbers as the test reads.
// The checks here are EXPECT rather than ASSERT, so a missing file still returns an empty table:
// the caller's loop then runs zero times and the test fails through the two expectations.
std::vector<std::vector<double>> table(const std::string& name) {
    std::ifstream in(std::string(KX_TEST_DATA) + "/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::vector<std::vector<double>> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ls(line);
        std::vector<double> r;
        // Extraction stops at the first token that is not a number, so text after the last column
        // would end the row without an error.
        double v;
        while (ls >> v) r.push_back(v);
        rows.push_back(r);
    }
    EXPECT_FALSE(rows.empty()) << name;
    return rows;
}

// |got - want| <= rel*|want| + abs
::testing::AssertionResult close(double got, double want, double rel, double abs = 0.0) {
    // With want == 0 the relative term vanishes, so abs alone decides; leaving it at its default 0
    // then demands exact equality. A NaN on either side makes the comparison false and so counts
    // as a failure.
    if (std::fabs(got - want) <= rel * std::fabs(want) + abs) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got << " want " << want << " relerr "
                                         << std::fabs(got - want) / std::fabs(want);
}

constexpr double body = 1e-13;  // relative agreement in the body of a distribution

// A consistent (p, q) pair from reference tails: the smaller one taken as given.
void pair(double p, double q, double& pp, double& qq) {
    // The smaller tail keeps its full relative precision and the larger is rebuilt from it, so the
    // two sum to 1 within rounding, which the entry points check. For p = 0.3 this gives qq = 0.5
    // + 0.2 = 0.7; for p = 1e-20 it gives qq = 1 while pp is still exactly 1e-20. A tie takes p as
    // given.
    if (p <= q) {
        pp = p;
        qq = 0.5 + (0.5 - p);
    } else {
        qq = q;
        pp = 0.5 + (0.5 - q);
    }
}

}  // namespace

TEST(Special, LogGamma) {
    // log_gamma crosses zero at 1 and 2, where a purely relative tolerance shrinks to nothing; the
    // absolute 1e-16 covers arguments close to those points.
    for (auto& r : table("dist_special_lgamma.txt")) EXPECT_TRUE(close(log_gamma(r[0]), r[1], body, 1e-16)) << r[0];
    for (auto& r : table("dist_special_lgamma1p.txt"))
        EXPECT_TRUE(close(log_gamma_one_plus(r[0]), r[1], 1e-14, 1e-300)) << r[0];
    // Gamma(1) = Gamma(2) = 1, so both logarithms must be exact zeros, not merely small. The same
    // two identities make 1/Gamma(1+a) - 1 vanish at a = 0 and a = 1 below.
    EXPECT_EQ(log_gamma(1.0), 0.0);
    EXPECT_EQ(log_gamma(2.0), 0.0);
    EXPECT_EQ(gamma_recip_minus_one(0.0), 0.0);
    EXPECT_EQ(gamma_recip_minus_one(1.0), 0.0);
    // 1/Gamma(1+a) - 1 from the same values
    for (auto& r : table("dist_special_grm1.txt"))
        EXPECT_TRUE(close(gamma_recip_minus_one(r[0]), r[1], 1e-14, 1e-300)) << r[0];
}

TEST(Special, DigammaGammaErf) {
    for (auto& r : table("dist_special_digamma.txt")) EXPECT_TRUE(close(digamma(r[0]), r[1], 1e-13, 1e-15)) << r[0];
    // Digamma has poles at zero and the negative integers; the function signals them by returning
    // 0, which callers must not take for a true value.
    EXPECT_EQ(digamma(0.0), 0.0);
    EXPECT_EQ(digamma(-1.0), 0.0);
    EXPECT_EQ(digamma(-2.0), 0.0);
    for (auto& r : table("dist_special_gamma.txt")) EXPECT_TRUE(close(gamma_function(r[0]), r[1], 2e-13)) << r[0];
    // Zero is again the mark for "no value": -2 is a pole, and Gamma(172) = 171! is about
    // 1.24e309, beyond the largest double. Gamma itself has no zeros, so the mark is unambiguous.
    EXPECT_EQ(gamma_function(-2.0), 0.0);
    EXPECT_EQ(gamma_function(172.0), 0.0);
    EXPECT_EQ(gamma_function(1000.0), 0.0);
    // Columns are x, erf(x), erfc(x) and the scaled exp(x^2)*erfc(x). The first argument of
    // error_function_complement picks between the last two: 0 for plain, 1 for scaled.
    for (auto& r : table("dist_special_erf.txt")) {
        EXPECT_TRUE(close(error_function(r[0]), r[1], 1e-15, 1e-300)) << r[0];
        EXPECT_TRUE(close(error_function_complement(0, r[0]), r[2], 1e-14, 1e-300)) << r[0];
        if (r[0] > -5.6) {
            EXPECT_TRUE(close(error_function_complement(1, r[0]), r[3], 1e-14)) << r[0];
        }
    }
    // Saturation is tested with exact equality: at these arguments the functions must return the
    // limit itself, not a neighbouring double.
    EXPECT_EQ(error_function(5.8), 1.0);
    EXPECT_EQ(error_function(-6.0), -1.0);
    EXPECT_EQ(error_function_complement(0, -6.0), 2.0);
    EXPECT_EQ(error_function_complement(0, 27.0), 0.0);
    // The scaled form stays usable where the plain one has run out of range. At 27 it is close to
    // 1/(27*sqrt(pi)) = 0.0209, while exp(-729) alone is already below the smallest normal double.
    EXPECT_NEAR(error_function_complement(1, 27.0), 0.0209, 1e-4);
    for (auto& r : table("dist_special_betaln.txt")) EXPECT_TRUE(close(log_beta(r[0], r[1]), r[2], 1e-13, 1e-15)) << r[0] << " " << r[1];
    // B(1/2, 1/2) = Gamma(1/2)^2 / Gamma(1) = pi, which gives a reference independent of the
    // table.
    EXPECT_NEAR(log_beta(0.5, 0.5), std::log(M_PI), 1e-15);
}

TEST(Special, ElementaryFunctions) {
    // Index 0 gives the spacing of doubles at 1, index 2 the smallest normal double and index 7
    // the largest finite one. A negative index answers like 0.
    EXPECT_EQ(machine_real_const(0), std::ldexp(1.0, -52));
    EXPECT_EQ(machine_real_const(-3), std::ldexp(1.0, -52));
    EXPECT_EQ(machine_real_const(2), 2.2250738585072014e-308);
    EXPECT_EQ(machine_real_const(7), 1.7976931348623157e+308);
    // Both limits sit slightly inside the true ones, ln(DBL_MAX) = 709.7827 and ln(DBL_MIN) =
    // -708.3964, so exp of a limit neither overflows nor falls below the normal range.
    EXPECT_EQ(exp_arg_limit(0), 709.7756150662599);
    EXPECT_EQ(exp_arg_limit(1), -708.3893345680835);
    const double a1[1] = {3.5};
    // With one coefficient the argument must not matter, hence the large 100.
    EXPECT_EQ(poly_eval(a1, 1, 100.0), 3.5);
    const double a3[3] = {1, 2, 3};
    // Fixes the coefficient order as constant term first: 1 + 2*2 + 3*4 = 17. Read the other way
    // round, the sum would be 3 + 2*2 + 1*4 = 11.
    EXPECT_EQ(poly_eval(a3, 3, 2.0), 17.0);
    EXPECT_EQ(exp_minus_one(0.0), 0.0);
    EXPECT_EQ(x_minus_log1p(0.0), 0.0);
    EXPECT_EQ(xm1_minus_log(1.0), 0.0);
    // Bitwise equality, so changing the arithmetic of one of these two functions without the other
    // can break this line.
    EXPECT_EQ(log_one_minus(0.3), log_one_plus(-0.3));
    // x - ln(1+x) against its Taylor series x^2/2 - x^3/3 + ... and the direct form.
    for (double x : {1e-8, -1e-5, 0.01, -0.2, 0.18, 0.3, -0.39, 0.57}) {
        // Summing the series avoids the cancellation in x - log1p(x): at x = 1e-8 the result is
        // about 5e-17, and the direct difference would lose roughly half of its digits.
        double s = 0, p = x;
        // p holds x times (-x)^(k-1). For x = 0.3 the first pass makes p = -0.09 and adds 0.045,
        // the second makes p = 0.027 and subtracts 0.009, heading for 0.0376. The slowest case is
        // x = 0.57, whose terms near k = 200 are around 1e-51, so the cut-off does not show.
        for (int k = 2; k < 200; ++k) {
            p *= -x;
            s += -p / k;  // (-1)^k x^k / k
        }
        EXPECT_TRUE(close(x_minus_log1p(x), s, 1e-14)) << x;
    }
    EXPECT_TRUE(close(xm1_minus_log(1.3), 0.3 - std::log(1.3), 1e-13));
    // The exact comparisons pin which of two formulas is used. When the second term outweighs a
    // first term of opposite sign, as here and in (1, -3), the exponents are added first;
    // exp(-1000) alone would underflow to 0 and spoil the product.
    EXPECT_EQ(exp_sum(-1000, 1000.5), std::exp(-1000 + 1000.5));
    EXPECT_EQ(exp_sum(1, -3.0), std::exp(1 - 3.0));
    // When the signs agree, or the first term dominates as in (3, -1), the result is the product
    // of two exponentials, which may differ from exp of the sum in the last bit.
    EXPECT_EQ(exp_sum(5, 2.0), std::exp(5.0) * std::exp(2.0));
    EXPECT_EQ(exp_sum(3, -1.0), std::exp(3.0) * std::exp(-1.0));
    // DSTREM: Stirling remainder; non-positive argument reports a status.
    EXPECT_TRUE(close(DSTREM(6.0), std::lgamma(6.0) - (0.9189385332046728 + 5.5 * std::log(6.0) - 6.0), 1e-13));
    // The constant is ln(2*pi)/2 and 6.0 is z - 0.5. The remainder is only about 1/(12*6.5) =
    // 0.013, left after much larger terms cancel, so the reference itself loses digits and gets a
    // wider tolerance.
    EXPECT_TRUE(close(DSTREM(6.5), std::lgamma(6.5) - (0.9189385332046728 + 6.0 * std::log(6.5) - 6.5), 1e-12));
    i4 st = 0;
    EXPECT_TRUE(std::isnan(DSTREM(0.0, &st)));
    EXPECT_EQ(st, 1);
}

TEST(IncompleteGamma, AgainstReference) {
    // Columns are a, x, the lower ratio P and the upper ratio Q. The final 0 in the call asks for
    // the most accurate setting.
    for (auto& r : table("dist_gammainc.txt")) {
        double p, q;
        incomplete_gamma_ratio(r[0], r[1], p, q, 0);
        // Each tail to full relative precision where it is the smaller one; the larger
        // tail (near 1) to absolute precision.
        const double tolp = (r[2] < 0.5) ? 2e-13 : 0.0, tolq = (r[3] < 0.5) ? 2e-13 : 0.0;
        EXPECT_TRUE(close(p, r[2], tolp, 2e-14)) << "a=" << r[0] << " x=" << r[1];
        EXPECT_TRUE(close(q, r[3], tolq, 2e-14)) << "a=" << r[0] << " x=" << r[1];
    }
}

TEST(IncompleteGamma, EdgesAndFiniteSums) {
    // Impossible starting values show that the first call really writes both outputs.
    double p = -1, q = -1;
    incomplete_gamma_ratio(2.0, 0.0, p, q, 0);
    EXPECT_EQ(p, 0.0);
    EXPECT_EQ(q, 1.0);
    // With a = 0 the whole mass sits at zero, so for positive x the lower tail is already 1.
    incomplete_gamma_ratio(0.0, 3.0, p, q, 0);
    EXPECT_EQ(p, 1.0);
    EXPECT_EQ(q, 0.0);
    // There is no status argument, so invalid input is reported as p = 2, a value no probability
    // can take. Callers have to test p before using either result. It covers a = x = 0, where the
    // ratio is undefined, a negative a, and NaN.
    incomplete_gamma_ratio(0.0, 0.0, p, q, 0);
    EXPECT_EQ(p, 2.0);
    incomplete_gamma_ratio(-1.0, 1.0, p, q, 0);
    EXPECT_EQ(p, 2.0);
    incomplete_gamma_ratio(std::nan(""), 1.0, p, q, 0);
    EXPECT_EQ(p, 2.0);
    incomplete_gamma_ratio(1.0, 5.0, p, q, 0);
    // For a = 1 the upper tail is exactly exp(-x), and equality demands that closed form with no
    // series error.
    EXPECT_EQ(q, std::exp(-5.0));
    incomplete_gamma_ratio(2.5, 3.0, p, q, 0);
    // For half-integer a the upper tail is a finite sum: erfc(sqrt(x)) plus exp(-x)/sqrt(pi*x)
    // times (2x + 4x^2/3) at a = 2.5. With x = 3 the bracket is 6 + 12 = 18, and the total is
    // about 0.306.
    const double want = std::erfc(std::sqrt(3.0)) + std::exp(-3.0) / std::sqrt(M_PI * 3.0) * (2 * 3.0 + 4.0 / 3.0 * 9.0);
    EXPECT_TRUE(close(q, want, 1e-14));
    // lower-accuracy settings still near
    incomplete_gamma_ratio(3.3, 2.0, p, q, 1);
    EXPECT_NEAR(p, 0.2583394699656277, 1e-6);
    double p7, q7, p2, q2;
    // An accuracy setting of 7 must behave exactly like 2.
    incomplete_gamma_ratio(3.3, 2.0, p7, q7, 7);
    incomplete_gamma_ratio(3.3, 2.0, p2, q2, 2);
    EXPECT_EQ(p7, p2);
}

TEST(IncompleteBeta, AgainstReference) {
    for (auto& r : table("dist_betainc.txt")) {
        double w, w1;
        i4 ierr;
        // x and its complement are separate arguments that have to add up to 1, otherwise ierr
        // becomes 5 as the next test shows. Columns are a, b, x, the ratio w and its complement
        // w1.
        incomplete_beta_ratio(r[0], r[1], r[2], 1.0 - r[2], w, w1, ierr);
        EXPECT_EQ(ierr, 0);
        const double tolw = (r[3] < 0.5) ? 1e-12 : 0.0, tolw1 = (r[4] < 0.5) ? 1e-12 : 0.0;
        EXPECT_TRUE(close(w, r[3], tolw, 2e-14)) << r[0] << " " << r[1] << " " << r[2];
        EXPECT_TRUE(close(w1, r[4], tolw1, 2e-14)) << r[0] << " " << r[1] << " " << r[2];
    }
}

TEST(IncompleteBeta, ArgumentRulesAndSpecialValues) {
    double w, w1;
    i4 ierr;
    incomplete_beta_ratio(2, 3, 0, 1, w, w1, ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(w, 0.0);
    EXPECT_EQ(w1, 1.0);
    // A zero parameter puts all mass at one end of [0, 1]. If x lies at that same end the ratio is
    // undefined: a = 0 with x = 0 gives 6, and b = 0 with y = 0 gives 7.
    incomplete_beta_ratio(0, 3, 0, 1, w, w1, ierr);
    EXPECT_EQ(ierr, 6);
    incomplete_beta_ratio(2, 0, 1, 0, w, w1, ierr);
    EXPECT_EQ(ierr, 7);
    // Inside the interval a zero parameter is legal: a = 0 places the mass at 0, so w = 1, and b =
    // 0 places it at 1, so w = 0.
    incomplete_beta_ratio(0, 3, 0.5, 0.5, w, w1, ierr);
    EXPECT_EQ(w, 1.0);
    EXPECT_EQ(w1, 0.0);
    incomplete_beta_ratio(2, 0, 0.5, 0.5, w, w1, ierr);
    EXPECT_EQ(w, 0.0);
    EXPECT_EQ(w1, 1.0);
    // x + y is off by only 1e-10, yet that is refused; the complement has to be accurate close to
    // rounding level.
    incomplete_beta_ratio(2, 3, 0.3, 0.7000000001, w, w1, ierr);
    EXPECT_EQ(ierr, 5);
    incomplete_beta_ratio(-1, 3, 0.3, 0.7, w, w1, ierr);
    EXPECT_EQ(ierr, 1);
    // Each parameter may be zero on its own, but not both together.
    incomplete_beta_ratio(0, 0, 0.3, 0.7, w, w1, ierr);
    EXPECT_EQ(ierr, 2);
    // For vanishing parameters the mass splits between the two ends and w tends to b/(a+b), here
    // 0.5 whatever the interior x.
    incomplete_beta_ratio(1e-20, 1e-20, 0.3, 0.7, w, w1, ierr);
    EXPECT_EQ(w, 0.5);
    EXPECT_EQ(w1, 0.5);
    incomplete_beta_ratio(0.5, 0.5, 0.75, 0.25, w, w1, ierr);
    // For a = b = 1/2 the ratio is (2/pi)*asin(sqrt(x)); sqrt(0.75) has arcsine pi/3, giving 2/3.
    EXPECT_TRUE(close(w, 2.0 / 3.0, 1e-15));
    incomplete_beta_ratio(50, 50, 0.5, 0.5, w, w1, ierr);
    EXPECT_TRUE(close(w, 0.5, 1e-14));
    incomplete_beta_ratio(200, 300, 0.4, 0.6, w, w1, ierr);
    // x = 0.4 equals the mean 200/(200+300), so w must be near one half; the wide margin allows
    // for mean and median not coinciding.
    EXPECT_NEAR(w, 0.5, 0.05);
}

// ---- entry points: direct values and inverses

namespace {
// Receives the two reporting outputs of the cdf_ entry points. The -99 defaults match no status or
// bound expected in these tests, so a first call that leaves a field unwritten fails.
struct Out {
    i4 status = -99;
    double bound = -99;
};
}  // namespace

TEST(CdfChisq, TailsAndInverses) {
    // Columns are x, df, lower tail, upper tail. The first argument of cdf_chisq names the
    // unknown: 1 computes p and q, 2 solves for x, 3 for df, with the remaining arguments as
    // input. The test goes forward once and then recovers each input from the reference tails.
    for (auto& r : table("dist_chisq.txt")) {
        double p, q, x = r[0], df = r[1];
        Out o;
        cdf_chisq(1, p, q, x, df, o.status, o.bound);
        EXPECT_EQ(o.status, 0);
        EXPECT_TRUE(close(p, r[2], r[2] < 0.5 ? body * 3 : 0, 3e-14)) << x << " " << df;
        EXPECT_TRUE(close(q, r[3], r[3] < 0.5 ? body * 3 : 0, 3e-14)) << x << " " << df;
        // The inverses are checked only where neither tail is extreme; the forward values above
        // are checked for every row.
        if (r[2] > 1e-10 && r[3] > 1e-10) {
            double pp, qq;
            pair(r[2], r[3], pp, qq);
            // The unknown starts at 0 so that the answer can come only from the solver and not
            // from a value left in the variable.
            double xs = 0, d = df;
            cdf_chisq(2, pp, qq, xs, d, o.status, o.bound);
            EXPECT_EQ(o.status, 0);
            EXPECT_TRUE(close(xs, x, 1e-7)) << "which 2 " << x << " " << df;
            double xx = x, ds = 0;
            cdf_chisq(3, pp, qq, xx, ds, o.status, o.bound);
            EXPECT_EQ(o.status, 0);
            EXPECT_TRUE(close(ds, df, 1e-6)) << "which 3 " << x << " " << df;
        }
    }
}

TEST(CdfChisq, StatusAndBound) {
    double p = 0, q = 0, x = 1, df = -1;
    Out o;
    cdf_chisq(1, p, q, x, df, o.status, o.bound);
    // Status -k means that argument number k is out of range, counting the selector as 1, and
    // bound holds the limit that was broken. Here df is the fifth argument and must exceed 0.
    EXPECT_EQ(o.status, -5);
    EXPECT_EQ(o.bound, 0.0);
    df = 2;
    cdf_chisq(4, p, q, x, df, o.status, o.bound);
    EXPECT_EQ(o.status, -1);
    // For a bad selector the bound is the nearer end of the legal range: 3 when given 4, and 1
    // when given 0.
    EXPECT_EQ(o.bound, 3.0);
    cdf_chisq(0, p, q, x, df, o.status, o.bound);
    EXPECT_EQ(o.status, -1);
    EXPECT_EQ(o.bound, 1.0);
    p = 0.3, q = 0.6;
    cdf_chisq(2, p, q, x, df, o.status, o.bound);
    // A positive status above 2 reports inputs that disagree with each other: here p + q = 0.9
    // instead of 1.
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.bound, 1.0);
    // These two still add up to 1, so it is the range check on p that answers, not the check on
    // the sum.
    p = -0.2, q = 1.2;
    cdf_chisq(2, p, q, x, df, o.status, o.bound);
    EXPECT_EQ(o.status, -2);
    EXPECT_EQ(o.bound, 0.0);
    p = 1, q = 0;
    cdf_chisq(2, p, q, x, df, o.status, o.bound);
    // q = 0 is outside the legal range when solving for x, since it would put x at infinity.
    EXPECT_EQ(o.status, -3);
    EXPECT_EQ(o.bound, 0.0);
    x = 0;
    cdf_chisq(1, p, q, x, df, o.status, o.bound);
    EXPECT_EQ(o.status, 0);
    // p and q held 1 and 0 from the case before, so these values prove both were overwritten.
    EXPECT_EQ(p, 0.0);
    EXPECT_EQ(q, 1.0);
    // the quality-control tool's two roads
    x = 2 * std::log(20.0);
    // With two degrees of freedom the upper tail is exp(-x/2), so x = 2*ln(20) gives exactly 1/20.
    df = 2;
    cdf_chisq(1, p, q, x, df, o.status, o.bound);
    EXPECT_TRUE(close(q, 0.05, 1e-14));
    x = 3.841458820694124;
    df = 1;
    cdf_chisq(1, p, q, x, df, o.status, o.bound);
    // With one degree of freedom the variable is a squared normal, and its upper tail equals
    // erfc(sqrt(x/2)).
    EXPECT_TRUE(close(q, std::erfc(std::sqrt(x / 2)), 1e-15));
    p = 0.95, q = 0.05, x = 0, df = 1;
    cdf_chisq(2, p, q, x, df, o.status, o.bound);
    EXPECT_EQ(o.status, 0);
    EXPECT_NEAR(x, 3.841458820694124, 1e-7);
    // NaN input is refused with a status.
    x = std::nan("");
    df = 1;
    cdf_chisq(1, p, q, x, df, o.status, o.bound);
    EXPECT_EQ(o.status, -4);
}

TEST(CdfNormal, TailsAndInverses) {
    for (auto& r : table("dist_normal.txt")) {
        // Columns are x, mean, standard deviation and the two tails.
        double p, q, x = r[0], m = r[1], s = r[2];
        Out o;
        cdf_normal(1, p, q, x, m, s, o.status, o.bound);
        EXPECT_EQ(o.status, 0);
        const double z = (x - m) / s;
        // scipy's argument (x-m)/s carries the same rounding; far tails to 1e-12
        const double tl = std::fabs(z) > 6 ? 2e-12 : body;
        EXPECT_TRUE(close(p, r[3], r[3] < 0.5 ? tl : 0, 3e-16)) << x;
        EXPECT_TRUE(close(q, r[4], r[4] < 0.5 ? tl : 0, 3e-16)) << x;
        if (r[3] > 1e-300 && r[4] > 1e-300) {
            double pp, qq;
            pair(r[3], r[4], pp, qq);
            double xs = 0;
            cdf_normal(2, pp, qq, xs, m, s, o.status, o.bound);
            EXPECT_EQ(o.status, 0);
            EXPECT_TRUE(close(xs, x, 1e-12, 1e-12)) << x;
            // Selector 3 recovers the mean and selector 4 the standard deviation, from x = m +
            // z*s.
            double ms = 0;
            cdf_normal(3, pp, qq, x, ms, s, o.status, o.bound);
            EXPECT_TRUE(close(ms, m, 1e-12, 1e-11)) << x;
            // Solving for s divides x - m by z. At z = 0 every s fits the equation, so points near
            // the mean are left out.
            if (std::fabs(z) > 0.05) {
                double ss = 0;
                cdf_normal(4, pp, qq, x, m, ss, o.status, o.bound);
                EXPECT_TRUE(close(ss, s, 1e-11)) << x;
            }
        }
    }
    double p = 0.5, q = 0.5, x = 0, m = 10, s = 2;
    Out o;
    cdf_normal(2, p, q, x, m, s, o.status, o.bound);
    EXPECT_NEAR(x, 10.0, 1e-14);
    double cum, ccum;
    cum_normal(0.0, cum, ccum);
    EXPECT_EQ(cum, 0.5);
    // The true value is of the order of exp(-800), below even the subnormal doubles, so the lower
    // tail is an exact zero.
    cum_normal(-40.0, cum, ccum);
    EXPECT_EQ(cum, 0.0);
    EXPECT_EQ(ccum, 1.0);
    EXPECT_NEAR(inv_normal(0.975, 0.025), 1.959963984540054, 1e-14);
    EXPECT_NEAR(inv_normal(0.5, 0.5), 0.0, 1e-15);
    bool conv = false;
    // In the far tail the complement rounds to exactly 1, and the iteration still has to report
    // convergence through the optional flag.
    inv_normal(1e-300, 1.0, &conv);
    EXPECT_TRUE(conv);
    // log upper tail
    // the asymptotic series of the tail is good to about 1e-7 at 5 (scipy log_ndtr)
    EXPECT_TRUE(close(DLANOR(5.0), -15.064998393988727, 2e-7));
    EXPECT_TRUE(close(DLANOR(7.0), -27.384307498811076, 1e-10));
    EXPECT_TRUE(close(DLANOR(30.0), -454.32124395634327, 1e-14));
    // Only the magnitude of the argument counts, so a negative argument gives the same result.
    EXPECT_EQ(DLANOR(-7.0), DLANOR(7.0));
    i4 st = 0;
    // The accepted range starts at 5, which was evaluated above; just below it the function
    // returns NaN and sets status 1.
    EXPECT_TRUE(std::isnan(DLANOR(4.9999, &st)));
    EXPECT_EQ(st, 1);
}

TEST(CdfT, TailsAndInverses) {
    for (auto& r : table("dist_t.txt")) {
        double p, q, t = r[0], df = r[1];
        Out o;
        cdf_t(1, p, q, t, df, o.status, o.bound);
        EXPECT_EQ(o.status, 0);
        EXPECT_TRUE(close(p, r[2], r[2] < 0.5 ? 1e-12 : 0, 3e-14)) << t << " " << df;
        EXPECT_TRUE(close(q, r[3], r[3] < 0.5 ? 1e-12 : 0, 3e-14)) << t << " " << df;
        if (std::min(r[2], r[3]) < 1e-100) continue;  // search products underflow beyond
        double pp, qq;
            pair(r[2], r[3], pp, qq);
            double ts = 0;
        cdf_t(2, pp, qq, ts, df, o.status, o.bound);
        EXPECT_EQ(o.status, 0);
        EXPECT_TRUE(close(ts, t, 1e-7)) << "which 2 " << t << " " << df;
        // df can be recovered only where the tail depends on it noticeably. At t = 0 the tail is
        // 0.5 for every df, and for large df the distribution settles to the normal.
        if (df <= 30 && std::fabs(t) >= 1) {
            double ds = 0;
            cdf_t(3, pp, qq, t, ds, o.status, o.bound);
            EXPECT_EQ(o.status, 0);
            EXPECT_TRUE(close(ds, df, 1e-5)) << "which 3 " << t << " " << df;
        }
    }
}

TEST(CdfF, TailsAndInverses) {
    for (auto& r : table("dist_f.txt")) {
        // Columns are f, numerator and denominator degrees of freedom, then the two tails.
        double p, q, f = r[0], a = r[1], b = r[2];
        Out o;
        cdf_f(1, p, q, f, a, b, o.status, o.bound);
        EXPECT_EQ(o.status, 0);
        EXPECT_TRUE(close(p, r[3], r[3] < 0.5 ? 1e-12 : 0, 3e-14)) << f << " " << a << " " << b;
        EXPECT_TRUE(close(q, r[4], r[4] < 0.5 ? 1e-12 : 0, 3e-14)) << f << " " << a << " " << b;
        if (r[3] > 1e-8 && r[4] > 1e-8) {
            double pp, qq;
            pair(r[3], r[4], pp, qq);
            double fs = 0;
            cdf_f(2, pp, qq, fs, a, b, o.status, o.bound);
            EXPECT_EQ(o.status, 0);
            EXPECT_TRUE(close(fs, f, 1e-7)) << "which 2";
            double as = 0;
            cdf_f(3, pp, qq, f, as, b, o.status, o.bound);
            // The F distribution is not monotone in dfn: the search may find no bracket.
            EXPECT_TRUE(o.status == 0 || o.status == 1 || o.status == 2);
            // Statuses 1 and 2 mean that the search ran into an end of its range, so there is no
            // answer to compare.
            if (o.status == 0) {
                EXPECT_TRUE(close(as, a, 1e-5)) << "which 3 " << f << " " << a << " " << b;
            }
        }
    }
}

TEST(CdfBeta, TailsAndInverses) {
    for (auto& r : table("dist_beta.txt")) {
        // y = 1 - x comes from the table and not from a subtraction, so it keeps its digits when x
        // is close to 1.
        double p, q, x = r[0], y = r[1], a = r[2], b = r[3];
        Out o;
        cdf_beta(1, p, q, x, y, a, b, o.status, o.bound);
        EXPECT_EQ(o.status, 0);
        EXPECT_TRUE(close(p, r[4], r[4] < 0.5 ? 1e-12 : 0, 3e-15));
        EXPECT_TRUE(close(q, r[5], r[5] < 0.5 ? 1e-12 : 0, 3e-15));
        if (r[4] > 1e-10 && r[5] > 1e-10) {
            double pp, qq;
            pair(r[4], r[5], pp, qq);
            // Selector 2 has two outputs, the point and its complement; selectors 3 and 4 recover
            // one shape parameter each.
            double xs = 0, ys = 0;
            cdf_beta(2, pp, qq, xs, ys, a, b, o.status, o.bound);
            EXPECT_EQ(o.status, 0);
            EXPECT_TRUE(close(xs, x, 1e-7)) << "which 2";
            double as = 0;
            cdf_beta(3, pp, qq, x, y, as, b, o.status, o.bound);
            EXPECT_EQ(o.status, 0);
            EXPECT_TRUE(close(as, a, 1e-6)) << "which 3";
            double bs = 0;
            cdf_beta(4, pp, qq, x, y, a, bs, o.status, o.bound);
            EXPECT_EQ(o.status, 0);
            EXPECT_TRUE(close(bs, b, 1e-6)) << "which 4";
        }
    }
    double p = 0, q = 0, x = 0.4, y = 0.7, a = 1, b = 1;
    Out o;
    cdf_beta(1, p, q, x, y, a, b, o.status, o.bound);
    // Status 4 reports that x and y do not add up to 1: here 0.4 + 0.7 = 1.1.
    EXPECT_EQ(o.status, 4);
    EXPECT_EQ(o.bound, 1.0);
}

TEST(CdfBinomNegbinPoisson, TailsAndInverses) {
    Out o;
    for (auto& r : table("dist_binom.txt")) {
        double p, q, s = r[0], n = r[1], pr = r[2], om = 1.0 - r[2];
        cdf_binom(1, p, q, s, n, pr, om, o.status, o.bound);
        EXPECT_EQ(o.status, 0);
        EXPECT_TRUE(close(p, r[3], r[3] < 0.5 ? 1e-12 : 0, 3e-14)) << s << " " << n;
        EXPECT_TRUE(close(q, r[4], r[4] < 0.5 ? 1e-12 : 0, 3e-14)) << s << " " << n;
        if (r[3] > 1e-8 && r[4] > 1e-8 && s >= 1) {
            double pp, qq;
            pair(r[3], r[4], pp, qq);
            // The search treats the count as a continuous quantity, so it returns a real number
            // near s and not an integer; hence the tolerance.
            double ss = 0;
            cdf_binom(2, pp, qq, ss, n, pr, om, o.status, o.bound);
            EXPECT_EQ(o.status, 0);
            EXPECT_TRUE(close(ss, s, 1e-6, 1e-6)) << "which 2";
            // The probability and its complement are both outputs here, as with x and y in the
            // beta case.
            double prs = 0, oms = 0;
            cdf_binom(4, pp, qq, s, n, prs, oms, o.status, o.bound);
            EXPECT_EQ(o.status, 0);
            EXPECT_TRUE(close(prs, pr, 1e-6)) << "which 4";
        }
    }
    for (auto& r : table("dist_negbin.txt")) {
        double p, q, s = r[0], n = r[1], pr = r[2], om = 1.0 - r[2];
        cdf_negbin(1, p, q, s, n, pr, om, o.status, o.bound);
        EXPECT_EQ(o.status, 0);
        EXPECT_TRUE(close(p, r[3], r[3] < 0.5 ? 1e-12 : 0, 3e-14)) << s << " " << n;
        EXPECT_TRUE(close(q, r[4], r[4] < 0.5 ? 1e-12 : 0, 3e-14)) << s << " " << n;
        if (r[3] > 1e-8 && r[4] > 1e-8 && s >= 1) {
            double pp, qq;
            pair(r[3], r[4], pp, qq);
            // Selector 3 solves for the fourth-to-last input n, holding s and both probabilities
            // fixed.
            double ns = 0;
            cdf_negbin(3, pp, qq, s, ns, pr, om, o.status, o.bound);
            EXPECT_EQ(o.status, 0);
            EXPECT_TRUE(close(ns, n, 1e-6)) << "which 3";
        }
    }
    for (auto& r : table("dist_poisson.txt")) {
        double p, q, s = r[0], lam = r[1];
        cdf_poisson(1, p, q, s, lam, o.status, o.bound);
        EXPECT_EQ(o.status, 0);
        EXPECT_TRUE(close(p, r[2], r[2] < 0.5 ? 1e-12 : 0, 3e-14)) << s << " " << lam;
        EXPECT_TRUE(close(q, r[3], r[3] < 0.5 ? 1e-12 : 0, 3e-14)) << s << " " << lam;
        if (r[2] > 1e-8 && r[3] > 1e-8) {
            double pp, qq;
            pair(r[2], r[3], pp, qq);
            // Selector 3 recovers the Poisson mean; the count itself is recovered by selector 2
            // below, only for s of at least 1.
            double ls = 0;
            cdf_poisson(3, pp, qq, s, ls, o.status, o.bound);
            EXPECT_EQ(o.status, 0);
            EXPECT_TRUE(close(ls, lam, 1e-6)) << "which 3";
            if (s >= 1) {
                double ss = 0;
                cdf_poisson(2, pp, qq, ss, lam, o.status, o.bound);
                EXPECT_EQ(o.status, 0);
                EXPECT_TRUE(close(ss, s, 1e-6)) << "which 2";
            }
        }
    }
    // binomial status rules
    double p = 0.5, q = 0.5, s = 1, n = 3, pr = 0.5, om = 0.5;
    cdf_binom(0, p, q, s, n, pr, om, o.status, o.bound);
    EXPECT_EQ(o.status, -1);
    EXPECT_EQ(o.bound, 1.0);
    // Four unknowns are possible here, so the upper limit reported for the selector is 4, not 3 as
    // for the chi-square.
    cdf_binom(5, p, q, s, n, pr, om, o.status, o.bound);
    EXPECT_EQ(o.bound, 4.0);
    // fewer than five trials: the search for s reports instead of ending the run
    cdf_binom(2, p, q, s, n, pr, om, o.status, o.bound);
    // n is the fifth argument and is 3 here; the bound gives the smallest n that this search
    // accepts.
    EXPECT_EQ(o.status, -5);
    EXPECT_EQ(o.bound, 5.0);
    double c1, c2;
    // With as many successes as trials the lower tail covers every outcome, so exact 1 and 0 are
    // required.
    cum_binom(5, 5, 0.3, 0.7, c1, c2);
    EXPECT_EQ(c1, 1.0);
    EXPECT_EQ(c2, 0.0);
}

TEST(CdfGamma, TailsAndInverses) {
    Out o;
    for (auto& r : table("dist_gamma.txt")) {
        double p, q, x = r[0], a = r[1], sc = r[2];
        cdf_gamma(1, p, q, x, a, sc, o.status, o.bound);
        EXPECT_EQ(o.status, 0);
        EXPECT_TRUE(close(p, r[3], r[3] < 0.5 ? 2e-13 : 0, 3e-14)) << x << " " << a;
        EXPECT_TRUE(close(q, r[4], r[4] < 0.5 ? 2e-13 : 0, 3e-14)) << x << " " << a;
        if (r[3] > 1e-10 && r[4] > 1e-10) {
            double pp, qq;
            pair(r[3], r[4], pp, qq);
            double xs = 0;
            cdf_gamma(2, pp, qq, xs, a, sc, o.status, o.bound);
            EXPECT_EQ(o.status, 0);
            // x and the last parameter are expected back to 1e-9, the shape only to 1e-6.
            EXPECT_TRUE(close(xs, x, 1e-9)) << "which 2 " << x << " " << a;
            double as = 0;
            cdf_gamma(3, pp, qq, x, as, sc, o.status, o.bound);
            EXPECT_EQ(o.status, 0);
            EXPECT_TRUE(close(as, a, 1e-6)) << "which 3";
            double ss = 0;
            cdf_gamma(4, pp, qq, x, a, ss, o.status, o.bound);
            EXPECT_EQ(o.status, 0);
            EXPECT_TRUE(close(ss, sc, 1e-9)) << "which 4";
        }
    }
    double xx;
    i4 ierr;
    // The ends of the range are answered directly: p = 0 gives x = 0, and q = 0 gives the largest
    // double in place of infinity.
    incomplete_gamma_inverse(3.0, xx, -1, 0.0, 1.0, ierr);
    EXPECT_EQ(xx, 0.0);
    EXPECT_EQ(ierr, 0);
    incomplete_gamma_inverse(3.0, xx, -1, 1.0, 0.0, ierr);
    EXPECT_EQ(xx, machine_real_const(3));
    // 0.6 + 0.5 = 1.1 is refused with -4, and x is set to 0 instead of keeping its earlier value.
    incomplete_gamma_inverse(3.0, xx, -1, 0.6, 0.5, ierr);
    EXPECT_EQ(ierr, -4);
    EXPECT_EQ(xx, 0.0);
    incomplete_gamma_inverse(1.0, xx, -1, 0.3, 0.7, ierr);
    // For a = 1 the inverse is -ln(q), about 0.357 for q = 0.7.
    EXPECT_EQ(xx, -std::log(0.7));
    EXPECT_EQ(ierr, 0);
}

TEST(CdfNoncentral, TailsAndInverses) {
    Out o;
    for (auto& r : table("dist_chisq_nc.txt")) {
        double p, q, x = r[0], df = r[1], nc = r[2];
        cdf_chisq_nc(1, p, q, x, df, nc, o.status, o.bound);
        EXPECT_EQ(o.status, 0);
        EXPECT_TRUE(close(p, r[3], 1e-11, 1e-15)) << x << " " << df << " " << nc;
        EXPECT_TRUE(close(q, r[4], 1e-11, 3e-14)) << x << " " << df << " " << nc;
        // The noncentral searches solve cum - p = 0 on both sides: near p = 1 the
        // point is fixed only to the absolute resolution of cum.
        if (r[3] > 0.99) continue;
        double pp, qq;
            pair(r[3], r[4], pp, qq);
            double xs = 0;
        cdf_chisq_nc(2, pp, qq, xs, df, nc, o.status, o.bound);
        EXPECT_EQ(o.status, 0);
        EXPECT_TRUE(close(xs, x, 1e-7)) << "which 2";
        double ns = 0;
        // Selector 4 solves for the noncentrality, with x and df given.
        cdf_chisq_nc(4, pp, qq, x, df, ns, o.status, o.bound);
        EXPECT_EQ(o.status, 0);
        EXPECT_TRUE(close(ns, nc, 1e-5)) << "which 4";
    }
    for (auto& r : table("dist_f_nc.txt")) {
        double p, q, f = r[0], a = r[1], b = r[2], nc = r[3];
        cdf_f_nc(1, p, q, f, a, b, nc, o.status, o.bound);
        EXPECT_EQ(o.status, 0);
        EXPECT_TRUE(close(p, r[4], 1e-9, 1e-15)) << f << " " << a << " " << b << " " << nc;
        EXPECT_TRUE(close(q, r[5], 1e-9, 3e-14)) << f << " " << a << " " << b << " " << nc;
        double pp, qq;
            pair(r[4], r[5], pp, qq);
            double fs = 0;
        cdf_f_nc(2, pp, qq, fs, a, b, nc, o.status, o.bound);
        EXPECT_EQ(o.status, 0);
        EXPECT_TRUE(close(fs, f, 1e-7)) << "which 2";
    }
    double p = 1, q = 0, x = 3, df = 2, nc = 1;
    cdf_chisq_nc(2, p, q, x, df, nc, o.status, o.bound);
    EXPECT_EQ(o.status, -2);
    // The bound is the largest double below 1: p = 1 itself is refused, since it corresponds to no
    // finite x.
    EXPECT_EQ(o.bound, 0.9999999999999999);
    // p above the central probability: no noncentrality reaches it
    double c, cc;
    cum_chisq(x, df, c, cc);
    // Noncentrality moves mass to the right and so can only lower the lower tail. At x = 3, df = 2
    // the central value is 1 - exp(-1.5) = 0.777, the highest reachable, and p = 0.827 lies above
    // it.
    p = c + 0.05;
    q = 1 - p;
    nc = 0;
    cdf_chisq_nc(4, p, q, x, df, nc, o.status, o.bound);
    // Status 1 says the answer would lie below the search range, and bound is the lower end of
    // that range: 1e-300 here, 0 for the F case below.
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.bound, 1e-300);
    double f = 3, dfn = 2, dfd = 5;
    cum_f(f, dfn, dfd, c, cc);
    p = c + 0.05;
    q = 1 - p;
    nc = 0;
    // The noncentrality is the fifth selector for F. The central value is 1 - 2.2^(-2.5) = 0.861,
    // so p = 0.911 is out of reach again.
    cdf_f_nc(5, p, q, f, dfn, dfd, nc, o.status, o.bound);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.bound, 0.0);
    // central route at tiny noncentrality
    double c0, cc0;
    cum_chisq_nc(2.0, 3.0, 1e-10, c, cc);
    cum_chisq(2.0, 3.0, c0, cc0);
    EXPECT_EQ(c, c0);
    EXPECT_TRUE(close(log_gamma_rational(7.0), std::log(720.0), 1e-14));
    // ln(Gamma(2)) is 0, so the check has to be absolute; a relative tolerance would allow no
    // error at all.
    EXPECT_NEAR(log_gamma_rational(2.0), 0.0, 1e-14);
}

TEST(Search, StartAtAnswerAndBadStart) {
    // f(x) = x - 2 on [0, 5], start at 2: three evaluations.
    BracketSearch s;
    // Setup must come before the first INVR call; the first two arguments are the ends of the
    // search interval.
    s.INVR_setup(0, 5, 0.5, 0.5, 5, 1e-50, 1e-8);
    i4 status = 0;
    double x = 2, fx = 0;
    bool ql, qh;
    int evals = 0;
    // The search never calls the function itself. It is entered with status 0 and returns 1 when
    // it wants the function value at x; the caller stores that in fx and calls again. Any other
    // status ends the loop, 0 meaning success, so status must be reset to 0 before a new search.
    s.INVR(status, x, fx, ql, qh);
    while (status == 1) {
        ++evals;
        fx = x - 2;
        s.INVR(status, x, fx, ql, qh);
    }
    EXPECT_EQ(status, 0);
    // A start exactly on the root is still evaluated three times, so a change in this count means
    // that the order of steps in the search has changed.
    EXPECT_EQ(evals, 3);
    EXPECT_EQ(x, 2.0);
    BracketSearch s2;
    s2.INVR_setup(0, 5, 0.5, 0.5, 5, 1e-50, 1e-8);
    status = 0;
    x = 6;
    s2.INVR(status, x, fx, ql, qh);
    // The start 6 lies outside [0, 5], which is reported by the first call without asking for a
    // function value.
    EXPECT_EQ(status, -2);
    // a root by the zero finder
    ZeroFinder z;
    // The zero finder follows the same call protocol but needs an interval whose ends have
    // opposite signs: cos(x) - x is 1 at 0 and about -3.99 at 3.
    z.zero_finder_setup(0, 3, 1e-50, 1e-12);
    status = 0;
    double lo, hi;
    z.zero_finder(status, x, fx, lo, hi, ql, qh);
    while (status == 1) {
        fx = std::cos(x) - x;
        z.zero_finder(status, x, fx, lo, hi, ql, qh);
    }
    EXPECT_EQ(status, 0);
    // On success lo holds the root estimate; the margin is ten times the 1e-12 tolerance given at
    // setup.
    EXPECT_NEAR(lo, 0.7390851332151607, 1e-11);
}
