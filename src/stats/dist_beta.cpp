// Incomplete beta ratio I_x(a,b) and its pieces: power series, series for tiny
// parameters, upward recurrence, continued fraction, and the asymptotic expansions for
// large a and for large a and b (DiDonato and Morris's method for the incomplete beta
// function ratio).
#include <algorithm>
#include <cmath>

#include "stats/dist.hpp"

namespace kx::cdf {

namespace {
constexpr int max_iter = 1000000;  // every open-ended loop is capped
}

// Returns I_x(a,b) as f (1 + a sum), where f = x^a / (a B(a,b)) and sum adds c_n / (a + n) with
// c_n = c_(n-1) (1 - b/n) x. The branches differ only in how they form f without losing digits for
// small parameters. With a = 1, b = 2, x = 0.5: f = 1, the first term is -0.25, the second is 0,
// and the result is 0.75.
double beta_power_series(double a, double b, double x, double eps) {
    if (x == 0.0) return 0.0;
    double f;
    const double a0 = std::min(a, b);
    if (a0 >= 1.0) {
        f = std::exp(a * std::log(x) - log_beta(a, b)) / a;
    } else {
        double b0 = std::max(a, b);
        if (b0 >= 8.0) {
            // Uses 1/Gamma(a0) = a0 / Gamma(1 + a0), so a tiny a0 appears as a plain factor
            // instead of inside a huge gamma value. The second term stands for ln(Gamma(b0) /
            // Gamma(a0 + b0)), taken as one quantity because the separate logarithms would nearly
            // cancel.
            const double u = log_gamma_one_plus(a0) + log_gamma_ratio_large_b(a0, b0);
            f = (a0 / a) * std::exp(a * std::log(x) - u);
        } else if (b0 > 1.0) {
            double u = log_gamma_one_plus(a0);
            // Steps b0 down by whole units until it lies in [1, 2), collecting the factors b0 /
            // (a0 + b0) in c. For b0 = 3.5, m is 2, the factors use 2.5 and 1.5, and b0 ends at
            // 1.5.
            const int m = static_cast<int>(b0 - 1.0);
            if (m >= 1) {
                double c = 1.0;
                for (int i = 0; i < m; ++i) {
                    b0 -= 1.0;
                    c *= b0 / (a0 + b0);
                }
                u = std::log(c) + u;
            }
            const double z = a * std::log(x) - u;
            b0 -= 1.0;
            const double apb = a0 + b0;
            // t is 1 / Gamma(1 + apb). Above 1 the argument is lowered by one and the result
            // divided by apb, which keeps the argument of gamma_recip_minus_one between 0 and 1.
            const double t = (apb > 1.0) ? (1.0 + gamma_recip_minus_one(apb - 1.0)) / apb
                                         : 1.0 + gamma_recip_minus_one(apb);
            f = std::exp(z) * (a0 / a) * (1.0 + gamma_recip_minus_one(b0)) / t;
        } else {
            f = std::pow(x, a);
            if (f == 0.0) return 0.0;
            const double apb = a + b;
            const double z = (apb > 1.0) ? (1.0 + gamma_recip_minus_one(apb - 1.0)) / apb
                                         : 1.0 + gamma_recip_minus_one(apb);
            // c is Gamma(1 + a + b) / (Gamma(1 + a) Gamma(1 + b)); the factor b / apb on the next
            // line turns it into 1 / (a B(a,b)).
            const double c = (1.0 + gamma_recip_minus_one(a)) * (1.0 + gamma_recip_minus_one(b)) / z;
            f = f * c * (b / apb);
        }
    }
    // For such a small a the term a * sum is below the requested accuracy, so f alone is the
    // answer.
    if (f == 0.0 || a <= 0.1 * eps) return f;
    double sum = 0.0, n = 0.0, c = 1.0, t;
    // The sum is multiplied by a at the end, so each term is compared with eps / a to hold a * sum
    // to eps. When b is a positive integer, c becomes exactly 0 at n = b and the loop stops there.
    const double tol = eps / a;
    int it = 0;
    do {
        n += 1.0;
        c *= (1.0 - b / n) * x;
        t = c / (a + n);
        sum += t;
    } while (std::fabs(t) > tol && ++it < max_iter);
    return f * (1.0 + a * sum);
}

// Returns the complement 1 - I_x(a,b), not I_x(a,b) itself, to first order in a. It therefore
// suits only a negligible against both 1 and b with b x no greater than 1, the conditions
// incomplete_beta_ratio tests before it stores the result in w1.
double beta_series_small_a(double a, double b, double x, double eps) {
    constexpr double g = 0.577215664901533;
    const double bx = b * x;
    double t = x - bx;
    // For very large b, digamma(b) is ln(b) to working accuracy, so ln(x) + digamma(b) merges into
    // ln(bx).
    const double c = (b * eps > 0.02) ? std::log(bx) + g + t : std::log(x) + digamma(b) + g + t;
    const double tol = 5.0 * eps * std::fabs(c);
    double j = 1.0, s = 0.0, aj;
    int it = 0;
    do {
        j += 1.0;
        t *= x - bx / j;
        aj = t / j;
        s += aj;
    } while (std::fabs(aj) > tol && ++it < max_iter);
    return -a * (c + s);
}

// Returns the difference I_x(a,b) - I_x(a+n,b) for n >= 1 as a prefactor r times a sum of n terms,
// the first being 1. Callers use it to move a parameter by n and then evaluate the remaining ratio
// by another method.
double beta_upward_sum(double a, double b, double x, double y, i4 n, double eps) {
    const double apb = a + b, ap1 = a + 1.0;
    i4 mu = 0;
    double d = 1.0;
    if (!(n == 1 || a < 1.0 || apb < 1.1 * ap1)) {
        // The prefactor is multiplied by exp(mu) and the terms start at exp(-mu), so the scale
        // cancels in r * w. This keeps a very small prefactor from underflowing while the terms
        // grow large.
        mu = std::min(static_cast<i4>(std::fabs(exp_arg_limit(1))), static_cast<i4>(exp_arg_limit(0)));
        d = std::exp(-double(mu));
    }
    const double r = beta_power_factor_scaled(mu, a, b, x, y) / a;
    if (n == 1 || r == 0.0) return r;
    const i4 nm1 = n - 1;
    double w = d;
    i4 k = 0;
    if (b > 1.0) {
        if (y > 1e-4) {
            // Term i is at least as large as the one before it exactly while i <= rr. With a = 2,
            // b = 11 and x = y = 0.5, rr is 8: the ratio is 1 at i = 8 and 10.5/11 at i = 9.
            const double rr = (b - 1.0) * x / y - a;
            if (rr >= 1.0) k = std::min(static_cast<i4>(rr), nm1);
        } else {
            k = nm1;
        }
        // These terms do not decrease, so they are added without a convergence test; a small early
        // term says nothing about the later ones.
        for (i4 i = 1; i <= k; ++i) {
            const double l = i - 1;
            d = ((apb + l) / (ap1 + l)) * x * d;
            w += d;
        }
        if (k == nm1) return r * w;
    }
    for (i4 i = k + 1; i <= nm1; ++i) {
        const double l = i - 1;
        d = ((apb + l) / (ap1 + l)) * x * d;
        w += d;
        if (d <= eps * w) break;
    }
    return r * w;
}

// Returns I_x(a,b) as the factor x^a y^b / B(a,b) times a continued fraction. lambda must equal (a
// + b) y - b; the caller arranges for it to be nonnegative, meaning x is not above the mean a / (a
// + b).
double beta_continued_fraction(double a, double b, double x, double y, double lambda, double eps) {
    const double f = beta_power_factor(a, b, x, y);
    if (f == 0.0) return 0.0;
    const double c = 1.0 + lambda, c0 = b / a, c1 = 1.0 + 1.0 / a, yp1 = y + 1.0;
    double n = 0.0, p = 1.0, s = a + 1.0, an = 0.0, bn = 1.0, anp1 = 1.0, bnp1 = c / c1, r = c1 / c;
    for (int it = 0; it < max_iter; ++it) {
        n += 1.0;
        const double t = n / a;
        const double w = n * (b - n) * x;
        double e = a / s;
        const double alpha = (p * (p + c0) * e * e) * (w * x);
        e = (1.0 + t) / (c1 + t + t);
        const double beta = n + w / s + e * (c + n * yp1);
        p = 1.0 + t;
        s += 2.0;
        // Two successive numerators (an, anp1) and denominators (bn, bnp1) advance by the same
        // recurrence, so the old value must be saved before it is overwritten.
        double tt = alpha * an + beta * anp1;
        an = anp1;
        anp1 = tt;
        tt = alpha * bn + beta * bnp1;
        bn = bnp1;
        bnp1 = tt;
        const double r0 = r;
        r = anp1 / bnp1;
        if (std::fabs(r - r0) <= eps * r) break;
        // Dividing all four by bnp1 leaves the convergents unchanged and prevents the recurrence
        // from overflowing or underflowing.
        an /= bnp1;
        bn /= bnp1;
        anp1 = r;
        bnp1 = 1.0;
    }
    return f * r;
}

// Adds I_x(a,b) to w rather than assigning it, for a large and b at most about 1. The caller must
// therefore set w first, to zero or to the part from beta_upward_sum. With ierr = 1, w is left as
// it was.
void beta_expansion_large_a(double a, double b, double x, double y, double& w, double eps, i4& ierr) {
    double c[31], d[31];
    const double bm1 = (b - 0.5) - 0.5;
    const double nu = a + 0.5 * bm1;
    // When y is small, x is near 1 and its logarithm is taken from y, which holds the distance
    // from 1 more accurately.
    const double lnx = (y > 0.375) ? std::log(x) : log_one_plus(-y);
    const double z = -nu * lnx;
    if (b * z == 0.0) {
        ierr = 1;
        return;
    }
    // r is z^b exp(-z) / Gamma(b), with exp(-z) written as the two powers of x. It is passed to
    // the incomplete gamma routine and then divides q to start the j recurrence.
    const double r = b * (1.0 + gamma_recip_minus_one(b)) * std::exp(b * std::log(z)) * std::exp(a * lnx) *
                     std::exp(0.5 * bm1 * lnx);
    const double u = r * std::exp(-(log_gamma_ratio_large_b(b, a) + b * std::log(nu)));
    if (u == 0.0) {
        ierr = 1;
        return;
    }
    double p, q;
    gamma_ratio_small_a(b, z, r, p, q, eps);
    const double v = 0.25 * (1.0 / nu) * (1.0 / nu);
    const double t2 = 0.25 * lnx * lnx;
    // Expresses the incoming w in units of u, so the stopping test is relative to the final total
    // and not just to the part added here.
    const double l = w / u;
    double j = q / r, sum = j, t = 1.0, cn = 1.0, n2 = 0.0;
    for (int n = 1; n <= 30; ++n) {
        const double bp2n = b + n2;
        j = (bp2n * (bp2n + 1.0) * j + (z + bp2n + 1.0) * t) * v;
        n2 += 2.0;
        t *= t2;
        cn /= n2 * (n2 + 1.0);
        c[n] = cn;
        double s = 0.0;
        if (n > 1) {
            // d[n] is built from all earlier c and d, so both arrays must be filled in order from
            // index 1; index 0 is unused.
            double coef = b - n;
            for (int i = 1; i <= n - 1; ++i) {
                s += coef * c[i] * d[n - i];
                coef += b;
            }
        }
        d[n] = bm1 * cn + s / n;
        const double dj = d[n] * j;
        sum += dj;
        if (sum <= 0.0) {
            ierr = 1;
            return;
        }
        if (std::fabs(dj) <= eps * (sum + l)) break;
    }
    ierr = 0;
    w += u * sum;
}

// Returns I_x(a,b) for large a and b near the mean, where lambda = (a + b) y - b is nonnegative
// and small beside both. The terms are added in pairs, and the arrays hold 22 entries because the
// last pair, n = 20, writes index 21.
double beta_expansion_large_ab(double a, double b, double lambda, double eps) {
    constexpr double e0 = 1.12837916709551, e1 = 0.353553390593274;
    double a0[22], b0[22], c[22], d[22];
    double h, r0, r1, w0;
    // h is the smaller parameter over the larger, so it never exceeds 1 and its powers in hn
    // cannot grow.
    if (a < b) {
        h = a / b;
        r0 = 1.0 / (1.0 + h);
        r1 = (b - a) / b;
        w0 = 1.0 / std::sqrt(a * (1.0 + h));
    } else {
        h = b / a;
        r0 = 1.0 / (1.0 + h);
        r1 = (b - a) / a;
        w0 = 1.0 / std::sqrt(b * (1.0 + h));
    }
    const double f = a * x_minus_log1p(-lambda / a) + b * x_minus_log1p(lambda / b);
    const double t = std::exp(-f);
    if (t == 0.0) return 0.0;
    const double z0 = std::sqrt(f);
    const double z = 0.5 * (z0 / e1);
    const double z2 = f + f;
    a0[1] = (2.0 / 3.0) * r1;
    c[1] = -0.5 * a0[1];
    d[1] = -c[1];
    double j0 = (0.5 / e0) * error_function_complement(1, z0);
    double j1 = e1;
    double sum = j0 + d[1] * w0 * j1;
    double s = 1.0, h2 = h * h, hn = 1.0, w = w0, znm1 = z, zn = z2;
    for (int n = 2; n <= 20; n += 2) {
        hn = h2 * hn;
        a0[n] = 2.0 * r0 * (1.0 + h * hn) / (n + 2.0);
        s += hn;
        // Both coefficients of the pair must exist before the inner loop, since its pass for i = n
        // + 1 reads a0[n + 1].
        a0[n + 1] = 2.0 * r1 * s / (n + 3.0);
        for (int i = n; i <= n + 1; ++i) {
            // b0 depends on r and so on i, and is rebuilt from index 1 on each pass; c and d carry
            // over.
            const double r = -0.5 * (i + 1.0);
            b0[1] = r * a0[1];
            for (int m = 2; m <= i; ++m) {
                double bsum = 0.0;
                for (int jj = 1; jj <= m - 1; ++jj) bsum += (jj * r - (m - jj)) * a0[jj] * b0[m - jj];
                b0[m] = r * a0[m] + bsum / m;
            }
            c[i] = b0[i] / (i + 1.0);
            double dsum = 0.0;
            for (int jj = 1; jj <= i - 1; ++jj) dsum += d[i - jj] * c[jj];
            d[i] = -(dsum + c[i]);
        }
        // j0 serves the even terms and j1 the odd ones. Each is advanced from its own previous
        // value, using znm1 and zn before those are raised to the next power.
        j0 = e1 * znm1 + (n - 1.0) * j0;
        j1 = e1 * zn + n * j1;
        znm1 = z2 * znm1;
        zn = z2 * zn;
        w = w0 * w;
        const double t0 = d[n] * w * j0;
        w = w0 * w;
        const double t1 = d[n + 1] * w * j1;
        sum += t0 + t1;
        if (std::fabs(t0) + std::fabs(t1) <= eps * sum) break;
    }
    const double u = std::exp(-log_beta_correction(a, b));
    return e0 * t * u * sum;
}

namespace {

// x^a y^b / B(a,b), with the last exponential taken as exp(v) (mu = 0, plain) or
// exp(mu + v) (scaled).
double power_factor(bool scaled, i4 mu, double a, double b, double x, double y) {
    // Only the final exponential differs between the plain and scaled forms; the scale goes inside
    // it so that exp(mu + v) can be representable where exp(v) alone would underflow.
    auto E = [&](double v) { return scaled ? exp_sum(mu, v) : std::exp(v); };
    constexpr double const_ = 0.398942280401433;
    if (x == 0.0 || y == 0.0) return 0.0;
    const double a0 = std::min(a, b);
    if (a0 >= 8.0) {
        double h, x0, y0, lambda;
        // (x0, y0) is the mean point (a, b)/(a + b) about which x^a y^b is expanded.
        if (a <= b) {
            h = a / b;
            x0 = h / (1.0 + h);
            y0 = 1.0 / (1.0 + h);
            lambda = a - (a + b) * x;
        } else {
            h = b / a;
            x0 = 1.0 / (1.0 + h);
            y0 = h / (1.0 + h);
            lambda = (a + b) * y - b;
        }
        // Here x / x0 = 1 - lambda/a and y / y0 = 1 + lambda/b. The linear parts of a u and b v
        // cancel, leaving -(a ln(x/x0) + b ln(y/y0)) without subtracting large logarithms. Beyond
        // 0.6 the logarithm is taken directly.
        double e = -lambda / a;
        const double u = (std::fabs(e) > 0.6) ? e - std::log(x / x0) : x_minus_log1p(e);
        e = lambda / b;
        const double v = (std::fabs(e) > 0.6) ? e - std::log(y / y0) : x_minus_log1p(e);
        const double z = E(-(a * u + b * v));
        return const_ * std::sqrt(b * x0) * z * std::exp(-log_beta_correction(a, b));
    }
    double lnx, lny;
    // The logarithm of whichever variable is near 1 is computed from the other one, which keeps
    // its leading digits.
    if (x <= 0.375) {
        lnx = std::log(x);
        lny = log_one_plus(-x);
    } else if (y <= 0.375) {
        lnx = log_one_plus(-y);
        lny = std::log(y);
    } else {
        lnx = std::log(x);
        lny = std::log(y);
    }
    double z = a * lnx + b * lny;
    if (a0 >= 1.0) return E(z - log_beta(a, b));
    double b0 = std::max(a, b);
    if (b0 >= 8.0) {
        const double u = log_gamma_one_plus(a0) + log_gamma_ratio_large_b(a0, b0);
        return a0 * E(z - u);
    }
    if (b0 > 1.0) {
        double u = log_gamma_one_plus(a0);
        const int n = static_cast<int>(b0 - 1.0);
        if (n >= 1) {
            double c = 1.0;
            for (int i = 0; i < n; ++i) {
                b0 -= 1.0;
                c *= b0 / (a0 + b0);
            }
            u = std::log(c) + u;
        }
        z -= u;
        b0 -= 1.0;
        const double apb = a0 + b0;
        const double t = (apb > 1.0) ? (1.0 + gamma_recip_minus_one(apb - 1.0)) / apb
                                     : 1.0 + gamma_recip_minus_one(apb);
        return a0 * E(z) * (1.0 + gamma_recip_minus_one(b0)) / t;
    }
    const double f = E(z);
    if (f == 0.0) return 0.0;
    const double apb = a + b;
    const double zz = (apb > 1.0) ? (1.0 + gamma_recip_minus_one(apb - 1.0)) / apb
                                  : 1.0 + gamma_recip_minus_one(apb);
    const double c = (1.0 + gamma_recip_minus_one(a)) * (1.0 + gamma_recip_minus_one(b)) / zz;
    // With c = Gamma(1 + a + b) / (Gamma(1 + a) Gamma(1 + b)), the factor a0 / (1 + a0/b0) equals
    // ab / (a + b), which completes 1 / B(a,b).
    return f * (a0 * c) / (1.0 + a0 / b0);
}

}  // namespace

double beta_power_factor(double a, double b, double x, double y) { return power_factor(false, 0, a, b, x, y); }

double beta_power_factor_scaled(i4 mu, double a, double b, double x, double y) {
    return power_factor(true, mu, a, b, x, y);
}

// Sets w = I_x(a,b) and w1 = 1 - w, with y supplied as 1 - x so that neither tail loses digits.
// Each region computes one tail by the method suited to it and gets the other by subtraction. A
// failed argument check gives ierr 1 to 7 and leaves both results 0.
void incomplete_beta_ratio(double a, double b, double x, double y, double& w, double& w1, i4& ierr) {
    double eps = machine_real_const(1);
    w = 0.0;
    w1 = 0.0;
    // The negated comparisons also reject NaN.
    if (!(a >= 0.0) || !(b >= 0.0)) {
        ierr = 1;
        return;
    }
    if (a == 0.0 && b == 0.0) {
        ierr = 2;
        return;
    }
    if (!(x >= 0.0 && x <= 1.0)) {
        ierr = 3;
        return;
    }
    if (!(y >= 0.0 && y <= 1.0)) {
        ierr = 4;
        return;
    }
    if (std::fabs(((x + y) - 0.5) - 0.5) > 3.0 * eps) {
        ierr = 5;
        return;
    }
    ierr = 0;
    // The ends are settled before the zero parameters, because x = 0 with a = 0, or y = 0 with b =
    // 0, has no defined value and must be reported.
    if (x == 0.0) {
        if (a == 0.0) {
            ierr = 6;
            return;
        }
        w = 0.0;
        w1 = 1.0;
        return;
    }
    if (y == 0.0) {
        if (b == 0.0) {
            ierr = 7;
            return;
        }
        w = 1.0;
        w1 = 0.0;
        return;
    }
    if (a == 0.0) {
        w = 1.0;
        w1 = 0.0;
        return;
    }
    if (b == 0.0) {
        w = 0.0;
        w1 = 1.0;
        return;
    }
    eps = std::max(eps, 1e-15);
    // With both parameters this small the mass sits at the two ends, b / (a + b) of it at 0, so
    // the result no longer depends on x.
    if (std::max(a, b) < 0.001 * eps) {
        w = b / (a + b);
        w1 = a / (a + b);
        return;
    }
    bool swapped = false;
    double a0 = a, b0 = b, x0 = x, y0 = y;
    // Applies I_x(a,b) = 1 - I_y(b,a). Everything below works on a0, b0, x0, y0, and the last
    // statement exchanges w and w1 back.
    auto do_swap = [&] {
        swapped = true;
        a0 = b;
        b0 = a;
        x0 = y;
        y0 = x;
    };
    i4 ierr1 = 0;
    if (std::min(a, b) <= 1.0) {
        if (x > 0.5) do_swap();
        bool tail = false;  // finish with the expansion for large a on (b0, a0, y0, x0)
        if (b0 < std::min(eps, eps * a0)) {
            w = beta_series_small_b(a0, b0, x0, eps);
            w1 = 1.0 - w;
        } else if (a0 < std::min(eps, eps * b0) && b0 * x0 <= 1.0) {
            w1 = beta_series_small_a(a0, b0, x0, eps);
            w = 1.0 - w1;
        } else if (std::max(a0, b0) <= 1.0) {
            // The second test keeps the series for w away from results close to 1, where w1 = 1 -
            // w would lose digits; the other branches compute w1 first. For a0 = 0.01, b0 = 0.5,
            // x0 = 0.1, the power is about 0.977, so the upward sum is used.
            if (a0 >= std::min(0.2, b0) || std::pow(x0, a0) <= 0.9) {
                w = beta_power_series(a0, b0, x0, eps);
                w1 = 1.0 - w;
            } else if (x0 >= 0.3) {
                w1 = beta_power_series(b0, a0, y0, eps);
                w = 1.0 - w1;
            } else {
                w1 = beta_upward_sum(b0, a0, y0, x0, 20, eps);
                // The sum covers the step from b0 to b0 + 20, so b0 is raised only after that
                // call, and the expansion then adds the ratio at the raised value.
                b0 += 20.0;
                tail = true;
            }
        } else if (b0 <= 1.0) {
            w = beta_power_series(a0, b0, x0, eps);
            w1 = 1.0 - w;
        } else if (x0 >= 0.3) {
            w1 = beta_power_series(b0, a0, y0, eps);
            w = 1.0 - w1;
        } else if (x0 < 0.1 && std::pow(x0 * b0, a0) <= 0.7) {
            w = beta_power_series(a0, b0, x0, eps);
            w1 = 1.0 - w;
        } else {
            if (b0 > 15.0) {
                w1 = 0.0;
            } else {
                w1 = beta_upward_sum(b0, a0, y0, x0, 20, eps);
                b0 += 20.0;
            }
            tail = true;
        }
        if (tail) {
            beta_expansion_large_a(b0, a0, y0, x0, w1, 15.0 * eps, ierr1);
            w = 1.0 - w1;
        }
    } else {
        // Both forms equal a - (a + b) x when x + y = 1. A negative value puts x above the mean,
        // and swapping reverses the sign: a = 2, b = 6, x = 0.5 gives -2, then 2 after the
        // exchange.
        double lambda = (a <= b) ? a - (a + b) * x : (a + b) * y - b;
        if (lambda < 0.0) {
            do_swap();
            lambda = std::fabs(lambda);
        }
        if (b0 < 40.0) {
            if (b0 * x0 <= 0.7) {
                w = beta_power_series(a0, b0, x0, eps);
                w1 = 1.0 - w;
            } else {
                i4 n = static_cast<i4>(b0);
                b0 -= n;
                // The remainder must stay in (0, 1], because beta_upward_sum divides by it. So b0
                // = 12.25 gives n = 12 and 0.25, while b0 = 12 gives n = 11 and 1.
                if (b0 == 0.0) {
                    n -= 1;
                    b0 = 1.0;
                }
                w = beta_upward_sum(b0, a0, y0, x0, n, eps);
                if (x0 <= 0.7) {
                    w += beta_power_series(a0, b0, x0, eps);
                } else {
                    // The expansion needs a large first parameter, so a small a0 is first raised
                    // by 20, with the difference added to w.
                    if (a0 <= 15.0) {
                        w += beta_upward_sum(a0, b0, x0, y0, 20, eps);
                        a0 += 20.0;
                    }
                    beta_expansion_large_a(a0, b0, x0, y0, w, 15.0 * eps, ierr1);
                }
                w1 = 1.0 - w;
            }
        } else {
            // The asymptotic expansion is used only when the smaller parameter exceeds 100 and
            // lambda is within 3% of it. For a0 = 200, b0 = 300 the limit is 6: lambda = 5 takes
            // the expansion, lambda = 10 the continued fraction.
            const bool cf = (a0 <= b0) ? (a0 <= 100.0 || lambda > 0.03 * a0) : (b0 <= 100.0 || lambda > 0.03 * b0);
            w = cf ? beta_continued_fraction(a0, b0, x0, y0, lambda, 15.0 * eps)
                   : beta_expansion_large_ab(a0, b0, lambda, 100.0 * eps);
            w1 = 1.0 - w;
        }
    }
    if (swapped) std::swap(w, w1);
}

}  // namespace kx::cdf
