// Solves with an LDL' factor in compressed rows, checked against A x = b for a factor
// computed densely in the test.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>

#include "fixtures/storage_fixture.hpp"

namespace kx::sparsem {
namespace {

/// Dense LDL' of an SPD matrix M (n x n): returns D and unit lower L.
void dense_ldl(const Mat<r8>& M, Vec<r8>& D, Mat<r8>& L) {
    // Works column by column, because column j needs the finished columns before it. It reads the
    // diagonal and lower triangle of M and divides by each pivot, so pivots must not be zero. For
    // ((2, 1), (1, 4.5)) it gives D1 = 2, L(2,1) = 1 / 2 = 0.5 and D2 = 4.5 - 0.25 * 2 = 4.
    const i8 n = M.rows();
    D.resize(n);
    L.resize(n, n);
    for (i8 j = 1; j <= n; ++j) {
        r8 d = M(j, j);
        for (i8 k = 1; k < j; ++k) d -= L(j, k) * L(j, k) * D(k);
        D(j) = d;
        L(j, j) = 1.0;
        for (i8 i = j + 1; i <= n; ++i) {
            r8 s = M(i, j);
            for (i8 k = 1; k < j; ++k) s -= L(i, k) * L(j, k) * D(k);
            L(i, j) = s / d;
        }
    }
}

/// The factor in compressed rows: row i = D_i, then L(j, i) for j > i (non-zero),
/// off-diagonal slots in a shuffled order.
template <class P>
ija_matrix<P> factor_rows(const Vec<r8>& D, const Mat<r8>& L, unsigned seed) {
    const i4 n = static_cast<i4>(D.size());
    std::mt19937 rng(seed);
    ija_matrix<P> F;
    F.n = n;
    std::vector<i4> ja;
    std::vector<r8> a;
    // Pointers are one-based, so the first row starts at 1 and each later start is the number of
    // slots filled so far plus 1.
    std::vector<P> ia{1};
    for (i4 i = 1; i <= n; ++i) {
        // The pivot goes in first and stays out of the shuffle, since the factor layout fixes it
        // in the first slot of the row.
        ja.push_back(i);
        a.push_back(D(i));
        std::vector<i4> cols;
        for (i4 j = i + 1; j <= n; ++j)
            if (L(j, i) != 0.0) cols.push_back(j);
        // Shuffling makes sure the solves do not depend on ascending columns within a row.
        std::shuffle(cols.begin(), cols.end(), rng);
        for (i4 j : cols) {
            ja.push_back(j);
            // Row i of the storage is column i of L, hence the index order (j, i).
            a.push_back(L(j, i));
        }
        ia.push_back(static_cast<P>(ja.size() + 1));
    }
    F.nel = static_cast<P>(ja.size());
    F.ia = Vec<P>::from(ia);
    F.ja = Vec<i4>::from(ja);
    F.a = Vec<r8>::from(a);
    return F;
}

/// A random sparse SPD matrix (banded plus random couplings).
Mat<r8> random_spd(i4 n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Mat<r8> M(n, n);
    for (i4 i = 1; i <= n; ++i) {
        // A row has at most n - 1 off-diagonal elements, each at most 1 in size, so their sum
        // stays below the diagonal n. This strict dominance makes the symmetric matrix positive
        // definite, and the factorisation meets no zero pivot.
        M(i, i) = n;
        if (i + 1 <= n) M(i, i + 1) = M(i + 1, i) = u(rng);
        const i4 j = 1 + static_cast<i4>(rng() % n);
        // The random coupling may fall on the band and overwrite it. Writing both mirrored cells
        // together keeps the matrix symmetric.
        if (j != i) M(i, j) = M(j, i) = u(rng);
    }
    return M;
}

// Returns the largest absolute row error of M x - b. The matrix is one-based and the vectors are
// zero-based, hence the shifted indices.
r8 residual(const Mat<r8>& M, const std::vector<r8>& x, const std::vector<r8>& b) {
    r8 worst = 0.0;
    for (i8 i = 1; i <= M.rows(); ++i) {
        r8 s = 0.0;
        for (i8 j = 1; j <= M.cols(); ++j) s += M(i, j) * x[j - 1];
        worst = std::max(worst, std::abs(s - b[i - 1]));
    }
    return worst;
}

template <class T>
class StorageFactorTyped : public testing::Test {};
using Widths = testing::Types<i4, i8>;
TYPED_TEST_SUITE(StorageFactorTyped, Widths);

TYPED_TEST(StorageFactorTyped, FullSolvesReproduceAxEqualsB) {
    using P = TypeParam;
    const i4 n = 40;
    const unsigned seed = test::test_seed();
    const Mat<r8> A = random_spd(n, seed);
    // Caller's order vs factor's order: M(i, j) = A(perm(i), perm(j)).
    std::vector<i4> perm(n), iperm(n);
    std::iota(perm.begin(), perm.end(), 1);
    std::shuffle(perm.begin(), perm.end(), std::mt19937(seed + 1));
    // Builds the inverse: if factor row i + 1 is caller row p, then iperm[p - 1] = i + 1. The
    // values are one-based although the arrays start at 0.
    for (i4 i = 0; i < n; ++i) iperm[perm[i] - 1] = i + 1;
    Mat<r8> M(n, n);
    for (i4 i = 1; i <= n; ++i)
        for (i4 j = 1; j <= n; ++j) M(i, j) = A(perm[i - 1], perm[j - 1]);
    Vec<r8> D;
    Mat<r8> L;
    dense_ldl(M, D, L);
    const auto F = factor_rows<P>(D, L, seed + 2);
    const auto b = test::random_vector(n, seed + 3);
    const r8 tol = 1e-12 * n * n;

    std::vector<r8> x = b;
    FactorSolveStatus st;
    // With perm given, x goes in and comes out in the caller's order, so the residual is taken
    // against A. Passing just the inverse further down must do the same.
    solve_ija_factor(F, x.data(), perm.data(), nullptr, &st);
    EXPECT_LT(residual(A, x, b), tol);
    EXPECT_EQ(st.zero_pivots, 0);
    x = b;
    solve_ija_factor(F, x.data(), nullptr, iperm.data());
    EXPECT_LT(residual(A, x, b), tol);
    x = b;
    // Without a permutation, b is read in the factor's order, so the matrix being solved is the
    // reordered M.
    solve_ija_factor(F, x.data());  // factor's own order
    EXPECT_LT(residual(M, x, b), tol);

    // several right-hand sides, row-blocked X(nrhs, n)
    const i4 nrhs = 3;
    // One right-hand side is one row of X, so the values of all right-hand sides for unknown i lie
    // together in column i.
    Mat<r8> X(nrhs, n);
    std::vector<std::vector<r8>> bs;
    for (i4 l = 1; l <= nrhs; ++l) {
        bs.push_back(test::random_vector(n, seed + 10 + l));
        for (i4 i = 1; i <= n; ++i) X(l, i) = bs.back()[i - 1];
    }
    Mat<r8> Y = X;
    solve_ija_factor_m(F, nrhs, Y, perm.data());
    for (i4 l = 1; l <= nrhs; ++l) {
        std::vector<r8> xl(n);
        for (i4 i = 1; i <= n; ++i) xl[i - 1] = Y(l, i);
        EXPECT_LT(residual(A, xl, bs[l - 1]), tol);
    }
    Mat<r8> Z = X;
    solve_ija_factor_m(F, nrhs, Z, nullptr, iperm.data());
    // Exact equality is intended: the two ways of giving the permutation must lead to the same
    // arithmetic, not just to close results.
    EXPECT_EQ(Z, Y);
    Z = X;
    // The raw array version gets no permutation here, so its solutions are checked against M.
    solve_ija_factor_m_arr(n, F.ia.data(), F.ja.data(), F.a.data(), nrhs, Z);
    for (i4 l = 1; l <= nrhs; ++l) {
        std::vector<r8> xl(n);
        for (i4 i = 1; i <= n; ++i) xl[i - 1] = Z(l, i);
        EXPECT_LT(residual(M, xl, bs[l - 1]), tol);
    }
}

// The half solve gives h = D^(-1/2) L^(-1) b, so h'h equals b'M^(-1)b. Applying L^(-T) D^(-1/2) to
// h afterwards completes the full solve.
TYPED_TEST(StorageFactorTyped, HalfSolvesGiveQuadraticFormAndComposeToTheFullSolve) {
    using P = TypeParam;
    const i4 n = 30;
    const unsigned seed = test::test_seed() + 7;
    const Mat<r8> M = random_spd(n, seed);
    Vec<r8> D;
    Mat<r8> L;
    dense_ldl(M, D, L);
    const auto F = factor_rows<P>(D, L, seed);
    auto b = test::random_vector(n, seed + 1);
    // Forward substitution leaves leading zeros at zero, so the half solves may start at row 6,
    // the one-based first row that can be non-zero.
    for (i4 i = 0; i < 5; ++i) b[i] = 0.0;  // rows before `first` hold zeros
    std::vector<r8> full = b;
    solve_ija_factor(F, full.data());
    const r8 bAb = std::inner_product(b.begin(), b.end(), full.begin(), 0.0);

    std::vector<r8> h = b;
    halfsolve_ija_factor(n, F.ia.data(), F.ja.data(), F.a.data(), h.data(), 6);
    const r8 ss = std::inner_product(h.begin(), h.end(), h.begin(), 0.0);
    EXPECT_NEAR(ss, bAb, 1e-12 * std::abs(bAb));
    // several columns, ldx larger than nrhs
    const i4 nrhs = 2, ldx = 3;
    // Three places are reserved per row but two are used. The third keeps -7.0 as a marker, and
    // the check below shows that the solve steps by ldx and writes only nrhs values.
    std::vector<r8> X(static_cast<std::size_t>(ldx) * n, -7.0);
    for (i4 i = 1; i <= n; ++i)
        for (i4 l = 0; l < nrhs; ++l) X[(i - 1) * ldx + l] = b[i - 1];
    halfsolve_ija_factor_m(n, F.ia.data(), F.ja.data(), F.a.data(), X.data(), ldx, nrhs, 6);
    for (i4 i = 1; i <= n; ++i) {
        EXPECT_NEAR(X[(i - 1) * ldx], h[i - 1], 1e-13);
        EXPECT_NEAR(X[(i - 1) * ldx + 1], h[i - 1], 1e-13);
        EXPECT_EQ(X[(i - 1) * ldx + 2], -7.0);
    }
    // Works in place on the forward result h, so it must come after the comparisons that still
    // need h.
    halfsolve_ija_factor_back(n, F.ia.data(), F.ja.data(), F.a.data(), h.data());
    for (i4 i = 0; i < n; ++i) EXPECT_NEAR(h[i], full[i], 1e-12);
}

/// D = (2, 4), L(2,1) = 0.5: A = ((2, 1), (1, 4.5)).
sparse_ija two_by_two() { return test::make_ija(2, {1, 3, 4}, {1, 2, 2}, {2.0, 0.5, 4.0}); }

TEST(StorageFactor, TwoByTwoWorkedExample) {
    const sparse_ija F = two_by_two();
    // This is A times (1, 1). Forward gives (3, 5.5 - 0.5 * 3 = 4), division by D gives (1.5, 1),
    // and backward gives x1 = 1.5 - 0.5 * 1 = 1.
    std::vector<r8> x{3.0, 5.5};
    solve_ija_factor(F, x.data());
    EXPECT_DOUBLE_EQ(x[0], 1.0);
    EXPECT_DOUBLE_EQ(x[1], 1.0);
    std::vector<r8> h{3.0, 5.5};
    halfsolve_ija_factor(2, F.ia.data(), F.ja.data(), F.a.data(), h.data(), 1);
    EXPECT_DOUBLE_EQ(h[0], 3.0 / std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(h[1], 2.0);
    // 4.5 + 4 = 8.5, the same as b'x = 3 + 5.5 for the solution (1, 1).
    EXPECT_DOUBLE_EQ(h[0] * h[0] + h[1] * h[1], 8.5);
    halfsolve_ija_factor_back(2, F.ia.data(), F.ja.data(), F.a.data(), h.data());
    EXPECT_DOUBLE_EQ(h[0], 1.0);
    EXPECT_DOUBLE_EQ(h[1], 1.0);
    // zero right-hand side stays zero; order 0 changes nothing
    std::vector<r8> z{0.0, 0.0};
    solve_ija_factor(F, z.data());
    EXPECT_EQ(z, (std::vector<r8>{0.0, 0.0}));
    // The order passed is 0, so the factor arrays, although filled, must not be applied to y.
    std::vector<r8> y{5.0};
    halfsolve_ija_factor(0, F.ia.data(), F.ja.data(), F.a.data(), y.data(), 1);
    EXPECT_EQ(y[0], 5.0);
}

TEST(StorageFactor, DiagonalFactorWithPermutation) {
    const sparse_ija8 F = test::make_ija<i8>(3, {1, 2, 3, 4}, {1, 2, 3}, {1.0, 2.0, 4.0});
    // Factor rows 1, 2, 3 take caller elements 2, 3, 1, that is 3, 10 and 8. Dividing by 1, 2 and
    // 4 gives 3, 5 and 2, which go back to those places as (2, 3, 5).
    const i4 perm[3] = {2, 3, 1}, iperm[3] = {3, 1, 2}, ident[3] = {1, 2, 3};
    for (int variant = 0; variant < 3; ++variant) {
        std::vector<r8> x{8.0, 3.0, 10.0};
        if (variant == 0) solve_ija8_factor(F, x.data(), perm);
        if (variant == 1) solve_ija8_factor(F, x.data(), nullptr, iperm);
        // The two arguments disagree here on purpose. Following the identity instead would give
        // (8, 1.5, 2.5).
        if (variant == 2) solve_ija8_factor(F, x.data(), perm, ident);  // perm wins
        EXPECT_EQ(x, (std::vector<r8>{2.0, 3.0, 5.0})) << variant;
    }
}

TEST(StorageFactor, ZeroPivotsAreCountedAndHandledPerRoutine) {
    // D = (2, 0, 4), L(3,2) = 0.5
    const sparse_ija F = test::make_ija(3, {1, 2, 4, 5}, {1, 2, 3, 3}, {2.0, 0.0, 0.5, 4.0});
    std::vector<r8> x{2.0, 3.0, 4.0};
    FactorSolveStatus st;
    solve_ija_factor(F, x.data(), nullptr, nullptr, &st);
    EXPECT_EQ(st.zero_pivots, 1);
    // The reported position is a one-based row number, here the 0.0 stored as the pivot of row 2.
    EXPECT_EQ(st.first_zero_pivot, 2);
    // forward: (1, 3 undivided, 4 - 1.5 = 2.5 -> 0.625); backward: x2 = 3 - 0.5*0.625
    EXPECT_DOUBLE_EQ(x[0], 1.0);
    EXPECT_DOUBLE_EQ(x[1], 3.0 - 0.5 * 0.625);
    EXPECT_DOUBLE_EQ(x[2], 0.625);

    FactorSolveStatus hs;
    std::vector<r8> h{0.0, 3.0, 4.0};
    halfsolve_ija_factor(3, F.ia.data(), F.ja.data(), F.a.data(), h.data(), 1, &hs);
    EXPECT_EQ(hs.zero_pivots, 1);
    EXPECT_DOUBLE_EQ(h[1], 3.0);  // unscaled, column still applied
    // Row 2 keeps its 3.0, so row 3 loses 0.5 * 3 = 1.5 and is then divided by the square root of
    // 4, giving 1.25.
    EXPECT_DOUBLE_EQ(h[2], (4.0 - 1.5) / 2.0);

    std::vector<r8> hm{0.0, 3.0, 4.0};
    FactorSolveStatus ms;
    halfsolve_ija_factor_m(3, F.ia.data(), F.ja.data(), F.a.data(), hm.data(), 1, 1, 1, &ms);
    EXPECT_EQ(ms.zero_pivots, 1);
    EXPECT_EQ(hm[1], 0.0);  // zeroed, column not applied
    // Since row 2 was set to zero, nothing is subtracted from row 3 and the result is 4 / 2 = 2.
    // The single-column and multi-column half solves therefore differ on a zero pivot.
    EXPECT_DOUBLE_EQ(hm[2], 2.0);

    std::vector<r8> hb{1.0, 3.0, 4.0};
    FactorSolveStatus bs;
    halfsolve_ija_factor_back(3, F.ia.data(), F.ja.data(), F.a.data(), hb.data(), &bs);
    EXPECT_EQ(bs.zero_pivots, 1);
    // The backward half solve also sets the row to zero, although 3.0 came in and L(3,2) couples
    // it to row 3.
    EXPECT_EQ(hb[1], 0.0);
}

TEST(StorageFactor, NaNSpreadsThroughTheSolve) {
    const sparse_ija F = two_by_two();
    // The forward step carries the NaN from row 1 into row 2 through L(2,1) = 0.5, so a bad input
    // shows in both results and is not hidden.
    std::vector<r8> x{std::nan(""), 1.0};
    solve_ija_factor(F, x.data());
    EXPECT_TRUE(std::isnan(x[0]));
    EXPECT_TRUE(std::isnan(x[1]));
}

}  // namespace
}  // namespace kx::sparsem
