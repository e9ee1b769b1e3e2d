// Elementary and special functions of the distribution library.
//
// Derivations used where a classical rational approximation is replaced:
//  * x - ln(1+x): with r = x/(2+x), ln(1+x) = 2 atanh r and x = 2r/(1-r), so
//      x - ln(1+x) = 2r^2/(1-r) - 2 sum_{k>=1} r^(2k+1)/(2k+1),
//    free of cancellation for -0.39 <= x <= 0.57 (|r| <= 0.25).
//  * ln Gamma(1+a), |a| <= 0.6, from the Taylor series about 1:
//      ln Gamma(1+a) = -gamma a + sum_{k>=2} (-1)^k zeta(k) a^k / k
//                    = -gamma a + (a - ln(1+a)) + sum_{k>=2} (-1)^k (zeta(k)-1) a^k / k,
//    the last sum converging like (a/2)^k; zeta(k)-1 by Euler-Maclaurin summation.
//    For 0.6 < a <= 1.6, ln Gamma(1+a) = ln a + ln Gamma(1+(a-1)) with a-1 exact.
//  * 1/Gamma(1+a) - 1 = expm1(-ln Gamma(1+a)).
//  * digamma: reflection below 1/2, upward recurrence to x >= 10, then the asymptotic
//    series ln x - 1/(2x) - sum B_2k/(2k x^2k).
//  * erfc scaled by exp(x^2): exp(x^2) as exp(xh^2) exp(2 xh xl + xl^2) with xh the
//    leading 26 bits of x (xh^2 exact); beyond x = 26 the asymptotic series.
#include "stats/special.hpp"

#include <array>
#include <cmath>
#include <limits>

