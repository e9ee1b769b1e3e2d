// Heritability of gene content: for every marker in use the gene content of the genotyped
// animals is taken as a phenotype of the animal model y = 1 mu + a + e, var(a) = A22 sa2,
// var(e) = I se2, and its restricted log-likelihood is computed at h2 = 0.97, 0.98 and
// 0.99 (lambda = (1 - h2) / h2).  A parabola through the three points gives the h2 of
// its vertex; a marker whose vertex lies below 0.98 while 2 (logL(0.97) - logL(0.98))
// exceeds 4.867771 gets status 10.
//
// For each lambda the coefficient matrix
//     C = [ n   1'          ]
//         [ 1   I + lambda A22i ]
// does not depend on the marker: it is built and inverted once (with ln|C|), and the
// solutions of a block of markers are one product C^-1 R.  Per marker, with s = C^-1 r,
//     se2  = y'(y - mu - a) / (n - 1),   sa2 = se2 / lambda,
//     logL = -0.5 (ln|C| - 1 - ln se2 + n ln sa2 + n)
// (the constant terms, ln|A22| among them, left out).  A missing genotype enters as the
// mean of the marker's called values.
//
// The file does not depend on the team: the inverse of C (and of A22 by the Cholesky methods
// 6 and 9) is made in fixed tiles, the product C^-1 R in fixed row blocks, each piece one
// call on one thread (dense/la_fixed.hpp), and the values of every marker are computed by
// one thread in a fixed order.  A threaded LAPACK call would not do: the OpenMP build's
// Cholesky inverse takes another path as soon as two threads are allowed, even at order 9.
// A22 inverted by a threaded LU (methods 2 and 7) can still carry the team into the file.
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "dense/kernels.hpp"
#include "dense/la_blas.hpp"
#include "dense/la_fixed.hpp"
#include "genomic/genoqc/detail/geno_work.hpp"
#include "genomic/genoqc/detail/h2gc.hpp"
#include "genomic/genoqc/qc_steps.hpp"
#include "genomic/relops/relops.hpp"
#include "util/whole_file.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/threads.hpp"

