// Elementary and special functions of the distribution library: machine constants,
// accurate forms of exp(x)-1, ln(1+x), x-ln(1+x), x-1-ln x, exp(mu+x), erf, erfc and
// the scaled erfc, log-gamma and log-beta with their Stirling remainders, 1/Gamma(1+a)-1,
// the digamma function, and the small-parameter series of the incomplete ratios.
//
// Reals are IEEE doubles.  Every function is pure (no state, no messages).
//
// Where the classical rational approximations of these functions exist, the routines
// here compute the same functions to full double precision by series and by the C++
// standard library instead (derivations in special.cpp).
#pragma once

#include "util/array.hpp"

namespace kx::cdf {

// ---- machine constants and elementary functions
i4 machine_int_const(i4 i);
/// 2^-52 for i <= 1, 2^-1022 for i = 2, the largest double for i >= 3.
double machine_real_const(i4 i);
/// l = 0: the largest w with exp(w) finite, shrunk by 0.99999; else the most negative.
double exp_arg_limit(i4 l);
/// a[0] + a[1] x + ... + a[n-1] x^(n-1) by Horner's rule.
double poly_eval(const double* a, i4 n, double x);
double exp_minus_one(double x);
double log_one_plus(double x);
double log_one_minus(double x);
double x_minus_log1p(double x);
double xm1_minus_log(double x);
double exp_sum(i4 mu, double x);
double error_function(double x);
/// erfc(x) when ind = 0, exp(x^2)*erfc(x) otherwise.
double error_function_complement(i4 ind, double x);

// ---- log-gamma family
double log_gamma_one_plus(double a);     // ln Gamma(1+a), -0.6 <= a <= 1.6
double gamma_recip_minus_one(double a);  // 1/Gamma(a+1) - 1, -0.5 <= a <= 1.5
double log_gamma(double a);              // a > 0
/// ln Gamma(z) - [(z-1/2) ln z - z + ln(2 pi)/2].  z <= 0 has no value: the result is
/// NaN and *status (when given) is set to 1 instead of ending the run.
double DSTREM(double z, i4* status = nullptr);
double log_beta_remainder(double a, double b, i4* status = nullptr);
double log_beta(double a0, double b0);
double log_beta_correction(double a0, double b0);
double log_gamma_sum(double a, double b);
double log_gamma_ratio_large_b(double a, double b);
double digamma(double x);
double beta_series_small_b(double a, double b, double x, double eps);
void gamma_ratio_small_a(double a, double x, double r, double& p, double& q, double eps);
/// P(a,x), Q(a,x) for a < 1, x < 1.1 by the Taylor series of P/x^a, terms down to tol.
void gamma_taylor_small_a(double a, double x, double tol, double& p, double& q);
/// Incomplete gamma ratios P(1/2, x) and Q(1/2, x) through erf/erfc of sqrt(x).
void gamma_ratio_half(double x, double& p, double& q);
/// Q(a,x) = r * (continued fraction), to relative tol; false when the cap of terms is hit.
bool gamma_q_fraction(double a, double x, double r, double tol, double& p, double& q);
/// Gamma(a); 0 at poles, for |a| >= 1000 and on overflow.
double gamma_function(double a);

}  // namespace kx::cdf
