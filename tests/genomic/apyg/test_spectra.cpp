// Spectra of Z and of relationship matrices against LAPACK on the same matrices and hand-
// worked cases; the kept copies of Z; the principal components of G (orthonormal, the
// leading spectrum of G); histograms; the plot scripts with text from outside.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/kx_test.hpp"
#include "genomic/apyg/detail/spectra_steps.hpp"
#include "genomic/setup/apyg_forms.hpp"
#include "util/atomic_file.hpp"
#include "util/fio.hpp"
#include "util/lapack.hpp"

using namespace kx;
using namespace kx::grm;

namespace {

// Checks the eigenvalue, singular value, principal component and histogram routines through the
// files and the printed report they produce. Matrices come from fixed seeds or are small enough to
// solve by hand, and the references come from a direct LAPACK call on an explicitly formed cross
// product. The routines write under fixed names in the working directory, so a test reads a table
// back before another call replaces it. LAPACK returns eigenvalues in ascending order while the
// tables run from the largest down, which is why comparisons index the reference from its end.
std::vector<std::string> lines_of(const std::string& file) {
    std::istringstream in(test::slurp(file));
    std::vector<std::string> v;
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

// The same seed gives the same matrix, filled column by column with values in [-1, 1); changing
// the loop order would change the matrices the tests see.
Mat<r8> random_matrix(i4 r, i4 c, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<r8> u(-1.0, 1.0);
    Mat<r8> Z(r, c, 0.0);
    for (i4 j = 1; j <= c; ++j)
        for (i4 i = 1; i <= r; ++i) Z(i, j) = u(g);
    return Z;
}

/// Eigenvalues (ascending) of a symmetric matrix straight from LAPACK.
std::vector<r8> lapack_eigenvalues(Mat<r8> A) {
    const i4 n = static_cast<i4>(A.rows());
    std::vector<r8> w(static_cast<std::size_t>(n));
    // dsyev needs at least 3n - 1 work elements; the max calls keep the work size and the leading
    // dimension at 1 or more.
    std::vector<r8> work(static_cast<std::size_t>(std::max(1, 3 * n + 10)));
    // dsyev destroys the matrix it is given even when no vectors are asked for, so A is taken by
    // value.
    EXPECT_EQ(la::dsyev('N', 'U', n, A.data(), std::max(n, 1), w.data(), work.data(), static_cast<i4>(work.size())), 0);
    return w;
}

/// Z'Z by loops.
Mat<r8> cross_product(const Mat<r8>& Z) {
    // Fills both triangles of a C x C matrix. To get Z Z' the callers pass the transpose.
    const i4 r = static_cast<i4>(Z.rows()), c = static_cast<i4>(Z.cols());
    Mat<r8> C(c, c, 0.0);
    for (i4 j = 1; j <= c; ++j)
        for (i4 k = 1; k <= c; ++k)
            for (i4 i = 1; i <= r; ++i) C(j, k) += Z(i, j) * Z(i, k);
    return C;
}

Mat<r8> transposed(const Mat<r8>& Z) {
    Mat<r8> T(Z.cols(), Z.rows(), 0.0);
    for (i8 j = 1; j <= Z.cols(); ++j)
        for (i8 i = 1; i <= Z.rows(); ++i) T(j, i) = Z(i, j);
    return T;
}

/// Column 3 of the table file, largest first.
std::vector<r8> table_eigenvalues(const std::string& file) {
    std::vector<r8> v;
    const auto l = lines_of(file);
    // Starts at 1 to skip the heading, so a table of n eigenvalues has n + 1 lines; the first two
    // columns are read merely to reach the third.
    for (std::size_t k = 1; k < l.size(); ++k) {
        std::istringstream in(l[k]);
        r8 r, s, e;
        in >> r >> s >> e;
        v.push_back(e);
    }
    return v;
}

class Spectra : public test::ScratchDir {};

TEST_F(Spectra, EigenvaluesOfZtZEqualLapackInBothLayouts) {
    const Mat<r8> Z = random_matrix(9, 6, 7);
    const std::vector<r8> ref = lapack_eigenvalues(cross_product(Z));
    for (bool t : {false, true}) {
        genomic_context cx;
        // The flag tells eigen_ztz that the matrix arrives as 6 x 9 instead of 9 x 6. Both layouts
        // must give the 6 eigenvalues of the same Z'Z, not the 9 of Z Z'.
        test::captured([&] { eigen_ztz(t ? transposed(Z) : Z, t, cx); });
        const std::vector<r8> got = table_eigenvalues("snp_eigen");
        ASSERT_EQ(got.size(), ref.size());
        for (std::size_t k = 0; k < got.size(); ++k)
            EXPECT_NEAR(got[k], ref[ref.size() - 1 - k], 1e-5 * std::abs(ref.back())) << k;  // ES14.5
    }
}

TEST_F(Spectra, TableAndCountsOfAHandWorkedCase) {
    // Z'Z = diag(16, 9, 0): singular values 4, 3, 0.
    Mat<r8> Z(3, 3, 0.0);
    Z(1, 1) = 4.0;
    Z(2, 2) = 3.0;
    genomic_context cx;
    const std::string out = test::captured([&] { eigen_ztz(Z, false, cx); });
    const auto l = lines_of("snp_eigen");
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[0], fio::format("(A7,A14,A10,A12,2A)", "Number", "singular_val", "eigZ'Z", "eigZ'Z%", "cum_eigZ'Z%",
                                " excluding_zero_eigenvalues"));
    const char* row = "(I7,2ES14.5,2(ES10.2,F12.5))";
    // The eigenvalues sum to 25, so 16 is 64% and 9 is 36%, cumulating to 64 and 100. The last
    // pair of columns leaves out zero eigenvalues, which add nothing to the sum, and so shows the
    // same numbers.
    EXPECT_EQ(l[1], fio::format(row, 1, 4.0, 16.0, 64.0, 64.0, 64.0, 64.0));
    EXPECT_EQ(l[2], fio::format(row, 2, 3.0, 9.0, 36.0, 100.0, 36.0, 100.0));
    // a zero eigenvalue: no singular value, q repeats the last value written
    std::istringstream in(l[3]);
    r8 r, s, e, p, c, q, cq;
    in >> r >> s >> e >> p >> c >> q >> cq;
    EXPECT_EQ(s, 0.0);
    // The eigenvalue may carry a rounding residue and gets a tolerance, while the singular value
    // beside it must read exactly 0.
    EXPECT_NEAR(e, 0.0, 1e-12);
    EXPECT_NEAR(q, 36.0, 1e-9);
    EXPECT_NEAR(cq, 100.0, 1e-9);
    EXPECT_NE(out.find("    Number of positive eigenvalues: 2 out of 3"), std::string::npos);
    EXPECT_NE(out.find(" Saving eigenvalues to \"snp_eigen\""), std::string::npos);
    // One eigenvalue explains 64% and two explain 100%, so all four levels are first reached at 2,
    // with or without the zero eigenvalue.
    for (const char* label : {"    EIG 90%  ", "    EIG 95%  ", "    EIG 98%  ", "    EIG 99%  "})
        EXPECT_NE(out.find(fio::format("(A,I22,TR1,I22)", label, 2, 2)), std::string::npos) << label;
}

TEST_F(Spectra, SingularValuesEqualLapackAndZIsRestored) {
    const Mat<r8> Z0 = random_matrix(5, 8, 11);
    // Z'Z is 8 x 8 but has rank 5 at most, so its three smallest eigenvalues are zero up to
    // rounding. The table lists 5 values, matched against the 5 largest here.
    const std::vector<r8> ref = lapack_eigenvalues(cross_product(Z0));  // squares of the singular values
    for (i4 mode : {1, 2}) {
        SCOPED_TRACE(mode);
        genomic_context cx;
        cx.opt.snp.svd_mode = mode;
        // Each mode starts from a fresh copy because svd_z works on Z in place; Z0 stays as the
        // reference for the exact comparison below.
        Mat<r8> Z = Z0;
        const std::string out = test::captured([&] { svd_z(Z, cx); });
        for (i8 j = 1; j <= Z.cols(); ++j)
            for (i8 i = 1; i <= Z.rows(); ++i) ASSERT_EQ(Z(i, j), Z0(i, j));  // bit for bit
        EXPECT_FALSE(std::filesystem::exists("svdZ.tmp"));
        const std::vector<r8> got = table_eigenvalues("snp_svd");
        ASSERT_EQ(got.size(), 5u);  // min(R, C)
        for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], ref[ref.size() - 1 - k], 1e-4) << k;
        EXPECT_NE(out.find("squared singlar values"), std::string::npos);
    }
}

