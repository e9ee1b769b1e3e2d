// The checking steps of ZETQON on small hand-made genotypes: marker step 1 with its files,
// the animal call rate, the Mendelian conflict checks, and the frequencies recalculated after
// them.  Expected values are worked by hand in the comments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/kx_test.hpp"
#include "genomic/gpack/gpack.hpp"
#include "qc/qc_checks.hpp"
#include "qc/qc_steps.hpp"

namespace {

using namespace kx::qc;
using kx::i4;
using kx::Mat;
using kx::r8;
using kx::Vec;
using kx::test::captured;

std::vector<std::string> lines_of(const std::string& file) {
    std::ifstream f(file);
    std::vector<std::string> out;
    for (std::string l; std::getline(f, l);) out.push_back(l);
    return out;
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream ss(line);
    std::vector<std::string> w;
    for (std::string t; ss >> t;) w.push_back(t);
    return w;
}

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

/// A run record holding int8 genotypes: genotypes[i] is animal i's string of digits (5 =
/// missing), one per marker; every marker autosomal; no log.
qc_context context(const std::vector<std::string>& genotypes) {
    qc_context s;
    s.log_channel = -1;
    s.marker_file_given = true;
    s.storage = "int8";
    s.n_genotyped = static_cast<i4>(genotypes.size());
    s.n_markers = static_cast<i4>(genotypes.front().size());
    s.words_per_animal = (s.n_markers - 1) / 16 + 1;
    s.genotypes_int8 = Mat<i1>(s.n_markers, s.n_genotyped, 5);
    for (i4 i = 1; i <= s.n_genotyped; ++i)
        for (i4 j = 1; j <= s.n_markers; ++j)
            s.genotypes_int8(j, i) = static_cast<i1>(genotypes[static_cast<std::size_t>(i - 1)][j - 1] - '0');
    s.marker_chromosome = Vec<i4>(s.n_markers, 1);
    s.xrefid_numbers = Vec<i4>(s.n_genotyped, 0);
    return s;
}

/// Column j of animals 1..n as a string.
std::string marker_of(const qc_context& s, i4 j) {
    std::string t;
    for (i4 i = 1; i <= s.n_genotyped; ++i) t.push_back(static_cast<char>('0' + s.genotypes_int8(j, i)));
    return t;
}

class QcChecks : public kx::test::ScratchDir {};

TEST_F(QcChecks, MarkerStatisticsFiles) {
    qc_context s;
    s.log_channel = -1;
    s.n_markers = 0;
    qc_write_allele_frequencies(s, Vec<r8>());
    qc_write_hwe_statistics(s, Vec<r8>(), Vec<r8>());
    EXPECT_TRUE(lines_of("freqdata.count").empty());
    EXPECT_EQ(lines_of("hwe.count"), (std::vector<std::string>{"       SNP       p-value     statistic"}));

    s.n_markers = 4;
    s.marker_flags = Vec<i4>(4, 0);
    s.marker_flags(2) = 11;
    s.marker_flags(3) = 5;
    Vec<r8> f(4, 0.0);
    f(1) = -0.2;
    f(2) = 1.3;
    f(3) = 1.0;
    f(4) = 0.25;
    qc_write_allele_frequencies(s, f);
    EXPECT_EQ(lines_of("freqdata.count"), (std::vector<std::string>{"         1  0.000000", "         2  0.000000",
                                                                     "         3  1.000000", "         4  0.250000"}));
    qc_write_allele_frequencies(s, f, "named", true);
    EXPECT_EQ(lines_of("named"), (std::vector<std::string>{"         1  0.000000 OK", "         2  0.000000 Skipped",
                                                            "         3  1.000000 Mendelian_error",
                                                            "         4  0.250000 OK"}));
    Vec<r8> p(4, 0.0), t(4, 0.5);
    p(2) = 0.012345678;
    qc_write_hwe_statistics(s, p, t);
    const auto hwe = lines_of("hwe.count");
    ASSERT_EQ(hwe.size(), 5u);
    // G editing: values from 0.1 to 1 (and 0) in F form, smaller ones with the exponent.
    EXPECT_EQ(words(hwe[1]), (std::vector<std::string>{"1", "0.000", "0.5000"}));
    EXPECT_EQ(words(hwe[2])[1], "0.1235E-0001");
    // A file that cannot be created: a warning, the run goes on.
    const std::string out = captured([&] { qc_write_allele_frequencies(s, f, "no/such/dir/f", true); });
    EXPECT_TRUE(has(out, "[Warning] The file \"no/such/dir/f\" cannot be created")) << out;
}

// Twenty animals.  Marker by marker (counts of genotypes 0/1/2/missing):
//   1 no call                         -> call rate 0: code 1
//   2 all 0 (monomorphic)             -> MAF first: code 2
//   3 two 1, eighteen 0: p = 2/40     -> 0.05 < 0.05 in single precision: code 2
//   4 18 called of 20 (0.9 = crm)     -> kept
//   5 on the skip and the exclusion list -> code 11 only
//   6 sex chromosome, all 1           -> never code 6
//   7 all 1                           -> |20 - 10| / 20 = 0.5 > 0.15: code 6
//   8 5/10/5                          -> in equilibrium: kept, p-value 1
//   9 8/4/8                           -> chi-square 7.2 with 1 df; statistic 0.3: code 6
std::vector<std::string> twenty() {
    std::vector<std::string> g(20, std::string(9, '0'));
    for (int i = 0; i < 20; ++i) {
        g[i][0] = '5';
        g[i][2] = i < 2 ? '1' : '0';
        g[i][3] = i < 18 ? (i % 2 ? '1' : '2') : '5';
        g[i][4] = static_cast<char>('0' + i % 3);
        g[i][5] = '1';
        g[i][6] = '1';
        g[i][7] = i < 5 ? '0' : i < 15 ? '1' : '2';
        g[i][8] = i < 8 ? '0' : i < 12 ? '1' : '2';
    }
    return g;
}

qc_context marker_case() {
    qc_context s = context(twenty());
    s.qc_hwe = true;
    s.crm_threshold = 0.9;
    s.marker_chromosome(6) = -23;
    s.n_sex_chromosomes = 1;
    s.skip_marker_list_given = s.exclude_marker_list_given = true;
    s.marker_skipped = Vec<i4>(9, qc_false);
    s.marker_excluded = Vec<i4>(9, qc_false);
    s.marker_skipped(5) = s.marker_excluded(5) = qc_true;
    return s;
}

TEST_F(QcChecks, MarkerStepFlagsInOrder) {
    qc_context s = marker_case();
    s.out_call_rate = true;
    const std::string out = captured([&] { qc_marker_checks(s); });
    const std::vector<i4> expect = {1, 2, 2, 0, 11, 0, 6, 0, 6};
    for (i4 j = 1; j <= 9; ++j) {
        EXPECT_EQ(s.marker_flags(j), expect[static_cast<std::size_t>(j - 1)]) << j;
        EXPECT_EQ(is_true(s.marker_removed(j)), expect[static_cast<std::size_t>(j - 1)] != 0) << j;
    }
    EXPECT_TRUE(has(out, "        skipped                = 1 (11.1 % of markers)")) << out;
    EXPECT_TRUE(has(out, "        excluded               = 0 ("));
    EXPECT_TRUE(has(out, "   Total unqualified markers   = 6 (66.7 % of markers)"));
    EXPECT_TRUE(has(out, "   Total qualified markers     = 3 (33.3 % of markers)"));
    EXPECT_TRUE(has(out, "   Note: sex chromosomes excluded"));
    // Removal: flagged markers missing, the skipped one kept.
    EXPECT_EQ(marker_of(s, 3), std::string(20, '5'));
    EXPECT_EQ(marker_of(s, 7), std::string(20, '5'));
    EXPECT_EQ(marker_of(s, 5), "01201201201201201201");
    EXPECT_EQ(marker_of(s, 8), "00000111111111122222");
    // Frequencies handed over, and written.
    EXPECT_DOUBLE_EQ(s.allele_frequencies(3), 0.05);
    EXPECT_EQ(words(lines_of("freqdata.count")[2]), (std::vector<std::string>{"3", "0.050000"}));
    // Hardy-Weinberg: marker 9 against the 1-df upper tail erfc(sqrt(x / 2)); marker 8 at 1.
    const auto hwe = lines_of("hwe.count");
    ASSERT_EQ(hwe.size(), 10u);
    EXPECT_NEAR(std::stod(words(hwe[9])[1]), std::erfc(std::sqrt(7.2 / 2)), 1e-3 * std::erfc(std::sqrt(3.6)));
    EXPECT_NEAR(std::stod(words(hwe[9])[2]), 0.3, 1e-12);
    EXPECT_NEAR(std::stod(words(hwe[8])[1]), 1.0, 1e-4);
    EXPECT_NEAR(std::stod(words(hwe[6])[2]), 0.5, 1e-12);  // sex chromosome: still written
    EXPECT_EQ(std::stod(words(hwe[1])[1]), 0.0);            // no call: expected counts 0
    // Marker call-rate file: marker, rate, animals without a call, animals.
    const auto rate4 = words(lines_of("callrate")[3]);
    ASSERT_EQ(rate4.size(), 4u);
    EXPECT_EQ(std::stof(rate4[1]), 0.9f);
    EXPECT_EQ(rate4[2], "2");
    EXPECT_EQ(rate4[3], "20");
    for (i4 c : {1, 2, 3, 4, 6}) EXPECT_TRUE(is_true(s.marker_flag_checked[static_cast<std::size_t>(c)])) << c;
}

TEST_F(QcChecks, MarkerStepWithoutRemovalAndDry) {
    qc_context s = marker_case();
    s.remove_markers = false;
    const std::string out = captured([&] { qc_marker_checks(s); });
    EXPECT_EQ(s.marker_flags(7), 6);
    EXPECT_EQ(marker_of(s, 7), std::string(20, '1'));
    EXPECT_TRUE(has(out, "   The unqualified markers are NOT REMOVED in this run. Just checking."));
    // With the call-rate test off, the marker without calls falls to the MAF test.
    qc_context t = marker_case();
    t.qc_crm = false;
    (void)captured([&] { qc_marker_checks(t); });
    EXPECT_EQ(t.marker_flags(1), 2);

    qc_context d = marker_case();
    d.dry_run = true;
    std::remove("hwe.count");
    const std::string dry = captured([&] { qc_marker_checks(d); });
    for (i4 j = 1; j <= 9; ++j) EXPECT_EQ(d.marker_flags(j), 0);
    for (i4 j = 1; j <= 9; ++j) EXPECT_EQ(d.allele_frequencies(j), 0.0);
    EXPECT_TRUE(is_true(d.marker_flag_checked[6]));
    EXPECT_TRUE(lines_of("hwe.count").empty());
    EXPECT_TRUE(has(dry, "  (Dry run) Put flags to unqualified markers due to HWE."));
}

// 101 markers, marker 101 skipped but called everywhere: 100 effective markers.
//   animal 1: all called            -> 1.00
//   animal 2: 1 effective missing   -> 0.99, not below 0.99
//   animal 3: 10 missing            -> 0.90 = threshold, not flagged
//   animal 4: 11 missing            -> 0.89: code 1
//   animal 5: 50 missing, skipped   -> code 6, listed in the log all the same
qc_context call_rate_case() {
    std::vector<std::string> g(5, std::string(101, '1'));
    const int missing[5] = {0, 1, 10, 11, 50};
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < missing[i]; ++j) g[i][j] = '5';
    qc_context s = context(g);
    s.cra_threshold = 0.9;
    s.marker_flags = Vec<i4>(101, 0);
    s.marker_removed = Vec<i4>(101, qc_false);
    s.marker_flags(101) = 11;
    s.marker_removed(101) = qc_true;
    s.animal_flags = Vec<i4>(5, 0);
    s.animal_removed = Vec<i4>(5, qc_false);
    s.animal_flags(5) = 6;
    s.animal_removed(5) = qc_true;
    s.out_call_rate = true;
    return s;
}

