// Inbreeding inside the module: Meuwissen and Luo on the module and reduced pedigrees, the
// external file, the parents-first renumbering.
#include <gtest/gtest.h>

#include <random>

#include "common/kx_test.hpp"
#include "genomic/grm/fixtures/grm_test_util.hpp"
#include "genomic/pedside/fixtures/ped_fixtures.hpp"
#include "genomic/setup/pedside_forms.hpp"

namespace kx::test {
namespace {

// Compares inbreeding coefficients with hand-worked values, with the diagonal of the tabular A and
// with values read from files. ml loads a pedigree into cx and leaves the result in cx->ped.inb.
// The reduced route needs set_module_pedigree with the genotyped animals, then
// get_ancestors_genid, and only then a routine that fills rp.f, which is indexed by the reduced
// numbering.
class Inbreeding : public GrmTest {
protected:
    void ml(const TestPed& p) {
        set_module_pedigree(*cx, p, {});
        const auto& ped = cx->ped.ped;
        // The arguments are views into the pedigree stored in cx, not copies, which is why
        // WorkedCases also checks that the parent columns are unchanged afterwards.
        grm::inbreeding_ml(VecView<const i4>(ped.col(2), p.n), VecView<const i4>(ped.col(3), p.n), *cx);
    }
};

TEST_F(Inbreeding, WorkedCases) {
    // full sibs mated
    ml(TestPed{5, {0, 0, 0, 1, 1, 3}, {0, 0, 0, 2, 2, 4}});
    // 3 and 4 are full sibs from unrelated parents, so their relationship is 0.5 and their progeny
    // 5 gets half of it, 0.25.
    EXPECT_DOUBLE_EQ(cx->ped.inb(5), 0.25);
    for (int i = 0; i <= 4; ++i) EXPECT_EQ(cx->ped.inb(i), 0.0);
    // parent-offspring mating; the columns keep their roles (3's sire 1 is the smaller code)
    ml(TestPed{3, {0, 0, 1, 1}, {0, 0, 0, 2}});
    // 2 is a daughter of 1, so the relationship of the parents 1 and 2 is 0.5 and F of 3 is 0.25.
    EXPECT_DOUBLE_EQ(cx->ped.inb(3), 0.25);
    EXPECT_EQ(cx->ped.ped(3, 2), 1);
    EXPECT_EQ(cx->ped.ped(3, 3), 2);
}

TEST_F(Inbreeding, EqualsTheDiagonalOfA) {
    std::mt19937 rng(test_seed("Inbreeding"));
    const TestPed p = random_pedigree(400, 10, rng, 0.05, 15, 0.05);
    ml(p);
    const auto A = tabular_A(p);
    for (int i = 1; i <= p.n; ++i) ASSERT_NEAR(cx->ped.inb(i), A[i][i] - 1.0, 1e-13) << i;
    // the reduced pedigree's route gives the same coefficients for the animals it keeps
    set_module_pedigree(*cx, p, pick_genotyped(p.n, 30, rng));
    grm::redped rp;
    (void)run_captured([&] { grm::get_ancestors_genid(rp, *cx); });
    grm::inbreeding_ml_vector(rp, *cx);
    // k is the number in the reduced pedigree; oldid turns it back into the full code by which A
    // is indexed.
    for (int k = 1; k <= rp.n; ++k) ASSERT_NEAR(rp.f(k), A[rp.oldid(k)][rp.oldid(k)] - 1.0, 1e-13);
}

TEST_F(Inbreeding, ProgressLines) {
    std::mt19937 rng(7);
    cx->msg = 1;
    const kx::test::Run r = run_captured([&] { ml(random_pedigree(25, 3, rng)); });
    const auto lines = lines_of(r.out);
    std::vector<std::string> progress;
    for (const auto& l : lines)
        if (l.rfind(" at", 0) == 0) progress.push_back(l);
    // The step is 25 / 10 = 2 in integer division, so lines come at 2, 4, ..., 24 animals: 12
    // lines. Each adds 10%, which is why the last one reads 120%.
    ASSERT_EQ(progress.size(), 12u);
    EXPECT_EQ(progress.front(), " at   10% -          2 animals");
    EXPECT_EQ(progress.back(), " at  120% -         24 animals");
    // fewer than 10 animals: no progress line and no division by zero
    const kx::test::Run small = run_captured([&] { ml(random_pedigree(5, 2, rng)); });
    EXPECT_EQ(small.out.find(" at"), std::string::npos);
}

TEST_F(Inbreeding, RefusesParentsAfterProgeny) {
    // The sire of animal 1 is 2, a later code, whose coefficient would not be known when 1 is
    // reached.
    set_module_pedigree(*cx, TestPed{2, {0, 2, 0}, {0, 0, 0}}, {});
    const auto& ped = cx->ped.ped;
    EXPECT_EQ(stop_message([&] {
                  grm::inbreeding_ml(VecView<const i4>(ped.col(2), 2), VecView<const i4>(ped.col(3), 2), *cx);
              }),
              "inbreeding_ml: the parents of animal 1 are not coded before it");
    grm::redped rp;
    // Two pedigree rows against an f that ends at 1: the size check must stop before anything is
    // computed.
    rp.ped = Mat<i4>(2, 4, 0);
    rp.f = Vec<r8>::bounds(0, 1, 0.0);
    EXPECT_EQ(stop_message([&] { grm::inbreeding_ml_vector(rp, *cx); }), "vectors for pedigree and inbreeding not match");
}

TEST_F(Inbreeding, ExternalFile) {
    const TestPed p{4, {0, 0, 0, 1, 3}, {0, 0, 0, 2, 2}};
    set_module_pedigree(*cx, p, {4});
    grm::redped rp;
    (void)run_captured([&] { grm::get_ancestors_genid(rp, *cx); });  // keeps 1, 2, 3, 4
    // Each line is a code and a value. Code 9 is not in the reduced pedigree, so it is passed over
    // and 2 animals are counted.
    write_file("inb.txt", "4 0.125\n3 0.0625\n9 0.5\n");
    kx::test::Run r = run_captured([&] { grm::read_inbreeding_file(rp, "inb.txt", *cx); });
    EXPECT_NE(r.out.find("    inbreeding coefficients read for       2 animals\n"), std::string::npos) << r.out;
    EXPECT_EQ(rp.f(4), 0.125);
    EXPECT_EQ(rp.f(3), 0.0625);
    EXPECT_EQ(rp.f(1), 0.0);
    // Under this file name the layout differs: original ID, value, then the code in the third
    // column.
    write_file("lstova.inb", "A4 0.25 4\nA1 0.5 1\n");
    cx->msg = 1;
    r = run_captured([&] { grm::read_inbreeding_file(rp, "lstova.inb", *cx); });
    EXPECT_NE(r.out.find("    Read inbreeding from lstova.inb\n"), std::string::npos);
    EXPECT_EQ(rp.f(4), 0.25);
    EXPECT_EQ(rp.f(1), 0.5);
    // The earlier file gave animal 3 the value 0.0625; it is 0 now, so a new read does not keep
    // old coefficients.
    EXPECT_EQ(rp.f(3), 0.0);
    EXPECT_EQ(stop_message([&] { grm::read_inbreeding_file(rp, "none.txt", *cx); }), "ERROR: inbreeding file not found.");
}

TEST_F(Inbreeding, ParentsFirstRenumbering) {
    std::mt19937 rng(11);
    const TestPed p = random_pedigree(200, 8, rng, 0.05, 12, 0.05);
    std::vector<int> perm(p.n + 1);
    for (int i = 0; i <= p.n; ++i) perm[i] = i;
    // The shuffle starts at entry 1, so 0 maps to itself and unknown parents stay unknown after
    // recoding.
    std::shuffle(perm.begin() + 1, perm.end(), rng);
    const TestPed q = recode(p, perm);
    set_module_pedigree(*cx, q, {});
    cx->ped.inb = Vec<r8>::bounds(0, 3, 7.0);  // another length and earlier values
    Vec<r8> F;
    grm::inbreeding_parents_first(F, *cx);
    const auto A = tabular_A(q);
    for (int i = 1; i <= q.n; ++i) ASSERT_NEAR(F(i), A[i][i] - 1.0, 1e-13);
    ASSERT_EQ(cx->ped.inb.lb(), 0);
    ASSERT_EQ(cx->ped.inb.ub(), q.n);
    // The coefficients are returned in F, while the inb of the module is resized to 0..n and left
    // at zero.
    for (int i = 0; i <= q.n; ++i) EXPECT_EQ(cx->ped.inb(i), 0.0) << i;
    Vec<i4> order(q.n, 0);
    grm::RenumParenFirst(order, *cx);
    std::vector<int> pos(q.n + 1);
    // order(k) is the animal in place k, and pos is its inverse. A parent must therefore have a
    // smaller pos than its progeny.
    for (int k = 1; k <= q.n; ++k) pos[order(k)] = k;
    for (int i = 1; i <= q.n; ++i) {
        if (q.sire[i]) {
            EXPECT_LT(pos[q.sire[i]], pos[i]);
        }
        if (q.dam[i]) {
            EXPECT_LT(pos[q.dam[i]], pos[i]);
        }
    }
    Vec<i4> wrong(3, 0);
    EXPECT_EQ(stop_message([&] { grm::RenumParenFirst(wrong, *cx); }), "RenumParenFirst, size does not match");
    // 1 and 2 are each other's sire, so neither can be placed first and the renumbering must stop
    // instead of running on.
    set_module_pedigree(*cx, TestPed{2, {0, 2, 1}, {0, 0, 0}}, {});
    Vec<i4> two(2, 0);
    EXPECT_NE(stop_message([&] { grm::RenumParenFirst(two, *cx); }).find("Animal not renumber, possible loop,Check pedigree!!"),
              std::string::npos);
}

}  // namespace
}  // namespace kx::test
