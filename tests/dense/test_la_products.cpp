// Own product kernels: tiled products against the triple loop, UAR terms and distance
// kernels against direct evaluation of their formulas, BLAS-style kernels against naive
// products in every letter combination.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dense/la_products.hpp"
#include "dense/fixtures/test_la_util.hpp"

namespace {

using namespace kx::dense;
using namespace kx::test;

// Compares each kernel with a slow loop over the same formula on small seeded matrices. Genotype
// matrices are used in two layouts, animals by markers and the transpose, and kernels of both
// layouts must meet one reference. The content of the result array before a call is part of the
// test: NaN where the kernel must overwrite, known numbers where it must add, scale or leave
// alone. Sizes and letters are chosen to reach short last tiles, empty dimensions and each branch
// on side, triangle or transposition.
const double nan = std::numeric_limits<double>::quiet_NaN();

// Element (i,j) of the r x c input goes to (j,i) of a c x r result. Indices are widened to size_t
// before the multiplication, so they cannot overflow int.
M transpose(const M& a, int r, int c) {
    M t(a.size());
    for (int j = 0; j < c; ++j)
        for (int i = 0; i < r; ++i) t[j + static_cast<std::size_t>(i) * c] = a[i + static_cast<std::size_t>(j) * r];
    return t;
}

TEST(LaProducts, BlockedProductsCrossTileBoundaries) {
    // Tiles of 125 leave a last one of 13 for n and 51 for m; tiles of 128 leave 7 and 45. An
    // error in handling the short tile at either end would therefore show.
    const int n = 263, m = 301;  // neither a multiple of 125 nor of 128
    const M Z = random(n, m, seed() + 20);
    const M w = random(m, 1, seed() + 21, 0.1, 2.0);
    // The weights go into one factor alone, which gives Z diag(w) Z'; scaling both factors would
    // square them.
    M Zw = Z;
    for (int k = 0; k < m; ++k)
        for (int i = 0; i < n; ++i) Zw[i + static_cast<std::size_t>(k) * n] *= w[k];
    const M ref = naive(Zw, n, m, false, Z, n, m, true);
    // NaN on entry proves that the product sets C; adding to the old content would leave NaN
    // behind.
    M C(n * n, nan);
    blocked_product(C.data(), Z.data(), w.data(), n, m);
    EXPECT_LT(max_abs_diff(C, ref), 1e-12);
    const M Zt = transpose(Z, n, m);
    M C2(n * n, nan);
    blocked_product_arr(C2.data(), Zt.data(), w.data(), n, m);
    EXPECT_LT(max_abs_diff(C2, ref), 1e-12);
    M C3(n * n, nan);
    const std::string out = captured([&] { mmp_optml(C3.data(), Z.data(), n, m); });
    EXPECT_EQ(out, " MMP - OPTML\n");
    EXPECT_LT(max_abs_diff(C3, naive(Z, n, m, false, Z, n, m, true)), 1e-12);
    // Order 0 computes nothing, but the tag line is still printed.
    EXPECT_EQ(captured([&] { mmp_optmlp(C3.data(), Z.data(), 0, m); }), " MMP - OPTMLP\n");
    M C4(4, 7.0);
    blocked_product(C4.data(), Z.data(), w.data(), 2, 0);  // m = 0: zeros
    EXPECT_EQ(C4, M(4, 0.0));
}

TEST(LaProducts, ScalingAndUarDiagonal) {
    M G{4, 2, 2, 9};
    // k holds the diagonal of G, and G(i,j) is divided by sqrt(k(i) k(j)): the off-diagonal 2
    // becomes 2 / sqrt(4 * 9) = 2/6.
    const M k{4, 9};
    scale_to_correlation(G.data(), 2, k.data());
    EXPECT_DOUBLE_EQ(G[0], 1.0);
    EXPECT_DOUBLE_EQ(G[1], 2.0 / 6.0);
    EXPECT_DOUBLE_EQ(G[2], 2.0 / 6.0);
    EXPECT_DOUBLE_EQ(G[3], 1.0);
    // UAR: two animals, three markers; animal 1 has a 0 for marker 2 (no term)
    const int n = 2, m = 3;
    const M Z{-0.4, 1.2, 0.0, -0.6, 0.8, 0.8};  // Z(i,j) column-major
    const M p{0.2, 0.3, 0.4}, d{0.5, 0.7, 0.9}, kk{1.5, 2.5};
    auto term = [&](double z, int j) {
        // Adding 2q takes the centring off again. For z = -0.4 and q = 0.2 that gives x = 0, and
        // the term is 2 * 0.04 / 0.5 = 0.16.
        const double q = p[j], x = z + 2 * q;
        return (x * x - (1 + 2 * q) * x + 2 * q * q) / d[j];
    };
    // The zero at marker 2 is skipped, not evaluated: its term would be -0.42 / 0.7 = -0.6 and
    // would lower the result by 0.4. As it is, the sum is 0.16 + 0, giving about 1.1067.
    const double g1 = (term(-0.4, 0) + term(0.8, 2)) / 1.5 + 1.0;
    const double g2 = (term(1.2, 0) + term(-0.6, 1) + term(0.8, 2)) / 2.5 + 1.0;
    // The sevens on the diagonal must be replaced and the eights beside it kept.
    M U{7, 8, 8, 7};
    EXPECT_EQ(captured([&] { uar_diagonal(U.data(), Z.data(), n, m, d.data(), p.data(), kk.data()); }), " UAR\n");
    EXPECT_NEAR(U[0], g1, 1e-15);
    EXPECT_NEAR(U[3], g2, 1e-15);
    EXPECT_EQ(U[1], 8.0);
    EXPECT_EQ(U[2], 8.0);
    M U2{7, 8, 8, 7};
    const M Zt = transpose(Z, n, m);
    captured([&] { uar_diagonal2(U2.data(), Zt.data(), n, m, d.data(), p.data(), kk.data()); });
    // The transposed layout must give the same bits, so the terms have to be added up in an
    // equivalent way.
    EXPECT_EQ(U2, U);
    M U3{7, 8, 8, 7};
    // With no markers the sum is empty and just the 1 added to it remains on the diagonal.
    captured([&] { uar_diagonal(U3.data(), Z.data(), n, 0, d.data(), p.data(), kk.data()); });
    EXPECT_EQ(U3, (M{1, 8, 8, 1}));
}

/// Squared distances by direct loops.
M sqdist(const M& Z, int n, int m) {
    M D(static_cast<std::size_t>(n) * n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            double s = 0;
            for (int k = 0; k < m; ++k) {
                const double e = Z[i + static_cast<std::size_t>(k) * n] - Z[j + static_cast<std::size_t>(k) * n];
                s += e * e;
            }
            D[i + static_cast<std::size_t>(j) * n] = s;
        }
    return D;
}

TEST(LaProducts, DistanceKernels) {
    const int n = 31, m = 57;
    M Z = random(n, m, seed() + 22, 0.0, 2.0);
    // Rows 6 and 10 are made equal, so their true distance is 0 although it is off the diagonal.
    // Rounding in a distance built from cross products matters most here.
    for (int k = 0; k < m; ++k) Z[5 + static_cast<std::size_t>(k) * n] = Z[9 + static_cast<std::size_t>(k) * n];  // twins
    const M Zt = transpose(Z, n, m);
    const M sq = sqdist(Z, n, m);
    M D(n * n, 0.0);
    std::string out = captured([&] { OPTDIST(D.data(), Z.data(), n, m); });
    EXPECT_EQ(out.rfind("    Dgemm MKL #threads=     1", 0), 0u);
    EXPECT_LT(max_abs_diff(D, sq), 1e-12);
    // A squared distance built as norms minus twice a cross product can round to just below zero;
    // the diagonal must not.
    for (int i = 0; i < n; ++i) EXPECT_GE(D[i + static_cast<std::size_t>(i) * n], 0.0);
    // The array has to be zero on entry, since OPTDIST_MP adds to what it finds, as the D1 case
    // below shows.
    M Dm(n * n, 0.0);
    EXPECT_EQ(captured([&] { OPTDIST_MP(Dm.data(), Zt.data(), n, m); }), "");
    EXPECT_LT(max_abs_diff(Dm, sq), 1e-12);
    const double theta = 1.333;
    // The mean runs over all n * n entries, zero diagonal included, because the second kernel
    // scales by exactly this mean. Leaving the diagonal out would shift each of its values.
    double mean = 0;
    for (double v : sq) mean += v;
    mean /= double(n) * n;
    for (int which : {1, 2}) {
        M E(n * n, 0.0), Em(n * n, 0.0);
        captured([&] { EDM(E.data(), Z.data(), n, m, theta, which); });
        EDM_MP(Em.data(), Zt.data(), n, m, theta, which);
        for (std::size_t e = 0; e < sq.size(); ++e) {
            // Kind 1 scales the squared distance by 4 m theta^2, kind 2 by the mean and theta.
            // Both layouts are held to the same value.
            const double ref = which == 1 ? std::exp(-sq[e] / (4.0 * m * theta * theta)) : std::exp(-(sq[e] / mean) / theta);
            EXPECT_NEAR(E[e], ref, 1e-12);
            EXPECT_NEAR(Em[e], ref, 1e-12);
        }
        EXPECT_NEAR(E[5 + 9 * n], 1.0, 1e-12);
        for (int i = 0; i < n; ++i) EXPECT_NEAR(E[i + static_cast<std::size_t>(i) * n], 1.0, 1e-12);  // never NaN
    }
    // an entry value of D is added to the cross products before the -2 scaling
    M D1(n * n, 0.0);
    D1[1] = 0.25;
    OPTDIST_MP(D1.data(), Zt.data(), n, m);
    // The 0.25 placed in D is multiplied by -2 along with the cross product, so the distance comes
    // out lower by 0.5.
    EXPECT_NEAR(D1[1], sq[1] - 0.5, 1e-12);
    // all animals identical: the mean-scaled kernel is 1, not 0/0
    const M same(4 * 3, 0.7);
    M S(16, 0.0);
    EDM_MP(S.data(), same.data(), 4, 3, theta, 2);
    EXPECT_EQ(S, M(16, 1.0));
    // an invalid kind is refused before D is touched
    M keep(n * n, 3.0);
    // Kinds 3 and 0 lie just outside the valid 1 and 2 on either side.
    expect_stop([&] { EDM(keep.data(), Z.data(), n, m, theta, 3); }, kx::fio::list_text("Error. EDM which not valid", 3));
    expect_stop([&] { EDM_MP(keep.data(), Zt.data(), n, m, theta, 0); }, kx::fio::list_text("Error. EDM which not valid", 0));
    EXPECT_EQ(keep, M(n * n, 3.0));
    // distances, not squared
    M R(n * n, nan);
    distance_matrix_direct(R.data(), Z.data(), n, m);
    for (std::size_t e = 0; e < sq.size(); ++e) EXPECT_NEAR(R[e], std::sqrt(sq[e]), 1e-12);
    // row_distance counts rows from 1, so rows 3 and 17 are entries 2 and 16 of the reference.
    EXPECT_NEAR(row_distance(Z.data(), n, m, 3, 17), std::sqrt(sq[2 + 16 * n]), 1e-13);
    EXPECT_EQ(row_distance(Z.data(), n, 0, 3, 17), 0.0);
}

// ---------------------------------------------------------------- BLAS-style kernels

TEST(LaProducts, DsyrkLower) {
    // A A' is [1 2; 2 4], so the lower triangle must become 1, 2 and 4. C starts as NaN there:
    // beta = 0 has to mean overwrite, since 0 * NaN is still NaN.
    M A{1, 2}, C(4, nan);
    C[2] = 5;  // C(1,2): never touched
    dsyrk_lower('L', 'N', 2, 1, 1.0, A.data(), 2, 0.0, C.data(), 2);
    EXPECT_EQ(C[0], 1.0);
    EXPECT_EQ(C[1], 2.0);
    EXPECT_EQ(C[3], 4.0);
    EXPECT_EQ(C[2], 5.0);
    // The order is 0 here, so the triangle letter must be checked before any early return for an
    // empty matrix.
    expect_stop([&] { dsyrk_lower('U', 'N', 0, 1, 1.0, A.data(), 1, 0.0, C.data(), 1); },
                "This routine does not support \"U\" operations.");
    expect_stop([&] { dsyrk_lower('u', 'T', 2, 1, 1.0, A.data(), 2, 0.0, C.data(), 2); },
                "This routine does not support \"U\" operations.");
    const int n = 9, k = 6;
    // Letters other than N and n count as transposed, x included; they are not refused.
    for (char tr : {'N', 'n', 'T', 'x'}) {
        const bool nt = tr == 'N' || tr == 'n';
        const M B = random(nt ? n : k, nt ? k : n, seed() + 23);
        const M ref = nt ? naive(B, n, k, false, B, n, k, true) : naive(B, k, n, true, B, k, n, false);
        M C0 = random(n, n, seed() + 24);
        M Cx = C0;
        dsyrk_lower('l', tr, n, k, 1.5, B.data(), nt ? n : k, -0.5, Cx.data(), n);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const std::size_t e = i + static_cast<std::size_t>(j) * n;
                // Elements above the diagonal must come back as they were, not even scaled by
                // beta.
                EXPECT_NEAR(Cx[e], i >= j ? 1.5 * ref[e] - 0.5 * C0[e] : C0[e], 1e-13) << tr;
            }
    }
}