TEST_F(Spectra, StopModeWritesTheTableThenEndsTheRunNormally) {
    genomic_context cx;
    Mat<r8> Z = random_matrix(4, 3, 5);
    // Leaves svd_mode at its default, under which svd_z ends the run by a stop with status 0. The
    // 4 x 3 matrix gives 3 values, hence 4 lines with the heading.
    const test::Run run = test::run_captured([&] { svd_z(Z, cx); });
    EXPECT_TRUE(run.stopped);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(lines_of("snp_svd").size(), 4u);
    EXPECT_NE(run.out.find("This is the intended stop."), std::string::npos);
    // If the EIG 99% line were absent, find would return npos, the largest possible value, and
    // this comparison would fail as well.
    EXPECT_LT(run.out.find("EIG 99%"), run.out.find("This is the intended stop."));
}

TEST_F(Spectra, AFailedDecompositionInFileModeLeavesNoScratchFile) {
    genomic_context cx;
    cx.opt.snp.svd_mode = 2;
    Mat<r8> Z = random_matrix(4, 3, 5);
    // The copy of Z: svdZ.tmp, written whole (under the writer's temporary until closed).
    const auto scratch_there = [] {
        for (const auto& e : std::filesystem::directory_iterator("."))
            if (const std::string n = e.path().filename().string();
                n == "svdZ.tmp" || (n.rfind("svdZ.tmp", 0) == 0 && io::is_temporary_name(n)))
                return true;
        return false;
    };
    bool scratch_during = false;
    const test::Run run = test::run_captured([&] {
        // Stands in for the decomposition: it spoils A, as a real one does, and reports failure by
        // a nonzero return. Looking for the scratch file at this moment shows that its absence
        // afterwards means it was removed, not that it was never written.
        detail::svd_z_using(Z, cx.opt.snp.svd_mode, [&](Mat<r8>& A, std::vector<r8>&) {
            scratch_during = scratch_there();
            A(1, 1) = -99.0;  // the decomposition overwrites its input
            return 3;
        });
    });
    EXPECT_TRUE(scratch_during);
    EXPECT_TRUE(run.stopped);
    // A failure ends with status 1, unlike the intended stop with status 0, and must leave neither
    // the copy of Z nor a table.
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(scratch_there());
    EXPECT_FALSE(std::filesystem::exists("snp_svd"));
}

