// Cumulative distribution functions of eleven distributions, each solvable for any
// one of its arguments, with their kernels: the incomplete beta and gamma ratios, the
// inverse of the incomplete gamma ratio, the noncentral chi-square and F sums, the
// normal kernels, and the bracketing search and zero finder.
//
// Convention of the entry points cdf_*(which, p, q, <point>, <parameters>, status, bound):
//   which   selects the unknown: 1 = p and q from the rest; 2 = the point; 3, 4, 5 = the
//           parameters in argument order (see the table in each routine's comment).
//   p, q    lower-tail probability P[X <= point] and its complement 1 - p.
//   status  0 answer computed; -k argument k (which = argument 1) out of range, bound =
//           the limit it violates (a NaN argument fails its check with bound 0);
//           1 / 2 the answer lies below / above the search range, bound = that end;
//           3 p + q != 1 (bound 0 or 1); 4 x + y or pr + ompr != 1 (bound 0 or 1);
//           10 the incomplete gamma ratio or its inverse failed (chi-square, gamma);
//           11 a search reached its iteration cap without converging.
//   bound   written only with a nonzero status, as above.
//
// Each search keeps its state in objects local to the call, so entry points may run
// concurrently on different threads.
#pragma once

#include "stats/special.hpp"

namespace kx::cdf {

// ---- normal kernels
void cum_normal(double x, double& cum, double& ccum);
double inv_normal_start(double p);
/// The x with Phi(x) = p, from the smaller of p and q.  Without convergence in 100
/// Newton steps the last iterate is returned and *converged (when given) is false.
double inv_normal(double p, double q, bool* converged = nullptr);
/// ln(1 - Phi(|z|)) for |z| >= 5; a smaller |z| gives NaN and *status = 1.
double DLANOR(double z, i4* status = nullptr);
/// R(y) = (1 - Phi(y)) exp(y^2/2) = erfcx(y/sqrt 2)/2, for y >= 0.
double normal_tail_ratio(double y);
/// Phi(x) by the lower-tail rules of the sampling module (exact 0 below -37.519 and 1
/// from 8.572 without log); its natural logarithm when log is true.
double normal_lower_tail(double x, bool log);

// ---- incomplete gamma ratio and its inverse
void incomplete_gamma_ratio(double a, double x, double& ans, double& qans, i4 ind);
double gamma_density_factor(double a, double x);
void incomplete_gamma_inverse(double a, double& x, double x0, double p, double q, i4& ierr);

// ---- incomplete beta ratio and its pieces
void incomplete_beta_ratio(double a, double b, double x, double y, double& w, double& w1, i4& ierr);
double beta_power_series(double a, double b, double x, double eps);
double beta_series_small_a(double a, double b, double x, double eps);
double beta_upward_sum(double a, double b, double x, double y, i4 n, double eps);
double beta_continued_fraction(double a, double b, double x, double y, double lambda, double eps);
void beta_expansion_large_a(double a, double b, double x, double y, double& w, double eps, i4& ierr);
double beta_expansion_large_ab(double a, double b, double lambda, double eps);
double beta_power_factor(double a, double b, double x, double y);
double beta_power_factor_scaled(i4 mu, double a, double b, double x, double y);

// ---- cumulative routines: (cum, ccum) = (P[X <= point], 1 - that)
void cum_beta(double x, double y, double a, double b, double& cum, double& ccum);
void cum_binom(double s, double xn, double pr, double ompr, double& cum, double& ccum);
void cum_chisq(double x, double df, double& cum, double& ccum);
void cum_f(double f, double dfn, double dfd, double& cum, double& ccum);
void cum_gamma(double x, double a, double& cum, double& ccum);
void cum_negbin(double s, double xn, double pr, double ompr, double& cum, double& ccum);
void cum_poisson(double s, double xlam, double& cum, double& ccum);
void cum_t(double t, double df, double& cum, double& ccum);
void cum_chisq_nc(double x, double df, double pnonc, double& cum, double& ccum);
void cum_f_nc(double f, double dfn, double dfd, double pnonc, double& cum, double& ccum);
double log_gamma_rational(double x);

// ---- reverse-communication root finders
/// Zero finder on a bracket (Bus and Dekker's Algorithm R).  Caller sets status 0 and
/// calls; while status comes back 1 it evaluates fx = f(x) and calls again.
class ZeroFinder {
public:
    void zero_finder_setup(double xlo, double xhi, double abstol, double reltol);
    void zero_finder(i4& status, double& x, double fx, double& xlo, double& xhi, bool& qleft, bool& qhi);

private:
    double xxlo_ = 0, xxhi_ = 0, abstol_ = 0, reltol_ = 0;
    double a_ = 0, b_ = 0, c_ = 0, d_ = 0, fa_ = 0, fb_ = 0, fc_ = 0, fd_ = 0;
    double m_ = 0, mb_ = 0, w_ = 0, pw_ = 0, qw_ = 0, fda_ = 0, fdb_ = 0, tol_ = 0;
    i4 ext_ = 0;
    bool first_ = true;
    int next_ = 0;
};

/// Bracketing search: steps out from a start value within [small, big] until the root
/// is bracketed, then narrows it with the zero finder.  A start value outside
/// [small, big] ends the search with status -2 (nothing else written).
class BracketSearch {
public:
    void INVR_setup(double small, double big, double absstp, double relstp, double stpmul, double abstol,
                    double reltol);
    void INVR(i4& status, double& x, double fx, bool& qleft, bool& qhi);

private:
    double small_ = 0, big_ = 0, absstp_ = 0, relstp_ = 0, stpmul_ = 0, abstol_ = 0, reltol_ = 0;
    double xsave_ = 0, fsmall_ = 0, fbig_ = 0, step_ = 0, xlb_ = 0, xub_ = 0, yy_ = 0, xlo_ = 0, xhi_ = 0;
    bool qincr_ = false;
    int next_ = 0;
    ZeroFinder zf_;
};

double t_start_value(double p, double q, double df);

// ---- entry points
void cdf_beta(i4 which, double& p, double& q, double& x, double& y, double& a, double& b, i4& status, double& bound);
void cdf_binom(i4 which, double& p, double& q, double& s, double& xn, double& pr, double& ompr, i4& status,
               double& bound);
void cdf_chisq(i4 which, double& p, double& q, double& x, double& df, i4& status, double& bound);
void cdf_chisq_nc(i4 which, double& p, double& q, double& x, double& df, double& pnonc, i4& status, double& bound);
void cdf_f(i4 which, double& p, double& q, double& f, double& dfn, double& dfd, i4& status, double& bound);
void cdf_f_nc(i4 which, double& p, double& q, double& f, double& dfn, double& dfd, double& pnonc, i4& status,
              double& bound);
void cdf_gamma(i4 which, double& p, double& q, double& x, double& shape, double& scale, i4& status, double& bound);
void cdf_negbin(i4 which, double& p, double& q, double& s, double& xn, double& pr, double& ompr, i4& status,
                double& bound);
void cdf_normal(i4 which, double& p, double& q, double& x, double& mean, double& sd, i4& status, double& bound);
void cdf_poisson(i4 which, double& p, double& q, double& s, double& xlam, i4& status, double& bound);
void cdf_t(i4 which, double& p, double& q, double& t, double& df, i4& status, double& bound);

}  // namespace kx::cdf
