// Timed BLAS/LAPACK wrappers: products against the triple loop, inverses against A X = I,
// eigen and singular value decompositions against their defining identities, and the
// exact timing and status lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <regex>

#include "dense/la_blas.hpp"
#include "dense/fixtures/test_la_util.hpp"

namespace {

using namespace kx::dense;
using namespace kx::test;

// NaN marks storage whose content must not matter. Arithmetic that reads it gives NaN, even after
// multiplication by zero, so a beta-0 update or an unread triangle cannot be got wrong with a
// plausible number.
const double nan = std::numeric_limits<double>::quiet_NaN();

// Replaces the process-wide default state, which holds the wrappers' line counters and print
// switches. Tests that count lines call this first, otherwise their result would depend on which
// tests ran before them.
void reset_state() { la_default_state() = la_state{}; }

TEST(LaBlas, ServiceRoutinesAnswerFixedValues) {
    EXPECT_EQ(mkl_threads_stub(), 1);
    EXPECT_EQ(mkl_max_threads_stub(), 1);
    EXPECT_TRUE(mkl_present_stub());
    int n = 7;
    mkl_threads_store_stub(n);
    EXPECT_EQ(n, 1);
    // Filled with x, so the comparison below shows that every character was overwritten with a
    // blank and that the length stayed 198.
    std::string t(198, 'x');
    mkl_version_text(t);
    EXPECT_EQ(t, std::string(198, ' '));
}

TEST(LaBlas, SilentProductsMatchTheTripleLoop) {
    const int n = 7, m = 13, k = 5;
    const M Zt = random(m, n, seed());
    M C(n * n, 0.5);
    MMP_MP(C.data(), Zt.data(), n, m);
    M ref = naive(Zt, m, n, true, Zt, m, n, false);
    // C started at 0.5 and the reference is raised by 0.5, so the product has to be added to the
    // old content, not stored over it.
    for (double& v : ref) v += 0.5;
    EXPECT_LT(max_abs_diff(C, ref), 1e-13);
    const M A = random(n, k, seed() + 1), B = random(k, m, seed() + 2);
    M D(n * m, nan);  // beta 0: the old content, NaN included, is not read
    dgemm_nn(n, m, k, A.data(), B.data(), D.data());
    EXPECT_LT(max_abs_diff(D, naive(A, n, k, false, B, k, m, false)), 1e-14);
}

TEST(LaBlas, OwnLoopsMatchBlasOnTheReferencedTriangle) {
    const int m = 9, n = 4, k = 6;
    const M A = random(m, m, seed() + 3);  // not symmetric: only the lower triangle counts
    // S mirrors the lower triangle of A: element (1,2) at S[9] takes A[1], which is (2,1). Because
    // A itself is not symmetric, a kernel that read the upper triangle would give a different
    // product.
    M S = A;
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < j; ++i) S[i + j * m] = A[j + i * m];
    const M B = random(m, n, seed() + 4);
    M C(m * n, nan);
    dsymm_ll_direct(A.data(), B.data(), C.data(), m, n);
    EXPECT_LT(max_abs_diff(C, naive(S, m, m, false, B, m, n, false)), 1e-14);
    const M Z = random(m, k, seed() + 5);
    M L(m * m, 2.0), R = naive(Z, m, k, false, Z, m, k, true);
    dsyrk_ln_direct(Z.data(), L.data(), m, k);
    // With i >= j the element must be the old 2.0 plus the product; above the diagonal the 2.0
    // must survive, so the update may not touch the upper triangle.
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < m; ++i) EXPECT_NEAR(L[i + j * m], i >= j ? R[i + j * m] + 2.0 : 2.0, 1e-14);
}

