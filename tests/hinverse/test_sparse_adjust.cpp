// Sparse helpers against dense references: the link against the hash values, the
// right-hand-side adjustment against C (x) v formed densely, the block sweep against a
// block Gauss-Seidel sweep on the full matrix, and the generalized inverse against
// A G A = A and hand-worked cases.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/kx_test.hpp"
#include "hinverse/fixtures/dense_ref.hpp"
#include "hinverse/sparse_adjust.hpp"
#include "storage/sparsem.hpp"

using namespace kx;
using namespace kx::hinverse;
using kx::sparsem::densem;
using kx::sparsem::sparse_hashm;
using kx::sparsem::sparse_ija;

namespace {

TEST(HashIjaLink, BuildsRefreshesAndRebuildsWhenTheMatrixChanges) {
    sparse_hashm h;
    sparsem::init_hashm(h, 3);
    sparsem::add_hashm(2.0, 1, 1, h);
    sparsem::add_hashm(-1.0, 1, 3, h);
    sparsem::add_hashm(0.5, 2, 3, h);  // no diagonal in rows 2 and 3
    sparse_ija c;
    hash_ija_link link;
    EXPECT_EQ(kx::test::captured([&] { link_hash_ija(h, c, link); }), "");
    ASSERT_EQ(c.nel, 5);  // 3 diagonals (two stored zeros) and 2 off-diagonal elements
    EXPECT_EQ(h.filled, 5);
    EXPECT_EQ(c.ja(c.ia(2)), 2);
    EXPECT_EQ(c.a(c.ia(2)), 0.0);
    // Changed values at held positions are copied without a rebuild.
    sparsem::add_hashm(4.0, 2, 2, h);
    sparsem::add_hashm(1.0, 2, 3, h);
    EXPECT_EQ(kx::test::captured([&] { link_hash_ija(h, c, link); }), "");
    for (i4 i = 1; i <= 3; ++i)
        for (i4 k = c.ia(i); k < c.ia(i + 1); ++k) EXPECT_EQ(c.a(k), sparsem::get_hashm(i, c.ja(k), h)) << i;
    EXPECT_EQ(sparsem::get_ija(2, 3, c), 1.5);
    // A new position: rebuilt.
    sparsem::add_hashm(7.0, 1, 2, h);
    EXPECT_EQ(kx::test::captured([&] { link_hash_ija(h, c, link); }), " link_hash_ija: reinitialized\n");
    EXPECT_EQ(c.nel, 6);
    EXPECT_EQ(sparsem::get_ija(1, 2, c), 7.0);
    // Another matrix with the same filled count is not refreshed through this link's slots.
    sparse_hashm h2;
    sparsem::init_hashm(h2, 3);
    for (i4 i = 1; i <= 3; ++i) sparsem::add_hashm(10.0 * i, i, i, h2);
    sparsem::add_hashm(3.0, 2, 3, h2);
    sparsem::add_hashm(5.0, 1, 3, h2);
    sparsem::add_hashm(6.0, 1, 2, h2);
    sparse_ija c2;
    kx::test::captured([&] { link_hash_ija(h2, c2, link); });
    EXPECT_EQ(sparsem::get_ija(3, 3, c2), 30.0);
    EXPECT_EQ(sparsem::get_ija(1, 3, c2), 5.0);
}

// A table made under other settings (the prime-size probe) is rebuilt and probed under the
// settings passed, not under the process's.
TEST(HashIjaLink, FollowsTheSettingsItIsGiven) {
    sparsem::storage_settings st;
    st.hash_mode = 5;
    sparse_hashm h;
    sparsem::init_hashm(h, 4, std::nullopt, {}, st);
    const struct {
        i4 i, j;
        r8 v;
    } entries[] = {{1, 1, 2.0}, {1, 4, -1.0}, {2, 2, 3.0}, {2, 3, 0.5}, {3, 3, 4.0}, {4, 4, 5.0}};
    for (const auto& e : entries) sparsem::add_hashm(e.v, e.i, e.j, h, st);
    sparse_ija c;
    hash_ija_link link;
    EXPECT_EQ(kx::test::captured([&] { link_hash_ija(h, c, link, st); }), "");
    EXPECT_EQ(sparsem::settings().hash_mode, 2);
    ASSERT_EQ(c.nel, 6);
    for (const auto& e : entries) EXPECT_EQ(sparsem::get_ija(e.i, e.j, c), e.v) << e.i << "," << e.j;
    // The slots of the link are those of the table under st: a change reaches ija.
    sparsem::add_hashm(1.0, 1, 4, h, st);
    EXPECT_EQ(kx::test::captured([&] { link_hash_ija(h, c, link, st); }), "");
    EXPECT_EQ(sparsem::get_ija(1, 4, c), 0.0);
    for (i4 i = 1; i <= 4; ++i)
        for (i4 k = c.ia(i); k < c.ia(i + 1); ++k) EXPECT_EQ(c.a(k), sparsem::get_hashm(i, c.ja(k), h, st)) << i;
}

TEST(HashIjaLink, ConvertStoresBothTriangles) {
    sparse_hashm h;
    sparsem::init_hashm(h, 2);
    sparsem::add_hashm(3.0, 1, 2, h);
    sparsem::add_hashm(5.0, 2, 2, h);
    sparse_ija c;
    convert_hash_ija4(c, h);
    ASSERT_EQ(c.nel, 4);
    EXPECT_EQ(c.tag_text(), "IJA4");
    EXPECT_EQ(c.ja(c.ia(1)), 1);
    EXPECT_EQ(c.a(c.ia(1)), 0.0);
    EXPECT_EQ(sparsem::get_ija(1, 2, c), 3.0);
    EXPECT_EQ(sparsem::get_ija(2, 1, c), 3.0);
    EXPECT_EQ(c.ja(c.ia(2)), 2);
    sparsem::sparse_ija8 c8;
    convert_hash_ija8(c8, h);
    EXPECT_EQ(c8.nel, 4);
    EXPECT_EQ(c8.tag_text(), "IJA8");
}

/// A compressed-row matrix of order n from a dense one (all non-zeros, rows in column order).
sparse_ija to_ija(const std::vector<std::vector<r8>>& d, bool keep_zero_at = false) {
    sparse_ija c;
    const i4 n = static_cast<i4>(d.size());
    c.n = n;
    c.ia = Vec<i4>(n + 1);
    std::vector<i4> ja;
    std::vector<r8> a;
    c.ia(1) = 1;
    for (i4 i = 1; i <= n; ++i) {
        for (i4 j = 1; j <= n; ++j)
            if (d[i - 1][j - 1] != 0.0 || (keep_zero_at && i == 1 && j == 2)) {
                ja.push_back(j);
                a.push_back(d[i - 1][j - 1]);
            }
        c.ia(i + 1) = static_cast<i4>(ja.size()) + 1;
    }
    c.nel = static_cast<i4>(ja.size());
    c.ja = Vec<i4>(c.nel);
    c.a = Vec<r8>(c.nel);
    for (std::size_t e = 0; e < ja.size(); ++e) {
        c.ja(static_cast<i8>(e) + 1) = ja[e];
        c.a(static_cast<i8>(e) + 1) = a[e];
    }
    return c;
}

TEST(AdjustRhsBlock, EveryMemberSubtractsTheKroneckerRow) {
    // C of order 3 at row offset 1 and column offset 2, v 2 x 2; sol of 5 blocks.
    const std::vector<std::vector<r8>> Cd = {{1.0, 0.0, 2.0}, {0.0, 3.0, -1.0}, {4.0, 0.5, 0.0}};
    const sparse_ija C = to_ija(Cd);
    sparsem::sparse_ija8 C8;
    sparsem::CONVERT_IJA_IJA8(C8, C);
    const densem X = [&] {
        densem x;
        sparsem::init_densem(x, 3);
        for (i4 i = 1; i <= 3; ++i)
            for (i4 j = 1; j <= 3; ++j) x.x(i, j) = Cd[j - 1][i - 1];  // column k of X is row k of C
        return x;
    }();
    Mat<r8> v(2, 2);
    v(1, 1) = 2.0, v(2, 1) = 0.5, v(1, 2) = -1.0, v(2, 2) = 1.5;
    std::mt19937 rng(17);
    std::uniform_real_distribution<r8> u(-1.0, 1.0);
    Vec<r8> sol(10), rhs0(8);
    for (i8 e = 1; e <= 10; ++e) sol(e) = u(rng);
    for (i8 e = 1; e <= 8; ++e) rhs0(e) = u(rng);
    const i4 row_off = 1, col_off = 2;
    for (i4 i = 2; i <= 4; ++i) {
        const i4 k = i - row_off;
        Vec<r8> ref = rhs0;
        for (i4 j = 1; j <= 3; ++j)
            for (i4 r = 1; r <= 2; ++r)
                for (i4 c = 1; c <= 2; ++c) ref((i - 1) * 2 + r) -= Cd[k - 1][j - 1] * v(r, c) * sol((j + col_off - 1) * 2 + c);
        Mat<r8> diag(2, 2, 0.0);
        for (int member = 0; member < 6; ++member) {
            Vec<r8> rhs = rhs0;
            switch (member) {
                case 0: ADJUST_RHS_BLOCK_IJA4(i, C, v, rhs, sol, row_off, col_off); break;
                case 1: ADJUST_RHS_BLOCK_IJA8(i, C8, v, rhs, sol, row_off, col_off); break;
                case 2: ADJUST_RHS_BLOCK_SUM_IJA4(i, C, v, rhs, sol, row_off, col_off); break;
                case 3: ADJUST_RHS_BLOCK_SUM_IJA8(i, C8, v, rhs, sol, row_off, col_off); break;
                case 4: ADJUST_RHS_BLOCK_DIAG_IJA4(i, C, v, rhs, sol, diag, row_off, col_off); break;
                case 5: ADJUST_RHS_BLOCK_DENSEM(i, X, v, rhs, sol, row_off, col_off); break;
            }
            for (i8 e = 1; e <= 8; ++e) EXPECT_NEAR(rhs(e), ref(e), 1e-14) << "member " << member << " i " << i;
        }
        // diag gains C(k, j) v only where the global column j + col_off equals i.
        const i4 j = i - col_off;
        const r8 ckk = (j >= 1 && j <= 3) ? Cd[k - 1][j - 1] : 0.0;
        for (i4 r = 1; r <= 2; ++r)
            for (i4 c = 1; c <= 2; ++c) EXPECT_NEAR(diag(r, c), ckk * v(r, c), 1e-15) << i;
    }
    // i = row_off changes nothing, whatever the sizes.
    Vec<r8> tiny(1, 3.0), rhs = rhs0;
    ADJUST_RHS_BLOCK_IJA4(row_off, C, v, rhs, tiny, row_off, col_off);
    EXPECT_EQ(rhs(1), rhs0(1));
}

TEST(AdjustRhsBlock, SizesAndShapesAreChecked) {
    const sparse_ija C = to_ija({{1.0, 0.0}, {0.0, 2.0}}, true);  // row 1 holds a stored zero
    Mat<r8> v(1, 1, 1.0);
    Vec<r8> rhs(6, 0.0);
    // m = 1, row_off <= col_off: sol of col_off + n - 1 entries stops, col_off + n passes.
    Vec<r8> short_sol(3, 1.0), sol(4, 1.0);
    kx::test::expect_stop([&] { ADJUST_RHS_BLOCK_IJA4(1, C, v, rhs, short_sol, 0, 2); },
                          " ADJUST_RHS_BLOCK: matrix with offsets too large");
    ADJUST_RHS_BLOCK_IJA4(1, C, v, rhs, sol, 0, 2);
    EXPECT_EQ(rhs(1), -1.0);
    // A stored zero with a NaN solution: skipped per element, NaN in the sums.
    Vec<r8> nan_sol(4, 1.0);
    nan_sol(4) = std::numeric_limits<r8>::quiet_NaN();
    Vec<r8> r1(6, 0.0), r2(6, 0.0);
    ADJUST_RHS_BLOCK_IJA4(1, C, v, r1, nan_sol, 0, 2);
    ADJUST_RHS_BLOCK_SUM_IJA4(1, C, v, r2, nan_sol, 0, 2);
    EXPECT_EQ(r1(1), -1.0);
    EXPECT_TRUE(std::isnan(r2(1)));
    Mat<r8> diag(2, 2, 0.0);
    kx::test::expect_stop([&] { ADJUST_RHS_BLOCK_DIAG_IJA4(1, C, v, rhs, sol, diag, 0, 2); },
                          " ADJUST_RHS_BLOCK: v and diag have different dimensions");
    kx::test::expect_stop([&] { ADJUST_RHS_BLOCK_IJA4(3, C, v, rhs, sol, 0, 2); },
                          " ADJUST_RHS_BLOCK: block row outside the matrix");
    densem X;
    sparsem::init_densem(X, 2);
    Mat<r8> v2(2, 2, 1.0);
    Vec<r8> sol5(5, 1.0);
    kx::test::expect_stop([&] { ADJUST_RHS_BLOCK_DENSEM(1, X, v2, rhs, sol5, 0, 1); },
                          " ADJUST_RHS_BLOCK: matrix with offsets too large");
    Mat<r8> v23(2, 3, 1.0);
    kx::test::expect_stop([&] { ADJUST_RHS_BLOCK_IJA4(1, C, v23, rhs, sol, 0, 2); },
                          " ADJUST_RHS_BLOCK: v is not square");
}

TEST(BlockSolveUpdate, SweepOverBlocksIsOneBlockGaussSeidelSweep) {
    // A symmetric positive definite matrix of order 7 stored as its upper triangle.
    std::mt19937 rng(23);
    std::uniform_real_distribution<r8> u(-1.0, 1.0);
    const i4 n = 7;
    std::vector<std::vector<r8>> full(n, std::vector<r8>(n, 0.0)), upper = full;
    for (i4 i = 0; i < n; ++i)
        for (i4 j = i; j < n; ++j) {
            const r8 a = (i == j) ? 4.0 + u(rng) : ((i + j) % 3 == 0 ? 0.0 : u(rng));
            full[i][j] = full[j][i] = a;
            upper[i][j] = a;
        }
    const sparse_ija A = to_ija(upper);
    Vec<r8> b0(n);
    for (i4 i = 1; i <= n; ++i) b0(i) = u(rng);
    Vec<r8> x(n);
    for (i4 i = 1; i <= n; ++i) x(i) = u(rng);
    const Vec<r8> x0 = x;
    const std::vector<std::pair<i4, i4>> blocks = {{1, 3}, {4, 4}, {5, 7}};
    // Reference: block Gauss-Seidel on the full matrix.
    std::vector<r8> xr(x0.data(), x0.data() + n);
    for (auto [f, l] : blocks) {
        const i4 nb = l - f + 1;
        kx::test::hinv::Dense Dd(nb, std::vector<r8>(nb));
        std::vector<r8> r(nb);
        for (i4 i = f; i <= l; ++i) {
            r[i - f] = b0(i);
            for (i4 j = 1; j <= n; ++j)
                if (j < f || j > l) r[i - f] -= full[i - 1][j - 1] * xr[j - 1];
            for (i4 j = f; j <= l; ++j) Dd[i - f][j - f] = full[i - 1][j - 1];
        }
        const auto Di = kx::test::hinv::inverse(Dd);
        for (i4 i = 0; i < nb; ++i) {
            r8 s = 0;
            for (i4 j = 0; j < nb; ++j) s += Di[i][j] * r[j];
            xr[f + i - 1] = s;
        }
    }
    Vec<r8> b = b0;
    for (auto [f, l] : blocks) {
        Mat<r8> D(l - f + 1, l - f + 1, 9.0);
        block_solve_update(A, b, x, f, l, D, "solve   ");
        block_solve_update(A, b, x, f, l, D, "update");
    }
    for (i4 i = 1; i <= n; ++i) EXPECT_NEAR(x(i), xr[i - 1], 1e-12) << i;
    // Another case of a letter does nothing; last < first only clears D.
    Vec<r8> b2 = b0, x2 = x0;
    Mat<r8> D(3, 3, 9.0);
    block_solve_update(A, b2, x2, 1, 3, D, "Solve");
    EXPECT_EQ(D(1, 1), 9.0);
    block_solve_update(A, b2, x2, 3, 2, D, "solve");
    EXPECT_EQ(D(2, 2), 0.0);
    for (i4 i = 1; i <= n; ++i) EXPECT_EQ(b2(i), b0(i));
    // A D of another order and a block past the matrix are refused.
    Mat<r8> D2(2, 2);
    kx::test::expect_stop([&] { block_solve_update(A, b2, x2, 1, 3, D2, "solve"); },
                          " block_solve_update: D is not of the order of the block");
    kx::test::expect_stop([&] { block_solve_update(A, b2, x2, 6, 8, D, "update"); },
                          " block_solve_update: rows outside the matrix");
}

TEST(GinvTolRank, HandCasesAndTheGeneralizedInverseIdentity) {
    auto run = [](std::vector<std::vector<r8>> d, i4 lda, r8 tol, i4& rank) {
        const i4 n = static_cast<i4>(d.size());
        Mat<r8> a(lda, n, -7.0);
        for (i4 i = 1; i <= n; ++i)
            for (i4 j = 1; j <= i; ++j) a(i, j) = d[i - 1][j - 1];  // lower triangle only
        ginv_tol_rank(a, n, lda, tol, rank);
        return a;
    };
    i4 rank = 0;
    Mat<r8> a = run({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 3, 1e-10, rank);
    EXPECT_EQ(rank, 3);
    for (i4 i = 1; i <= 3; ++i)
        for (i4 j = 1; j <= 3; ++j) EXPECT_EQ(a(i, j), i == j ? 1.0 : 0.0);
    a = run({{4, 2}, {2, 1}}, 4, 1e-10, rank);  // lda 4: rows 3..4 untouched
    EXPECT_EQ(rank, 1);
    EXPECT_DOUBLE_EQ(a(1, 1), 0.25);
    EXPECT_EQ(a(1, 2), 0.0);
    EXPECT_EQ(a(2, 1), 0.0);
    EXPECT_EQ(a(2, 2), 0.0);
    EXPECT_EQ(a(3, 1), -7.0);
    EXPECT_EQ(a(4, 2), -7.0);
    a = run({{-1e-12, 0}, {0, 2}}, 2, 1e-10, rank);  // a negative pivot below tol is dropped
    EXPECT_EQ(rank, 1);
    EXPECT_DOUBLE_EQ(a(2, 2), 0.5);
    // A rank-deficient matrix with a zero first row: A G A = A.
    std::mt19937 rng(29);
    std::normal_distribution<r8> z;
    const i4 n = 6;
    std::vector<std::vector<r8>> Z(n, std::vector<r8>(3, 0.0)), M(n, std::vector<r8>(n, 0.0));
    for (i4 i = 1; i < n; ++i)
        for (r8& e : Z[i]) e = z(rng);
    for (i4 i = 0; i < n; ++i)
        for (i4 j = 0; j < n; ++j)
            for (i4 k = 0; k < 3; ++k) M[i][j] += Z[i][k] * Z[j][k];
    a = run(M, n, 1e-9, rank);
    EXPECT_EQ(rank, 3);
    for (i4 i = 1; i <= n; ++i) EXPECT_EQ(a(1, i), 0.0);
    for (i4 i = 0; i < n; ++i)
        for (i4 j = 0; j < n; ++j) {
            r8 s = 0;
            for (i4 k = 0; k < n; ++k)
                for (i4 l = 0; l < n; ++l) s += M[i][k] * a(k + 1, l + 1) * M[l][j];
            EXPECT_NEAR(s, M[i][j], 1e-9) << i << "," << j;
        }
    kx::test::expect_stop([&] { run({{1}}, 1, -1e-10, rank); }, " ginv_tol_rank: negative tolerance");
    Mat<r8> untouched(2, 2, 5.0);
    ginv_tol_rank(untouched, 0, 2, 1e-10, rank);
    EXPECT_EQ(rank, 0);
    EXPECT_EQ(untouched(1, 1), 5.0);
}

}  // namespace