TEST_F(QcChecks, AnimalCallRateOverEffectiveMarkers) {
    qc_context s = call_rate_case();
    const std::string out = captured([&] { qc_animal_call_rate(s); });
    EXPECT_EQ((std::vector<i4>(s.animal_flags.begin(), s.animal_flags.end())), (std::vector<i4>{0, 0, 0, 1, 6}));
    EXPECT_TRUE(has(out, "   number of effective markers = 100"));
    EXPECT_TRUE(has(out, "   call rate < 0.99            = 3 (60.0 % of animals)")) << out;
    EXPECT_TRUE(has(out, "   call rate < 0.90            = 2 (40.0 % of animals)"));
    EXPECT_TRUE(has(out, "        unqualified            = 1 (20.0 % of animals)"));
    EXPECT_TRUE(is_true(s.animal_flag_checked[1]));
    const auto rates = lines_of("callrate_a");
    ASSERT_EQ(rates.size(), 5u);
    EXPECT_EQ(std::stof(words(rates[1])[1]), 0.99f);
    EXPECT_EQ(lines_of("Gen_call_rate"), (std::vector<std::string>{" Genotyped Animal with low call rate REMOVED   0.89",
                                                                    " Genotyped Animal with low call rate REMOVED   0.50"}));
    // With XrefID numbers the line carries the number and no REMOVED.
    qc_context x = call_rate_case();
    x.xrefid_file_given = true;
    for (i4 i = 1; i <= 5; ++i) x.xrefid_numbers(i) = 100 + i;
    x.qc_cra = false;  // the log is written all the same
    (void)captured([&] { qc_animal_call_rate(x); });
    EXPECT_EQ(x.animal_flags(4), 0);
    EXPECT_FALSE(is_true(x.animal_flag_checked[1]));
    EXPECT_EQ(lines_of("Gen_call_rate"), (std::vector<std::string>{" Genotyped Animal with low call rate   104  0.89",
                                                                    " Genotyped Animal with low call rate   105  0.50"}));
}

