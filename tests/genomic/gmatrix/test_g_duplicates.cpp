// Possible duplicate samples on a generated case with a planted duplicate.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "common/kx_test.hpp"
#include "genomic/setup/gmatrix_forms.hpp"

using namespace kx;
using namespace kx::grm;

namespace {

// Forms G from a small genotype matrix whose rows 2 and 6 are equal, so G(6,2), G(6,6) and G(2,2)
// agree and r(6,2) is 1. Each test gets a fresh fixture, so edits to G or cx do not carry over.
class Duplicates : public testing::Test {
protected:
    void SetUp() override {
        // 8 animals x 400 markers of random genotypes; animal 6 is a copy of animal 2.
        std::mt19937 rng(test::test_seed("Duplicates"));
        std::uniform_int_distribution<int> g(0, 2);
        const i4 n = 8, m = 400;
        Mat<r8> Z(n, m);
        // Animals run upward within a marker, so Z(2,j) is already drawn when row 6 copies it.
        for (i4 j = 1; j <= m; ++j)
            for (i4 i = 1; i <= n; ++i) Z(i, j) = i == 6 ? Z(2, j) : g(rng) - 1.0;
        G.n = n;
        G.x = Mat<r8>(n, n, 0.0);
        for (i4 a = 1; a <= n; ++a)
            for (i4 b = 1; b <= n; ++b)
                for (i4 j = 1; j <= m; ++j) G.x(a, b) += Z(a, j) * Z(b, j) / (m * 0.5);
        cx.ped.genid = Vec<i4>(n);
        // Ids 101 to 108 differ from the sample numbers and index origid: sample 6 has id 106,
        // hence "cow-B-again".
        for (i4 i = 1; i <= n; ++i) cx.ped.genid(i) = 100 + i;
        cx.ped.origid = Vec<std::string>::bounds(0, 200, "");
        cx.ped.origid(102) = "cow-B";
        cx.ped.origid(106) = "cow-B-again";
    }
    params::parameter_data pd;
    // Built from pd, which must stay declared before it.
    genomic_context cx{pd};
    densem G;
};

TEST_F(Duplicates, PlantedPairListedOnce) {
    const std::string out = test::captured([&] { detect_duplicate_samples(G, cx); });
    const std::string head = "\n Detecting samples with similar genotypes\n    elapsed time=";
    EXPECT_EQ(out.find(head), 0u);
    char line[128];
    // The higher sample number comes first, and the last column is r = 1.
    std::snprintf(line, sizeof line, "    %8d%8d%8d%8d%8.4f%8.4f%8.4f%8.4f\n", 6, 2, 106, 102, G.x(6, 2), G.x(6, 6), G.x(2, 2), 1.0);
    EXPECT_NE(out.find("\n *****************************************\n *  Possible genotype duplicates samples *\n "
                       "*****************************************\n\n    i-j number of sample , i-j renumber Id, G(i,j), G(i,i), "
                       "G(j,j), r(i,j) \n" + std::string(line) + "    elapsed time="),
              std::string::npos)
        << out;
}

TEST_F(Duplicates, OriginalIdsThresholdAndFlags) {
    cx.opt.files.readOrigId = true;
    std::string out = test::captured([&] { detect_duplicate_samples(G, cx); });
    EXPECT_NE(out.find("       6       2     106     102 cow-B-again               cow-B                     "), std::string::npos) << out;
    // r exactly at the threshold is not listed: a threshold of 1 leaves only the short report.
    cx.opt.qc.threshold_duplicate_samples = 1.0;
    // Sets r(6,2) to the threshold itself, in both triangles to keep G symmetric.
    G.x(6, 2) = G.x(2, 6) = std::sqrt(G.x(2, 2) * G.x(6, 6));
    out = test::captured([&] { detect_duplicate_samples(G, cx); });
    EXPECT_EQ(out.find("Possible"), std::string::npos);
    // A flagged animal is never listed, even with a perfect twin.
    cx.opt.qc.threshold_duplicate_samples = static_cast<r8>(0.9f);
    // Only sample 6 gets a nonzero status; its r with sample 2 is still 1, above 0.9, so the flag
    // alone keeps the pair out.
    cx.genotypes.animal_status = Vec<i4>(8, 0);
    cx.genotypes.animal_status(6) = 3;
    out = test::captured([&] { detect_duplicate_samples(G, cx); });
    EXPECT_EQ(out.find("Possible"), std::string::npos);
    // Three line feeds: the blank line, the title and one elapsed time, with no table after them.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
}

}  // namespace
