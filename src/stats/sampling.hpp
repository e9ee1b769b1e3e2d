// Sampling module: double-precision draws for Gibbs samplers of mixed-model parameters.
//
// Every draw takes its uniforms from the current virtual generator of kx::randgen (one
// set_seed makes all of them reproducible); single-precision deviates are widened to
// double and scaled in double.  The order in which a draw consumes random numbers is
// part of its behaviour.
//
// Matrices are 1-based column-major kx::Mat<r8>; only the lower triangle and diagonal
// of a covariance matrix are read by the factorisations.  Covariance matrices are
// factored and inverted through kx::dense::chol_fn_r8 and ginv_fn_r8 (semidefinite:
// pivots below 1e-10 in magnitude drop their variable).
//
// State.  Every draw takes a sampling_state& as its LAST argument: the generator record
// it draws from and the work storage of mvnormal_draw.  The forms without it pass the
// process default sampling_default_state(), which draws from randgen::state().
// Thread safety: one sampling_state (and its generator record) per thread.
#pragma once

#include "stats/rng.hpp"
#include "util/array.hpp"

namespace kx::sampling {

/// State of the draws.
struct sampling_state {
    randgen::randgen_state* gen = &randgen::state();  ///< generator record the draws use
    Mat<r8> work_l;                                   ///< work storage of mvnormal_draw
    Vec<r8> work_z;
    i4 capacity = 0;
};
/// The process default state.
sampling_state& sampling_default_state();

// ---- the draws on an explicit state
using St = sampling_state;
void set_seed(i4 seed, St& st);
double uniform_draw(St& st);
double uniform_draw(double a, double b, St& st);
i4 uniform_draw(i4 low, i4 high, St& st);
double normal_draw(double mean, double var, St& st);
double chisq_draw(double scale, i4 df, St& st);
double inv_chisq_draw(double scale, i4 df, St& st);
double GEN_TRUNC_NORMAL(double a, double b, double mean, double variance, St& st);
Vec<r8> trunc_mvnormal_first(double lower, double upper, const Vec<r8>& mean, const Mat<r8>& v, St& st);
Vec<r8> trunc_mvnormal_seq(const Vec<r8>& lower, const Vec<r8>& upper, const Vec<r8>& mean, const Mat<r8>& v,
                           St& st);
Vec<r8> trunc_mvnormal_block(const Vec<r8>& lower, const Vec<r8>& upper, const Vec<r8>& mean, const Mat<r8>& v,
                             St& st);
Vec<r8> trunc_mvnormal_draw(const Vec<r8>& lower, const Vec<r8>& upper, const Vec<r8>& mean, const Mat<r8>& v,
                            St& st);
Vec<r8> mvnormal_draw(const Vec<r8>& mean, const Mat<r8>& v, St& st);
Mat<r8> wishart_draw(const Mat<r8>& s, i4 df, St& st);
Mat<r8> inverse_wishart_draw(const Mat<r8>& s, i4 df, St& st);
void inverse_wishart_draw_rescaled(const Vec<i4>& unit_vars, const Mat<r8>& s, i4 df, Mat<r8>& g, Vec<r8>& sd,
                                   St& st);
void inverse_wishart_draw_partitioned(const Vec<i4>& free, const Vec<i4>& fixed, const Mat<r8>& s, i4 df,
                                      Mat<r8>& g, Vec<r8>& sd, St& st);

// ---- scalar draws
/// Re-seeds the current generator with the pair (seed, seed).
inline void set_seed(i4 seed) { set_seed(seed, sampling_default_state()); }
inline double uniform_draw() { return uniform_draw(sampling_default_state()); }
/// a + (b - a) u; absent bounds are 0 and 1.
inline double uniform_draw(double a, double b = 1.0) { return uniform_draw(a, b, sampling_default_state()); }
/// low + floor(u (high - low + 1)).
inline i4 uniform_draw(i4 low, i4 high) { return uniform_draw(low, high, sampling_default_state()); }
/// mean + sqrt(var) z; var <= 0 returns mean without drawing.
inline double normal_draw(double mean = 0.0, double var = 1.0) {
    return normal_draw(mean, var, sampling_default_state());
}
/// scale times a chi-square deviate with df degrees of freedom (df >= 1).
inline double chisq_draw(double scale, i4 df) { return chisq_draw(scale, df, sampling_default_state()); }
inline double inv_chisq_draw(double scale, i4 df) { return inv_chisq_draw(scale, df, sampling_default_state()); }

// ---- normal functions
double normal_density(double x);
double NORMALCDF(double x, double mean = 0.0, double sd = 1.0);
/// p is clamped into [1.000000013351432e-10, 0.9999999999] and stored back.
double NORMAL_INVCDF(double& p, double mean = 0.0, double sd = 1.0);
double std_normal_cdf(double x, bool log = false);
/// Mean of (X - mean)/sd for X normal restricted to lower < X < upper.
double trunc_normal_mean(double mean, double upper, double lower, double sd);

// ---- truncated normal and liabilities
/// One draw of N(mean, variance) restricted to [a, b], by inversion (one uniform).
inline double GEN_TRUNC_NORMAL(double a, double b, double mean = 0.0, double variance = 1.0) {
    return GEN_TRUNC_NORMAL(a, b, mean, variance, sampling_default_state());
}
inline Vec<r8> trunc_mvnormal_first(double lower, double upper, const Vec<r8>& mean, const Mat<r8>& v) {
    return trunc_mvnormal_first(lower, upper, mean, v, sampling_default_state());
}
inline Vec<r8> trunc_mvnormal_seq(const Vec<r8>& lower, const Vec<r8>& upper, const Vec<r8>& mean, const Mat<r8>& v) {
    return trunc_mvnormal_seq(lower, upper, mean, v, sampling_default_state());
}
inline Vec<r8> trunc_mvnormal_block(const Vec<r8>& lower, const Vec<r8>& upper, const Vec<r8>& mean,
                                    const Mat<r8>& v) {
    return trunc_mvnormal_block(lower, upper, mean, v, sampling_default_state());
}
inline Vec<r8> trunc_mvnormal_draw(const Vec<r8>& lower, const Vec<r8>& upper, const Vec<r8>& mean, const Mat<r8>& v) {
    return trunc_mvnormal_draw(lower, upper, mean, v, sampling_default_state());
}

// ---- multivariate normal, Wishart and inverse Wishart
inline Vec<r8> mvnormal_draw(const Vec<r8>& mean, const Mat<r8>& v) {
    return mvnormal_draw(mean, v, sampling_default_state());
}
inline Mat<r8> wishart_draw(const Mat<r8>& s, i4 df) { return wishart_draw(s, df, sampling_default_state()); }
inline Mat<r8> inverse_wishart_draw(const Mat<r8>& s, i4 df) {
    return inverse_wishart_draw(s, df, sampling_default_state());
}
/// g and sd are written (n x n and n); listed variables end with unit variance.
inline void inverse_wishart_draw_rescaled(const Vec<i4>& unit_vars, const Mat<r8>& s, i4 df, Mat<r8>& g, Vec<r8>& sd) {
    inverse_wishart_draw_rescaled(unit_vars, s, df, g, sd, sampling_default_state());
}
/// Covariance over the traits free (p) and fixed (q); the fixed block comes back as a
/// correlation matrix with its standard deviations in sd(1..q).  g must be n x n.
inline void inverse_wishart_draw_partitioned(const Vec<i4>& free, const Vec<i4>& fixed, const Mat<r8>& s, i4 df,
                                             Mat<r8>& g, Vec<r8>& sd) {
    inverse_wishart_draw_partitioned(free, fixed, s, df, g, sd, sampling_default_state());
}

}  // namespace kx::sampling
