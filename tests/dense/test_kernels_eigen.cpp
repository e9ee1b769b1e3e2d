/*
 * Checks the routines that work through eigenvalues, and the Cholesky rank count: the
 * positive-definite test with repair, the bend towards the mean eigenvalue, determinants and the
 * solver wrappers. check_pd compares the eigenvalues of the nonempty rows with a threshold t; on
 * failure, if the largest is positive, it raises the small ones to t times the largest and
 * rebuilds the matrix in place. Results are read back as new eigenvalues or as captured standard
 * output, so pending output must be flushed before a capture ends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "dense/kernels.hpp"
#include "dense/fixtures/test_kernels_util.hpp"
#include "util/io.hpp"

using namespace kx;
using namespace kx::dense;
using kx::test::rows;
using kx::test::vec;

namespace {

struct Captured {
    std::string out;
    bool failed = false;
};

Captured run_check_pd(Mat<r8>& a, std::optional<std::string_view> msg = std::nullopt,
                      std::optional<double> t = std::nullopt, bool list = false) {
    Captured c;
    // The flush has to run inside the capture; text still buffered would otherwise miss c.out. The
    // flag is set through the reference while the text is returned.
    c.out = kx::test::captured([&] {
        c.failed = check_pd(a, msg, t, list);
        io::flush(io::STDOUT);
    });
    return c;
}

// Eigenvalues by the driver on a copy (reference for the rebuilt matrices).
Vec<r8> eig(const Mat<r8>& a) {
    Mat<r8> v = a;
    Vec<r8> w;
    // Eigenvalues come back in ascending order, which lets callers take w(1) as the smallest and
    // w(n) as the largest.
    drv::la_syev(v, w);
    return w;
}

}  // namespace

TEST(CheckPd, IndefiniteTwoByTwoIsRepaired) {
    Mat<r8> a = rows<r8>({{1, 2}, {2, 1}});
    // This is 1e-5 rounded to single precision and widened to double, so a plain 1e-5 would not
    // compare equal.
    const double t = 9.999999747378752e-06;
    EXPECT_EQ(check_pd_default_threshold, t);
    auto c = run_check_pd(a);
    EXPECT_TRUE(c.failed);
    // Eigenvalue -1 becomes 3t: A = 3 (1,1)(1,1)'/2 + 3t (1,-1)(1,-1)'/2.
    EXPECT_NEAR(a(1, 1), 1.5 + 1.5 * t, 1e-14);
    EXPECT_NEAR(a(2, 2), 1.5 + 1.5 * t, 1e-14);
    EXPECT_NEAR(a(1, 2), 1.5 - 1.5 * t, 1e-14);
    EXPECT_NEAR(a(2, 1), 1.5 - 1.5 * t, 1e-14);
    Vec<r8> w = eig(a);
    EXPECT_NEAR(w(1), 3 * t, 1e-14);
    EXPECT_NEAR(w(2), 3, 1e-14);
    EXPECT_EQ(c.out, "");
}

TEST(CheckPd, ThresholdBoundaryIsInclusive) {
    struct Case { double small; std::optional<double> t; bool fails; };
    // The check compares with t itself, not with t times the largest eigenvalue 2: 1e-3 passes at
    // t = 1e-3 although 1e-3 / 2 is below it. The scaling by the largest value belongs to the
    // repair.
    for (Case k : {Case{9.9999998e-06, std::nullopt, false}, Case{9.99999e-06, std::nullopt, true},
                   Case{1e-3, 1e-3, false}, Case{1e-18, 1e-18, false}, Case{0.5e-18, 1e-18, true}}) {
        Mat<r8> a = rows<r8>({{2, 0}, {0, k.small}});
        const Mat<r8> before = a;
        EXPECT_EQ(run_check_pd(a, std::nullopt, k.t).failed, k.fails) << k.small;
        // A passing matrix must come back bit for bit, not rebuilt from its eigenvectors.
        if (!k.fails) {
        EXPECT_EQ(a, before);
    }
    }
}

TEST(CheckPd, EmptyRowsAreLeftOut) {
    // The zero row would contribute an eigenvalue 0, which lies below the threshold; leaving it
    // out keeps 2 and 3, and the check passes.
    Mat<r8> a = rows<r8>({{2, 0, 0}, {0, 0, 0}, {0, 0, 3}});
    const Mat<r8> before = a;
    EXPECT_FALSE(run_check_pd(a).failed);
    EXPECT_EQ(a, before);
    // A failing remainder is repaired around the empty row and column.
    Mat<r8> b = rows<r8>({{1, 0, 2}, {0, 0, 0}, {2, 0, 1}});
    // Removing row and column 2 from b leaves exactly this matrix, so the repaired elements must
    // agree bit for bit.
    Mat<r8> two = rows<r8>({{1, 2}, {2, 1}});
    EXPECT_TRUE(run_check_pd(b).failed);
    run_check_pd(two);
    EXPECT_EQ(b(1, 1), two(1, 1));
    EXPECT_EQ(b(1, 3), two(1, 2));
    EXPECT_EQ(b(3, 3), two(2, 2));
    for (i8 i = 1; i <= 3; ++i) {
        EXPECT_EQ(b(2, i), 0.0);
        EXPECT_EQ(b(i, 2), 0.0);
    }
}

TEST(CheckPd, ZeroAndEmptyMatricesPass) {
    Mat<r8> z(3, 3), e;
    // Every row is empty, so no eigenvalue remains to fail: the heading is printed without values
    // and the message not at all.
    auto c = run_check_pd(z, "never", std::nullopt, true);
    EXPECT_FALSE(c.failed);
    EXPECT_EQ(c.out, " eigenvalues\n");
    c = run_check_pd(e, "never", std::nullopt, true);
    EXPECT_FALSE(c.failed);
    EXPECT_EQ(c.out, " eigenvalues\n");
}

TEST(CheckPd, MessageAndListingOnFailure) {
    // Diagonal input: the solver returns -1 and 3 exactly and V = I up to signs.
    Mat<r8> a = rows<r8>({{-1, 0}, {0, 3}});
    // The eigenvalue -1 is raised to 1e-18 * 3 = 3e-18, listed as 0.30000E-17.
    auto c = run_check_pd(a, "R  Matrix not positive definite", 1e-18, true);
    EXPECT_TRUE(c.failed);
    EXPECT_EQ(c.out,
              " eigenvalues\n"
              "  -1.0000       3.0000    \n"
              " R  Matrix not positive definite\n"
              " eigenvalues after\n"
              "  0.30000E-17   3.0000    \n");
    EXPECT_LE(kx::test::max_diff(a, rows<r8>({{3e-18, 0}, {0, 3}})), 1e-15);
    // Passing with the listing: the eigenvalues only.
    Mat<r8> b = rows<r8>({{2, 0}, {0, 3}});
    c = run_check_pd(b, "never", 1e-18, true);
    EXPECT_FALSE(c.failed);
    EXPECT_EQ(c.out, " eigenvalues\n   2.0000       3.0000    \n");
}

TEST(CheckPd, NonPositiveLargestEigenvalueIsReportedNotRepaired) {
    struct Case { Mat<r8> a; std::string lmax; };
    // In the second case row 2 is empty and left out, so the largest eigenvalue is -3, not 0.
    for (const Case& k : {Case{rows<r8>({{-1, 0}, {0, -2}}), "-1.0000000000000000"},
                          Case{rows<r8>({{-3, 0}, {0, 0}}), "-3.0000000000000000"}}) {
        Mat<r8> a = k.a;
        auto c = run_check_pd(a, "G  Matrix not positive definite");
        EXPECT_TRUE(c.failed);
        EXPECT_EQ(a, k.a);
        EXPECT_EQ(c.out, " G  Matrix not positive definite\n" +
                             fio::list_text("check_pd: largest eigenvalue not positive, matrix not repaired:",
                                            std::stod(k.lmax)) + "\n");
    }
    // Largest eigenvalue zero (no empty row): reported, never divided by.
    Mat<r8> z = rows<r8>({{-1, 1}, {1, -1}});
    const Mat<r8> before = z;
    auto c = run_check_pd(z);
    EXPECT_TRUE(c.failed);
    EXPECT_EQ(z, before);
    // The eigenvalues are -2 and 0, but the computed zero may carry rounding, so just the start of
    // the line is compared.
    EXPECT_EQ(c.out.rfind(" check_pd: largest eigenvalue not positive, matrix not repaired:", 0), 0u) << c.out;
}

TEST(CheckPd, NanRowIsNeverEmptyAndNeverPasses) {
    // If the NaN row counted as empty, the remaining 1 would pass; NaN is not equal to zero, so
    // the row stays in.
    Mat<r8> a = rows<r8>({{std::numeric_limits<double>::quiet_NaN(), 0}, {0, 1}});
    bool outcome_ok = false;
    const kx::test::Run r = kx::test::run_captured([&] { outcome_ok = check_pd(a); });  // must fail if the solver returns
    if (r.stopped) outcome_ok = true;  // or the solver reports its failure
    EXPECT_TRUE(outcome_ok);
}

TEST(CheckPd, RandomIndefiniteRepairIsSymmetricAndNearlyPasses) {
    std::mt19937 g(kx::test::test_seed() + 13);
    std::uniform_real_distribution<double> u(-1, 1);
    for (i8 n : {3, 12, 40}) {
        Mat<r8> a(n, n);
        for (i8 j = 1; j <= n; ++j)
            for (i8 i = j; i <= n; ++i) a(i, j) = a(j, i) = u(g);
        const Vec<r8> before = eig(a);
        ASSERT_LT(before(1), 0.0);
        EXPECT_TRUE(run_check_pd(a, std::nullopt, 1e-3).failed);
        EXPECT_TRUE(is_symmetric_r8(a));
        // Eigenvalues now >= 1e-3 * lmax (up to rounding); the largest is kept.
        const Vec<r8> after = eig(a);
        EXPECT_NEAR(after(n), before(n), 1e-12 * n);
        // The relative and absolute slack cover the rounding of the rebuild and of the second
        // eigenvalue solve, so a raised value may land slightly under the bound.
        EXPECT_GE(after(1), 1e-3 * before(n) * (1 - 1e-9) - 1e-13 * n);
    }
}

TEST(CheckPd, RandomPositiveDefinitePassesUnchanged) {
    std::mt19937 g(kx::test::test_seed() + 10);
    for (i8 n : {1, 4, 20, 70}) {
        Mat<r8> a = kx::test::random_semidefinite(n, n + 5, g);
        // Adding 0.1 to the diagonal shifts each eigenvalue up by 0.1, well clear of the threshold
        // 1e-18.
        for (i8 i = 1; i <= n; ++i) a(i, i) += 0.1;
        const Mat<r8> before = a;
        EXPECT_FALSE(run_check_pd(a, std::nullopt, 1e-18).failed);
        EXPECT_EQ(a, before);
    }
}

TEST(BendEigen, ShrinksTowardsMean) {
    Mat<r8> a = rows<r8>({{1, 2}, {2, 1}});
    testing::internal::CaptureStdout();
    bend_eigen(a);
    testing::internal::GetCapturedStdout();
    Vec<r8> w = eig(a);
    // Each eigenvalue w becomes 0.99 w plus 0.01 times the mean, with both weights in single
    // precision. For -1 and 3 the mean is 1, giving -0.98 and 2.98 apart from the rounding of the
    // weights.
    EXPECT_NEAR(w(1), -0.9800000097602606, 1e-14);
    EXPECT_NEAR(w(2), 2.980000028386712, 1e-14);
    EXPECT_NEAR(a(1, 2), a(2, 1), 1e-15);
}

TEST(BendEigen, ListingBeforeAndAfter) {
    Mat<r8> a = rows<r8>({{-1, 0}, {0, 3}});
    testing::internal::CaptureStdout();
    bend_eigen(a, true);
    io::flush(io::STDOUT);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "  eigenvalues\n"
              "  -1.0000       3.0000    \n"
              "  eigenvalues\n"
              " -0.98000       2.9800    \n");
    EXPECT_NEAR(a(1, 1), -0.9800000097602606, 1e-15);
    EXPECT_NEAR(a(2, 2), 2.980000028386712, 1e-15);
}

TEST(BendEigen, ZeroMatrixBecomesSmallIdentity) {
    Mat<r8> a(2, 2);
    testing::internal::CaptureStdout();
    bend_eigen(a);
    io::flush(io::STDOUT);
    const std::string out = testing::internal::GetCapturedStdout();
    // The eigenvalues are first set to 0.01 in single precision and then bent. Their mean is the
    // same value, but the two weights add up to slightly over 1, which gives 0.00999999987 instead
    // of 0.00999999978.
    const double e = 0.009999999869614837;
    EXPECT_NEAR(a(1, 1), e, 1e-17);
    EXPECT_NEAR(a(2, 2), e, 1e-17);
    EXPECT_NEAR(a(1, 2), 0.0, 1e-17);
    EXPECT_EQ(out, " all eigenvalues were close to zero, set to small value 1d-2\n");
}

TEST(DetEigen, ProductAndLogOfEigenvaluesAboveCutoff) {
    EXPECT_NEAR(det_eigen_r8(identity<r8>(3)), 1.0, 1e-15);
    EXPECT_NEAR(logdet_eigen_r8(identity<r8>(3)), 0.0, 1e-15);
    EXPECT_NEAR(det_eigen_r8(rows<r8>({{0, 0}, {0, 2}})), 2.0, 1e-15);
    EXPECT_NEAR(logdet_eigen_r8(rows<r8>({{0, 0}, {0, 2}})), std::log(2.0), 1e-15);
    // With no eigenvalue above the cutoff both functions return 0, not the 1 of an empty product.
    // Negative eigenvalues are dropped too: -1 and -3 give 0, not 3.
    EXPECT_EQ(det_eigen_r8(Mat<r8>(2, 2)), 0.0);
    EXPECT_EQ(logdet_eigen_r8(Mat<r8>(2, 2)), 0.0);
    EXPECT_EQ(det_eigen_r8(rows<r8>({{-1, 0}, {0, -3}})), 0.0);
}

TEST(DetEigen, LogDeterminantMatchesCholeskyOnRandomMatrices) {
    std::mt19937 g(kx::test::test_seed() + 11);
    for (i8 n : {2, 7, 30}) {
        Mat<r8> a = kx::test::random_semidefinite(n, n + 3, g);
        Mat<r8> l = chol_fn_r8(a);
        double ref = 0;
        // A = L L', so log det A is twice the sum of the logs of L's diagonal; this reference does
        // not use the eigenvalue solver.
        for (i8 i = 1; i <= n; ++i) ref += 2 * std::log(l(i, i));
        EXPECT_NEAR(logdet_eigen_r8(a), ref, 1e-9 * n);
        Vec<r8> w = eig(a);
        double s = 0;
        for (r8 x : w) s += std::log(x);
        EXPECT_NEAR(logdet_eigen_r8(a), s, 1e-12 * n);
        EXPECT_NEAR(std::log(det_eigen_r8(a)), ref, 1e-9 * n);
    }
}

TEST(Eigen, DoubleAndSingleWrappers) {
    Mat<r8> a = rows<r8>({{2, 1}, {1, 2}});
    Vec<r8> w;
    Mat<r8> v;
    eigen_r8(a, w, v);
    EXPECT_NEAR(w(1), 1.0, 1e-15);
    EXPECT_NEAR(w(2), 3.0, 1e-15);
    // The sign of an eigenvector is arbitrary, so the magnitude is compared.
    EXPECT_NEAR(std::abs(v(1, 2)), std::sqrt(0.5), 1e-15);
    Mat<r4> b = rows<r4>({{2, 1}, {1, 2}});
    Vec<r4> ws;
    Mat<r4> vs;
    eigen_r4(b, ws, vs);
    // The single-precision wrapper must return the double results rounded once, vectors and their
    // signs included.
    for (i8 i = 1; i <= 2; ++i) EXPECT_EQ(ws(i), static_cast<r4>(w(i)));
    for (i8 k = 0; k < 4; ++k) EXPECT_EQ(vs.vec()[k], static_cast<r4>(v.vec()[k]));
}

TEST(Eigen, SinglePrecisionDrivers) {
    Mat<r4> a = rows<r4>({{2, 1}, {1, 2}});
    Vec<r4> w;
    drv::la_syev(a, w);
    EXPECT_NEAR(w(1), 1.0f, 1e-6f);
    EXPECT_NEAR(w(2), 3.0f, 1e-6f);
    Mat<r4> m = rows<r4>({{2, 0}, {0, 4}});
    Mat<r4> b = rows<r4>({{2}, {2}});
    drv::la_gesv(m, b);
    EXPECT_EQ(b, rows<r4>({{1}, {0.5}}));
    Mat<r4> s = rows<r4>({{1, 2}, {2, 4}});
    Mat<r4> rhs(2, 1);
    // Row 2 is twice row 1, so elimination leaves a zero second pivot; a positive INFO gives its
    // index.
    KXT_EXPECT_STOP(drv::la_gesv(s, rhs), fio::list_text("Terminated in LA_GESV: error indicator INFO =", i4{2}));
}

TEST(Eigen, SolverFailureStopsNamingDriver) {
    Mat<r8> a(2, 3);
    Vec<r8> w;
    // A negative INFO names the offending argument, here the first, because the matrix is not
    // square.
    KXT_EXPECT_STOP(drv::la_syev(a, w), fio::list_text("Terminated in LA_SYEV: error indicator INFO =", i4{-1}));
}

TEST(PrintEigenvalues, NinePerLine) {
    Vec<r8> w(10);
    for (i8 i = 1; i <= 10; ++i) w(i) = static_cast<double>(i);
    testing::internal::CaptureStdout();
    print_eigenvalues(w);
    print_eigenvalues(Vec<r8>());
    io::flush(io::STDOUT);
    const std::string out = testing::internal::GetCapturedStdout();
    // G13.5 of 1..9: fixed form F9.4 then four blanks.
    std::string l1, l2 = "   10.000    ";
    for (int i = 1; i <= 9; ++i) l1 += "   " + std::to_string(i) + ".0000    ";  // 9 + 4 = 13 columns
    EXPECT_EQ(out, l1 + "\n" + l2 + "\n");
}

TEST(RankChol, CountsKeptPivots) {
    EXPECT_EQ(rank_chol_r8(rows<r8>({{1, 0, 0}, {0, 0, 0}, {0, 0, 1}})), 2);
    EXPECT_EQ(rank_chol_r4(rows<r4>({{1, 0, 0}, {0, 0, 0}, {0, 0, 1}})), 2);
    EXPECT_EQ(rank_chol_r8(rows<r8>({{1e-10}})), 1);
    EXPECT_EQ(rank_chol_r8(rows<r8>({{-5e-11}})), 0);
    EXPECT_EQ(rank_chol_r8(Mat<r8>()), 0);
    const Mat<r8> a = rows<r8>({{4, 2}, {2, -1}});
    KXT_EXPECT_STOP(rank_chol_r8(a), fio::list_text(" Matrix not semipositive-definite, row ", i4{2}));
    // The matrix must be unchanged even after the stop, so the factor may not be written into the
    // argument.
    EXPECT_EQ(a, rows<r8>({{4, 2}, {2, -1}}));
    std::mt19937 g(kx::test::test_seed() + 12);
    for (i8 r : {1, 3, 6}) EXPECT_EQ(rank_chol_r8(kx::test::random_semidefinite(6, r, g)), r);
}