TEST(LaProducts, DgemmUncheckedAllTranspositions) {
    // Three different sizes, so that a mixed-up dimension or leading dimension cannot go
    // unnoticed.
    const int m = 7, n = 5, k = 4;
    for (char ta : {'N', 'n', 'T', 'C'})
        for (char tb : {'N', 'n', 't', 'Q'}) {
            const bool na = ta == 'N' || ta == 'n', nb = tb == 'N' || tb == 'n';
            const M A = random(na ? m : k, na ? k : m, seed() + 25), B = random(nb ? k : n, nb ? n : k, seed() + 26);
            const M P = naive(A, na ? m : k, na ? k : m, !na, B, nb ? k : n, nb ? n : k, !nb);
            M C0 = random(m, n, seed() + 27), C = C0;
            dgemm_unchecked(ta, tb, m, n, k, 2.0, A.data(), na ? m : k, B.data(), nb ? k : n, 0.5, C.data(), m);
            for (std::size_t e = 0; e < C.size(); ++e) EXPECT_NEAR(C[e], 2.0 * P[e] + 0.5 * C0[e], 1e-13) << ta << tb;
            M Cn(m * n, nan);
            dgemm_unchecked(ta, tb, m, n, k, 1.0, A.data(), na ? m : k, B.data(), nb ? k : n, 0.0, Cn.data(), m);
            EXPECT_LT(max_abs_diff(Cn, P), 1e-14);
        }
    const M A = random(m, k, seed()), B = random(k, n, seed() + 1);
    M C(m * n, nan);
    dgemm_unchecked('N', 'N', m, n, k, 0.0, A.data(), m, B.data(), k, 1.0, C.data(), m);  // untouched
    EXPECT_TRUE(std::isnan(C[0]));
    M D(m * n, 3.0);
    // With k = 0 there is no product to add, but beta still applies: 3 * 2 = 6.
    dgemm_unchecked('N', 'N', m, n, 0, 1.0, A.data(), m, B.data(), k, 2.0, D.data(), m);
    EXPECT_EQ(D, M(m * n, 6.0));
    // a zero multiplier in B is skipped: a NaN in the matching column of A never reaches C
    M A2 = A, B2 = B;
    // Column 3 of A pairs with row 3 of B, which is set to zero next. A plain loop would compute 0
    // * NaN = NaN and spread it over C.
    for (int i = 0; i < m; ++i) A2[i + 2 * m] = nan;
    for (int j = 0; j < n; ++j) B2[2 + j * k] = 0.0;
    M E(m * n, 0.0);
    dgemm_unchecked('N', 'N', m, n, k, 1.0, A2.data(), m, B2.data(), k, 0.0, E.data(), m);
    for (double v : E) EXPECT_FALSE(std::isnan(v));
}