TEST(LaBlas, PassThroughsHandTheArgumentsToBlas) {
    const int m = 4, n = 3, k = 5;
    const M A = random(k, m, seed() + 6), B = random(n, k, seed() + 7);
    M C(m * n, 1.0);
    // A is 5 x 4 and B is 3 x 5, both transposed, giving a 4 x 3 result. Three different sizes
    // make a swapped dimension or leading dimension show up.
    INTERFACE_BLAS_DGEMM('T', 'T', m, n, k, 2.0, A.data(), k, B.data(), n, -1.0, C.data(), m);
    M ref = naive(A, k, m, true, B, n, k, true);
    // alpha 2 and beta -1 on a C of ones turn each reference element v into 2v - 1.
    for (double& v : ref) v = 2.0 * v - 1.0;
    EXPECT_LT(max_abs_diff(C, ref), 1e-14);
    M U(n * n, 0.0);
    INTERFACE_BLAS_DSYRK('U', 'N', n, k, 1.0, B.data(), n, 0.0, U.data(), n);
    const M BB = naive(B, n, k, false, B, n, k, true);
    // 'U' fills the upper triangle only, so the comparison stops at the diagonal; the lower part
    // of U is outside the contract.
    for (int j = 0; j < n; ++j)
        for (int i = 0; i <= j; ++i) EXPECT_NEAR(U[i + j * n], BB[i + j * n], 1e-14);
}

TEST(LaBlas, TimedProductsAndTheTimingLine) {
    const int n = 5, m = 8;
    const M Z = random(n, m, seed() + 8);
    M C(n * n, 1.0);
    const std::string out = captured([&] { MMP(C.data(), Z.data(), n, m); });
    M ref = naive(Z, n, m, false, Z, n, m, true);
    for (double& v : ref) v += 1.0;
    EXPECT_LT(max_abs_diff(C, ref), 1e-13);
    // The layout is 29 characters of label and thread count, 5 for a right-aligned number, 23 of
    // fixed text and 10 for the seconds: 29 + 5 + 23 + 10 = 67. A change to one field moves the
    // offsets in the substr calls below.
    ASSERT_EQ(out.size(), 68u) << out;  // 67 characters and the line end
    EXPECT_EQ(out.substr(0, 29), "    Dgemm MKL #threads=     1");
    EXPECT_EQ(out.substr(34, 23), " Elapsed omp_get_time: ");
    EXPECT_TRUE(std::regex_match(out, std::regex("    Dgemm MKL #threads=     1 {0,4}[0-9]+ Elapsed omp_get_time:  +[0-9]*\\.[0-9]{4}\n")))
        << out;
    const std::string o2 = captured([&] { MYDSYRKLN(Z.data(), C.data(), n, m); });
    // rfind with position 0 can match only at the start, so it tests for a prefix. The elapsed
    // time at the end of the line differs from run to run and is left out.
    EXPECT_EQ(o2.rfind(" Rank-k Update DSYRK LAPACK MKL #threads=    1", 0), 0u) << o2;
    M D(n * n, nan);
    const M S = spd(n, seed());
    // D has room for 5 x 5 elements, so the last argument is capped at n = 5; the 8 columns of Z
    // would need 40 elements instead of 25.
    const std::string o3 = captured([&] { MYDSYMMLL(S.data(), Z.data(), D.data(), n, m > n ? n : m); });
    EXPECT_EQ(o3.rfind(" Multiplication DSYMM LAPACK MKL #threads=    1", 0), 0u);
}

TEST(LaBlas, MatrixVectorProductsAllowAliasing) {
    reset_state();
    const int n = 6;
    const M A = random(n, n, seed() + 9);
    M S = A;
    for (int j = 0; j < n; ++j)
        for (int i = j + 1; i < n; ++i) S[i + j * n] = A[j + i * n];  // symmetric from the upper triangle
    const M x = random(n, 1, seed() + 10);
    const M ax = naive(A, n, n, false, x, n, 1, false), sx = naive(S, n, n, false, x, n, 1, false);
    using Fn = void (*)(const double*, const double*, int, double*, int);
    // MYMULT also exists with a state as sixth argument, so the pointer type Fn is what selects
    // the five-argument overload. The flag says which reference applies: sx for the wrappers that
    // use the upper triangle only, ax for the full product.
    const struct { Fn f; bool symm; } cases[] = {{MYMULT, false}, {MYMULTSYMM, true}, {MYMULT_MV, false}, {MYMULTSYMM_MV, true}};
    for (const auto& c : cases) {
        M y(n, nan);
        captured([&] { c.f(A.data(), x.data(), n, y.data(), 1); });
        EXPECT_LT(max_abs_diff(y, c.symm ? sx : ax), 1e-14);
        // The input is overwritten by the result here. A wrapper that stored y(1) before it had
        // finished reading x(1) would spoil the later rows, so the result must equal that of the
        // call with separate arrays.
        M xy = x;  // x and y the same array
        captured([&] { c.f(A.data(), xy.data(), n, xy.data(), 1); });
        EXPECT_LT(max_abs_diff(xy, c.symm ? sx : ax), 1e-14);
    }
}