namespace kx::cdf {

namespace {

constexpr double euler_gamma = 0.57721566490153286061;
constexpr double pi_d = 3.14159265358979323846;

// zeta(k) - 1 for k = 2..60 by Euler-Maclaurin summation with N = 12.
std::array<double, 61> make_zeta_m1() {
    // Slots 0 and 1 stay zero so that the index equals k.
    std::array<double, 61> z{};
    constexpr int N = 12;
    // B_2j / (2j)!
    constexpr double bf[8] = {0.0,
                              1.0 / 6.0 / 2.0,
                              -1.0 / 30.0 / 24.0,
                              1.0 / 42.0 / 720.0,
                              -1.0 / 30.0 / 40320.0,
                              5.0 / 66.0 / 3628800.0,
                              -691.0 / 2730.0 / 479001600.0,
                              7.0 / 6.0 / 87178291200.0};
    for (int k = 2; k <= 60; ++k) {
        // Tail of the sum from n = 12 on: half the term at N plus the integral beyond it, then the
        // Bernoulli corrections. For k = 2 this starts as 1/288 + 1/12 = 0.0868, and the terms
        // 2..11 add 0.5580 to reach 0.6449.
        double tail = std::pow(double(N), -k) / 2.0 + std::pow(double(N), 1 - k) / (k - 1);
        double rising = k;  // k (k+1) ... (k+2j-2)
        for (int j = 1; j <= 7; ++j) {
            tail += bf[j] * rising * std::pow(double(N), -k - 2 * j + 1);
            rising *= double(k + 2 * j - 1) * double(k + 2 * j);
        }
        double s = tail;
        // Adding from the smallest term up limits rounding. The term n = 1 is left out rather than
        // subtracted afterwards, which keeps full relative precision when zeta(k) - 1 is as small
        // as 2^-k.
        for (int n = N - 1; n >= 2; --n) s += std::pow(double(n), -k);
        z[static_cast<std::size_t>(k)] = s;
    }
    return z;
}

// Filled once during static initialisation and only read afterwards; the log-gamma functions
// depend on that having happened.
const std::array<double, 61> zeta_m1 = make_zeta_m1();

// ln Gamma(1+a) for |a| <= 0.6.
double lgam1p_series(double a) {
    double sum = 0.0;
    double pw = a * a;  // a^k
    // At most 59 terms (k = 2..60) are stored, then added in reverse so the small ones are not
    // lost against the large ones.
    double terms[60];
    int n = 0;
    for (int k = 2; k <= 60; ++k) {
        const double t = zeta_m1[static_cast<std::size_t>(k)] * pw / k;
        terms[n++] = (k % 2 == 0) ? t : -t;
        if (std::fabs(t) < 1e-18 * std::fabs(a)) break;
        pw *= a;
    }
    for (int i = n - 1; i >= 0; --i) sum += terms[i];
    return (x_minus_log1p(a) + sum) - euler_gamma * a;
}

// exp(x*x) with the square split so that its leading part is exact.
double exp_square(double x) {
    // Rounding x*x before the exponential would turn its absolute error into a relative error of
    // the result, which grows with x. The split depends on the written order: simplifying c - (c -
    // x) algebraically gives xh = x and loses the exact square.
    const double c = x * 134217729.0;  // 2^27 + 1
    const double xh = c - (c - x);
    const double xl = x - xh;
    return std::exp(xh * xh) * std::exp(2.0 * xh * xl + xl * xl);
}

// exp(x^2) erfc(x) for x >= 0.
double erfcx_nonneg(double x) {
    // Below 26 both factors stay in range: exp(676) is about 1e293 and erfc(26) is still a normal
    // number. A little above 26.6 the exponential would overflow, so the switch cannot move far
    // up.
    if (x < 26.0) return std::erfc(x) * exp_square(x);
    // 1/(x sqrt pi) * sum_k (-1)^k (2k-1)!! / (2x^2)^k
    const double v = 1.0 / (2.0 * x * x);
    double term = 1.0, sum = 1.0;
    for (int k = 1; k < 40; ++k) {
        // Each term comes from the previous one by the factor -(2k-1)/(2x^2). At x = 26 the first
        // two are about -7.4e-4 and 1.6e-6, so the loop ends after a few steps.
        term *= -(2.0 * k - 1.0) * v;
        sum += term;
        if (std::fabs(term) < 1e-17) break;
    }
    return sum / (x * 1.7724538509055160273);
}

}  // namespace

// Entry 0 is padding, and an index outside 1..10 gives 0. exp_arg_limit relies on entries 9 and
// 10, the smallest and largest binary exponents of a double.
i4 machine_int_const(i4 i) {
    static constexpr i4 tab[11] = {0, 2, 31, 2147483647, 2, 24, -125, 128, 53, -1021, 1024};
    return (i >= 1 && i <= 10) ? tab[i] : 0;
}

double machine_real_const(i4 i) {
    if (i <= 1) return 2.220446049250313e-16;
    if (i == 2) return 2.2250738585072014e-308;
    return 1.7976931348623157e+308;
}

// Gives about 709.776 for l = 0, from 1024 ln 2, and about -708.389 otherwise, from -1022 ln 2.
// The factor pulls both towards zero, so exp of the limit neither overflows nor drops below the
// normal range.
double exp_arg_limit(i4 l) {
    const double lnb = 0.69314718055995;
    const i4 m = (l == 0) ? machine_int_const(10) : machine_int_const(9) - 1;
    return (m * lnb) * 0.99999;
}

// n must be at least 1, because a[n-1] is read before the loop. With a = {1, 2, 3} and x = 2 the
// value runs 3, 8, 17.
double poly_eval(const double* a, i4 n, double x) {
    double r = a[n - 1];
    for (i4 k = n - 2; k >= 0; --k) r = r * x + a[k];
    return r;
}

double exp_minus_one(double x) { return std::expm1(x); }
double log_one_plus(double x) { return std::log1p(x); }
double log_one_minus(double x) { return log_one_plus(-x); }

// Needs x > -1. Outside the middle range x and ln(1+x) are far enough apart to subtract directly.
// Inside it, x = 0.5 gives r = 0.2, t = 0.04 and w = 0.34157, hence 0.08 (1.25 - 0.06831) =
// 0.094535, which is 0.5 - ln 1.5.
double x_minus_log1p(double x) {
    if (x < -0.39 || x > 0.57) return x - std::log(1.0 + x);
    const double r = x / (2.0 + x);
    const double t = r * r;
    // sum_{k>=1} t^(k-1)/(2k+1)
    double w = 0.0;
    double tk = 1.0;
    double terms[40];
    int n = 0;
    for (int k = 1; k < 40; ++k) {
        const double term = tk / (2 * k + 1);
        terms[n++] = term;
        if (term < 1e-18) break;
        tk *= t;
    }
    for (int i = n - 1; i >= 0; --i) w += terms[i];
    return 2.0 * t * (1.0 / (1.0 - r) - r * w);
}

// With y = x - 1 this is y - ln(1+y), so the limits 0.61 and 1.57 are those of x_minus_log1p
// shifted by one and must move together with them.
double xm1_minus_log(double x) {
    if (x < 0.61 || x > 1.57) return ((x - 0.5) - 0.5) - std::log(x);
    return x_minus_log1p((x - 0.5) - 0.5);
}

// The exponents are added first when mu opposes x without outweighing it; otherwise two
// exponentials are multiplied. For mu = -800 and x = 801 the sum gives exp(1), although exp(801)
// alone would overflow.
double exp_sum(i4 mu, double x) {
    if (x > 0.0) {
        if (mu > 0 || mu + x < 0.0) return std::exp(double(mu)) * std::exp(x);
        return std::exp(mu + x);
    }
    if (mu < 0 || mu + x > 0.0) return std::exp(double(mu)) * std::exp(x);
    return std::exp(mu + x);
}

double error_function(double x) {
    // From 5.8 on, erf differs from 1 in magnitude by less than 3e-16.
    if (std::fabs(x) >= 5.8) return x > 0 ? 1.0 : -1.0;
    return std::erf(x);
}

double error_function_complement(i4 ind, double x) {
    if (x <= -5.6) return ind == 0 ? 2.0 : 2.0 * std::exp(x * x);
    if (ind == 0) {
        // Past x of about 26.6, exp(-x^2) leaves the normal range, and the unscaled result is set
        // to zero.
        if (x > 100.0 || x * x > -exp_arg_limit(1)) return 0.0;
        return std::erfc(x);
    }
    if (x >= 0.0) return erfcx_nonneg(x);
    // Uses erfc(x) = 2 - erfc(-x) multiplied through by exp(x^2), so that erfcx_nonneg receives a
    // non-negative argument.
    return 2.0 * exp_square(x) - erfcx_nonneg(-x);
}

// ---------------------------------------------------------------- log-gamma family

double log_gamma_one_plus(double a) {
    if (a <= 0.6) return lgam1p_series(a);
    return std::log(a) + lgam1p_series((a - 0.5) - 0.5);
}

double gamma_recip_minus_one(double a) {
    const double l = log_gamma_one_plus(a);
    // At a = 0 and a = 1 the logarithm is zero; returning here avoids the negative zero that
    // expm1(-0.0) would give.
    if (l == 0.0) return 0.0;
    return std::expm1(-l);
}

// Needs a > 0. Small arguments use ln Gamma(a) = ln Gamma(1+a) - ln a, and those up to 2.25 feed a
// - 1 to log_gamma_one_plus. Up to 10 the recurrence lowers a into [1.25, 2.25): a = 5 takes three
// steps to t = 2 with w = 4*3*2 = 24, giving ln 24.
double log_gamma(double a) {
    if (a <= 0.8) return log_gamma_one_plus(a) - std::log(a);
    if (a <= 2.25) return log_gamma_one_plus((a - 0.5) - 0.5);
    if (a < 10.0) {
        const int n = static_cast<int>(a - 1.25);
        double t = a, w = 1.0;
        for (int i = 0; i < n; ++i) {
            t -= 1.0;
            w *= t;
        }
        return log_gamma_one_plus(t - 1.0) + std::log(w);
    }
    // Stirling series for a >= 10. The constant d is (ln(2 pi) - 1)/2, not ln(2 pi)/2, because the
    // return line uses (a - 0.5)(ln a - 1), which already contributes an extra 1/2.
    constexpr double d = 0.418938533204673, c0 = 0.0833333333333333, c1 = -0.00277777777760991,
                     c2 = 0.00079365066682539, c3 = -0.00059520293135187, c4 = 0.000837308034031215,
                     c5 = -0.00165322962780713;
    const double t = (1.0 / a) * (1.0 / a);
    const double w = (((((c5 * t + c4) * t + c3) * t + c2) * t + c1) * t + c0) / a;
    return (d + w) + (a - 0.5) * (std::log(a) - 1.0);
}

double DSTREM(double z, i4* status) {
    // The negated test also sends NaN here.
    if (!(z > 0.0)) {
        if (status) *status = 1;
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (z > 6.0) {
        static constexpr double coef[10] = {0.0,
                                            1.0 / 12.0,
                                            -1.0 / 360.0,
                                            1.0 / 1260.0,
                                            -1.0 / 1680.0,
                                            1.0 / 1188.0,
                                            -0.0019175269175269176,
                                            1.0 / 156.0,
                                            -0.029550653594771242,
                                            0.17964437236883057};
        // The polynomial in 1/z^2 has no constant term, so multiplying by z leaves 1/(12z) -
        // 1/(360z^3) + ... For z = 10 that is about 0.00833. Summing it directly avoids
        // subtracting two nearly equal large numbers, as the formula below would at large z.
        return poly_eval(coef, 10, 1.0 / (z * z)) * z;
    }
    return log_gamma(z) - (0.9189385332046728 + (z - 0.5) * std::log(z) - z);
}

// Combines the remainders as D(a) + D(b) - D(a+b). A non-positive argument makes the result NaN.
// Success does not reset *status, so the caller must clear it beforehand.
double log_beta_remainder(double a, double b, i4* status) {
    double r = -DSTREM(a + b, status);
    r += DSTREM(std::max(a, b), status);
    r += DSTREM(std::min(a, b), status);
    return r;
}

namespace {
// Stirling coefficients shared by corr_series and log_beta_correction; both must use the same set
// for their sums to match.
constexpr double bc0 = 0.0833333333333333, bc1 = -0.00277777777760991, bc2 = 0.00079365066682539,
                 bc3 = -0.00059520293135187, bc4 = 0.000837308034031215, bc5 = -0.00165322962780713;

// Stirling remainder of b minus that of a+b, with x = b/(a+b) and c = a/(a+b). Each sN equals (1 -
// x^N)/(1 - x), so the difference is formed without cancellation: x = 0.5 gives s3 = 1.75 =
// 0.875/0.5.
double corr_series(double x, double c, double b) {
    const double x2 = x * x;
    const double s3 = 1.0 + (x + x2);
    const double s5 = 1.0 + (x + x2 * s3);
    const double s7 = 1.0 + (x + x2 * s5);
    const double s9 = 1.0 + (x + x2 * s7);
    const double s11 = 1.0 + (x + x2 * s9);
    const double t = (1.0 / b) * (1.0 / b);
    return (((((bc5 * s11 * t + bc4 * s9) * t + bc3 * s7) * t + bc2 * s5) * t + bc1 * s3) * t + bc0) * (c / b);
}
}  // namespace

// Stirling remainders of a and b minus that of a+b. The truncated series needs both arguments
// large; log_beta calls it from 8 upwards. The result does not depend on argument order.
double log_beta_correction(double a0, double b0) {
    const double a = std::min(a0, b0), b = std::max(a0, b0);
    const double h = a / b;
    const double c = h / (1.0 + h);
    const double x = 1.0 / (1.0 + h);
    const double w = corr_series(x, c, b);
    const double t = (1.0 / a) * (1.0 / a);
    return (((((bc5 * t + bc4) * t + bc3) * t + bc2) * t + bc1) * t + bc0) / a + w;
}

// ln(Gamma(b)/Gamma(a+b)) for large b, here called with b >= 8. The large logarithms are reduced
// by hand: a = 1, b = 10 gives w = 0.000757, u = 1.000757 and v = 1.302585, so the result is
// -2.302585 = ln(1/10).
double log_gamma_ratio_large_b(double a, double b) {
    double h, c, x, d;
    if (a > b) {
        h = b / a;
        c = 1.0 / (1.0 + h);
        x = h / (1.0 + h);
        d = a + (b - 0.5);
    } else {
        h = a / b;
        c = h / (1.0 + h);
        x = 1.0 / (1.0 + h);
        d = b + (a - 0.5);
    }
    const double w = corr_series(x, c, b);
    const double u = d * log_one_plus(a / b);
    const double v = a * (std::log(b) - 1.0);
    return (w - u) - v;
}

// ln Gamma(a+b) for a and b both in [1, 2], so x lies in [0, 2]. The recurrence brings the
// argument into the range of log_gamma_one_plus: a = b = 2 gives x = 2 and ln Gamma(2) + ln(2*3) =
// ln 6.
double log_gamma_sum(double a, double b) {
    const double x = (a + b) - 2.0;
    if (x <= 0.25) return log_gamma_one_plus(1.0 + x);
    if (x <= 1.25) return log_gamma_one_plus(x) + log_one_plus(x);
    return log_gamma_one_plus(x - 1.0) + std::log(x * (1.0 + x));
}

// Symmetric in its arguments, which must be positive; a becomes the smaller one. If a >= 8
// Stirling forms are used, and if just b >= 8 the ratio function takes over. Otherwise both are
// stepped down towards [1, 2], collecting factors: for (3, 4), a contributes 1/3 * 1/5 and b
// contributes 3/4 * 2/3 * 1/2, giving ln(1/60).
double log_beta(double a0, double b0) {
    constexpr double e = 0.918938533204673;
    double a = std::min(a0, b0), b = std::max(a0, b0);
    double w = 0.0;
    if (a >= 8.0) {
        w = log_beta_correction(a, b);
        const double h = a / b;
        const double c = h / (1.0 + h);
        const double u = -(a - 0.5) * std::log(c);
        const double v = b * log_one_plus(h);
        return (((-0.5 * std::log(b) + e) + w) - u) - v;
    }
    if (a < 1.0) {
        if (b >= 8.0) return log_gamma(a) + log_gamma_ratio_large_b(a, b);
        return log_gamma(a) + (log_gamma(b) - log_gamma(a + b));
    }
    if (a <= 2.0) {
        if (b <= 2.0) return log_gamma(a) + log_gamma(b) - log_gamma_sum(a, b);
        if (b >= 8.0) return log_gamma(a) + log_gamma_ratio_large_b(a, b);
        w = 0.0;
    } else {
        const int n = static_cast<int>(a - 1.0);
        // For very large b the power b^-n is kept out of the product and subtracted as n ln b.
        if (b > 1000.0) {
            double ww = 1.0;
            for (int i = 0; i < n; ++i) {
                a -= 1.0;
                ww *= a / (1.0 + a / b);
            }
            return (std::log(ww) - n * std::log(b)) + (log_gamma(a) + log_gamma_ratio_large_b(a, b));
        }
        double ww = 1.0;
        for (int i = 0; i < n; ++i) {
            a -= 1.0;
            const double h = a / b;
            ww *= h / (1.0 + h);
        }
        w = std::log(ww);
        if (b >= 8.0) return w + log_gamma(a) + log_gamma_ratio_large_b(a, b);
    }
    // Reduction of b (b < 8).
    const int n = static_cast<int>(b - 1.0);
    // log_gamma_sum accepts arguments in [1, 2] only, so b is lowered here after a is already in
    // that range; each step uses B(a, b) = B(a, b-1) (b-1)/(a+b-1).
    double z = 1.0;
    for (int i = 0; i < n; ++i) {
        b -= 1.0;
        z *= b / (a + b);
    }
    return w + std::log(z) + (log_gamma(a) + (log_gamma(b) - log_gamma_sum(a, b)));
}

// Returns 0 at the poles and for x <= -2147483647. The reflection adds -pi/tan(pi x) to the value
// at 1 - x, so the steps below see a positive argument.
double digamma(double x) {
    double aug = 0.0;
    if (x < 0.5) {
        // Close to zero the reflection term reduces to -1/x.
        if (std::fabs(x) <= 1e-9) {
            if (x == 0.0) return 0.0;
            aug = -1.0 / x;
        } else {
            if (x <= -2147483647.0) return 0.0;
            const double f = x - std::nearbyint(x);  // exact; tan(pi x) = tan(pi f)
            if (f == 0.0) return 0.0;                // pole
            aug = -pi_d / std::tan(pi_d * f);
        }
        x = 1.0 - x;
    }
    double shift = 0.0;
    // Each step uses psi(x) = psi(x+1) - 1/x: from 8.5 it subtracts 1/8.5 and 1/9.5 and ends at
    // 10.5, where seven series terms are enough.
    while (x < 10.0) {
        shift -= 1.0 / x;
        x += 1.0;
    }
    const double w = 1.0 / (x * x);
    // sum_k B_2k / (2k x^2k), k = 1..7
    const double s =
        w * (1.0 / 12 + w * (-1.0 / 120 + w * (1.0 / 252 + w * (-1.0 / 240 + w * (1.0 / 132 + w * (-691.0 / 32760 + w * (1.0 / 12)))))));
    return aug + (shift + ((std::log(x) - 0.5 / x) - s));
}

// Evaluates (b/a) x^a (1 + a sum x^n/(a+n)), n >= 1, the leading behaviour of the incomplete beta
// ratio as b goes to 0. For negligible a the power x^a is taken as 1; when it would underflow the
// result is 0. The tolerance is eps/a because the sum is multiplied by a afterwards.
double beta_series_small_b(double a, double b, double x, double eps) {
    double f = 1.0;
    if (a > 0.001 * eps) {
        const double t = a * std::log(x);
        if (t < exp_arg_limit(1)) return 0.0;
        f = std::exp(t);
    }
    f = (b / a) * f;
    const double tol = eps / a;
    double an = a + 1.0, t = x, s = t / an, c;
    int it = 0;
    do {
        an += 1.0;
        t = x * t;
        c = t / an;
        s += c;
    } while (std::fabs(c) > tol && ++it < 100000);
    return f * (1.0 + a * s);
}

void gamma_ratio_small_a(double a, double x, double r, double& p, double& q, double eps) {
    // With x = 0 all the mass lies above, so P = 0, also when a is 0 too; with a = 0 and x > 0, P
    // = 1.
    if (a * x == 0.0) {
        if (x <= a) {
            p = 0.0;
            q = 1.0;
        } else {
            p = 1.0;
            q = 0.0;
        }
        return;
    }
    if (a == 0.5) {
        gamma_ratio_half(x, p, q);
        return;
    }
    if (x < 1.1) {
        gamma_taylor_small_a(a, x, 0.1 * eps / (a + 1.0), p, q);
        return;
    }
    // A p of 2, impossible for a probability, tells the caller that the fraction did not converge;
    // q is then left unwritten.
    if (!gamma_q_fraction(a, x, r, eps, p, q)) p = 2.0;
}

void gamma_ratio_half(double x, double& p, double& q) {
    // The smaller ratio, or one close to a half, is computed directly and the other by
    // subtraction, so small values keep their precision. At the switch P is erf(0.5) = 0.5205.
    if (x < 0.25) {
        p = error_function(std::sqrt(x));
        q = 1.0 - p;
    } else {
        q = error_function_complement(0, std::sqrt(x));
        p = 1.0 - q;
    }
}

void gamma_taylor_small_a(double a, double x, double tol, double& p, double& q) {
    double an = 3.0, c = x, sum = x / (a + 3.0), t;
    int it = 0;
    do {
        an += 1.0;
        c = -c * (x / an);
        t = c / (a + an);
        sum += t;
    } while (std::fabs(t) > tol && ++it < 100000);
    // P = x^a (1 - j)/Gamma(a+1). The first two terms of j are written out here, while the loop
    // has summed the rest with the factor 1/6 taken out.
    const double j = a * x * ((sum / 6.0 - 0.5 / (a + 2.0)) * x + 1.0 / (a + 1.0));
    const double z = a * std::log(x);
    const double h = gamma_recip_minus_one(a);
    const double g = 1.0 + h;
    if ((x >= 0.25 && a < x / 2.59) || (x < 0.25 && z > -0.13394)) {
        const double l = exp_minus_one(z);
        // This is 1 - P rearranged with l = x^a - 1 and h = g - 1, so the leading ones cancel
        // algebraically and a small Q stays accurate. Rounding can push it slightly below zero,
        // hence the clamp.
        q = ((1.0 + l) * j - l) * g - h;
        if (q < 0.0) {
            p = 1.0;
            q = 0.0;
        } else {
            p = 1.0 - q;
        }
    } else {
        p = std::exp(z) * g * (1.0 - j);
        q = 1.0 - p;
    }
}

// Builds successive convergents by recurrence and stops once an odd and an even one agree to tol.
// r must be x^a exp(-x)/Gamma(a). The negated test means a NaN does not count as converged. On
// failure p and q are untouched.
bool gamma_q_fraction(double a, double x, double r, double tol, double& p, double& q) {
    double a2nm1 = 1.0, a2n = 1.0, b2nm1 = x, b2n = x + (1.0 - a), c = 1.0, am0, an0;
    long it = 0;
    do {
        a2nm1 = x * a2n + c * a2nm1;
        b2nm1 = x * b2n + c * b2nm1;
        am0 = a2nm1 / b2nm1;
        c += 1.0;
        a2n = a2nm1 + (c - a) * a2n;
        b2n = b2nm1 + (c - a) * b2n;
        an0 = a2n / b2n;
        if (++it > 100000000L) return false;
    } while (!(std::fabs(an0 - am0) < tol * an0));
    q = r * an0;
    p = 1.0 - q;
    return true;
}

double gamma_function(double a) {
    constexpr double d = 0.4189385332046727, pi = 3.1415926535898;
    constexpr double p[7] = {0.000539637273585445, 0.0026193926004269, 0.020449366759492, 0.0730981088720487,
                             0.279648642639792,    0.553413866010467,  1.0};
    constexpr double q[7] = {-0.000832979206704073, 0.00470059485860584, 0.022521113103534, -0.17045896931336,
                             -0.056790276197494,    1.13062953091122,    1.0};
    constexpr double r1 = 0.000820756370353826, r2 = -0.000595156336428591, r3 = 0.000793650663183693,
                     r4 = -0.00277777777770481, r5 = 0.0833333333333333;
    // Below 15 in magnitude, recurrence leads to a rational approximation of Gamma(1+x). For a =
    // 5, t = 24 and x = 0; for a = -2.5, t = -0.9375 and x = 0.5, so Gamma(1.5) is divided by t. A
    // zero t marks a pole.
    if (std::fabs(a) < 15.0) {
        double t = 1.0, x = a;
        int m = static_cast<int>(a) - 1;
        if (m > 0) {
            for (int j = 0; j < m; ++j) {
                x -= 1.0;
                t *= x;
            }
            x -= 1.0;
        } else if (m == 0) {
            x -= 1.0;
        } else {
            t = a;
            if (a <= 0.0) {
                m = -m - 1;
                for (int j = 0; j < m; ++j) {
                    x += 1.0;
                    t *= x;
                }
                x = (x + 0.5) + 0.5;
                t *= x;
                if (t == 0.0) return 0.0;
            }
            // With t this small the Gamma(1+x) factor is practically 1, so 1/t suffices; when even
            // that would overflow the result is 0.
            if (std::fabs(t) < 1e-30) {
                if (std::fabs(t) * machine_real_const(3) <= 1.0001) return 0.0;
                return 1.0 / t;
            }
        }
        double top = p[0], bot = q[0];
        for (int i = 1; i < 7; ++i) {
            top = p[i] + x * top;
            bot = q[i] + x * bot;
        }
        const double g = top / bot;
        return (a < 1.0) ? g / t : g * t;
    }
    if (std::fabs(a) >= 1000.0) return 0.0;
    double x = a, s = 0.0;
    if (a <= 0.0) {
        x = -a;
        const double n = std::trunc(x);
        double t = x - n;
        // sin(pi t) = sin(pi (1 - t)), and the smaller argument is more accurate near an integer.
        // The sign flip for even n completes the reflection used in the last return.
        if (t > 0.9) t = 1.0 - t;
        s = std::sin(pi * t) / pi;
        if (std::fmod(n, 2.0) == 0.0) s = -s;
        if (s == 0.0) return 0.0;
    }
    const double t = 1.0 / (x * x);
    double g = ((((r1 * t + r2) * t + r3) * t + r4) * t + r5) / x;
    g = (d + g) + (x - 0.5) * (std::log(x) - 1.0);
    if (g > 0.99999 * exp_arg_limit(0)) return 0.0;
    const double eg = std::exp(g);
    if (a > 0.0) return eg;
    return (1.0 / (eg * s)) / x;
}

}  // namespace kx::cdf
