// Descriptive statistics, second share: 95% limits of a correlation (Fisher's z) and of
// a coefficient of determination, the quantile of a sorted vector, and the information
// criteria (AIC, BIC) of the least-squares line with an intercept.
//
// Same conventions as descriptive.hpp: View<T> arguments (whole vectors or strided
// sections), instances for int32 (copied to double, double results), float (float
// throughout) and double.  The 95% multiplier is the single-precision 1.96, that is
// 1.9600000381469727 in the double instances.
#pragma once

#include "stats/descriptive.hpp"

namespace kx::stats {

namespace detail {
template <class T> void cor_ci(View<T> x, View<T> y, Work<T>& lower, Work<T>& upper);
template <class T> void r2_ci(View<T> y, View<T> x, Work<T>& lower, Work<T>& upper);
template <class T, class P> T quantile(View<T> x, P p);
template <class T> Work<T> info_criterion(View<T> y, View<T> x, bool bayes);
}  // namespace detail

/// tanh(z -+ 1.96/sqrt(n-3)) with z Fisher's z of the Pearson correlation of x and y.
template <class X, class Y, class W> void cor_ci(const X& x, const Y& y, W& lower, W& upper) {
    detail::cor_ci(view(x), view(y), lower, upper);
}
/// R^2 -+ 1.96 sqrt(4 R^2 (1-R^2)^2 (n-3)^2 / ((n^2-1)(n+3))); not clipped to [0, 1].
template <class Y, class X, class W> void r2_ci(const Y& y, const X& x, W& lower, W& upper) {
    detail::r2_ci(view(y), view(x), lower, upper);
}
/// x(k+1) with k = (n-1) p rounded half away from zero; x sorted ascending by the caller.
/// p is double for the int32 and double instances and float for the float instance.
template <class X, class P> auto quantile(const X& x, P p) {
    const auto v = view(x);
    using T = std::remove_const_t<std::remove_reference_t<decltype(v(1))>>;
    if constexpr (std::is_same_v<T, float>)
        return detail::quantile(v, static_cast<float>(p));
    else
        return detail::quantile(v, static_cast<double>(p));
}
/// n ln(SSE/n) + 4 for the line y = b0 + b1 x.
template <class Y, class X> auto aic(const Y& y, const X& x) { return detail::info_criterion(view(y), view(x), false); }
/// n ln(SSE/n) + 2 ln n.
template <class Y, class X> auto bic(const Y& y, const X& x) { return detail::info_criterion(view(y), view(x), true); }

}  // namespace kx::stats
