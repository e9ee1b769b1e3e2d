// The whole relationship matrix A: Colleau, tabular dense and tabular hashed.
#include <gtest/gtest.h>

#include <random>

#include "common/kx_test.hpp"
#include "genomic/grm/fixtures/grm_test_util.hpp"
#include "genomic/pedside/fixtures/ped_fixtures.hpp"
#include "genomic/setup/pedside_forms.hpp"
#include "storage/fixtures/process_block.hpp"
#include "storage/sparsem.hpp"

namespace kx::test {
namespace {

class WholeA : public GrmTest {
protected:
    /// Largest difference of the three builders from the reference.
    double error(const TestPed& p) {
        const auto A = tabular_A(p);
        set_module_pedigree(*cx, p, {});
        sparsem::densem D1, D2;
        sparsem::sparse_hashm H;
        const kx::test::Run r = run_captured([&] {
            grm::create_a_colleau(D1, *cx);
            grm::create_a_densem(D2, *cx);
            grm::NRM_SPARSE_HASHM(H, "f", *cx);
        });
        EXPECT_FALSE(r.stopped) << r.stop;
        double e = 0;
        for (int i = 1; i <= p.n; ++i)
            for (int j = 1; j <= p.n; ++j) {
                e = std::max(e, std::abs(D1.x(i, j) - A[i][j]));
                e = std::max(e, std::abs(D2.x(i, j) - A[i][j]));
                e = std::max(e, std::abs(sparsem::get_hashm(i, j, H) - A[i][j]));
            }
        filled = H.filled;
        return e;
    }
    i8 filled = 0;
};

TEST_F(WholeA, UnrelatedFoundersGiveTheIdentity) {
    EXPECT_EQ(error(TestPed{4, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}), 0.0);
    EXPECT_EQ(filled, 4);  // the hashed one holds the diagonal only
}

TEST_F(WholeA, FullSibsAndHalfSibParents) {
    EXPECT_EQ(error(TestPed{4, {0, 0, 0, 1, 1}, {0, 0, 0, 2, 2}}), 0.0);
    // 4, 5 half sibs through 1; 6 = (4, 5): diagonal 1.125
    const TestPed p{6, {0, 0, 0, 0, 1, 1, 4}, {0, 0, 0, 0, 2, 3, 5}};
    EXPECT_EQ(error(p), 0.0);
    sparsem::densem D;
    set_module_pedigree(*cx, p, {});
    (void)run_captured([&] { grm::create_a_densem(D, *cx); });
    EXPECT_EQ(D.x(6, 6), 1.125);
}

TEST_F(WholeA, RandomPedigree) {
    std::mt19937 rng(test_seed("WholeA"));
    EXPECT_LT(error(random_pedigree(150, 10, rng, 0.1, 20, 0.05)), 1e-13);
    for (int i = 1; i <= 150; ++i) ASSERT_GE(cx->ped.inb(i), 0.0);  // the Colleau builder leaves F in inb
}

// The hash is made and filled under the block given (the context's through the set-up's
// form); the process default block is neither read nor changed.
TEST_F(WholeA, HashUnderTheGivenStorageSettings) {
    const FreshProcessBlock fresh;
    set_module_pedigree(*cx, TestPed{3, {0, 0, 0, 1}, {0, 0, 0, 2}}, {});
    sparsem::storage_settings own;
    sparsem::sparse_hashm H;
    (void)run_captured([&] { grm::NRM_SPARSE_HASHM(H, "f", 0, own, cx->ped); });
    EXPECT_EQ(sparsem::get_hashm(1, 3, H, own), 0.5);  // parent and offspring
    EXPECT_TRUE(under_table_rules(own));
    EXPECT_TRUE(before_any_table(sparsem::settings()));
    (void)run_captured([&] { grm::NRM_SPARSE_HASHM(H, "f", *cx); });
    EXPECT_TRUE(under_table_rules(cx->storage));
    EXPECT_TRUE(before_any_table(sparsem::settings()));
}

TEST_F(WholeA, UpperStorageRefused) {
    set_module_pedigree(*cx, TestPed{1, {0, 0}, {0, 0}}, {});
    sparsem::sparse_hashm H;
    EXPECT_EQ(stop_message([&] { grm::NRM_SPARSE_HASHM(H, "u", *cx); }),
              "NRM_SPARSE_HASHM: not yet implemented upper storage");
}

}  // namespace
}  // namespace kx::test
