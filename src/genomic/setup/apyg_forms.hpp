// The context forms of APY G and the spectra (apyg): each unpacks the genomic context into
// the sub-records the routine takes and calls it; the forms without a context use
// default_context().  The routines themselves, with their documentation, are in the
// section's headers.  The step on the packed genotypes of the APY path, which runs steps of
// the genotype input on the context, is a set-up step of its own (apyg_forms.cpp).
#pragma once

#include <optional>
#include <string_view>

#include "genomic/apyg/apyg.hpp"
#include "genomic/apyg/spectra.hpp"
#include "genomic/setup/context.hpp"

namespace kx::grm {

// ---- the set-up step on the packed genotypes of the APY path ------------------------------------
/// Frequencies ("freqdata.count_apy"), centring and scale frequencies by whichfreq and
/// OPTION whichfreqScale, per-marker 2p(1-p), per-animal scale terms, row factors and
/// marker weights of the record, for G method 1 or 3, into the record and cx.genotypes.
/// Minimal options, no quality control.  A set-up step (apyg_forms.cpp): it runs the genotype
/// input's choice of the frequencies and its map readers on the context.
void compute_gmatrix_apy_packed(apy::apy& a, i4 whichG, i4 whichfreq, genomic_context& cx);
inline void compute_gmatrix_apy_packed(apy::apy& a, i4 whichG, i4 whichfreq) {
    compute_gmatrix_apy_packed(a, whichG, whichfreq, default_context());
}

// ---- APY G and its tuning -----------------------------------------------------------------------
inline void compute_gmatrix_apy(apy::apy& a, i4 whichG, genomic_context& cx) {
    compute_gmatrix_apy(a, whichG, cx.msg, cx.opt.g, cx.stopwatch, cx.gstate);
}
inline void compute_gmatrix_apy(apy::apy& a, i4 whichG) { compute_gmatrix_apy(a, whichG, default_context()); }
inline void tune_g_to_a22_apy(apy::apy& a, i4 method, genomic_context& cx) {
    tune_g_to_a22_apy(a, method, cx.msg, cx.opt.g);
}
inline void tune_g_to_a22_apy(apy::apy& a, i4 method) { tune_g_to_a22_apy(a, method, default_context()); }

// ---- spectra and plots --------------------------------------------------------------------------
inline void eigen_ztz(const Mat<r8>& Z, bool transposed, genomic_context&) { eigen_ztz(Z, transposed); }
inline void svd_z(Mat<r8>& Z, genomic_context& cx) { svd_z(Z, cx.opt.snp.svd_mode); }
inline void svd_z(Mat<r8>& Z) { svd_z(Z, default_context()); }
inline void eigen_relationship_matrix(const sparsem::densem& M, const matrix_descriptor& desc, genomic_context& cx) {
    eigen_relationship_matrix(M, desc, cx.msg);
}
inline void eigen_relationship_matrix(const sparsem::densem& M, const matrix_descriptor& desc) {
    eigen_relationship_matrix(M, desc, default_context());
}
inline void pca_gmatrix(const sparsem::densem& G, bool print, genomic_context& cx) {
    pca_gmatrix(G, print, cx.msg, cx.opt.snp, cx.genotypes, cx.stopwatch);
}
inline void pca_gmatrix(const sparsem::densem& G, bool print) { pca_gmatrix(G, print, default_context()); }
inline void histogram_gnuplot(VecView<const r8> x, std::string_view title, bool plot, std::optional<i4> classes,
                              std::optional<i4> lo, std::optional<i4> hi, std::optional<i4> width,
                              genomic_context& cx) {
    histogram_gnuplot(x, title, plot, classes, lo, hi, width, cx.opt.snp.graphics_pause, cx.spectra);
}
inline void histogram_gnuplot(VecView<const r8> x, std::string_view title, bool plot,
                              std::optional<i4> classes = std::nullopt, std::optional<i4> lo = std::nullopt,
                              std::optional<i4> hi = std::nullopt, std::optional<i4> width = std::nullopt) {
    histogram_gnuplot(x, title, plot, classes, lo, hi, width, default_context());
}

}  // namespace kx::grm
