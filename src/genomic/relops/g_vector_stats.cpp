// Means, variances, covariances and correlations of vectors of doubles.
#include <algorithm>
#include <cmath>
#include <limits>

#include "genomic/relops/vector_stats.hpp"
#include "util/fio.hpp"

namespace kx::grm {

namespace {

// An empty view gives 0, so it is the callers that decide what a division by a zero length means.
r8 sum_of(CVec x) {
    r8 s = 0.0;
    for (i8 i = x.lb(); i <= x.ub(); ++i) s += x(i);
    return s;
}

/// Corrected two-pass variance about the mean m: (sum d^2 - (sum d)^2 / n) / (n - 1).
r8 corrected_var(CVec x, r8 m) {
    const r8 n = static_cast<r8>(x.size());
    r8 sd = 0.0, sd2 = 0.0;
    for (i8 i = x.lb(); i <= x.ub(); ++i) {
        const r8 d = x(i) - m;
        sd += d;
        sd2 += d * d;
    }
    // The second term removes the effect of an inexact mean. For 1, 2, 3 with m = 1.9, sd is 0.3
    // and sd2 is 2.03, so (2.03 - 0.03) / 2 = 1, the same as with m = 2. A single value gives 0/0,
    // a NaN.
    return (sd2 - sd * sd / n) / (n - 1.0);
}

/// Element k (0-based) of a view.
r8 at(CVec x, i8 k) { return x(x.lb() + k); }

// Printed in place of a mean that was not computed because the caller supplied the variance; it
// does not enter the correlation.
constexpr r8 kNoMean = -9999999.0;

}  // namespace

// An empty vector returns 0 here, which Compute_corr then treats as a zero variance;
// compute_mean_var gives NaN for the same input.
r8 vector_var(CVec x) {
    if (x.size() == 0) return 0.0;
    return corrected_var(x, sum_of(x) / static_cast<r8>(x.size()));
}

r8 compute_var(CVec x) { return vector_var(x); }

// Same divisor as vector_var but without the correction term, so the two can differ in the last
// digits.
r8 compute_var_v2(CVec x) {
    if (x.size() == 0) return 0.0;
    const r8 m = sum_of(x) / static_cast<r8>(x.size());
    r8 s = 0.0;
    for (i8 i = x.lb(); i <= x.ub(); ++i) s += (x(i) - m) * (x(i) - m);
    return s / (static_cast<r8>(x.size()) - 1.0);
}

// With no guard for an empty vector, both results are then NaN from 0/0.
void compute_mean_var(CVec x, r8& mean, r8& var) {
    mean = sum_of(x) / static_cast<r8>(x.size());
    var = corrected_var(x, mean);
}

// Unequal lengths only print a message; the sums then run over the leading elements that both
// vectors have.
void vector_corr(CVec x, CVec y, r8& r) {
    if (x.size() != y.size()) fio::print("lengths of x and y differ, corr");
    const i8 n = std::min(x.size(), y.size());
    r8 sx = 0.0, sy = 0.0;
    for (i8 k = 0; k < n; ++k) {
        sx += at(x, k);
        sy += at(y, k);
    }
    // Both means over the length of x, as the statistic is defined.
    const r8 mx = sx / static_cast<r8>(x.size()), my = sy / static_cast<r8>(x.size());
    r8 sxy = 0.0, sxx = 0.0, syy = 0.0;
    for (i8 k = 0; k < n; ++k) {
        const r8 dx = at(x, k) - mx, dy = at(y, k) - my;
        sxy += dx * dy;
        sxx += dx * dx;
        syy += dy * dy;
    }
    // The tiny addend keeps a constant vector from dividing zero by zero: sxy is then 0 and so is
    // r. For x = 1, 2, 3 and y = 2, 4, 6 the sums are 4, 2 and 8, so r = 4 / sqrt(16) = 1.
    r = n == 0 ? 0.0 : sxy / (std::sqrt(sxx * syy) + 1e-20);
}

// The supplied variances serve only the zero test and the printed lines. r comes from vector_corr,
// which works from the data alone, so a supplied variance does not rescale it.
r8 vector_corr_verbose(CVec x, CVec y, std::optional<r8> var_x, std::optional<r8> var_y, i4 msg) {
    const auto mean_var = [](CVec v, std::optional<r8> given, r8& mean, r8& var) {
        if (given) {
            mean = kNoMean;
            var = *given;
        } else {
            mean = sum_of(v) / static_cast<r8>(v.size());  // NaN for an empty vector
            var = corrected_var(v, mean);
        }
    };
    r8 mx, vx, my, vy;
    mean_var(x, var_x, mx, vx);
    mean_var(y, var_y, my, vy);
    if (msg > 0) {
        fio::print("Correlation ");
        fio::print("    Mean, Var x", mx, vx);
        fio::print("    Mean, Var y", my, vy);
    }
    r8 r = 0.0;
    // A NaN variance, as from an empty vector, compares unequal to zero and so passes on to
    // vector_corr, which returns 0 when there are no elements.
    if (vx != 0.0 && vy != 0.0) {
        vector_corr(x, y, r);
    } else if (msg > 0) {
        if (vx == 0.0) fio::print("    Variance of X is Zero !!");
        if (vy == 0.0) fio::print("    Variance of Y is Zero !!");
    }
    if (msg > 0) fio::print("    corr(x,y)", r);
    return r;
}

r8 compute_cov(CVec x, CVec y, i4 msg) {
    if (x.size() != y.size()) fio::print("lengths of x and y differ, covar");
    const i8 n = std::min(x.size(), y.size());
    r8 sxy = 0.0;
    for (i8 k = 0; k < n; ++k) sxy += at(x, k) * at(y, k);
    const r8 sx = sum_of(x), sy = sum_of(y);
    if (msg > 0) {
        fio::print("    compute_cov");
        fio::print("    Sum of 1st variable:", sx);
        fio::print("    Sum of 2nd variable:", sy);
        fio::print("    Sum  1st*2nd:", sxy);
    }
    const r8 nx = static_cast<r8>(x.size());
    // For x = 1, 2, 3 and y = 2, 4, 6: sxy = 28, sx * sy / nx = 6 * 12 / 3 = 24, and the
    // covariance is 4 / 2 = 2.
    return (sxy - sx * sy / nx) / (nx - 1.0);
}

// Unlike in vector_corr_verbose, the supplied variances enter the result through the denominator.
// They must use the n - 1 divisor of compute_cov, or the ratio is not a correlation.
r8 Compute_corr(CVec x, CVec y, std::optional<r8> var_x, std::optional<r8> var_y, i4 msg) {
    if (x.size() != y.size()) fio::print("lengths of x and y differ, corr");
    const r8 vx = var_x ? *var_x : vector_var(x);
    const r8 vy = var_y ? *var_y : vector_var(y);
    // Computed ahead of the zero tests, so with msg > 0 the sums are printed even when the
    // function goes on to return 0.
    const r8 cov = compute_cov(x, y, msg);
    if (vx == 0.0) {
        if (msg > 0) {
            fio::print("    Variance of 1st is Zero !!");
            if (vy == 0.0) fio::print("    Variance of 2nd is Zero !!");
        }
        return 0.0;
    }
    if (vy == 0.0) {
        if (msg > 0) fio::print("    Variance of 2nd is Zero !!");
        return 0.0;
    }
    if (msg > 0) {
        fio::print("    Compute_corr");
        fio::print("    Variance of 1st variable:", vx);
        fio::print("    Variance of 2nd variable:", vy);
        fio::print("    CoVariance  1st 2nd:", cov);
    }
    return cov / std::sqrt(vx * vy);
}

r8 Compute_corr_v2(CVec x, CVec y, std::optional<bool> messages, g_state& gs, i4 msg) {
    // The choice is kept in gs: a call that leaves out messages follows the last one that gave it.
    // It governs the zero variance lines only, while msg governs the printed sums.
    if (messages) gs.corr_v2_messages = *messages;
    if (x.size() != y.size()) fio::print("lengths of x and y differ, corr");
    // An empty vector gets a mean of 0 instead of 0/0; its sum of squares stays 0 and the function
    // ends in the return of 0.
    const r8 xbar = x.size() ? sum_of(x) / static_cast<r8>(x.size()) : 0.0;
    const r8 ybar = y.size() ? sum_of(y) / static_cast<r8>(y.size()) : 0.0;
    const i8 n = std::min(x.size(), y.size());
    r8 sxx = 0.0, syy = 0.0, sxy = 0.0, sdx = 0.0, sdy = 0.0;
    for (i8 i = x.lb(); i <= x.ub(); ++i) {
        sxx += (x(i) - xbar) * (x(i) - xbar);
        // The sum of deviations is near zero up to rounding and is only printed, as a check on the
        // mean.
        sdx += x(i) - xbar;
    }
    for (i8 i = y.lb(); i <= y.ub(); ++i) {
        syy += (y(i) - ybar) * (y(i) - ybar);
        sdy += y(i) - ybar;
    }
    for (i8 k = 0; k < n; ++k) sxy += (at(x, k) - xbar) * (at(y, k) - ybar);
    if (sxx != 0.0 && syy != 0.0) {
        if (msg > 0) {
            fio::print("    Compute_corr v2");
            fio::print("    Sum (x-xbar) of 1st variable:", sdx);
            fio::print("    Sum (y-ybar) of 2nd variable:", sdy);
            fio::print("    Sum (x-xbar)(y-ybar) 1st 2nd:", sxy);
        }
        // No division by n - 1 is needed, since it would cancel between numerator and denominator:
        // sums of 4, 2 and 8 give 4 / sqrt(16) = 1.
        return sxy / std::sqrt(sxx * syy);
    }
    if (gs.corr_v2_messages) {
        if (sxx == 0.0) fio::print("    Variance of 1st is Zero !!");
        if (syy == 0.0) fio::print("    Variance of 2nd is Zero !!");
    }
    return 0.0;
}

}  // namespace kx::grm
