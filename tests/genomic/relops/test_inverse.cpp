// The inverse dispatcher (nine methods, in place and on a copy), the sparse method, the
// wall-time stamp and the check of an inverse, against inverses computed here with LAPACK's
// dgesv on an identity right-hand side.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "genomic/grm/fixtures/grm_test_util.hpp"
#include "genomic/setup/relops_forms.hpp"
#include "storage/sparsem.hpp"
#include "util/fio.hpp"
#include "util/lapack.hpp"

using namespace kx;
using namespace kx::grm;

namespace {

// Runs the inverse methods on random Gram matrices and compares the results with an independent LU
// solve. The matrices are positive definite, of deficient rank, or diagonal, which separates
// methods that need full rank from those that drop dependent rows. A fresh context is made for
// nearly all calls, while the sparse test deliberately reuses one. The last tests feed the inverse
// check with right and wrong inverses and compare its printed statistics with known or directly
// computed values.
densem make(const Mat<r8>& a) {
    densem d;
    d.n = static_cast<i4>(a.rows());
    d.x = a;
    return d;
}

// Inverse of the principal submatrix on the indices in keep (1-based), embedded in n x n
// zeros: LAPACK's LU solve with the identity as right-hand side.
Mat<r8> lapack_inverse(const Mat<r8>& a, const std::vector<i4>& keep) {
    const int m = static_cast<int>(keep.size());
    // s and b are plain column-major arrays counted from 0, as LAPACK expects, while keep and the
    // matrices count from 1. With keep = {1, 3}, element a(1, 3) goes to s[2].
    std::vector<double> s(static_cast<std::size_t>(m) * m), b(static_cast<std::size_t>(m) * m, 0.0);
    for (int j = 0; j < m; ++j) {
        b[static_cast<std::size_t>(j) * m + j] = 1.0;
        for (int i = 0; i < m; ++i) s[static_cast<std::size_t>(j) * m + i] = a(keep[i], keep[j]);
    }
    std::vector<int> ipiv(static_cast<std::size_t>(std::max(m, 1)));
    // The chosen submatrix must have full rank; a singular one gives a nonzero return code and
    // fails the test here. EXPECT is used because ASSERT cannot stand in a function that returns a
    // value.
    EXPECT_EQ(la::dgesv(m, m, s.data(), std::max(m, 1), ipiv.data(), b.data(), std::max(m, 1)), 0);
    Mat<r8> out(a.rows(), a.cols(), 0.0);
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < m; ++i) out(keep[i], keep[j]) = b[static_cast<std::size_t>(j) * m + i];
    return out;
}
Mat<r8> lapack_inverse(const Mat<r8>& a) {
    std::vector<i4> all;
    // Keeping all indices gives the ordinary inverse.
    for (i4 i = 1; i <= a.rows(); ++i) all.push_back(i);
    return lapack_inverse(a, all);
}

// Gives the scale for relative tolerances: the error bound grows with the largest element of the
// reference.
r8 max_abs(const Mat<r8>& a) {
    r8 m = 0;
    for (i8 j = 1; j <= a.cols(); ++j)
        for (i8 i = 1; i <= a.rows(); ++i) m = std::max(m, std::fabs(a(i, j)));
    return m;
}
// Loops over the shape of a, so b must have at least that many rows and columns.
r8 max_diff(const Mat<r8>& a, const Mat<r8>& b) {
    r8 m = 0;
    for (i8 j = 1; j <= a.cols(); ++j)
        for (i8 i = 1; i <= a.rows(); ++i) m = std::max(m, std::fabs(a(i, j) - b(i, j)));
    return m;
}

// B B' / k + shift I for a random n x k matrix B (entries uniform in -1..1).
Mat<r8> gram(i4 n, i4 k, r8 shift, unsigned seed) {
    // The same seed gives the same matrix again, so the tests are repeatable.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Mat<r8> B(n, k);
    for (i4 j = 1; j <= k; ++j)
        for (i4 i = 1; i <= n; ++i) B(i, j) = u(rng);
    Mat<r8> A(n, n, 0.0);
    for (i4 j = 1; j <= n; ++j)
        for (i4 i = 1; i <= n; ++i) {
            double s = 0;
            for (i4 l = 1; l <= k; ++l) s += B(i, l) * B(j, l);
            // The rank is controlled by k and shift. A positive shift makes the matrix positive
            // definite whatever k is; with shift 0 and k < n the rank is at most k, so gram(10, 7,
            // 0.0, seed) serves as a matrix of order 10 and rank 7.
            A(i, j) = s / k + (i == j ? shift : 0.0);
        }
    return A;
}

struct Ctx {
    // Declared before cx, which is constructed from it.
    params::parameter_data pd;
    genomic_context cx{pd};
};