sparsem::densem dense_of(const Mat<r8>& A) {
    sparsem::densem d;
    // The order is taken from the row count alone, so A has to be square.
    d.n = static_cast<i4>(A.rows());
    d.x = A;
    return d;
}

TEST_F(Spectra, RelationshipEigenvaluesOfAHandWorkedCase) {
    Mat<r8> A(4, 4, 0.0);
    A(1, 1) = 2.0;
    A(2, 2) = -1.0;
    A(3, 3) = 4.0;  // and a zero eigenvalue
    genomic_context cx;
    matrix_descriptor d;
    d.file = "GmA22";
    d.description = "Genomic - A22 Matrix";
    const std::string out = test::captured([&] { eigen_relationship_matrix(dense_of(A), d, cx); });
    const auto l = lines_of("GmA22_eigenvalues");
    ASSERT_EQ(l.size(), 4u);
    // The fraction is taken over the positive eigenvalues, 4 + 2 = 6: the first row gives 0.6667
    // and the second 1. Including the -1 in the total would give 4 / 5 instead.
    EXPECT_EQ(l[0], fio::format("(I8,ES12.4,F10.4)", 1, 4.0, 4.0 / 6.0));
    EXPECT_EQ(l[1], fio::format("(I8,ES12.4,F10.4)", 2, 2.0, 1.0));
    EXPECT_EQ(l[2], fio::format("(I8,ES12.4,F10.4)", 3, 0.0, 1.0));
    EXPECT_EQ(l[3], fio::format("(I8,ES12.4,F10.4)", 4, -1.0, 1.0));  // a negative one repeats the fraction
    EXPECT_NE(out.find(" Calculating eigenvalues for Genomic - A22 Matrix"), std::string::npos);
    EXPECT_NE(out.find(fio::format("(A,I10)", "   Number of negative eigenvalues    =", 1)), std::string::npos);
    // Zero counts as nonnegative, so 4, 2 and 0 make three.
    EXPECT_NE(out.find(fio::format("(A,I10)", "   Nonnegative number of eigenvalues =", 3)), std::string::npos);
    // the three levels reached together, in order
    const auto p90 = out.find(fio::format("(A,I10,A)", "   The first", 2, " eigenvalues accounted for 90% of variation in GmA22"));
    const auto p95 = out.find(fio::format("(A,I10,A)", "   The first", 2, " eigenvalues accounted for 95% of variation in GmA22"));
    const auto p99 = out.find(fio::format("(A,I10,A)", "   The first", 2, " eigenvalues accounted for 99% of variation in GmA22"));
    // The fraction jumps from 0.6667 to 1 at the second eigenvalue, so the 90, 95 and 99% lines
    // all name 2 and differ only in the level.
    ASSERT_NE(p90, std::string::npos);
    EXPECT_LT(p90, p95);
    EXPECT_LT(p95, p99);
}

