// The reduced pedigree of the genotyped animals: both methods, loops, force mode, deep
// pedigrees.
#include <gtest/gtest.h>

#include <random>

#include "common/kx_test.hpp"
#include "genomic/grm/fixtures/grm_test_util.hpp"
#include "genomic/pedside/fixtures/ped_fixtures.hpp"
#include "genomic/setup/pedside_forms.hpp"

namespace kx::test {
namespace {

// Checks two ways of cutting a pedigree down to the genotyped animals and their ancestors. A test
// installs a pedigree and its genotyped codes with set, runs one of the methods through extract,
// and inspects the redped it fills: oldid leads from new to old codes, genid gives the new code of
// each genotyped animal, and ped holds the renumbered rows. The pedigree, the options and the
// genotyped codes live in the shared cx, so a change made between two extract calls affects the
// second one. Stops come back in the returned Run instead of ending the test.
class Redped : public GrmTest {
protected:
    void set(const TestPed& p, const std::vector<int>& gen) { set_module_pedigree(*cx, p, gen); }
    // Method 3 runs get_ancestors_genid; any other number runs check_ancestor_loops, which the
    // tests call 4.
    kx::test::Run extract(grm::redped& rp, int method) {
        return run_captured([&] {
            if (method == 3)
                grm::get_ancestors_genid(rp, *cx);
            else
                grm::check_ancestor_loops(rp, *cx);
        });
    }
    // Flattens the four columns row by row, so that two reduced pedigrees compare with a plain
    // vector equality.
    static std::vector<int> rows(const grm::redped& rp) {
        std::vector<int> v;
        for (int k = 1; k <= rp.n; ++k)
            for (int c = 1; c <= 4; ++c) v.push_back(rp.ped(k, c));
        return v;
    }
};

TEST_F(Redped, ParentsFirstPedigreeSameByBothMethods) {
    std::mt19937 rng(test_seed("Redped"));
    const TestPed p = random_pedigree(300, 20, rng);
    const std::vector<int> gen = pick_genotyped(300, 40, rng);
    set(p, gen);
    grm::redped r3, r4;
    ASSERT_FALSE(extract(r3, 3).stopped);
    const kx::test::Run run4 = extract(r4, 4);
    ASSERT_FALSE(run4.stopped) << run4.stop;
    EXPECT_EQ(rows(r3), rows(r4));
    EXPECT_EQ(r3.oldid.vec(), r4.oldid.vec());
    EXPECT_EQ(r3.genid.vec(), r4.genid.vec());
    // ascending old codes, every parent before its progeny, every genotyped animal kept
    for (int k = 2; k <= r3.n; ++k) EXPECT_LT(r3.oldid(k - 1), r3.oldid(k));
    for (int k = 1; k <= r3.n; ++k) {
        // An unknown parent is 0 and passes too, since k starts at 1.
        EXPECT_LT(r3.ped(k, 2), k);
        EXPECT_LT(r3.ped(k, 3), k);
        const int o = r3.oldid(k);
        // Takes the new parent code back to the old one. A 0 is accepted only where the full
        // pedigree has no parent either, so a lost ancestor shows up here.
        EXPECT_EQ(r3.ped(k, 2) ? r3.oldid(r3.ped(k, 2)) : 0, p.sire[o]);
        EXPECT_EQ(r3.ped(k, 3) ? r3.oldid(r3.ped(k, 3)) : 0, p.dam[o]);
    }
    // The genotyped animals keep their order: position j still leads to gen[j - 1], which counts
    // from zero.
    for (int j = 1; j <= 40; ++j) EXPECT_EQ(r3.oldid(r3.genid(j)), gen[j - 1]);
    EXPECT_NE(run4.out.find("    Extracting subset of: " + std::to_string(r4.n) + " pedigrees from: 300 elapsed time: "),
              std::string::npos);
}

TEST_F(Redped, AncestorsOnly) {
    // 1, 2 founders; 3 = (1,2); 4 = (1,0); 5 = (3,0); genotyped 5: 4 and 2... 2 is an ancestor
    TestPed p{5, {0, 0, 0, 1, 1, 3}, {0, 0, 0, 2, 0, 0}};
    set(p, {5});
    grm::redped rp;
    ASSERT_FALSE(extract(rp, 3).stopped);
    // Animal 4 is a progeny of 1 but no ancestor of 5, so it drops out and old code 5 becomes new
    // code 4.
    EXPECT_EQ(rp.oldid.vec(), (std::vector<int>{1, 2, 3, 5}));
    EXPECT_EQ(rows(rp), (std::vector<int>{1, 0, 0, 0, 2, 0, 0, 0, 3, 1, 2, 0, 4, 3, 0, 0}));
    EXPECT_EQ(rp.f.ub(), 4);
}

TEST_F(Redped, ParentCodedAfterProgeny) {
    // Animal 2 has sire 3, a higher code than its own. Method 3 stops on this, while method 4 puts
    // the parent first, giving old codes 3, 2.
    TestPed p{3, {0, 0, 3, 0}, {0, 0, 0, 0}};
    set(p, {2});
    grm::redped rp;
    EXPECT_EQ(extract(rp, 3).stop, "error parent not renumber");
    const kx::test::Run r = extract(rp, 4);
    ASSERT_FALSE(r.stopped) << r.stop;
    EXPECT_EQ(rp.oldid.vec(), (std::vector<int>{3, 2}));
    EXPECT_EQ(rows(rp), (std::vector<int>{1, 0, 0, 0, 2, 1, 0, 0}));
    EXPECT_EQ(rp.genid.vec(), (std::vector<int>{2}));
}

TEST_F(Redped, LoopStopsUnlessForced) {
    // Animals 1 and 2 are each other's sire.
    TestPed p{2, {0, 2, 1}, {0, 0, 0}};
    set(p, {1});
    grm::redped rp;
    kx::test::Run r = extract(rp, 4);
    ASSERT_TRUE(r.stopped);
    const auto lines = lines_of(r.stop);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].find(" Ancestors of genotyped can not be extracted: failed / all genotypes = "), 0u);
    EXPECT_EQ(lines[1], " There may be loops in the pedigree.");
    EXPECT_EQ(lines[5], " If you want to know what animals are failed, please use \"OPTION msg 200\".");

