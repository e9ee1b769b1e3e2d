// Frequency sources and the frequency file, the centring and scaling of the genotype
// matrix with its denominators and marker weights, and the diagonal checks of G and of the
// G-inverse, on hand-worked cases.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "genomic/genoqc/fixtures/geno_fixtures.hpp"

using namespace kx;
using namespace kx::grm;
using kx::test::table_of;

namespace {

// Runs the genotype driver on tiny matrices and compares frequencies, centred values,
// denominators, weights and messages with results worked out by hand, then tests the diagonal
// checks of G and its inverse on matrices filled directly. Driver tests load genotypes, set
// options and call precreate, in that order. The driver changes the matrix in cx in place, so
// genotypes are loaded again before each run. Options set on cx, by contrast, can last from one
// run to the next within a test.
class QcReports : public kx::test::ScratchDir {
protected:
    params::parameter_data model;
    genomic_context cx{model};

    /// Genotypes of n animals without parents, and options that remove nothing.
    void data(const std::vector<std::vector<r8>>& g, bool transposed = false) {
        // Zero stands for an unknown parent, so there is no parent and progeny pair to compare.
        kx::test::set_animals(cx, std::vector<i4>(g.size(), 0), std::vector<i4>(g.size(), 0));
        kx::test::set_genotypes(cx, g, transposed);
        kx::test::no_removals(cx);
        // No call rate can lie below 0, so markers and animals with missing calls stay in. Marker
        // 2 of the small data set is called in 3 of 4 animals, a rate of 0.75.
        cx.opt.qc.callrate = cx.opt.qc.callrateAnim = 0.0;
    }
    kx::test::Run precreate(i4 whichG, i4 whichfreq) {
        // A stop is caught and returned with the printed output, so a test can check either one.
        return kx::test::run_captured([&] { PRECREATEG(whichG, whichfreq, cx); });
    }
};

// 4 animals x 3 markers: p = (0.5, 0.25, 0) with marker 2 missing for animal 4.
const std::vector<std::vector<r8>> small{{0, 1, 0}, {1, 0, 0}, {2, 0, 0}, {1, 5, 0}};

// The small data set gives p = 0.5 for marker 1 from (0 + 1 + 2 + 1) / 4 / 2, and 1/6 for marker 2
// because the missing call counts neither in the sum nor in the number of animals.
TEST_F(QcReports, CentringScalingAndDenominatorsByHand) {
    for (bool transposed : {false, true}) {
        data(small, transposed);
        ASSERT_FALSE(precreate(2, 2).stopped);
        const genotype_state& g = cx.genotypes;
        // p = 0.5, 1/6 (half the mean 1/3 of the three called genotypes), 0.
        const r8 p2 = 1.0 / 6.0;
        const std::vector<r8> p{0.5, p2, 0.0};
        // The variance 2p(1-p) of each marker: 0.5, about 0.278, and for the marker without
        // variation a small floor in place of 0, which could not be divided by. The floor is a
        // single-precision constant, hence the cast.
        const std::vector<r8> d{0.5, 2 * p2 * (1 - p2), static_cast<r8>(1.0e-5f)};
        for (i4 j = 1; j <= 3; ++j) {
            EXPECT_NEAR(g.freq_centre(j), p[static_cast<std::size_t>(j - 1)], 1e-15);
            // With G method 2 the stored factor is the root of 1/d, about 1.414 for marker 1,
            // because values are scaled marker by marker.
            EXPECT_NEAR(g.snp_denom(j), std::sqrt(1.0 / d[static_cast<std::size_t>(j - 1)]), 1e-9);
        }
        for (i4 i = 1; i <= 4; ++i)
            for (i4 j = 1; j <= 3; ++j) {
                const r8 v = small[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)];
                // A missing call becomes 0, the centred mean, and so adds nothing to G. Animal 3
                // at marker 1 gives (2 - 1) / sqrt(0.5), about 1.414.
                const r8 want = v == 5 ? 0.0 : (v - 2 * p[static_cast<std::size_t>(j - 1)]) /
                                                   std::sqrt(d[static_cast<std::size_t>(j - 1)]);
                EXPECT_NEAR(kx::test::genotype(cx, i, j), want, 1e-9) << i << " " << j;
            }
        // G methods 2-5: the number of called markers per animal.
        EXPECT_EQ(std::vector<r8>(g.animal_denom.begin(), g.animal_denom.end()), (std::vector<r8>{3, 3, 3, 2}));
    }
    // G method 1: the sum of 2ps(1-ps) over the called markers; marker 3 adds 0.
    data(small);
    // The genotypes were loaded afresh just above, since the last run left centred and scaled
    // values in the matrix.
    ASSERT_FALSE(precreate(1, 2).stopped);
    const r8 p2 = 1.0 / 6.0, d2 = 2 * p2 * (1 - p2);
    // Animal 1 has every marker called: 0.5 + 0.278 + 0. Animal 4 lacks marker 2 and keeps 0.5.
    EXPECT_NEAR(cx.genotypes.animal_denom(1), 0.5 + d2, 1e-15);
    EXPECT_NEAR(cx.genotypes.animal_denom(4), 0.5, 1e-15);
    // For G method 1 this is the plain inverse 1/0.5, not its root.
    EXPECT_NEAR(cx.genotypes.snp_denom(1), 2.0, 1e-15);
    EXPECT_NEAR(kx::test::genotype(cx, 3, 1), 1.0, 1e-15);  // no scaling for G method 1
}

