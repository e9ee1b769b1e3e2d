// Genotype input and genomic scale operations on the packed genotype matrix with 32-bit
// words (one column per animal, (nsnp - 1) / 16 + 1 words, codes 0 missing, 1 genotype 2,
// 2 genotype 0, 3 genotype 1).  Namespace kx::hinverse.
//
// Statuses (no message, no stop):
//   read_genotypes_for_apy        0; -1 neither a .bed nor a marker text file; 1 the text
//                                 layout does not fit (marker count, or values wider than
//                                 one digit); 2 the text reader failed; 11 the .bed reader failed
//   allele_frequencies_packed32   0; -1 no storage for the counts; else the counting status
//   denominator_scale_factors     0; -1 no storage for the per-animal sums
// The counting and the per-animal sums run in the parallel kernels of gpack and apy.
#pragma once

#include <string_view>

#include "genomic/gpack/gpack.hpp"
#include "util/array.hpp"

namespace kx::hinverse {

/// geno := the genotypes of a PLINK .bed file or of a marker text file (whichever the file
/// is); selection (optional) gives for line i of a text file the column that receives it.
void read_genotypes_for_apy(std::string_view file, i4 nsnp, i4 nanim, Mat<gpack::w32>& geno, i4& status,
                            const Vec<i4>* selection = nullptr);
/// freq(j) := counted alleles / (2 called) of marker j; 0 for a marker nobody carries a
/// genotype of.
void allele_frequencies_packed32(i4 nsnp, const Mat<gpack::w32>& geno, Vec<r8>& freq, i4& status);
/// sum2pq := sum over markers of 2p(1-p); scale(i) := sqrt(sum2pq / d_i) with d_i the
/// per-animal sum of the APY denominator kernel; mean_d := the mean of the d_i.
void denominator_scale_factors(i4 nsnp, i4 nanim, const Mat<gpack::w32>& geno, const Vec<r8>& freq, r8& sum2pq,
                               Vec<r8>& scale, i4& status, r8* mean_d = nullptr);
/// alpha and beta of the adjustment alpha + beta X from the diagonal and off-diagonal means
/// of X (x_d, x_o) and of the target (y_d, y_o), by mode: 1 diagonal 1 and off-diagonal 0;
/// 2 the target's means; 3 and 4 the target's mean over all n^2 elements; others none
/// (alpha 0, beta 1).  Modes 1 and 2 with x_d = x_o leave the matrix unadjusted.
void tuning_coefficients(i4 mode, i4 n, r8 x_d, r8 x_o, r8 y_d, r8 y_o, r8& alpha, r8& beta);

}  // namespace kx::hinverse
