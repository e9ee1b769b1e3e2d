// Products in fixed blocks: against the triple loop on the referenced triangle, and bit for
// bit the same on 1 and 8 threads.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "dense/fixtures/test_la_util.hpp"
#include "dense/la_fixed.hpp"
#include "util/lapack.hpp"

namespace {

using namespace kx::dense;
using namespace kx::test;

const double nan = std::numeric_limits<double>::quiet_NaN();

struct Case {
    char kind;  // 'N', 'T' (general), 'U', 'L' (symmetric from that triangle)
    int m, n, k, block;
    double beta;
};

// C := 0.7 op(A) B + beta C into a padded C (ldc = m + 3), on the given thread count.
M run(const Case& c, const M& A, int lda, const M& B, int ldb, const M& C0, int threads) {
    omp_set_num_threads(threads);
    kx::la::raw::openblas_set_num_threads(threads);
    M C = C0;
    const int ldc = c.m + 3;
    if (c.kind == 'N' || c.kind == 'T')
        gemm_fixed(c.kind, c.m, c.n, c.k, 0.7, A.data(), lda, B.data(), ldb, c.beta, C.data(), ldc, c.block);
    else
        symm_fixed(c.kind, c.m, c.n, 0.7, A.data(), lda, B.data(), ldb, c.beta, C.data(), ldc, c.block);
    return C;
}

TEST(LaFixed, ProductsMatchTheTripleLoopAndAreTheSameOnOneAndEightThreads) {
    const Case cases[] = {
        {'N', 23, 1, 17, 5, 0.0},   {'N', 23, 3, 17, 5, 0.5},       {'T', 23, 1, 17, 4, 0.5},
        {'T', 19, 2, 40, 7, 0.0},   {'N', 600, 1, 600, 256, 0.0},   {'T', 600, 2, 300, 256, 1.0},
        {'U', 1, 1, 1, 3, 0.0},     {'U', 29, 1, 29, 4, 0.0},       {'U', 29, 3, 29, 6, 0.5},
        {'L', 29, 1, 29, 5, 0.5},   {'L', 31, 2, 31, 31, 0.0},      {'U', 600, 1, 600, 256, 0.0},
        {'L', 600, 3, 600, 256, 1.0}, {'N', 9, 2, 0, 4, 0.5},
    };
    const int before = omp_get_max_threads();
    for (const Case& c : cases) {
        const std::string name = std::string(1, c.kind) + " m=" + std::to_string(c.m) + " n=" + std::to_string(c.n) +
                                 " k=" + std::to_string(c.k) + " block=" + std::to_string(c.block);
        const bool symm = c.kind == 'U' || c.kind == 'L', trans = c.kind == 'T';
        const int ar = trans ? c.k : c.m, ac = trans ? c.m : c.k, lda = ar + 2, ldb = c.k + 1, ldc = c.m + 3;
        // A with a padded leading dimension; the triangle a symmetric product must not read is NaN
        const M a = random(ar, ac, seed() + c.m + c.n + c.k);
        M A(static_cast<std::size_t>(lda) * std::max(ac, 1), nan), S(a);
        for (int j = 0; j < ac; ++j)
            for (int i = 0; i < ar; ++i) {
                const bool read = !symm || (c.kind == 'U' ? i <= j : i >= j);
                const int si = read ? i : j, sj = read ? j : i;  // the stored element S(i,j) stands for
                S[i + static_cast<std::size_t>(j) * ar] = a[si + static_cast<std::size_t>(sj) * ar];
                if (read) A[i + static_cast<std::size_t>(j) * lda] = a[i + static_cast<std::size_t>(j) * ar];
            }
        const M b = random(c.k, c.n, seed() + 7);
        M B(static_cast<std::size_t>(ldb) * c.n, nan);
        for (int j = 0; j < c.n; ++j)
            for (int i = 0; i < c.k; ++i)
                B[i + static_cast<std::size_t>(j) * ldb] = b[i + static_cast<std::size_t>(j) * c.k];
        M C0(static_cast<std::size_t>(ldc) * c.n, c.beta == 0.0 ? nan : 0.0);  // beta 0: C is not read
        const M c0 = random(c.m, c.n, seed() + 11);
        for (int j = 0; j < c.n; ++j)
            for (int i = 0; i < c.m; ++i)
                if (c.beta != 0.0) C0[i + static_cast<std::size_t>(j) * ldc] = c0[i + static_cast<std::size_t>(j) * c.m];
        const M ref = naive(S, ar, ac, trans, b, c.k, c.n, false);
        const M C1 = run(c, A, lda, B, ldb, C0, 1), C8 = run(c, A, lda, B, ldb, C0, 8);
        double d = 0.0;
        for (int j = 0; j < c.n; ++j)
            for (int i = 0; i < c.m; ++i) {
                const std::size_t at = i + static_cast<std::size_t>(j) * ldc;
                const double want =
                    0.7 * ref[i + static_cast<std::size_t>(j) * c.m] + (c.beta != 0.0 ? c.beta * C0[at] : 0.0);
                d = std::max(d, std::abs(C1[at] - want));
            }
        EXPECT_LT(d, 1e-12 * std::max(c.k, 1)) << name;
        EXPECT_EQ(std::memcmp(C1.data(), C8.data(), C1.size() * sizeof(double)), 0) << name;
        for (int j = 0; j < c.n; ++j)  // the padding rows of C are left alone
            for (int i = c.m; i < ldc; ++i) {
                const std::size_t at = i + static_cast<std::size_t>(j) * ldc;
                EXPECT_EQ(std::memcmp(&C1[at], &C0[at], sizeof(double)), 0) << name;
            }
    }
    omp_set_num_threads(before);
    kx::la::raw::openblas_set_num_threads(before);
}

}  // namespace
