// G by method and scale, statistics of vectors and matrices, and the checks of G against
// A22: tuning, regression, inbreeding, off-diagonals, duplicate samples, parentage tests and
// the deregression of proofs.
//
// Vectors are read-only views (any stride).  Every routine takes the genomic context last;
// a routine without one reads nothing of the module.
#pragma once

#include <optional>
#include <string>

#include "genomic/grm/context.hpp"
#include "util/array.hpp"

namespace kx::grm {

using CVec = VecView<const r8>;
using sparsem::densem;

// ---- statistics of vectors (reentrant; Compute_corr_v2 may change its message switch)

/// Sample variance (two-pass, corrected); 0 for an empty vector.
r8 vector_var(CVec x);
/// Pearson correlation with a guarded denominator.  Vectors of different lengths are
/// reported and correlated over the shorter length.
void vector_corr(CVec x, CVec y, r8& r);
/// Correlation with optional known variances; 0 when a variance is exactly zero.
r8 vector_corr_verbose(CVec x, CVec y, std::optional<r8> var_x, std::optional<r8> var_y, const genomic_context& cx);
r8 Compute_corr(CVec x, CVec y, std::optional<r8> var_x, std::optional<r8> var_y, const genomic_context& cx);
r8 compute_cov(CVec x, CVec y, const genomic_context& cx);
r8 Compute_corr_v2(CVec x, CVec y, std::optional<bool> messages, genomic_context& cx);
r8 compute_var(CVec x);
r8 compute_var_v2(CVec x);
void compute_mean_var(CVec x, r8& mean, r8& var);

// ---- G by method and scale

/// G methods (OPTION whichG) and scalings (OPTION whichScale).
enum : i4 { gmethod_zz = 1, gmethod_zdz = 2, gmethod_zdz_uar = 3, gmethod_weighted = 4, gmethod_edm = 5 };
enum : i4 { gscale_sum2pq = 1, gscale_trace = 2, gscale_gianola = 3, gscale_none = 4 };

/// Scale of G after a beta fit of the allele frequencies (m x the expected heterozygosity
/// term).  Lines at message level above 10.
r8 gianola_scale(CVec p, const genomic_context& cx);

/// What the quality-control step leaves for G: the centred genotype matrix in one of its
/// two layouts and the per-marker and per-animal vectors.
struct g_inputs {
    const Mat<r8>* genotypes = nullptr;    ///< animals x markers (transpose_markers false)
    const Mat<r8>* genotypes_t = nullptr;  ///< markers x animals (transpose_markers true)
    CVec freq_center, freq_scale, D, k_animal;
    i4 nanim = 0, nsnp = 0;                ///< module counts (0: the extents of Z)
};

/// Builds G (zeros on entry, order n) by method whichG and OPTION whichScale; writes "sum2pq".
void compute_gmatrix(sparsem::densem& G, i4 whichG, const g_inputs& in, genomic_context& cx);

// ---- statistics of matrices

/// Prints the count, mean, minimum, maximum and variance of the diagonal and of the
/// off-diagonal elements, titled by the descriptor's description.  M is only read.
void matrix_statistics(const densem& M, const matrix_descriptor& desc, const genomic_context& cx);
/// The same for the sub-matrix of the animals whose flag is 0.
void matrix_statistics_selected(const densem& M, const matrix_descriptor& desc, VecView<const i4> flags,
                                const genomic_context& cx);

// ---- G against A22

/// Regression G = b0 11' + b1 A + e over all elements; with adjust, G := (G - b0) / b1
/// (refused when b1 is zero or a coefficient is not finite).  Orders must agree.
void RegGonA(densem& G, const densem& A, bool adjust, const genomic_context& cx);
/// The same regression over the diagonal elements.
void RegGonADiag(const densem& G, const densem& A, const genomic_context& cx);
/// Correlation of genomic and pedigree inbreeding (diagonals of G and A22).
void cor_genomic_pedigree_inbreeding(CVec x, CVec y, const genomic_context& cx);
/// Mean squared off-diagonal difference of G and A22, printed and written to file name; a
/// file that cannot be written is reported and the run goes on.
void save_gma22_stat(const std::string& name, const densem& G, const densem& A, const genomic_context& cx);

/// Regression and correlation of G on A22 over the off-diagonal pairs with A22 >= thrCorAG
/// (both triangles); banners below thrWarnCorAG, and a stop below thrStopCorAG.
void COR_OFFDIAG(const densem& G, const densem& A22, genomic_context& cx);

/// Lists the pairs of kept animals (sample status 0) whose genomic correlation is above
/// OPTION threshold_duplicate_samples.  Uses timer A.
void detect_duplicate_samples(const densem& G, genomic_context& cx);

/// Sets the module's message level (OPTION msg) and reports the change.
void set_msg_level(i4 level, genomic_context& cx);
inline void set_msg_level(i4 level) { set_msg_level(level, default_context()); }

// ---- deregression of proofs

/// Deregressed proof of one animal from the proofs and reliabilities of the animal, its sire
/// and its dam (in that order); rel(1) is raised to the parent-average reliability when
/// lower.  c, when given, replaces the weight constant for this and later calls.
void deregress_proofs(VecView<const r8> proofs, VecView<r8> rel, r8 h2, r8& drp, r8* rel_drp, r8* weight,
                      std::optional<r8> c, bool verbose, genomic_context& cx);

}  // namespace kx::grm