TEST_F(Spectra, RelationshipEigenvaluesEqualLapackAndTheMatrixIsOnlyRead) {
    const Mat<r8> Z = random_matrix(12, 20, 3);
    Mat<r8> G = cross_product(transposed(Z));  // Z Z'
    const sparsem::densem d = dense_of(G);
    genomic_context cx;
    // The default descriptor of G supplies the file stem, hence G_eigenvalues below.
    test::captured([&] { eigen_relationship_matrix(d, cx.desc.desc_G, cx); });
    const std::vector<r8> ref = lapack_eigenvalues(G);
    const auto l = lines_of("G_eigenvalues");
    ASSERT_EQ(l.size(), ref.size());
    for (std::size_t k = 0; k < l.size(); ++k) {
        std::istringstream in(l[k]);
        r8 r, e;
        in >> r >> e;
        // The table prints ES12.4, five significant digits, so rounding alone can reach 5e-5 of a
        // value; the tolerance is twice that for the largest one.
        EXPECT_NEAR(e, ref[ref.size() - 1 - k], 1e-4 * std::abs(ref.back()));
    }
    for (i8 j = 1; j <= G.cols(); ++j)
        for (i8 i = 1; i <= G.rows(); ++i) ASSERT_EQ(d.x(i, j), G(i, j));
}

// ---------------------------------------------------------------- principal components

