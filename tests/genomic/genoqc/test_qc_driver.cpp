// The quality-control driver on generated genotypes with planted faults, against the
// reports of the peer (plink 1.9) made by data/qc/make_qc_fixtures.py on the same .bed:
// allele frequencies (--freq counts), call rates (--missing), Hardy-Weinberg heterozygote
// shares and removals (--hardy), and parent-progeny conflicts (--mendel --mendel-duos);
// then the same results for both layouts, any thread count and without the packed copy,
// and the driver's own rules on small hand-made cases.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "genomic/setup/genoqc_forms.hpp"
#include "genomic/genoqc/fixtures/geno_fixtures.hpp"

using namespace kx;
using namespace kx::grm;
using kx::test::table_of;

namespace {

class QcDriver : public kx::test::ScratchDir {
protected:
    params::parameter_data model;
    genomic_context cx{model};

    std::string run(i4 whichG = 1, i4 whichfreq = 2) {
        return kx::test::captured([&] { PRECREATEG(whichG, whichfreq, cx); });
    }
};

/// Marker index of each name of the fixture's .bim.
std::map<std::string, i4> marker_index() {
    std::map<std::string, i4> m;
    i4 k = 0;
    for (const auto& r : table_of(kx::test::qc_data("geno.bim"))) m[r.at(1)] = ++k;
    return m;
}

/// From the peer's Mendel errors: opposing homozygotes of each (progeny, role) pair and of
/// each marker.  Codes 3, 5, 6, 8 implicate the father, 4, 5, 7, 8 the mother.
struct peer_conflicts {
    std::map<std::pair<i4, i4>, i4> pair;  // (progeny, 2 sire / 3 dam)
    std::map<i4, i4> marker;
};
peer_conflicts peer_mendel() {
    peer_conflicts pc;
    const auto idx = marker_index();
    const auto rows = table_of(kx::test::qc_data("p_mendel.mendel"));
    for (std::size_t k = 1; k < rows.size(); ++k) {
        const auto& r = rows[k];
        const i4 kid = std::stoi(r.at(1)), code = std::stoi(r.at(4)), j = idx.at(r.at(3));
        const bool father = code == 3 || code == 5 || code == 6 || code == 8;
        const bool mother = code == 4 || code == 5 || code == 7 || code == 8;
        if (father) ++pc.pair[{kid, 2}], ++pc.marker[j];
        if (mother) ++pc.pair[{kid, 3}], ++pc.marker[j];
    }
    return pc;
}

TEST_F(QcDriver, FrequenciesCallRatesAndParentProgenyConflictsEqualThePeers) {
    kx::test::load_plink_fixture(cx);
    kx::test::no_removals(cx);
    auto& q = cx.opt.qc;
    q.outcallrate = true;
    q.verify_parentage = 1;
    q.outparent_progeny = true;
    q.out_snp_exclusion_error_rate = true;
    q.number_parent_progeny_evaluations = 1;
    cx.opt.snp.hete = true;
    const std::string out = run();
    const i4 nsnp = cx.genotypes.nsnp, ngen = cx.ped.ngen;
    ASSERT_EQ(nsnp, 420);

    // Heterozygotes, missing and called genotypes per marker: the peer's genotype counts.
    const auto hete = table_of("hete.count");
    const auto hwe = table_of(kx::test::qc_data("p_hwe.hwe"));
    ASSERT_EQ(hete.size(), static_cast<std::size_t>(nsnp));
    for (i4 j = 1; j <= nsnp; ++j) {
        const auto& r = hete[static_cast<std::size_t>(j - 1)];
        std::string geno = hwe.at(static_cast<std::size_t>(j)).at(5);
        std::replace(geno.begin(), geno.end(), '/', ' ');
        std::istringstream gs(geno);
        i4 a = 0, h = 0, b = 0;
        gs >> a >> h >> b;
        EXPECT_EQ(std::stoi(r.at(0)), j);
        EXPECT_EQ(std::stoi(r.at(1)), ngen - (a + h + b)) << "marker " << j;
        EXPECT_EQ(std::stoi(r.at(2)), h) << "marker " << j;
        EXPECT_EQ(std::stoi(r.at(3)), a + h + b) << "marker " << j;
    }
    ASSERT_EQ(ngen, 220);

    // Frequencies: ours count the second allele of the .bim.
    const auto freq = table_of("freqdata.count");
    const auto peer_freq = table_of(kx::test::qc_data("p_freq.frq.counts"));
    ASSERT_EQ(freq.size(), static_cast<std::size_t>(nsnp));
    for (i4 j = 1; j <= nsnp; ++j) {
        const auto& r = peer_freq.at(static_cast<std::size_t>(j));
        const double c1 = std::stod(r.at(4)), c2 = std::stod(r.at(5));
        const double p = c1 + c2 > 0 ? c2 / (c1 + c2) : 0.0;
        EXPECT_EQ(std::stoi(freq[static_cast<std::size_t>(j - 1)].at(0)), j);
        EXPECT_NEAR(std::stod(freq[static_cast<std::size_t>(j - 1)].at(1)), p, 5.1e-7) << "marker " << j;
    }

    // Marker call rates and missing counts.
    const auto cr = table_of("callrate");
    const auto lmiss = table_of(kx::test::qc_data("p_miss.lmiss"));
    ASSERT_EQ(cr.size(), static_cast<std::size_t>(nsnp));
    for (i4 j = 1; j <= nsnp; ++j) {
        const auto& ours = cr[static_cast<std::size_t>(j - 1)];
        const auto& peer = lmiss.at(static_cast<std::size_t>(j));
        EXPECT_EQ(std::stoi(ours.at(2)), std::stoi(peer.at(2))) << "marker " << j;
        // The peer prints the share of missing calls to four significant digits.
        EXPECT_NEAR(std::stod(ours.at(1)), 1.0 - std::stod(peer.at(4)), 5e-5) << "marker " << j;
    }
    // Animal call rates (no marker removed before them: every marker counts).
    const auto cra = table_of("callrate_a");
    const auto imiss = table_of(kx::test::qc_data("p_miss.imiss"));
    ASSERT_EQ(cra.size(), static_cast<std::size_t>(ngen));
    for (i4 i = 1; i <= ngen; ++i) {
        const double missing = std::stod(imiss.at(static_cast<std::size_t>(i)).at(3));
        EXPECT_NEAR(std::stod(cra[static_cast<std::size_t>(i - 1)].at(1)), 1.0 - missing / nsnp, 1e-12) << i;
    }
    EXPECT_NE(out.find(" Quality Control - Animals that should be REMOVED for Call rate < callrate ( 0.90): 5"),
              std::string::npos);

    // Parent-progeny comparisons: every pair, with the peer's count of opposing homozygotes.
    const peer_conflicts pc = peer_mendel();
    const auto all = table_of("Gen_conflicts_all");
    i4 pairs = 0;
    std::set<i4> conflicting;
    for (const auto& r : all) {
        ASSERT_EQ(r.size(), 8u);
        const i4 kid = std::stoi(r.at(3)), parent = std::stoi(r.at(4)), nc = std::stoi(r.at(5));
        const i4 role = r.at(2) == "Sire" ? 2 : 3;
        EXPECT_EQ(parent, cx.ped.ped(kid, role));
        const auto it = pc.pair.find({kid, role});
        EXPECT_EQ(nc, it == pc.pair.end() ? 0 : it->second) << "progeny " << kid << " role " << role;
        if (r.at(7) == "No_Match") conflicting.insert(kid);
        ++pairs;
    }
    i4 expected_pairs = 0;
    for (i4 i = 1; i <= ngen; ++i) expected_pairs += (cx.ped.ped(i, 2) != 0) + (cx.ped.ped(i, 3) != 0);
    EXPECT_EQ(pairs, expected_pairs);
    const auto planted = table_of(kx::test::qc_data("planted.txt"));
    std::set<i4> wrong;
    for (std::size_t k = 1; k < planted.at(0).size(); ++k) wrong.insert(std::stoi(planted[0][k]));
    EXPECT_EQ(conflicting, wrong);
    // Per marker: conflicting comparisons.
    const auto rate = table_of("SNP_Mendelian_error_rate");
    ASSERT_EQ(rate.size(), static_cast<std::size_t>(nsnp));
    for (i4 j = 1; j <= nsnp; ++j) {
        const auto it = pc.marker.find(j);
        EXPECT_EQ(std::stoi(rate[static_cast<std::size_t>(j - 1)].at(2)), it == pc.marker.end() ? 0 : it->second)
            << "marker " << j;
        EXPECT_EQ(std::stoi(rate[static_cast<std::size_t>(j - 1)].at(3)), expected_pairs);
    }
    // Mode 1 changes nothing.
    for (i4 i = 1; i <= ngen; ++i) EXPECT_EQ(cx.genotypes.animal_status(i), 0);
}

TEST_F(QcDriver, HardyWeinbergSharesAndRemovalsEqualThePeers) {
    kx::test::load_plink_fixture(cx);
    kx::test::no_removals(cx);
    cx.opt.qc.use_hwe = true;  // threshold 0.15
    // The heterozygote shares among the called genotypes, as the peer counts them.
    const auto hwe = table_of(kx::test::qc_data("p_hwe.hwe"));
    const i4 nsnp = cx.genotypes.nsnp;
    marker_status_t ms(nsnp, 0);
    Vec<i4> het, called;
    detail::hwe_counts(detail::genotype_view(cx), ms, 5.0, het, called);
    std::set<i4> expected;
    for (i4 j = 1; j <= nsnp; ++j) {
        const auto& r = hwe.at(static_cast<std::size_t>(j));
        std::vector<i4> g;
        std::string s = r.at(5);
        for (std::size_t a = 0, b; a <= s.size(); a = b + 1) {
            b = s.find('/', a);
            if (b == std::string::npos) b = s.size();
            g.push_back(std::stoi(s.substr(a, b - a)));
        }
        EXPECT_EQ(het(j), g.at(1)) << j;
        EXPECT_EQ(called(j), g[0] + g[1] + g[2]) << j;
        const double p = called(j) ? (g[1] + 2.0 * g[2]) / (2.0 * called(j)) : 0.0;  // either allele: 2pq is the same
        const double observed = called(j) ? static_cast<double>(g[1]) / called(j) : 0.0;
        if (called(j)) {
            EXPECT_NEAR(observed, std::stod(r.at(6)), 6e-4 * std::max(observed, 0.01)) << j;
        }
        const double d = std::fabs(observed - 2.0 * p * (1.0 - p));
        ASSERT_GT(std::fabs(d - 0.15), 1e-9) << "marker " << j << " sits on the threshold";
        if (d > 0.15) expected.insert(j);
    }
    run();
    std::set<i4> removed;
    const auto after = table_of("freqdata.count.after.clean");
    for (const auto& r : after)
        if (r.size() > 2 && r.at(2) == "HWE") removed.insert(std::stoi(r.at(0)));
    EXPECT_EQ(removed, expected);
    // The planted markers with too many heterozygotes are among them (those with none are
    // removed only where 2p(1-p) exceeds the threshold).
    i4 planted = 0;
    for (i4 j : {75, 89, 95, 137, 202, 419}) planted += static_cast<i4>(removed.count(j));
    EXPECT_GE(planted, 3);
}

/// Everything PRECREATEG leaves: the centred matrix, the vectors and the report files.
struct driver_result {
    std::vector<r8> z, denom, adenom;
    std::vector<i4> status;
    std::string files;
};
driver_result collect(genomic_context& cx) {
    driver_result r;
    for (i4 i = 1; i <= cx.ped.ngen; ++i)
        for (i4 j = 1; j <= cx.genotypes.nsnp; ++j) r.z.push_back(kx::test::genotype(cx, i, j));
    r.denom.assign(cx.genotypes.snp_denom.begin(), cx.genotypes.snp_denom.end());
    r.adenom.assign(cx.genotypes.animal_denom.begin(), cx.genotypes.animal_denom.end());
    r.status.assign(cx.genotypes.animal_status.begin(), cx.genotypes.animal_status.end());
    for (const char* f : {"freqdata.count", "freqdata.count.after.clean", "callrate", "callrate_a", "Gen_conflicts",
                          "Gen_conflicts_all", "Gen_call_rate", "hete.count", "hete.count.anim"})
        r.files += kx::test::read_text(f) + "|";
    return r;
}

TEST_F(QcDriver, SameResultsForBothLayoutsAnyTeamAndWithoutThePackedCopy) {
    // The default checks (mode 3 included) and every report, with a weighted G method.  The
    // .bed leaves packed codes only, which the driver works on (matrix false); with matrix
    // true the double matrix is built before the driver, which then works on it (with or
    // without its own packed copy).
    struct variant {
        bool transposed, packed;
        int threads;
        bool matrix;
    };
    std::vector<driver_result> results;
    for (const variant v : {variant{false, true, 4, false}, variant{true, true, 4, false},
                            variant{false, false, 1, true}, variant{true, false, 3, true},
                            variant{false, true, 1, true}, variant{true, true, 4, true},
                            variant{false, true, 1, false}}) {
        params::parameter_data pd;
        genomic_context c(pd);
        kx::test::load_plink_fixture(c, v.transposed);
        EXPECT_TRUE(c.genotypes.matrix_pending);
        if (v.matrix) (void)genotype_matrix(c);
        EXPECT_EQ(c.genotypes.matrix_pending, !v.matrix);
        c.genotypes.qc_packed_copy = v.packed;
        c.opt.qc.outcallrate = c.opt.qc.outparent_progeny = true;
        c.opt.qc.use_hwe = true;
        c.opt.snp.hete = true;
        const int saved = omp_get_max_threads();
        omp_set_num_threads(v.threads);
        i4 whichG = 2, whichfreq = 2;
        (void)kx::test::captured([&] { PRECREATEG(whichG, whichfreq, c); });
        omp_set_num_threads(saved);
        results.push_back(collect(c));
    }
    for (std::size_t k = 1; k < results.size(); ++k) {
        EXPECT_EQ(results[k].z, results[0].z) << "variant " << k;
        EXPECT_EQ(results[k].denom, results[0].denom) << "variant " << k;
        EXPECT_EQ(results[k].adenom, results[0].adenom) << "variant " << k;
        EXPECT_EQ(results[k].status, results[0].status) << "variant " << k;
        EXPECT_EQ(results[k].files, results[0].files) << "variant " << k;
    }
}

TEST_F(QcDriver, PackedCodesMatrixBuiltBeforeAndMatrixBuiltMidwayGiveTheSameResults) {
    // Imputation of missing calls with every other check, on the packed codes against the
    // matrix built before the driver; then with the high-correlation check, which reads the
    // matrix, so that the driver starting on the codes builds it midway and goes on with it.
    struct variant {
        bool matrix_first, high_correlation;
    };
    std::vector<driver_result> results;
    for (const variant v : {variant{false, false}, variant{true, false}, variant{false, true}, variant{true, true}}) {
        params::parameter_data pd;
        genomic_context c(pd);
        kx::test::load_plink_fixture(c, v.high_correlation);
        if (v.matrix_first) (void)genotype_matrix(c);
        c.opt.qc.simpleImputation = true;
        c.opt.qc.use_hwe = true;
        c.opt.qc.high_correlation = v.high_correlation;
        i4 whichG = 1, whichfreq = 2;
        (void)kx::test::captured([&] { PRECREATEG(whichG, whichfreq, c); });
        EXPECT_EQ(c.genotypes.matrix_pending, !v.matrix_first && !v.high_correlation);
        results.push_back(collect(c));
    }
    for (std::size_t k : {1u, 3u}) {
        EXPECT_EQ(results[k].z, results[k - 1].z) << "variant " << k;
        EXPECT_EQ(results[k].adenom, results[k - 1].adenom) << "variant " << k;
        EXPECT_EQ(results[k].status, results[k - 1].status) << "variant " << k;
        EXPECT_EQ(results[k].files, results[k - 1].files) << "variant " << k;
    }
}

TEST_F(QcDriver, SamePositionsAndExcludedChromosomesGiveTheSameResultsOnCodesAndOnTheMatrix) {
    // Markers of an excluded chromosome lose their codes; markers at a shared position are
    // removed with their codes kept, so their frequency among the kept animals after the
    // checks is still reported.  On the packed codes as on the matrix built first.
    std::vector<driver_result> results;
    std::vector<std::string> after;
    for (bool matrix_first : {false, true}) {
        params::parameter_data pd;
        genomic_context c(pd);
        kx::test::load_plink_fixture(c);
        if (matrix_first) (void)genotype_matrix(c);
        const i4 nsnp = c.genotypes.nsnp;
        {
            std::ofstream map("positions.map");
            map << "SNP_ID CHR POS\n";
            for (i4 j = 1; j <= nsnp; ++j) map << "m" << j << ' ' << (2 * j <= nsnp ? 1 : 2) << ' ' << (j == 8 ? 700 : 100 * j) << '\n';
        }
        c.opt.input.map_given = c.opt.input.map_new = true;
        c.opt.input.map_file = "positions.map";
        c.opt.input.check_same_position = true;
        c.opt.qc.use_excludeCHR = true;
        c.opt.qc.excludeCHR = {2};
        c.opt.qc.use_hwe = true;
        i4 whichG = 1, whichfreq = 2;
        (void)kx::test::captured([&] { PRECREATEG(whichG, whichfreq, c); });
        EXPECT_EQ(c.genotypes.matrix_pending, !matrix_first);
        results.push_back(collect(c));
        after.push_back(kx::test::read_text("freqdata.count.after.clean"));
    }
    EXPECT_EQ(results[1].z, results[0].z);
    EXPECT_EQ(results[1].adenom, results[0].adenom);
    EXPECT_EQ(results[1].status, results[0].status);
    EXPECT_EQ(results[1].files, results[0].files);
    // Markers 7 and 8 share a position: removed, with a frequency; the last marker is on
    // the excluded chromosome: no called genotype left.
    std::istringstream in(after[0]);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line)) lines.push_back(line);
    for (std::size_t k : {6u, 7u}) {
        ASSERT_LT(k, lines.size());
        EXPECT_NE(lines[k].find("Same_Position"), std::string::npos) << lines[k];
        EXPECT_GT(std::stod(lines[k].substr(10, 10)), 0.0) << lines[k];
    }
    EXPECT_NE(lines.back().find("Excluded_by_user"), std::string::npos) << lines.back();
    EXPECT_EQ(std::stod(lines.back().substr(10, 10)), 0.0) << lines.back();
}