TEST_F(QcChecks, AnimalCallRateWithoutRemovalAndWithoutMarkers) {
    qc_context s = call_rate_case();
    s.pedigree_file_given = true;
    s.remove_animals = false;
    s.genotyped_parents = Mat<i4>(2, 5, 0);
    s.genotyped_parents(1, 1) = 4;
    const std::string out = captured([&] { qc_animal_call_rate(s); });
    EXPECT_EQ(s.animal_flags(4), 1);
    EXPECT_TRUE(is_true(s.animal_removed(4)));
    EXPECT_EQ(s.genotyped_parents(1, 1), 4);
    EXPECT_TRUE(has(out, "   The unqualified animals are NOT REMOVED in this run. Just checking."));
    // With removal the link to animal 4 is cut.
    qc_context r = call_rate_case();
    r.pedigree_file_given = true;
    r.genotyped_parents = s.genotyped_parents;
    (void)captured([&] { qc_animal_call_rate(r); });
    EXPECT_EQ(r.genotyped_parents(1, 1), -4);
    // No effective marker: every rate 0, nothing divided by 0.
    qc_context z = call_rate_case();
    for (i4 j = 1; j <= 101; ++j) z.marker_removed(j) = qc_true;
    (void)captured([&] { qc_animal_call_rate(z); });
    EXPECT_EQ(std::stof(words(lines_of("callrate_a")[0])[1]), 0.0f);
}

