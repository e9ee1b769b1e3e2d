// Off-diagonal check of G against A22 on hand-made cases.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/kx_test.hpp"
#include "genomic/grm/gmatrix.hpp"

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

}  // namespace