/// A G of 8 animals with a clear leading spectrum.
Mat<r8> sample_g() {
    Mat<r8> Z = random_matrix(8, 30, 19);
    // The shift adds about 2.25 to the entries of G among the first four animals. A 4 x 4 block of
    // 2.25 has the single nonzero eigenvalue 9, far above what the noise gives, so the first
    // component is well separated.
    for (i4 j = 1; j <= 30; ++j)
        for (i4 i = 1; i <= 4; ++i) Z(i, j) += 1.5;  // two groups
    Mat<r8> G = cross_product(transposed(Z));
    // Dividing by the number of columns makes each entry a mean over the 30 columns of Z.
    for (i8 j = 1; j <= 8; ++j)
        for (i8 i = 1; i <= 8; ++i) G(i, j) /= 30.0;
    return G;
}

TEST_F(Spectra, PrincipalComponentsAreOrthonormalAndReproduceTheLeadingSpectrum) {
    const Mat<r8> G = sample_g();
    genomic_context cx;
    const std::string out = test::captured([&] { pca_gmatrix(dense_of(G), false, cx); });
    const auto l = lines_of("pc1vspc2");
    ASSERT_EQ(l.size(), 8u);
    std::vector<r8> v1, v2;
    for (const auto& s : l) {
        std::istringstream in(s);
        r8 a, b;
        in >> a >> b;
        v1.push_back(a);
        v2.push_back(b);
    }
    auto dot = [](const std::vector<r8>& a, const std::vector<r8>& b) {
        r8 s = 0;
        for (std::size_t k = 0; k < a.size(); ++k) s += a[k] * b[k];
        return s;
    };
    EXPECT_NEAR(dot(v1, v1), 1.0, 1e-12);
    EXPECT_NEAR(dot(v2, v2), 1.0, 1e-12);
    EXPECT_NEAR(dot(v1, v2), 0.0, 1e-12);
    const std::vector<r8> ref = lapack_eigenvalues(G);
    // An eigenvector is fixed only up to its sign, so the components are not compared with LAPACK
    // vectors. Instead v'Gv must equal the eigenvalue and no element of Gv - lambda v may exceed
    // the tolerance; both hold for v and -v alike.
    auto rayleigh = [&](const std::vector<r8>& v, r8 lambda) {
        r8 q = 0, res = 0;
        for (i4 i = 1; i <= 8; ++i) {
            r8 gv = 0;
            for (i4 j = 1; j <= 8; ++j) gv += G(i, j) * v[static_cast<std::size_t>(j - 1)];
            q += v[static_cast<std::size_t>(i - 1)] * gv;
            res = std::max(res, std::abs(gv - lambda * v[static_cast<std::size_t>(i - 1)]));
        }
        EXPECT_NEAR(q, lambda, 1e-10);
        EXPECT_LT(res, 1e-10);
    };
    // The reference is ascending with 8 values, so component k belongs to ref[8 - k]: the first to
    // ref[7], the second to ref[6], the sixth to ref[2].
    rayleigh(v1, ref[7]);
    rayleigh(v2, ref[6]);
    r8 total = 0;
    for (r8 v : ref) total += v;
    EXPECT_NE(out.find(fio::format("(A,I6,2G11.4)", "   PC:", 1, ref[7], 100.0 * ref[7] / total)), std::string::npos);
    EXPECT_NE(out.find(fio::format("(A,I6,2G11.4)", "   PC:", 6, ref[2], 100.0 * ref[2] / total)), std::string::npos);
    const auto f2 = lines_of("f2");
    ASSERT_EQ(f2.size(), 5u);
    EXPECT_EQ(f2[0], "set title '  PC1 vs PC2'");
    EXPECT_EQ(f2[2], "         plot 'pc1vspc2' using 1:2 w points pt 6 ps .5 t '");
    EXPECT_EQ(f2[3], "pause 600");
}

