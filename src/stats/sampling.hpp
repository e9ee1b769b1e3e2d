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
// Thread safety: none; all draws share the generator state and the work storage of
// mvnormal_draw.
#pragma once

#include "util/array.hpp"

namespace kx::sampling {

// ---- scalar draws
/// Re-seeds the current generator with the pair (seed, seed).
void set_seed(i4 seed);
double uniform_draw();
/// a + (b - a) u; absent bounds are 0 and 1.
double uniform_draw(double a, double b = 1.0);
/// low + floor(u (high - low + 1)).
i4 uniform_draw(i4 low, i4 high);
/// mean + sqrt(var) z; var <= 0 returns mean without drawing.
double normal_draw(double mean = 0.0, double var = 1.0);
/// scale times a chi-square deviate with df degrees of freedom (df >= 1).
double chisq_draw(double scale, i4 df);
double inv_chisq_draw(double scale, i4 df);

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
double GEN_TRUNC_NORMAL(double a, double b, double mean = 0.0, double variance = 1.0);
Vec<r8> trunc_mvnormal_first(double lower, double upper, const Vec<r8>& mean, const Mat<r8>& v);
Vec<r8> trunc_mvnormal_seq(const Vec<r8>& lower, const Vec<r8>& upper, const Vec<r8>& mean, const Mat<r8>& v);
Vec<r8> trunc_mvnormal_block(const Vec<r8>& lower, const Vec<r8>& upper, const Vec<r8>& mean, const Mat<r8>& v);
Vec<r8> trunc_mvnormal_draw(const Vec<r8>& lower, const Vec<r8>& upper, const Vec<r8>& mean, const Mat<r8>& v);

// ---- multivariate normal, Wishart and inverse Wishart
Vec<r8> mvnormal_draw(const Vec<r8>& mean, const Mat<r8>& v);
Mat<r8> wishart_draw(const Mat<r8>& s, i4 df);
Mat<r8> inverse_wishart_draw(const Mat<r8>& s, i4 df);
/// g and sd are written (n x n and n); listed variables end with unit variance.
void inverse_wishart_draw_rescaled(const Vec<i4>& unit_vars, const Mat<r8>& s, i4 df, Mat<r8>& g, Vec<r8>& sd);
/// Covariance over the traits free (p) and fixed (q); the fixed block comes back as a
/// correlation matrix with its standard deviations in sd(1..q).  g must be n x n.
void inverse_wishart_draw_partitioned(const Vec<i4>& free, const Vec<i4>& fixed, const Mat<r8>& s, i4 df,
                                      Mat<r8>& g, Vec<r8>& sd);

/// Work storage of mvnormal_draw, kept for the whole run.
struct SamplingState {
    Mat<r8> work_l;
    Vec<r8> work_z;
    i4 capacity = 0;
};
SamplingState& sampling_state();

}  // namespace kx::sampling