// In a scratch directory: the sparse methods write the ordering file of the sparse package
// (dorvikm.ord) into the working directory.
class InverseDispatcher : public test::ScratchDir {};

TEST_F(InverseDispatcher, EveryMethodEqualsTheLapackInverseOnAPositiveDefiniteMatrix) {
    const unsigned seed = test::test_seed("InverseDispatcher");
    const Mat<r8> A = gram(14, 20, 0.3, seed);
    const Mat<r8> ref = lapack_inverse(A);
    for (i4 which = 1; which <= 9; ++which) {
        SCOPED_TRACE(which);
        // A new context per method, so that nothing one method leaves there can help or disturb
        // the next.
        Ctx c;
        const densem src = make(A);
        densem res;
        (void)test::captured([&] { create_inverse(res, src, which, c.cx); });
        ASSERT_EQ(res.n, 14);
        // The bound is relative to the largest element of the reference, since inverse elements
        // can be much larger than those of A.
        EXPECT_LT(max_diff(res.x, ref), 1e-10 * max_abs(ref));
        EXPECT_EQ(max_diff(src.x, A), 0.0);  // the source keeps its elements
        // These three methods have no in-place form; create_inverse_direct stops on them, as a
        // later test checks.
        if (which == 1 || which == 2 || which == 8) continue;
        Mat<r8> x = A;  // the in-place twin, same methods
        (void)test::captured([&] { create_inverse_direct(x, which, c.cx); });
        EXPECT_LT(max_diff(x, ref), 1e-10 * max_abs(ref));
    }
}

// The generalized-inverse methods on semidefinite matrices: the result is the LAPACK
// inverse of the principal submatrix on the rows it keeps, and it keeps rank(A) of them.
TEST_F(InverseDispatcher, GeneralizedInversesOnSemidefiniteMatrices) {
    const unsigned seed = test::test_seed("InverseDispatcher");
    Mat<r8> zero_row = gram(9, 12, 0.2, seed + 1);
    // Clearing row and column 4 of a positive definite matrix of order 9 leaves rank 8, and it is
    // known in advance which row must drop out.
    for (i4 k = 1; k <= 9; ++k) zero_row(4, k) = zero_row(k, 4) = 0.0;
    struct Case {
        const char* name;
        Mat<r8> a;
        i4 rank;
        std::vector<i4> methods;
    };
    const std::vector<Case> cases = {
        {"zero row 4", zero_row, 8, {1, 3, 4, 8}},
        {"rank 7 of 10", gram(10, 7, 0.0, seed + 2), 7, {1, 3, 4}},
    };
    for (const Case& cs : cases) {
        for (i4 which : cs.methods) {
            SCOPED_TRACE(std::string(cs.name) + " method " + std::to_string(which));
            Ctx c;
            densem res;
            const std::string out = test::captured([&] { create_inverse(res, make(cs.a), which, c.cx); });
            // A dropped row comes back as all zeros, so a row with at least one nonzero element
            // was kept.
            std::vector<i4> keep;
            for (i4 i = 1; i <= res.n; ++i) {
                bool nonzero = false;
                for (i4 j = 1; j <= res.n; ++j) nonzero = nonzero || res.x(i, j) != 0.0;
                if (nonzero) keep.push_back(i);
            }
            EXPECT_EQ(static_cast<i4>(keep.size()), cs.rank);
            // Computed after the call because it depends on the rows the method chose. For rank 7
            // of 10 it is the inverse of a 7 x 7 submatrix, placed among zeros.
            const Mat<r8> ref = lapack_inverse(cs.a, keep);
            // Looser than the 1e-10 of the full-rank test: the submatrix comes from a semidefinite
            // matrix without a shift and may be less well conditioned.
            EXPECT_LT(max_diff(res.x, ref), 1e-8 * max_abs(ref));
            // Methods 3 and 4 print the rank they found; the others must not print such a line.
            if (which == 3 || which == 4)
                EXPECT_NE(out.find(fio::list_text("   rank: ", cs.rank) + "\n"), std::string::npos) << out;
            else
                EXPECT_EQ(out.find("rank:"), std::string::npos);
        }
    }
}

TEST_F(InverseDispatcher, CholeskyMethodsStopOnASemidefiniteMatrix) {
    // Order 5 but rank 3, so a Cholesky factorization cannot run to the end.
    Mat<r8> a = gram(5, 3, 0.0, 7);
    for (i4 which : {6, 9}) {
        Ctx c;
        densem res;
        const test::Run r = test::run_captured([&] { create_inverse(res, make(a), which, c.cx); });
        ASSERT_TRUE(r.stopped);
        // The message goes on with the info code, so just its start is compared.
        EXPECT_EQ(r.stop.rfind(" Matrix not positive-definte - info", 0), 0u) << r.stop;
    }
}