TEST(LaProducts, DsymmUncheckedReadsOnlyTheNamedTriangle) {
    const int m = 6, n = 4;
    for (char side : {'L', 'l', 'R', 'x'})
        for (char uplo : {'U', 'u', 'L', 'z'}) {
            const bool left = side == 'L' || side == 'l', up = uplo == 'U' || uplo == 'u';
            // A is square of order m when it stands on the left and of order n on the right.
            // Letters other than L and l mean right, and letters other than U and u mean lower.
            const int na = left ? m : n;
            const M A = random(na, na, seed() + 28);  // not symmetric
            M S = A;
            for (int j = 0; j < na; ++j)
                for (int i = 0; i < na; ++i)
                    S[i + j * na] = (i <= j) == up ? A[i + j * na] : A[j + i * na];
            const M B = random(m, n, seed() + 29);
            const M P = left ? naive(S, m, m, false, B, m, n, false) : naive(B, m, n, false, S, n, n, false);
            M C0 = random(m, n, seed() + 30), C = C0;
            dsymm_unchecked(side, uplo, m, n, 1.25, A.data(), na, B.data(), m, -2.0, C.data(), m);
            for (std::size_t e = 0; e < C.size(); ++e) EXPECT_NEAR(C[e], 1.25 * P[e] - 2.0 * C0[e], 1e-13) << side << uplo;
            // As with the other kernels, beta = 0 must overwrite NaN and not multiply it.
            M Cn(m * n, nan);
            dsymm_unchecked(side, uplo, m, n, 1.0, A.data(), na, B.data(), m, 0.0, Cn.data(), m);
            EXPECT_LT(max_abs_diff(Cn, P), 1e-14) << side << uplo;
        }
}

}  // namespace