TEST(LaBlas, CountedWrappersPrintAtMost51LinesAndObeyVerbosityZero) {
    reset_state();
    const int n = 3;
    const M A = random(n, n, seed());
    M x(n, 1.0), y(n);
    std::string out;
    // Nine of the 60 calls must stay silent. The count relies on the reset above: two lines
    // already printed by the aliasing test in the same process would leave 49 here.
    for (int c = 0; c < 60; ++c) out += captured([&] { MYMULT(A.data(), x.data(), n, y.data(), 1); });
    EXPECT_EQ(lines(out), 51);
    EXPECT_EQ(out.rfind(" Dgemv MKL #threads=    1", 0), 0u);
    // one call with verbosity 0 silences the routine for good; the others keep their own state
    EXPECT_EQ(captured([&] { MYMULTSYMM(A.data(), x.data(), n, y.data(), 0); }), "");
    EXPECT_EQ(captured([&] { MYMULTSYMM(A.data(), x.data(), n, y.data(), 1); }), "");
    // MYMULT has used up its 51 lines by now, yet this wrapper still prints, which shows that the
    // counters are separate.
    EXPECT_EQ(lines(captured([&] { MYMULT_MV(A.data(), x.data(), n, y.data(), 2); })), 1);
    EXPECT_EQ(captured([&] { MYMULTSYMM_MV(A.data(), x.data(), n, y.data(), 1); }).rfind(" Dsymm MKL #threads=", 0), 0u);
}

TEST(LaBlas, PassedStateKeepsItsOwnCountersAndSwitches) {
    reset_state();
    const int n = 3;
    const M A = random(n, n, seed());
    M x(n, 1.0), y(n);
    // Passed as sixth argument below, it takes the place of the default state. The first call,
    // with verbosity 0, clears own.mymult.print, and the second stays silent although it asks for
    // output.
    la_state own;
    EXPECT_EQ(captured([&] { MYMULT(A.data(), x.data(), n, y.data(), 0, own); }), "");
    EXPECT_EQ(captured([&] { MYMULT(A.data(), x.data(), n, y.data(), 1, own); }), "");
    EXPECT_FALSE(own.mymult.print);
    // the default state saw none of it
    EXPECT_TRUE(la_default_state().mymult.print);
    EXPECT_EQ(lines(captured([&] { MYMULT(A.data(), x.data(), n, y.data(), 1); })), 1);
    reset_state();
}

TEST(LaBlas, CholeskyInverseAndLogDeterminant) {
    reset_state();
    // The determinant is 4*3 - 2*2 = 8, so the log determinant is ln 8 = 2.0794 and the inverse is
    // [[3,-2],[-2,4]] / 8. info starts at 9 so that the 0 below must have been written by the
    // call.
    M A{4, 2, 2, 3};
    int info = 9;
    double ld = 0;
    std::string out = captured([&] { GETINVERSE(A.data(), 2, 1e-10, info, &ld); });
    EXPECT_EQ(info, 0);
    EXPECT_NEAR(ld, 2.0794415416798357, 1e-15);
    const M inv{0.375, -0.25, -0.25, 0.5};
    EXPECT_LT(max_abs_diff(A, inv), 1e-15);
    M B{4, 2, 2, 3};
    double ld2 = 0;
    out += captured([&] { GETINVERSE(B.data(), 2, 0.0, info); });
    // B now holds the inverse, whose determinant is 1/8, so the log determinant changes sign and
    // the original matrix returns.
    out += captured([&] { BLASINVERSESYM(B.data(), 2, &ld2); });  // the inverse of the inverse
    EXPECT_NEAR(ld2, -2.0794415416798357, 1e-14);
    EXPECT_LT(max_abs_diff(B, M{4, 2, 2, 3}), 1e-14);
    M one{4};
    out += captured([&] { GETINVERSE(one.data(), 1, 0.0, info, &ld); });
    EXPECT_EQ(one[0], 0.25);
    EXPECT_NEAR(ld, 1.3862943611198906, 1e-15);
    // Four calls were captured into out, but only three lines are expected. This holds only from a
    // fresh default state, hence the reset at the top.
    EXPECT_EQ(lines(out), 3);  // shared counter: three timing lines in all
    EXPECT_EQ(out.rfind("    Inverse LAPACK MKL dpotrf/i  #threads=    1", 0), 0u);
    // a larger random matrix, upper triangle never read
    const int n = 60;
    const M S = spd(n, seed() + 11);
    M X = S;
    // The strict upper triangle is poisoned before the call. The inverse comes back in both
    // triangles, so these NaNs must also be overwritten.
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < j; ++i) X[i + j * n] = nan;
    captured([&] { GETINVERSE(X.data(), n, 0.0, info); });
    EXPECT_LT(identity_residual(S, X, n), 1e-12);
}

