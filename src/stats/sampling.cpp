// Sampling module draws.
#include "stats/sampling.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "dense/kernels.hpp"
#include "stats/dist.hpp"
#include "stats/rng.hpp"
#include "stats/say.hpp"
#include "util/fio.hpp"
#include "util/stop.hpp"

namespace kx::sampling {

using kx::randgen::say;

namespace {

// Process-wide default record. It carries the scratch buffers work_l and work_z as well as the
// generator pointer gen, so two threads must not draw through it at once.
sampling_state g_sampling;

// NORMAL_INVCDF and GEN_TRUNC_NORMAL clamp probabilities to p_lo..p_hi, which limits an inverted
// deviate to about 6.36 standard deviations either side of the mean.
constexpr double p_hi = 0.9999999999;
constexpr double p_lo = 1.000000013351432e-10;  // 1e-10 in single precision, widened
// Agrees with the double precision value 0.39894228040 to about 1.4e-8 relative. Replacing it
// changes the low digits of normal_density and trunc_normal_mean.
constexpr double rsqrt2pi_sp = 0.3989422748506426;  // 1/sqrt(2 pi) with pi in single precision

// The deviate is computed in single precision and only then widened, so it carries about 7
// significant digits although the callers work in double.
double widen_normal(sampling_state& st) { return static_cast<double>(randgen::std_normal_deviate(*st.gen)); }

// Reports the offending df before stopping. Callers go straight on to use df after their check, so
// they depend on this never returning.
[[noreturn]] void bad_df(const char* who, i4 df) {
    const std::string msg = std::string("Degrees of freedom too small in ") + who;
    say(msg);
    say("Value of df: ", df);
    kx::stop(msg);
}

}  // namespace

sampling_state& sampling_default_state() { return g_sampling; }

// ---------------------------------------------------------------- scalar draws

void set_seed(i4 seed, sampling_state& st) {
    // The discarded draw takes a fresh record through its first-draw default seeding before SETSD
    // installs the caller's seed. The one seed serves both components, so it should lie in
    // 1..m2-1, the narrower of the two ranges.
    randgen::init_generator_constants(*st.gen);
    (void)randgen::rand_uniform(*st.gen);
    randgen::SETSD(seed, seed, *st.gen);
}

double uniform_draw(sampling_state& st) { return static_cast<double>(randgen::rand_uniform(*st.gen)); }

double uniform_draw(double a, double b, sampling_state& st) {
    const double u = static_cast<double>(randgen::rand_uniform(*st.gen));
    return a + (b - a) * u;
}

// Both ends are included. The largest uniform is 1 - 2^-24, so floor(u * n) stays below n and the
// result cannot pass high. With low = 1, high = 6 and u = 0.5, n is 6 and the result is 1 + 3 = 4.
i4 uniform_draw(i4 low, i4 high, sampling_state& st) {
    const i4 n = high - low + 1;
    const double u = static_cast<double>(randgen::rand_uniform(*st.gen));
    return low + static_cast<i4>(std::floor(u * n));
}

double normal_draw(double mean, double var, sampling_state& st) {
    // A variance of zero or below returns the mean without drawing, so the generator does not
    // advance and later draws in the sequence shift accordingly.
    if (var <= 0.0) return mean;
    return mean + std::sqrt(var) * widen_normal(st);
}

namespace {
float chi_gamma(const char* who, i4 df, sampling_state& st) {
    // A chi-square needs df >= 1: a shape of zero or below has no gamma deviate.
    if (df < 1) bad_df(who, df);
    // A chi-square on df degrees of freedom is twice a standard gamma of shape df/2. This returns
    // the undoubled gamma; the callers form g + g.
    const float shape = static_cast<float>(df) * 0.5f;
    return randgen::std_gamma_deviate(shape, *st.gen);
}
}  // namespace

double chisq_draw(double scale, i4 df, sampling_state& st) {
    const float g = chi_gamma("chisq_draw", df, st);
    return static_cast<double>(g + g) * scale;
}

// scale multiplies the chi-square before the reciprocal is taken, so a larger scale gives smaller
// draws: a chi-square of 4 with scale 2 returns 1/8.
double inv_chisq_draw(double scale, i4 df, sampling_state& st) {
    const float g = chi_gamma("inv_chisq_draw", df, st);
    return 1.0 / (static_cast<double>(g + g) * scale);
}

// ---------------------------------------------------------------- normal functions

double normal_density(double x) { return std::exp((x * x) * (-0.5)) * rsqrt2pi_sp; }

double NORMALCDF(double x, double mean, double sd) {
    double p = 0, q = 0, bound = 0;
    i4 status = 0;
    // Mode 1 goes from x to p and q; NORMAL_INVCDF uses mode 2 for the reverse. Any nonzero status
    // ends the run, so callers need no error check.
    cdf::cdf_normal(1, p, q, x, mean, sd, status, bound);
    if (status != 0) {
        kx::stop(fio::list_text("Parameters for NORMALCDF incorrect"));
    }
    return p;
}

// p is taken by reference and the clamp is written back, so a caller's variable may change. Pass a
// copy if the original probability is needed afterwards.
double NORMAL_INVCDF(double& p, double mean, double sd) {
    if (p > p_hi)
        p = p_hi;
    else if (p < p_lo)
        p = p_lo;
    double q = 1.0 - p, x = 0, bound = 0, pp = p;
    i4 status = 0;
    cdf::cdf_normal(2, pp, q, x, mean, sd, status, bound);
    if (status != 0) {
        kx::stop(fio::list_text("Parameters for NORMAL_INVCDF incorrect"));
    }
    return x;
}

double std_normal_cdf(double x, bool log) { return cdf::normal_lower_tail(x, log); }

// Mean of a normal truncated to [lower, upper], in standard units: the result is (E[X] - mean) /
// sd and is not scaled back. Note that upper comes before lower in the argument list.
double trunc_normal_mean(double mean, double upper, double lower, double sd) {
    const double alpha = (lower - mean) / sd;
    const double beta = (upper - mean) / sd;
    const double fb = std_normal_cdf(beta);
    const double fa = std_normal_cdf(alpha);
    // The ratio (phi(alpha) - phi(beta)) / (Phi(beta) - Phi(alpha)). Far out in a tail the
    // denominator loses its digits, which is why the branches below move away from m there.
    const double m = -((std::exp(-0.5 * beta * beta) - std::exp(-0.5 * alpha * alpha)) * rsqrt2pi_sp) / (fb - fa);
    if (alpha > 0.0) {
        if (alpha >= 5.0) return alpha;
        // Between 4 and 5 the result slides linearly from m to the bound, so there is no jump at
        // either end. At alpha = 4.25 the weights are 0.75 on m and 0.25 on alpha. The lower tail
        // mirrors this with beta.
        if (alpha > 4.0) return m * (5.0 - alpha) + (1.0 - (5.0 - alpha)) * alpha;
        return m;
    }
    if (beta < 0.0) {
        if (beta <= -5.0) return beta;
        if (beta < -4.0) return m * (5.0 + beta) + (1.0 - (5.0 + beta)) * beta;
        return m;
    }
    return m;
}

// ---------------------------------------------------------------- truncated normal

namespace {

// ln(1 - Phi(z)) for z >= 0.
double log_upper(double z) { return std::log(cdf::normal_tail_ratio(z)) - 0.5 * z * z; }

// Standard normal restricted to [alpha, beta] with 0 <= alpha, by inverting the upper
// tail in logarithms: ln Q(z) = ln Q(alpha) + ln(1 - u (1 - Q(beta)/Q(alpha))).  ln Q is
// concave and decreasing, so Newton's method from alpha converges monotonically.
double upper_tail_draw(double alpha, double beta, double u) {
    const double la = log_upper(alpha);
    // An infinite beta means Q(beta) = 0: expm1 then gives -1 and the target reduces to ln
    // Q(alpha) + ln(1 - u).
    const double lb = std::isinf(beta) ? -std::numeric_limits<double>::infinity() : log_upper(beta);
    const double target = la + std::log1p(-u * -std::expm1(lb - la));
    double z = alpha;
    for (int it = 0; it < 200; ++it) {
        const double g = log_upper(z) - target;
        // Derivative of ln Q, which is -phi(z)/Q(z). The exponential factors cancel against the
        // tail ratio, leaving sqrt(2 pi) times that ratio, so nothing underflows for large z.
        const double slope = -1.0 / (2.5066282746310002 * cdf::normal_tail_ratio(z));
        const double dz = -g / slope;
        z += dz;
        if (std::fabs(dz) <= 1e-15 * std::max(1.0, std::fabs(z))) break;
    }
    // The tangent lies above a concave curve, so the first step from alpha can land past the root
    // and even past beta. The clamp also removes rounding at the ends.
    return std::clamp(z, alpha, beta);
}

}  // namespace

// Draws from a normal restricted to [a, b] by inverting the distribution function. Once the
// arguments pass the checks, exactly one uniform is consumed whichever branch is taken, so the
// branch does not affect later draws.
double GEN_TRUNC_NORMAL(double a, double b, double mean, double variance, sampling_state& st) {
    if (b < a) {
        kx::stop(fio::list_text("GEN_TRUNC_NORMAL: bound b =", b, " < bound a =", a));
    }
    if (variance <= 0.0) {
        kx::stop(fio::list_text("GEN_TRUNC_NORMAL: variance =", variance, " <= 0"));
    }
    const double sd = std::sqrt(variance);
    const double fa = NORMALCDF(a, mean, sd);
    const double fb = NORMALCDF(b, mean, sd);
    const double u = static_cast<double>(randgen::rand_uniform(*st.gen));
    const double alpha = (a - mean) / sd, beta = (b - mean) / sd;
    // Far tails: the lower-tail probabilities cannot resolve the interval; invert the
    // tail on the side the interval lies instead of clamping onto a bound.
    if (alpha > 0.0 && 1.0 - fa < 1e-3) {
        const double z = upper_tail_draw(alpha, beta, u);
        return std::max(a, std::min(b, mean + sd * z));
    }
    // Lower-tail mirror: negating and swapping the bounds turns [alpha, beta] into a positive
    // interval for upper_tail_draw, and the result is negated back.
    if (beta < 0.0 && fb < 1e-3) {
        const double z = -upper_tail_draw(-beta, -alpha, u);
        return std::max(a, std::min(b, mean + sd * z));
    }
    // Maps u linearly onto the probability interval. With a at the mean and b infinite, fa = 0.5
    // and fb = 1, so u = 0.5 gives p = 0.75 and z of about 0.674.
    double p = fa + (fb - fa) * u;
    if (p > p_hi)
        p = p_hi;
    else
        p = std::max(p, p_lo);
    double pc = p;
    const double z = NORMAL_INVCDF(pc, 0.0, 1.0);
    const double x = mean + sd * z;
    // Inversion and the shift by mean and sd both round, and p may have been clamped, so the
    // bounds are enforced once more on the final scale.
    return std::max(a, std::min(b, x));
}

// ---------------------------------------------------------------- multivariate normal

Vec<r8> mvnormal_draw(const Vec<r8>& mean, const Mat<r8>& v, sampling_state& st) {
    const i4 n = static_cast<i4>(std::max<i8>(mean.size(), 0));
    // The scratch buffers only grow. A smaller draw reuses the leading n by n part, so loops must
    // run to n and not to the buffer's own size.
    if (n > st.capacity) {
        st.work_l.resize(n, n);
        st.work_z.resize(n);
        st.capacity = n;
    }
    // The normals are drawn before v is factored. Moving this changes where the generator stands
    // if factoring or the order check ends the run.
    for (i4 i = 1; i <= n; ++i) st.work_z(i) = widen_normal(st);
    const Mat<r8> l = dense::chol_fn_r8(v);
    if (l.rows() < n) kx::stop("mvnormal_draw: covariance matrix of lower order than the mean vector");
    for (i4 j = 1; j <= n; ++j)
        for (i4 i = 1; i <= n; ++i) st.work_l(i, j) = l(i, j);
    Vec<r8> x(n);
    for (i4 i = 1; i <= n; ++i) {
        // mean may start at any index, hence lb(). The result is mean + l z, summed over the full
        // row of l, not just up to the diagonal.
        double s = mean(mean.lb() + i - 1);
        for (i4 j = 1; j <= n; ++j) s += st.work_l(i, j) * st.work_z(j);
        x(i) = s;
    }
    return x;
}

// ---------------------------------------------------------------- liabilities

namespace {

// Conditional draw of element i given x(1..i-1).
void conditional_draw(i4 i, bool restricted, const Vec<r8>& lower, const Vec<r8>& upper, const Vec<r8>& mean,
                      const Mat<r8>& v, Vec<r8>& x, sampling_state& st) {
    Mat<r8> lead(i - 1, i - 1);
    for (i4 c = 1; c <= i - 1; ++c)
        for (i4 r = 1; r <= i - 1; ++r) lead(r, c) = v(r, c);
    // b holds the regression coefficients of element i on the earlier ones. With unit variances,
    // covariance 0.5, zero means and x(1) = 2, element 2 gets b = 0.5, conditional mean m = 1 and
    // conditional variance s = 0.75.
    const Mat<r8> g = dense::ginv_fn_r8(lead);
    Vec<r8> b(i - 1);
    for (i4 k = 1; k <= i - 1; ++k) {
        double s = 0.0;
        for (i4 j = 1; j <= i - 1; ++j) s += g(j, k) * v(i, j);
        b(k) = s;
    }
    double m = mean(i);
    for (i4 k = 1; k <= i - 1; ++k) m += (x(k) - mean(k)) * b(k);
    double s = v(i, i);
    for (i4 k = 1; k <= i - 1; ++k) s -= b(k) * v(k, i);
    // If rounding or a singular v leaves s at zero or below, an unrestricted element takes its
    // conditional mean without a draw, whereas a restricted one stops the run inside
    // GEN_TRUNC_NORMAL.
    if (restricted)
        x(i) = GEN_TRUNC_NORMAL(lower(i), upper(i), m, s, st);
    else
        x(i) = (s > 0.0) ? m + std::sqrt(s) * widen_normal(st) : m;
}

void first_element(bool restricted, const Vec<r8>& lower, const Vec<r8>& upper, const Vec<r8>& mean,
                   const Mat<r8>& v, Vec<r8>& x, sampling_state& st) {
    if (restricted)
        x(1) = GEN_TRUNC_NORMAL(lower(1), upper(1), mean(1), v(1, 1), st);
    else
        x(1) = (v(1, 1) > 0.0) ? mean(1) + std::sqrt(v(1, 1)) * widen_normal(st) : mean(1);
}

}  // namespace

// Only element 1 is restricted. Its bounds are standardised, so lower = 0 with mean 1 and variance
// 4 becomes -0.5. The first row of the factor scales z(1) back into the bounds, and the other
// elements pick up its effect through column 1.
Vec<r8> trunc_mvnormal_first(double lower, double upper, const Vec<r8>& mean, const Mat<r8>& v, sampling_state& st) {
    const i4 n = static_cast<i4>(v.rows());
    const Mat<r8> l = dense::chol_fn_r8(v);
    Vec<r8> z(n);
    if (n >= 1) {
        const double s1 = std::sqrt(v(1, 1));
        z(1) = GEN_TRUNC_NORMAL((lower - mean(1)) / s1, (upper - mean(1)) / s1, 0.0, 1.0, st);
    }
    for (i4 i = 2; i <= n; ++i) z(i) = widen_normal(st);
    Vec<r8> x(n);
    for (i4 i = 1; i <= n; ++i) {
        double s = mean(i);
        for (i4 j = 1; j <= i; ++j) s += l(i, j) * z(j);
        x(i) = s;
    }
    return x;
}

// Draws the elements in index order, each conditional on the values before it. Bounds with upper
// <= lower mark an unrestricted element. A later element's bounds do not influence earlier draws,
// so the ordering matters.
Vec<r8> trunc_mvnormal_seq(const Vec<r8>& lower, const Vec<r8>& upper, const Vec<r8>& mean, const Mat<r8>& v,
                           sampling_state& st) {
    const i4 n = static_cast<i4>(v.rows());
    Vec<r8> x(n);
    if (n == 0) return x;
    first_element(upper(1) > lower(1), lower, upper, mean, v, x, st);
    for (i4 i = 2; i <= n; ++i) conditional_draw(i, upper(i) > lower(i), lower, upper, mean, v, x, st);
    return x;
}

Vec<r8> trunc_mvnormal_block(const Vec<r8>& lower, const Vec<r8>& upper, const Vec<r8>& mean, const Mat<r8>& v,
                             sampling_state& st) {
    const i4 n = static_cast<i4>(v.rows());
    Vec<r8> x(n);
    if (n == 0) return x;
    i4 next;
    if (upper(1) > lower(1)) {
        x(1) = GEN_TRUNC_NORMAL(lower(1), upper(1), mean(1), v(1, 1), st);
        next = 2;
    } else {
        // k is the length of the leading unrestricted run, or n when nothing is restricted. That
        // run is drawn jointly in one step; with only element 3 of 4 restricted, k = 2 and
        // elements 3 and 4 follow one at a time.
        i4 k = n;
        for (i4 i = 2; i <= n; ++i)
            if (upper(i) > lower(i)) {
                k = i - 1;
                break;
            }
        Vec<r8> m(k);
        Mat<r8> vk(k, k);
        for (i4 c = 1; c <= k; ++c) {
            m(c) = mean(c);
            for (i4 r = 1; r <= k; ++r) vk(r, c) = v(r, c);
        }
        const Vec<r8> xk = mvnormal_draw(m, vk, st);
        for (i4 i = 1; i <= k; ++i) x(i) = xk(i);
        next = k + 1;
    }
    for (i4 i = next; i <= n; ++i) conditional_draw(i, upper(i) > lower(i), lower, upper, mean, v, x, st);
    return x;
}

Vec<r8> trunc_mvnormal_draw(const Vec<r8>& lower, const Vec<r8>& upper, const Vec<r8>& mean, const Mat<r8>& v,
                            sampling_state& st) {
    const i4 n = static_cast<i4>(v.rows());
    // Unrestricted variables fill perm from the front and restricted ones from the back, so the
    // joint block is as long as possible. Restricted variables end up in reverse order: with 2 and
    // 3 of 4 restricted, perm is 1, 4, 3, 2.
    Vec<i4> perm(n);
    i4 front = 1, back = n;
    for (i4 i = 1; i <= n; ++i) {
        if (upper(i) > lower(i))
            perm(back--) = i;
        else
            perm(front++) = i;
    }
    Vec<r8> lp(n), up(n), mp(n);
    Mat<r8> vp(n, n);
    for (i4 r = 1; r <= n; ++r) {
        lp(r) = lower(perm(r));
        up(r) = upper(perm(r));
        mp(r) = mean(perm(r));
        for (i4 c = 1; c <= n; ++c) vp(r, c) = v(perm(r), perm(c));
    }
    const Vec<r8> xp = trunc_mvnormal_block(lp, up, mp, vp, st);
    Vec<r8> x(n);
    // Undoes the permutation: position r of the permuted draw belongs to original variable
    // perm(r).
    for (i4 r = 1; r <= n; ++r) x(perm(r)) = xp(r);
    return x;
}

// ---------------------------------------------------------------- Wishart

Mat<r8> wishart_draw(const Mat<r8>& s, i4 df, sampling_state& st) {
    const i4 n = static_cast<i4>(s.rows());
    // Bartlett's factor needs chi-square deviates with df - n + 1 >= 1 degrees of freedom.
    if (df < n || (n > 0 && df < 1)) bad_df("wishart_draw", df);
    Mat<r8> b(n, n, 0.0);
    // Fills an upper triangular b with square roots of chi-squares on df - i + 1 degrees of
    // freedom on the diagonal and standard normals above it. For n = 3 and df = 5 the diagonal
    // uses 5, 4 and 3. The gamma precedes its column's normals, an order that fixes the sequence
    // of numbers.
    for (i4 i = 1; i <= n; ++i) {
        const float shape = static_cast<float>(df - i + 1) * 0.5f;
        const float g = randgen::std_gamma_deviate(shape, *st.gen);
        b(i, i) = static_cast<double>(std::sqrt(g + g));
        for (i4 k = 1; k <= i - 1; ++k) {
            b(i, k) = 0.0;
            b(k, i) = widen_normal(st);
        }
    }
    const double dfd = static_cast<double>(df);
    Mat<r8> a(n, n, 0.0);
    for (i4 j = 1; j <= n; ++j)
        for (i4 i = 1; i <= n; ++i) {
            double t = 0.0;
            for (i4 k = 1; k <= n; ++k) t += b(k, i) * b(k, j);
            // This division by df cancels the multiplication of s by df below, so w has
            // expectation df * s. For n = 1, s = 2, df = 4 and a chi-square of 5: a = 1.25, c = 8,
            // w = 10.
            a(i, j) = t / dfd;
        }
    Mat<r8> c(n, n);
    for (i4 j = 1; j <= n; ++j)
        for (i4 i = 1; i <= n; ++i) c(i, j) = s(i, j) * dfd;
    const Mat<r8> l = dense::chol_fn_r8(c);
    Mat<r8> la(n, n, 0.0), w(n, n, 0.0);
    for (i4 j = 1; j <= n; ++j)
        for (i4 i = 1; i <= n; ++i) {
            double t = 0.0;
            for (i4 k = 1; k <= n; ++k) t += l(i, k) * a(k, j);
            la(i, j) = t;
        }
    for (i4 j = 1; j <= n; ++j)
        for (i4 i = 1; i <= n; ++i) {
            double t = 0.0;
            for (i4 k = 1; k <= n; ++k) t += la(i, k) * l(j, k);
            w(i, j) = t;
        }
    return w;
}

// s is the scale of the Wishart draw that gets inverted, not of the inverse itself, so a larger s
// gives a smaller result.
Mat<r8> inverse_wishart_draw(const Mat<r8>& s, i4 df, sampling_state& st) {
    return dense::ginv_fn_r8(wishart_draw(s, df, st));
}

void inverse_wishart_draw_rescaled(const Vec<i4>& unit_vars, const Mat<r8>& s, i4 df, Mat<r8>& g, Vec<r8>& sd,
                                   sampling_state& st) {
    const i4 n = static_cast<i4>(s.rows());
    g = inverse_wishart_draw(s, df, st);
    sd.resize(n, 1.0);
    for (i4 j : unit_vars) {
        if (j < 1 || j > n) kx::stop("inverse_wishart_draw_rescaled: variable number out of range");
        // The divisors are read while g is still unscaled, so a variable listed twice does no
        // harm. With sd = (2, 1), the matrix 4, 2; 2, 9 becomes 1, 1; 1, 9.
        sd(j) = std::sqrt(g(j, j));
    }
    for (i4 j = 1; j <= n; ++j)
        for (i4 i = 1; i <= n; ++i) g(i, j) = (g(i, j) / sd(i)) / sd(j);
}

// Builds an inverse Wishart draw block by block so that the fixed block can be rescaled to unit
// variances before the other blocks are formed from it. g must already cover every listed index
// and sd must hold at least q values, as neither is resized here. df must be at least p + q, or
// one of the two inner draws stops the run.
void inverse_wishart_draw_partitioned(const Vec<i4>& free, const Vec<i4>& fixed, const Mat<r8>& s, i4 df,
                                      Mat<r8>& g, Vec<r8>& sd, sampling_state& st) {
    const i4 p = static_cast<i4>(free.size()), q = static_cast<i4>(fixed.size());
    auto F = [&](i4 i) { return free(free.lb() + i - 1); };
    auto X = [&](i4 j) { return fixed(fixed.lb() + j - 1); };
    Mat<r8> A(p, p), C(p, q), D(q, q);
    for (i4 k = 1; k <= p; ++k)
        for (i4 i = 1; i <= p; ++i) A(i, k) = s(F(i), F(k));
    for (i4 j = 1; j <= q; ++j)
        for (i4 i = 1; i <= p; ++i) C(i, j) = s(F(i), X(j));
    for (i4 l = 1; l <= q; ++l)
        for (i4 j = 1; j <= q; ++j) D(j, l) = s(X(j), X(l));
    const Mat<r8> W1 = inverse_wishart_draw(A, df, st);
    const Mat<r8> Ap = dense::ginv_fn_r8(A);
    Mat<r8> Bh(p, q, 0.0), CtA(q, p, 0.0), E(q, q);
    for (i4 j = 1; j <= q; ++j)
        for (i4 i = 1; i <= p; ++i) {
            double t = 0.0;
            for (i4 k = 1; k <= p; ++k) t += Ap(i, k) * C(k, j);
            Bh(i, j) = t;
        }
    for (i4 k = 1; k <= p; ++k)
        for (i4 j = 1; j <= q; ++j) {
            double t = 0.0;
            for (i4 i = 1; i <= p; ++i) t += C(i, j) * Ap(i, k);
            CtA(j, k) = t;
        }
    for (i4 l = 1; l <= q; ++l)
        for (i4 j = 1; j <= q; ++j) {
            double t = 0.0;
            for (i4 k = 1; k <= p; ++k) t += CtA(j, k) * C(k, l);
            // E is the Schur complement of A in s: the part of the fixed block left after
            // regression on the free variables.
            E(j, l) = D(j, l) - t;
        }
    const i4 pq = p * q;
    Vec<r8> m(pq);
    Mat<r8> K(pq, pq);
    for (i4 j = 1; j <= q; ++j)
        for (i4 i = 1; i <= p; ++i) m((j - 1) * p + i) = Bh(i, j);
    for (i4 l = 1; l <= q; ++l)
        for (i4 k = 1; k <= p; ++k)
            for (i4 j = 1; j <= q; ++j)
                for (i4 i = 1; i <= p; ++i) K((j - 1) * p + i, (l - 1) * p + k) = E(j, l) * W1(i, k);
    const Vec<r8> z = mvnormal_draw(m, K, st);
    Mat<r8> B(p, q);
    for (i4 j = 1; j <= q; ++j)
        for (i4 i = 1; i <= p; ++i) B(i, j) = z((j - 1) * p + i);
    Mat<r8> R = inverse_wishart_draw(E, df - p, st);
    for (i4 j = 1; j <= q; ++j) {
        // Row j and then column j are divided by sj, so the diagonal is divided twice and becomes
        // 1. Blocks 4, 1; 1, 9 give sd 2 and 3 and an off-diagonal of 1/6. sd follows the order of
        // fixed, not the variable numbers.
        const double sj = std::sqrt(R(j, j));
        sd(sd.lb() + j - 1) = sj;
        for (i4 c = 1; c <= q; ++c) R(j, c) /= sj;
        for (i4 r = 1; r <= q; ++r) R(r, j) /= sj;
    }
    // Uses R after scaling. By the partitioned inverse, the free block is W1 + B R B' and the
    // cross block is -B R; forming these before the scaling would leave them inconsistent with the
    // unit-variance block.
    Mat<r8> Fm(p, q, 0.0), H(p, p);
    for (i4 j = 1; j <= q; ++j)
        for (i4 i = 1; i <= p; ++i) {
            double t = 0.0;
            for (i4 k = 1; k <= q; ++k) t += B(i, k) * R(k, j);
            Fm(i, j) = t;
        }
    for (i4 k = 1; k <= p; ++k)
        for (i4 i = 1; i <= p; ++i) {
            double t = 0.0;
            for (i4 j = 1; j <= q; ++j) t += Fm(i, j) * B(k, j);
            H(i, k) = W1(i, k) + t;
        }
    for (i4 k = 1; k <= p; ++k)
        for (i4 i = 1; i <= p; ++i) g(F(i), F(k)) = H(i, k);
    for (i4 j = 1; j <= q; ++j)
        for (i4 i = 1; i <= p; ++i) g(F(i), X(j)) = -Fm(i, j);
    for (i4 j = 1; j <= q; ++j)
        for (i4 i = 1; i <= p; ++i) g(X(j), F(i)) = -Fm(i, j);
    for (i4 l = 1; l <= q; ++l)
        for (i4 j = 1; j <= q; ++j) g(X(j), X(l)) = R(j, l);
}

}  // namespace kx::sampling
