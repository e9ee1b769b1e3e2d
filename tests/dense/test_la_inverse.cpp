// Own inverses and the factorization families: inverses against A X = I, generalized
// inverses against A G A = A with their rank, log-determinants against an independent
// Cholesky or LU, and the exact report lines and stops.
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <limits>
#include <regex>

#include "dense/la_blas.hpp"
#include "dense/la_inverse.hpp"
#include "dense/fixtures/test_la_util.hpp"

namespace {

using namespace kx::dense;
using namespace kx::test;

// Runs each routine in place on a copy of a small column-major matrix and keeps the original, so a
// result can be checked by multiplying back instead of against stored numbers. Printed text is
// caught by captured and stops by expect_stop, and both are compared with the wording expected.
// NaN fills triangles that a routine must not read, so that a stray read spreads into the
// residual. The LU routines carry their stage in flags (fz for factored, inv for inverted), which
// must be reset before a new matrix is passed. One test changes the shared default state and puts
// it back at its end.
const double nan = std::numeric_limits<double>::quiet_NaN();

/// ln det of an SPD matrix by a plain Cholesky written here.
double logdet_spd(M a, int n) {
    // Uses ln det A = 2 * sum of ln L(j,j). The matrix is passed by value, so the caller's copy
    // survives the in-place factor. Just the lower triangle is read. A matrix that is not positive
    // definite gives NaN or infinity here, which no EXPECT_NEAR accepts.
    double ld = 0;
    for (int j = 0; j < n; ++j) {
        // Columns before j are already final columns of L, so their contribution must come off
        // column j before its pivot is taken.
        for (int k = 0; k < j; ++k)
            for (int i = j; i < n; ++i) a[i + j * n] -= a[i + k * n] * a[j + k * n];
        // The pivot root is held in d because the division below starts at i = j and overwrites
        // a(j,j) itself; dividing by the array element would change the divisor after the first
        // step.
        const double d = std::sqrt(a[j + j * n]);
        ld += 2 * std::log(d);
        for (int i = j; i < n; ++i) a[i + j * n] /= d;
    }
    return ld;
}

/// max |A G A - A|.
double aga_residual(const M& A, const M& G, int n) {
    // A G A = A holds for any generalized inverse, so this does not single out one G. The callers
    // therefore check the rank separately.
    const M P = naive(naive(A, n, n, false, G, n, n, false), n, n, false, A, n, n, false);
    return max_abs_diff(P, A);
}

/// A = B B' with B n x r: semi-definite of rank r.
M low_rank(int n, int r, std::uint32_t s) {
    // Random columns are independent in practice, so B has rank r and B B' has the same rank. With
    // n = 12 and r = 7, five pivots must be dropped.
    const M B = random(n, r, s);
    return naive(B, n, r, false, B, n, r, true);
}

bool symmetric(const M& a, int n) {
    // The comparison is exact, with no tolerance. A NaN left in either triangle also counts as a
    // mismatch, because NaN != x is true; the diagonal is not looked at.
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < j; ++i)
            if (a[i + j * n] != a[j + i * n]) return false;
    return true;
}

// ---------------------------------------------------------------- ginv2

TEST(LaInverse, Ginv2InvertsAndReportsRank) {
    const int n = 50;
    const M S = spd(n, seed() + 40);
    M G = S;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < j; ++i) G[i + j * n] = nan;  // upper triangle ignored
    // Starts at a value no rank can have, so the check below proves that ginv2 wrote it.
    int rank = -1;
    const std::string out = captured([&] { ginv2(G.data(), n, 1e-10, rank); });
    // The elapsed time changes from run to run, so the line is matched by pattern: free digits,
    // but exactly three decimals and nothing after the newline.
    EXPECT_TRUE(std::regex_match(out, std::regex("    Inverse by ginv2 elapsed time: [0-9]*\\.[0-9]{3}\n"))) << out;
    EXPECT_EQ(rank, n);
    // The upper triangle went in as NaN, so this passes only if ginv2 mirrored the lower triangle
    // into it.
    EXPECT_TRUE(symmetric(G, n));
    EXPECT_LT(identity_residual(S, G, n), 1e-12);
    // semi-definite of rank 7: zero rows and columns at the dropped pivots, A G A = A
    const int m = 12;
    const M A = low_rank(m, 7, seed() + 41);
    M H = A;
    captured([&] { ginv2(H.data(), m, 1e-10, rank); });
    EXPECT_EQ(rank, 7);
    EXPECT_TRUE(symmetric(H, m));
    EXPECT_LT(aga_residual(A, H, m), 1e-10);
    // Counts columns that are exactly zero, not merely small. Since H was found symmetric, each
    // such column also means a zero row; order 12 less rank 7 leaves 5.
    int zero_cols = 0;
    for (int j = 0; j < m; ++j) {
        bool z = true;
        for (int i = 0; i < m; ++i) z = z && H[i + j * m] == 0.0;
        zero_cols += z;
    }
    EXPECT_EQ(zero_cols, 5);
}

