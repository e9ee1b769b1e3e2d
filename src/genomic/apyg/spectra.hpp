// Spectra of the genotype matrix and of relationship matrices, principal components of G,
// and histograms with a plot script.
//
// Eigenvalues and singular values come from LAPACK through the dense layer.  Plot scripts
// are written whole; the plot program is started in the background with a fixed argument
// vector (never through a shell) when asked, and when it is not installed the script is
// still written and the run says so.  Text from outside (titles, class labels) goes into
// the scripts through util/plot_script.hpp, which makes it inert.
#pragma once

#include <optional>
#include <string_view>

#include "genomic/grm/context.hpp"
#include "util/array.hpp"

namespace kx::grm {

/// All eigenvalues of Z'Z (order: the markers) into the file "snp_eigen", with the counts
/// that explain 90, 95, 98 and 99 % of their sum.  Z is animals x markers, or markers x
/// animals when transposed.  Z is only read; nothing of the module's state is.
void eigen_ztz(const Mat<r8>& Z, bool transposed = false);
inline void eigen_ztz(const Mat<r8>& Z, bool transposed, genomic_context&) { eigen_ztz(Z, transposed); }

/// The singular values of Z into the file "snp_svd".  Z is kept in memory or in a scratch
/// file by OPTION snp_svd's mode (snp.svd_mode) and restored afterwards, or the run ends
/// (mode stop).
void svd_z(Mat<r8>& Z, const snp_options& snp);
inline void svd_z(Mat<r8>& Z, genomic_context& cx) { svd_z(Z, cx.opt.snp); }
inline void svd_z(Mat<r8>& Z) { svd_z(Z, default_context()); }

/// All eigenvalues of a relationship matrix (only read) into "<file>_eigenvalues", named by
/// the descriptor's file name and description, with their statistics (the matrix itself
/// too when small, above message level 0).
void eigen_relationship_matrix(const sparsem::densem& M, const matrix_descriptor& desc, i4 msg);
inline void eigen_relationship_matrix(const sparsem::densem& M, const matrix_descriptor& desc, genomic_context& cx) {
    eigen_relationship_matrix(M, desc, cx.msg);
}
inline void eigen_relationship_matrix(const sparsem::densem& M, const matrix_descriptor& desc) {
    eigen_relationship_matrix(M, desc, default_context());
}

/// Principal components of G (only read): the six largest eigenvalues, the first two
/// components per animal ("pc1vspc2", or per class of OPTION extra_info_pca in "pc1vspc2t"
/// and "pc1vspc2t_all") and their plot scripts ("f2", "f3", "f4"); print starts them.
void pca_gmatrix(const sparsem::densem& G, bool print, genomic_context& cx);
inline void pca_gmatrix(const sparsem::densem& G, bool print) { pca_gmatrix(G, print, default_context()); }

/// Frequency table of x in equal classes with summary statistics; with plot also the data
/// file "histout", the script "f1", and the plot program started on it.  A given class count
/// becomes the default of later calls (spectra.histogram_classes); hi is used only with lo.
/// The plot script pauses by the SNP options' graphics_pause.
void histogram_gnuplot(VecView<const r8> x, std::string_view title, bool plot, std::optional<i4> classes,
                       std::optional<i4> lo, std::optional<i4> hi, std::optional<i4> width, const snp_options& snp,
                       spectra_state& spectra);
inline void histogram_gnuplot(VecView<const r8> x, std::string_view title, bool plot, std::optional<i4> classes,
                              std::optional<i4> lo, std::optional<i4> hi, std::optional<i4> width,
                              genomic_context& cx) {
    histogram_gnuplot(x, title, plot, classes, lo, hi, width, cx.opt.snp, cx.spectra);
}
inline void histogram_gnuplot(VecView<const r8> x, std::string_view title, bool plot,
                              std::optional<i4> classes = std::nullopt, std::optional<i4> lo = std::nullopt,
                              std::optional<i4> hi = std::nullopt, std::optional<i4> width = std::nullopt) {
    histogram_gnuplot(x, title, plot, classes, lo, hi, width, default_context());
}

}  // namespace kx::grm
