// Descriptive statistics of vectors, regression limits, summaries and the accumulator.
#include "stats/descriptive.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"

namespace kx::stats {

namespace detail {

namespace {

/// Element i of x in the working precision (exact for int32 -> double).
template <class T>
inline Work<T> at(const View<T>& x, i8 i) {
    // The conversion comes before any arithmetic, so int32 products and sums are formed in the
    // working type and not in int32.
    return static_cast<Work<T>>(x(i));
}

/// Count as the 32-bit integer of the formulas, converted to the working type.
template <class T>
inline Work<T> count(const View<T>& x) {
    return static_cast<Work<T>>(static_cast<std::int32_t>(x.size()));
}

template <class T>
Work<T> sum(const View<T>& x) {
    Work<T> s = 0;
    for (i8 i = 1; i <= x.size(); ++i) s += at(x, i);
    return s;
}

template <class T>
void same_length(const View<T>& x, const View<T>& y, const char* msg) {
    // Lengths are compared as 32-bit integers, the same form in which count() uses them.
    if (static_cast<std::int32_t>(x.size()) != static_cast<std::int32_t>(y.size())) stop(msg);
}

constexpr const char* kB1Mismatch = " Dimension mismatch in b1(y,x)";

/// Means and centred sums of one pair.
template <class T>
struct Moments {
    Work<T> mx = 0, my = 0, sxy = 0, sxx = 0, syy = 0;
};

template <class T>
Moments<T> moments(const View<T>& x, const View<T>& y) {
    // Two passes: the means have to be complete before the deviations can be summed. Nothing is
    // divided here, so callers choose their own divisor, or none when it cancels.
    Moments<T> m;
    m.mx = sum(x) / count(x);
    m.my = sum(y) / count(y);
    for (i8 i = 1; i <= x.size(); ++i) {
        const Work<T> dx = at(x, i) - m.mx, dy = at(y, i) - m.my;
        m.sxy += dx * dy;
        m.sxx += dx * dx;
        m.syy += dy * dy;
    }
    return m;
}

/// Slope and intercept of y on x (lengths already checked).
template <class T>
struct Line {
    Work<T> b1, b0, xbar, ybar, sxx;
};

template <class T>
Line<T> fit(const View<T>& y, const View<T>& x) {
    // moments takes x first while fit takes y first, so the swap is intended. For x = 1 2 3 and y
    // = 2 4 6, sxy = 4 and sxx = 2 give slope 2 and intercept 4 - 2*2 = 0.
    const Moments<T> m = moments(x, y);
    const Work<T> slope = m.sxy / m.sxx;
    return {slope, m.my - slope * m.mx, m.mx, m.my, m.sxx};
}

template <class T>
Work<T> sse(const View<T>& y, const View<T>& x, const Vec<Work<T>>& fitted) {
    Work<T> s = 0;
    for (i8 i = 1; i <= y.size(); ++i) {
        const Work<T> r = at(y, i) - fitted(i);
        s += r * r;
    }
    (void)x;
    return s;
}

}  // namespace

template <class T>
Work<T> mean(View<T> x) {
    // The helpers index from 1 to size(), so a view with another lower bound is rebased first; the
    // other entries of this namespace do the same.
    x = x.rebase(1);
    return sum(x) / count(x);
}

template <class T>
Work<T> var(View<T> x, bool sample) {
    x = x.rebase(1);
    const Work<T> mx = mean(x);
    Work<T> s = 0;
    for (i8 i = 1; i <= x.size(); ++i) {
        const Work<T> d = at(x, i) - mx;
        s += d * d;
    }
    const std::int32_t n = static_cast<std::int32_t>(x.size());
    // The divisor is n - 1 for a sample and n otherwise. For 1 2 3 4 the squares sum to 5, giving
    // 5/3 or 1.25.
    return s / static_cast<Work<T>>(sample ? n - 1 : n);
}

template <class T>
Work<T> cov(View<T> x, View<T> y) {
    x = x.rebase(1);
    y = y.rebase(1);
    same_length(x, y, " Dimension mismatch in cov(x,y)");
    // The divisor is n, not n - 1, so this differs from covar below: 1 2 3 with itself gives 2/3
    // here and 1 there.
    return moments(x, y).sxy / count(x);
}

template <class T>
Work<T> b1(View<T> y, View<T> x) {
    y = y.rebase(1);
    x = x.rebase(1);
    same_length(x, y, kB1Mismatch);
    return fit(y, x).b1;
}

template <class T>
Work<T> b0(View<T> y, View<T> x) {
    y = y.rebase(1);
    x = x.rebase(1);
    same_length(x, y, kB1Mismatch);
    return fit(y, x).b0;
}

template <class T>
Work<T> cor(View<T> x, View<T> y) {
    x = x.rebase(1);
    y = y.rebase(1);
    same_length(x, y, " Dimension mismatch in cor(x,y)");
    const Moments<T> m = moments(x, y);
    using std::sqrt;
    // The sums go in undivided because a common divisor would cancel between numerator and root.
    return m.sxy / sqrt(m.sxx * m.syy);
}

template <class T>
Vec<Work<T>> yhat(View<T> y, View<T> x) {
    y = y.rebase(1);
    x = x.rebase(1);
    same_length(x, y, kB1Mismatch);
    const Line<T> l = fit(y, x);
    Vec<Work<T>> f(y.size());
    for (i8 i = 1; i <= y.size(); ++i) f(i) = at(x, i) * l.b1 + l.b0;
    return f;
}

template <class T>
Work<T> var_e(View<T> y, View<T> x) {
    y = y.rebase(1);
    x = x.rebase(1);
    const Vec<Work<T>> f = yhat(y, x);
    // The residual sum is divided by n - 2, as the line has two fitted coefficients; at least
    // three points are needed for a positive divisor. The length check happens inside yhat.
    return sse(y, x, f) / static_cast<Work<T>>(static_cast<std::int32_t>(y.size()) - 2);
}

template <class T>
Work<T> r2(View<T> y, View<T> x) {
    y = y.rebase(1);
    x = x.rebase(1);
    const Work<T> ybar = sum(y) / count(y);
    const Vec<Work<T>> f = yhat(y, x);
    Work<T> ssr = 0, sst = 0;
    for (i8 i = 1; i <= y.size(); ++i) {
        const Work<T> a = f(i) - ybar, b = at(y, i) - ybar;
        ssr += a * a;
        sst += b * b;
    }
    // Explained over total sum of squares, both taken about the mean of y. This equals the squared
    // correlation because the fitted line has an intercept; a different fit in yhat would break
    // that.
    return ssr / sst;
}

template <class T>
void ci(View<T> y, View<T> x, bool intercept, Work<T>& lower, Work<T>& upper) {
    y = y.rebase(1);
    x = x.rebase(1);
    using W = Work<T>;
    using std::sqrt;
    same_length(x, y, kB1Mismatch);
    const Line<T> l = fit(y, x);
    // The fitted values are formed from the line at hand rather than through yhat, which would fit
    // a second time; l is needed below for xbar and sxx.
    Vec<W> f(y.size());
    for (i8 i = 1; i <= y.size(); ++i) f(i) = at(x, i) * l.b1 + l.b0;
    const W s2 = sse(y, x, f) / static_cast<W>(static_cast<std::int32_t>(y.size()) - 2);
    // The factor is fixed at 1.96 whatever the number of points. It starts as a float literal, so
    // in double it carries the float's rounding, and writing 1.96 instead would change the last
    // digits of the limits.
    const W z = static_cast<W>(1.96f);
    if (intercept) {
        // The intercept's half-width grows with the distance of xbar from 0, through
        // xbar*xbar/sxx. The slope's half-width depends on s2 and sxx alone.
        const W h = sqrt(s2 * (W(1) / count(y) + l.xbar * l.xbar / l.sxx)) * z;
        lower = l.b0 - h;
        upper = l.b0 + h;
    } else {
        const W h = (sqrt(s2) * z) / sqrt(l.sxx);
        lower = l.b1 - h;
        upper = l.b1 + h;
    }
}

#define KX_STATS_INSTANTIATE(T)                                                   \
    template Work<T> mean<T>(View<T>);                                            \
    template Work<T> var<T>(View<T>, bool);                                       \
    template Work<T> cov<T>(View<T>, View<T>);                                    \
    template Work<T> b1<T>(View<T>, View<T>);                                     \
    template Work<T> b0<T>(View<T>, View<T>);                                     \
    template Work<T> cor<T>(View<T>, View<T>);                                    \
    template Vec<Work<T>> yhat<T>(View<T>, View<T>);                              \
    template Work<T> var_e<T>(View<T>, View<T>);                                  \
    template Work<T> r2<T>(View<T>, View<T>);                                     \
    template void ci<T>(View<T>, View<T>, bool, Work<T>&, Work<T>&);
// The templates are defined in this source file, so a new element type needs a line here before
// other sources can link against it.
KX_STATS_INSTANTIATE(std::int32_t)
KX_STATS_INSTANTIATE(float)
KX_STATS_INSTANTIATE(double)
#undef KX_STATS_INSTANTIATE

}  // namespace detail

// ---------------------------------------------------------------- double routines

stats_state& stats_default_state() {
    // One state for the whole program, made on first use. The overloads without a state argument
    // share it, so a verbose setting given to one call stays in force for later ones.
    static stats_state s;
    return s;
}

namespace {

constexpr double kHuge = std::numeric_limits<double>::max();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

double plain_sum(const View<double>& x) {
    double s = 0.0;
    for (i8 i = 1; i <= x.size(); ++i) s += x(i);
    return s;
}

/// Sample variance in two passes over x's own length; 0 for an empty vector.
double sample_var(const View<double>& x) {
    // The 0 for an empty vector sends corr into its zero-variance branch, so two empty vectors
    // correlate as 0 rather than NaN.
    if (x.size() == 0) return 0.0;
    const double m = plain_sum(x) / static_cast<double>(x.size());
    double s = 0.0;
    for (i8 i = 1; i <= x.size(); ++i) s += (x(i) - m) * (x(i) - m);
    return s / static_cast<double>(static_cast<std::int32_t>(x.size()) - 1);
}

void zero_variance_lines(bool on, bool first_zero, bool second_zero) {
    if (!on) return;
    if (first_zero) fio::print("    Variance of 1st is Zero !!");
    if (second_zero) fio::print("    Variance of 2nd is Zero !!");
}

std::vector<double> sorted_copy(const View<double>& x) {
    std::vector<double> c(static_cast<std::size_t>(x.size()));
    for (i8 i = 1; i <= x.size(); ++i) c[static_cast<std::size_t>(i - 1)] = x(i);
    // The sort runs on a copy because the callers hold read-only views and their data must keep
    // its order.
    quicksort_descending(MutView(c));
    return c;
}

double median_of_sorted(const std::vector<double>& c) {
    const std::size_t n = c.size();
    if (n == 0) return kNaN;
    if (n % 2 == 1) return c[n / 2];
    // For an even count the two middle values are averaged: 4 3 2 1 gives (3 + 2) * 0.5 = 2.5. The
    // descending order makes no difference to the median.
    return (c[n / 2 - 1] + c[n / 2]) * 0.5;
}

}  // namespace

double covar(View<double> x, View<double> y) {
    x = x.rebase(1);
    y = y.rebase(1);
    if (x.size() != y.size()) {
        // The cross-products would run past the shorter vector: no value is formed.
        fio::print("lengths of x and y differ, covar");
        return kNaN;
    }
    // One pass gathers the three sums, and the product of the totals over n is taken off at the
    // end. The divisor n - 1 matches sample_var, which corr relies on.
    double sx = 0.0, sxy = 0.0, sy = 0.0;
    for (i8 i = 1; i <= x.size(); ++i) {
        sx += x(i);
        sxy += x(i) * y(i);
        sy += y(i);
    }
    const double n = static_cast<double>(static_cast<std::int32_t>(x.size()));
    return (sxy - sx * sy / n) / static_cast<double>(static_cast<std::int32_t>(x.size()) - 1);
}

double corr(View<double> x, View<double> y, std::optional<bool> verbose, std::optional<double> varx,
            std::optional<double> vary) {
    x = x.rebase(1);
    y = y.rebase(1);
    return corr(x, y, verbose, varx, vary, stats_default_state());
}

double corr(View<double> x, View<double> y, std::optional<bool> verbose, std::optional<double> varx,
            std::optional<double> vary, stats_state& st) {
    x = x.rebase(1);
    y = y.rebase(1);
    // A given verbose is stored in the state and not just used for this call; leaving it out keeps
    // the last setting.
    if (verbose) st.corr_verbose = *verbose;
    if (x.size() != y.size()) fio::print("lengths of x and y differ, corr");
    // A variance supplied by the caller saves a pass over the data. It has to be the sample
    // variance with divisor n - 1, or it will not match covar and the result is scaled wrongly.
    const double vx = varx ? *varx : sample_var(x);
    const double vy = vary ? *vary : sample_var(y);
    // When the lengths differ covar returns NaN, which passes through the quotient; the last
    // return gives NaN for the zero-variance case too.
    const double c = covar(x, y);
    if (vx != 0.0 && vy != 0.0) return c / std::sqrt(vx * vy);
    zero_variance_lines(st.corr_verbose, vx == 0.0, vy == 0.0);
    return x.size() != y.size() ? kNaN : 0.0;
}

double corr_centered(View<double> x, View<double> y, std::optional<bool> verbose) {
    x = x.rebase(1);
    y = y.rebase(1);
    return corr_centered(x, y, verbose, stats_default_state());
}

double corr_centered(View<double> x, View<double> y, std::optional<bool> verbose, stats_state& st) {
    x = x.rebase(1);
    y = y.rebase(1);
    if (verbose) st.corr_centered_verbose = *verbose;
    if (x.size() != y.size()) {
        fio::print("lengths of x and y differ, corr");
        return kNaN;
    }
    // An empty vector gets mean 0 so that no 0/0 is formed; the sums then stay 0 and the result is
    // 0.
    const double mx = x.size() == 0 ? 0.0 : plain_sum(x) / static_cast<double>(x.size());
    const double my = y.size() == 0 ? 0.0 : plain_sum(y) / static_cast<double>(y.size());
    double sxy = 0.0, sxx = 0.0, syy = 0.0;
    for (i8 i = 1; i <= x.size(); ++i) {
        const double dx = x(i) - mx, dy = y(i) - my;
        sxy += dx * dy;
        sxx += dx * dx;
        syy += dy * dy;
    }
    // The n - 1 of covariance and variances cancels, so raw centred sums are enough. Unlike corr,
    // no variance can be passed in.
    if (sxx != 0.0 && syy != 0.0) return sxy / std::sqrt(sxx * syy);
    zero_variance_lines(st.corr_centered_verbose, sxx == 0.0, syy == 0.0);
    return 0.0;
}

// Partition of x(lo..hi) about the middle value v = x((lo+hi)/2); afterwards x(lo..j) >= v
// and x(i..hi) <= v with j < i.  The smaller side is sorted by recursion and the larger one
// by the loop, so the depth stays below log2(n).
void quicksort_descending(MutView x, std::optional<int> first, std::optional<int> last) {
    x = x.rebase(1);
    i8 lo = first.value_or(1), hi = last ? static_cast<i8>(*last) : x.size();
    // An empty range returns before the bounds check, so an empty vector is accepted.
    if (lo > hi) return;
    if (lo < 1 || hi > x.size()) stop(fio::list_text("quicksort_descending: range", lo, " to", hi,
                                             " outside 1 to", x.size()));
    while (lo < hi) {
        // v is a copy of the middle value, since the element itself may be moved by the swaps. For
        // 3 1 2, v = 1: positions 2 and 3 are swapped to 3 2 1, leaving i = 3 and j = 2, and the
        // loop goes on with 1..2.
        const double v = x((lo + hi) / 2);
        i8 i = lo, j = hi;
        for (;;) {
            while (x(i) > v && i < hi) ++i;
            while (x(j) < v && j > lo) --j;
            // The scans also stop at values equal to v, and such values are swapped too. That
            // moves both indices on and keeps the two sides balanced when there are many
            // duplicates.
            if (i > j) break;
            std::swap(x(i), x(j));
            ++i;
            --j;
            if (i > j) break;
        }
        // sides (i..hi) and (lo..j)
        const i8 right = i < hi ? hi - i : 0, left = lo < j ? j - lo : 0;
        if (right <= left) {
            if (i < hi) quicksort_descending(x, static_cast<int>(i), static_cast<int>(hi));
            if (!(lo < j)) return;
            hi = j;
        } else {
            if (lo < j) quicksort_descending(x, static_cast<int>(lo), static_cast<int>(j));
            lo = i;
        }
    }
}

double median(View<double> x) {
    x = x.rebase(1);
    if (x.size() == 0) {
        fio::print("median of an empty vector, returning NaN");
        return kNaN;
    }
    return median_of_sorted(sorted_copy(x));
}

double percentile(View<double> x, double p) {
    x = x.rebase(1);
    // Short vectors give 0.0, not NaN, so a caller cannot tell this result from a true percentile
    // of 0 except by the length.
    if (x.size() < 100) {
        fio::print("less than n=100 to compute percentile, returning 0");
        return 0.0;
    }
    const double pos = static_cast<double>(x.size()) * p;
    // The test is written as a negation so that a NaN p is caught as well. The upper bound n + 1
    // is exclusive, so truncating pos below gives an index in 1..n.
    if (!(pos >= 1.0 && pos < static_cast<double>(x.size()) + 1.0)) {
        fio::print("percentile position outside 1..n, returning NaN; p=", p);
        return kNaN;
    }
    const std::vector<double> c = sorted_copy(x);
    // The copy is descending, so p counts from the largest value down: 200 values with p = 0.25
    // give position 50, the 50th largest. The position is truncated, with no interpolation between
    // neighbours.
    const std::int32_t k = static_cast<std::int32_t>(pos);
    return c[static_cast<std::size_t>(k - 1)];
}

std::array<double, 4> vector_summary(View<double> x) {
    x = x.rebase(1);
    // The empty result uses the starting values of the minimum and maximum, NaN as the median and
    // 0 as the mean. matrix_summary_values meets it for a matrix of order 1, which has no
    // off-diagonal entries.
    if (x.size() == 0) return {kHuge, kNaN, 0.0, -kHuge};
    double mn = kHuge, mx = -kHuge;
    for (i8 i = 1; i <= x.size(); ++i) {
        mn = std::min(mn, x(i));
        mx = std::max(mx, x(i));
    }
    const std::vector<double> c = sorted_copy(x);
    return {mn, median_of_sorted(c), plain_sum(x) / static_cast<double>(x.size()), mx};
}

Mat<double> matrix_summary_values(const Mat<double>& a) {
    const i8 n = a.rows();
    // The order is the row count. Further columns are accepted and not read, but fewer would make
    // the loops run past the matrix.
    if (a.cols() < n) stop(fio::list_text("matrix summary: order", n, " but columns", a.cols()));
    std::vector<double> d(static_cast<std::size_t>(n)), off;
    off.reserve(static_cast<std::size_t>(n * (n - 1) / 2));
    for (i8 i = 1; i <= n; ++i) {
        d[static_cast<std::size_t>(i - 1)] = a(a.lb1() + i - 1, a.lb2() + i - 1);
        // Just the upper triangle is read, n(n-1)/2 values, so for order 3 there are 3. The
        // summary describes the whole off-diagonal part if the matrix is symmetric. Indices are
        // offset by the matrix's own lower bounds.
        for (i8 j = i + 1; j <= n; ++j) off.push_back(a(a.lb1() + i - 1, a.lb2() + j - 1));
    }
    const auto s1 = vector_summary(View<double>(d)), s2 = vector_summary(View<double>(off));
    Mat<double> r(2, 4);
    for (int c = 1; c <= 4; ++c) {
        r(1, c) = s1[static_cast<std::size_t>(c - 1)];
        r(2, c) = s2[static_cast<std::size_t>(c - 1)];
    }
    return r;
}

void matrix_summary(const Mat<double>& a) {
    const Mat<double> r = matrix_summary_values(a);
    fio::write(io::STDOUT, "(A)", "diagonal min, median, mean, max");
    fio::write(io::STDOUT, "(10F20.10)", r(1, 1), r(1, 2), r(1, 3), r(1, 4));
    fio::write(io::STDOUT, "(A)", "offdiagonal min, median, mean, max");
    fio::write(io::STDOUT, "(10F20.10)", r(2, 1), r(2, 2), r(2, 3), r(2, 4));
}

// ---------------------------------------------------------------- accumulator

void stat_accumulator_init(stat_accumulator& acc, int n) {
    // An n below 1 returns before the free, so an accumulator in use keeps its contents. A valid n
    // discards what was gathered before.
    if (n < 1) return;
    stat_accumulator_free(acc);
    acc.nvar = n;
    for (Vec<double>* v : {&acc.xmean, &acc.xvar, &acc.xskew, &acc.xkurt, &acc.xm2, &acc.xm3, &acc.xm4}) v->resize(n, 0.0);
    // The extremes start at the far ends of the double range, so the first ordinary observation
    // replaces both.
    acc.xmin.resize(n, kHuge);
    acc.xmax.resize(n, -kHuge);
    acc.xcov.resize(n, n, 0.0);
}

// Welford-type updates with the old mean (delta), the new mean (e) and d = delta / N; the
// third and fourth central sums use the old lower sums, so they are updated m4, m3, m2.
void stat_accumulator_add(View<double> x, stat_accumulator& acc) {
    x = x.rebase(1);
    const i8 p = acc.nvar;
    // An accumulator that was not initialised, or was freed, has nvar 0, and observations given to
    // it are ignored without a message.
    if (p < 1) return;
    // The length is checked before nobs is raised, so a rejected observation leaves the counts and
    // sums alone. Values beyond the first p are not used.
    if (x.size() < p)
        stop(fio::list_text("stat_accumulator_add: observation has", x.size(), " values, needs", p));
    const i8 m = acc.nobs;
    acc.nobs = m + 1;
    const double N = static_cast<double>(m + 1);
    std::vector<double> delta(static_cast<std::size_t>(p)), d(static_cast<std::size_t>(p)), e(static_cast<std::size_t>(p));
    // delta must be taken before the mean moves and e after it. For 1 and then 3: delta = 2, d =
    // 1, the mean becomes 2 and e = 1.
    for (i8 i = 1; i <= p; ++i) {
        const std::size_t k = static_cast<std::size_t>(i - 1);
        delta[k] = x(i) - acc.xmean(i);
        d[k] = delta[k] / N;
        acc.xmean(i) += d[k];
        e[k] = x(i) - acc.xmean(i);
    }
    const double dm = N - 1.0;
    // From the second observation on, the running values are sample variances with divisor N - 1.
    // After 1 and 3, (1*2 - 0)/1 = 2. The guard keeps the first observation, where dm is 0, from
    // dividing by zero.
    if (N >= 2.0) {
        for (i8 i = 1; i <= p; ++i) {
            const std::size_t k = static_cast<std::size_t>(i - 1);
            acc.xvar(i) += (e[k] * delta[k] - acc.xvar(i)) / dm;
        }
        for (i8 j = 1; j <= p; ++j)
            for (i8 i = 1; i <= p; ++i)
                acc.xcov(i, j) += (delta[static_cast<std::size_t>(i - 1)] * e[static_cast<std::size_t>(j - 1)] - acc.xcov(i, j)) / dm;
    }
    for (i8 i = 1; i <= p; ++i) {
        const std::size_t k = static_cast<std::size_t>(i - 1);
        if (x(i) < acc.xmin(i)) acc.xmin(i) = x(i);
        if (x(i) > acc.xmax(i)) acc.xmax(i) = x(i);
        // t is the amount by which the squared sum grows, delta*delta*(N-1)/N. For 1 and then 3 it
        // is 2*1*1 = 2, the same as the squares about the mean 2.
        const double t = delta[k] * d[k] * dm, dk = d[k];
        acc.xm4(i) += t * dk * dk * ((N - 3.0) * N + 3.0) + 6.0 * dk * dk * acc.xm2(i) - 4.0 * dk * acc.xm3(i);
        acc.xm3(i) += t * dk * (N - 2.0) - 3.0 * dk * acc.xm2(i);
        acc.xm2(i) += t;
        const double m2 = acc.xm2(i);
        // Skewness and kurtosis are recomputed from the sums with each observation, not updated.
        // While m2 is 0, as after the first observation, both come out as NaN; this does not carry
        // over, since later calls do not read them.
        acc.xskew(i) = (std::sqrt(N) / std::sqrt(m2 * m2 * m2)) * acc.xm3(i);
        // The 3 is taken off, so a normal distribution would have a value near 0.
        acc.xkurt(i) = acc.xm4(i) * N / (m2 * m2) - 3.0;
    }
}

void stat_accumulator_free(stat_accumulator& acc) {
    // Clearing nvar is what makes stat_accumulator_add ignore further observations until the next
    // init, so it must go together with the clearing of the arrays.
    acc.nobs = 0;
    acc.nvar = 0;
    for (Vec<double>* v : {&acc.xmean, &acc.xvar, &acc.xskew, &acc.xkurt, &acc.xmin, &acc.xmax, &acc.xm2, &acc.xm3, &acc.xm4})
        v->clear();
    acc.xcov.clear();
}

}  // namespace kx::stats
