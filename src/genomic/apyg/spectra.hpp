// Spectra of the genotype matrix and of relationship matrices, principal components of G,
// and histograms with a plot script.
//
// Eigenvalues and singular values come from LAPACK through the dense layer.  Plot scripts
// are written whole; the plot program is started in the background with a fixed argument
// vector (never through a shell) when asked, and when it is not installed the script is
// still written and the run says so.  Text from outside (titles, class labels) goes into
// the scripts through util/plot_script.hpp, which makes it inert.
//
// The routines take what they read of the module's state last; their forms on the genomic
// context, and those without one that use default_context(), are in
// genomic/setup/apyg_forms.hpp.
#pragma once

#include <optional>
#include <string_view>

#include "genomic/grm/descriptors.hpp"
#include "genomic/grm/genotypes.hpp"
#include "genomic/grm/options.hpp"
#include "genomic/grm/spectra_state.hpp"
#include "storage/types.hpp"
#include "util/array.hpp"
#include "util/clock.hpp"

namespace kx::grm {

/// All eigenvalues of Z'Z (order: the markers) into the file "snp_eigen", with the counts
/// that explain 90, 95, 98 and 99 % of their sum.  Z is animals x markers, or markers x
/// animals when transposed.  Z is only read.
/// It reads nothing of the module's state.
void eigen_ztz(const Mat<r8>& Z, bool transposed = false);

/// The singular values of Z into the file "snp_svd".  Z is kept in memory or in a scratch
/// file by svd_mode, the mode of OPTION snp_svd (0 stop, 1 memory, 2 file), and restored
/// afterwards, or the run ends (mode stop).
void svd_z(Mat<r8>& Z, i4 svd_mode);

/// All eigenvalues of a relationship matrix (only read) into "<file>_eigenvalues", named by
/// the descriptor's file name and description, with their statistics; above message level
/// 0 a small matrix is printed.
void eigen_relationship_matrix(const sparsem::densem& M, const matrix_descriptor& desc, i4 msg);

/// Principal components of G (only read): the six largest eigenvalues, the first two
/// components per animal ("pc1vspc2", or per class of OPTION extra_info_pca in "pc1vspc2t"
/// and "pc1vspc2t_all") and their plot scripts ("f2", "f3", "f4"); print starts them.  It
/// reads the message level, the SNP options (extra information file and column,
/// plotpca_all, the plot pause), the sample status codes of the genotype input, and the
/// module's stopwatch.
void pca_gmatrix(const sparsem::densem& G, bool print, i4 msg, const snp_options& o, const genotype_state& genotypes,
                 clk::Stopwatch& stopwatch);

/// Frequency table of x in equal classes with summary statistics; with plot also the data
/// file "histout", the script "f1", and the plot program started on it.  A given class count
/// becomes the default of later calls (of the histogram state spectra); hi is used only with
/// lo.  graphics_pause is the pause of the plot script (OPTION graphics).
void histogram_gnuplot(VecView<const r8> x, std::string_view title, bool plot, std::optional<i4> classes,
                       std::optional<i4> lo, std::optional<i4> hi, std::optional<i4> width, i4 graphics_pause,
                       spectra_state& spectra);

}  // namespace kx::grm