namespace kx::grm {

namespace detail {

h2gc_verdict h2gc_decide(const std::array<r8, 3>& logl) {
    Mat<r8> X(3, 3);
    for (i4 k = 1; k <= 3; ++k) {
        const r8 h = h2gc_h[static_cast<std::size_t>(k - 1)];
        X(1, k) = 1.0;
        X(2, k) = h;
        X(3, k) = h * h;
    }
    Mat<r8> M(3, 3, 0.0);
    for (i4 i = 1; i <= 3; ++i)
        for (i4 j = 1; j <= 3; ++j)
            for (i4 k = 1; k <= 3; ++k) M(i, j) += X(i, k) * X(j, k);
    const Mat<r8> Mi = dense::ginv_fn_r8(M);
    std::array<r8, 3> t{}, b{};
    for (i4 i = 1; i <= 3; ++i)
        for (i4 k = 1; k <= 3; ++k) t[static_cast<std::size_t>(i - 1)] += X(i, k) * logl[static_cast<std::size_t>(k - 1)];
    for (i4 i = 1; i <= 3; ++i)
        for (i4 k = 1; k <= 3; ++k) b[static_cast<std::size_t>(i - 1)] += Mi(i, k) * t[static_cast<std::size_t>(k - 1)];
    h2gc_verdict v;
    v.h2_max = -b[1] / (2.0 * b[2]);
    if (v.h2_max > 1.0) v.h2_max = 1.0;
    if (v.h2_max < 0.0) v.h2_max = 0.0;
    v.lr = 2.0 * (logl[0] - logl[1]);
    v.flagged = v.h2_max < h2gc_h_limit && v.lr > h2gc_lr_limit;
    return v;
}

}  // namespace detail

namespace {

constexpr i8 marker_batch = 256;

}  // namespace

void H2GC(marker_status_t& marker_status, i4 a22i_method, const inverse_settings& inverse, const qc_options& qc,
          const input_options& in, i4 ngen, clk::Stopwatch& stopwatch, genomic_matrices& mat, genotype_state& g) {
    fio::write(io::STDOUT, "(/,A)", " Test of heritability of gene content");
    mask_sex_chromosomes(marker_status, 's', qc, g);
    clk::stopwatch_start("start", stopwatch);

    const detail::zview z = detail::genotype_view(g, ngen, in.transpose_markers);
    const i4 n = static_cast<i4>(z.ngen), nsnp = static_cast<i4>(z.nsnp);
    const r8 missing = g.missing_code;
    if (mat.A22.n != n || n < 2)
        stop(fio::list_text("H2GC: the dense A22 of the", n, "genotyped animals is needed"));
    std::array<r8, 3> lambda{};
    for (std::size_t k = 0; k < 3; ++k) lambda[k] = (1.0 - detail::h2gc_h[k]) / detail::h2gc_h[k];
    create_inverse(mat.A22i, mat.A22, a22i_method, inverse);
    const Mat<r8>& A22i = mat.A22i.x;

    std::vector<i4> tested;
    for (i4 j = 1; j <= nsnp && j <= static_cast<i4>(marker_status.size()); ++j)
        if (marker_status(j) <= 0) tested.push_back(j);
    const i8 nt = static_cast<i8>(tested.size());
    const i4 n1 = n + 1;
    Mat<r8> logl(nt > 0 ? nt : 1, 3, 0.0);
    Mat<r8> C(n1, n1, 0.0);
    Mat<r8> R(n1, marker_batch), S(n1, marker_batch);
    for (i4 k = 1; k <= 3; ++k) {
        const r8 lam = lambda[static_cast<std::size_t>(k - 1)];
        C(1, 1) = n;
        for (i4 j = 2; j <= n1; ++j) C(1, j) = C(j, 1) = 1.0;
        for (i4 j = 1; j <= n; ++j)
            for (i4 i = 1; i <= n; ++i) C(i + 1, j + 1) = lam * A22i(i, j);
        for (i4 i = 1; i <= n; ++i) C(i + 1, i + 1) += 1.0;
        int info = 0;
        r8 logdet = 0;
        dense::GETINVERSE(C.data(), n1, 0.0, info, &logdet);

        for (i8 m0 = 0; m0 < nt; m0 += marker_batch) {
            const i8 nb = std::min(marker_batch, nt - m0);
            // Right-hand sides: r(1) = sum y, r(i+1) = y(i), missing values as the mean.
#pragma omp parallel for schedule(static) num_threads(kx::threads_for(nb * n))
            for (i8 c = 1; c <= nb; ++c) {
                const i4 j = tested[static_cast<std::size_t>(m0 + c - 1)];
                r8 sum = 0;
                i8 called = 0;
                for (i4 i = 1; i <= n; ++i) {
                    const r8 v = z(i, j);
                    if (v != missing) sum += v, ++called;
                }
                const r8 mean = called > 0 ? sum / static_cast<r8>(called) : 0.0;
                r8 total = 0;
                for (i4 i = 1; i <= n; ++i) {
                    const r8 v = z(i, j);
                    const r8 y = v == missing ? mean : v;
                    R(i + 1, c) = y;
                    total += y;
                }
                R(1, c) = total;
            }
            dense::gemm_fixed('N', n1, static_cast<int>(nb), n1, 1.0, C.data(), n1, R.data(), n1, 0.0, S.data(), n1);
#pragma omp parallel for schedule(static) num_threads(kx::threads_for(nb * n))
            for (i8 c = 1; c <= nb; ++c) {
                const r8 mu = S(1, c);
                r8 q = 0;
                for (i4 i = 1; i <= n; ++i) {
                    const r8 y = R(i + 1, c);
                    q += y * (y - mu - S(i + 1, c));
                }
                const r8 se2 = q / static_cast<r8>(n - 1), sa2 = se2 / lam;
                logl(m0 + c, k) = -0.5 * (logdet - 1.0 - std::log(se2) + n * std::log(sa2) + n);
            }
        }
    }

    i4 flagged = 0;
    io::write_file_whole("h2_gc_test", detail::text_out(), [&](int u) {
        io::write_text(u, "snp logL_h2_0.97 logL_h2_0.98 logL_h2_0.99 2(logL_h2_0.97-logL_h2_0.98) h2_max status");
        for (i8 t = 1; t <= nt; ++t) {
            const i4 j = tested[static_cast<std::size_t>(t - 1)];
            const detail::h2gc_verdict v = detail::h2gc_decide({logl(t, 1), logl(t, 2), logl(t, 3)});
            if (v.flagged) {
                marker_status(j) = status_code::h2_gene_content;
                if (flagged++ == 0)
                    io::write_text(io::STDOUT,
                                   "             snp logL_h2_0.97 logL_h2_0.98 logL_h2_0.99 "
                                   "2(logL_h2_0.97-logL_h2_0.98) h2_max status");
                fio::write(io::STDOUT, "(A,I10,1X,5(G20.10,1X),A)", "   H2_Test", j, logl(t, 1), logl(t, 2),
                           logl(t, 3), v.lr, v.h2_max, "***");
            }
            fio::write(u, "(I10,1X,5(G20.10,1X),A)", j, logl(t, 1), logl(t, 2), logl(t, 3), v.lr, v.h2_max,
                       v.flagged ? "***" : "ok");
        }
    });
    const r8 seconds = clk::stopwatch_read("stop", stopwatch);
    fio::write(io::STDOUT, "(A,1X,I0,1X,A,F10.3,A)", "   Number of SNP with low heritability of gene content(<0.98)",
               flagged, "elapsed time:", seconds, " see file h2_gc_test for details");
    mask_sex_chromosomes(marker_status, 'u', qc, g);
}

}  // namespace kx::grm