TEST(LaBlas, FailedFactorizationsNeverComeBackAsSuccess) {
    // The eigenvalues are 3 and -1. The second Cholesky pivot is 1 - 2*2 = -3, so the
    // factorization fails at order 2, the number expected in the message and in the status.
    M A{1, 2, 2, 1};
    int info = 0;
    expect_stop([&] { GETINVERSE(A.data(), 2, 0.0, info); }, kx::fio::list_text("Matrix not positive-definte - info", 2));
    M B{1, 2, 2, 1};
    int st = 0;
    // With a status pointer GETCHOL prints the message and returns the 2; without one, as for C
    // below, the same text ends in a stop.
    EXPECT_EQ(captured([&] { GETCHOL(B.data(), 2, &st); }), " DPOTRF matrix non-positive definite\n");
    EXPECT_EQ(st, 2);
    M C{1, 2, 2, 1};
    expect_stop([&] { GETCHOL(C.data(), 2); }, " DPOTRF matrix non-positive definite");
    // Singular: 1*4 - 2*2 = 0. Elimination meets an exact zero pivot, as these small integers
    // cause no rounding.
    M S{1, 2, 2, 4};
    expect_stop([&] { BLASINVERSE(S.data(), 2); }, " wrong inverse from blas");
    M P{1, 2, 1};  // packed lower of [[1,2],[2,1]]
    expect_stop([&] { BLASINVERSESYMP(P.data(), 2); }, " error in inverse");
}

TEST(LaBlas, GeneralAndPackedInverses) {
    // The zero at (1,1) cannot serve as a pivot, so the inversion needs a row exchange. The matrix
    // is its own inverse, which allows an exact comparison.
    M E{0, 1, 1, 0};
    const std::string out = captured([&] { BLASINVERSE(E.data(), 2); });
    EXPECT_EQ(E, (M{0, 1, 1, 0}));
    EXPECT_EQ(out.rfind(" " "   Inverse LAPACK MKL #threads=", 0), 0u);
    const int n = 40;
    const M G = random(n, n, seed() + 12);
    M X = G;
    captured([&] { BLASINVERSE(X.data(), n); });
    EXPECT_LT(identity_residual(G, X, n), 1e-11);
    const M S = spd(n, seed() + 13);
    M packed;
    // Packed order runs down each column from the diagonal, 40*41/2 = 820 values in all. The
    // unpacking loop below must walk in the same order, since it only advances p.
    for (int j = 0; j < n; ++j)
        for (int i = j; i < n; ++i) packed.push_back(S[i + j * n]);
    const std::string o2 = captured([&] { BLASINVERSESYMP(packed.data(), n); });
    EXPECT_EQ(o2.rfind(" Inverse LAPACK MKL #threads=", 0), 0u);
    M Y(n * n);
    std::size_t p = 0;
    for (int j = 0; j < n; ++j)
        for (int i = j; i < n; ++i) Y[i + j * n] = Y[j + i * n] = packed[p++];
    EXPECT_LT(identity_residual(S, Y, n), 1e-12);
}