/// One sire (animal 1) with 100 progeny (2..101) on 100 markers.  Sire all 0; progeny 0
/// except: progeny 2..11 have 2 at marker 1 (10 of 100 comparisons), 12..22 at marker 2 (11
/// of 100), 23 at markers 3 and 4.
qc_context mendel_case() {
    std::vector<std::string> g(101, std::string(100, '0'));
    for (int p = 2; p <= 11; ++p) g[p - 1][0] = '2';
    for (int p = 12; p <= 22; ++p) g[p - 1][1] = '2';
    g[22][2] = g[22][3] = '2';
    qc_context s = context(g);
    s.pedigree_file_given = true;
    s.n_pedigree_animals = 101;
    s.genotyped_parents = Mat<i4>(2, 101, 0);
    for (i4 p = 2; p <= 101; ++p) s.genotyped_parents(1, p) = 1;
    s.marker_flags = Vec<i4>(100, 0);
    s.marker_removed = Vec<i4>(100, qc_false);
    s.animal_flags = Vec<i4>(101, 0);
    s.animal_removed = Vec<i4>(101, qc_false);
    s.out_snp_error_rate = s.out_parent_progeny = true;
    s.remove_markers = false;
    return s;
}

TEST_F(QcChecks, MendelianThresholds) {
    qc_context s = mendel_case();
    const std::string out = captured([&] { qc_mendelian_checks(s); });
    // Markers: 10 of 100 is not above 0.1 (single precision), 11 of 100 is.
    EXPECT_EQ(s.marker_flags(1), 0);
    EXPECT_EQ(s.marker_flags(2), 5);
    EXPECT_EQ(s.marker_flags(3), 0);
    EXPECT_EQ(words(lines_of("SNP_Mendelian_error_rate")[1]),
              (std::vector<std::string>{"Snp", "2", "11", "100", "0.1100"}));
    // Pairs: 1 conflict in 100 compared markers is not above 0.01; 2 are.
    for (i4 p = 2; p <= 22; ++p) EXPECT_EQ(s.animal_flags(p), 0) << p;
    EXPECT_EQ(s.animal_flags(23), 2);
    EXPECT_TRUE(has(out, "   Number of conflict pairs    = 1"));
    EXPECT_TRUE(has(out, "   The unqualified markers are NOT REMOVED in this run. Just checking."));
    const auto gc = lines_of("Gen_conflicts");
    EXPECT_EQ(gc[0], " Quality Control - Check Parent-Progeny Mendelian  conflicts");
    EXPECT_TRUE(has(gc[2], "    Total animals: 101 - Genotyped animals: 101 - Effective: 101"));
    EXPECT_TRUE(has(gc[7], "    Total number of effective SNP: 100"));
    EXPECT_TRUE(has(gc[8], "    Number of SNPs with Mendelian conflicts: 1"));
    EXPECT_TRUE(has(gc[9], "    Total number of effective SNP for checks on Animals: 100"));
    EXPECT_EQ(words(gc[11]), (std::vector<std::string>{"Animal", "-", "Sire", "Conflict", "2", "0.0200", "No_Match"}));
    // The sire's row: 1 conflict in 100 comparisons as sire; the progeny's row.
    EXPECT_EQ(words(gc[gc.size() - 2]), (std::vector<std::string>{"1", "1", "100", "0", "0", "0", "0"}));
    EXPECT_EQ(words(gc.back()), (std::vector<std::string>{"23", "0", "0", "0", "0", "1", "1"}));
    EXPECT_EQ(lines_of("Gen_conflicts_all").size(), 100u);
    EXPECT_TRUE(is_true(s.marker_flag_checked[5]) && is_true(s.animal_flag_checked[2]));
}

