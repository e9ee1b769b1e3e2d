// The A22-inverse components: products through them equal the dense inverse of A22 for
// every reduced-pedigree method, the all-genotyped case, hand-worked contributions.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "genomic/a22i/fixtures/a22i_fixture.hpp"
#include "sparse/sparseop.hpp"
#include "storage/fixtures/process_block.hpp"
#include "storage/sparsem.hpp"

namespace kx::test {
namespace {

class A22iComponents : public GrmTest {};

TEST_F(A22iComponents, ProductsEqualDenseInverseForEveryMethod) {
    std::mt19937 rng(test_seed("A22iComponents"));
    const TestPed p = random_pedigree(90, 10, rng, 0.15, 25, 0.03);
    const std::vector<int> gen = pick_genotyped(90, 20, rng);
    const Dense ref = a22_inverse_of(p, gen);
    for (int which : {1, 2, 3, 4}) {
        const kx::test::Run b = build_components(*cx, p, gen, which);
        ASSERT_FALSE(b.stopped) << b.stop;
        EXPECT_LT(product_error(cx->a22, ref), 1e-10) << which;
        EXPECT_EQ(cx->a22.ngen, 20);
        EXPECT_EQ(cx->a22.iperm.size(), cx->a22.nnongen);
        if (which <= 2) {
            EXPECT_EQ(cx->a22.nnongen, 70);
        }
        // the module's inbreeding is left at zero over the whole pedigree
        ASSERT_EQ(cx->ped.inb.ub(), 90);
        for (r8 f : cx->ped.inb) EXPECT_EQ(f, 0.0);
    }
}

TEST_F(A22iComponents, AllGenotypedLeavesAi22Only) {
    // 1, 2 founders; 3 = 1 x 2; 4 = 3 x 3 (selfed); all genotyped
    TestPed p;
    p.n = 4;
    p.sire = {0, 0, 0, 1, 3};
    p.dam = {0, 0, 0, 2, 3};
    const std::vector<int> gen = {4, 2, 1, 3};
    Vec<r8> d;
    cx->opt.a22i.whichA22iDiag = 1;
    const kx::test::Run b = build_components(*cx, p, gen, 3, &d);
    ASSERT_FALSE(b.stopped) << b.stop;
    EXPECT_NE(b.out.find(" NOTE: All animals are genotyped: Ai11 and Ai21 will not be defined.\n"), std::string::npos);
    EXPECT_EQ(cx->a22.nnongen, 0);
    EXPECT_EQ(cx->a22.Ai11f.n, 0);
    EXPECT_EQ(cx->a22.iperm.size(), 0);
    const Dense ref = a22_inverse_of(p, gen);
    EXPECT_LT(product_error(cx->a22, ref), 1e-12);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(d(i + 1), ref[i][i], 1e-12);
}

TEST(A22iContributions, HandWorkedRules) {
    // animal 3 of inbred parents 1 and 2 (F = 0.5 each): b = 4; animal 4 with an unknown
    // sire coded above n and dam 1: b = 4 / (3 - 0.5) = 1.6.  Positions: 3 genotyped (1),
    // 1, 2, 4 non-genotyped (2, 3, 4).
    Mat<i4> ped(4, 4, 0);
    const i4 rows[4][3] = {{1, 0, 0}, {2, -1, 0}, {3, 1, 2}, {4, 9, 1}};
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 3; ++c) ped(i + 1, c + 1) = rows[i][c];
    Vec<r8> F = Vec<r8>::bounds(0, 4, 0.0);
    F(1) = F(2) = 0.5;
    Vec<i4> pos(4, 0);
    pos(3) = 1;
    pos(1) = 2;
    pos(2) = 3;
    pos(4) = 4;
    sparsem::sparse_hashm H11, H21, H22;
    for (auto* h : {&H11, &H21, &H22}) sparsem::default_hashm(*h);
    sparsem::init_hashm(H11, 4);
    sparsem::init_hashm(H21, 4);
    sparsem::init_hashm(H22, 1);
    run_captured([&] { grm::add_ainverse_contributions(ped, 4, 1, pos, F, H11, H21, H22); });
    // founders 1, 2: b = 1 (their own inbreeding does not enter their own rule)
    EXPECT_DOUBLE_EQ(sparsem::get_hashm(1, 1, H22), 4.0);
    EXPECT_DOUBLE_EQ(sparsem::get_hashm(1, 2, H21), -2.0);
    EXPECT_DOUBLE_EQ(sparsem::get_hashm(1, 3, H21), -2.0);
    EXPECT_DOUBLE_EQ(sparsem::get_hashm(2, 2, H11), 1.0 + 1.0 + 0.25 * 1.6);
    EXPECT_DOUBLE_EQ(sparsem::get_hashm(3, 3, H11), 1.0 + 1.0);
    EXPECT_DOUBLE_EQ(sparsem::get_hashm(2, 3, H11), 1.0);
    EXPECT_DOUBLE_EQ(sparsem::get_hashm(4, 4, H11), 1.6);
    EXPECT_DOUBLE_EQ(sparsem::get_hashm(2, 4, H11), -0.8);
}

// The hash blocks are made and filled under the context's storage settings (the
// contributions alone under the block they are given); the process default block is
// neither read nor changed.
TEST_F(A22iComponents, HashBlocksUnderTheContextsStorageSettings) {
    const FreshProcessBlock fresh;
    std::mt19937 rng(test_seed("A22iComponentsStorage"));
    const TestPed p = random_pedigree(40, 6, rng, 0.15, 10, 0.03);
    const std::vector<int> gen = pick_genotyped(40, 8, rng);
    const kx::test::Run b = build_components(*cx, p, gen, 3);
    ASSERT_FALSE(b.stopped) << b.stop;
    EXPECT_LT(product_error(cx->a22, a22_inverse_of(p, gen)), 1e-10);
    EXPECT_TRUE(under_table_rules(cx->storage));
    EXPECT_TRUE(before_any_table(sparsem::settings()));
    // 1 genotyped, 2 not: the rules of founder 1 and of its offspring 2
    Mat<i4> ped(2, 4, 0);
    ped(1, 1) = 1;
    ped(2, 1) = 2;
    ped(2, 2) = 1;
    const Vec<r8> F = Vec<r8>::bounds(0, 2, 0.0);
    const Vec<i4> pos{1, 2};
    sparsem::storage_settings own;
    sparsem::sparse_hashm H11, H21, H22;
    sparsem::init_hashm(H11, 2, std::nullopt, {}, own);
    sparsem::init_hashm(H21, 2, std::nullopt, {}, own);
    sparsem::init_hashm(H22, 1, std::nullopt, {}, own);
    run_captured([&] { grm::add_ainverse_contributions(ped, 2, 1, pos, F, H11, H21, H22, own); });
    EXPECT_DOUBLE_EQ(sparsem::get_hashm(1, 1, H22, own), 1.0 + 1.0 / 3.0);  // 1 + (4/3) (1/4)
    EXPECT_DOUBLE_EQ(sparsem::get_hashm(1, 2, H21, own), -2.0 / 3.0);
    EXPECT_DOUBLE_EQ(sparsem::get_hashm(2, 2, H11, own), 4.0 / 3.0);
    EXPECT_TRUE(before_any_table(sparsem::settings()));
}

TEST_F(A22iComponents, UnknownMethodStops) {
    TestPed p;
    p.n = 2;
    p.sire = {0, 0, 1};
    p.dam = {0, 0, 0};
    const kx::test::Run b = build_components(*cx, p, {2}, 5);
    EXPECT_TRUE(b.stopped);
    EXPECT_EQ(b.stop, "ERROR: create_a22i_components: unknown A22 method 5 (whichA22 takes 1 to 4)");
}

TEST_F(A22iComponents, FactorizationFollowsTheModuleSparseSettings) {
    // The module's settings choose the back end, whatever the process's record says; the
    // factorization of the process's default state is left as it was.
    std::mt19937 rng(test_seed("A22iComponentsSparse"));
    const TestPed p = random_pedigree(60, 8, rng, 0.15, 20, 0.03);
    const std::vector<int> gen = pick_genotyped(60, 12, rng);
    const Dense ref = a22_inverse_of(p, gen);
    const std::string kolt_line = " DORVIKM: number of threads for KOLT =";
    sparseop::sparseop_shared& process = sparseop::sparseop_default_shared();
    const sparseop::sparseop_shared saved = process;
    sparseop::sparseop_state& held = sparseop::sparseop_default_state();
    const i4 held_state = held.factor_state;
    for (bool module_kolt : {true, false}) {
        process.use_kolt = !module_kolt;
        cx->sparse.use_kolt = module_kolt;
        const kx::test::Run b = build_components(*cx, p, gen, 3);
        ASSERT_FALSE(b.stopped) << b.stop;
        EXPECT_EQ(b.out.find(kolt_line) != std::string::npos, module_kolt) << b.out;
        EXPECT_LT(product_error(cx->a22, ref), 1e-10) << module_kolt;
        EXPECT_EQ(held.factor_state, held_state);
    }
    process = saved;
}

}  // namespace
}  // namespace kx::test