TEST(LaBlas, CholeskyFactorAndSolve) {
    const int n = 30;
    const M S = spd(n, seed() + 14);
    M U = S;
    int info = -1;
    GETCHOL(U.data(), n, &info);
    EXPECT_EQ(info, 0);
    const M b = random(n, 1, seed() + 15);
    M x(n);
    // Uses the factor that GETCHOL left in U, so the order of the two calls matters. The check
    // multiplies the untouched S by x and compares with b.
    chol_solve(U.data(), n, b.data(), x.data());
    EXPECT_LT(max_abs_diff(naive(S, n, n, false, x, n, 1, false), b), 1e-12);
    M L = S;
    INTERFACE_BLAS_DPOTRF('L', n, L.data(), n, info);
    EXPECT_EQ(info, 0);
    // DPOTRS overwrites its right-hand side with the solution, so it works on a copy. This second
    // route, through the lower factor, must agree with chol_solve.
    M bb = b;
    INTERFACE_LAPACK_DPOTRS('L', n, 1, L.data(), n, bb.data(), n, info);
    EXPECT_EQ(info, 0);
    EXPECT_LT(max_abs_diff(bb, x), 1e-12);
}

TEST(LaBlas, EigenAndSingularValueDecompositions) {
    const int n = 25;
    const M S = spd(n, seed() + 16);
    M V = S;
    M w(n);
    const std::string out = captured([&] { MYEIGEN(V.data(), w.data(), n); });
    EXPECT_EQ(out.rfind(" Eigenvalue Decomposition DSYEV LAPACK MKL #threads=    1", 0), 0u);
    EXPECT_TRUE(std::is_sorted(w.begin(), w.end()));
    const M AV = naive(S, n, n, false, V, n, n, false);
    // Column j of V must satisfy S v = w(j) v. The eigenvectors replaced the matrix in V, so the
    // product uses the untouched S.
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) EXPECT_NEAR(AV[i + j * n], V[i + j * n] * w[j], 1e-11);
    // DSYEV with an illegal leading dimension: the message, the timing line, the status back
    M bad = S;
    int info = 0;
    // The leading dimension is 1 where at least 25 is needed. LAPACK reports a bad argument as
    // minus its position, and this one is the fifth of DSYEV.
    const std::string o2 = captured([&] { INTERFACE_LAPACK_DSYEV('V', 'U', n, bad.data(), 1, w.data(), info); });
    EXPECT_EQ(info, -5);
    // (the library's own error handler reports the illegal argument first)
    const std::string msg = kx::fio::list_text("   Eigenvalues were not calculated; DSYEV finished with an error=", -5) + "\n";
    const std::size_t at = o2.find(msg);
    ASSERT_NE(at, std::string::npos) << o2;
    EXPECT_EQ(o2.substr(at + msg.size()).rfind(" Eigenvalue Decomposition DSYEV LAPACK MKL #threads=", 0), 0u);
    // Counting starts at the message, so the library's own report before it does not matter: what
    // follows is the message and the timing line, nothing more.
    EXPECT_EQ(lines(o2.substr(at)), 2);
    int mi = 0;
    M bad2 = S;
    // An order of -1 is illegal too. The wrapper must still print its timing line and hand a
    // nonzero status back through the pointer.
    EXPECT_NE(captured([&] { MYEIGEN(bad2.data(), w.data(), -1, &mi); }).find(" Eigenvalue Decomposition DSYEV"), std::string::npos);
    EXPECT_NE(mi, 0);
    // A = U diag(s) VT
    const int m = 7, k = 4;
    const M A = random(m, k, seed() + 17);
    // DGESVD destroys its input, so it gets the copy a and A stays for the comparison. 'S' returns
    // the first k = 4 columns of U, which is why U is m x k and not m x m.
    M a = A, s(k), U(m * k), VT(k * k);
    const std::string o3 = captured([&] { INTERFACE_LAPACK_DGESVD('S', 'A', m, k, a.data(), m, s.data(), U.data(), m, VT.data(), k, info); });
    EXPECT_EQ(info, 0);
    EXPECT_EQ(o3.rfind(" " "   DGESVD: memory needed=", 0), 0u);
    EXPECT_NE(o3.find("    Singular Value Decomposition DGESV LAPACK MKL #threads=    1"), std::string::npos);
    for (int j = 0; j < k; ++j)
        for (int i = 0; i < m; ++i) {
            double v = 0;
            for (int l = 0; l < k; ++l) v += U[i + l * m] * s[l] * VT[l + j * k];
            EXPECT_NEAR(v, A[i + j * m], 1e-13);
        }
}

}  // namespace