TEST_F(QcReports, RealContentsGiveTheSameFrequenciesInBothLayouts) {
    // 600 animals (more than one block of animals): marker 1 real contents in the first
    // animals and whole numbers after, marker 2 the other way round, marker 3 whole numbers.
    std::vector<std::vector<r8>> g;
    // The switch at animal 512 makes a marker change between real and whole numbers partway
    // through. The real contents stay between 0.3 and about 2.06, so none can be mistaken for the
    // missing code 5.
    for (int i = 0; i < 600; ++i) {
        const r8 frac = 0.01 * (i % 97);
        g.push_back({i < 512 ? 0.3 + frac : static_cast<r8>(i % 3), i < 512 ? static_cast<r8>(i % 3) : 1.1 + frac,
                     i % 7 == 0 ? 5.0 : static_cast<r8>(i % 3)});
    }
    std::vector<std::vector<r8>> results;
    for (bool transposed : {false, true}) {
        data(g, transposed);
        ASSERT_FALSE(precreate(1, 2).stopped);
        // The three frequencies go in first, so elements 0 to 2 of a result are the ones compared
        // with the plain sum below.
        std::vector<r8> r(cx.genotypes.allele_freq.begin(), cx.genotypes.allele_freq.end());
        for (i4 i = 1; i <= 600; ++i)
            for (i4 j = 1; j <= 3; ++j) r.push_back(kx::test::genotype(cx, i, j));
        results.push_back(r);
    }
    // Exact equality is intended. Rounding depends on the order of addition, so both layouts have
    // to add the animals in the same order.
    EXPECT_EQ(results[0], results[1]);
    // Against a plain sum in animal order.
    for (int j = 0; j < 3; ++j) {
        r8 s = 0;
        int c = 0;
        // The reference adds one animal after another and skips missing calls. Subtotals taken per
        // block and joined afterwards could differ in the last digits and fail the exact
        // comparison.
        for (const auto& row : g)
            if (row[static_cast<std::size_t>(j)] != 5.0) s += row[static_cast<std::size_t>(j)], ++c;
        EXPECT_EQ(results[0][static_cast<std::size_t>(j)], s / c / 2.0) << j;
    }
}

