// Off-diagonal check of G against A22: regression and correlation over the off-diagonal
// pairs that the pedigree calls related, with warning and stop banners for a low correlation.
#include <cmath>
#include <string>

#include "genomic/gmatrix/gmatrix.hpp"
#include "util/fio.hpp"
#include "util/stop.hpp"
#include "util/threads.hpp"

namespace kx::grm {

// Compares G with A22 over the off-diagonal pairs whose pedigree relationship reaches thrCorAG.
// One parallel pass gathers sums, from which the covariance, regression of G on A and correlation
// follow. The results are printed first, then a low correlation brings a warning banner, and one
// below the stop limit ends the run. Both matrices must have the same order and number their
// animals alike, since elements are matched by position.
void COR_OFFDIAG(const densem& G, const densem& A22, i4 msg, const qc_options& o) {
    if (G.n != A22.n) stop(fio::list_text("RegGonA: error matrix dimension not match", A22.n, G.n));
    const i4 n = G.n;
    const r8 thr = o.thrCorAG;
    // One pass over the columns; the count uses the same test as the sums.
    r8 sa = 0, sa2 = 0, sg = 0, sg2 = 0, sag = 0;
    // An i8, as it can reach n(n - 1). Like the sums it is a reduction variable, so threads add to
    // private copies.
    i8 n2 = 0;
#pragma omp parallel for schedule(static) num_threads(kx::threads_for(static_cast<i8>(n) * n)) \
    reduction(+ : sa, sa2, sg, sg2, sag, n2)
    for (i4 j = 1; j <= n; ++j)
        for (i4 i = 1; i <= n; ++i) {
            const r8 a = A22.x(i, j);
            // The negated test also drops a NaN relationship. Both triangles are visited, so a
            // related pair counts twice.
            if (i == j || !(a >= thr)) continue;
            const r8 g = G.x(i, j);
            sa += a;
            sa2 += a * a;
            sg += g;
            sg2 += g * g;
            sag += a * g;
            ++n2;
        }
    if (thr != 0.0 && msg > 0) {
        fio::print("direct count", n2);
        fio::print("do loop count", n2);
    }
    const r8 N = static_cast<r8>(n2);
    // Suppose A 0.25 and 0.50 go with G 0.20 and 0.45, each twice. Then N is 4, cov and va are
    // 0.0208, b1 is 1, b0 is -0.05 and r is 1.
    const r8 cov = (sag - sa * sg / N) / (N - 1);
    const r8 va = (sa2 - sa * sa / N) / (N - 1);
    const r8 vg = (sg2 - sg * sg / N) / (N - 1);
    r8 r = cov / std::sqrt(va * vg), b1 = cov / va, b0 = (sg - sa * b1) / N;
    if (msg > 0) {
        fio::print("sumA, sumA2, n2, varA", sa, sa2, n2, va);
        fio::print("sumG, sumG2, n2, varG", sg, sg2, n2, vg);
        fio::print("sumAG,covAG", sag, cov);
    }
    fio::print();
    fio::write(io::STDOUT, "(A)", " Off-Diagonal");
    fio::write(io::STDOUT, "(A,I0,A,F0.5)", "    Using ", n2, " elements from A22 >= ", thr);
    // With fewer than two elements the divisions above gave no meaningful numbers, so zeros are
    // printed in their place.
    if (n2 < 2) {
        fio::write(io::STDOUT, "(/,A)", "    NO ELEMENTS to estimate statistics !!!");
        r = b1 = b0 = 0.0;
    }
    fio::write(io::STDOUT, "(/,A)", "    Estimating Regression Coefficients G = b0 11' + b1 A + e");
    fio::write(io::STDOUT, "(A,2F10.3)", "    Regression coefficients b0 b1 = ", b0, b1);
    fio::write(io::STDOUT, "(/,A,2F10.3)", "    Correlation Off-Diagonal elements G & A", r);
    fio::print("");
    const std::string stars = " " + std::string(71, '*');
    const std::string cause = " * MISIDENTIFIED GENOMIC SAMPLES OR POOR QUALITY GENOMIC DATA *";
    // The count test keeps the substituted zero correlation from raising a banner.
    if (r < o.thrWarnCorAG && n2 > 1) {
        fio::write(io::STDOUT, "(A)", stars);
        fio::write(io::STDOUT, "(A,F5.2,A)", " * CORRELATION FOR OFF-DIAGONALS G & A22 IS LOW THAN ", o.thrWarnCorAG, "  !!!!!  *");
        fio::write(io::STDOUT, "(A)", cause);
        fio::write(io::STDOUT, "(A)", stars);
    }
    // Tested apart from the warning, so both banners can appear in one run.
    if (r < o.thrStopCorAG && n2 > 1) {
        const std::string low =
            fio::format("(A,F5.2,A)", " * STOP CORRELATION FOR OFF-DIAGONALS G & A22 IS LOW THAN ", o.thrStopCorAG, "  !!!!!  *");
        stop_lines({stars, low, cause, stars});
    }
}

}  // namespace kx::grm