// ---- the driver's rules on small cases ---------------------------------------------------

TEST_F(QcDriver, MarkerCallRateAtTheThresholdIsKeptBelowItRemoved) {
    // 10 animals: marker 1 misses 1 call (rate 0.9 = threshold), marker 2 misses 2, marker
    // 3 misses all (call rate 0: status 1, not monomorphic).
    std::vector<std::vector<r8>> g(10, std::vector<r8>{1, 0, 5, 2});
    for (auto& r : g) r[3] = 1;
    g[0][0] = 5;
    g[0][1] = g[1][1] = 5;
    g[2][1] = 2;
    kx::test::set_animals(cx, std::vector<i4>(10, 0), std::vector<i4>(10, 0));
    kx::test::set_genotypes(cx, g);
    cx.opt.qc.callrate = static_cast<r8>(0.9f);
    cx.opt.qc.callrateAnim = 0.0;
    cx.opt.qc.minfreq = 0.0;
    cx.opt.qc.verify_parentage = 0;
    const std::string out = run();
    EXPECT_NE(out.find(" Quality Control - SNPs with Call Rate < callrate ( 0.90) will removed: 2"), std::string::npos);
    const auto after = table_of("freqdata.count.after.clean");
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[0].size(), 2u);  // kept
    EXPECT_EQ(after[1].at(2) + " " + after[1].at(3), "Call Rate");
    EXPECT_EQ(after[2].at(2) + " " + after[2].at(3), "Call Rate");
    EXPECT_EQ(after[2].at(1), "0.000000");
    // Removed markers are all missing, so their centred columns are 0.
    for (i4 i = 1; i <= 10; ++i) EXPECT_EQ(kx::test::genotype(cx, i, 2), 0.0);
}

