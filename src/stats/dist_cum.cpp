// Cumulative routines of the distributions, the normal kernels and the noncentral
// chi-square and F sums.
//
// Normal: Phi(-y) = exp(-y^2/2) R(y) with R(y) = erfcx(y/sqrt 2)/2, the scaled
// complementary error function; exp(-y^2/2) is formed as exp(-s^2/2) exp(-(y-s)(y+s)/2)
// with s = y truncated to a multiple of 1/16, so s^2 is exact.  Near the centre
// (|x| <= 0.66291) Cody's rational form of Phi(x) - 1/2 is used.
#include <algorithm>
#include <cmath>
#include <limits>

#include "stats/dist.hpp"

namespace kx::cdf {

namespace {

// Bound of the middle range in normal_lower_tail. Up to here the tail factor is split at |x|,
// beyond it at the signed x, and the log of the upper side changes its formula.
constexpr double sqrt32 = 5.656854248;

// Phi(x) - 1/2 for |x| <= 0.66291 (Cody's first range).
double centre_part(double x) {
    constexpr double a[5] = {2.2352520354606837, 161.02823106855587, 1067.6894854603709, 18154.98125334356,
                             0.06568233791820745};
    constexpr double b[4] = {47.202581904688245, 976.0985517377767, 10260.932208618979, 45507.78933502673};
    const double eps = 0.5 * machine_real_const(1);
    const double y = std::fabs(x);
    // For a tiny |x| the square is dropped and the loop leaves both sums at zero, so the result is
    // x * a[3] / b[3], about 0.39894 x, the slope of Phi at 0.
    const double xsq = (y > eps) ? x * x : 0.0;
    // Numerator and denominator are evaluated together by Horner steps. The leading coefficient of
    // the denominator is an implicit 1.
    double xnum = a[4] * xsq, xden = xsq;
    for (int i = 0; i < 3; ++i) {
        xnum = (xnum + a[i]) * xsq;
        xden = (xden + b[i]) * xsq;
    }
    // The factor x makes the result odd, so callers get both tails by adding it to 0.5 and
    // subtracting it from 0.5.
    return x * (xnum + a[3]) / (xden + b[3]);
}

// Upper tail 1 - Phi(y), y >= 0.
double upper_tail(double y) {
    const double r = normal_tail_ratio(y);
    // For y = 2.3 this gives s = 36/16 = 2.25 and del = 0.05 * 4.55 = 0.2275; s * s + del = 5.0625
    // + 0.2275 restores 5.29 without the rounding error of y * y.
    const double s = std::trunc(16.0 * y) * 0.0625;
    const double del = (y - s) * (y + s);
    return std::exp(-0.5 * s * s) * std::exp(-0.5 * del) * r;
}

}  // namespace

// Callers pass |x| and supply the factor exp(-y^2/2) themselves. At y = 0 the ratio is 0.5.
double normal_tail_ratio(double y) { return 0.5 * error_function_complement(1, y * 0.70710678118654752440); }

double normal_lower_tail(double x, bool log) {
    const double y = std::fabs(x);
    if (y <= 0.66291) {
        const double p = centre_part(x) + 0.5;
        return log ? std::log(p) : p;
    }
    const bool mid = y <= sqrt32;
    // Outside these limits the plain result is taken as exactly 0 or 1. The logarithm of a far
    // tail is still an ordinary number, so log mode carries on to about 1e20.
    if (mid || (x >= -37.519 && x < 8.572) || (log && y < 1.0000000200408773e20)) {
        const double r = normal_tail_ratio(y);
        // the exponent -x^2/2 split at a multiple of 1/16 (signed in the far range)
        const double v = mid ? y : x;
        // Truncation goes toward zero, so for a negative v both u and v - u change sign and the
        // products below stay the same as for |v|.
        const double u = std::trunc(16.0 * v) * 0.0625;
        const double del = (v - u) * (v + u);
        const double expo = -(0.5 * u) * u - 0.5 * del;
        if (!log) {
            const double t = r * std::exp(-(0.5 * u) * u) * std::exp(-0.5 * del);
            return (x > 0.0) ? 1.0 - t : t;
        }
        // Adding the exponent avoids underflow: at x = -40, exp(-800) would be 0, while the
        // logarithm is about -804.6.
        if (x < 0.0) return std::log(r) + expo;
        if (mid) return std::log(1.0 - r * std::exp(-(0.5 * u) * u) * std::exp(-0.5 * del));
        // The upper tail is tiny here, about 7.6e-24 at x = 10, and 1 - tail would round to 1.
        // Passing the negated tail to log_one_plus keeps it.
        return log_one_plus(-std::exp(std::log(r) + (-0.5 * del - (0.5 * u) * u)));
    }
    if (!log) return (x > 0.0) ? 1.0 : 0.0;
    return (x > 0.0) ? 0.0 : -std::numeric_limits<double>::infinity();
}

// Gives both tails. Away from the centre the smaller one is computed directly and the larger by
// subtraction, so a small tail keeps its relative accuracy.
void cum_normal(double x, double& cum, double& ccum) {
    const double tiny = machine_real_const(2);
    const double y = std::fabs(x);
    if (y <= 0.66291) {
        const double t = centre_part(x);
        cum = 0.5 + t;
        ccum = 0.5 - t;
    } else {
        const double r = upper_tail(y);
        if (x > 0.0) {
            cum = 1.0 - r;
            ccum = r;
        } else {
            cum = r;
            ccum = 1.0 - r;
        }
    }
    if (cum < tiny) cum = 0.0;
    if (ccum < tiny) ccum = 0.0;
}

// Rational approximation to the normal quantile, used as the Newton start. It works on the smaller
// of p and 1 - p and restores the sign at the end; p must lie strictly between 0 and 1.
double inv_normal_start(double p) {
    constexpr double u[5] = {-0.322232431088, -1.0, -0.342242088547, -0.0204231210245, -4.53642210148e-05};
    constexpr double w[5] = {0.099348462606, 0.588581570495, 0.531103462366, 0.10353775285, 0.0038560700634};
    double sign, z;
    if (p <= 0.5) {
        sign = -1.0;
        z = p;
    } else {
        sign = 1.0;
        z = 1.0 - p;
    }
    const double y = std::sqrt(-2.0 * std::log(z));
    return sign * (y + poly_eval(u, 5, y) / poly_eval(w, 5, y));
}

double inv_normal(double p, double q, bool* converged) {
    const bool lower = p <= q;
    const double pp = lower ? p : q;
    const double x0 = inv_normal_start(pp);
    double x = x0;
    bool ok = false;
    for (int i = 0; i < 100; ++i) {
        double cum, ccum;
        cum_normal(x, cum, ccum);
        // Newton step: the error in the lower tail divided by the normal density at x, where
        // 0.39894... is 1/sqrt(2 pi).
        const double dx = (cum - pp) / (0.3989422804014326 * std::exp(-0.5 * x * x));
        x -= dx;
        if (std::fabs(dx / x) < 1e-13) {
            ok = true;
            break;
        }
    }
    if (converged) *converged = ok;
    // Without convergence the last iterate is still the best value at hand.
    return lower ? x : -x;
}

// Logarithm of the normal tail beyond |z| from the asymptotic series. On success status is left
// untouched, so a caller that reads it must set it beforehand.
double DLANOR(double z, i4* status) {
    static constexpr double coef[12] = {-1.0,       3.0,          -15.0,          105.0,
                                        -945.0,     10395.0,      -135135.0,      2027025.0,
                                        -34459425.0, 654729075.0, -13749310575.0, 316234143225.0};
    const double xx = std::fabs(z);
    // The series needs a large argument. The negated comparison sends NaN down this path too.
    if (!(xx >= 5.0)) {
        if (status) *status = 1;
        return std::nan("");
    }
    // Leading term, the log of density(xx) / xx; the constant is -log(2 pi) / 2. The series below
    // supplies the relative correction, starting -1/xx^2 + 3/xx^4.
    const double approx = -0.9189385332046728 - 0.5 * xx * xx - std::log(xx);
    const double xx2 = xx * xx;
    double correc = poly_eval(coef, 12, 1.0 / xx2) / xx2;
    correc = log_one_plus(correc);
    return approx + correc;
}

// ---------------------------------------------------------------- cumulative routines

void cum_beta(double x, double y, double a, double b, double& cum, double& ccum) {
    // y is the complement 1 - x, passed separately so that it keeps its digits when x is near 1.
    // Both ends are settled here without calling the ratio.
    if (x <= 0.0) {
        cum = 0.0;
        ccum = 1.0;
        return;
    }
    if (y <= 0.0) {
        cum = 1.0;
        ccum = 0.0;
        return;
    }
    i4 ierr;
    incomplete_beta_ratio(a, b, x, y, cum, ccum, ierr);
}

void cum_binom(double s, double xn, double pr, double ompr, double& cum, double& ccum) {
    if (s < xn) {
        // The beta ratio at pr gives the chance of more than s successes, so the outputs are
        // swapped. For s = 0, xn = 1, pr = 0.3 it gives ccum = 0.3 and cum = 0.7.
        cum_beta(pr, ompr, s + 1.0, xn - s, ccum, cum);
    } else {
        cum = 1.0;
        ccum = 0.0;
    }
}

void cum_gamma(double x, double a, double& cum, double& ccum) {
    if (x <= 0.0) {
        cum = 0.0;
        ccum = 1.0;
        return;
    }
    incomplete_gamma_ratio(a, x, cum, ccum, 0);
}

// A chi-square variable with df degrees of freedom is twice a gamma variable of shape df/2, hence
// both halvings.
void cum_chisq(double x, double df, double& cum, double& ccum) { cum_gamma(0.5 * x, 0.5 * df, cum, ccum); }

void cum_f(double f, double dfn, double dfd, double& cum, double& ccum) {
    if (f <= 0.0) {
        cum = 0.0;
        ccum = 1.0;
        return;
    }
    const double prod = dfn * f;
    const double dsum = dfd + prod;
    double xx = dfd / dsum, yy;
    // The smaller of the pair is formed by division and the larger as its complement, which avoids
    // cancellation. With dfn = 2, dfd = 10, f = 1, xx starts at 0.833, so yy = 2/12 is computed
    // first.
    if (xx > 0.5) {
        yy = prod / dsum;
        xx = 1.0 - yy;
    } else {
        yy = 1.0 - xx;
    }
    i4 ierr;
    // xx falls as f grows, so the ratio at xx is the upper tail and goes to ccum.
    incomplete_beta_ratio(0.5 * dfd, 0.5 * dfn, xx, yy, ccum, cum, ierr);
}

void cum_negbin(double s, double xn, double pr, double ompr, double& cum, double& ccum) {
    cum_beta(pr, ompr, xn, s + 1.0, cum, ccum);
}

void cum_poisson(double s, double xlam, double& cum, double& ccum) {
    // At most s Poisson events corresponds to the upper chi-square tail, hence the swapped
    // outputs. For s = 0 that tail is exp(-xlam).
    cum_chisq(2.0 * xlam, 2.0 * (s + 1.0), ccum, cum);
}

void cum_t(double t, double df, double& cum, double& ccum) {
    const double tt = t * t;
    const double dfptt = df + tt;
    const double xx = df / dfptt;
    const double yy = tt / dfptt;
    double a, oma;
    // a is the two-sided tail beyond |t|. Half of it is the smaller tail; the other is oma plus
    // that half, so the small tail involves no subtraction. At t = 0 both come to 0.5.
    cum_beta(xx, yy, 0.5 * df, 0.5, a, oma);
    if (t <= 0.0) {
        cum = 0.5 * a;
        ccum = oma + cum;
    } else {
        ccum = 0.5 * a;
        cum = oma + ccum;
    }
}

// Logarithm of the gamma function for x > 0: a rational form on [2, 3] reached by recurrence for x
// up to 6, a Stirling series above.
double log_gamma_rational(double x) {
    static constexpr double N[9] = {62.00383800712726,  36.036772530024834, 20.782472531792127,
                                    6.338067999387272,  2.1599431284605908, 0.39806713102035707,
                                    0.10931159567104395, 0.0092381945590276, 0.0029737866448101653};
    static constexpr double D[4] = {62.00383800712699, 9.822521104713996, -8.906016659497462, 1.0};
    static constexpr double C[5] = {0.08333333333333302, -0.002777777776881881, 0.00079365006754279,
                                    -0.000594997310889, 0.0008065880899};
    constexpr double h = 0.9189385332046728;
    if (x <= 6.0) {
        // For x = 4.5 the loop collects 3.5 * 2.5 and ends at xx = 2.5; for x = 0.5 the second
        // loop divides by 0.5 and 1.5 instead.
        double prod = 1.0, xx = x;
        while (xx > 3.0) {
            xx -= 1.0;
            prod *= xx;
        }
        if (x < 2.0) {
            while (xx < 2.0) {
                prod /= xx;
                xx += 1.0;
            }
        }
        return std::log(prod * poly_eval(N, 9, xx - 2.0) / poly_eval(D, 4, xx - 2.0));
    }
    // Arguments below about 12 are shifted up so the short series is accurate: x = 6.5 gives n = 5
    // and xx = 11.5. The log of the product of the skipped factors is subtracted again through
    // offset.
    const int n = static_cast<int>(12.0 - x);
    double offset = h, xx = x;
    if (n > 0) {
        double prod = 1.0;
        for (int i = 0; i < n; ++i) prod *= x + i;
        offset -= std::log(prod);
        xx = x + n;
    }
    return poly_eval(C, 5, 1.0 / (xx * xx)) / xx + offset + (xx - 0.5) * std::log(xx) - xx;
}

// Noncentral chi-square: Poisson mixture of central chi-squares with df + 2i degrees
// of freedom, summed backward and forward from the term of largest weight.  The sums
// stop when a term falls below 1e-16 of the sum (or the sum below 1e-20), at most
// 1000 terms each way.
void cum_chisq_nc(double x, double df, double pnonc, double& cum, double& ccum) {
    constexpr double eps = 1e-16;
    auto small = [&](double sum, double term) { return sum < 1e-20 || term < eps * sum; };
    auto dg = [&](double i) { return df + 2.0 * i; };
    if (x <= 0.0) {
        cum = 0.0;
        ccum = 1.0;
        return;
    }
    if (pnonc <= 1e-10) {
        cum_chisq(x, df, cum, ccum);
        return;
    }
    const double xnonc = pnonc / 2.0;
    double icent = std::trunc(xnonc);
    // The backward loop runs its body at least once and stops when i reaches exactly 0, so it must
    // start from 1 or more.
    if (icent == 0.0) icent = 1.0;
    const double chid2 = x / 2.0;
    const double lfact = log_gamma_rational(icent + 1.0);
    // The Poisson weight is formed in logs because the power and the factorial could overflow
    // separately.
    const double lcntwt = -xnonc + icent * std::log(xnonc) - lfact;
    const double centwt = std::exp(lcntwt);
    double pcent, ccdummy;
    cum_chisq(x, dg(icent), pcent, ccdummy);
    const double dfd2 = dg(icent) / 2.0;
    // This is the drop in the central probability when the degrees of freedom rise by 2 from
    // dg(icent). It lets both loops reach neighbouring terms without calling cum_chisq again.
    const double centaj = std::exp(dfd2 * std::log(chid2) - chid2 - log_gamma_rational(1.0 + dfd2));
    double sum = centwt * pcent;

    double sumadj = 0.0, adj = centaj, wt = centwt, term;
    double i = icent;
    int count = 0;
    do {
        // Going down, the probability grows by adj at each step. The factor uses dg(i) before i is
        // lowered, and the weight moves from i to i - 1 through i / xnonc.
        adj = adj * (dg(i) / 2.0) / chid2;
        sumadj += adj;
        wt *= i / xnonc;
        term = wt * (pcent + sumadj);
        sum += term;
        i -= 1.0;
        ++count;
    } while (!(count > 1000 || small(sum, term) || i == 0.0));

    // Going up, the first term already needs one drop subtracted, so sumadj starts at centaj and
    // not at 0.
    sumadj = centaj;
    adj = centaj;
    wt = centwt;
    i = icent;
    count = 0;
    do {
        wt *= xnonc / (i + 1.0);
        term = wt * (pcent - sumadj);
        sum += term;
        // i must advance before adj is updated, since the next drop divides by the half degrees of
        // freedom of the new i.
        i += 1.0;
        adj = adj * chid2 / (dg(i) / 2.0);
        sumadj += adj;
        ++count;
    } while (!(count > 1000 || small(sum, term)));
    cum = sum;
    ccum = 0.5 + (0.5 - cum);
}

// Noncentral F: Poisson mixture of incomplete beta ratios with the first parameter
// raised by i; the same stopping rule at 1e-16, at most 10000 terms each way.
void cum_f_nc(double f, double dfn, double dfd, double pnonc, double& cum, double& ccum) {
    constexpr double eps = 1e-16;
    auto small = [&](double sum, double v) { return sum < 1e-20 || v < eps * sum; };
    if (f <= 0.0) {
        cum = 0.0;
        ccum = 1.0;
        return;
    }
    if (pnonc < 1e-10) {
        cum_f(f, dfn, dfd, cum, ccum);
        return;
    }
    const double xnonc = pnonc / 2.0;
    double icent = std::trunc(xnonc);
    if (icent == 0.0) icent = 1.0;
    const double centwt = std::exp(-xnonc + icent * std::log(xnonc) - log_gamma_rational(icent + 1.0));
    const double prod = dfn * f;
    const double dsum = dfd + prod;
    double yy = dfd / dsum, xx;
    if (yy > 0.5) {
        xx = prod / dsum;
        yy = 1.0 - xx;
    } else {
        xx = 1.0 - yy;
    }
    double betdn, dummy;
    i4 ierr;
    incomplete_beta_ratio(dfn * 0.5 + icent, dfd * 0.5, xx, yy, betdn, dummy, ierr);
    double adn = dfn / 2.0 + icent;
    double aup = adn;
    const double b = dfd / 2.0;
    double betup = betdn;
    double sum = centwt * betdn;

    double xmult = centwt;
    double i = icent;
    // Difference between the beta ratios with first parameters adn and adn + 1. Adding its
    // successors to betdn walks the first parameter down without new calls of the ratio.
    double dnterm = std::exp(log_gamma_rational(adn + b) - log_gamma_rational(adn + 1.0) - log_gamma_rational(b) +
                             adn * std::log(xx) + b * std::log(yy));
    int count = 0;
    while (!(small(sum, xmult * betdn) || i <= 0.0) && count++ < 10000) {
        xmult *= i / xnonc;
        i -= 1.0;
        adn -= 1.0;
        // Uses adn after its decrement; swapping the two lines would scale the difference by the
        // wrong factor.
        dnterm = (adn + 1.0) / ((adn + b) * xx) * dnterm;
        betdn += dnterm;
        sum += xmult * betdn;
    }

    i = icent + 1.0;
    xmult = centwt;
    double upterm;
    if (aup - 1.0 + b == 0.0)
        upterm = std::exp(-log_gamma_rational(aup) - log_gamma_rational(b) + (aup - 1.0) * std::log(xx) +
                          b * std::log(yy));
    else
        upterm = std::exp(log_gamma_rational(aup - 1.0 + b) - log_gamma_rational(aup) - log_gamma_rational(b) +
                          (aup - 1.0) * std::log(xx) + b * std::log(yy));
    count = 0;
    do {
        xmult *= xnonc / i;
        i += 1.0;
        aup += 1.0;
        // upterm starts one step below the centre, so this first update yields the difference at
        // the central parameter, which is then subtracted from betup.
        upterm = (aup + b - 2.0) * xx / (aup - 1.0) * upterm;
        betup -= upterm;
        sum += xmult * betup;
    } while (!small(sum, xmult * betup) && ++count < 10000);
    cum = sum;
    ccum = 0.5 + (0.5 - cum);
}

}  // namespace kx::cdf
