// Off-diagonal check of G against A22 on hand-made cases; with the duplicate-sample listing,
// on a generated case with a planted duplicate sample and two swapped samples.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <sstream>
#include <utility>
#include <vector>

#include "common/kx_test.hpp"
#include "genomic/setup/genoqc_forms.hpp"
#include "genomic/pedside/fixtures/ped_fixtures.hpp"
#include "genomic/setup/gmatrix_forms.hpp"
#include "genomic/setup/pedside_forms.hpp"

using namespace kx;
using namespace kx::grm;

namespace {

densem from(i4 n, const std::vector<r8>& colmajor) {
    densem d;
    d.n = n;
    d.x = Mat<r8>(n, n);
    for (std::size_t k = 0; k < colmajor.size(); ++k) d.x.data()[k] = colmajor[k];
    return d;
}

// Four animals: two half-sib pairs (0.25), unrelated across (0.0), one cousin pair (0.0625).
densem a22() {
    return from(4, {1.0, 0.25, 0.0, 0.0625, 0.25, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.25, 0.0625, 0.0, 0.25, 1.0});
}

class OffDiag : public testing::Test {
protected:
    params::parameter_data pd;
    genomic_context cx{pd};
};

TEST_F(OffDiag, LinearCasesNoBanner) {
    const densem A = a22();
    densem G = A;
    std::string out = test::captured([&] { COR_OFFDIAG(G, A, cx); });
    EXPECT_EQ(out,
              "\n Off-Diagonal\n    Using 6 elements from A22 >= .02000\n\n"
              "    Estimating Regression Coefficients G = b0 11' + b1 A + e\n"
              "    Regression coefficients b0 b1 =      0.000     1.000\n\n"
              "    Correlation Off-Diagonal elements G & A     1.000\n \n");
    for (i4 j = 1; j <= 4; ++j)
        for (i4 i = 1; i <= 4; ++i)
            if (i != j) G.x(i, j) = 2 * A.x(i, j) + 0.1;
    G.x(1, 1) = 9.0;  // the diagonal takes no part
    out = test::captured([&] { COR_OFFDIAG(G, A, cx); });
    EXPECT_NE(out.find("    Regression coefficients b0 b1 =      0.100     2.000\n"), std::string::npos) << out;
    EXPECT_NE(out.find("G & A     1.000\n"), std::string::npos);
}

TEST_F(OffDiag, LowCorrelationWarnsAndStops) {
    const densem A = a22();
    // Pairs used: (1,2) 0.25, (1,4) 0.0625, (3,4) 0.25; G gives them 0, 0.5, 0: r = -1.
    densem G = from(4, {1, 0.0, 0.3, 0.5, 0.0, 1, 0.3, 0.3, 0.3, 0.3, 1, 0.0, 0.5, 0.3, 0.0, 1});
    const test::Run r = test::run_captured([&] { COR_OFFDIAG(G, A, cx); });
    ASSERT_TRUE(r.stopped);
    const std::string stars = " " + std::string(71, '*') + "\n";
    const std::string cause = " * MISIDENTIFIED GENOMIC SAMPLES OR POOR QUALITY GENOMIC DATA *\n";
    const std::string tail = stars + " * CORRELATION FOR OFF-DIAGONALS G & A22 IS LOW THAN  0.50  !!!!!  *\n" + cause + stars +
                             stars + " * STOP CORRELATION FOR OFF-DIAGONALS G & A22 IS LOW THAN  0.30  !!!!!  *\n" + cause + stars;
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    // Between the two thresholds: the warning only, the run goes on.
    cx.opt.qc.thrStopCorAG = -2.0;
    EXPECT_FALSE(test::run_captured([&] { COR_OFFDIAG(G, A, cx); }).stopped);
}

TEST_F(OffDiag, CountsFollowTheSameTestAsTheSums) {
    densem A = a22();
    const densem G = A;
    // A threshold above every relationship: no element.
    cx.opt.qc.thrCorAG = 0.3;
    std::string out = test::captured([&] { COR_OFFDIAG(G, A, cx); });
    EXPECT_NE(out.find("    Using 0 elements from A22 >= .30000\n\n    NO ELEMENTS to estimate statistics !!!\n"), std::string::npos);
    EXPECT_NE(out.find("b0 b1 =      0.000     0.000\n"), std::string::npos);
    // Threshold 0.2: the two half-sib pairs, both triangles: 4 elements.
    cx.opt.qc.thrCorAG = 0.2;
    EXPECT_NE(test::captured([&] { COR_OFFDIAG(G, A, cx); }).find("Using 4 elements"), std::string::npos);
    // Threshold 0 (and just below): of the 12 off-diagonal elements the negative pair is left
    // out of the sums and of the count alike (10), and the diagonal is never counted; at -0.1
    // it is in again (12).
    A.x(3, 1) = A.x(1, 3) = -0.05;
    for (r8 thr : {0.0, -0.01}) {
        cx.opt.qc.thrCorAG = thr;
        out = test::captured([&] { COR_OFFDIAG(G, A, cx); });
        EXPECT_NE(out.find("Using 10 elements"), std::string::npos) << out;
        EXPECT_NE(out.find("G & A     1.000\n"), std::string::npos) << out;
    }
    cx.opt.qc.thrCorAG = -0.1;
    out = test::captured([&] { COR_OFFDIAG(G, A, cx); });
    EXPECT_NE(out.find("Using 12 elements"), std::string::npos) << out;
    const densem small = from(3, std::vector<r8>(9, 0.0));
    EXPECT_EQ(test::stop_message([&] { COR_OFFDIAG(small, A, cx); }),
              " RegGonA: error matrix dimension not match           4           3");
}

// ---- a generated case ----------------------------------------------------------------------------
//
// Two unrelated families, each of 3 founders and 4 generations of 3 animals whose parents are
// two distinct animals of the generation before in the same family: codes 1-6 the founders
// (family 1 then 2), then 3 animals per family and generation, so 25-27 and 28-30 are the last
// generation of each family.  2,000 unlinked markers: founder alleles drawn with the marker's
// frequency (uniform on 0.05-0.95), every later allele one of the parent's two at random.
// Animal 31, of unknown parents, carries a second sample of animal 8 (a duplicate under
// another ID); animals 25 and 28, of different families, have their samples swapped, so G
// disagrees with A22 for both.  Every animal is genotyped, in code order.
struct GeneratedCase {
    static constexpr i4 founders = 3, generations = 4, per_generation = 3, families = 2, markers = 2000;
    static constexpr i4 last = founders * families + generations * per_generation * families;  // 30
    static constexpr i4 duplicate = last + 1, duplicated = 8, swapped_a = 25, swapped_b = 28;
    test::TestPed ped;
    Mat<r8> true_genotypes, planted;  // animals x markers, copies of the counted allele