TEST(LaInverse, Ginv2EdgeCases) {
    int rank = -1;
    M Z(9, 0.0);
    EXPECT_EQ(lines(captured([&] { ginv2(Z.data(), 3, 1e-10, rank); })), 1);
    EXPECT_EQ(rank, 0);
    EXPECT_EQ(Z, M(9, 0.0));
    // An empty matrix has no storage to touch, yet the timing line is still printed and the rank
    // is set to 0.
    M none;
    EXPECT_EQ(lines(captured([&] { ginv2(none.data(), 0, 1e-10, rank); })), 1);
    EXPECT_EQ(rank, 0);
    M t{1e-10};  // a pivot equal to the tolerance is kept
    captured([&] { ginv2(t.data(), 1, 1e-10, rank); });
    EXPECT_EQ(rank, 1);
    // The inverse of 1e-10 is 1e10, so an absolute bound of 1e-3 is a relative one of 1e-13.
    EXPECT_NEAR(t[0], 1e10, 1e-3);
    M small{4, 0, 0, -1e-12};  // a negative pivot below the tolerance is dropped silently
    captured([&] { ginv2(small.data(), 2, 1e-10, rank); });
    EXPECT_EQ(rank, 1);
    EXPECT_EQ(small, (M{0.25, 0, 0, 0}));
    // Sweeping the first pivot 1 leaves 1 - 2*2/1 = -3 on the second diagonal. That is far beyond
    // the tolerance in size, so it stops the run, naming row 2 and -3, where the tiny negative
    // value above was just dropped.
    M neg{1, 2, 2, 1};
    expect_stop([&] { ginv2(neg.data(), 2, 1e-10, rank); }, kx::fio::list_text("ginv2: Negative pivot:", 2, -3.0));
    // NaN belongs with the refused values: a plain tol <= 0 comparison is false for it and would
    // let it through.
    for (double tol : {0.0, -1.0, nan}) {
        M a{4};
        expect_stop([&] { ginv2(a.data(), 1, tol, rank); }, kx::fio::list_text("ginv2: tolerance must be positive, tol=", tol));
    }
}

// ---------------------------------------------------------------- invrt