    cx->opt.a22i.force_extract_pedigree = true;
    r = extract(rp, 4);
    ASSERT_FALSE(r.stopped) << r.stop;
    EXPECT_NE(r.out.find("Loop in family of GenId(i)"), std::string::npos);
    EXPECT_NE(r.out.find(" *** WARINING ***\n"), std::string::npos);
    // With the parents of 1 cut, nothing leads to animal 2 any more, so only the genotyped animal
    // remains.
    EXPECT_EQ(rp.n, 1);
    EXPECT_EQ(rows(rp), (std::vector<int>{1, 0, 0, 0}));
    EXPECT_EQ(cx->ped.ped(1, 2), 2);  // the module pedigree keeps its parents
}

TEST_F(Redped, ForcedCutOpensTheWayForLaterAnimals) {
    // 1 <-> 2 loop; 3 = (1, 0) genotyped after 1: once 1 loses its parents, 3 passes.
    TestPed p{3, {0, 2, 1, 1}, {0, 0, 0, 0}};
    set(p, {1, 3});
    cx->opt.a22i.force_extract_pedigree = true;
    grm::redped rp;
    const kx::test::Run r = extract(rp, 4);
    ASSERT_FALSE(r.stopped) << r.stop;
    EXPECT_NE(r.out.find("failed / all genotypes =            1 /           2"), std::string::npos) << r.out;
    EXPECT_EQ(rp.n, 2);
    // Animal 2 was reachable only through the cut sire link of 1, so it is absent although 3 keeps
    // its sire.
    EXPECT_EQ(rp.oldid.vec(), (std::vector<int>{1, 3}));
}

TEST_F(Redped, DeepPedigreeWithoutRecursion) {
    // A chain of 300,000 generations: every walk is deep, none recurses, and an ancestry far
    // above 100,000 animals is extracted whole.
    const int n = 300000;
    TestPed p{n, std::vector<int>(n + 1, 0), std::vector<int>(n + 1, 0)};
    for (int i = 2; i <= n; ++i) p.sire[i] = i - 1;
    set(p, {n});
    for (int method : {3, 4}) {
        grm::redped rp;
        const kx::test::Run r = extract(rp, method);
        ASSERT_FALSE(r.stopped) << r.stop;
        EXPECT_EQ(rp.n, n);
        // The chain is already in parents-first order, so renumbering leaves the last animal at n.
        EXPECT_EQ(rp.genid(1), n);
    }
}

TEST_F(Redped, GenotypedAnimalMustBeNamedInColumn4) {
    TestPed p{3, {0, 0, 0, 1}, {0, 0, 0, 2}};
    set(p, {3});
    // Column 4 ties an animal to its genotype position. It is cleared after set so that genid
    // still names animal 3 but the pedigree no longer does.
    cx->ped.ped(3, 4) = 0;
    grm::redped rp;
    EXPECT_EQ(extract(rp, 3).stop, "ERROR: genotyped animal 1 (code 3) has no position in column 4 of the pedigree");
    // Code 9 lies beyond the 3 animals, so the range must be tested before column 4 is looked up
    // for that code.
    cx->ped.genid(1) = 9;
    EXPECT_EQ(extract(rp, 3).stop, "get_ancestors_genid: genotyped animal 1 has code 9, outside the pedigree of 3 animals");
}

}  // namespace
}  // namespace kx::test
