// Products in fixed blocks: against the triple loop on the referenced triangle, and bit for
// bit the same on 1 and 8 threads.  The Cholesky factor and inverse in fixed tiles: L L'
// against the matrix, the inverse against Gaussian elimination, the same bits on 1, 4 and 8
// threads, the untouched parts of the array, and the statuses of a failing factor and of a
// zero on the diagonal.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "common/dense_ref.hpp"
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

void on_threads(int n) {
    omp_set_num_threads(n);
    kx::la::raw::openblas_set_num_threads(n);
}

TEST(LaFixed, CholeskyFactorAndInverseMatchTheReferenceAndAreTheSameOnOneFourAndEightThreads) {
    struct Shape {
        int n, block;
    };
    // one tile (the LAPACK call), tiles that divide the order and tiles with a short last one
    const Shape shapes[] = {{1, 4}, {9, 256}, {12, 4}, {23, 5}, {40, 7}, {300, 256}, {600, 256}};
    const int before = omp_get_max_threads();
    for (const Shape& s : shapes) {
        const std::string name = "n=" + std::to_string(s.n) + " block=" + std::to_string(s.block);
        const int n = s.n, lda = n + 2;
        const M a = spd(n, seed() + static_cast<std::uint32_t>(n));
        // A padded, its strict upper triangle NaN: the factor reads and writes the lower one alone
        M A(static_cast<std::size_t>(lda) * n, nan);
        for (int j = 0; j < n; ++j)
            for (int i = j; i < n; ++i) A[i + static_cast<std::size_t>(j) * lda] = a[i + static_cast<std::size_t>(j) * n];
        M F[3], X[3];
        const int threads[3] = {1, 4, 8};
        for (int t = 0; t < 3; ++t) {
            on_threads(threads[t]);
            F[t] = A;
            ASSERT_EQ(potrf_fixed(n, F[t].data(), lda, s.block), 0) << name;
            X[t] = F[t];
            ASSERT_EQ(potri_fixed(n, X[t].data(), lda, s.block), 0) << name;
        }
        for (int t = 1; t < 3; ++t) {
            EXPECT_EQ(std::memcmp(F[0].data(), F[t].data(), F[0].size() * sizeof(double)), 0) << name << " factor";
            EXPECT_EQ(std::memcmp(X[0].data(), X[t].data(), X[0].size() * sizeof(double)), 0) << name << " inverse";
        }
        // L L' = A
        M L(static_cast<std::size_t>(n) * n, 0.0);
        for (int j = 0; j < n; ++j)
            for (int i = j; i < n; ++i) L[i + static_cast<std::size_t>(j) * n] = F[0][i + static_cast<std::size_t>(j) * lda];
        const M LL = naive(L, n, n, false, L, n, n, true);
        double dl = 0.0;
        for (std::size_t k = 0; k < LL.size(); ++k) dl = std::max(dl, std::abs(LL[k] - a[k]));
        EXPECT_LT(dl, 1e-12 * n) << name;
        // the inverse, both triangles, against elimination; the padding rows untouched
        kx::Mat<kx::r8> am(n, n);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) am(i + 1, j + 1) = a[i + static_cast<std::size_t>(j) * n];
        const kx::Mat<kx::r8> ref = kx::test::dense_inverse(am);
        double dx = 0.0;
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i) {
                dx = std::max(dx, std::abs(X[0][i + static_cast<std::size_t>(j) * lda] - ref(i + 1, j + 1)));
                if (i < j) {
                    EXPECT_TRUE(std::isnan(F[0][i + static_cast<std::size_t>(j) * lda])) << name;
                }
            }
            for (int i = n; i < lda; ++i) EXPECT_TRUE(std::isnan(X[0][i + static_cast<std::size_t>(j) * lda])) << name;
        }
        EXPECT_LT(dx, 1e-13) << name;  // the inverse of B B' + n I has entries below 1/n
    }
    on_threads(before);
}

TEST(LaFixed, CholeskyStatusesAreThoseOfTheLapackRoutines) {
    // The identity with the 2 x 2 block [1 2; 2 1] at rows 13 and 14: the leading minor of
    // order 14 is the first that is not positive definite, in the third tile of 5.
    const int n = 23;
    M A(static_cast<std::size_t>(n) * n, 0.0);
    for (int i = 0; i < n; ++i) A[i + static_cast<std::size_t>(i) * n] = 1.0;
    A[13 + 12 * n] = A[12 + 13 * n] = 2.0;
    for (const int block : {5, 256}) {
        M F = A;
        EXPECT_EQ(potrf_fixed(n, F.data(), n, block), 14) << block;
    }
    // A zero on the diagonal of L: its index, the array unchanged.
    M L = A;
    L[13 + 12 * n] = 0.0;
    L[16 + 16 * n] = 0.0;
    for (const int block : {5, 256}) {
        M X = L;
        EXPECT_EQ(potri_fixed(n, X.data(), n, block), 17) << block;
        EXPECT_EQ(std::memcmp(X.data(), L.data(), L.size() * sizeof(double)), 0) << block;
    }
    EXPECT_EQ(potrf_fixed(0, nullptr, 1), 0);
    EXPECT_EQ(potri_fixed(0, nullptr, 1), 0);
}

}  // namespace
