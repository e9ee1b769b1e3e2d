// Genotype input for the APY blocks and the genomic scale factors, on packed genotypes.
#include <cmath>
#include <new>
#include <string>

#include "genomic/apy/apy.hpp"
#include "genomic/gfile/gfile.hpp"
#include "genomic/gfile/gfile_kind.hpp"
#include "genomic/gfile/gfile_plink.hpp"
#include "genomic/gfile/gzip_marker.hpp"
#include "genomic/gpack/gpack_kernels.hpp"
#include "hinverse/genotypes.hpp"

namespace kx::hinverse {

void read_genotypes_for_apy(std::string_view file, i4 nsnp, i4 nanim, Mat<gpack::w32>& geno, i4& status,
                            const Vec<i4>* selection) {
    // Before each step status is set to the code that step reports on failure: 11 for a bed read,
    // 1 for the text layout, 2 for a text read, -1 for another kind of file. It returns to 0 only
    // if the reader succeeds; the reader's own code in st is not passed on.
    status = 0;
    const std::string kind = gfile::genotype_file_kind(file);
    i4 st = 0;
    if (kind.starts_with("bed")) {
        status = 11;
        gfile::bed_read_matrix(file, nsnp, nanim, "T", "N", geno, st, selection);
    } else if (kind.starts_with("tex")) {
        status = 1;
        const gfile::TextLayout t = gfile::genotype_text_layout(file);
        if (t.markers != nsnp || t.width > 1) return;
        status = 2;
        if (selection)
            gfile::gz_read_genotypes_pack32_sel(file, "T", "N", t.offset, nsnp, nanim, *selection, geno, st);
        else
            gfile::gz_read_genotypes_pack32(file, "T", "N", t.offset, nsnp, nanim, geno, st);
    } else {
        status = -1;
        return;
    }
    if (st == 0) status = 0;
}

void allele_frequencies_packed32(i4 nsnp, const Mat<gpack::w32>& geno, Vec<r8>& freq, i4& status) {
    status = -1;
    Vec<i4> called, alleles;
    try {
        called.resize(nsnp);
        alleles.resize(nsnp);
    } catch (const std::bad_alloc&) {
        return;
    }
    const i4 st = gpack::ALLELE_COUNTS_32(geno, "T", called, alleles);
    if (st != 0) {
        status = st;
        return;
    }
    if (freq.size() < nsnp || freq.lb() != 1) freq.resize(nsnp);
    // Two alleles per called genotype: 4 alleles over 3 calls give 4*0.5/3 = 0.667. A marker
    // without calls gets 0 instead of a division by zero.
    for (i4 j = 1; j <= nsnp; ++j) freq(j) = called(j) > 0 ? alleles(j) * 0.5 / called(j) : 0.0;
    status = 0;
}

void denominator_scale_factors(i4 nsnp, i4 nanim, const Mat<gpack::w32>& geno, const Vec<r8>& freq, r8& sum2pq,
                               Vec<r8>& scale, i4& status, r8* mean_d) {
    status = -1;
    Vec<r8> d;
    try {
        d.resize(nanim);
    } catch (const std::bad_alloc&) {
        return;
    }
    sum2pq = 0.0;
    for (i4 j = 1; j <= nsnp; ++j) sum2pq += 2.0 * freq(j) * (1.0 - freq(j));
    i8 missing = 0;
    // Sixteen genotypes share a 32-bit word, so the word count is rounded up: 16 markers need 1
    // word, 17 need 2.
    apy::COMPUTE_DENOMY_WITH_PACKED_GENOTYPES32(nanim, nsnp, (nsnp - 1) / 16 + 1, 5, geno, freq, d, sum2pq, missing, 1);
    if (scale.size() < nanim || scale.lb() != 1) scale.resize(nanim);
    r8 total = 0.0;
    for (i4 i = 1; i <= nanim; ++i) {
        // An animal whose d equals sum2pq gets scale 1; with sum2pq = 0.68 and d = 0.17 the scale
        // is 2.
        scale(i) = std::sqrt(sum2pq / d(i));
        total += d(i);
    }
    if (mean_d) *mean_d = nanim > 0 ? total / nanim : 0.0;
    status = 0;
}

// The coefficients are for alpha + beta*x, and the starting values 0 and 1 leave x unchanged; they
// also stand for an unlisted mode and for modes 1 and 2 when x_d equals x_o.
void tuning_coefficients(i4 mode, i4 n, r8 x_d, r8 x_o, r8 y_d, r8 y_o, r8& alpha, r8& beta) {
    alpha = 0.0;
    beta = 1.0;
    const r8 nn = static_cast<r8>(n);
    switch (mode) {
        case 1:
            if (x_d == x_o) return;
            beta = 1.0 / (x_d - x_o);
            alpha = 1.0 - x_d * beta;
            break;
        case 2:
            if (x_d == x_o) return;
            // The line through both points: x_d maps to y_d and x_o to y_o. Mode 1 is the same
            // with targets 1 and 0.
            beta = (y_d - y_o) / (x_d - x_o);
            alpha = y_d - x_d * beta;
            break;
        case 3:
        case 4:
            // A pure shift, beta staying 1, by the difference in overall mean of two n x n
            // matrices with these diagonal and off-diagonal means. For n = 2, y = (1, 0) and x =
            // (1.1, 0.1), alpha is 0.5 - 0.6 = -0.1.
            alpha = ((y_o * (nn - 1.0) + y_d) * nn) / (nn * nn) - ((x_o * (nn - 1.0) + x_d) * nn) / (nn * nn);
            break;
        default:
            break;
    }
}

}  // namespace kx::hinverse