TEST(LaInverse, InvrtGaussJordan) {
    // The leading dimension exceeds the order by 4, so each column ends in padding rows. They hold
    // 7.0 and must still hold it afterwards.
    const int n = 30, ld = 34;
    M A = random(n, n, seed() + 42);
    for (int i = 0; i < n; ++i) A[i + i * n] += n;  // non-symmetric, pivots away from zero
    M P(static_cast<std::size_t>(ld) * n, 7.0);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) P[i + static_cast<std::size_t>(j) * ld] = A[i + j * n];
    int info = -1;
    invrt(P.data(), ld, n, &info);
    EXPECT_EQ(info, 0);
    M X(n * n);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) X[i + j * n] = P[i + static_cast<std::size_t>(j) * ld];
        for (int i = n; i < ld; ++i) EXPECT_EQ(P[i + static_cast<std::size_t>(j) * ld], 7.0);
    }
    EXPECT_LT(identity_residual(A, X, n), 1e-13);
    // Order 3 against a declared dimension of 2 must stop before any element is written, as the
    // unchanged array shows.
    M keep{1, 2, 3, 4};
    expect_stop([&] { invrt(keep.data(), 2, 3); }, " MATRIX DIMENSION IN INVRT LARGER THAN DECLARED");
    EXPECT_EQ(keep, (M{1, 2, 3, 4}));
    // This matrix is invertible, but its first diagonal element is zero, and invrt stops there
    // instead of exchanging rows. GETLU below factors the same matrix by pivoting.
    M zp{0, 1, 1, 0};
    expect_stop([&] { invrt(zp.data(), 2, 2); }, " Matrix not positive definite (diagonal=0) in subr invrt");
    M zq{0, 1, 1, 0};
    // With an info pointer the same failure prints the message, sets info and returns to the
    // caller; without one it is a stop.
    EXPECT_EQ(captured([&] { invrt(zq.data(), 2, 2, &info); }), " Matrix not positive definite (diagonal=0) in subr invrt\n");
    EXPECT_EQ(info, 1);
    invrt(nullptr, 0, 0);  // n = 0: nothing
}

// ---------------------------------------------------------------- packed sweep

M pack(const M& a, int n) {
    // The packed form stores the upper triangle row by row, n(n+1)/2 elements in all. index_packed
    // counts from 1, hence the -1. Just elements with i <= j are read from a.
    M p(static_cast<std::size_t>(n) * (n + 1) / 2);
    for (int i = 1; i <= n; ++i)
        for (int j = i; j <= n; ++j) p[index_packed(i, j, n) - 1] = a[(i - 1) + (j - 1) * n];
    return p;
}
M unpack(const M& p, int n) {
    M a(static_cast<std::size_t>(n) * n);
    // Each packed element is written to both mirrored places, so the result is a full symmetric
    // matrix that the residual helpers can multiply.
    for (int i = 1; i <= n; ++i)
        for (int j = i; j <= n; ++j) a[(i - 1) + (j - 1) * n] = a[(j - 1) + (i - 1) * n] = p[index_packed(i, j, n) - 1];
    return a;
}

TEST(LaInverse, IndexPacked) {
    EXPECT_EQ(index_packed(1, 1, 4), 1);
    EXPECT_EQ(index_packed(1, 4, 4), 4);
    EXPECT_EQ(index_packed(2, 2, 4), 5);
    // Rows 1 and 2 of order 4 take 4 + 3 = 7 places, (3,3) is the eighth and (3,4) the ninth. The
    // swapped pair (4,3) must give the same place.
    EXPECT_EQ(index_packed(3, 4, 4), 9);
    EXPECT_EQ(index_packed(4, 3, 4), 9);
    EXPECT_EQ(index_packed(4, 4, 4), 10);
    // The result, 1800030000, would fit in 32 bits, but the product 3600060000 before halving does
    // not, so the arithmetic has to be done in 64 bits.
    EXPECT_EQ(index_packed(60000, 60000, 60000), std::int64_t{60000} * 60001 / 2);  // past 46340
}

TEST(LaInverse, GinvDkmxhfFullRankAndReports) {
    const int n = 30;
    const M S = spd(n, seed() + 43);
    M A = S;
    for (int j = 0; j < n; ++j)
        for (int i = j + 1; i < n; ++i) A[i + j * n] = nan;  // lower triangle ignored
    int rank = 0;
    double ld = 0;
    const std::string out = captured([&] { ginv_dkmxhf(A.data(), n, rank, ld, 1e-10); });
    EXPECT_EQ(rank, n);
    EXPECT_NEAR(ld, logdet_spd(S, n), 1e-11);
    EXPECT_TRUE(symmetric(A, n));
    EXPECT_LT(identity_residual(S, A, n), 1e-12);
    // 465 is 30 * 31 / 2, the packed length; the second 465 says that no element of this inverse
    // is exactly zero. The determinant line is built from the returned ld, so the print and the
    // output argument must agree.
    const std::string expect = kx::fio::list_text(std::int64_t{465}, "elements in matrix") + "\n Inversion done\n" +
                               kx::fio::list_text("Rank of matrix                  =", 30) + "\n" +
                               kx::fio::list_text("Log determinant                 =", ld) + "\n" +
                               kx::fio::list_text("No. of non-zero elements        =", std::int64_t{465}) + "\n";
    EXPECT_EQ(out, expect);
    // order 0: the five lines, all zero
    M none;
    // rank and ld still hold the values of the order 30 run, so the zeros below prove that they
    // are reset for an empty matrix.
    const std::string o0 = captured([&] { ginv_dkmxhf(none.data(), 0, rank, ld, 1e-10); });
    EXPECT_EQ(lines(o0), 5);
    EXPECT_EQ(rank, 0);
    EXPECT_EQ(ld, 0.0);
}