TEST_F(QcDriver, NoQualityControlCountsButRemovesNothing) {
    // 20 markers: marker 2 all missing, markers 1 and 3 missing for animals 1..5 (their
    // call rate 17/20 = 0.85, the others 19/20).
    std::vector<std::vector<r8>> g(10, std::vector<r8>(20, 1.0));
    for (int i = 0; i < 10; ++i) g[static_cast<std::size_t>(i)][1] = 5;
    for (int i = 0; i < 5; ++i) g[static_cast<std::size_t>(i)][0] = g[static_cast<std::size_t>(i)][2] = 5;
    kx::test::set_animals(cx, std::vector<i4>(10, 0), std::vector<i4>(10, 0));
    kx::test::set_genotypes(cx, g);
    auto& q = cx.opt.qc;
    q.use_callrate = q.use_callrateAnim = false;
    q.monomorphic = false;
    q.minfreq = 0.0;
    q.verify_parentage = 0;
    const std::string out = run();
    EXPECT_NE(out.find(" Quality Control - SNPs with Call Rate < callrate ( 0.90) Exist - NOT REMOVED: 3"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" Quality Control - Monomorphic SNPs Exist - NOT REMOVED: 1"), std::string::npos) << out;
    EXPECT_NE(out.find(" Quality Control - Animals that should be REMOVED for Call rate < callrate ( 0.90): 5"),
              std::string::npos);
    // The skip rule: no after-QC report.
    EXPECT_FALSE(std::ifstream("freqdata.count.after.clean").good());
    for (i4 i = 1; i <= 10; ++i) EXPECT_EQ(cx.genotypes.animal_status(i), 0);
}

