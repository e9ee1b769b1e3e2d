// Parentage kernels (opposing homozygotes, masked pair counts, the trio table, the
// conflict rule) and the parentage-verification rules, on hand-worked cases.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "genomic/genoqc/fixtures/geno_fixtures.hpp"
#include "util/fio.hpp"

using namespace kx;
using namespace kx::grm;
using g1v = std::vector<std::int8_t>;

namespace {

// Checks how genotype conflicts between a progeny and its parents are counted and then judged.
// Counts from the pair and trio kernels are weighed either against an exclusion threshold, as a
// share or a plain number, or against the ICAR rule sets, whose verdicts 1, 2 and 3 stand for
// accepted, doubtful and excluded. GoogleTest builds a new fixture for every test, so the options,
// the trio table and the ICAR state reached through cx start fresh and carry over between calls
// inside one test. Several expectations rest on that carry-over, so the order of calls within a
// test matters.
class Parentage : public testing::Test {
protected:
    // Must stay declared before cx, because members are initialised in declaration order and cx is
    // built from it.
    params::parameter_data model;
    genomic_context cx{model};
};

TEST_F(Parentage, OpposingHomozygotesCountOnlyZeroAgainstTwo) {
    // (0,2) and (2,0) count; (0,0), (1,2), (5,0), (2,5), (3,0), (4,2), (-7,2) do not.
    const g1v x{0, 2, 0, 1, 5, 2, 3, 4, -7};
    const g1v y{2, 0, 0, 2, 0, 5, 0, 2, 2};
    EXPECT_EQ(count_opposing_homozygotes(x, y), 2);
    // Views with a stride: every second element of a longer array.
    const g1v xs{0, 9, 2, 9, 1, 9}, ys{2, 9, 2, 9, 1, 9};
    // Length 3 with stride 2 reads 0, 2, 1 against 2, 2, 1, which gives one opposing pair. A
    // kernel that ignored the stride would compare the 9s and miss markers.
    EXPECT_EQ(count_opposing_homozygotes(VecView<const std::int8_t>(xs.data(), 3, 2),
                                         VecView<const std::int8_t>(ys.data(), 3, 2)),
              1);
}

TEST_F(Parentage, PairCountsSkipMaskedMarkersAndMarkThePerMarkerVector) {
    // Markers 1, 2 and 3 are opposing homozygotes. The mask is nonzero at marker 2, so the masked
    // count is 2 and the unmasked one 3.
    const g1v prog{0, 2, 0, 2, 1}, par{2, 0, 2, 2, 1}, mask{0, 1, 0, 0, 0};
    // The start values -1 and 7 are deliberately wrong: the kernel has to overwrite the count and
    // every element of the per-marker vector, including the 0 at the masked marker, not add to
    // what is there.
    i4 count = -1;
    Vec<i4> per(5, 7);
    VecView<i4> pv(per);
    const VecView<const std::int8_t> mv(mask);
    count_pair_conflicts(prog, par, count, &pv, &mv);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(std::vector<i4>(per.begin(), per.end()), (std::vector<i4>{1, 0, 1, 0, 0}));
    // Without the optional views nothing is masked. The count goes to 3 and not 5, so a second
    // call starts again from zero.
    count_pair_conflicts(prog, par, count);
    EXPECT_EQ(count, 3);
}

TEST_F(Parentage, TrioTableIsTheMendelianImpossibleTriplesAndIsSetOnce) {
    // Every (sire, dam, progeny) of called codes against the allele rule; 3, 4, 5 and codes
    // outside 0..5 are never a conflict.
    g1v s, d, o;
    std::vector<i4> expected;
    for (int a = 0; a <= 2; ++a)
        for (int b = 0; b <= 2; ++b)
            for (int c = 0; c <= 2; ++c) {
                // Progeny c is possible when one allele of each parent gives it.
                bool possible = false;
                for (int x = 0; x <= 1; ++x)
                    for (int y = 0; y <= 1; ++y) {
                        // A parent can pass allele 1 if it carries at least one copy (code 1 or 2)
                        // and allele 0 if it carries at most one (code 0 or 1). A heterozygote
                        // passes either.
                        const bool sx = x ? a >= 1 : a <= 1, dy = y ? b >= 1 : b <= 1;
                        // The progeny code is the sum of the two alleles received. Sire 0 and dam
                        // 2 allow only 0 + 1 = 1, so progeny 0 and 2 are conflicts for them.
                        if (sx && dy && x + y == c) possible = true;
                    }
                s.push_back(static_cast<std::int8_t>(a));
                d.push_back(static_cast<std::int8_t>(b));
                o.push_back(static_cast<std::int8_t>(c));
                expected.push_back(possible ? 0 : 1);
            }
    // The remaining genotypes are 0 and 2, chosen so that an odd code misread as 0 in the sire, or
    // as 2 in the progeny, would show up as a conflict. These 12 triples join the 27 called ones.
    for (std::int8_t odd : {3, 4, 5, 6, -1, 100}) {
        s.push_back(odd), d.push_back(0), o.push_back(2), expected.push_back(0);
        s.push_back(0), d.push_back(0), o.push_back(odd), expected.push_back(0);
    }
    i4 count = 0;
    Vec<i4> per(static_cast<i8>(o.size()), 0);
    VecView<i4> pv(per);
    // The first trio count in a context fills the conflict table and reports it, so this call has
    // to come before the silent one below.
    std::string out = kx::test::captured([&] { count_trio_conflicts(s, d, o, count, &pv, nullptr, cx); });
    EXPECT_EQ(out, " Set trio conflict table\n");
    EXPECT_EQ(std::vector<i4>(per.begin(), per.end()), expected);
    // Progeny 0 is impossible when either parent is 2 (5 pairs), progeny 1 when both parents are 0
    // or both are 2 (2 pairs), progeny 2 when either parent is 0 (5 pairs).
    EXPECT_EQ(count, 12);  // 5 + 2 + 5 impossible triples
    // The table is already in cx, so nothing is printed, and the count is again 12 because it is
    // reset on entry.
    out = kx::test::captured([&] { count_trio_conflicts(s, d, o, count, nullptr, nullptr, cx); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(count, 12);
}

TEST_F(Parentage, ConflictRuleIsStrictOnSinglePrecisionOrOnTheCount) {
    // A conflict count, the number of markers compared, whether the limit is a number or a share,
    // and the expected answer.
    struct row {
        i4 count, divisor;
        bool by_number, conflict;
    };
    // The share must be above the limit: 10/1000 passes and 11/1000 does not. A divisor of 0 gives
    // no conflict. By number the divisor plays no part: 1 of 2 passes, while 2 of 100000 is a
    // conflict.
    for (const row r : {row{10, 1000, false, false}, row{11, 1000, false, true}, row{0, 0, false, false},
                        row{1, 2, true, false}, row{2, 100000, true, true}}) {
        cx.opt.qc.use_exclusion_threshold_nb = r.by_number;
        EXPECT_EQ(exceeds_exclusion_threshold(r.count, r.divisor, cx), r.conflict) << r.count << "/" << r.divisor;
    }
}

TEST_F(Parentage, ConflictRuleByKindAndTrioCountOfThreeVectors) {
    // As in the previous test, with the kind of rule and the allowed number of conflicts added.
    struct row {
        i4 count, compared;
        const char* kind;
        bool by_number;
        i4 nb;
        bool conflict;
    };
    // 1/100 in single precision widens to 0.009999999776 < 0.01; "f" ignores the options.
    for (const row r : {row{1, 100, "", false, 1, false}, row{2, 100, "", false, 1, true},
                        row{1, 100, "x", true, 1, false}, row{2, 100, "x", true, 1, true},
                        row{2, 100, "f", true, 5, true}, row{2, 100, "", true, 5, false},
                        row{1, 100, "f", false, 1, false}, row{2, 100, "f", false, 1, true}}) {
        // Both options are rewritten for each row since cx is shared by the loop. The rows with 2
        // of 100 and a limit of 5 separate the kinds: "f" judges the share 0.02 and finds a
        // conflict, while the empty kind follows the option and does not.
        cx.opt.qc.use_exclusion_threshold_nb = r.by_number;
        cx.opt.qc.exclusion_threshold_nb = r.nb;
        EXPECT_EQ(conflict_exceeds_threshold(r.count, r.compared, r.kind, cx), r.conflict)
            << r.count << "/" << r.compared << " kind " << r.kind;
    }
    // Parents 0 and 2 with progeny 1, parents 0 and 0 with a missing progeny: no conflict;
    // parents 2 and 2 with progeny 0: one.
    const g1v p1{0, 0, 2}, p2{2, 0, 2}, prog{1, 5, 0};
    i4 n = -1;
    // The view stops before the third marker, the one in conflict, so 0 shows that the progeny's
    // length sets how many markers are compared. Longer parent vectors are accepted.
    std::string out = kx::test::captured([&] { n = trio_conflict_count(p1, p2, VecView<const std::int8_t>(prog.data(), 2), cx); });
    EXPECT_EQ(n, 0);
    EXPECT_EQ(out, " Set trio conflict table\n");
    out = kx::test::captured([&] { n = trio_conflict_count(p1, p2, prog, cx); });
    EXPECT_EQ(n, 1);
    EXPECT_EQ(out, "");
    // A parent with fewer markers than the progeny stops the run. The message lists the lengths in
    // argument order: first parent, second parent, progeny.
    EXPECT_EQ(kx::test::stop_message([&] { trio_conflict_count(p1, g1v{2, 0}, prog, cx); }),
              kx::fio::list_text("trio_conflict_count: genotype vectors of different lengths", i8{3}, i8{2}, i8{3}));
}

TEST_F(Parentage, VerificationVerdictsFollowTheRuleTables) {
    // Conflicts c among t compared markers, the comparison type, the rule set and the expected
    // verdict.
    struct row {
        i4 c, t;
        const char* type;
        i4 set, verdict;
    };
    // Sets 1 and 2 judge the count itself, set 3 the percentage: for a pair 6/600 is 1.0% and
    // accepted, 7/600 is 1.17% and doubtful, 19/600 is 3.17% and excluded. A trio is allowed more,
    // so 9/600, or 1.5%, is still accepted. With nothing compared the verdict is 3.
    for (const row r : {row{2, 100, "pair", 1, 2}, row{4, 100, "pair", 1, 3}, row{2, 200, "pair", 2, 1},
                        row{1, 100, "pair", 1, 1}, row{4, 100, "trio", 1, 2}, row{8, 200, "trio", 2, 3},
                        row{6, 600, "pair", 3, 1}, row{7, 600, "pair", 3, 2}, row{19, 600, "pair", 3, 3},
                        row{0, 0, "pair", 3, 3}, row{9, 600, "trio", 3, 1}, row{24, 600, "trio", 3, 2}})
        EXPECT_EQ(icar_verify(r.c, 0, 0, r.t, r.type, r.set, cx), r.verdict) << r.c << " " << r.type << " " << r.set;
    // The same 4 conflicts of 100 exclude a single parent but leave a trio doubtful.
    EXPECT_EQ(icar_verify_pair(4, 0, 0, 100, 1, cx), 3);
    EXPECT_EQ(icar_verify_trio(4, 0, 0, 100, 1, cx), 2);
    kx::test::expect_stop([&] { icar_verify(1, 0, 0, 100, "quad", 1, cx); }, " wrong typequad");
    // A rule set below 1 has no table row: refused.
    EXPECT_NE(kx::test::stop_message([&] { icar_verify(1, 0, 0, 100, "pair", 0, cx); }), "<no stop>");
    // With 4 as second argument the panel size picks the set, and the borders are inclusive: up to
    // 120 markers set 1, up to 220 set 2, above that set 3.
    EXPECT_EQ(icar_rule_set(120, 4), 1);
    EXPECT_EQ(icar_rule_set(121, 4), 2);
    EXPECT_EQ(icar_rule_set(220, 4), 2);
    EXPECT_EQ(icar_rule_set(221, 4), 3);
    EXPECT_EQ(icar_rule_set(50, 2), 2);
    EXPECT_TRUE(icar_rejected(3));
    EXPECT_FALSE(icar_rejected(2));
    // The letter moves the limit: 'd' rejects a doubtful verdict too, and 'x' lets even an
    // excluded one through.
    EXPECT_TRUE(icar_rejected(2, 'd'));
    EXPECT_FALSE(icar_rejected(3, 'x'));
    EXPECT_EQ(icar_set_by_flag(true), 3);
    EXPECT_EQ(icar_set_by_flag(false), 1);
    // The flag selects the second text, and either result is padded with blanks to ten characters.
    EXPECT_EQ(icar_merge("Match", "No_Match", true), "No_Match  ");
    EXPECT_EQ(icar_merge("Match", "No_Match", false), "Match     ");
}

TEST_F(Parentage, CallRateTestAllowsEachMemberItsShareOfMisses) {
    i4 result = 0, minimum = 0;
    // Here 100 markers are compared, 85 are called and three animals take part. Reaching the
    // minimum exactly passes with result 1; one call fewer gives 2.
    icar_call_rate_test(100, 85, 0.95f, 3, result, minimum);
    EXPECT_EQ(minimum, 85);  // 100 - 3 x (100 - 95)
    EXPECT_EQ(result, 1);
    icar_call_rate_test(100, 84, 0.95f, 3, result, minimum);
    EXPECT_EQ(result, 2);
    icar_call_rate_test(554, 500, 0.95f, 2, result, minimum);
    // 95% of 554 is 526.3, cut to 526, so each of the two animals may miss 28 and the minimum is
    // 498.
    EXPECT_EQ(minimum, 554 - 2 * (554 - 526));
    // The trailing 1 turns on the printed report, which shows the single-animal threshold of 95,
    // not the joint minimum of 90.
    const std::string out = kx::test::captured([&] { icar_call_rate_test(100, 90, 0.95f, 2, result, minimum, 1); });
    EXPECT_NE(out.find(" Number of call (by thr):          95\n"), std::string::npos) << out;
}

TEST_F(Parentage, SetupChecksThePanelAndPrintsItsRules) {
    r4 rate = 0.5f;
    // A reference into cx: what is written here is what icar_setup reads, and what it changes is
    // visible here.
    icar_rules_state& s = cx.genotypes.icar;
    // Without a rule set: tables only, nothing printed, the rate untouched.
    EXPECT_EQ(kx::test::captured([&] { icar_setup(600, rate, cx); }), "");
    EXPECT_EQ(rate, 0.5f);
    EXPECT_EQ(s.icar_trio_counts(2, 2), 7);
    s.icar_set_given = true;
    // The set may be given as a panel size. Setup replaces 554 by set 3, so later cases assign
    // icar_set again.
    s.icar_set = 554;
    std::string out = kx::test::captured([&] { icar_setup(600, rate, cx); });
    EXPECT_EQ(s.icar_set, 3);
    EXPECT_FALSE(s.icar_absolute);
    EXPECT_EQ(rate, 0.95f);
    EXPECT_NE(out.find("  ICAR Rules Parent Verification- >200 SNP (Percentage)\n   One parent\n     Accepted 0.0 - 1.0\n"
                       "     Doubtful 1.0 - 3.0\n     Excluded > 3.0\n   Both parents\n     Accepted 0.0 - 1.5\n"),
              std::string::npos)
        << out;
    s.icar_set = 200;
    // A panel of 150 markers is too small for the 200-marker rules, so setup stops.
    kx::test::expect_stop([&] { icar_setup(150, rate, cx); }, " ICAR 2 =  200 SNP         150");
    s.icar_set = 1;
    out = kx::test::captured([&] { icar_setup(100, rate, cx); });
    // Set 1 works with counts, so the flag that set 3 cleared has to be switched on again.
    EXPECT_TRUE(s.icar_absolute);
    EXPECT_NE(out.find("  ICAR Rules - 100 SNP\n   One parent\n     Accepted: 0 - 1\n     Doubtful: 2 - 3\n"
                       "     Excluded: > 3\n   Both parents\n     Accepted: 0 - 2\n     Doubtful: 3 - 4\n"),
              std::string::npos)
        << out;
    s.icar_set = 50;  // no panel check, the heading lines only
    out = kx::test::captured([&] { icar_setup(7, rate, cx); });
    EXPECT_EQ(out, "\n - ICAR Parameters -\n  Call Rate: 0.95\n");
    s.icar_set = 0;
    kx::test::expect_stop([&] { icar_setup(100, rate, cx); }, " ICAR 0 !!!");
}

}  // namespace
