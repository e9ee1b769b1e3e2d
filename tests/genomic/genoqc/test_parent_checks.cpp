// The replacement-parent search and the rules of the parent-progeny check on small
// hand-worked pedigrees (the counts against the peer are in test_qc_driver.cpp).
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "genomic/genoqc/fixtures/geno_fixtures.hpp"

using namespace kx;
using namespace kx::grm;
using kx::test::table_of;

namespace {

class ParentChecks : public kx::test::ScratchDir {
protected:
    params::parameter_data model;
    genomic_context cx{model};

    /// Animal with `twos` genotypes 2 among m markers, the rest 0.
    static std::vector<r8> with_twos(i4 m, i4 twos) {
        std::vector<r8> g(static_cast<std::size_t>(m), 0.0);
        for (i4 k = 0; k < twos; ++k) g[static_cast<std::size_t>(k)] = 2.0;
        return g;
    }
    Mat<i4> new_pedigree() const {
        const i4 n = static_cast<i4>(cx.ped.ped.rows());
        Mat<i4> np(n, 6, INT_MAX);
        for (i4 r = 1; r <= n; ++r)
            for (i4 c = 1; c <= 4; ++c) np(r, c) = cx.ped.ped(r, c);
        return np;
    }
};

TEST_F(ParentChecks, ReplacementParentOnlyForAUniqueBestCandidate) {
    // Progeny 6 (all 0) with recorded sire 1; candidates 1..5 with 5, 2, 2, 3, 1
    // opposing homozygotes over 10 markers; a conflict is more than 3.
    struct scenario {
        std::vector<i4> twos;  // of animals 1..5
        i4 assigned, count;
        const char* closing;
    };
    const std::vector<scenario> cases = {
        // A tie at 2, then a worse candidate (3): nobody is assigned.
        {{5, 2, 2, 3, 9}, 0, INT_MAX, "Parent found but can not be assigned"},
        // A tie at 2, then a better candidate (1): assigned.
        {{5, 2, 2, 3, 1}, 5, 1, nullptr},
        // A unique best, found first.
        {{1, 2, 2, 3, 9}, 1, 1, nullptr},
        // Nobody passes the rule.
        {{5, 6, 7, 8, 9}, 0, INT_MAX, "Parent NOT found"},
    };
    cx.opt.qc.use_exclusion_threshold_nb = true;
    cx.opt.qc.exclusion_threshold_nb = 3;
    for (const scenario& s : cases) {
        std::vector<std::vector<r8>> g;
        for (i4 t : s.twos) g.push_back(with_twos(10, t));
        g.push_back(with_twos(10, 0));
        kx::test::set_animals(cx, {0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 0});
        kx::test::set_genotypes(cx, g);
        Mat<i4> np = new_pedigree();
        const marker_status_t ms(10, 0);
        const std::string out = kx::test::captured([&] { seek_parent(6, ms, 2, np, cx); });
        EXPECT_EQ(np(6, 2), s.assigned) << out;
        EXPECT_EQ(np(6, 5), s.count) << out;
        if (s.closing)
            EXPECT_NE(out.find(std::string(" 2 ") + s.closing), std::string::npos) << out;
        else
            EXPECT_EQ(out.find("Parent"), std::string::npos) << out;
    }
    const auto trail = table_of("Tovlemars");
    ASSERT_FALSE(trail.empty());
    EXPECT_EQ(trail[0], (std::vector<std::string>{"Seek", "for", "parent:", "1", "6", "1", "0"}));
}

TEST_F(ParentChecks, CandidatesAreRuledOutByPedigreeSexAndYearOfBirth) {
    // Progeny 6, born 2020, recorded sire 1.  Animal 2 is its offspring through the sire
    // role; animal 3 is recorded as a dam (sex 2); animal 4 as both (sex 3); animal 5 is
    // born in 2020; animal 1, born 2015, is the only candidate left.  Everyone matches.
    std::vector<std::vector<r8>> g(6, with_twos(10, 0));
    kx::test::set_animals(cx, {0, 6, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 0});
    kx::test::set_genotypes(cx, g);
    cx.opt.files.lorigID = true;
    cx.ped.origid = Vec<std::string>(0, 6, std::string(25, ' '));
    for (i4 c = 1; c <= 6; ++c) cx.ped.origid(c) = ("ID" + std::to_string(c)).append(22, ' ');
    cx.ped.sex = Vec<i4>(6, 0);
    cx.ped.yob = Vec<i4>(6, 0);
    cx.ped.sex(3) = 2, cx.ped.sex(4) = 3, cx.ped.sex(1) = 1;
    cx.ped.yob(6) = 2020, cx.ped.yob(5) = 2020, cx.ped.yob(1) = 2015;
    Mat<i4> np = new_pedigree();
    const std::string out = kx::test::captured([&] { seek_parent(6, marker_status_t(10, 0), 2, np, cx); });
    EXPECT_EQ(np(6, 2), 1) << out;
    EXPECT_EQ(np(6, 5), 0);
    const auto trail = table_of("Tovlemars");
    ASSERT_EQ(trail.size(), 2u);  // the header and one Match line
    EXPECT_EQ(trail[0], (std::vector<std::string>{"Seek", "for", "parent:", "1", "ID6", "ID1", "2020"}));
    EXPECT_EQ(trail[1].at(0), "Match:");
    EXPECT_EQ(trail[1].at(1), "ID1");
    EXPECT_NE(out.find("assign parent  ID6 ID1 6 1 2 0 2147483647"), std::string::npos) << out;
}

TEST_F(ParentChecks, MarkerPassRejectsAtTheRateAndTheAnimalPassComparesBothParents) {
    // 100 families (sire, dam, progeny) over 20 markers: 200 pair comparisons.  Marker 1 is
    // in conflict in 20 of them (progeny 2 where the sire is 0: 10 %, rejected in mode 3),
    // marker 2 in 19 (kept).  The last progeny conflicts with its sire at markers 3..6
    // and with its dam at 7..10: 4 opposing homozygotes of 20 markers each (conflicts).
    const i4 fam = 100, m = 20;
    std::vector<i4> sire, dam;
    std::vector<std::vector<r8>> g;
    for (i4 f = 0; f < fam; ++f) {
        const i4 base = 3 * f;
        sire.insert(sire.end(), {0, 0, base + 1});
        dam.insert(dam.end(), {0, 0, base + 2});
        std::vector<r8> s(static_cast<std::size_t>(m), 1.0), d(static_cast<std::size_t>(m), 1.0),
            o(static_cast<std::size_t>(m), 1.0);
        if (f < 20) s[0] = 0.0, o[0] = 2.0;
        if (f < 19) d[1] = 2.0, o[1] = 0.0;
        if (f == fam - 1) {
            for (int j = 2; j < 6; ++j) s[static_cast<std::size_t>(j)] = 0.0, o[static_cast<std::size_t>(j)] = 2.0;
            for (int j = 6; j < 10; ++j) d[static_cast<std::size_t>(j)] = 2.0, o[static_cast<std::size_t>(j)] = 0.0;
        }
        g.push_back(s), g.push_back(d), g.push_back(o);
    }
    kx::test::set_animals(cx, sire, dam);
    kx::test::set_genotypes(cx, g);
    auto& q = cx.opt.qc;
    q.outparent_progeny = true;
    q.exclusion_threshold = 0.1;  // 4/20 = 0.2 is a conflict; 1/20 is not
    q.whichsnpdiv = 1;            // divide by the markers in use
    marker_status_t ms(m, 0);
    i4 mode = 3;
    const std::string out = kx::test::captured([&] { check_mendelian_conflicts(mode, ms, cx); });
    EXPECT_EQ(ms(1), 5);
    EXPECT_EQ(ms(2), 0);
    for (i4 i = 1; i <= 3 * fam; ++i) EXPECT_EQ(kx::test::genotype(cx, i, 1), 5.0);
    EXPECT_NE(out.find("    Total number of parent-progeny evaluations: 200\n"), std::string::npos) << out;
    EXPECT_NE(out.find("    Number of SNPs with Mendelian conflicts: 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("    Total number of effective SNP for checks on Animals: 19\n"), std::string::npos) << out;
    EXPECT_NE(out.find("    Number of Parent-Progeny Mendelian Conflicts: 2\n"), std::string::npos) << out;
    const i4 last = 3 * fam;
    EXPECT_EQ(cx.genotypes.animal_status(last), 2);
    for (i4 i = 1; i < last; ++i) ASSERT_EQ(cx.genotypes.animal_status(i), 0) << i;
    // Gen_conflicts: the two conflict lines and the table row of the progeny (tot_#_ind 2).
    const auto gc = table_of("Gen_conflicts");
    std::vector<std::vector<std::string>> rows;
    for (const auto& r : gc)
        if (!r.empty() && r[0] == std::to_string(last)) rows.push_back(r);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"300", "300", "0", "0", "0", "0", "2", "2"}));
    const std::string text = kx::test::read_text("Gen_conflicts");
    EXPECT_NE(text.find("   Animal - Sire Conflict       300       298         4    0.2105"), std::string::npos) << text;
    EXPECT_NE(text.find("   Animal - Dam Conflict       300       299         4    0.2105"), std::string::npos) << text;
    EXPECT_EQ(table_of("Gen_conflicts_all").size(), 200u);
    // Mode 1 on the same data: reported, nothing changed.
    kx::test::set_genotypes(cx, g);
    cx.genotypes.animal_status = Vec<i4>(3 * fam, 0);
    marker_status_t ms1(m, 0);
    mode = 1;
    const std::string out1 = kx::test::captured([&] { check_mendelian_conflicts(mode, ms1, cx); });
    EXPECT_EQ(ms1(1), 0);
    EXPECT_EQ(cx.genotypes.animal_status(last), 0);
    EXPECT_NE(out1.find("    Number of SNPs with Mendelian conflicts: 0\n"), std::string::npos);
    EXPECT_NE(out1.find("OPTION 1 - Conflicts were only detected"), std::string::npos);
    // Too few comparisons: no marker decision.
    q.number_parent_progeny_evaluations = 201;
    marker_status_t ms2(m, 0);
    mode = 3;
    cx.genotypes.animal_status = Vec<i4>(3 * fam, 0);
    const std::string out2 = kx::test::captured([&] { check_mendelian_conflicts(mode, ms2, cx); });
    EXPECT_EQ(ms2(1), 0);
    EXPECT_NE(out2.find("    SNPs not masked, low # parent-progeny evaluations: 200\n"), std::string::npos) << out2;
}

}  // namespace