TEST_F(Spectra, ClassesFromTheExtraFileWithFlaggedAnimalsAndHostileLabels) {
    const Mat<r8> G = sample_g();
    // class column 2; the labels carry quotes and shell characters
    write_file("extra.txt",
               "a1 HOL x\n"
               "a2 it's;$(touch_x) x\n"
               "a3 HOL\n"
               "a4 bad\\label x\n"
               "a5 HOL x\n"
               "a6 it's;$(touch_x)\n"
               "a7 wow!`id` y\n"
               "a8\n");
    genomic_context cx;
    cx.msg = 1;
    cx.opt.snp.extra_info_pca = true;
    cx.opt.snp.extra_info_pca_file = "extra.txt";
    cx.opt.snp.extra_info_pca_col = 2;
    cx.opt.snp.plotpca_all = true;
    cx.genotypes.animal_status = Vec<i4>(8, 0);
    // Flags the third animal: its row is left out of pc1vspc2t, which keeps 7, but stays in
    // pc1vspc2t_all, which has all 8.
    cx.genotypes.animal_status(3) = 2;
    const std::string out = test::captured([&] { pca_gmatrix(dense_of(G), false, cx); });
    const auto kept = lines_of("pc1vspc2t"), all = lines_of("pc1vspc2t_all");
    ASSERT_EQ(kept.size(), 7u);
    ASSERT_EQ(all.size(), 8u);
    // class numbers by first appearance; the flag in column 4; the whole line at the end
    std::istringstream a3(all[2]);
    r8 p1, p2;
    i4 cls, flag;
    a3 >> p1 >> p2 >> cls >> flag;
    EXPECT_EQ(cls, 1);
    EXPECT_EQ(flag, 2);
    EXPECT_NE(all[2].find("a3 HOL"), std::string::npos);
    // With the flagged animal gone, index 2 holds the fourth animal.
    EXPECT_EQ(kept[2].find("a3 HOL"), std::string::npos);
    EXPECT_NE(out.find("   items:"), std::string::npos);

    const auto f3 = lines_of("f3");
    ASSERT_EQ(f3.size(), 4u);
    EXPECT_EQ(f3[0], "set title '  PC1 vs PC2'");
    const std::string& plot = f3[1];
    // Searching backwards from position 0 makes this a test of the start of the line. In gnuplot
    // 1/0 is undefined, so each series draws just the points whose class in column 3 matches.
    EXPECT_EQ(plot.rfind("                   plot  'pc1vspc2t' u 1:(($3==1 ) ? $2 : 1/0) w points pt 6 ps 1 t 'HOL' , ", 0), 0u);
    // a quote is doubled inside the single-quoted title: the shell text stays a title
    EXPECT_NE(plot.find("t 'it''s;$(touch_x)' , "), std::string::npos);
    // a backslash, "!" or a backquote is refused: the series is titled by its number
    EXPECT_NE(plot.find("(($3==3 ) ? $2 : 1/0) w points pt 6 ps 1 t 'class 3' , "), std::string::npos);
    // Numbering by first appearance gives HOL 1, the quoted label 2, the backslash label 3, the
    // one with "!" and backquotes 4, and the blank 5.
    EXPECT_NE(plot.find("(($3==4 ) ? $2 : 1/0) w points pt 6 ps 1 t 'class 4' , "), std::string::npos);
    EXPECT_EQ(plot.find('\\'), std::string::npos);
    EXPECT_EQ(plot.find('!'), std::string::npos);
    EXPECT_EQ(plot.find('`'), std::string::npos);
    // the line without a class column: the blank class, last, ends the line
    EXPECT_TRUE(plot.ends_with("(($3==5 ) ? $2 : 1/0) w points pt 6 ps 1 t '' "));
    // every quote of the line is paired: no title can end its string early
    EXPECT_EQ(std::count(plot.begin(), plot.end(), '\'') % 2, 0);
    EXPECT_EQ(f3[2], "pause 600");
    const auto f4 = lines_of("f4");
    EXPECT_EQ(f4[0], "set title '  PC1 vs PC2 (included removed individuals)'");
    EXPECT_NE(f4[1].find(" 'pc1vspc2t_all' u 1:(($3==1 )"), std::string::npos);
}

