// Products in fixed blocks (see la_fixed.hpp).
#include "dense/la_fixed.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

#include "util/array.hpp"
#include "util/lapack.hpp"
#include "util/threads.hpp"

namespace kx::dense {

namespace {

char upper_letter(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

/// Runs body(b) for the blocks 0 .. nb-1, each on one thread of a team sized by the work.
/// Inside the team the BLAS runs on the calling thread; a team of one caps the BLAS at one
/// thread for the span of the loop.
template <class F>
void each_block(i8 nb, i8 work, F&& body) {
    const int team = static_cast<int>(std::min<i8>(threads_for(work), nb));
    if (team <= 1) {
        const ThreadCap one(1);
        for (i8 b = 0; b < nb; ++b) body(b);
        return;
    }
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
    for (i8 b = 0; b < nb; ++b) body(b);
}

/// C(1:m, 1:n) := beta C (beta = 0 writes zeros).
void scale(int m, int n, double beta, double* C, int ldc) {
    for (int j = 0; j < n; ++j) {
        double* c = C + static_cast<i8>(j) * ldc;
        for (int i = 0; i < m; ++i) c[i] = beta == 0.0 ? 0.0 : beta * c[i];
    }
}

/// C := alpha op(A) B + beta C on the calling thread, by the matrix-vector routine when n = 1.
void gemm_one(char ta, int m, int n, int k, double alpha, const double* A, int lda, const double* B, int ldb,
              double beta, double* C, int ldc) {
    if (n == 1 && ta == 'N') la::dgemv('N', m, k, alpha, A, lda, B, 1, beta, C, 1);
    else if (n == 1) la::dgemv('T', k, m, alpha, A, lda, B, 1, beta, C, 1);
    else la::dgemm(ta, 'N', m, n, k, alpha, A, lda, B, ldb, beta, C, ldc);
}

}  // namespace

void gemm_fixed(char transa, int m, int n, int k, double alpha, const double* A, int lda, const double* B, int ldb,
                double beta, double* C, int ldc, int block) {
    if (m <= 0 || n <= 0) return;
    if (k <= 0) return scale(m, n, beta, C, ldc);
    const char ta = upper_letter(transa) == 'N' ? 'N' : 'T';
    block = std::max(block, 1);
    const i8 nb = (static_cast<i8>(m) + block - 1) / block;
    each_block(nb, static_cast<i8>(m) * k * n, [&](i8 b) {
        const int i0 = static_cast<int>(b * block), mb = std::min(block, m - i0);
        const double* Ab = ta == 'N' ? A + i0 : A + static_cast<i8>(i0) * lda;
        gemm_one(ta, mb, n, k, alpha, Ab, lda, B, ldb, beta, C + i0, ldc);
    });
}

void symm_fixed(char uplo, int m, int n, double alpha, const double* A, int lda, const double* B, int ldb,
                double beta, double* C, int ldc, int block) {
    if (m <= 0 || n <= 0) return;
    const bool up = upper_letter(uplo) == 'U';
    block = std::max(block, 1);
    const i8 nb = (static_cast<i8>(m) + block - 1) / block;
    auto first = [&](i8 b) { return static_cast<int>(b * block); };
    auto rows = [&](i8 b) { return std::min(block, m - first(b)); };
    // rows of the strip of block b: above its diagonal block (upper), below it (lower)
    auto strip_first = [&](i8 b) { return up ? 0 : first(b) + rows(b); };
    auto strip_end = [&](i8 b) { return up ? first(b) : m; };
    std::vector<i8> at(static_cast<std::size_t>(nb) + 1, 0);
    for (i8 b = 0; b < nb; ++b)
        at[static_cast<std::size_t>(b) + 1] =
            at[static_cast<std::size_t>(b)] + static_cast<i8>(strip_end(b) - strip_first(b)) * n;
    // S: the sums A B (ld m); P: each block's share for the rows of its strip (ld the strip's rows)
    const auto S = std::make_unique_for_overwrite<double[]>(static_cast<std::size_t>(m) * n);
    const auto P = std::make_unique_for_overwrite<double[]>(static_cast<std::size_t>(std::max<i8>(at.back(), 1)));
    each_block(nb, static_cast<i8>(m) * m * n / 2, [&](i8 b) {
        const int i0 = first(b), mb = rows(b), r0 = strip_first(b), r1 = strip_end(b);
        double* Sb = S.get() + i0;
        const double* D = A + i0 + static_cast<i8>(i0) * lda;
        if (n == 1) la::dsymv(up ? 'U' : 'L', mb, 1.0, D, lda, B + i0, 1, 0.0, Sb, 1);
        else la::dsymm('L', up ? 'U' : 'L', mb, n, 1.0, D, lda, B + i0, ldb, 0.0, Sb, m);
        double* Pb = P.get() + at[static_cast<std::size_t>(b)];
        for (int t0 = r0; t0 < r1; t0 += block) {  // each tile is read once for both shares
            const int th = std::min(block, r1 - t0);
            const double* T = A + t0 + static_cast<i8>(i0) * lda;
            gemm_one('T', mb, n, th, 1.0, T, lda, B + t0, ldb, 1.0, Sb, m);
            gemm_one('N', th, n, mb, 1.0, T, lda, B + i0, ldb, 0.0, Pb + (t0 - r0), r1 - r0);
        }
    });
    // row block c adds the shares of the blocks facing it in block order; C := alpha S + beta C
    each_block(nb, static_cast<i8>(m) * n * nb, [&](i8 c) {
        const int i0 = first(c), mb = rows(c);
        for (i8 b = up ? c + 1 : 0; b < (up ? nb : c); ++b) {
            const int r0 = strip_first(b), ld = strip_end(b) - r0;
            for (int j = 0; j < n; ++j) {
                const double* p = P.get() + at[static_cast<std::size_t>(b)] + static_cast<i8>(j) * ld + (i0 - r0);
                double* s = S.get() + static_cast<i8>(j) * m + i0;
                for (int i = 0; i < mb; ++i) s[i] += p[i];
            }
        }
        for (int j = 0; j < n; ++j) {
            const double* s = S.get() + static_cast<i8>(j) * m + i0;
            double* cc = C + static_cast<i8>(j) * ldc + i0;
            for (int i = 0; i < mb; ++i) cc[i] = beta == 0.0 ? alpha * s[i] : alpha * s[i] + beta * cc[i];
        }
    });
}

}  // namespace kx::dense