TEST(LaInverse, DkmxhfIndefiniteAndRankDeficient) {
    // full rank with three negative pivots
    const int n = 4;
    // The off-diagonal sums per row are at most 0.4, well below each diagonal, so the signs of the
    // diagonal are those of the eigenvalues: three negative, one positive. By Sylvester's law, the
    // sweep meets three negative pivots whatever diagonal order it takes.
    M A{-3, 0.1, 0.2, 0.0, 0.1, -2, 0.0, 0.3, 0.2, 0.0, -1.5, 0.1, 0.0, 0.3, 0.1, 5};
    M p = pack(A, n);
    double ld = 0;
    int rank = 0;
    const std::string out = captured([&] { dkmxhf(p.data(), ld, 1e-10, rank, n, false); });
    EXPECT_EQ(rank, n);
    EXPECT_LT(identity_residual(A, unpack(p, n), n), 1e-13);
    int neg_lines = 0;
    // The search resumes one character past the last hit, so each report line is counted once and
    // the loop ends at npos.
    for (std::size_t at = out.find("negative pivot, ignore sign"); at != std::string::npos; at = out.find("negative pivot, ignore sign", at + 1))
        ++neg_lines;
    EXPECT_EQ(neg_lines, 3);
    EXPECT_NE(out.find(kx::fio::list_text("no. of negative pivots =", 3)), std::string::npos);
    EXPECT_NE(out.find(" dkmxhf : uneven no. of negative pivots - log determinant not correct !\n"), std::string::npos);
    EXPECT_EQ(out.find("Generalised inverse"), std::string::npos);
    // ln|det A| through an LU of the same matrix
    M lu = A;
    std::vector<int> ipiv(n);
    bool fz = false;
    double ldlu = 0;
    // fz goes in false so that GETLU factors the matrix. Its log determinant is of |det|, so it
    // can serve as the reference although det A is negative here.
    GETLU(lu.data(), ipiv.data(), n, fz, &ldlu);
    EXPECT_NEAR(ld, ldlu, 1e-13);
    // the switched member: silent, same result
    M q = pack(A, n);
    double ld2 = 0;
    int r2 = 0;
    EXPECT_EQ(captured([&] { dkmxhf_switched(q.data(), ld2, 1e-10, r2, n, false); }), "");
    // Compared without tolerance: both members must do the same arithmetic, not just agree
    // closely.
    EXPECT_EQ(q, p);
    EXPECT_EQ(ld2, ld);
    // rank-deficient semi-definite: A G A = A with the rank
    const int m = 10;
    const M B = low_rank(m, 6, seed() + 44);
    M g = pack(B, m);
    const std::string o2 = captured([&] { dkmxhf(g.data(), ld, 1e-10, rank, m, true); });
    EXPECT_EQ(rank, 6);
    EXPECT_LT(aga_residual(B, unpack(g, m), m), 1e-9);
    EXPECT_NE(o2.find("Generalised inverse of matrix with order =   10   and rank =    6\n"), std::string::npos) << o2;
}

