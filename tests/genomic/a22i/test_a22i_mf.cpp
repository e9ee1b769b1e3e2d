// Components with metafounders through the A22 library's builder: products equal the dense
// inverse of A22 of the tabular A with Gamma as the metafounders' block; the Monte-Carlo
// diagonal whatever the diagonal method; a second call replaces the first.
#include <gtest/gtest.h>

#include <random>

#include "genomic/a22i/fixtures/a22i_fixture.hpp"
#include "pedigree/pedigree.hpp"
#include "pedigree/subp.hpp"
#include "storage/fixtures/process_block.hpp"

namespace kx::test {
namespace {

class A22iMf : public GrmTest {
protected:
    /// A pedigree of n animals whose unknown parents are replaced by metafounder n+1 or n+2.
    void make(int n, int g, unsigned seed) {
        std::mt19937 rng(seed);
        p = random_pedigree(n, 8, rng, 0.2, 20);
        for (int i = 1; i <= n; ++i) {
            if (p.sire[i] == 0) p.sire[i] = n + 1;
            if (p.dam[i] == 0) p.dam[i] = n + 2;
        }
        gen = pick_genotyped(n, g, rng);
        gamma = {{0.8, 0.2}, {0.2, 0.6}};
        info.nmf = 2;
        info.gamma = Mat<r8>(2, 2);
        info.gammainv = Mat<r8>(2, 2);
        const double det = 0.8 * 0.6 - 0.04;
        for (int a = 1; a <= 2; ++a)
            for (int b = 1; b <= 2; ++b) info.gamma(a, b) = gamma[a - 1][b - 1];
        info.gammainv(1, 1) = 0.6 / det;
        info.gammainv(2, 2) = 0.8 / det;
        info.gammainv(1, 2) = info.gammainv(2, 1) = -0.2 / det;
        pa = ped::PedArray(2, n, 0);
        for (int i = 1; i <= n; ++i) {
            pa(1, i) = p.sire[i];
            pa(2, i) = p.dam[i];
        }
        F = ped::inb_vector(n + 2);
        i4 st = -1;
        ped::InbOptions o;
        o.gamma = &info.gamma;
        ped::compute_inbreeding_coefficients(pa, F, st, o);
        ASSERT_EQ(st, 0);
        F(0) = 0.0;
        gid = Vec<i4>(g, 0);
        for (int k = 1; k <= g; ++k) gid(k) = gen[k - 1];
        ASSERT_EQ(ped::extract_subpedigree(gid, pa, F, s), 0);
        const Dense A = tabular_A(p, 2, gamma);
        Dense A22(g, std::vector<double>(g));
        for (int i = 0; i < g; ++i)
            for (int j = 0; j < g; ++j) A22[i][j] = A[gen[i]][gen[j]];
        ref = dense_inverse(A22);
    }
    TestPed p;
    std::vector<int> gen;
    Dense gamma, ref;
    ped::MetafoundersInfo info;
    ped::PedArray pa;
    ped::InbVec F;
    Vec<i4> gid;
    ped::Subp s;
};

TEST_F(A22iMf, ProductsAndMonteCarloDiagonal) {
    make(80, 15, 7);
    cx->opt.a22i.whichA22iDiag = 2;  // the Monte-Carlo estimate is used all the same
    cx->opt.a22i.nMCrounds = 4000;
    Vec<r8> d(15, 0.0);
    sparsem::sparse_ija ai11;
    const kx::test::Run x = run_captured([&] { grm::a22i_diag_preconditioner(s, info, ai11, &d, std::nullopt, *cx); });
    ASSERT_FALSE(x.stopped) << x.stop;
    EXPECT_NE(x.out.find("\n    Computing exact/approximated diagonals of A22i for preconditioner\n"), std::string::npos);
    EXPECT_LT(product_error(cx->a22, ref), 1e-9);
    EXPECT_EQ(ai11.n, cx->a22.Ai11f.n);
    for (int k = 0; k < 15; ++k) {
        double v = 0.0;
        for (int j = 0; j < 15; ++j)
            if (j != k) v += ref[k][j] * ref[k][j];
        EXPECT_LE(std::abs(d(k + 1) - ref[k][k]), 4.0 * std::sqrt(v / 4000) + 1e-12) << k;
    }
}

// The builder's hash blocks are made and filled under the context's storage settings; the
// process default block is neither read nor changed.
TEST_F(A22iMf, BuilderUnderTheContextsStorageSettings) {
    make(30, 6, 5);
    const FreshProcessBlock fresh;
    sparsem::sparse_ija ai11;
    const kx::test::Run x = run_captured([&] { grm::a22i_diag_preconditioner(s, info, ai11, nullptr, true, *cx); });
    ASSERT_FALSE(x.stopped) << x.stop;
    EXPECT_LT(product_error(cx->a22, ref), 1e-9);
    EXPECT_TRUE(under_table_rules(cx->storage));
    EXPECT_TRUE(before_any_table(sparsem::settings()));
}

TEST_F(A22iMf, SecondCallReplacesTheFirstWithoutDiagonal) {
    make(80, 15, 7);
    sparsem::sparse_ija ai11;
    run_captured([&] { grm::a22i_diag_preconditioner(s, info, ai11, nullptr, std::nullopt, *cx); });
    make(50, 9, 11);
    const kx::test::Run x = run_captured([&] { grm::a22i_diag_preconditioner(s, info, ai11, nullptr, true, *cx); });
    ASSERT_FALSE(x.stopped) << x.stop;
    EXPECT_EQ(x.out.find("Computing exact/approximated diagonals"), std::string::npos);
    EXPECT_EQ(cx->a22.Ai22.n, 9);
    EXPECT_EQ(cx->a22.iperm.size(), cx->a22.Ai11f.n);
    EXPECT_LT(product_error(cx->a22, ref), 1e-9);
}

}  // namespace
}  // namespace kx::test
