// G against A22: regressions on hand-made linear cases, the inbreeding correlation, the mean
// squared off-diagonal difference and its file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/kx_test.hpp"
#include "genomic/setup/gmatrix_forms.hpp"

using namespace kx;
using namespace kx::grm;

namespace {

// Checks the regression of G on A22 and two smaller G to A22 comparisons by running them on
// matrices whose answers are known in advance. a_matrix builds a symmetric matrix without random
// numbers, and affine turns it into G = c A + d, so a regression of G on A has to return b0 = d
// and b1 = c. The tests then compare captured report text, stop messages, the written file and the
// contents of G after each call.
densem a_matrix(i4 n) {
    densem A;
    A.n = n;
    A.x = Mat<r8>(n, n);
    for (i4 j = 1; j <= n; ++j)
        for (i4 i = 1; i <= n; ++i) A.x(i, j) = i == j ? 1.0 + 0.05 * i : 0.5 / (1 + std::abs(i - j)) + 0.01 * (i + j);
    return A;
}

densem affine(const densem& A, r8 c, r8 d) {
    densem G = A;
    for (i4 j = 1; j <= A.n; ++j)
        for (i4 i = 1; i <= A.n; ++i) G.x(i, j) = c * A.x(i, j) + d;
    return G;
}

class GvsA : public test::ScratchDir {
protected:
    // cx is constructed from pd and members are initialised in declaration order, so pd has to
    // stay above cx.
    params::parameter_data pd;
    genomic_context cx{pd};
};

TEST_F(GvsA, RegressionOnLinearCases) {
    const densem A = a_matrix(5);
    struct Case {
        r8 c, d;
        const char* line;  // b0 b1 and r
        const char* r;
    } cases[] = {{1.0, 0.0, "    Regression coefficients b0 b1 =      0.000     1.000\n", "     1.000\n"},
                 {1.25, -0.125, "    Regression coefficients b0 b1 =     -0.125     1.250\n", "     1.000\n"},
                 {-2.0, 0.5, "    Regression coefficients b0 b1 =      0.500    -2.000\n", "    -1.000\n"}};
    for (const Case& k : cases) {
        densem G = affine(A, k.c, k.d);
        const densem before = G;
        std::string out = test::captured([&] { RegGonA(G, A, false, cx); });
        EXPECT_EQ(out, std::string("\n All elements - Diagonal / Off-Diagonal\n    Estimating Regression Coefficients G = b0 11' + b1 A + e\n") +
                           k.line + "\n    Correlation all elements G & A" + k.r);
        // With the adjust flag false G is input only, so all 5 x 5 elements must keep their exact
        // bits.
        EXPECT_EQ(std::memcmp(G.x.data(), before.x.data(), sizeof(r8) * 25), 0);
        out = test::captured([&] { RegGonADiag(G, A, cx); });
        EXPECT_NE(out.find(k.line), std::string::npos);
        EXPECT_NE(out.find("    Correlation diagonal elements G & A" + std::string(k.r)), std::string::npos);
        // This call rewrites G as (G - b0) / b1, which gives A back even for the negative slope
        // -2. It has to come last, because the two reports above need the unadjusted G.
        test::captured([&] { RegGonA(G, A, true, cx); });
        for (i4 j = 1; j <= 5; ++j)
            for (i4 i = 1; i <= 5; ++i) EXPECT_NEAR(G.x(i, j), A.x(i, j), 1e-12);
    }
}

TEST_F(GvsA, RegressionRefusals) {
    const densem A = a_matrix(3);
    densem G = a_matrix(4);
    // The message gives the size of A first (3) and then that of G (4).
    EXPECT_EQ(test::stop_message([&] { RegGonA(G, A, false, cx); }),
              " RegGonA: error matrix dimension not match           3           4");
    EXPECT_EQ(test::stop_message([&] { RegGonADiag(G, A, cx); }),
              " RegGonADiag: error matrix dimension not match           3           4");
    // G constant: b1 = 0, the adjustment is refused and G kept.
    densem flat = affine(A, 0.0, 0.7);
    EXPECT_NE(test::stop_message([&] { RegGonA(flat, A, true, cx); }).find("cannot be adjusted"), std::string::npos);
    EXPECT_EQ(flat.x(2, 1), 0.7);
}

// The inputs are diagonals, so 1 is subtracted to get inbreeding: 1.10 becomes 0.10. The expected
// figure comes from vector_corr on those differences, which ties the report to that function.
TEST_F(GvsA, InbreedingCorrelation) {
    const std::vector<r8> g = {1.02, 0.98, 1.10, 1.05}, a = {1.0, 1.0, 1.125, 1.0625};
    std::vector<r8> fg, fa;
    for (r8 v : g) fg.push_back(v - 1);
    for (r8 v : a) fa.push_back(v - 1);
    r8 want = 0;
    vector_corr(CVec(fg), CVec(fa), want);
    char line[64];
    std::snprintf(line, sizeof line, "     Correlation: %10.4f\n", want);
    EXPECT_EQ(test::captured([&] { cor_genomic_pedigree_inbreeding(CVec(g), CVec(a), cx); }),
              std::string("\n Correlation of Genomic Inbreeding and Pedigree Inbreeding\n") + line);
    const std::vector<r8> c = {1, 1, 1, 1};
    // The zero-variance lines are looked for with the message level raised to 1. Constant input
    // must print a correlation of 0.0000, not NaN.
    cx.msg = 1;
    const std::string out = test::captured([&] { cor_genomic_pedigree_inbreeding(CVec(c), CVec(c), cx); });
    EXPECT_LT(out.find("Variance of X is Zero"), out.find("Variance of Y is Zero"));
    EXPECT_NE(out.find("     Correlation:     0.0000\n"), std::string::npos);
}

TEST_F(GvsA, OffDiagonalAverage) {
    const densem A = a_matrix(3);
    densem G = A;
    G.x(1, 2) += 0.3;
    G.x(2, 1) += 0.3;
    write_file("GmA22stat", "old\nold\nold\n");
    const std::string out = test::captured([&] { save_gma22_stat("GmA22stat", G, A, cx); });
    EXPECT_EQ(out.find(" Average of [offdiag(G)-offdiag(A22)]**2:"), 0u);
    std::ifstream f("GmA22stat");
    std::string all((std::istreambuf_iterator<char>(f)), {});
    // Three elements lie below the diagonal of a 3 x 3 matrix and one of them differs by 0.3, so
    // the mean square is 0.09 / 3 = 0.03.
    EXPECT_NEAR(std::stod(all), 0.03, 1e-12);
    // A single line end shows that the three old lines were replaced, not appended to.
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 1);
    // Only the lower triangle is read.
    G.x(1, 3) += 5.0;
    // A directory cannot be opened as an output file, which forces the write error. The error is
    // reported as text and the call returns.
    std::filesystem::create_directory("dir");
    const std::string err = test::captured([&] { save_gma22_stat("dir", G, A, cx); });
    EXPECT_NE(err.find("ERROR: write error; file=dir\n"), std::string::npos);
    EXPECT_NE(test::captured([&] { save_gma22_stat("GmA22stat", A, A, cx); }).find(" 0.0"), std::string::npos);
}

}  // namespace