TEST(LaInverse, DkmxhfSmallCases) {
    // Both outputs start at 9, so the checks show that the order 1 case sets them too.
    double ld = 9;
    int rank = 9;
    M a{4};
    EXPECT_EQ(captured([&] { dkmxhf(a.data(), ld, 1e-10, rank, 1, true); }), "");
    EXPECT_EQ(a[0], 0.25);
    EXPECT_EQ(rank, 1);
    EXPECT_NEAR(ld, std::log(4.0), 1e-15);
    // At order 1 a negative element is dropped, giving inverse 0 and rank 0. Larger orders do use
    // negative pivots, as the order 4 matrix above shows.
    M b{-4};
    dkmxhf(b.data(), ld, 1e-10, rank, 1, true);
    EXPECT_EQ(b[0], 0.0);
    EXPECT_EQ(rank, 0);
    EXPECT_EQ(ld, 0.0);
    M z(6, 0.0);  // zero matrix of order 3
    const std::string o = captured([&] { dkmxhf(z.data(), ld, 1e-10, rank, 3, true); });
    EXPECT_EQ(rank, 0);
    EXPECT_EQ(z, M(6, 0.0));
    EXPECT_EQ(o, "Generalised inverse of matrix with order =    3   and rank =    0\n");
    // This differs from ginv2, which keeps a pivot equal to its tolerance. A change to either
    // comparison must not be copied to the other.
    M t = pack(M{1, 0, 0, 1e-10}, 2);  // largest remaining diagonal equal to tol ends the sweep
    captured([&] { dkmxhf(t.data(), ld, 1e-10, rank, 2, true); });
    EXPECT_EQ(rank, 1);
    // The sweep takes the largest diagonal first, so row 2 goes before the 1e-6 in row 1; the 2 in
    // the report is therefore not that pivot's row. The pivot is above the tolerance and is used,
    // so no reduced-rank line follows.
    M s = pack(M{1e-6, 0, 0, 1}, 2);
    const std::string os = captured([&] { dkmxhf(s.data(), ld, 1e-10, rank, 2, true); });
    EXPECT_EQ(os, kx::fio::list_text("small pivot ", 2, 1e-6) + "\n");
    M tie = pack(M{-2, 0, 0, -2}, 2);  // ties go to the lowest row
    const std::string ot = captured([&] { dkmxhf(tie.data(), ld, 1e-10, rank, 2, true); });
    // rfind with position 0 tests for a prefix: the report for row 1 must come first, and the text
    // after it is not compared.
    EXPECT_EQ(ot.rfind(kx::fio::list_text("negative pivot, ignore sign for log det", 1, 1, -2.0) + "\n", 0), 0u) << ot;
}

// ---------------------------------------------------------------- LU family

TEST(LaInverse, GetluReportsSingularFactorsAndSolvesRefuseThem) {
    // Partial pivoting brings row 2 up, so the first pivot is 2 and the multiplier 0.5. The second
    // pivot is then 2 - 0.5 * 4 = 0, which gives rank 1.
    M A{1, 2, 2, 4};
    std::vector<int> ipiv(2);
    bool fz = false, inv = false;
    double ld = 0;
    int rank = 0;
    const std::string out = captured([&] { GETLU(A.data(), ipiv.data(), 2, fz, &ld, &rank); });
    EXPECT_EQ(out, kx::fio::list_text("GetLU: matrix is singular, rank", 1, "of order", 2) + "\n");
    EXPECT_TRUE(fz);
    EXPECT_EQ(ipiv, (std::vector<int>{2, 2}));
    EXPECT_EQ(rank, 1);
    // This is ln 2: the zero pivot is left out of the sum, so the value stays finite for a
    // singular matrix.
    EXPECT_DOUBLE_EQ(ld, 0.6931471805599453);
    EXPECT_EQ(A[0], 2.0);
    EXPECT_EQ(A[3], 0.0);  // the zero pivot is kept, not replaced
    // fz is now true, so this call leaves the factors alone and derives rank and log determinant
    // from them again, without repeating the message.
    EXPECT_EQ(captured([&] { GETLU(A.data(), ipiv.data(), 2, fz, &ld, &rank); }), "");
    EXPECT_EQ(rank, 1);
    const M b{1, 1};
    M x(2);
    // SOLVELU is given no rank, yet its stop names it, so it has to work the rank out from the
    // factors before solving.
    expect_stop([&] { SOLVELU(A.data(), ipiv.data(), 2, b.data(), x.data()); },
                kx::fio::list_text("SOLVELU", ": factors are singular, rank", 1, " of order", 2));
    expect_stop([&] { INVERTLU(A.data(), ipiv.data(), 2, fz, inv); },
                kx::fio::list_text("INVERTLU", ": factors are singular, rank", 1, " of order", 2));
    EXPECT_FALSE(inv);
    M E{0, 1, 1, 0};
    // Without this reset GETLU would take E for a matrix already factored. E has determinant -1,
    // so the log determinant of its absolute value is 0.
    fz = false;
    GETLU(E.data(), ipiv.data(), 2, fz, &ld, &rank);
    EXPECT_EQ(rank, 2);
    EXPECT_EQ(ld, 0.0);
    EXPECT_EQ(ipiv, (std::vector<int>{2, 2}));
}