TEST_F(Spectra, ExtraFileWithAnotherLineCountStops) {
    // Two lines against the 8 animals of sample_g: rows are matched to animals by position, so
    // unequal counts have to stop the run.
    write_file("extra.txt", "a1 HOL\na2 JER\n");
    genomic_context cx;
    cx.opt.snp.extra_info_pca = true;
    cx.opt.snp.extra_info_pca_file = "extra.txt";
    cx.opt.snp.extra_info_pca_col = 2;
    test::expect_stop([&] { pca_gmatrix(dense_of(sample_g()), false, cx); },
                      fio::list_text("Error number of rows from extra information file for PCA does not match "
                                     "number of Genotyped Animals"));
}

// ---------------------------------------------------------------- histograms

TEST_F(Spectra, HistogramClassesAndRows) {
    // An empty optional leaves that setting to the routine, which takes bounds from the data.
    // Counts has nc + 1 entries: the closing row carries the upper bound and a count of 0. In the
    // second case the classes start at 2 and 3, so 1 joins 2 in the first class and 5 joins 3 and
    // 4 in the last. In the third case the width wins over hi: the bounds run to 3 although hi is
    // 1.
    struct Case {
        std::vector<r8> x;
        std::optional<i4> nc, lo, hi, width;
        std::vector<r8> bounds;  // rows 1..nc+1
        std::vector<i4> counts;
    };
    const std::vector<Case> cases{
        {{1, 2, 3, 4, 5}, 4, {}, {}, {}, {1, 2, 3, 4, 5}, {1, 1, 1, 2, 0}},     // the largest in the last class
        {{1, 2, 3, 4, 5}, 2, 2, 4, {}, {2, 3, 4}, {2, 3, 0}},                   // bounds narrower than the data
        {{0, 1, 2, 9, 10}, 3, 0, 1, 1, {0, 1, 2, 3}, {1, 1, 3, 0}},             // beyond lo + nc w: the last class
        {{0.5, std::nan(""), 1.5}, 2, {}, {}, {}, {0.5, 1.0, 1.5}, {1, 1, 0}},  // not a number: not counted
    };
    for (const Case& c : cases) {
        genomic_context cx;
        Vec<r8> x(static_cast<i8>(c.x.size()), 0.0);
        for (std::size_t k = 0; k < c.x.size(); ++k) x(static_cast<i8>(k) + 1) = c.x[k];
        const std::string out =
            test::captured([&] { histogram_gnuplot(as_view(std::as_const(x)), "T", false, c.nc, c.lo, c.hi, c.width, cx); });
        // The rows are joined into one string so that the search also proves they are consecutive
        // and in order.
        std::string rows;
        for (std::size_t k = 0; k < c.counts.size(); ++k)
            rows += fio::format("(I8,G12.4,I8)", static_cast<i4>(k + 1), c.bounds[k], c.counts[k]) + "\n";
        EXPECT_NE(out.find(rows), std::string::npos) << out;
        // With the plotting flag off the table is printed and neither the data file nor the script
        // is written.
        EXPECT_FALSE(std::filesystem::exists("histout"));
        EXPECT_FALSE(std::filesystem::exists("f1"));
    }
}

TEST_F(Spectra, HistogramClassCountIsKeptAndZeroClassesCountNothing) {
    genomic_context cx;
    Vec<r8> x(3, 1.0);
    test::captured([&] { histogram_gnuplot(as_view(std::as_const(x)), "T", false, 7, {}, {}, {}, cx); });
    EXPECT_EQ(cx.spectra.histogram_classes, 7);
    // An explicit 0 is not the same as no value: neither the default nor the 7 kept from the
    // previous call replaces it. What remains is the closing row, number 1 with a count of 0.
    const std::string out = test::captured([&] { histogram_gnuplot(as_view(std::as_const(x)), "T", false, 0, {}, {}, {}, cx); });
    EXPECT_NE(out.find(fio::format("(I8,G12.4,I8)", 1, 1.0, 0)), std::string::npos);
    EXPECT_EQ(out.find(fio::format("(I8,G12.4,I8)", 2, 1.0, 0)), std::string::npos);
}

