// The heritability-of-gene-content test: the worked parabolas, then the log-likelihoods of
// every marker against numpy (data/h2gc/make_h2gc_fixture.py) on a small inbred pedigree
// with missing genotypes, the same file on 1 and 4 threads, and the markers left out.
#include <gtest/gtest.h>
#include <omp.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "genomic/genoqc/detail/h2gc.hpp"
#include "genomic/genoqc/fixtures/geno_fixtures.hpp"

using namespace kx;
using namespace kx::grm;
using kx::test::read_text;
using kx::test::table_of;

namespace {

// Checks the heritability-of-gene-content test at two levels: the decision from three
// log-likelihoods alone, and the whole H2GC run with its table, screen text and marker statuses.
// The fixture loads a relationship matrix, genotypes and expected results from one reference file,
// and its tests pass H2GC a status vector that is both input and output: a nonzero entry leaves
// the marker out, and a flagged marker gets a code. H2GC writes the table h2_gc_test to the
// current directory and each run replaces it, so it has to be read before the next run.
TEST(H2gcDecide, WorkedParabolas) {
    struct row {
        std::array<r8, 3> logl;
        r8 h2_max, lr;
        bool flagged;
    };
    // The log-likelihoods belong to h2 = 0.97, 0.98 and 0.99. For -10, -13, -17 the mean slope is
    // -3.5 and the second difference -1 per step of 0.01, so the vertex is 0.98 - 0.035 = 0.945
    // and LR = 2(-10 + 13) = 6. The third row has its vertex at 0.98 + 0.045 = 1.025, which is
    // limited to 1.
    for (const row& r : {row{{-10, -13, -17}, 0.945, 6.0, true}, row{{-10, -12, -15}, 0.955, 4.0, false},
                         row{{-10.9, -10.4, -10.0}, 1.0, -1.0, false}}) {
        const detail::h2gc_verdict v = detail::h2gc_decide(r.logl);
        EXPECT_NEAR(v.h2_max, r.h2_max, 2e-3) << r.logl[0];
        EXPECT_NEAR(v.lr, r.lr, 1e-12);
        EXPECT_EQ(v.flagged, r.flagged);
    }
    // A straight line has no vertex: the NaN or infinity is limited or passes, never flagged.
    EXPECT_FALSE(detail::h2gc_decide({-1, -1, -1}).flagged);
    EXPECT_FALSE(detail::h2gc_decide({-1, -2, -3}).flagged);
}

class H2gc : public kx::test::ScratchDir {
protected:
    params::parameter_data model;
    // The context is built from model, so model must stay declared above it.
    genomic_context cx{model};
    std::vector<std::vector<r8>> ref;  // marker, logL x 3, LR, h2_max

