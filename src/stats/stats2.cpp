// Correlation and R^2 limits, quantile, information criteria.
#include "stats/stats2.hpp"

#include <cmath>
#include <cstdint>

#include "util/fio.hpp"
#include "util/stop.hpp"

namespace kx::stats::detail {

namespace {

template <class W>
constexpr W z95() {
    // Rounded in single precision before widening, so the double instances use 1.9600000381 rather
    // than 1.96.
    return static_cast<W>(1.96f);
}

template <class T>
Work<T> at(View<T> v, i8 i) {
    // The view is a by-value copy, so rebasing affects this call alone. Converting before use
    // makes the arithmetic run in Work<T> instead of the element type.
    v = v.rebase(1);
    return static_cast<Work<T>>(v(i));
}

}  // namespace

template <class T>
void cor_ci(View<T> x, View<T> y, Work<T>& lower, Work<T>& upper) {
    x = x.rebase(1);
    y = y.rebase(1);
    using W = Work<T>;
    const i4 n = static_cast<i4>(x.size()), m = static_cast<i4>(y.size());
    if (n != m) kx::stop(fio::list_text("Dimension mismatch in cor(x,y)"));
    W sx = 0, sy = 0;
    for (i8 i = 1; i <= n; ++i) sx += at(x, i);
    for (i8 i = 1; i <= m; ++i) sy += at(y, i);
    const W xm = sx / static_cast<W>(n), ym = sy / static_cast<W>(m);
    W sxy = 0, sxx = 0, syy = 0;
    for (i8 i = 1; i <= n; ++i) {
        const W dx = at(x, i) - xm, dy = at(y, i) - ym;
        sxy += dx * dy;
        sxx += dx * dx;
        syy += dy * dy;
    }
    const W r = sxy / std::sqrt(sxx * syy);
    // Fisher's transform makes the interval symmetric in z; the limits are then mapped back by
    // tanh, written with exponentials. It needs n > 3 and |r| < 1. With r = 0.5 and n = 28, z =
    // 0.549 and h = 0.392, giving limits of about 0.156 and 0.736.
    const W z = W(0.5) * std::log((W(1) + r) / (W(1) - r));
    const W h = std::sqrt(W(1) / static_cast<W>(n - 3)) * z95<W>();
    const W e1 = std::exp(W(2) * (z - h));
    lower = (e1 - W(1)) / (e1 + W(1));
    const W e2 = std::exp(W(2) * (z + h));
    upper = (e2 - W(1)) / (e2 + W(1));
}

template <class T>
void r2_ci(View<T> y, View<T> x, Work<T>& lower, Work<T>& upper) {
    y = y.rebase(1);
    x = x.rebase(1);
    using W = Work<T>;
    const i4 n = static_cast<i4>(y.size());
    W sy = 0;
    for (i8 i = 1; i <= n; ++i) sy += at(y, i);
    const W ym = sy / static_cast<W>(n);
    const Vec<W> yh = yhat(y, x);
    W ssr = 0, sst = 0;
    for (i8 i = 1; i <= n; ++i) {
        ssr += (yh(i) - ym) * (yh(i) - ym);
        sst += (at(y, i) - ym) * (at(y, i) - ym);
    }
    // Share of the variation of y about its mean that the fitted values carry.
    const W r2 = ssr / sst;
    // (n-3)^2 and (n^2-1)(n+3) in double: the 32-bit product overflows from n = 1290.
    const double nd = n;
    const W a = static_cast<W>((nd - 3.0) * (nd - 3.0));
    const W b = static_cast<W>((nd * nd - 1.0) * (nd + 3.0));
    // Normal-approximation half-width: R^2 = 0.5 with n = 100 gives h of about 0.132 and limits
    // 0.368 and 0.632. The limits are not cut to [0, 1].
    const W h = z95<W>() * std::sqrt(W(4) * r2 * (W(1) - r2) * (W(1) - r2) * a / b);
    lower = r2 - h;
    upper = r2 + h;
}

template <class T, class P>
T quantile(View<T> x, P p) {
    x = x.rebase(1);
    const i4 n = static_cast<i4>(x.size());
    // Position counted from zero, rounded to the nearest element without interpolation. With n = 4
    // and p = 0.5, t = 1.5 becomes k = 2 and x(3) is returned. Nothing is sorted here, so x must
    // already be in ascending order.
    const P t = static_cast<P>(n - 1) * p;
    i8 k;
    if constexpr (std::is_same_v<P, float>) {
        k = std::lround(t);  // nearest, halves away from zero, without adding 0.5 in single
    } else {
        const double td = t;
        k = static_cast<i8>(td >= 0.0 ? std::trunc(td + 0.5) : std::trunc(td - 0.5));
    }
    // The self-comparison catches NaN. An empty x is stopped here too, since k + 1 > 0 holds
    // whenever k is not negative.
    if (!(t == t) || k < 0 || k + 1 > n) kx::stop(fio::list_text("Position out of range in quantile"));
    return x(k + 1);
}

template <class T>
Work<T> info_criterion(View<T> y, View<T> x, bool bayes) {
    y = y.rebase(1);
    x = x.rebase(1);
    using W = Work<T>;
    const i4 ny = static_cast<i4>(y.size()), nx = static_cast<i4>(x.size());
    if (ny != nx) kx::stop(fio::list_text("Dimension mismatch in b1(y,x)"));
    const i4 n = ny;
    const W wn = static_cast<W>(n);
    W sx = 0, sy = 0;
    for (i8 i = 1; i <= n; ++i) {
        sx += at(x, i);
        sy += at(y, i);
    }
    const W xm = sx / wn, ym = sy / wn;
    W sxx = 0, sxy = 0;
    for (i8 i = 1; i <= n; ++i) {
        const W dx = at(x, i) - xm;
        sxx += dx * dx;
        sxy += (at(y, i) - ym) * dx;
    }
    const W b1v = sxy / sxx;
    const W b0v = ym - b1v * xm;
    Vec<W> fit(n);
    for (i8 i = 1; i <= n; ++i) fit(i) = b1v * at(x, i) + b0v;
    W sse = 0;
    for (i8 i = 1; i <= n; ++i) sse += (at(y, i) - fit(i)) * (at(y, i) - fit(i));
    const W s2 = sse / static_cast<W>(n - 2);
    // Turns the residual variance with divisor n - 2 into the one with divisor n. The sample must
    // have more than two points, or s2 has no value.
    const W sig2 = s2 * static_cast<W>(n - 2) / wn;
    const W base = wn * std::log(sig2);
    // Two coefficients are penalised, by 2 each or by ln n each. With n = 10 and sse = 20, base is
    // 10 ln 2 = 6.93, giving 10.93 or, with bayes, 11.54. Constants of the likelihood are dropped,
    // so compare values for the same y only.
    return bayes ? base + W(2) * std::log(wn) : base + W(4);
}

#define KX_STATS2_INSTANCES(T)                                                   \
    template void cor_ci<T>(View<T>, View<T>, Work<T>&, Work<T>&);               \
    template void r2_ci<T>(View<T>, View<T>, Work<T>&, Work<T>&);                \
    template Work<T> info_criterion<T>(View<T>, View<T>, bool);
// The templates are defined in this source file, so a further element type needs its own
// instantiation here to link.
KX_STATS2_INSTANCES(std::int32_t)
KX_STATS2_INSTANCES(float)
KX_STATS2_INSTANCES(double)
#undef KX_STATS2_INSTANCES
template std::int32_t quantile<std::int32_t, double>(View<std::int32_t>, double);
template float quantile<float, float>(View<float>, float);
template double quantile<double, double>(View<double>, double);

}  // namespace kx::stats::detail