TEST_F(QcChecks, MendelianFlagsWithoutRemovalAndFewComparisons) {
    // Without animal removal the conflicting progeny is flagged all the same; its link stays.
    qc_context s = mendel_case();
    s.remove_animals = false;
    (void)captured([&] { qc_mendelian_checks(s); });
    EXPECT_EQ(s.animal_flags(23), 2);
    EXPECT_EQ(s.genotyped_parents(1, 23), 1);
    // One comparison short of the minimum: no marker is labelled.
    qc_context f = mendel_case();
    f.min_parent_progeny_pairs = 101;
    const std::string out = captured([&] { qc_mendelian_checks(f); });
    EXPECT_EQ(f.marker_flags(2), 0);
    EXPECT_FALSE(is_true(f.marker_flag_checked[5]));
    EXPECT_TRUE(has(out, "   Marker conflicts are not checked because of few comparisons."));
    for (const auto& l : lines_of("Gen_conflicts")) EXPECT_FALSE(has(l, "Total number of effective SNP:"));
    // No genotyped parent at all: K = 0, every marker ratio written as 0.
    qc_context k = mendel_case();
    k.genotyped_parents = Mat<i4>(2, 101, 0);
    (void)captured([&] { qc_mendelian_checks(k); });
    EXPECT_EQ(words(lines_of("SNP_Mendelian_error_rate")[0]),
              (std::vector<std::string>{"Snp", "1", "0", "0", "0.0000"}));
    EXPECT_TRUE(lines_of("Gen_conflicts_all").empty());
    // A flagged progeny is not judged; its parent is judged by the others.
    qc_context g = mendel_case();
    g.animal_flags(23) = 1;
    (void)captured([&] { qc_mendelian_checks(g); });
    EXPECT_EQ(g.animal_flags(23), 1);
    EXPECT_EQ(lines_of("Gen_conflicts_all").size(), 99u);
}