    GeneratedCase() {
        std::mt19937 rng(test::test_seed("GeneratedCase"));
        ped.n = duplicate;
        ped.sire.assign(duplicate + 1, 0);
        ped.dam.assign(duplicate + 1, 0);
        const i4 block = per_generation * families;  // animals per generation
        for (i4 g = 1; g <= generations; ++g)
            for (i4 f = 0; f < families; ++f) {
                // The animals of family f in the generation before.
                const i4 first_before = g == 1 ? f * founders + 1 : founders * families + (g - 2) * block + f * per_generation + 1;
                const i4 count_before = g == 1 ? founders : per_generation;
                std::uniform_int_distribution<i4> pick(0, count_before - 1);
                for (i4 k = 1; k <= per_generation; ++k) {
                    const i4 code = founders * families + (g - 1) * block + f * per_generation + k;
                    const i4 s = pick(rng);
                    i4 d = pick(rng);
                    while (d == s) d = pick(rng);
                    ped.sire[code] = first_before + s;
                    ped.dam[code] = first_before + d;
                }
            }
        std::uniform_real_distribution<r8> freq(0.05, 0.95);
        std::vector<r8> p(markers);
        for (r8& v : p) v = freq(rng);
        std::vector<std::array<std::vector<int>, 2>> hap(last + 1);
        std::bernoulli_distribution half(0.5);
        for (i4 i = 1; i <= last; ++i)
            for (int h = 0; h < 2; ++h) {
                const i4 parent = h == 0 ? ped.sire[i] : ped.dam[i];
                hap[i][h].resize(markers);
                for (i4 j = 0; j < markers; ++j)
                    hap[i][h][j] = parent == 0 ? std::bernoulli_distribution(p[j])(rng) : hap[parent][half(rng) ? 1 : 0][j];
            }
        true_genotypes = Mat<r8>(duplicate, markers);
        for (i4 i = 1; i <= duplicate; ++i)
            for (i4 j = 1; j <= markers; ++j) {
                const i4 a = i == duplicate ? duplicated : i;
                true_genotypes(i, j) = hap[a][0][j - 1] + hap[a][1][j - 1];
            }
        planted = true_genotypes;
        for (i4 j = 1; j <= markers; ++j) std::swap(planted(swapped_a, j), planted(swapped_b, j));
    }
};

/// What the checks print for the animals `genotyped` (codes, in this order) with genotypes M.
struct CheckOutput {
    densem A22;
    std::string duplicates;
    test::Run offdiag;
};

CheckOutput run_checks(const GeneratedCase& c, const Mat<r8>& M, const std::vector<int>& genotyped) {
    params::parameter_data pd;
    genomic_context cx(pd);
    test::set_module_pedigree(cx, c.ped, genotyped);
    const i4 n = static_cast<i4>(genotyped.size()), m = GeneratedCase::markers;
    genotype_state& g = cx.genotypes;
    g.nsnp = m;
    g.Z = Mat<r8>(n, m);
    g.freq_centre = Vec<r8>(m, 0.0);
    for (i4 i = 1; i <= n; ++i)
        for (i4 j = 1; j <= m; ++j) {
            g.Z(i, j) = M(genotyped[static_cast<std::size_t>(i - 1)], j);
            g.freq_centre(j) += g.Z(i, j) / (2.0 * n);
        }
    g.freq_scale = g.freq_centre;
    g.animal_status = Vec<i4>(n, 0);
    cx.opt.g.whichScale = gscale_sum2pq;
    densem G;
    G.n = n;
    G.x = Mat<r8>(n, n, 0.0);
    CheckOutput r;
    test::captured([&] {
        detail::centre_and_scale(gmethod_zz, marker_status_t(m, 0), cx);
        compute_gmatrix(G, gmethod_zz, cx);
        create_a22_by_method(r.A22, 3, cx);
    });
    r.duplicates = test::captured([&] { detect_duplicate_samples(G, cx); });
    r.offdiag = test::run_captured([&] { COR_OFFDIAG(G, r.A22, cx); });
    return r;
}

/// The pairs of the duplicate listing, as renumbered IDs (larger position first).
std::vector<std::pair<int, int>> listed_pairs(const std::string& out) {
    std::vector<std::pair<int, int>> pairs;
    const std::string head = "i-j number of sample , i-j renumber Id, G(i,j), G(i,i), G(j,j), r(i,j) \n";
    const std::size_t at = out.find(head);
    if (at == std::string::npos) return pairs;
    std::istringstream in(out.substr(at + head.size()));
    for (std::string line; std::getline(in, line) && line.find("elapsed time=") == std::string::npos;) {
        std::istringstream w(line);
        int k = 0, j = 0, gk = 0, gj = 0;
        if (w >> k >> j >> gk >> gj) pairs.emplace_back(gk, gj);
    }
    return pairs;
}

/// The correlation of the off-diagonal elements that the check prints.
r8 printed_correlation(const std::string& out) {
    const std::string tag = "Correlation Off-Diagonal elements G & A";
    const std::size_t at = out.find(tag);
    return at == std::string::npos ? std::nan("") : std::stod(out.substr(at + tag.size()));
}

// In a scratch directory: G writes its scale ("sum2pq") into the working directory.
class GeneratedCaseChecks : public test::ScratchDir {};

TEST_F(GeneratedCaseChecks, FlagThePlantedDuplicateAndOutliers) {
    const GeneratedCase c;
    std::vector<int> all;
    for (int i = 1; i <= GeneratedCase::duplicate; ++i) all.push_back(i);
    const auto without = [&](int a, int b) {
        std::vector<int> v;
        for (int i : all)
            if (i != a && i != b) v.push_back(i);
        return v;
    };
    struct Case {
        const char* what;
        bool swapped;
        std::vector<int> genotyped;
        bool low_correlation;
    };
    const std::vector<Case> cases = {
        {"samples as drawn", false, all, false},
        {"two samples swapped", true, all, true},
        {"swapped samples left out", true, without(GeneratedCase::swapped_a, GeneratedCase::swapped_b), false},
        {"two other animals of the same generations left out", true, without(26, 29), true},
    };
    const std::string warning = " * CORRELATION FOR OFF-DIAGONALS G & A22 IS LOW THAN  0.50  !!!!!  *\n";
    for (const Case& k : cases) {
        const CheckOutput r = run_checks(c, k.swapped ? c.planted : c.true_genotypes, k.genotyped);
        // The duplicate, and only it, is listed: neither the swapped samples nor relatives.
        EXPECT_EQ(listed_pairs(r.duplicates), (std::vector<std::pair<int, int>>{{GeneratedCase::duplicate, GeneratedCase::duplicated}}))
            << k.what << "\n" << r.duplicates;
        const r8 cor = printed_correlation(r.offdiag.out);
        if (k.low_correlation) {  // the warning; below 0.30 the run stops after it
            EXPECT_LT(cor, 0.5) << k.what;
            EXPECT_NE(r.offdiag.out.find(warning), std::string::npos) << k.what << "\n" << r.offdiag.out;
        } else {
            EXPECT_GT(cor, 0.8) << k.what;
            EXPECT_EQ(r.offdiag.out.find("!!!!!"), std::string::npos) << k.what << "\n" << r.offdiag.out;
            EXPECT_FALSE(r.offdiag.stopped) << k.what;
        }
    }
    // The swapped animals are unrelated in the pedigree, and the duplicate's ID has no relative.
    const CheckOutput r = run_checks(c, c.planted, all);
    EXPECT_EQ(r.A22.x(GeneratedCase::swapped_a, GeneratedCase::swapped_b), 0.0);
    for (int i = 1; i < GeneratedCase::duplicate; ++i) EXPECT_EQ(r.A22.x(GeneratedCase::duplicate, i), 0.0);
}

}  // namespace