TEST(LaInverse, LuSolveAndInverse) {
    const int n = 40;
    const M A0 = random(n, n, seed() + 45);
    M A = A0;
    std::vector<int> ipiv(n);
    bool fz = false, inv = false;
    int rank = 0;
    GETLU(A.data(), ipiv.data(), n, fz, nullptr, &rank);
    EXPECT_EQ(rank, n);
    const M b = random(n, 1, seed() + 46);
    M x(n);
    // The solve must come before INVERTLU, which overwrites the factors in A. The solution is
    // checked against A0 because A no longer holds the matrix.
    SOLVELU(A.data(), ipiv.data(), n, b.data(), x.data());
    EXPECT_LT(max_abs_diff(naive(A0, n, n, false, x, n, 1, false), b), 1e-12);
    INVERTLU(A.data(), ipiv.data(), n, fz, inv);
    EXPECT_TRUE(inv);
    EXPECT_FALSE(fz);  // A holds the inverse now
    EXPECT_LT(identity_residual(A0, A, n), 1e-11);
    const M keep = A;
    // inv is true by now, so a second call must change nothing, down to the last bit.
    INVERTLU(A.data(), ipiv.data(), n, fz, inv);
    EXPECT_EQ(A, keep);
}

TEST(LaInverse, LuPrintsAndLeavesTheThreadCountAlone) {
    // A reference to the state shared with the LU routines: the settings made here act on the
    // calls below and would carry over into later tests.
    la_state& st = la_default_state();
    st.lu_verbosity = 1;
    st.lu_threads = 3;
    const int before = omp_get_max_threads();
    // Stored by column, so the matrix is [4 2; 1 3]. No exchange is needed; the multiplier is 0.25
    // and the second pivot 3 - 0.25 * 2 = 2.5. The sevens in ipiv show that the first block prints
    // the pivots as they came in.
    M A{4, 1, 2, 3};
    std::vector<int> ipiv{7, 7};
    bool fz = false, inv = false;
    const std::string out = captured([&] { GETLU(A.data(), ipiv.data(), 2, fz); });
    EXPECT_EQ(omp_get_max_threads(), before);
    const std::string tag = kx::fio::list_text("GetLU ", 3, before) + "\n";
    const std::string expect = tag + "\n Matrix before LU factorization\n   Permutation vector:   7    7\n" +
                               "          4.000000            2.000000\n          1.000000            3.000000\n\n\n" +
                               " Matrix after LU factorization\n   Permutation vector:   1    2\n" +
                               "          4.000000            2.000000\n          0.250000            2.500000\n\n";
    EXPECT_EQ(out, expect);
    EXPECT_EQ(captured([&] { GETLU(A.data(), ipiv.data(), 2, fz); }),
              tag + " GetLU: matrix already factorized. Only calculate rank and logdet\n");
    const std::string oi = captured([&] { INVERTLU(A.data(), ipiv.data(), 2, fz, inv); });
    EXPECT_EQ(oi.rfind(kx::fio::list_text("InvertLU ", 3, before) + "\n\n Matrix before LU inverse\n", 0), 0u) << oi;
    EXPECT_NE(oi.find(" Matrix after LU inverse\n"), std::string::npos);
    // order 31: the tag line but no matrix block
    M big = random(31, 31, seed());
    std::vector<int> p31(31);
    fz = false;
    EXPECT_EQ(lines(captured([&] { GETLU(big.data(), p31.data(), 31, fz); })), 1);
    EXPECT_EQ(omp_get_max_threads(), before);
    // Puts the defaults back. The checks above are EXPECT, not ASSERT, so a failed one does not
    // skip this line.
    st = la_state{};
}

