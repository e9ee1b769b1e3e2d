#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "util/array.hpp"
#include "util/lapack.hpp"

using kx::blas_int;
using kx::Mat;

TEST(LapackSmoke, DgemmMatchesTripleLoop) {
    Mat<double> a(3, 2), b(2, 4), c(3, 4, 0.0);
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 2; ++j) a(i, j) = i + 10 * j;
    for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 4; ++j) b(i, j) = i - j * 0.5;
    kx::la::dgemm('N', 'N', 3, 4, 2, 1.0, a.data(), 3, b.data(), 2, 0.0, c.data(), 3);
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 4; ++j) EXPECT_DOUBLE_EQ(c(i, j), a(i, 1) * b(1, j) + a(i, 2) * b(2, j));
}

TEST(LapackSmoke, DsyevOnKnownMatrix) {
    // [[2,1],[1,2]] has eigenvalues 1 and 3.
    Mat<double> a(2, 2);
    a(1, 1) = 2; a(1, 2) = 1; a(2, 1) = 1; a(2, 2) = 2;
    std::vector<double> w(2), work(64);
    blas_int n = 2, lda = 2, lwork = 64, info = -1;
    kx::la::raw::dsyev_("V", "U", &n, a.data(), &lda, w.data(), work.data(), &lwork, &info, 1, 1);
    ASSERT_EQ(info, 0);
    EXPECT_NEAR(w[0], 1.0, 1e-14);
    EXPECT_NEAR(w[1], 3.0, 1e-14);
}

TEST(LapackSmoke, DgesvSolves) {
    Mat<double> a(2, 2);
    a(1, 1) = 4; a(1, 2) = 1; a(2, 1) = 2; a(2, 2) = 3;
    std::vector<double> b{9, 13};  // x = (1.4, 3.4)
    std::vector<blas_int> ipiv(2);
    ASSERT_EQ(kx::la::dgesv(2, 1, a.data(), 2, ipiv.data(), b.data(), 2), 0);
    EXPECT_NEAR(b[0], 1.4, 1e-14);
    EXPECT_NEAR(b[1], 3.4, 1e-14);
}

// The library relies on the OpenMP build: a BLAS call made where one thread is allowed stays on
// that thread.  The build links it by its own folder and runs it through the run path, so the
// system's choice of another build (pthread) for libopenblas.so.0 must not reach us.
TEST(LapackSmoke, LinkedBlasIsTheOpenMPBuild) {
    EXPECT_EQ(kx::la::raw::openblas_get_parallel(), 2)
        << "the BLAS loaded is not the OpenMP build of OpenBLAS (0 sequential, 1 pthreads, 2 OpenMP)";
}

TEST(ArrayTypes, LowerBoundsAndColumnMajor) {
    auto v = kx::Vec<int>::bounds(0, 4, 7);
    EXPECT_EQ(v.size(), 5);
    v(0) = 1;
    v(4) = 9;
    EXPECT_EQ(v.data()[0], 1);
    EXPECT_EQ(v.data()[4], 9);
    auto m = Mat<int>::bounds(0, 2, 1, 2);
    m(0, 2) = 5;
    EXPECT_EQ(m.data()[3], 5);  // column 2 starts after three rows
}