/// The record's int8 genotypes moved to the storage named.
void use_storage(qc_context& s, const std::string& storage) {
    s.storage = storage;
    if (storage == "pack32") {
        s.genotypes_pack32 = Mat<u4>(s.words_per_animal, s.n_genotyped, 0u);
        const i4 m = s.n_markers, w = s.words_per_animal;
        for (i4 i = 1; i <= s.n_genotyped; ++i)
            kx::gpack::pack_genotypes_32(m, kx::VecView<const kx::gpack::g1>(s.genotypes_int8.col(i), m), w,
                                         kx::VecView<u4>(s.genotypes_pack32.col(i), w));
    } else if (storage == "real64") {
        s.genotypes_real64 = Mat<r8>(s.n_genotyped, s.n_markers, 0.0);
        for (i4 i = 1; i <= s.n_genotyped; ++i)
            for (i4 j = 1; j <= s.n_markers; ++j) s.genotypes_real64(i, j) = s.genotypes_int8(j, i);
    }
    if (storage != "int8") s.genotypes_int8.clear();
}

/// Sire 1, dam 2 and progeny 3 on ten markers in trio mode, storage int8 or the one named;
/// no marker labelled.
qc_context trio_case(const std::vector<std::string>& genotypes, const std::string& storage = "int8") {
    qc_context s = context(genotypes);
    use_storage(s, storage);
    s.pedigree_file_given = true;
    s.trio = true;
    s.min_parent_progeny_pairs = 1;
    s.genotyped_parents = Mat<i4>(2, 3, 0);
    s.genotyped_parents(1, 3) = 1;
    s.genotyped_parents(2, 3) = 2;
    s.marker_flags = Vec<i4>(10, 0);
    s.marker_removed = Vec<i4>(10, qc_false);
    s.animal_flags = Vec<i4>(3, 0);
    s.animal_removed = Vec<i4>(3, qc_false);
    s.exclusion_threshold_snp = 2.0;  // no marker labelled
    return s;
}