// ---------------------------------------------------------------- symmetric indefinite

TEST(LaInverse, SymmetricIndefiniteInertiaAndLogDeterminant) {
    M D{2, 0, 0, -3};
    std::vector<int> ipiv(2);
    bool fz = false;
    double ld = 0;
    int count = 0, neg = 0;
    sym_indef_factor(D.data(), ipiv.data(), 2, fz, &ld, &count, &neg);
    EXPECT_TRUE(fz);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(neg, 1);
    EXPECT_NEAR(ld, std::log(6.0), 1e-15);
    // No 1 x 1 pivot is possible with a zero diagonal. LAPACK marks a 2 x 2 block by negative
    // pivot entries; this one has eigenvalues 1 and -1, so it adds two to the count, one of them
    // negative, and ln|-1| = 0.
    M E{0, 1, 1, 0};  // a 2 x 2 block
    fz = false;
    sym_indef_factor(E.data(), ipiv.data(), 2, fz, &ld, &count, &neg);
    EXPECT_LT(ipiv[0], 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(neg, 1);
    EXPECT_NEAR(ld, 0.0, 1e-15);
    // random indefinite: ln|det| against LU, inertia against the eigenvalues
    const int n = 30;
    M S = random(n, n, seed() + 47);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < j; ++i) S[i + j * n] = S[j + i * n];
    // The factorizations and the eigenvalue routine work in place, so each gets its own copy and S
    // stays as the reference.
    M F = S, L = S, V = S;
    std::vector<int> p(n);
    fz = false;
    sym_indef_factor(F.data(), p.data(), n, fz, &ld, &count, &neg);
    bool fl = false;
    double ldlu = 0;
    // This overwrites the pivots that belong to F, so F cannot be used for a solve afterwards. The
    // solve below uses a fresh factor F2 with its own p2.
    GETLU(L.data(), p.data() /* scratch pivots */, n, fl, &ldlu);
    std::vector<int> p2(n);
    M F2 = S;
    fz = false;
    sym_indef_factor(F2.data(), p2.data(), n, fz);
    EXPECT_NEAR(ld, ldlu, 1e-10);
    EXPECT_EQ(count, n);
    M w(n);
    captured([&] { MYEIGEN(V.data(), w.data(), n); });
    // By Sylvester's law of inertia the factor has as many negative pivot directions as the matrix
    // has negative eigenvalues, so the counts must match exactly.
    EXPECT_EQ(neg, std::count_if(w.begin(), w.end(), [](double v) { return v < 0; }));
    const M b = random(n, 1, seed() + 48);
    M x(n);
    sym_indef_solve(F2.data(), p2.data(), n, b.data(), x.data());
    EXPECT_LT(max_abs_diff(naive(S, n, n, false, x, n, 1, false), b), 1e-10);
    // inverse from the plain matrix: lower triangle holds it, upper kept
    M I = S;
    bool fi = false, ii = false;
    sym_indef_inverse(I.data(), p2.data(), n, fi, ii);
    EXPECT_TRUE(ii);
    EXPECT_FALSE(fi);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < j; ++i) {
            // The kept upper element is checked before it is overwritten by its mirror; the
            // residual needs the full matrix, not just the lower triangle.
            EXPECT_EQ(I[i + j * n], S[i + j * n]);
            I[i + j * n] = I[j + i * n];
        }
    EXPECT_LT(identity_residual(S, I, n), 1e-10);
    M Z(4, 0.0);
    fz = false;
    // DSYTRF returns the index of the first exactly zero diagonal block, here 1, and the wrapper
    // turns that into a stop.
    expect_stop([&] { sym_indef_factor(Z.data(), ipiv.data(), 2, fz); }, kx::fio::list_text("Error in DSYTRF", 1));
}

}  // namespace
