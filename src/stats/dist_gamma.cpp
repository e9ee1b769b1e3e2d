// Incomplete gamma ratio P(a,x), Q(a,x) and its inverse (DiDonato and Morris's method
// for the incomplete gamma function ratios and their inverse).
//
// For a >= big the ratio is taken from the factor r = e^-x x^a / Gamma(a), evaluated
// from its Stirling form sqrt(a/2pi) exp(-a (l - 1 - ln l) - corr(a)) with l = x/a,
// and then from the Taylor series of P/r (x <= a), the continued fraction for Q/r or the
// series for Q/r (x > a).  Each sum is free of cancellation, so both tails keep full
// relative precision; the cost grows like sqrt(a) terms near x = a.
#include <algorithm>
#include <cmath>

#include "stats/dist.hpp"

namespace kx::cdf {

namespace {

constexpr double rt2pin = 0.398942280401433;
constexpr double rtpi = 1.77245385090552;
constexpr long max_terms = 100000000L;  // cap of the sums for very large a near x

// Gives the limiting answer when there is nothing to sum: x at or below a puts the whole mass in
// Q, x above a puts it in P.
void q_rule(double a, double x, double& ans, double& qans) {
    if (x <= a) {
        ans = 0.0;
        qans = 1.0;
    } else {
        ans = 1.0;
        qans = 0.0;
    }
}

}  // namespace

// P goes to ans and Q to qans. An ans of 2 signals failure and leaves qans without meaning, so
// callers have to test ans first. ind 0 asks for the tightest tolerance, 1 for a middle one and
// other values for the loosest.
void incomplete_gamma_ratio(double a, double x, double& ans, double& qans, i4 ind) {
    static constexpr double acc0[4] = {0, 5e-15, 5e-7, 5e-4};
    static constexpr double big[4] = {0, 20.0, 14.0, 10.0};
    static constexpr double e00[4] = {0, 0.00025, 0.025, 0.14};
    static constexpr double x00[4] = {0, 31.0, 17.0, 9.7};
    constexpr double alog10 = 2.30258509299405;
    const double eps = machine_real_const(1);

    if (!(a >= 0.0) || !(x >= 0.0) || (a == 0.0 && x == 0.0)) {
        ans = 2.0;
        return;
    }
    if (a * x == 0.0) {
        q_rule(a, x, ans, qans);
        return;
    }
    const int iop = (ind == 0) ? 1 : (ind == 1) ? 2 : 3;
    const double acc = std::max(acc0[iop], eps);
    const double e0 = e00[iop], x0 = x00[iop];
    double r;

    if (a < 1.0) {
        if (a == 0.5) {
            gamma_ratio_half(x, ans, qans);
            return;
        }
        if (x < 1.1) {
            gamma_taylor_small_a(a, x, 3.0 * acc / (a + 1.0), ans, qans);
            return;
        }
        // u is a e^-x x^a; multiplied by 1/Gamma(a+1) below it becomes r, since a/Gamma(a+1) =
        // 1/Gamma(a). x is at least 1.1 here, so an underflow of u means that Q has vanished.
        const double u = a * std::exp(a * std::log(x) - x);
        if (u == 0.0) {
            ans = 1.0;
            qans = 0.0;
            return;
        }
        r = u * (1.0 + gamma_recip_minus_one(a));
        if (!gamma_q_fraction(a, x, r, std::max(5.0 * eps, acc), ans, qans)) ans = 2.0;
        return;
    }

    if (a < big[iop]) {
        // For whole and half-whole a the upper tail is a finite sum. a = 3 starts from e^-x and
        // adds x e^-x and x^2/2 e^-x; a = 2.5 gives i = 2, starts from erfc(sqrt x) and adds two
        // terms, with the divisors 0.5 and 1.5.
        if (a <= x && x < x0) {
            const double twoa = a + a;
            const double m = std::trunc(twoa);
            if (twoa == m) {
                const long i = static_cast<long>(m) / 2;
                double sum, t, c;
                long n;
                if (a == double(i)) {
                    sum = std::exp(-x);
                    t = sum;
                    n = 1;
                    c = 0.0;
                } else {
                    const double rtx = std::sqrt(x);
                    sum = error_function_complement(0, rtx);
                    t = std::exp(-x) / (rtpi * rtx);
                    n = 0;
                    c = -0.5;
                }
                while (n != i) {
                    n += 1;
                    c += 1.0;
                    t = x * t / c;
                    sum += t;
                }
                qans = sum;
                ans = 1.0 - qans;
                return;
            }
        }
        r = std::exp(a * std::log(x) - x) / gamma_function(a);
    } else {
        const double l = x / a;
        if (l == 0.0) {
            ans = 0.0;
            qans = 1.0;
            return;
        }
        const double s = 1.0 - l;
        const double z = xm1_minus_log(l);
        if (z >= 700.0 / a) {
            if (std::fabs(s) <= 2.0 * eps) {
                ans = 2.0;
                return;
            }
            q_rule(a, x, ans, qans);
            return;
        }
        const double y = a * z;
        const double rta = std::sqrt(a);
        // P and Q are indeterminate when x lies within 2 eps of an enormous a.
        if (std::fabs(s) <= e0 / rta) {
            if (a * eps * eps > 0.00328) {
                ans = 2.0;
                return;
            }
        } else if (std::fabs(s) <= 0.4) {
            if (std::fabs(s) <= 2.0 * eps && a * eps * eps > 0.00328) {
                ans = 2.0;
                return;
            }
        }
        const double t = 1.0 / (a * a);
        // The polynomial over 1260a is Stirling's correction with its sign changed: -1/(12a) +
        // 1/(360a^3) - 1/(1260a^5) + 1/(1680a^7).
        const double t1 = (((0.75 * t - 1.0) * t + 3.5) * t - 105.0) / (a * 1260.0) - y;
        r = rt2pin * rta * std::exp(t1);
    }

    if (r == 0.0) {
        q_rule(a, x, ans, qans);
        return;
    }
    if (x <= std::max(a, alog10)) {
        // Taylor series for P/r; the first terms (down to 0.001) are added last.
        double wk[21];
        double apn = a + 1.0, t = x / apn;
        // wk[1..n-1] keep the large terms and t at index n starts the sum of the small ones, so no
        // term is counted twice, even when n stays 20. For a = 1, x = 0.5 the terms 0.25, 0.0417
        // and 0.0052 are kept, 0.00052 gives n = 4, and P comes out as 0.3033 * 1.2974 = 0.3935.
        wk[1] = t;
        int n = 20;
        for (int k = 2; k <= 20; ++k) {
            apn += 1.0;
            t *= x / apn;
            if (t <= 1e-3) {
                n = k;
                break;
            }
            wk[k] = t;
        }
        double sum = t;
        const double tol = 0.5 * acc;
        long it = 0;
        do {
            apn += 1.0;
            t *= x / apn;
            sum += t;
            if (++it > max_terms) {
                ans = 2.0;
                return;
            }
        } while (t > tol);
        for (int k = n - 1; k >= 1; --k) sum += wk[k];
        ans = (r / a) * (1.0 + sum);
        qans = 1.0 - ans;
        return;
    }
    if (x < x0) {
        if (!gamma_q_fraction(a, x, r, std::max(5.0 * eps, acc), ans, qans)) ans = 2.0;
        return;
    }
    // Series for Q/r in powers of 1/x.
    double wk[21];
    // The terms are (a-1)/x, (a-1)(a-2)/x^2 and so on; a whole a ends the sum when amn reaches 0.
    // For other a the terms grow again once amn falls below -x, so acc has to be met before that.
    double amn = a - 1.0, t = amn / x;
    wk[1] = t;
    int n = 20;
    for (int k = 2; k <= 20; ++k) {
        amn -= 1.0;
        t *= amn / x;
        if (std::fabs(t) <= 1e-3) {
            n = k;
            break;
        }
        wk[k] = t;
    }
    double sum = t;
    long it = 0;
    while (std::fabs(t) > acc) {
        amn -= 1.0;
        t *= amn / x;
        sum += t;
        if (++it > max_terms) {
            ans = 2.0;
            return;
        }
    }
    for (int k = n - 1; k >= 1; --k) sum += wk[k];
    qans = (r / x) * (1.0 + sum);
    ans = 1.0 - qans;
}

// Returns r = e^-x x^a / Gamma(a), which is x times the gamma density and so converts an error in
// P into a relative error in x. The ranges of a match those of incomplete_gamma_ratio at ind 0.
double gamma_density_factor(double a, double x) {
    if (a < 1.0) {
        const double t = a * std::log(x) - x;
        return a * std::exp(t) * (1.0 + gamma_recip_minus_one(a));
    }
    if (a < 20.0) {
        const double t = a * std::log(x) - x;
        return std::exp(t) / gamma_function(a);
    }
    const double u = x / a;
    if (u == 0.0) return 0.0;
    const double t = (1.0 / a) * (1.0 / a);
    const double t1 = (((0.75 * t - 1.0) * t + 3.5) * t - 105.0) / (a * 1260.0) - a * xm1_minus_log(u);
    return rt2pin * std::sqrt(a) * std::exp(t1);
}

// Finds x with P(a,x) = p and Q(a,x) = q; a positive x0 replaces the computed start value. On
// success ierr is the number of iterations, 0 for a direct answer. Failures are -2 for a bad a, -3
// for a start that underflowed, -4 when p + q is not 1, -6 for too many steps, -7 for an iterate
// at or below zero, and -8 when the accuracy of x is not confirmed.
void incomplete_gamma_inverse(double a, double& x, double x0, double p, double q, i4& ierr) {
    constexpr double ln10 = 2.302585;
    constexpr double c = 0.577215664901533;
    constexpr double a0 = 3.31125922108741, a1 = 11.6616720288968, a2 = 4.28342155967104, a3 = 0.213623493715853;
    constexpr double b1 = 6.61053765625462, b2 = 6.40691597760039, b3 = 1.27364489782223, b4 = 0.036117081018842;
    static constexpr double eps0[3] = {0, 1e-10, 1e-8};
    static constexpr double amin[3] = {0, 500.0, 100.0};
    static constexpr double bmin[3] = {0, 1e-28, 1e-13};
    static constexpr double dmin[3] = {0, 1e-6, 1e-4};
    static constexpr double emin[3] = {0, 2e-3, 6e-3};
    const double eps = machine_real_const(1);

    x = 0.0;
    if (!(a > 0.0)) {
        ierr = -2;
        return;
    }
    const double t0 = p + q - 1.0;
    if (!(std::fabs(t0) <= eps)) {
        ierr = -4;
        return;
    }
    ierr = 0;
    if (p == 0.0) return;
    if (q == 0.0) {
        x = machine_real_const(3);
        return;
    }
    if (a == 1.0) {
        x = (q >= 0.9) ? -log_one_plus(-p) : -std::log(q);
        return;
    }
    const double e2 = 2.0 * eps;
    const double amax = 4e-11 / (eps * eps);
    const int iop = (eps > 1e-10) ? 2 : 1;
    const double am1 = (a - 0.5) - 0.5;
    const double xmin = machine_real_const(2), xmax = machine_real_const(3);
    double xn = 0.0, y, s, z, t, u, w, b, g, qg;
    bool use_q = false;

    // Series in 1/y used by several start values.
    auto series = [&](double sS, double zZ, double yY) {
        // Expands the x that solves Gamma(a,x) = e^-y for large y, given sS = 1 - a and zZ = ln y.
        // c1 is (a-1) ln y, the first correction to x = y, and the later ones are divided by
        // rising powers of y.
        const double c1 = -sS * zZ;
        const double c2 = -sS * (1.0 + c1);
        const double c3 = sS * ((0.5 * c1 + (2.0 - a)) * c1 + (2.5 - 1.5 * a));
        const double c4 = -sS * (((c1 / 3.0 + (2.5 - 1.5 * a)) * c1 + ((a - 6.0) * a + 7.0)) * c1 +
                                  ((11.0 * a - 46.0) * a + 47.0) / 6.0);
        const double c5 =
            -sS * ((((-c1 / 4.0 + (11.0 * a - 17.0) / 6.0) * c1 + ((-3.0 * a + 13.0) * a - 13.0)) * c1 +
                    0.5 * (((2.0 * a - 25.0) * a + 72.0) * a - 61.0)) *
                       c1 +
                   (((25.0 * a - 195.0) * a + 477.0) * a - 379.0) / 12.0);
        return ((((c5 / yY + c4) / yY + c3) / yY + c2) / yY + c1) + yY;
    };

    if (x0 > 0.0) {
        xn = x0;
        // Matching the smaller tail keeps the residual accurate relative to its target; a
        // difference of two values near 1 would lose those digits.
        use_q = p > 0.5;
        goto iterate;
    }
    if (a < 1.0) {
        g = gamma_function(a + 1.0);
        qg = q * g;
        if (qg == 0.0) {
            x = xmax;
            ierr = -8;
            return;
        }
        b = qg / a;
        if (qg <= 0.6 * a && a < 0.3 && b >= 0.35) {
            // For small a, Gamma(a) Q is close to the exponential integral, about x - ln x - c, so
            // x = t e^x with t = e^-(b+c). Two substitutions approximate the root: b = 0.5 gives t
            // = 0.3405, u = 0.4787 and xn = 0.550.
            t = std::exp(-(b + c));
            u = t * std::exp(t);
            xn = t * std::exp(u);
            use_q = false;
            goto iterate;
        }
        if (!(qg <= 0.6 * a && b < 0.45)) {
            // The start comes from P ~ x^a / Gamma(a+1), so xn is the a-th root of p Gamma(a+1).
            // For p near 1 its logarithm is formed from q, and for the tiniest q both logarithms
            // shrink to their linear terms, -q and -c a.
            if (b * q <= 1e-8) {
                xn = std::exp(-(q / a + c));
            } else if (p > 0.9) {
                xn = std::exp((log_one_plus(-q) + log_gamma_one_plus(a)) / a);
            } else {
                xn = std::exp(std::log(p * g) / a);
            }
            if (xn == 0.0) {
                ierr = -3;
                return;
            }
            xn = xn / (1.0 - xn / (a + 1.0));
            use_q = false;
            goto iterate;
        }
        // qg <= 0.6 a and b < 0.45
        if (b == 0.0) {
            x = xmax;
            ierr = -8;
            return;
        }
        // y is -ln(q Gamma(a)) and t is one pass of x = y - (1-a) ln x. As b falls the start gets
        // finer: another pass with a correction, a rational correction, then the series, which is
        // returned without iterating once b is at or below bmin.
        y = -std::log(b);
        s = 0.5 + (0.5 - a);
        z = std::log(y);
        t = y - s * z;
        if (b >= 0.15) {
            xn = y - s * std::log(t) - std::log(1.0 + s / (t + 1.0));
            use_q = true;
            goto iterate;
        }
        if (b > 0.01) {
            u = ((t + 2.0 * (3.0 - a)) * t + (2.0 - a) * (3.0 - a)) / ((t + (5.0 - a)) * t + 2.0);
            xn = y - s * std::log(t) - std::log(u);
            use_q = true;
            goto iterate;
        }
        xn = series(s, z, y);
        if (b <= bmin[iop]) {
            x = xn;
            return;
        }
        use_q = true;
        goto iterate;
    }
    // a > 1
    w = (q <= 0.5) ? std::log(q) : std::log(p);
    t = std::sqrt(-2.0 * w);
    // s is the normal deviate of the smaller tail from a rational fit, negated when that tail is
    // the lower one. q = 0.025 gives t = 2.716 and s = 1.960. The expansion below turns it into a
    // gamma quantile with mean a and deviation sqrt(a).
    s = t - (((a3 * t + a2) * t + a1) * t + a0) / ((((b4 * t + b3) * t + b2) * t + b1) * t + 1.0);
    if (q > 0.5) s = -s;
    {
        const double rta = std::sqrt(a);
        const double s2 = s * s;
        xn = a + s * rta + (s2 - 1.0) / 3.0 + s * (s2 - 7.0) / (36.0 * rta) - ((3.0 * s2 + 7.0) * s2 - 16.0) / (810.0 * a) +
             s * ((9.0 * s2 + 256.0) * s2 - 433.0) / (38880.0 * a * rta);
        xn = std::max(xn, 0.0);
    }
    if (a >= amin[iop]) {
        // x is stored even when the closeness test fails, because the small-x start further down
        // reads it for large a.
        x = xn;
        const double d = 0.5 + (0.5 - x / a);
        if (std::fabs(d) <= dmin[iop]) return;
    }
    if (p > 0.5) {
        if (xn < 3.0 * a) {
            use_q = true;
            goto iterate;
        }
        // xn is at least 3a here, far out in the upper tail, where Gamma(a) Q is close to e^-x
        // x^(a-1). A large y uses the series; otherwise two fixed-point passes refine xn.
        y = -(w + log_gamma(a));
        const double d = std::max(2.0, a * (a - 1.0));
        if (y >= ln10 * d) {
            s = 1.0 - a;
            z = std::log(y);
            xn = series(s, z, y);
            use_q = true;
            goto iterate;
        }
        t = a - 1.0;
        xn = y + t * std::log(xn) - log_one_plus(-t / (xn + 1.0));
        xn = y + t * std::log(xn) - log_one_plus(-t / (xn + 1.0));
        use_q = true;
        goto iterate;
    }
    {
        const double ap1 = a + 1.0;
        if (xn > 0.7 * ap1) {
            use_q = false;
            goto iterate;
        }
        // w becomes ln(p Gamma(a+1)), which equals a ln x - x + ln(1 + x/(a+1) + ...). Solving for
        // the x in a ln x gives the repeated exponentials below, and the last of them takes in one
        // more series term.
        w = w + log_gamma(ap1);
        bool do_sum = true;
        if (xn <= 0.15 * ap1) {
            const double ap2 = a + 2.0, ap3 = a + 3.0;
            double xx = (a >= amin[iop]) ? x : 0.0;
            xx = std::exp((w + xx) / a);
            xx = std::exp((w + xx - std::log(1.0 + (xx / ap1) * (1.0 + xx / ap2))) / a);
            xx = std::exp((w + xx - std::log(1.0 + (xx / ap1) * (1.0 + xx / ap2))) / a);
            xx = std::exp((w + xx - std::log(1.0 + (xx / ap1) * (1.0 + (xx / ap2) * (1.0 + xx / ap3)))) / a);
            x = xx;
            xn = xx;
            if (xn <= 0.01 * ap1) {
                if (xn <= emin[iop] * ap1) return;
                use_q = false;
                do_sum = false;
            }
        }
        if (do_sum) {
            double apn = ap1;
            t = xn / apn;
            double sum = 1.0 + t;
            do {
                apn += 1.0;
                t *= xn / apn;
                sum += t;
            } while (t > 1e-4);
            t = w - std::log(sum);
            xn = std::exp((xn + t) / a);
            // One Newton step on a ln x - x = t. The slope is (a - x)/x, so the relative step has
            // a - xn as its divisor.
            xn *= 1.0 - (a * std::log(xn) - xn - t) / (a - xn);
        }
        use_q = false;
    }

iterate:
    // Schroder iteration on P (use_q false) or on Q.
    if (!use_q) {
        if (p <= 1e10 * xmin) {
            x = xn;
            ierr = -8;
            return;
        }
    } else {
        if (q <= 1e10 * xmin) {
            x = xn;
            ierr = -8;
            return;
        }
    }
    for (;;) {
        if (a > amax) {
            const double d = 0.5 + (0.5 - xn / a);
            if (std::fabs(d) <= e2) {
                x = xn;
                ierr = -8;
                return;
            }
        }
        if (ierr >= 20) {
            ierr = -6;
            return;
        }
        ierr += 1;
        double pn, qn;
        incomplete_gamma_ratio(a, xn, pn, qn, 0);
        if (pn == 0.0 || qn == 0.0 || pn > 1.5) {
            x = xn;
            ierr = -8;
            return;
        }
        const double r = gamma_density_factor(a, xn);
        if (r == 0.0) {
            x = xn;
            ierr = -8;
            return;
        }
        // P - p equals q - Q, so both forms are the same relative Newton step. The term w t^2,
        // with w = (a-1-x)/2, adds the curvature; it is used while t and w t are at most 0.1 in
        // size, and plain Newton applies otherwise.
        t = use_q ? (q - qn) / r : (pn - p) / r;
        w = 0.5 * (am1 - xn);
        double d;
        if (std::fabs(t) <= 0.1 && std::fabs(w * t) <= 0.1) {
            const double h = t * (1.0 + w * t);
            x = xn * (1.0 - h);
            if (x <= 0.0) {
                ierr = -7;
                return;
            }
            if (std::fabs(w) >= 1.0 && std::fabs(w) * t * t <= eps0[iop]) return;
            d = std::fabs(h);
        } else {
            x = xn * (1.0 - t);
            if (x <= 0.0) {
                ierr = -7;
                return;
            }
            d = std::fabs(t);
        }
        xn = x;
        // A step within eps0 ends the search by itself. Between eps0 and 1e-5 the residual, which
        // belongs to the iterate before this step, must also be within 1e-5 of the target.
        if (d <= 1e-5) {
            if (d <= eps0[iop]) return;
            if (use_q ? std::fabs(q - qn) <= 1e-5 * q : std::fabs(p - pn) <= 1e-5 * p) return;
        }
    }
}

}  // namespace kx::cdf