    void SetUp() override {
        // This override hides the base set-up, which has to be called by hand.
        ScratchDir::SetUp();
        std::ifstream f(std::string(KX_TEST_DATA) + "/h2gc/h2gc_reference.txt");
        i4 n = 0, m = 0;
        // The file is one stream of numbers read in a fixed order: n and m, the n x n matrix, n
        // rows of m genotypes, then six reference values for each marker.
        f >> n >> m;
        cx.mat.A22.n = n;
        cx.mat.A22.x = Mat<r8>(n, n);
        for (i4 i = 1; i <= n; ++i)
            for (i4 j = 1; j <= n; ++j) f >> cx.mat.A22.x(i, j);
        std::vector<std::vector<r8>> g(static_cast<std::size_t>(n), std::vector<r8>(static_cast<std::size_t>(m)));
        for (auto& r : g)
            for (auto& v : r) f >> v;
        kx::test::set_animals(cx, std::vector<i4>(static_cast<std::size_t>(n), 0), std::vector<i4>(static_cast<std::size_t>(n), 0));
        kx::test::set_genotypes(cx, g);
        ref.assign(static_cast<std::size_t>(m), std::vector<r8>(6));
        for (auto& r : ref)
            for (auto& v : r) f >> v;
    }
    std::string run(marker_status_t& ms) {
        return kx::test::captured([&] { H2GC(ms, cx); });
    }
};

TEST_F(H2gc, LogLikelihoodsEqualTheReference) {
    // The plain layout must come first, because the second pass builds Zt from Z and then empties
    // Z.
    for (const bool transposed : {false, true}) {
        if (transposed) {
            const Mat<r8> z = cx.genotypes.Z;
            cx.genotypes.Zt = Mat<r8>(z.cols(), z.rows());
            for (i8 i = 1; i <= z.rows(); ++i)
                for (i8 j = 1; j <= z.cols(); ++j) cx.genotypes.Zt(j, i) = z(i, j);
            // With Z empty, the second pass can take the genotypes only from Zt.
            cx.genotypes.Z = Mat<r8>();
            cx.opt.input.transpose_markers = true;
        }
        marker_status_t ms(static_cast<i8>(ref.size()), 0);
        const std::string out = run(ms);
        EXPECT_NE(out.find("\n Test of heritability of gene content\n"), std::string::npos);
        EXPECT_NE(out.find("   Number of SNP with low heritability of gene content(<0.98) 0 elapsed time:"),
                  std::string::npos);
        const auto rows = table_of("h2_gc_test");
        // One header line, then one row for each marker, hence the k + 1 below.
        ASSERT_EQ(rows.size(), ref.size() + 1);
        EXPECT_EQ(rows[0].size(), 7u);
        for (std::size_t k = 0; k < ref.size(); ++k) {
            const auto& r = rows[k + 1];
            ASSERT_EQ(r.size(), 7u);
            EXPECT_EQ(std::stoi(r[0]), static_cast<i4>(ref[k][0]));
            // The tolerance is relative above 1 and absolute below it: a log-likelihood of -250
            // may differ by 2.5e-6.
            for (std::size_t c = 1; c <= 4; ++c)
                EXPECT_NEAR(std::stod(r[c]), ref[k][c], 1e-8 * std::max(1.0, std::abs(ref[k][c]))) << k << " " << c;
            // The vertex comes from the normal equations of (1, h, h^2) near h = 1, whose
            // condition (about 1e10) costs digits against the reference's direct fit.
            EXPECT_NEAR(std::stod(r[5]), ref[k][5], 2e-6) << k;
            EXPECT_EQ(r[6], "ok");
        }
    }
}

TEST_F(H2gc, SameFileOnOneAndFourThreadsAndMarkersInUseOnly) {
    // The thread count outlives this test, so it is put back before the comparisons.
    const int saved = omp_get_max_threads();
    std::string files[2];
    for (int t : {1, 4}) {
        omp_set_num_threads(t);
        marker_status_t ms(static_cast<i8>(ref.size()), 0);
        // A marker that already carries a code is left out of the table and must keep that code.
        ms(3) = status_code::maf;
        (void)run(ms);
        // The index is 0 for one thread and 1 for four.
        files[t == 4] = read_text("h2_gc_test");
        EXPECT_EQ(ms(3), status_code::maf);
    }
    omp_set_num_threads(saved);
    EXPECT_EQ(files[0], files[1]);
    const auto rows = table_of("h2_gc_test");
    // The header replaces the row of the omitted marker 3, so the sizes agree, and the third data
    // row belongs to marker 4.
    ASSERT_EQ(rows.size(), ref.size());
    EXPECT_EQ(rows[3][0], "4");
    // No marker in use: the header alone.
    marker_status_t none(static_cast<i8>(ref.size()), 1);
    (void)run(none);
    EXPECT_EQ(read_text("h2_gc_test"),
              "snp logL_h2_0.97 logL_h2_0.98 logL_h2_0.99 2(logL_h2_0.97-logL_h2_0.98) h2_max status\n");
}

TEST_F(H2gc, WithoutA22TheTestStops) {
    cx.mat.A22 = sparsem::densem();
    marker_status_t ms(static_cast<i8>(ref.size()), 0);
    EXPECT_TRUE(kx::test::run_captured([&] { H2GC(ms, cx); }).stopped);
}

TEST(H2gcFlags, GenotypesWithoutFamilyLikenessAreFlagged) {
    // 20 families of 10 nearly identical relatives (relationship 0.99 within a family) with
    // genotypes drawn without regard to the families: the gene content looks hardly heritable.
    params::parameter_data model;
    genomic_context cx{model};
    const i4 n = 200, m = 30;
    cx.mat.A22.n = n;
    cx.mat.A22.x = Mat<r8>(n, n, 0.0);
    // Integer division gives the family: animals 1 to 10 fall in 0, 11 to 20 in 1. The diagonal of
    // 1 over 0.99 keeps the matrix positive definite, with eigenvalues 0.01 and 1 + 9 x 0.99 =
    // 9.91 in each family.
    for (i4 i = 1; i <= n; ++i)
        for (i4 j = 1; j <= n; ++j) cx.mat.A22.x(i, j) = i == j ? 1.0 : ((i - 1) / 10 == (j - 1) / 10 ? 0.99 : 0.0);
    std::vector<std::vector<r8>> g(n, std::vector<r8>(m));
    std::uint32_t x = 12345;
    for (auto& r : g)
        for (auto& v : r) {
            // The fixed nonzero start gives the same genotypes on each run, and these shifts never
            // turn a nonzero state into 0.
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            v = static_cast<r8>(x % 3);
        }
    kx::test::set_animals(cx, std::vector<i4>(n, 0), std::vector<i4>(n, 0));
    kx::test::set_genotypes(cx, g);
    const std::filesystem::path old = std::filesystem::current_path();
    // This test has no scratch fixture, so it makes its own directory; the process number keeps
    // simultaneous runs apart.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kx_h2gc_flags_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    marker_status_t ms(m, 0);
    const std::string out = kx::test::captured([&] { H2GC(ms, cx); });
    // The table must be read before the old directory is restored and this one deleted.
    const auto rows = table_of("h2_gc_test");
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
    i4 flagged = 0, starred = 0;
    for (i4 j = 1; j <= m; ++j) flagged += ms(j) == status_code::h2_gene_content;
    for (std::size_t k = 1; k < rows.size(); ++k) starred += rows[k].back() == "***";
    EXPECT_GT(flagged, 0);
    EXPECT_EQ(starred, flagged);
    const std::string head = "             snp logL_h2_0.97";
    // Equal first and last positions mean that the heading is not repeated for each flagged
    // marker.
    EXPECT_EQ(out.find(head), out.rfind(head));
    EXPECT_NE(out.find("(<0.98) " + std::to_string(flagged) + " elapsed time:"), std::string::npos);
    std::size_t lines = 0;
    for (std::size_t p = out.find("   H2_Test"); p != std::string::npos; p = out.find("   H2_Test", p + 1)) ++lines;
    EXPECT_EQ(lines, static_cast<std::size_t>(flagged));
}

}  // namespace