TEST_F(InverseDispatcher, UnknownMethodsStopAndLeaveTheCopy) {
    const Mat<r8> A = gram(4, 6, 0.5, 3);
    for (i4 which : {0, -1, 10}) {
        Ctx c;
        densem res;
        test::expect_stop([&] { create_inverse(res, make(A), which, c.cx); }, "Wrong option Create Inverse");
        // The source is copied into the result before the method number is looked at; after the
        // stop the result therefore holds A itself, not its inverse.
        EXPECT_EQ(res.n, 4);
        EXPECT_EQ(max_diff(res.x, A), 0.0);
    }
    // Methods 1, 2 and 8 are valid for create_inverse but refused here, with the same message as
    // numbers out of range. The matrix must come back unchanged, since in place there is no second
    // copy.
    for (i4 which : {1, 2, 8, 0, 10}) {
        Ctx c;
        Mat<r8> x = A;
        test::expect_stop([&] { create_inverse_direct(x, which, c.cx); },
                          "Wrong option Create Inverse in create_inverse_direct()");
        EXPECT_EQ(max_diff(x, A), 0.0);
    }
}

TEST_F(InverseDispatcher, WallTimeStampsOnlyAboveMessageLevelZero) {
    const Mat<r8> A = gram(3, 5, 0.5, 4);
    // Level 2 must give no more stamps than level 1: two per call, and none at level 0.
    for (i4 msg : {0, 1, 2}) {
        Ctx c;
        c.cx.msg = msg;
        densem res;
        const std::string out = test::captured([&] { create_inverse(res, make(A), 9, c.cx); });
        std::size_t stamps = 0;
        for (const auto& l : test::lines_of(out)) {
            if (l.rfind("    Wall time: ", 0) == 0) {
                ++stamps;
                // "    Wall time: MM-DD-CCYY  hhh mmm sss mmm"
                ASSERT_EQ(l.size(), 15u + 10 + 2 + 15) << l;
                // Positions follow from the 15-character label: the date fills 15 to 24 with
                // dashes at 17 and 20, two blanks stand at 25 and 26, and the clock starts at 27
                // with its unit letters at 29, 33 and 37. The digits are not compared because they
                // change from run to run.
                EXPECT_EQ(l.substr(17, 1), "-");
                EXPECT_EQ(l.substr(20, 1), "-");
                EXPECT_EQ(l.substr(25, 2), "  ");
                EXPECT_EQ(l.substr(29, 2), "h ");
                EXPECT_EQ(l.substr(33, 2), "m ");
                EXPECT_EQ(l.substr(37, 2), "s ");
            }
        }
        EXPECT_EQ(stamps, msg > 0 ? 2u : 0u) << out;
    }
}

TEST_F(InverseDispatcher, SparseMethodOnDiagonalAndUpperTriangleAndTwice) {
    // One context for both matrices on purpose: anything kept from the first factorization would
    // spoil the second result.
    Ctx c;
    densem d = make(Mat<r8>(3, 3, 0.0));
    d.x(1, 1) = 2;
    d.x(2, 2) = 4;
    d.x(3, 3) = 0.5;
    const std::string out = test::captured([&] { dorvik_sparse_inverse(d, c.cx); });
    EXPECT_EQ(out, " DORVIK inverse\n");
    // The inverse of a diagonal matrix holds the reciprocals: 1/2, 1/4 and 1/0.5 = 2.
    EXPECT_DOUBLE_EQ(d.x(1, 1), 0.5);
    EXPECT_DOUBLE_EQ(d.x(2, 2), 0.25);
    EXPECT_DOUBLE_EQ(d.x(3, 3), 2.0);
    EXPECT_EQ(d.x(1, 2), 0.0);
    // A second matrix of the same order gets its own factorization; the lower triangle is
    // not read.
    Mat<r8> a = gram(3, 5, 0.5, 9);
    densem u = make(a);
    // False values below the diagonal. If they were read, the result would differ from the
    // reference, which is computed from the clean matrix a.
    u.x(2, 1) = 100;
    u.x(3, 1) = -7;
    u.x(3, 2) = 55;
    (void)test::captured([&] { dorvik_sparse_inverse(u, c.cx); });
    // The comparison covers the full matrix, so the inverse must also have been written over the
    // false lower elements.
    EXPECT_LT(max_diff(u.x, lapack_inverse(a)), 1e-12 * max_abs(lapack_inverse(a)));
}

// ---- check_inverse -------------------------------------------------------------------------------

matrix_descriptor desc_titled(const std::string& t) {
    // The title is the part of the descriptor these tests set; it ends up in the first printed
    // line.
    matrix_descriptor d;
    d.description = t;
    return d;
}

