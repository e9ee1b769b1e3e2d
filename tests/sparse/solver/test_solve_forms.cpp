// Further solve and sparse-inverse forms on layouts built by an independent boolean
// elimination, checked against dense LAPACK references: solutions of A x = b, the inverse
// on the factor's pattern, and dense triangular solves on reduced systems.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numeric>
#include <random>
#include <sstream>
#include <vector>

#include "common/kx_test.hpp"
#include "sparse/solver/fixtures/test_solve_util.hpp"
#include "sparse/solver/ordering.hpp"
#include "sparse/solver/solve_forms.hpp"
#include "sparse/solver/symbolic.hpp"
#include "util/io.hpp"

namespace kx::test::kolt {
namespace {

// Position of each pivot in the factor's value array, counted from 1 and indexed by equation. It
// comes from the layout alone, so it stays valid when pivot values are changed later. The routines
// that take ex use it to reach the diagonal.
std::vector<i8> exidiag_of(TestFactor& t) {
    Sx2Ref f = t.ref();
    std::vector<i8> e(static_cast<std::size_t>(t.n));
    for (i4 s = 1; s <= f.ns; ++s)
        for (i4 c = 0; c < f.width(s); ++c) e[f.first(s) + c - 1] = f.diag(s, c) + 1;
    return e;
}

/// A factorized case: random SPD, 2-D grid, rank-deficient mixed model (dropped pivots)
/// and a dense matrix (one panel-packed root when p is small), in both factor forms.
struct Case {
    const char* name;
    Mat<double> a;
    i4 p;
    bool ldl;
    // Empty until cases() builds and factorizes it. Solves only read it, but its view is mutable,
    // so tests take a copy of the whole case.
    TestFactor t;
    Mat<double> z;  // dense (g-)inverse on the kept equations
};

// The list is completed first and only then are the factors built in place, so no factor is moved
// by a growing vector. The inverse z comes last because the kept equations are known only after
// the factorization.
std::vector<Case> cases() {
    std::vector<Case> v;
    for (bool ldl : {true, false})
        for (i4 p : {2, 256}) {
            v.push_back({"random", random_spd(80, 0.05, 3), p, ldl, {}, {}});
            v.push_back({"grid", grid2d(7), p, ldl, {}, {}});
            v.push_back({"mme", mixed_model(300, 5, 4, 30, 9), p, ldl, {}, {}});
            v.push_back({"dense", random_spd(23, 1.0, 4), p, ldl, {}, {}});
        }
    for (Case& c : v) {
        c.t = build_factor(c.a, c.p);
        SnllOptions o;
        o.ldl = c.ldl;
        factorize(c.t, o);
        c.z = dense_ginverse(c.a, kept(c.t));
    }
    return v;
}

// The cases are factorized once, on the first call, and shared by the tests that loop over them.
// They are const, so one test cannot change what the next one sees.
const std::vector<Case>& all_cases() {
    static const std::vector<Case> v = cases();
    return v;
}

// The loop variable is a copy, so the body may take a mutable view of the factor. The trace is
// declared in the initializer of the if and therefore lives for the whole body; the condition
// itself is always true.
#define FOR_CASES(c)                                                                                   \
    for (Case c : all_cases())                                                                         \
        if (SCOPED_TRACE(testing::Message() << c.name << " p=" << c.p << " ldl=" << c.ldl); true)

// Runs two solve paths on each case, one with a separate diagonal step and one without, and
// compares both with the product of the dense inverse and b.
TEST(OneVectorSolve, ForwardDiagonalBackwardSolveTheSystem) {
    FOR_CASES(c) {
        Sx2Ref f = c.t.ref();
        const std::vector<i8> ex = exidiag_of(c.t);
        const std::vector<double> b = random_vec(c.t.n, 11), ref = zmul(c.z, b);
        std::vector<double> x = b;
        ASSERT_EQ(sx2_solve_lower_rhs1(f, 1, x.data(), c.ldl), 0);
        // The forward result is copied so that both diagonal routines start from the same values.
        // They must agree exactly, as they do the same operation on each entry and differ only in
        // how they find the pivot.
        std::vector<double> y = x;
        ASSERT_EQ(sx2_solve_diag_rhs1(f, 1, x.data(), c.ldl), 0);
        ASSERT_EQ(sx2_solve_diag_skip(f, ex.data(), y.data(), c.ldl), 0);
        EXPECT_EQ(x, y);
        ASSERT_EQ(sx2_solve_upper_rhs1(f, 1, x.data(), c.ldl), 0);
        EXPECT_LE(max_abs_diff(x, ref), 1e-10);
        // The Cholesky-form pair solves the same system; j0 serves sparse right-hand sides.
        std::vector<double> u(b.size()), w(b.size());
        // Here the square roots of the pivots belong to both sweeps, so no diagonal step stands
        // between them. Input and output are separate arrays: b gives u and u gives w.
        ASSERT_EQ(sx2_solve_lower_cform(f, 1, b.data(), u.data(), c.ldl), 0);
        ASSERT_EQ(sx2_solve_upper_cform(f, ex.data(), 1, u.data(), w.data(), c.ldl), 0);
        EXPECT_LE(max_abs_diff(w, ref), 1e-10);
        // The unit vector has its only nonzero at equation k, so the forward sweep may start
        // there: the columns before it have nothing to pass on. For n = 80, k is 41.
        const i4 k = c.t.n / 2 + 1;
        std::vector<double> e(b.size(), 0.0), e1(b.size()), ek(b.size());
        e[k - 1] = 1.0;
        sx2_solve_lower_cform(f, 1, e.data(), e1.data(), c.ldl, 1);
        sx2_solve_lower_cform(f, 1, e.data(), ek.data(), c.ldl, k);
        EXPECT_EQ(e1, ek);
        // Backward from j0: the tail equals the full result, the head keeps b.
        std::vector<double> full(b.size()), tail(b.size());
        sx2_solve_upper_cform(f, ex.data(), 1, b.data(), full.data(), c.ldl);
        sx2_solve_upper_cform(f, ex.data(), 1, b.data(), tail.data(), c.ldl, k);
        // Backward substitution finds an unknown from later ones only. The tail from k on is thus
        // complete without the head, and the head must still hold the values copied from b.
        for (i4 i = 1; i <= c.t.n; ++i) EXPECT_EQ(tail[i - 1], i < k ? b[i - 1] : full[i - 1]) << i;
        // In place (b and x the same array).
        std::vector<double> in = b;
        // This works only if an entry of b is read before x is written over it.
        sx2_solve_lower_cform(f, 1, in.data(), in.data(), c.ldl);
        EXPECT_EQ(in, u);
    }
}

// Fixes the return codes and, just as important, that a refused call leaves its output array as it
// was.
TEST(OneVectorSolve, EntryRules) {
    TestFactor t = build_factor(grid2d(3), 256);
    factorize(t, SnllOptions{});
    Sx2Ref f = t.ref();
    const std::vector<i8> ex = exidiag_of(t);
    const std::vector<double> b = random_vec(t.n, 5);
    std::vector<double> x = b;
    // The one-vector sweeps accept a count of exactly 1; both 2 and 0 are refused.
    EXPECT_EQ(sx2_solve_lower_rhs1(f, 2, x.data(), true), 1);
    EXPECT_EQ(sx2_solve_upper_rhs1(f, 0, x.data(), true), 1);
    EXPECT_EQ(x, b);
    EXPECT_EQ(sx2_solve_diag_rhs1(f, 2, x.data(), true), 0);  // divides the one vector
    EXPECT_NE(x, b);
    // The diagonal step has changed x, so it is set back before the later checks that compare it
    // with b.
    x = b;
    // The value 7.0 marks the output, so a write before the refusal would show.
    std::vector<double> out(b.size(), 7.0), keep = out;
    EXPECT_EQ(sx2_solve_lower_cform(f, 0, b.data(), out.data(), true), 1);
    EXPECT_EQ(sx2_solve_upper_cform(f, ex.data(), 2, b.data(), out.data(), true), 1);
    EXPECT_EQ(out, keep);
    // The view is a copy, so an order of zero can be set without changing t. The result depends on
    // the form: a Cholesky factor has no diagonal step to do and returns 0, while the LDL form
    // reports the empty system with 1. Neither touches x.
    Sx2Ref empty = f;
    empty.neq = 0;
    EXPECT_EQ(sx2_solve_diag_rhs1(empty, 1, x.data(), false), 0);
    EXPECT_EQ(sx2_solve_diag_skip(empty, ex.data(), x.data(), false), 0);
    EXPECT_EQ(sx2_solve_diag_skip(empty, ex.data(), x.data(), true), 1);
    EXPECT_EQ(x, b);
    // j0 outside 1..n works as 1.
    std::vector<double> r1(b.size()), r0(b.size()), rn(b.size());
    sx2_solve_lower_cform(f, 1, b.data(), r1.data(), true, 1);
    sx2_solve_lower_cform(f, 1, b.data(), r0.data(), true, 0);
    sx2_solve_lower_cform(f, 1, b.data(), rn.data(), true, t.n + 1);
    EXPECT_EQ(r1, r0);
    EXPECT_EQ(r1, rn);
}

// A NaN compares false with everything, so a test for pivot <= 0 would let it through while a test
// for pivot > 0 rejects both values used here. The rejected equation becomes 0 and the others must
// stay finite enough to hold no NaN.
TEST(OneVectorSolve, NonPositiveOrNaNPivotRejectsItsColumn) {
    for (double bad : {-1.0, std::nan("")}) {
        TestFactor t = build_factor(grid2d(4), 256);
        factorize(t, SnllOptions{});
        Sx2Ref f = t.ref();
        const std::vector<i8> ex = exidiag_of(t);
        const i4 c = 6;
        const i4 s = f.owner(c);
        // The pivot is overwritten after the factorization, which means that iszero does not flag
        // it and the solve routines must notice it from its value. owner gives the supernode and c
        // - first the column inside it, counted from 0.
        f.block(s)[f.diag(s, c - f.first(s))] = bad;
        const std::vector<double> b = random_vec(t.n, 3);
        std::vector<double> x1 = b, x2 = b, x3(b.size());
        sx2_solve_lower_rhs1(f, 1, x1.data(), true);
        EXPECT_EQ(x1[c - 1], 0.0);
        // Both diagonal routines must start from the forward result, so x2 drops its earlier copy
        // of b.
        x2 = x1;
        sx2_solve_diag_rhs1(f, 1, x1.data(), true);
        sx2_solve_diag_skip(f, ex.data(), x2.data(), true);
        EXPECT_EQ(x1[c - 1], 0.0);
        EXPECT_EQ(x2[c - 1], 0.0);
        sx2_solve_upper_rhs1(f, 1, x1.data(), true);
        EXPECT_EQ(x1[c - 1], 0.0);
        sx2_solve_lower_cform(f, 1, b.data(), x3.data(), true);
        EXPECT_EQ(x3[c - 1], 0.0);
        // A single product with the NaN pivot would spread through the backward sweep into other
        // entries.
        for (double v : x1) EXPECT_FALSE(std::isnan(v));
    }
}

TEST(BlockSolve, WithoutSupernodesOnlyFlaggedEquationsAreCleared) {
    TestFactor t = build_factor(grid2d(3), 256);
    // Index 4 is equation 5. The value -1 has its low bit set, the bit that tests further down
    // read as "dropped".
    t.iszero[4] = -1;
    Sx2Ref f = t.ref();
    // With no supernodes the sweep has no block to work on, so what remains visible is the
    // clearing of flagged equations. The matrix is never factorized, as no factor value is needed.
    f.ns = 0;
    std::vector<double> x = random_vec(t.n * 2, 1), x0 = x;
    ASSERT_EQ(sx2_solve_lower_blas(f, false, 2, x.data(), t.n, true), 0);
    for (i4 j = 0; j < t.n; ++j)
        for (i4 k = 0; k < 2; ++k) EXPECT_EQ(x[k * t.n + j], j == 4 ? 0.0 : x0[k * t.n + j]);
    // The timed inverse of no supernode: its start line and nine totals of 0.0.
    const std::string out = kx::test::captured(
        [&] { EXPECT_EQ(supernodal_sx2_invmf_omp(f, true, {}, InvmfSizes{}).status, InvStatus::done); });
    // rfind with position 0 can match only at the start, so this tests a prefix. The timings are
    // 0.0 because no work is done, which makes the text predictable.
    EXPECT_EQ(out.rfind("start supernodal_sx2_invmf_omp()\ntpanel  (root panel potri)          0.0\n", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 10);
}

/// Solutions of the block X in factor order, both orientations and strided, against the
/// dense reference, by the given solve sequence.
template <class Solve>
void check_blocks(const Case& c0, Solve&& solve) {
    // A mutable view needs a factor that is not const, hence the copy.
    Case c = c0;
    Sx2Ref f = c.t.ref();
    const i4 n = c.t.n, nrhs = 9;
    std::vector<std::vector<double>> b(nrhs), ref(nrhs);
    // The right-hand sides get different seeds, so a solve that mixed up two of them would be
    // seen.
    for (i4 k = 0; k < nrhs; ++k) {
        b[k] = random_vec(n, 40 + k);
        ref[k] = zmul(c.z, b[k]);
    }
    for (bool trans : {false, true}) {
        SCOPED_TRACE(trans ? "row-interleaved" : "column layout");
        // A section of a larger array: every second row, rows padded.
        const i8 rows = trans ? nrhs : n, cols = trans ? n : nrhs;
        // For n = 23 in column layout ld is 49: the block uses rows 0, 2, ..., 44 of each column,
        // and the odd rows and rows 46 to 48 are padding. The padding holds -5.0 from the start.
        const i8 ld = 2 * rows + 3;
        std::vector<double> big(static_cast<std::size_t>(ld * cols), -5.0);
        Block2 x = Block2::strided(big.data(), rows, cols, 2, ld);
        for (i4 j = 1; j <= n; ++j)
            for (i4 k = 1; k <= nrhs; ++k) (trans ? x(k, j) : x(j, k)) = b[k - 1][j - 1];
        // The callable must leave the solution in x itself, whatever storage it works in.
        solve(f, trans, nrhs, x);
        for (i4 k = 1; k <= nrhs; ++k) {
            std::vector<double> col(static_cast<std::size_t>(n));
            for (i4 j = 1; j <= n; ++j) col[j - 1] = trans ? x(k, j) : x(j, k);
            EXPECT_LE(max_abs_diff(col, ref[k - 1]), 1e-10) << k;
        }
        // The test for padding is the complement of the strided section: a row at or past 2 *
        // rows, or an odd one. A routine that took the stride as 1 would write there.
        for (i8 i = 0; i < static_cast<i8>(big.size()); ++i)
            if (i % ld >= 2 * rows || (i % ld) % 2 == 1) {
                ASSERT_EQ(big[i], -5.0) << "touched outside the section";
            }
    }
}

// These kernels take a strided view, so they run directly on the section inside the larger array.
TEST(BlockSolve, ColumnByColumnKernelsInBothOrientations) {
    FOR_CASES(c) {
        check_blocks(c, [&](const Sx2Ref& f, bool trans, i4 nrhs, Block2 x) {
            ASSERT_EQ(sx2_solve_lower_2d(f, trans, nrhs, x, c.ldl), 0);
            ASSERT_EQ(sx2_solve_diag_2d(f, trans, nrhs, x, c.ldl), 0);
            ASSERT_EQ(sx2_solve_upper_2d(f, trans, nrhs, x, c.ldl), 0);
        });
    }
}

TEST(BlockSolve, BlockedKernelsWithDenseRoutines) {
    FOR_CASES(c) {
        check_blocks(c, [&](const Sx2Ref& f, bool trans, i4 nrhs, Block2 x) {
            // The blocked kernels take a contiguous block: work on a copy.
            const i4 n = f.neq;
            // The leading dimension is larger than the block needs, by one or by two, so a kernel
            // that used n or nrhs in its place would read wrong elements.
            const i4 ld = trans ? nrhs + 1 : n + 2;
            std::vector<double> w(static_cast<std::size_t>(ld) * (trans ? n : nrhs), 0.0);
            // Addresses by equation j and right-hand side k, both from 1, hide the orientation:
            // transposed storage keeps the right-hand sides of one equation next to each other.
            auto at = [&](i4 j, i4 k) -> double& {
                return trans ? w[static_cast<std::size_t>(j - 1) * ld + (k - 1)] : w[static_cast<std::size_t>(k - 1) * ld + (j - 1)];
            };
            for (i4 j = 1; j <= n; ++j)
                for (i4 k = 1; k <= nrhs; ++k) at(j, k) = trans ? x(k, j) : x(j, k);
            ASSERT_EQ(sx2_solve_lower_blas(f, trans, nrhs, w.data(), ld, c.ldl), 0);
            // The view gets extents of 0, so the diagonal step takes its loop bounds from f and
            // nrhs and uses the view only for start, stride and leading dimension.
            ASSERT_EQ(sx2_solve_diag_2d(f, trans, nrhs, Block2::strided(w.data(), 0, 0, 1, ld), c.ldl), 0);
            ASSERT_EQ(sx2_solve_upper_blas(f, trans, nrhs, w.data(), ld, c.ldl), 0);
            for (i4 j = 1; j <= n; ++j)
                for (i4 k = 1; k <= nrhs; ++k) (trans ? x(k, j) : x(j, k)) = at(j, k);
        });
    }
}

TEST(BlockSolve, EntryRulesAndFlaggedEquations) {
    TestFactor t = build_factor(random_spd(9, 1.0, 8), 2);  // one packed root of 5 panels
    factorize(t, SnllOptions{});
    Sx2Ref f = t.ref();
    // The rest of the test is about the packed root, so it stops here if the layout was built in
    // another form.
    ASSERT_TRUE(f.packed(1));
    std::vector<double> x = random_vec(t.n * 3, 2), x0 = x;
    Block2 v(x.data(), t.n, 3);
    EXPECT_EQ(sx2_solve_lower_2d(f, false, 0, v, true), 1);
    EXPECT_EQ(sx2_solve_upper_2d(f, false, 0, v, true), 1);
    // The form is looked at before the count: a Cholesky factor has no diagonal step and returns 0
    // even for no right-hand sides, while the LDL form refuses the count with 1.
    EXPECT_EQ(sx2_solve_diag_2d(f, false, 0, v, false), 0);
    EXPECT_EQ(sx2_solve_diag_2d(f, false, 0, v, true), 1);
    EXPECT_EQ(sx2_solve_lower_blas(f, false, 0, x.data(), t.n, true), 1);
    EXPECT_EQ(sx2_solve_upper_blas(f, false, 0, x.data(), t.n, true), 1);
    EXPECT_EQ(x, x0);
    // A flagged equation inside the packed root (unit pivot, empty row and column) is 0
    // in every right-hand side and passes nothing on.
    const i4 k = 4;
    // The same seed gives the matrix used above. Row and column 4 are then cleared and the pivot
    // set to 1, which cuts equation 4 off from the rest.
    Mat<double> a = random_spd(9, 1.0, 8);
    for (i4 i = 1; i <= 9; ++i)
        if (i != k) a(i, k) = a(k, i) = 0.0;
    a(k, k) = 1.0;
    // The layout is built from the dense matrix and the values are loaded afterwards. Building it
    // from the matrix with the zeros could separate equation 4 from the root, and the flag inside
    // the packed root would not be tested.
    TestFactor tf = build_factor(random_spd(9, 1.0, 8), 2);
    tf.load(a);
    factorize(tf, SnllOptions{});
    // The flag is set by hand after the factorization, because a unit pivot is acceptable and
    // gives no reason to drop the equation.
    tf.iszero[k - 1] = -1;
    std::vector<char> keep(9, 1);
    keep[k - 1] = 0;
    // The reference leaves equation 4 out, so its row and column of z are zero and the expected
    // solution there is 0 as well.
    const Mat<double> z = dense_ginverse(a, keep);
    Sx2Ref g = tf.ref();
    for (bool trans : {false, true}) {
        std::vector<double> w(9 * 2);
        auto at = [&](i4 j, i4 r) -> double& { return trans ? w[(j - 1) * 2 + (r - 1)] : w[(r - 1) * 9 + (j - 1)]; };
        std::vector<double> b1 = random_vec(9, 71), b2 = random_vec(9, 72);
        for (i4 j = 1; j <= 9; ++j) at(j, 1) = b1[j - 1], at(j, 2) = b2[j - 1];
        const i4 ld = trans ? 2 : 9;
        sx2_solve_lower_blas(g, trans, 2, w.data(), ld, true);
        sx2_solve_diag_2d(g, trans, 2, Block2::strided(w.data(), 0, 0, 1, ld), true);
        sx2_solve_upper_blas(g, trans, 2, w.data(), ld, true);
        const std::vector<double> r1 = zmul(z, b1);
        // The first right-hand side is compared in full; for the second only the flagged equation
        // is looked at, since each right-hand side must be cleared.
        for (i4 j = 1; j <= 9; ++j) {
            EXPECT_NEAR(at(j, 1), r1[j - 1], 1e-12) << j;
            if (j == k) {
                EXPECT_EQ(at(j, 2), 0.0);
            }
        }
    }
}

// ---------------------------------------------------------------- masked triangular solve
TEST(MaskedTriangularSolve, EqualsTheReducedSystem) {
    // The sizes differ so that a mix-up of m and n shows. The triangle has order 5 from the left
    // and 4 from the right.
    const i4 m = 5, n = 4;
    std::mt19937 g(3);
    std::uniform_real_distribution<double> u(-1, 1);
    for (char side : {'L', 'R'})
        for (char uplo : {'U', 'L'})
            for (char ta : {'N', 'T'})
                for (char dg : {'N', 'U'})
                    for (double alpha : {1.0, -0.5}) {
                        SCOPED_TRACE(testing::Message() << side << uplo << ta << dg << " alpha=" << alpha);
                        const i4 na = side == 'L' ? m : n;
                        std::vector<double> a(na * na), b(m * n);
                        for (double& v : a) v = u(g);
                        // Diagonal values from 1 to 3 over off-diagonals below 1 in size keep the
                        // small system well conditioned, so tight tolerances hold.
                        for (i4 i = 0; i < na; ++i) a[i * na + i] = 2.0 + u(g);
                        for (double& v : b) v = u(g);
                        // No mask: the dense routine.
                        std::vector<i4> none(na, 0), mask(na, 0);
                        std::vector<double> b1 = b, b2 = b;
                        // A mask of zeros excludes nothing, and the result must then match the
                        // dense routine for all 32 combinations of side, triangle, transposition,
                        // diagonal and alpha.
                        dtrsm_masked(side, uplo, ta, dg, m, n, alpha, a.data(), na, b1.data(), m, none.data());
                        la::dtrsm(side, uplo, ta, dg, m, n, alpha, a.data(), na, b2.data(), m);
                        EXPECT_LE(max_abs_diff(b1, b2), 1e-13);
                        // Unknown 3 masked: the others solve the system without it.
                        const i4 q = 3;
                        mask[q - 1] = 1;
                        std::vector<double> bm = b;
                        dtrsm_masked(side, uplo, ta, dg, m, n, alpha, a.data(), na, bm.data(), m, mask.data());
                        std::vector<double> ar, br;
                        // Leaves out row and column 3 of the triangle, which stays triangular with
                        // order na - 1. Of b only one direction shrinks: from the left 5 x 4
                        // becomes 4 x 4, from the right it becomes 5 x 3.
                        for (i4 j = 1; j <= na; ++j)
                            for (i4 i = 1; i <= na; ++i)
                                if (i != q && j != q) ar.push_back(a[(j - 1) * na + (i - 1)]);
                        const i4 mr = side == 'L' ? m - 1 : m, nr = side == 'L' ? n : n - 1;
                        for (i4 j = 1; j <= n; ++j)
                            for (i4 i = 1; i <= m; ++i)
                                if (!(side == 'L' ? i == q : j == q)) br.push_back(b[(j - 1) * m + (i - 1)]);
                        la::dtrsm(side, uplo, ta, dg, mr, nr, alpha, ar.data(), na - 1, br.data(), mr);
                        // Counts through the reduced solution, which was filled in the same column
                        // order with the same entries left out, so it advances only at unmasked
                        // positions.
                        std::size_t at = 0;
                        for (i4 j = 1; j <= n; ++j)
                            for (i4 i = 1; i <= m; ++i) {
                                const double got = bm[(j - 1) * m + (i - 1)];
                                if (side == 'L' ? i == q : j == q) {
                                    // Side R, lower, transposed: the masked column keeps alpha
                                    // times its value when it is reached (after the updates of
                                    // the columns before it).
                                    double keep = 0.0;
                                    // The expected value is alpha * b(i,3) - a(3,1) * x(i,1) -
                                    // a(3,2) * x(i,2). The solved columns 1 and 2 are taken from
                                    // the result itself. In the other combinations the masked
                                    // entries must be zero.
                                    if (side == 'R' && uplo == 'L' && ta == 'T') {
                                        keep = alpha * b[(j - 1) * m + (i - 1)];
                                        for (i4 k = 1; k < q; ++k) keep -= a[(k - 1) * na + (q - 1)] * bm[(k - 1) * m + (i - 1)];
                                    }
                                    EXPECT_NEAR(got, keep, 1e-13);
                                } else {
                                    EXPECT_NEAR(got, br[at++], 1e-12);
                                }
                            }
                    }
}

TEST(MaskedTriangularSolve, ArgumentRules) {
    std::vector<double> a(4, 1.0), b(4, 3.0);
    std::vector<i4> mask(2, -1);
    // Lower-case letters are accepted. With alpha = 0 the result is zero whatever the mask says,
    // here one that excludes both unknowns.
    dtrsm_masked('l', 'l', 'n', 'n', 2, 2, 0.0, a.data(), 2, b.data(), 2, mask.data());
    EXPECT_EQ(b, std::vector<double>(4, 0.0));
    // With m = 0 there is nothing to solve, so the call returns before it would read the mask,
    // which may then be null.
    dtrsm_masked('L', 'L', 'N', 'N', 0, 2, 1.0, a.data(), 2, b.data(), 2, nullptr);
    // Parameters are numbered as in the BLAS argument list, where the leading dimension of a is
    // the ninth. It is 1 here, but a triangle of order 2 needs at least 2.
    kx::test::expect_stop([&] { dtrsm_masked('L', 'L', 'N', 'N', 2, 2, 1.0, a.data(), 1, b.data(), 2, mask.data()); },
                          " ** On entry to DTRSM parameter number  9 had an illegal value");
    kx::test::expect_stop([&] { dtrsm_masked('X', 'L', 'N', 'N', 2, 2, 1.0, a.data(), 2, b.data(), 2, mask.data()); },
                          " ** On entry to DTRSM parameter number  1 had an illegal value");
    // From the right the triangle has order n = 2, so its leading dimension of 2 is enough. That
    // of b is too small for m = 3 rows, and it is argument 11.
    kx::test::expect_stop([&] { dtrsm_masked('R', 'L', 'N', 'N', 3, 2, 1.0, a.data(), 2, b.data(), 2, mask.data()); },
                          " ** On entry to DTRSM parameter number 11 had an illegal value");
}

// ---------------------------------------------------------------- blocked solve task
/// The upper triangle of a (caller's numbering) in compressed rows.
struct Csr {
    // Row starts and column indices count from 1. The matrix with rows (2, 1) and (1, 3) gives ia
    // = 1, 3, 4 and ja = 1, 2, 2.
    std::vector<i4> ia{1}, ja;
    std::vector<double> v;
    explicit Csr(const Mat<double>& a) {
        const i4 n = static_cast<i4>(a.rows());
        for (i4 i = 1; i <= n; ++i) {
            // The row starts at the diagonal, which is stored even when it is zero; every other
            // entry is stored only if nonzero.
            for (i4 j = i; j <= n; ++j)
                if (a(i, j) != 0.0 || i == j) ja.push_back(j), v.push_back(a(i, j));
            ia.push_back(static_cast<i4>(ja.size()) + 1);
        }
    }
};

/// Minimum-degree order, analysis and factorization of c in st (panel size p).
i4 factorize_state(Csr& c, i4 n, i4 p, i4 ftype, kolt_state& st) {
    // The defaults must be set first, as a later reset could undo the two settings below.
    kolt_reset_defaults(st);
    st.iparm(slot::panel) = p;
    st.iparm(slot::factor_type) = ftype;
    i4 rank = 0;
    // The three steps depend on each other through st: the analysis needs the order, and the
    // factorization needs the layout of the analysis. The first nonzero code ends the chain and is
    // returned.
    if (i4 e = kolt_order_i4(n, c.ia.data(), c.ja.data(), 1, nullptr, nullptr, 0, st)) return e;
    if (i4 e = kolt_symfac_i4(n, c.ia.data(), c.ja.data(), 0, st)) return e;
    return kolt_numfac_i4(n, c.ia.data(), c.ja.data(), c.v.data(), rank, nullptr, 0, st);
}

// Checks that the permutation stays inside the solver: right-hand sides and solutions are in the
// caller's numbering, while the factor is in its own.
TEST(BlockedSolveTask, SolvesInTheCallersOrder) {
    struct M {
        const char* name;
        Mat<double> a;
    };
    const M ms[] = {{"grid", grid2d(6)}, {"mme", mixed_model(200, 4, 3, 20, 7)}, {"dense", random_spd(12, 1.0, 2)}};
    for (const M& mc : ms)
        for (i4 ftype : {1, 2})
            for (bool trans : {false, true}) {
                SCOPED_TRACE(testing::Message() << mc.name << " type=" << ftype << " trans=" << trans);
                const i4 n = static_cast<i4>(mc.a.rows());
                Csr c(mc.a);
                kolt_state st;
                ASSERT_EQ(factorize_state(c, n, 2, ftype, st), ERR_OK);
                std::vector<char> keep(n);
                // iszero is stored in factor order, so the caller's index goes through iperm
                // first. An odd value means the equation was dropped.
                for (i4 i = 1; i <= n; ++i) keep[i - 1] = !(((*st.iszero)((*st.iperm)(i))) & 1);
                const Mat<double> z = dense_ginverse(mc.a, keep);
                const i4 nrhs = 2;
                // The arrays are larger than the system. For n = 12 the column layout has 13 rows
                // and 3 columns, the transposed one 2 rows and 13 columns, which leaves places
                // outside the solutions to check.
                const i8 rows = trans ? nrhs : n + 1, cols = trans ? n + 1 : nrhs + 1;
                // X starts at 4.0, so entries that must become zero cannot pass by chance.
                std::vector<double> bb = random_vec(rows * cols, 9), xx(static_cast<std::size_t>(rows * cols), 4.0);
                ConstBlock2 b(bb.data(), rows, cols);
                Block2 x(xx.data(), rows, cols);
                ASSERT_EQ(kolt_msolve_trsm(trans, nrhs, b, x, 0, st), ERR_OK);
                for (i4 k = 1; k <= nrhs; ++k) {
                    std::vector<double> bk(n), xk(n);
                    for (i4 j = 1; j <= n; ++j) {
                        bk[j - 1] = trans ? b(k, j) : b(j, k);
                        xk[j - 1] = trans ? x(k, j) : x(j, k);
                    }
                    EXPECT_LE(max_abs_diff(xk, zmul(z, bk)), 1e-10);
                }
                // Outside the solutions X is zero.
                for (i8 j = 1; j <= cols; ++j)
                    for (i8 i = 1; i <= rows; ++i)
                        if (trans ? (i > nrhs || j > n) : (i > n || j > nrhs)) {
                            EXPECT_EQ(x(i, j), 0.0);
                        }
                // Extents that differ or are too small: 5, X untouched; nrhs 0: 13, X zero.
                std::vector<double> x2(static_cast<std::size_t>(rows * cols), 4.0);
                EXPECT_EQ(kolt_msolve_trsm(trans, nrhs, b, Block2(x2.data(), rows, cols - 1), 0, st), ERR_SIZE);
                // Nine right-hand sides exceed the 3 columns, or the 2 rows when transposed, so
                // this is a size error although both extents agree.
                EXPECT_EQ(kolt_msolve_trsm(trans, 9, b, Block2(x2.data(), rows, cols), 0, st), ERR_SIZE);
                EXPECT_EQ(x2, std::vector<double>(x2.size(), 4.0));
                EXPECT_EQ(kolt_msolve_trsm(trans, 0, b, Block2(x2.data(), rows, cols), 0, st), ERR_SOLUTION);
                // Unlike a size error, a count of zero is refused only after X has been cleared.
                EXPECT_EQ(x2, std::vector<double>(x2.size(), 0.0));
                if (ftype == 2 && !trans) {
                    // The print level 3 makes the call report its settings and steps. The text is
                    // compared for one combination only, as a further run would just change the
                    // numbers in it.
                    const std::string out = kx::test::captured([&] { kolt_msolve_trsm(trans, nrhs, b, x, 3, st); });
                    EXPECT_EQ(out,
                              " multiple-solution -----\n   nrhs       =     2\n   trans      =     F\n   rows order = "
                              "        " +
                                  std::to_string(rows) + "\n   cols order =          3\n - lower solution\n - diagonal "
                                                         "solution\n - upper solution\n");
                }
                // After an inversion the factor's storage holds the inverse, and solving with it
                // would give wrong numbers. The status alone must stop the call, so it is set by
                // hand here.
                st.iparm(slot::status) = STAT_INV;
                EXPECT_EQ(kolt_msolve_trsm(trans, nrhs, b, x, 0, st), ERR_STEP);
            }
}

TEST(SparseInverseTask, InPlaceInverseAndAFailureThatKeepsTheFactor) {
    for (i4 p : {2, 256}) {
        SCOPED_TRACE(p);
        const Mat<double> a = mixed_model(200, 4, 3, 20, 5);
        const i4 n = static_cast<i4>(a.rows());
        Csr c(a);
        kolt_state st;
        // The order of the steps below matters: a failing inversion, the same inversion with the
        // pivot restored, then a new factorization and a solve, each on the state the one before
        // left.
        ASSERT_EQ(factorize_state(c, n, p, 2, st), ERR_OK);
        std::vector<char> keep(n);
        for (i4 i = 1; i <= n; ++i) keep[i - 1] = !(((*st.iszero)((*st.iperm)(i))) & 1);
        const Mat<double> z = dense_ginverse(a, keep);
        // An exact zero pivot in a root block of two or more columns: refused before the
        // factor is touched.
        Sx2Ref f = sx2_ref(st);
        i4 root = 0;
        // Searches from the last supernode back for a root, which has no rows below its block. It
        // needs a second column that is not flagged, because a flagged pivot may be zero without
        // making the inversion fail.
        for (i4 s = f.ns; s >= 1 && !root; --s)
            if (f.nrows(s) < 1 && f.width(s) >= 2 && !f.zero(f.first(s) + 1)) root = s;
        ASSERT_GT(root, 0);
        // A reference into the factor itself, so that the pivot can be set to zero and put back
        // without a new factorization.
        double& piv = f.block(root)[f.diag(root, 1)];
        const double saved = piv;
        piv = 0.0;
        // Taken after the zero was written, so the comparison below is with the factor as the
        // failing call received it.
        const std::vector<double> before = st.ELNZ->vec();
        // The inversion writes its result over the values it is given. A copy keeps c.v for the
        // comparison after the failure.
        std::vector<double> zv = c.v;
        EXPECT_EQ(kolt_spinv_i4(n, c.ia.data(), c.ja.data(), zv.data(), 0, st), ERR_INVERSION);
        // The status still says factorized, so the caller may go on using the factor after the
        // failure.
        EXPECT_EQ(st.status(), STAT_NUM);
        EXPECT_EQ(st.ELNZ->vec(), before);
        EXPECT_EQ(zv, c.v);
        piv = saved;
        ASSERT_EQ(kolt_spinv_i4(n, c.ia.data(), c.ja.data(), zv.data(), 0, st), ERR_OK);
        EXPECT_EQ(st.status(), STAT_INV);
        // zv follows the compressed upper rows, so entry k of row i is the inverse at (i, ja[k]),
        // in the caller's numbering and without a permutation.
        for (i4 i = 1; i <= n; ++i)
            for (i4 k = c.ia[i - 1]; k < c.ia[i]; ++k) EXPECT_NEAR(zv[k - 1], z(i, c.ja[k - 1]), 1e-10) << i;
        // Factorized again from the values it kept, the solver solves as before.
        i4 rank = 0;
        // No values are passed: the state must have kept its own, since the inverse now fills the
        // factor's storage.
        ASSERT_EQ(kolt_refactorize(n, c.ia.data(), c.ja.data(), rank, 0, st), ERR_OK);
        const std::vector<double> b = random_vec(n, 8);
        std::vector<double> x(n), bb = b;
        ASSERT_EQ(kolt_solve(strided(bb), strided(x), st), ERR_OK);
        EXPECT_LE(max_abs_diff(x, zmul(z, b)), 1e-10);
    }
}

// ---------------------------------------------------------------- inverse forms
/// Every stored element of the inverse form's result against the dense (g-)inverse.
template <class Form>
void check_inverse_form(const Mat<double>& a, i4 p, bool ldl, const InvmfOptions& o, Form&& form, i4 maxw = 1 << 30) {
    // Like the other inverse check, the result replaces the factor in t, so the kept equations and
    // z are taken before form runs. The work sizes must come from the same options that form
    // receives.
    TestFactor t = build_factor(a, p, maxw);
    SnllOptions so;
    so.ldl = ldl;
    factorize(t, so);
    Sx2Ref f = t.ref();
    const Mat<double> z = dense_ginverse(a, kept(t));
    const InvmfResult r = form(f, o, sx2_invmf_work_sizes(f, o));
    ASSERT_EQ(r.status, InvStatus::done);
    const double tol = 1e-10 * std::max(1.0, max_abs(z));
    for (i4 j = 1; j <= t.n; ++j)
        for (i4 i = j; i <= t.n; ++i)
            if (t.stored(i, j)) { EXPECT_NEAR(t.get(i, j), z(i, j), tol) << i << "," << j; }
}

// Four option sets, three panel sizes and five matrices give 60 calls of form. The limits lie both
// above and below the orders used, and maxw of 4 or 10 adds supernodes with rows below them.
template <class Form>
void sweep_inverse_cases(bool ldl, Form&& form) {
    struct Opt {
        i4 limC, blksz, spdopt;
    };
    const Opt opts[] = {{8192, 256, 0}, {2, 3, 0}, {2, 2, 1}, {3, 3, 1}};
    for (const Opt& op : opts)
        for (i4 p : {2, 3, 256}) {
            SCOPED_TRACE(testing::Message() << "limC=" << op.limC << " blksz=" << op.blksz << " spdopt=" << op.spdopt
                                            << " p=" << p);
            const InvmfOptions o{op.limC, op.blksz, op.spdopt};
            check_inverse_form(random_spd(60, 0.06, 5), p, ldl, o, form);
            check_inverse_form(grid2d(6), p, ldl, o, form, 4);
            check_inverse_form(mixed_model(300, 5, 4, 30, 29), p, ldl, o, form);
            check_inverse_form(random_spd(17, 1.0, 6), p, ldl, o, form);
            check_inverse_form(random_spd(30, 1.0, 7), p, ldl, o, form, 10);
        }
}

TEST(InverseForms, ComputedPositionsEqualDenseInverse) {
    sweep_inverse_cases(true, [](const Sx2Ref& f, const InvmfOptions& o, const InvmfSizes& z) {
        // This form needs an LDL factor, and the flag passed here must agree with the one the
        // sweep factorized with.
        return supernodal_sx2_invmf_v1(f, true, o, z);
    });
}

TEST(InverseForms, CholeskyFactorEqualsDenseInverse) {
    sweep_inverse_cases(false, [](const Sx2Ref& f, const InvmfOptions& o, const InvmfSizes& z) {
        // The Cholesky variant has the opposite rule: its flag must be false.
        return supernodal_sx2_invmf_chol(f, false, o, z);
    });
}

TEST(InverseForms, TimedSweepEqualsDenseInverseAndReports) {
    kx::test::TempDir dir;
    // The timed sweep writes its detail lines to unit 100, so that unit must be open before the
    // first call. The totals go to standard output and are captured.
    io::open(100, dir.file("times.txt"));
    std::string out;
    i4 nsweeps = 0;
    out = kx::test::captured([&] {
        sweep_inverse_cases(true, [&](const Sx2Ref& f, const InvmfOptions& o, const InvmfSizes& z) {
            // Counted here rather than fixed, so the checks on the output still hold when the
            // sweep gets more cases.
            ++nsweeps;
            return supernodal_sx2_invmf_omp(f, true, o, z);
        });
    });
    // Closing the unit brings buffered lines into the file before it is read back.
    io::close(100);
    // Per sweep: the start line and nine totals.
    std::istringstream lines(out);
    std::string line;
    i4 starts = 0, totals = 0;
    // Both lines are matched from their first character; the totals line by a prefix, since its
    // time differs from run to run.
    while (std::getline(lines, line)) {
        if (line == "start supernodal_sx2_invmf_omp()") ++starts;
        if (line.rfind("tstep5  (adjust Z1 )         ", 0) == 0) ++totals;
    }
    EXPECT_EQ(starts, nsweeps);
    EXPECT_EQ(totals, nsweeps);
    std::ifstream in(dir.file("times.txt"));
    i4 nlines = 0;
    while (std::getline(in, line)) {
        ++nlines;
        // Each line has fixed fields and thus a length of 114 characters; a number that outgrew
        // its field would change it.
        EXPECT_EQ(line.size(), 10u + 14u + 90u) << line;
    }
    // A sweep over several supernodes writes more than one line, so the total must exceed the
    // number of sweeps.
    EXPECT_GT(nlines, nsweeps);
}

TEST(InverseForms, Refusals) {
    TestFactor t = build_factor(random_spd(5, 1.0, 1), 256);
    factorize(t, SnllOptions{});
    const InvmfSizes z = sx2_invmf_work_sizes(t.ref(), InvmfOptions{});
    const std::vector<double> before = t.elnz;
    // The two calls show opposite rules: the first form wants the flag true, the second wants it
    // false, and both report not_ldl.
    EXPECT_EQ(supernodal_sx2_invmf_v1(t.ref(), false, {}, z).status, InvStatus::not_ldl);
    EXPECT_EQ(supernodal_sx2_invmf_chol(t.ref(), true, {}, z).status, InvStatus::not_ldl);
    std::string out = kx::test::captured(
        [&] { EXPECT_EQ(supernodal_sx2_invmf_omp(t.ref(), false, {}, z).status, InvStatus::not_ldl); });
    // The start line is printed before the flag is checked, so even a refused call leaves exactly
    // that line and no totals.
    EXPECT_EQ(out, "start supernodal_sx2_invmf_omp()\n");
    EXPECT_EQ(t.elnz, before);
    // A single equation from a Cholesky factor: 1/l^2; l = 0 stays 0.
    Mat<double> one(1, 1, 4.0);
    TestFactor t1 = build_factor(one, 256);
    factorize(t1, SnllOptions{true, false});
    supernodal_sx2_invmf_chol(t1.ref(), false, {}, sx2_invmf_work_sizes(t1.ref(), {}));
    // The matrix value 4 has the factor l = 2, and 1 / (2 * 2) = 0.25.
    EXPECT_DOUBLE_EQ(t1.elnz[0], 0.25);
    // The call above replaced the factor by the inverse, so the element is set anew. A zero stands
    // for a dropped equation and must not be divided by.
    t1.elnz[0] = 0.0;
    supernodal_sx2_invmf_chol(t1.ref(), false, {}, sx2_invmf_work_sizes(t1.ref(), {}));
    EXPECT_EQ(t1.elnz[0], 0.0);
    EXPECT_EQ(kolt_one(), 1);
}

/// Block-packed copy of the lower triangle of l (block b).
std::vector<double> packed_of(const Mat<double>& l, i4 b) {
    // E is the number of block rows. Only the lower block triangle is stored, in whole blocks: n =
    // 3 and b = 2 give E = 2 and 3 blocks of 4 values, with the unused places left at zero.
    const i4 n = static_cast<i4>(l.rows()), E = (n + b - 1) / b;
    std::vector<double> pk(static_cast<std::size_t>(b) * b * E * (E + 1) / 2, 0.0);
    for (i4 j = 1; j <= n; ++j)
        for (i4 i = j; i <= n; ++i) pk[packed_offset(i, j, b, E)] = l(i, j);
    return pk;
}

TEST(PackedBlocks, InversesProductsAndPositions) {
    // The orders include one, two and more blocks, with the last block either full or holding a
    // single row.
    for (i4 n : {2, 3, 4, 5, 7, 9}) {
        const i4 b = 2, E = (n + b - 1) / b;
        SCOPED_TRACE(n);
        const Mat<double> a = random_spd(n, 1.0, 50 + n);
        const Mat<double> z = dense_ginverse(a, std::vector<char>(n, 1));
        std::vector<double> p1 = packed_of(dense_chol(a), b), p2 = p1, w(b * b);
        // This routine returns no code and stops the program on failure; the next one reports
        // through its return value. Both overwrite the Cholesky factor with the inverse, so each
        // gets its own copy.
        packed_potri_tiled(n, E, b, p1.data());
        EXPECT_EQ(packed_potri_lower(n, p2.data(), E, b, w.data()), 0);
        for (i4 j = 1; j <= n; ++j)
            for (i4 i = j; i <= n; ++i) {
                EXPECT_NEAR(p1[packed_offset(i, j, b, E)], z(i, j), 1e-11);
                EXPECT_NEAR(p2[packed_offset(i, j, b, E)], z(i, j), 1e-11);
            }
        // Products with the block-packed symmetric a.
        const std::vector<double> s = packed_of(a, b);
        // The leading dimensions differ from n and from each other, so a routine that confuses
        // them reads or writes the wrong column.
        const i4 m = 3, ldb = n + 1, ldz = n + 2;
        const std::vector<double> bm = random_vec(ldb * m, 3);
        // The results start at 9.0, which shows that the products replace their target and do not
        // add to it.
        std::vector<double> z1(ldz * m, 9.0), z2(n * m, 9.0), ref(n * m, 0.0);
        for (i4 k = 0; k < m; ++k)
            for (i4 i = 1; i <= n; ++i)
                for (i4 j = 1; j <= n; ++j) ref[k * n + i - 1] += a(i, j) * bm[k * ldb + j - 1];
        packed_symm_scaled(n, m, -2.0, s.data(), bm.data(), ldb, z1.data(), ldz, E, b);
        // The second product routine has no leading dimension for its input, so the columns are
        // first copied close together.
        std::vector<double> bc(n * m);
        for (i4 k = 0; k < m; ++k)
            for (i4 i = 0; i < n; ++i) bc[k * n + i] = bm[k * ldb + i];
        packed_symm_mult_v1(n, m, z2.data(), n, s.data(), E, b, bc.data());
        for (i4 k = 0; k < m; ++k)
            for (i4 i = 0; i < n; ++i) {
                EXPECT_NEAR(z1[k * ldz + i], -2.0 * ref[k * n + i], 1e-12);
                EXPECT_NEAR(z2[k * n + i], ref[k * n + i], 1e-12);
            }
        std::vector<double> z0(ldz * m, 9.0);
        // With a factor of zero the old 9.0 must be replaced by exact zeros, not scaled or left.
        packed_symm_scaled(n, m, 0.0, s.data(), bm.data(), ldb, z0.data(), ldz, E, b);
        for (i4 k = 0; k < m; ++k)
            for (i4 i = 0; i < n; ++i) EXPECT_EQ(z0[k * ldz + i], 0.0);
    }
    i4 pos = -1, ld = -1;
    // Three block rows of size 2, block (3, 2). Block column 1 takes 3 * 4 = 12 values. Block
    // column 2 starts at block (2, 2) and has leading dimension 2 * 2 = 4, so block (3, 2) begins
    // two rows further down, at 12 + 2 + 1 = 15.
    packed_block_position(3, 2, 3, 2, pos, ld);
    EXPECT_EQ(pos, 15);
    EXPECT_EQ(ld, 4);
    // Block (1, 2) lies above the diagonal and is not stored, which is reported as position 0 with
    // leading dimension 0.
    packed_block_position(3, 2, 1, 2, pos, ld);
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(ld, 0);
    i8 pos8 = -1, ld8 = -1;
    packed_block_position8(4, 5, 1, 1, pos8, ld8);
    EXPECT_EQ(pos8, 1);
    EXPECT_EQ(ld8, 20);
    // The first block column holds 2 * 50000 * 50000 values, so the next block starts at
    // 5000000001. That is beyond the range of a four-byte integer and needs the eight-byte form.
    packed_block_position8(2, 50000, 2, 2, pos8, ld8);
    EXPECT_EQ(pos8, 2LL * 50000 * 50000 + 1);
    // A singular diagonal block stops the tiled inverse.
    std::vector<double> sing = packed_of(dense_chol(random_spd(4, 1.0, 1)), 2);
    // Element (3, 3) is the first pivot of the second diagonal block, so the failure comes after a
    // block that can be inverted.
    sing[packed_offset(3, 3, 2, 2)] = 0.0;
    kx::test::expect_stop([&] { packed_potri_tiled(4, 2, 2, sing.data()); }, "ERROR: TRTRI");
}

TEST(PackedBlocks, AncestorGathersWithFourByteTable) {
    TestFactor t = build_factor(mixed_model(200, 4, 3, 20, 3), 2);
    factorize(t, SnllOptions{});
    Sx2Ref f = t.ref();
    // Pivot positions as in exidiag_of, counted from 1 but held in four bytes, which is enough as
    // long as the factor has fewer than 2^31 values.
    std::vector<i4> d4(t.n);
    for (i4 s = 1; s <= f.ns; ++s)
        for (i4 c = 0; c < f.width(s); ++c) d4[f.first(s) + c - 1] = static_cast<i4>(f.diag(s, c) + 1);
    for (i4 s = 1; s <= f.ns; ++s) {
        const i4 nr = static_cast<i4>(f.nrows(s));
        // A supernode without rows below has no ancestor block to gather.
        if (nr < 1) continue;
        // row0 counts from 1. R then points to the equation numbers of the nr rows below the
        // supernode, which select rows and columns of the block.
        const i4* R = f.bsub + (f.row0(s) - 1);
        std::vector<double> c1(nr * nr, 0.0), c2(nr * nr, 0.0);
        sx2_gather_ancestor_block(f, nr, R, c1.data());
        sx2_gather_ancestor_block_i4(f, d4.data(), nr, R, c2.data());
        EXPECT_EQ(c1, c2);
        const i4 b = 3, E = (nr + b - 1) / b;
        std::vector<i8> pd(nr);
        // Position of each diagonal element in the packed target, again from 1. The first two
        // packed gathers receive this table; the third works the positions out from E and b.
        for (i4 i = 0; i < nr; ++i) pd[i] = packed_offset(i + 1, i + 1, b, E) + 1;
        std::vector<double> p1(b * b * E * (E + 1) / 2, 0.0), p2 = p1, p3 = p1;
        sx2_gather_ancestor_packed(f, nr, R, p1.data(), pd.data());
        sx2_gather_ancestor_packed_i4(f, d4.data(), nr, R, p2.data(), pd.data());
        sx2_gather_ancestor_packed_v1(f, nr, R, p3.data(), E, b);
        // Gathering copies values without arithmetic, so the variants must agree exactly.
        EXPECT_EQ(p1, p2);
        EXPECT_EQ(p1, p3);
    }
}

// The in-block steps of the inverse sweep against the dense formulas: with L11 unit lower,
// D > 0 and X symmetric, Z1 = D^-1 + L11^-T X  gives  Z11 = L11^-T (D^-1 + X) L11^-1 (both
// triangles), and the right solve gives Z2 L11^-1; widths around the block size of 64.
TEST(InverseSteps, BlockStepsAgainstDenseFormulas) {
    std::mt19937 g(test_seed("InverseSteps"));
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    for (i4 w : {1, 2, 7, 64, 65, 130, 200}) {
        const std::size_t W = static_cast<std::size_t>(w);
        // Column-major access with indices from 0. The matrix is taken by non-const reference,
        // which is why mul below copies its arguments.
        auto at = [W](std::vector<double>& m, i4 i, i4 j) -> double& { return m[static_cast<std::size_t>(j) * W + i]; };
        std::vector<double> L(W * W, 0.0), X(W * W), dinv(W), Linv(W * W, 0.0);
        for (i4 j = 0; j < w; ++j) {
            at(L, j, j) = 1.0;
            // Dividing by the root of w keeps the inverse of L from growing with the width, so one
            // kind of tolerance serves w = 1 as well as w = 200.
            for (i4 i = j + 1; i < w; ++i) at(L, i, j) = u(g) / std::sqrt(static_cast<double>(w));
            // The values lie between 2/3 and 1, so D is positive and far from singular.
            dinv[static_cast<std::size_t>(j)] = 1.0 / (1.0 + std::abs(u(g)));
            for (i4 i = j; i < w; ++i) at(X, i, j) = at(X, j, i) = u(g);
        }
        // L^-1 column by column (forward substitution)
        for (i4 c = 0; c < w; ++c)
            for (i4 i = 0; i < w; ++i) {
                // Solves L x = e_c from the top. No division is needed because the diagonal of L
                // is 1.
                double t = i == c ? 1.0 : 0.0;
                for (i4 k = 0; k < i; ++k) t -= at(L, i, k) * at(Linv, k, c);
                at(Linv, i, c) = t;
            }
        // Plain triple loop for A B or, with ta set, A' B. It shares no code with the routines
        // under test.
        auto mul = [&](const std::vector<double>& A, bool ta, const std::vector<double>& B) {
            std::vector<double> C(W * W, 0.0), Ac = A, Bc = B;
            for (i4 i = 0; i < w; ++i)
                for (i4 j = 0; j < w; ++j) {
                    double t = 0.0;
                    for (i4 k = 0; k < w; ++k) t += (ta ? at(Ac, k, i) : at(Ac, i, k)) * at(Bc, k, j);
                    at(C, i, j) = t;
                }
            return C;
        };
        std::vector<double> DX = X;
        for (i4 t = 0; t < w; ++t) at(DX, t, t) += dinv[static_cast<std::size_t>(t)];
        const std::vector<double> want = mul(mul(Linv, true, DX), false, Linv);
        // Z11 L11 equals L11^-T D^-1 + L11^-T X. Its first term is upper triangular with D^-1 on
        // the diagonal, so the Z1 formed here agrees with it on and below the diagonal only. The
        // step under test has to recover the rest from the symmetry of Z11.
        std::vector<double> Z1 = mul(Linv, true, X), mb(W * W);
        for (i4 t = 0; t < w; ++t) at(Z1, t, t) += dinv[static_cast<std::size_t>(t)];
        // The steps take the negated factor, so that removing the part of later columns becomes an
        // addition.
        for (std::size_t k = 0; k < W * W; ++k) mb[k] = -L[k];
        invmf_adjust_z1(w, mb.data(), Z1.data());
        double scale = 0.0, err = 0.0;
        for (std::size_t k = 0; k < W * W; ++k) {
            scale = std::max(scale, std::abs(want[k]));
            // The full square is compared, so a result that is right only in the lower triangle
            // fails.
            err = std::max(err, std::abs(Z1[k] - want[k]));
        }
        // The error is measured against the largest expected element and may grow with w: for w =
        // 200 the bound is 2e-10 times that element.
        EXPECT_LT(err, 1e-12 * w * scale) << "w = " << w;
        // Z2 (nr x w) := Z2 L11^-1
        const i4 nr = 37;
        // This block has nr rows and leading dimension nr, unlike the square matrices, so it is
        // addressed directly and not through at.
        std::vector<double> Z2(static_cast<std::size_t>(nr) * W), want2(Z2.size(), 0.0);
        for (double& v : Z2) v = u(g);
        for (i4 i = 0; i < nr; ++i)
            for (i4 j = 0; j < w; ++j) {
                double t = 0.0;
                // Multiplying by the explicit inverse from the right gives the reference for a
                // step that should reach the same result by substitution, in place.
                for (i4 k = 0; k < w; ++k) t += Z2[static_cast<std::size_t>(k) * nr + i] * at(Linv, k, j);
                want2[static_cast<std::size_t>(j) * nr + i] = t;
            }
        invmf_adjust_z2(nr, w, mb.data(), Z2.data());
        for (std::size_t k = 0; k < Z2.size(); ++k) EXPECT_NEAR(Z2[k], want2[k], 1e-12 * w) << "w = " << w;
    }
}

}  // namespace
}  // namespace kx::test::kolt