TEST_F(Spectra, HistogramScriptAndDataFile) {
    genomic_context cx;
    Vec<r8> x(4, 0.0);
    for (i4 i = 1; i <= 4; ++i) x(i) = 0.9 + 0.1 * i;
    // no plotting program in PATH: the script is still written and the run says so
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", dir_.c_str(), 1);
    const std::string out =
        test::captured([&] { histogram_gnuplot(as_view(std::as_const(x)), "Diagonal of G", true, {}, {}, {}, {}, cx); });
    // Restored before the checks, so that a failing assertion cannot leave later tests with the
    // altered PATH.
    setenv("PATH", old_path.c_str(), 1);
    const auto f1 = lines_of("f1");
    ASSERT_EQ(f1.size(), 5u);
    EXPECT_EQ(f1[0], "set title 'Diagonal of G - Histogram '");
    EXPECT_EQ(f1[1], " set nokey");
    EXPECT_EQ(f1[2], "          plot 'histout' using 2:3 w boxes");
    EXPECT_EQ(f1[3], "pause 600");
    EXPECT_EQ(f1[4], " exit");
    // With no class count given there are 20 classes, plus the closing row.
    EXPECT_EQ(lines_of("histout").size(), 21u);
    EXPECT_NE(out.find("gnuplot is not installed"), std::string::npos);
}

TEST_F(Spectra, HostileTitleGivesASafeScriptAndTheProgramGetsAFixedArgumentVector) {
    // a stand-in for the plotting program that records its arguments; the list appears whole, by a rename
    write_file("gnuplot", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > args.tmp && mv args.tmp args.txt\n");
    // The script needs execute permission to be found and started through PATH.
    std::filesystem::permissions("gnuplot", std::filesystem::perms::owner_all);
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (dir_.string() + ":" + old_path).c_str(), 1);
    genomic_context cx;
    Vec<r8> x(3, 1.0);
    const std::string title = "x' ; system('touch pwned') ; '$(touch pwned2)";
    test::captured([&] { histogram_gnuplot(as_view(std::as_const(x)), title, true, {}, {}, {}, {}, cx); });
    setenv("PATH", old_path.c_str(), 1);
    // The plotting program may still be running when the call returns, so this waits up to 200 *
    // 50 ms = 10 s. The rename in the script means that args.txt is complete once it exists.
    for (int k = 0; k < 200 && !std::filesystem::exists("args.txt"); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // One line means one argument, the script name; no part of the title reaches the command line.
    EXPECT_EQ(test::slurp("args.txt"), "f1\n");
    // These files would appear if gnuplot or a shell had executed the commands inside the title.
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    EXPECT_FALSE(std::filesystem::exists("pwned2"));
    EXPECT_EQ(lines_of("f1")[0], "set title 'x'' ; system(''touch pwned'') ; ''$(touch pwned2) - Histogram '");

    // a title with a line end or "!" is left out of the script
    const std::string out =
        test::captured([&] { histogram_gnuplot(as_view(std::as_const(x)), "a\n!touch pwned", true, {}, {}, {}, {}, cx); });
    // The whole title is dropped, not just the offending characters, and the script keeps its five
    // lines since no line end gets in.
    EXPECT_EQ(lines_of("f1")[0], "set title ' - Histogram '");
    EXPECT_EQ(lines_of("f1").size(), 5u);
    EXPECT_NE(out.find("cannot carry"), std::string::npos);
}

}  // namespace