TEST_F(QcDriver, MinorAlleleAndMonomorphicStepsUseTheFrequenciesBeforeTheCallRateRemovals) {
    // Marker 1: p = 0.04 over all animals (MAF), marker 2 all 2 (monomorphic).
    std::vector<std::vector<r8>> g(25, std::vector<r8>{0, 2, 1});
    g[0][0] = 2;
    kx::test::set_animals(cx, std::vector<i4>(25, 0), std::vector<i4>(25, 0));
    kx::test::set_genotypes(cx, g);
    cx.opt.qc.verify_parentage = 0;
    const std::string out = run();
    EXPECT_NE(out.find(" Quality Control - SNPs with MAF < minfreq ( 0.05) will removed: 2"), std::string::npos);
    EXPECT_NE(out.find(" Quality Control - Monomorphic SNPs will be removed: 1"), std::string::npos);
    const auto after = table_of("freqdata.count.after.clean");
    EXPECT_EQ(after[0].at(2), "MAF");
    EXPECT_EQ(after[1].at(2), "MAF");  // 1 - p < minfreq came first
    EXPECT_EQ(after[2].size(), 2u);
}

TEST_F(QcDriver, AnExcludedSampleBelowTheCallRateEndsWithStatusOne) {
    std::vector<std::vector<r8>> g(4, std::vector<r8>{0, 1, 2, 1});
    g[2] = {5, 5, 1, 5};
    kx::test::set_animals(cx, std::vector<i4>(4, 0), std::vector<i4>(4, 0));
    kx::test::set_genotypes(cx, g);
    auto& q = cx.opt.qc;
    q.use_excludeSample = true;
    q.excludeSample = {3, 4};
    q.minfreq = 0.0;
    q.monomorphic = false;
    q.use_callrate = false;
    q.verify_parentage = 0;
    const std::string out = run();
    EXPECT_NE(out.find(" Excluded samples from analysis: 2"), std::string::npos);
    EXPECT_EQ(cx.genotypes.animal_status(3), 1);
    EXPECT_EQ(cx.genotypes.animal_status(4), 4);
    EXPECT_EQ(cx.genotypes.low_callrate_count, 1);
    const auto gcr = table_of("Gen_call_rate");
    ASSERT_EQ(gcr.size(), 1u);
}