TEST_F(QcChecks, MendelianTrio) {
    // Sire 1 (all 0), dam 2 (all 2), progeny 3: must be 1 everywhere; 0 at two of ten markers.
    qc_context s = trio_case({"0000000000", "2222222222", "0011111111"});
    const std::string out = captured([&] { qc_mendelian_checks(s); });
    EXPECT_TRUE(has(out, "   Number of conflict pairs    = 2"));
    const auto gc = lines_of("Gen_conflicts");
    int conflicts = 0;
    for (const auto& l : gc)
        if (has(l, "Conflict") && has(l, "No_Match")) {
            ++conflicts;
            EXPECT_EQ(words(l)[4], "2");
        }
    EXPECT_EQ(conflicts, 2);
    EXPECT_EQ(words(gc.back()), (std::vector<std::string>{"3", "0", "0", "0", "0", "2", "2"}));
    i4 F, S, D, T;
    qc_count_parent_pairs(s, F, S, D, T);
    EXPECT_EQ(F, 2);  // the progeny is flagged now
    EXPECT_EQ(S + D + T, 0);
}

TEST_F(QcChecks, MendelianTrioRatioPerParent) {
    // Sire 1, dam 2 and progeny 3 on ten markers (5 = missing):
    //   sire     0000005550   called at 1-6 and 10
    //   dam      2222552225   called at 1-4 and 7-9
    //   progeny  0011111151   called at 1-8 and 10
    // The trio fails at markers 1 and 2 only (progeny 0, dam 2): 2 conflicts on both lines.
    // The progeny and the sire are both called at 1-6 and 10 (7 markers), the progeny and the
    // dam at 1-4, 7 and 8 (6 markers): ratios 2/7 = 0.2857 and 2/6 = 0.3333.  (The progeny
    // and either parent are called at 9 markers, which would give 0.2222 to both.)
    for (const std::string storage : {"int8", "pack32", "real64"}) {
        qc_context s = trio_case({"0000005550", "2222552225", "0011111151"}, storage);
        s.out_parent_progeny = true;
        (void)captured([&] { qc_mendelian_checks(s); });
        std::vector<std::vector<std::string>> lines;
        for (const auto& l : lines_of("Gen_conflicts"))
            if (has(l, "No_Match")) lines.push_back(words(l));
        EXPECT_EQ(lines, (std::vector<std::vector<std::string>>{
                             {"Animal", "-", "Sire", "Conflict", "2", "0.2857", "No_Match"},
                             {"Animal", "-", "Dam", "Conflict", "2", "0.3333", "No_Match"}}))
            << storage;
        const auto all = lines_of("Gen_conflicts_all");
        ASSERT_EQ(all.size(), 2u) << storage;
        EXPECT_EQ(words(all[0])[4], "0.2857") << storage;
        EXPECT_EQ(words(all[1])[4], "0.3333") << storage;
    }
}

TEST_F(QcChecks, FrequenciesRecalculatedWithoutRemovedMarkersAndAnimals) {
    qc_context s = context({"012", "222", "115"});
    s.marker_flags = Vec<i4>(3, 0);
    s.marker_removed = Vec<i4>(3, qc_false);
    s.marker_flags(2) = 6;
    s.marker_removed(2) = qc_true;
    s.animal_removed = Vec<i4>(3, qc_false);
    s.animal_removed(2) = qc_true;
    (void)captured([&] { qc_recalculate_allele_frequencies(s); });
    // Marker 1: animals 1 and 3 give (0 + 1) / 4; marker 3: animal 1 only, 2 / 2.
    EXPECT_EQ(lines_of("freqdata.count.after.clean"),
              (std::vector<std::string>{"         1  0.250000 OK", "         2  0.000000 HWE",
                                        "         3  1.000000 OK"}));
    qc_context d = context({"012"});
    d.dry_run = true;
    std::remove("freqdata.count.after.clean");
    const std::string out = captured([&] { qc_recalculate_allele_frequencies(d); });
    EXPECT_TRUE(has(out, "  (Dry run) Recalculated MAF will be saved in \"freqdata.count.after.clean\""));
    EXPECT_TRUE(lines_of("freqdata.count.after.clean").empty());
}

}  // namespace
