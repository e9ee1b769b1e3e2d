// Recursive coefficients on the module pedigree, pedigree completeness, the memo's reset.
#include <gtest/gtest.h>

#include <random>

#include "common/kx_test.hpp"
#include "genomic/grm/fixtures/grm_test_util.hpp"
#include "genomic/pedside/fixtures/ped_fixtures.hpp"
#include "genomic/setup/pedside_forms.hpp"

namespace kx::test {
namespace {

// Checks the recursive relationship and inbreeding routines against hand-worked values and against
// a tabular A matrix. Apart from the completeness test, which passes plain sire and dam vectors,
// the tests install a pedigree in cx with set_module_pedigree, prepare the memo cx->ped.inb where
// needed and then call the routine. CFFA stops when that memo is empty and stores the coefficients
// it works out there, so the pedigree and the memo must be set in that order before it runs.
// Pedigree vectors start with a slot 0 that belongs to no animal.
class Recursive : public GrmTest {};

TEST_F(Recursive, ParentOffspringMating) {
    set_module_pedigree(*cx, TestPed{3, {0, 0, 1, 1}, {0, 0, 0, 2}}, {});
    grm::reset_inb(std::nullopt, *cx);
    // Animal 2 is a daughter of 1, so a(1,2) = 0.5. Animal 3 = (1, 2) then has F = 0.5 / 2 = 0.25
    // and a diagonal of 1.25.
    EXPECT_DOUBLE_EQ(grm::CFFA(1, 2, *cx), 0.5);
    EXPECT_DOUBLE_EQ(grm::CFFA(3, 3, *cx), 1.25);
    // Filled in by the CFFA(3, 3) call above, not by a separate run.
    EXPECT_DOUBLE_EQ(cx->ped.inb(3), 0.25);
    EXPECT_EQ(grm::CFFA(0, 3, *cx), 0.0);
}

TEST_F(Recursive, SelfFertilisation) {
    set_module_pedigree(*cx, TestPed{2, {0, 0, 1}, {0, 0, 1}}, {});
    grm::reset_inb(std::nullopt, *cx);
    // Both parents are animal 1, so F is half of a(1,1) = 1.
    EXPECT_DOUBLE_EQ(grm::inbreeding_recursive_one(2, *cx), 0.5);
}

TEST_F(Recursive, NeedsTheMemo) {
    set_module_pedigree(*cx, TestPed{2, {0, 0, 1}, {0, 0, 0}}, {});
    cx->ped.inb = Vec<r8>();
    EXPECT_EQ(stop_message([&] { grm::CFFA(1, 2, *cx); }), "CFFA: not allocated f");
}

TEST_F(Recursive, AllAnimalsAndA22EqualTheTabularA) {
    std::mt19937 rng(test_seed("Recursive"));
    const TestPed p = random_pedigree(80, 8, rng, 0.1, 20, 0.05);  // shallow: the recursion doubles per generation
    const auto A = tabular_A(p);
    const std::vector<int> gen = pick_genotyped(p.n, 25, rng);
    set_module_pedigree(*cx, p, gen);
    (void)run_captured([&] { grm::inbreeding_recursive(*cx); });
    // The diagonal of A is 1 + F, hence the 1 taken off.
    for (int i = 1; i <= p.n; ++i) ASSERT_NEAR(cx->ped.inb(i), A[i][i] - 1.0, 1e-12);
    sparsem::densem A22;
    (void)run_captured([&] { grm::create_a22_recursive(A22, *cx); });
    EXPECT_LT(a22_error(A22, A, gen), 1e-12);
}

TEST_F(Recursive, SmallPedigreeProgress) {
    set_module_pedigree(*cx, TestPed{3, {0, 0, 0, 1}, {0, 0, 0, 2}}, {});
    const kx::test::Run r = run_captured([&] { grm::inbreeding_recursive(*cx); });
    ASSERT_FALSE(r.stopped);
    EXPECT_EQ(r.out.find(" about"), std::string::npos);
    EXPECT_NE(r.out.find("   Mean inbreeding: "), std::string::npos);
}

TEST_F(Recursive, DeepChainWithoutRecursion) {
    const int n = 200000;
    TestPed p{n, std::vector<int>(n + 1, 0), std::vector<int>(n + 1, 0)};
    for (int i = 2; i <= n; ++i) p.sire[i] = i - 1;
    p.dam[n] = n - 2;  // the last animal from a parent-offspring mating: F = 1/4
    set_module_pedigree(*cx, p, {});
    grm::reset_inb(std::nullopt, *cx);
    EXPECT_DOUBLE_EQ(grm::CFFA(n, n, *cx), 1.25);
    // Two steps down the sire chain: 0.5 * 0.5.
    EXPECT_DOUBLE_EQ(grm::CFFA(n - 3, n - 1, *cx), 0.25);
}

TEST_F(Recursive, Completeness) {
    // 7 = (5, 6), 5 = (1, 2), 6 = (3, 4): all 2 + 4 ancestors known
    const Vec<i4> sire{0, 0, 0, 0, 1, 3, 5}, dam{0, 0, 0, 0, 2, 4, 6};
    Vec<r8> c;
    grm::pedigree_completeness(7, sire, dam, 2, c);
    EXPECT_DOUBLE_EQ(c(7), 1.0);
    const Vec<i4> sire2{0, 0, 0, 0, 0, 0, 5}, dam2{0, 0, 0, 0, 0, 0, 0};
    grm::pedigree_completeness(7, sire2, dam2, 2, c);
    // Only sire 5 is known: 1/2 of the first generation, 0/4 of the second, mean 0.25.
    EXPECT_DOUBLE_EQ(c(7), 0.25);
    // depths beyond 31 generations neither overflow nor divide by zero
    grm::pedigree_completeness(7, sire, dam, 40, c);
    EXPECT_DOUBLE_EQ(c(7), (1.0 + 1.0) / 40.0);
}

TEST_F(Recursive, ResetInb) {
    set_module_pedigree(*cx, TestPed{4, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}, {});
    // Wrong in both length and content, so the reset has to resize to 0..4 as well as refill.
    cx->ped.inb = Vec<r8>::bounds(0, 9, 3.0);
    grm::reset_inb(std::nullopt, *cx);
    ASSERT_EQ(cx->ped.inb.ub(), 4);
    EXPECT_EQ(cx->ped.inb(0), 0.0);
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(cx->ped.inb(i), -1.0);
    grm::reset_inb(0.25, *cx);
    EXPECT_EQ(cx->ped.inb(0), 0.0);
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(cx->ped.inb(i), 0.25);
}

}  // namespace
}  // namespace kx::test