TEST_F(QcDriver, SimpleImputationFillsKeptAnimalsAtKeptMarkersWithIntOfTwoP) {
    // Marker 1: p = 0.49 after QC -> 0; marker 2: p = 0.5 -> 1.
    std::vector<std::vector<r8>> g;
    for (int i = 0; i < 50; ++i) g.push_back({i < 49 ? 1.0 : 0.0, 1.0});
    g.push_back({5, 5});
    kx::test::set_animals(cx, std::vector<i4>(51, 0), std::vector<i4>(51, 0));
    kx::test::set_genotypes(cx, g);
    auto& q = cx.opt.qc;
    q.simpleImputation = true;
    q.callrate = 0.0;
    q.callrateAnim = 0.0;
    q.verify_parentage = 0;
    i4 whichG = 1, whichfreq = 5;  // p = 0: centring leaves the values
    (void)kx::test::captured([&] { PRECREATEG(whichG, whichfreq, cx); });
    EXPECT_EQ(kx::test::genotype(cx, 51, 1), 0.0);
    EXPECT_EQ(kx::test::genotype(cx, 51, 2), 1.0);
}

TEST_F(QcDriver, UnknownGMethodStops) {
    kx::test::set_animals(cx, {0}, {0});
    kx::test::set_genotypes(cx, {{1}});
    i4 whichG = 6, whichfreq = 2;
    const auto r = kx::test::run_captured([&] { PRECREATEG(whichG, whichfreq, cx); });
    ASSERT_TRUE(r.stopped);
    EXPECT_NE(r.stop.find("G method not implemented"), std::string::npos);
}

}  // namespace
