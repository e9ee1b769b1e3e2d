// Descriptive statistics: vector moments, simple regression (slope, intercept, fitted
// values, residual variance, coefficient of determination, confidence limits), double
// routines for covariances, correlations, sorting, medians, percentiles and summaries,
// and a running accumulator.
//
// Vocabulary.  A vector argument is read through View<T>: n elements at a constant stride
// (a whole Vec, std::vector, a matrix row or any strided section).  Three data kinds:
//   int32 -> every element converted exactly to double, double arithmetic and result;
//   float -> float throughout (nothing widened);
//   double -> double.
// Work<T> is the working/result type.  Every sum is a plain running sum; deviations are
// always taken from means formed in a pass of their own.  `b1(y, x)` takes the RESPONSE
// first.  Unequal lengths in a two-vector operation stop the run with the operation's
// message; degenerate data (empty, constant, too short) give the IEEE quotient.
//
// Thread safety: everything is pure except the remembered verbosity of corr and
// corr_centered (stats_state), which is unguarded.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

#include "util/array.hpp"

namespace kx::stats {

/// Read-only argument: a kx::VecView of n elements at a constant stride.  The routines
/// index it 1..n whatever lower bound the view carries.
template <class T>
using View = VecView<const T>;
/// Mutable argument for in-place reordering, indexed the same way.
using MutView = VecView<double>;

template <class T>
using Work = std::conditional_t<std::is_integral_v<T>, double, T>;

template <class T> View<T> view(const View<T>& v) { return v; }
template <class T> View<T> view(const Vec<T>& v) { return View<T>(v.data(), v.size()); }
template <class T> View<T> view(const std::vector<T>& v) { return View<T>(v); }

/// One template per operation, explicitly instantiated for std::int32_t, float and double.
namespace detail {
template <class T> Work<T> mean(View<T> x);
template <class T> Work<T> var(View<T> x, bool sample);
template <class T> Work<T> cov(View<T> x, View<T> y);
template <class T> Work<T> b1(View<T> y, View<T> x);
template <class T> Work<T> b0(View<T> y, View<T> x);
template <class T> Work<T> cor(View<T> x, View<T> y);
template <class T> Vec<Work<T>> yhat(View<T> y, View<T> x);
template <class T> Work<T> var_e(View<T> y, View<T> x);
template <class T> Work<T> r2(View<T> y, View<T> x);
template <class T> void ci(View<T> y, View<T> x, bool intercept, Work<T>& lower, Work<T>& upper);
}  // namespace detail

// ---- vector statistics: x and y are View, Vec or std::vector of one kind
template <class X> auto mean(const X& x) { return detail::mean(view(x)); }
/// Divisor n.
template <class X> auto var(const X& x) { return detail::var(view(x), false); }
/// Divisor n - 1, selected by the presence of the second argument alone (its value is not read).
template <class X, class S> auto var(const X& x, const S&) { return detail::var(view(x), true); }
template <class X> auto sd(const X& x) { using std::sqrt; return sqrt(detail::var(view(x), false)); }
template <class X, class S> auto sd(const X& x, const S&) { using std::sqrt; return sqrt(detail::var(view(x), true)); }
template <class X, class Y> auto cov(const X& x, const Y& y) { return detail::cov(view(x), view(y)); }
/// Slope of the least-squares line of y (response, FIRST) on x.
template <class Y, class X> auto b1(const Y& y, const X& x) { return detail::b1(view(y), view(x)); }
template <class Y, class X> auto b0(const Y& y, const X& x) { return detail::b0(view(y), view(x)); }
template <class X, class Y> auto cor(const X& x, const Y& y) { return detail::cor(view(x), view(y)); }

// ---- regression of y on x
template <class Y, class X> auto yhat(const Y& y, const X& x) { return detail::yhat(view(y), view(x)); }
/// SSE / (n - 2), the divisor formed in 32-bit integers.
template <class Y, class X> auto var_e(const Y& y, const X& x) { return detail::var_e(view(y), view(x)); }
/// SSR / SST through the fitted values.
template <class Y, class X> auto r2(const Y& y, const X& x) { return detail::r2(view(y), view(x)); }
/// 95% limits b1 -+ 1.96 se (multiplier: the single-precision 1.96).
template <class Y, class X, class W> void b1_ci(const Y& y, const X& x, W& lower, W& upper) {
    detail::ci(view(y), view(x), false, lower, upper);
}
template <class Y, class X, class W> void b0_ci(const Y& y, const X& x, W& lower, W& upper) {
    detail::ci(view(y), view(x), true, lower, upper);
}

// ---- double routines with messages that carry on
/// Remembered settings of corr and corr_centered (on at start).  The routines take it
/// as their last argument; the forms without it use the process default instance.
struct stats_state {
    bool corr_verbose = true;
    bool corr_centered_verbose = true;
};
/// The process default instance (not locked: one thread at a time).
stats_state& stats_default_state();

/// Sample covariance by raw sums.  Unequal lengths: message, NaN.
double covar(View<double> x, View<double> y);
/// Correlation; varx/vary replace the computed variances.  Unequal lengths: messages, NaN.
double corr(View<double> x, View<double> y, std::optional<bool> verbose = {}, std::optional<double> varx = {},
            std::optional<double> vary = {});
double corr_centered(View<double> x, View<double> y, std::optional<bool> verbose = {});
double corr(View<double> x, View<double> y, std::optional<bool> verbose, std::optional<double> varx,
            std::optional<double> vary, stats_state& st);
double corr_centered(View<double> x, View<double> y, std::optional<bool> verbose, stats_state& st);
/// Sorts x(first..last) into non-increasing order (defaults 1 and n); a range outside 1..n
/// stops the run.  Recursion depth stays logarithmic.
void quicksort_descending(MutView x, std::optional<int> first = {}, std::optional<int> last = {});
/// Median; NaN with a message for an empty vector.
double median(View<double> x);
/// Upper-tail percentile x_sorted_desc(trunc(n p)); 0 with a message for n < 100; NaN with a
/// message when the position falls outside 1..n.
double percentile(View<double> x, double p);
/// Minimum, median, mean, maximum (empty: huge, NaN, 0, -huge).
std::array<double, 4> vector_summary(View<double> x);
/// 2 x 4: row 1 the summary of the diagonal, row 2 of the strict upper triangle (row-wise).
Mat<double> matrix_summary_values(const Mat<double>& a);
void matrix_summary(const Mat<double>& a);

// ---- running accumulator
struct stat_accumulator {
    i8 nobs = 0;
    i8 nvar = 0;
    Vec<double> xmean, xvar, xskew, xkurt, xmin, xmax, xm2, xm3, xm4;
    Mat<double> xcov;
};
void stat_accumulator_init(stat_accumulator& acc, int n);
/// Adds one observation; only its first nvar values take part.  A shorter one stops the run.
void stat_accumulator_add(View<double> x, stat_accumulator& acc);
void stat_accumulator_free(stat_accumulator& acc);

}  // namespace kx::stats