TEST(InverseCheck, IdentityAndOneByOne) {
    densem I = make(Mat<r8>(3, 3, 0.0));
    for (i4 i = 1; i <= 3; ++i) I.x(i, i) = 1;
    EXPECT_EQ(test::captured([&] { check_inverse(I, I, desc_titled("Inv. Genomic Matrix   ")); }),
              " Check Inverse as Xinv*X=I of Inv. Genomic Matrix\n"
              "              maxval:   1.000    \n"
              "              minval:   0.000    \n"
              "               trace:   3.000    \n"
              "    sum off-diagonal:   0.000    \n"
              "  max[abs(Xinv*X-I)]:   0.000    \n");
    // 4 * 0.25 = 1 is the single element of the product. With no off-diagonal element the minimum
    // is 1 as well, and the off-diagonal sum is empty.
    densem x = make(Mat<r8>(1, 1, 4.0)), xi = make(Mat<r8>(1, 1, 0.25));
    EXPECT_EQ(test::captured([&] { check_inverse(x, xi, desc_titled("Inv. Rel. Matrix A22")); }),
              " Check Inverse as Xinv*X=I of Inv. Rel. Matrix A22\n"
              "              maxval:   1.000    \n"
              "              minval:   1.000    \n"
              "               trace:   1.000    \n"
              "    sum off-diagonal:   0.000    \n"
              "  max[abs(Xinv*X-I)]:   0.000    \n");
}

// Several column blocks: the five statistics equal those of the product formed here with
// plain loops.
TEST(InverseCheck, StatisticsOfAWrongInverseMatchAPlainProduct) {
    const i4 n = 600;
    // The shift of 1 gives full rank although the random part has rank 8 at most.
    const Mat<r8> A = gram(n, 8, 1.0, 11);
    Mat<r8> W = lapack_inverse(A);
    // Changes row 3 of the product by 0.01 * A(7, j). As A(7, 7) is at least 1, element (3, 7)
    // moves away from 0 by 0.01 or more.
    W(3, 7) += 0.01;  // a wrong inverse is only reported
    Mat<r8> P(n, n, 0.0);
    for (i4 j = 1; j <= n; ++j)
        for (i4 k = 1; k <= n; ++k) {
            // The product is W * A, inverse on the left, as the printed heading says. The
            // innermost loop runs down a column, which suits the column-major storage at this
            // order.
            const r8 b = A(k, j);
            for (i4 i = 1; i <= n; ++i) P(i, j) += W(i, k) * b;
        }
    // Start values beyond any element here, so the first element replaces both extremes.
    r8 mx = -1e300, mn = 1e300, tr = 0, sum = 0, dev = 0;
    for (i4 j = 1; j <= n; ++j)
        for (i4 i = 1; i <= n; ++i) {
            mx = std::max(mx, P(i, j));
            mn = std::min(mn, P(i, j));
            sum += P(i, j);
            if (i == j) tr += P(i, j);
            dev = std::max(dev, std::fabs(P(i, j) - (i == j ? 1.0 : 0.0)));
        }
    const std::string out = test::captured([&] { check_inverse(make(A), make(W), desc_titled("G")); });
    const auto lines = test::lines_of(out);
    ASSERT_EQ(lines.size(), 6u);
    // The label with its colon takes 21 characters; the number is read from behind it.
    auto value = [&](std::size_t k) { return std::stod(lines[k].substr(22)); };
    // The report shows about four digits, so the comparison is relative at 1e-3, and absolute for
    // values smaller than 1, such as a minimum near 0.
    auto near = [](r8 got, r8 want) { return std::fabs(got - want) <= 1e-3 * std::max(1.0, std::fabs(want)); };
    EXPECT_TRUE(near(value(1), mx)) << lines[1] << " " << mx;
    EXPECT_TRUE(near(value(2), mn)) << lines[2] << " " << mn;
    EXPECT_TRUE(near(value(3), tr)) << lines[3] << " " << tr;
    // The report leaves the diagonal out of this sum, so the trace is subtracted from the full
    // total.
    EXPECT_TRUE(near(value(4), sum - tr)) << lines[4] << " " << sum - tr;
    EXPECT_TRUE(near(value(5), dev)) << lines[5] << " " << dev;
    // Makes sure the planted error is large enough to be seen at the tolerance used above.
    EXPECT_GT(dev, 1e-3);
}

TEST(InverseCheck, MatricesOfDifferentOrdersStop) {
    densem a = make(Mat<r8>(3, 3, 1.0)), b = make(Mat<r8>(2, 2, 1.0));
    // Orders 3 and 2 have no product, so the check must stop instead of printing statistics.
    EXPECT_NE(test::stop_message([&] { check_inverse(a, b, desc_titled("G")); }), "<no stop>");
}

}  // namespace