TEST_F(QcReports, AnimalWithOnlyFlatMarkersGetsTheSmallDenominator) {
    // Marker 1 has p = 0 and marker 2 has p = 1 among its called genotypes, so 2p(1-p) is 0 for
    // both and every animal's sum is 0.
    data({{0, 2}, {0, 2}, {0, 5}});
    const auto r = precreate(1, 2);
    ASSERT_FALSE(r.stopped) << r.stop;
    // The small constant replaces the zero sum, so a later division by the denominator stays
    // finite.
    for (i4 i = 1; i <= 3; ++i) EXPECT_EQ(cx.genotypes.animal_denom(i), static_cast<r8>(1.0e-8f));
    EXPECT_NE(r.out.find(" All missing SNP for genotyped animal (#gen, renumber Id) 3 3\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" Genotypes missings : 1\n"), std::string::npos);
    EXPECT_NE(r.out.find(" Genotypes missings (%): 16.667\n"), std::string::npos) << r.out;
}

TEST_F(QcReports, FrequencySourcesAndTheFrequencyFile) {
    struct row {
        // A frequency source and the three frequencies it should give.
        i4 whichfreq;
        std::vector<r8> p;
    };
    const r8 p2 = 1.0 / 6.0;
    // Source 0 reads this file. It must list the markers in order, starting from 1.
    write_file("freqdata", "1 0.1\n2 0.2\n3 0.3\n");
    // The sources in turn: the file, a fixed 0.5, the observed frequencies, their mean over the
    // markers (0.5 + 1/6 + 0) / 3 = 0.222, the value of freq_center, and 0.
    for (const row& r : {row{0, {0.1, 0.2, 0.3}}, row{1, {0.5, 0.5, 0.5}}, row{2, {0.5, p2, 0.0}},
                         row{3, {(0.5 + p2) / 3, (0.5 + p2) / 3, (0.5 + p2) / 3}}, row{4, {0.7, 0.7, 0.7}},
                         row{5, {0, 0, 0}}}) {
        data(small);
        cx.opt.g.freq_center = 0.7;
        ASSERT_FALSE(precreate(1, r.whichfreq).stopped) << r.whichfreq;
        for (i4 j = 1; j <= 3; ++j)
            EXPECT_NEAR(cx.genotypes.allele_freq(j), r.p[static_cast<std::size_t>(j - 1)], 1e-15) << r.whichfreq;
    }
    // whichfreq 5 leaves called genotypes as they are, missing ones 0.
    EXPECT_EQ(kx::test::genotype(cx, 3, 1), 2.0);
    // These checks rely on source 5 being the last row of the loop, as they look at what that run
    // left in cx.
    EXPECT_EQ(kx::test::genotype(cx, 4, 2), 0.0);
    // freqdata.count: marker and current frequency.
    EXPECT_EQ(kx::test::read_text("freqdata.count"), "         1  0.500000\n         2  0.166667\n         3  0.000000\n");

    // A frequency file, the sources for centring and for scaling, and the expected stop text. A
    // null text means that just part of the message is compared.
    struct bad {
        const char* file;
        i4 whichfreq, scale;
        const char* stop;
    };
    // The file can be reached through either option: the last row centres with observed
    // frequencies but scales with source 0, and so meets the 1.2 in the file. An unknown source
    // stops with the same text whether it was given for centring (6) or for scaling (5).
    for (const bad& b : {bad{"1 0.1\n2 0.2\n4 0.3\n", 0, 2, " frequency file not in order"},
                         bad{"1 0.1\n2 0.2\n", 0, 2, " Error reading alle frequencies           2           3"},
                         bad{"1 0.1\n2 0.2\n3 0.3\n", 6, 2, " Wrong value estfreq           6"},
                         bad{"1 0.1\n2 0.2\n3 0.3\n", 2, 5, " Wrong value estfreq           5"},
                         bad{"1 0.1\n2 1.2\n3 0.3\n", 2, 0, nullptr}}) {
        // Written before the run, because the driver reads it by this fixed name.
        write_file("freqdata", b.file);
        data(small);
        cx.opt.g.whichfreqScale = b.scale;
        const auto r = precreate(1, b.whichfreq);
        if (b.stop)
            EXPECT_EQ(r.stop, b.stop) << b.file;
        else
            EXPECT_NE(r.stop.find("frequency outside [0, 1]"), std::string::npos) << r.stop;
    }
}

TEST_F(QcReports, MarkerWeightsFromAFile) {
    // One weight per line, in marker order.
    write_file("w.txt", "4\n1\n9\n");
    data(small);
    cx.opt.g.weighted = true;
    cx.opt.g.weightedG = "w.txt";
    ASSERT_FALSE(precreate(1, 5).stopped);  // p = 0: the centred values are the genotypes
    EXPECT_EQ(kx::test::genotype(cx, 3, 1), 4.0);   // 2 x sqrt(4)
    EXPECT_EQ(kx::test::genotype(cx, 1, 2), 1.0);   // 1 x sqrt(1)
    // The roots are stored, not the weights read. G multiplies the matrix by its own transpose, so
    // a root applied to both factors gives the full weight: 2 x 2 = 4 for marker 1.
    EXPECT_EQ(std::vector<r8>(cx.genotypes.snp_weights.begin(), cx.genotypes.snp_weights.end()),
              (std::vector<r8>{2, 1, 3}));
    struct bad {
        const char* file;
        const char* stop;
    };
    // With three markers, four rows are too many and two are too few, and each case has its own
    // message.
    for (const bad& b : {bad{"4\n1\n9\n1\n", " More rows in weigth file than the number of SNP\n  multiple trait analysis "
                                             "with weights not yet implemented"},
                         bad{"4\n1\n", "\n Number of rows in the weight file not match the number of SNP: 2 3"}}) {
        write_file("w.txt", b.file);
        // The weight options stay set from the first run, so the file content is what differs
        // between these cases.
        data(small);
        EXPECT_EQ(precreate(1, 5).stop, b.stop) << b.file;
    }
    // A negative weight has no real root, so the run stops at that record.
    write_file("w.txt", "4\n-1\n9\n");
    data(small);
    const std::string st = precreate(1, 5).stop;
    // The start of the message and the record number are checked separately, which leaves the text
    // between them open.
    EXPECT_EQ(st.substr(0, 26), " negative weight in record") << st;
    EXPECT_NE(st.find(" 2 of file:"), std::string::npos) << st;
}

TEST_F(QcReports, DiagonalOfGAgainstItsThresholds) {
    kx::test::set_animals(cx, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0});
    sparsem::densem G;
    G.n = 5;
    G.x = Mat<r8>(5, 5, 0.0);
    // Values on both sides of the limits. The fourth is 1.6 in single precision, about 1.600000024
    // as a double, and is not listed at first. A limit stored as the double 1.6 would list it.
    const std::vector<r8> diag{1.7, 1.0, 0.5, static_cast<r8>(1.6f), 1.55};
    for (i4 i = 1; i <= 5; ++i) G.x(i, i) = diag[static_cast<std::size_t>(i - 1)];
    // By default the check reports without removing: the closing count of 2 covers one high and
    // one low diagonal.
    std::string out = kx::test::captured([&] { check_diag_g_thresholds(G, cx); });
    EXPECT_EQ(out, "\n Check for diagonal of genomic relationship matrix\n\n"
                   " ** High Diagonal of genotype 1  1.70 Not Removed\n"
                   " ** Low Diagonal of genotype 3  0.50 Not Removed\n"
                   "\n Check for diagonal of genomic relationship matrix, genotypes not removed: 2\n");
    // A lower high threshold with removal: 1.7 and 1.55 removed; the low one only listed.
    cx.opt.qc.high_threshold_diagonal_g = 1.5;
    // This switch covers high diagonals alone. Animals above 1.5 get status 3, while the low one
    // is still listed as not removed and is left out of the closing count.
    cx.opt.qc.use_high_threshold_diagonal_g = true;
    out = kx::test::captured([&] { check_diag_g_thresholds(G, cx); });
    EXPECT_EQ(std::vector<i4>(cx.genotypes.animal_status.begin(), cx.genotypes.animal_status.end()),
              (std::vector<i4>{3, 0, 0, 3, 3}));
    EXPECT_NE(out.find(" ** High Diagonal of genotype 5  1.55 Removed\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" ** Low Diagonal of genotype 3  0.50 Not Removed\n"), std::string::npos) << out;
    EXPECT_NE(out.find("genotypes removed: 3\n"), std::string::npos) << out;
    // The long form with original IDs.
    cx.opt.files.lorigID = true;
    cx.ped.origid = Vec<std::string>(0, 5, std::string(25, ' '));
    // The ID is filled up to the same 25 characters as the others. The expected line shows it
    // without the trailing blanks.
    cx.ped.origid(1) = std::string("COW1").append(21, ' ');
    // Removal is off again, so the line for animal 1 says it is not removed, even though its
    // status is still 3 from the call before.
    cx.opt.qc.use_high_threshold_diagonal_g = false;
    out = kx::test::captured([&] { check_diag_g_thresholds(G, cx); });
    EXPECT_NE(out.find(" ** High Diagonal of genotype (#genotype, renumber ID, original ID) 1 1 COW1  1.70 not Removed\n"),
              std::string::npos)
        << out;
}

TEST_F(QcReports, DiagonalOfTheGInverseBelowTheA22Inverse) {
    kx::test::set_animals(cx, {0, 0, 0}, {0, 0, 0});
    // IDs of 101 to 103 differ from the positions 1 to 3, so a mix-up of the two numbers in the
    // report would be noticed.
    for (i4 i = 1; i <= 3; ++i) cx.ped.genid(i) = 100 + i;
    sparsem::densem Gi, Ai;
    Gi.n = Ai.n = 3;
    Gi.x = Mat<r8>(3, 3, 0.0);
    Ai.x = Mat<r8>(3, 3, 0.0);
    // The differences from the second matrix are 1, -0.25 and 0. Genotype 2 is listed; genotype 3,
    // where both are equal, is not, since the comparison is strict.
    Gi.x(1, 1) = 2.0, Gi.x(2, 2) = 1.0, Gi.x(3, 3) = 1.5;
    Ai.x(1, 1) = 1.0, Ai.x(2, 2) = 1.25, Ai.x(3, 3) = 1.5;
    std::string out = kx::test::captured([&] { check_diag_gi_a22i(Gi, Ai, cx); });
    EXPECT_NE(out.find(" Number of genotypes with G^ii < A22^ii: 1\n"), std::string::npos) << out;
    EXPECT_EQ(kx::test::read_text("Check_Diagonal_GimA22i"),
              " ** G Inverse lower than A22 Inverse - Diagonal of genotype 2 102   -0.25000\n");
    // None below: the heading only, no file.
    std::remove("Check_Diagonal_GimA22i");
    // Raising this element to 1.25 makes it equal to its counterpart, so no genotype is below any
    // more.
    Gi.x(2, 2) = 1.25;
    out = kx::test::captured([&] { check_diag_gi_a22i(Gi, Ai, cx); });
    EXPECT_EQ(out, "\n Check for diagonal of Inverse Genomic - Inverse of pedigree relationship matrix\n\n");
    EXPECT_FALSE(std::ifstream("Check_Diagonal_GimA22i").good());
}

}  // namespace
