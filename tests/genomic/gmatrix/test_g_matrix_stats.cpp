// Summary table of a relationship matrix: hand-worked tables, the matrix left unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/kx_test.hpp"
#include "genomic/setup/gmatrix_forms.hpp"

using namespace kx;
using namespace kx::grm;

namespace {

// The list is read column by column, so element (i, j) comes from position (j-1)*n + i-1. It must
// hold no more than n*n values, because the copy length is taken from the list and not from n.
densem make(i4 n, std::initializer_list<r8> colmajor) {
    densem d;
    d.n = n;
    d.x = Mat<r8>(n, n);
    std::memcpy(d.x.data(), colmajor.begin(), sizeof(r8) * colmajor.size());
    return d;
}

// Counts are padded to 14 places here, while the statistics arrive as ready text, each in 10
// places with three decimals, since the whole string is compared blank for blank.
std::string table(const std::string& title, long nd, const char* d, long no, const char* o) {
    char a[200], b[200];
    std::snprintf(a, sizeof a, "     Diagonal      %14ld%s\n", nd, d);
    std::snprintf(b, sizeof b, "     Off-diagonal  %14ld%s\n", no, o);
    return " \n Statistic of " + title + "\n" + std::string(19, ' ') + "             N      Mean       Min       Max       Var\n" +
           a + b + " \n";
}

TEST(MatrixStatistics, HandWorkedTables) {
    params::parameter_data pd;
    genomic_context cx(pd);
    matrix_descriptor desc;
    // The trailing blanks are deliberate: the expected title has none, so the printed one must be
    // trimmed.
    desc.description = "Genomic Matrix      ";
    const densem I = make(3, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    EXPECT_EQ(test::captured([&] { matrix_statistics(I, desc, cx); }),
              table("Genomic Matrix", 3, "     1.000     1.000     1.000     0.000", 6, "     0.000     0.000     0.000     0.000"));
    // Variances divide by N-1: diagonal 1.0 and 1.2 have mean 1.1, and (0.01 + 0.01) / 1 = 0.020.
    const densem M2 = make(2, {1.0, 0.5, 0.5, 1.2});
    EXPECT_EQ(test::captured([&] { matrix_statistics(M2, desc, cx); }),
              table("Genomic Matrix", 2, "     1.100     1.000     1.200     0.020", 2, "     0.500     0.500     0.500     0.000"));
    // Off-diagonals all above the diagonal (negative and zero diagonals): the true off-diagonal
    // minimum, and the matrix unchanged bit for bit.
    const densem H = make(3, {-0.0, 5, 6, 5, -2, 7, 6, 7, 0.0});
    const densem before = H;
    const std::string out = test::captured([&] { matrix_statistics(H, desc, cx); });
    // Both triangles count: 5, 5, 6, 6, 7, 7 have mean 6 and variance 4 / 5 = 0.800.
    EXPECT_NE(out.find("     Off-diagonal               6     6.000     5.000     7.000     0.800\n"), std::string::npos) << out;
    // A byte comparison also catches a lost sign on -0.0, which == would miss.
    EXPECT_EQ(std::memcmp(H.x.data(), before.x.data(), sizeof(r8) * 9), 0);
}

TEST(MatrixStatistics, Selected) {
    params::parameter_data pd;
    genomic_context cx(pd);
    matrix_descriptor desc;
    desc.description = "A22";
    std::vector<r8> v(16);
    // The matrix is not symmetric, so a mix-up of the two triangles would change the result.
    for (int k = 0; k < 16; ++k) v[k] = 0.1 * k;
    densem M;
    M.n = 4;
    M.x = Mat<r8>(4, 4);
    std::memcpy(M.x.data(), v.data(), sizeof(r8) * 16);
    // Zero keeps an animal and 1 leaves it out, so all zeros must reproduce the full table.
    const std::vector<i4> all0(4, 0), some = {0, 1, 1, 0};
    EXPECT_EQ(test::captured([&] { matrix_statistics_selected(M, desc, VecView<const i4>(all0), cx); }),
              test::captured([&] { matrix_statistics(M, desc, cx); }));
    // Animals 1 and 4: diagonal {0.0, 1.5}, off-diagonal {M(4,1)=0.3, M(1,4)=1.2}.
    EXPECT_EQ(test::captured([&] { matrix_statistics_selected(M, desc, VecView<const i4>(some), cx); }),
              table("A22", 2, "     0.750     0.000     1.500     1.125", 2, "     0.750     0.300     1.200     0.405"));
}

}  // namespace
