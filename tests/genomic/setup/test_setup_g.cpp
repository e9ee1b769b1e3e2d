// G made by the set-up driver from genotypes: the first method's G computed here from the
// codes, then tuned to A22, blended with it and shifted by the definitions worked densely
// here (without and with APY); a run that restarts on its clean files against one that does
// not; and the spectra, principal components and histogram reached from the driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/dense_ref.hpp"
#include "common/kx_test.hpp"
#include "genomic/setup/fixtures/setup_fixture.hpp"
#include "genomic/apy/apy.hpp"

namespace kx::test {
namespace {

/// a + b x (every element) and its a and b.
struct tuned_ref {
    Mat<r8> G;
    double a = 0, b = 1;
};

/// G tuned to A22 over all genotyped animals: method 1 gives a unit diagonal mean with the
/// off-diagonal mean moved to 0, method 2 the diagonal and off-diagonal means of A22,
/// method 3 the overall mean of A22 (b = 1).
tuned_ref tune(const Mat<r8>& G, const Mat<r8>& A, int method) {
    const double n = static_cast<double>(G.rows());
    double tg = 0, sg = 0, ta = 0, sa = 0;
    for (i8 i = 1; i <= G.rows(); ++i) {
        tg += G(i, i);
        ta += A(i, i);
        for (i8 j = 1; j <= G.rows(); ++j) {
            sg += G(i, j);
            sa += A(i, j);
        }
    }
    const double dg = tg / n, og = (sg - tg) / (n * n - n), da = ta / n, oa = (sa - ta) / (n * n - n);
    tuned_ref t;
    if (method == 1) {
        t.b = 1.0 / (dg - og);
        t.a = 1.0 - dg * t.b;
    } else if (method == 2) {
        t.b = (da - oa) / (dg - og);
        t.a = da - dg * t.b;
    } else {
        t.b = 1.0;
        t.a = sa / (n * n) - sg / (n * n);
    }
    t.G = G;
    for (r8& v : t.G.vec()) v = t.a + t.b * v;
    return t;
}

Mat<r8> blend(Mat<r8> G, const Mat<r8>& A, double alpha, double beta) {
    for (i8 k = 0; k < static_cast<i8>(G.size()); ++k) G.data()[k] = alpha * G.data()[k] + beta * A.data()[k];
    return G;
}

Mat<r8> shifted(Mat<r8> G, double gamma, double delta) {
    for (i8 i = 1; i <= G.rows(); ++i) G(i, i) += gamma;
    for (r8& v : G.vec()) v += delta;
    return G;
}

/// The codes without the markers of the given 0-based positions.
std::vector<std::vector<int>> without_markers(std::vector<std::vector<int>> M, const std::vector<int>& drop) {
    for (auto& row : M)
        for (auto it = drop.rbegin(); it != drop.rend(); ++it) row.erase(row.begin() + *it);
    return M;
}

const std::vector<std::string> g_made = {"SNP_file snp.txt", "no_quality_control", "CreateA22", "saveAscii",
                                         "SaveG all"};

/// One way of making G: the option lines beyond g_made, the frequency of the centring and
/// scale (none: counted), and the steps after G in the driver's order.  The G-inverse is
/// made only where the final G is sure to be positive definite: the unit tuning of a G
/// centred at 0.5 takes most of its mean away and may leave it singular.
struct g_case {
    std::string name;
    std::vector<std::string> lines;
    std::optional<double> freq;
    bool invert = true;
    int method = 2;
    bool tune_first = true;
    double alpha = 0.95, beta = 0.05, gamma = 0, delta = 0;
};

TEST_F(Setup, GMadeFromGenotypesIsTheFirstMethodThenTunedBlendedAndShifted) {
    const std::vector<g_case> cases = {
        {"defaults: counted frequencies, A22 means first, then 0.95 G + 0.05 A22", {}, std::nullopt},
        {"centred at 0.5, unit tuning first", {"whichfreq 1", "tunedG 1", "AlphaBeta 0.7 0.3"}, 0.5, false, 1, true,
         static_cast<double>(0.7f), static_cast<double>(0.3f)},
        {"blend, shifts, then the mean of A22",
         {"no_tunedG_first", "tunedG 3", "AlphaBeta 0.8 0.2", "GammaDelta 0.01 0.02"},
         std::nullopt, true, 3, false, static_cast<double>(0.8f), static_cast<double>(0.2f),
         static_cast<double>(0.01f), static_cast<double>(0.02f)},
    };
    nsnp = 300;
    inherit = true;
    make(90, 30, test_seed("SetupG.Made"));
    for (const g_case& c : cases) {
        SCOPED_TRACE(c.name);
        cx.reset();
        auto lines = g_made;
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        if (!c.invert) lines.insert(lines.end(), {"CreateGInverse 0", "CreateGimA22i 0"});
        const kx::test::Run r = setup(lines);
        ASSERT_FALSE(r.stopped) << r.stop << r.out;
        const Mat<r8> G0 = vanraden_g(geno, c.freq);
        EXPECT_LT(max_diff(read_triplets("Gini", 30), G0), 1e-10);
        Mat<r8> G = G0;
        tuned_ref t;
        if (c.tune_first) {
            t = tune(G, A22ref, c.method);
            G = t.G;
            EXPECT_LT(max_diff(read_triplets("G_sugest", 30), G), 1e-10);
        }
        G = blend(G, A22ref, c.alpha, c.beta);
        EXPECT_LT(max_diff(read_triplets("G_Alpha_Beta", 30), G), 1e-10);
        if (c.gamma != 0) {
            EXPECT_LT(max_diff(read_triplets("G_gamma", 30), shifted(G, c.gamma, 0)), 1e-10);
        }
        G = shifted(G, c.gamma, c.delta);
        if (c.delta != 0) {
            EXPECT_LT(max_diff(read_triplets("G_delta", 30), G), 1e-10);
        }
        if (!c.tune_first) {
            t = tune(G, A22ref, c.method);
            G = t.G;
            EXPECT_LT(max_diff(read_triplets("G_sugest", 30), G), 1e-10);
        }
        EXPECT_NEAR(cx->opt.g.tuned_a, t.a, 1e-12);
        EXPECT_NEAR(cx->opt.g.tuned_b, t.b, 1e-12);
        EXPECT_LT(max_diff(read_triplets("G", 30), G), 1e-10);
        if (c.invert) {
            EXPECT_LT(max_diff(cx->mat.Gi.x, dense_inverse(G)), 1e-8);
        }
        EXPECT_NE(r.out.find(" Frequency - Diagonal of G\n"), std::string::npos);
        // The genotypes of the marker file were held as packed codes (4-byte words of 16
        // codes) until the release at the end, never as doubles, and G made from them.
        EXPECT_EQ(cx->setup.named_peak_bytes,
                  grm::genomic_memory_bytes(*cx)[21] + 8.0 * 30 * 30 + 4.0 * gpack::words_per_animal(nsnp, 4) * 30);
    }
}

TEST_F(Setup, GMadeUnderApyIsTunedToA22AndBlended) {
    nsnp = 300;
    inherit = true;
    make(90, 30, test_seed("SetupG.Apy"));
    for (const bool first : {true, false}) {
        SCOPED_TRACE(first ? "tuned, then blended" : "blended, then tuned");
        cx.reset();
        std::vector<std::string> lines = {"SNP_file snp.txt", "Apy 2 3 core.eq.1", "noA22directinv 1",
                                          "no_quality_control", "CreateGInverse", "CreateA22Inverse",
                                          "TauOmega 2.0 1.0"};
        if (!first) lines.push_back("no_tunedG_first");
        const kx::test::Run r = setup(lines, "vendaliod");
        ASSERT_FALSE(r.stopped) << r.stop << r.out;
        const Mat<r8> G0 = vanraden_g(geno);
        const tuned_ref t = first ? tune(G0, A22ref, 2) : tune(blend(G0, A22ref, 0.95, 0.05), A22ref, 2);
        const Mat<r8> G = first ? blend(t.G, A22ref, 0.95, 0.05) : t.G;
        const Mat<r8> Gi = scaled(apy_inverse_reference(G, core), 2.0);
        double e = 0;
        for (i4 i = 1; i <= 30; ++i)
            for (i4 j = 1; j <= 30; ++j) e = std::max(e, std::abs(apy::apy_get_element(i, j, cx->apy) - Gi(i, j)));
        EXPECT_LT(e, 1e-8);
        EXPECT_NEAR(cx->opt.g.tuned_a, t.a, 1e-10);
        EXPECT_NEAR(cx->opt.g.tuned_b, t.b, 1e-10);
        EXPECT_NE(r.out.find(" Tuning: Scale G matrix according to A22 -  Method: 2\n"), std::string::npos);
    }
}

TEST_F(Setup, RestartOnTheCleanFilesGivesTheSameGAsOneRun) {
    nsnp = 200;
    inherit = true;
    make(90, 30, test_seed("SetupG.Restart"));
    // Marker 1 becomes monomorphic and marker 2 rare (one copy in 60): the checks remove both,
    // and every other marker with fewer than 3 copies of either allele (minor frequency
    // below 0.04).
    {
        std::ifstream in("snp.txt");
        std::string all, l;
        for (int k = 0; std::getline(in, l); ++k) {
            geno[static_cast<std::size_t>(k)][0] = 0;
            geno[static_cast<std::size_t>(k)][1] = k == 4 ? 1 : 0;
            l[10] = '0';
            l[11] = k == 4 ? '1' : '0';
            all += l + "\n";
        }
        in.close();
        write_file("snp.txt", all);
    }
    const std::vector<std::string> lines = {"SNP_file snp.txt", "CreateA22", "CreateGInverse", "saveAscii", "SaveG",
                                            "minfreq 0.04", "callrate 0.0", "callrateAnim 0.0", "verify_parentage 0"};
    const kx::test::Run once = setup(lines);
    ASSERT_FALSE(once.stopped) << once.stop << once.out;
    const Mat<r8> Gi_once = cx->mat.Gi.x, G_once = read_triplets("G", 30);
    cx.reset();
    auto restart = lines;
    restart.push_back("saveCleanSNPs");
    restart.push_back("restart_after_quality_control");
    const kx::test::Run twice = setup(restart);
    ASSERT_FALSE(twice.stopped) << twice.stop << twice.out;
    ASSERT_NE(twice.out.find(" RESTART!\n"), std::string::npos);
    std::vector<int> rare;
    for (int m = 0; m < nsnp; ++m) {
        int copies = 0;
        for (const auto& row : geno) copies += row[static_cast<std::size_t>(m)];
        if (std::min(copies, 60 - copies) <= 2) rare.push_back(m);
    }
    ASSERT_GE(rare.size(), 2u);
    EXPECT_EQ(cx->genotypes.nsnp, nsnp - static_cast<int>(rare.size()));
    const Mat<r8> G = blend(tune(vanraden_g(without_markers(geno, rare)), A22ref, 2).G, A22ref, 0.95, 0.05);
    EXPECT_LT(max_diff(G_once, G), 1e-10);
    EXPECT_LT(max_diff(read_triplets("G", 30), G), 1e-10);
    EXPECT_LT(max_diff(cx->mat.Gi.x, Gi_once), 1e-10);
    EXPECT_LT(max_diff(cx->mat.Gi.x, dense_inverse(G)), 1e-8);
}

TEST_F(Setup, SpectraPrincipalComponentsAndHistogramAreReached) {
    nsnp = 120;
    inherit = true;
    make(60, 20, test_seed("SetupG.Spectra"));
    const Mat<r8> G = blend(tune(vanraden_g(geno), A22ref, 2).G, A22ref, 0.95, 0.05);
    for (const bool transposed : {false, true}) {
        SCOPED_TRACE(transposed ? "markers by animals" : "animals by markers");
        cx.reset();
        std::vector<std::string> lines = {"SNP_file snp.txt", "no_quality_control", "CreateA22", "CreateGmA22",
                                          "saveAscii", "SaveG", "plotpca noprint", "G_eigen", "GmA22_eigen",
                                          "snp_eigen", "snp_svd memory", "num_threads_dalc 1"};
        if (transposed) lines.push_back("transpose_markers");
        for (const char* f : {"snp_svd", "snp_eigen", "pc1vspc2", "G_eigenvalues", "A22_eigenvalues",
                              "GmA22_eigenvalues"})
            std::filesystem::remove(f);
        const kx::test::Run r = setup(lines);
        ASSERT_FALSE(r.stopped) << r.stop << r.out;
        for (const char* f : {"snp_svd", "snp_eigen", "pc1vspc2", "G_eigenvalues", "A22_eigenvalues",
                              "GmA22_eigenvalues"})
            EXPECT_TRUE(std::filesystem::exists(f)) << f;
        EXPECT_NE(r.out.find(" Frequency - Diagonal of G\n"), std::string::npos);
        // The decomposition kept the genotypes: G is made from them unchanged.
        EXPECT_LT(max_diff(read_triplets("G", 20), G), 1e-10);
    }
}

TEST_F(Setup, SpectraOfGenotypesReadFromBedEqualThoseOfTheMarkerFile) {
    // A .bed read keeps the genotypes packed until a step needs their values; the SVD of Z
    // and the eigenvalues of Z'Z must see the same matrix as with the marker file.
    nsnp = 90;
    inherit = true;
    make(50, 18, test_seed("SetupG.Bed"));
    {  // the same genotypes as a .bed, .bim and .fam
        std::ofstream(std::string("geno.bed"), std::ios::binary) << bed_bytes(geno);
        std::ofstream bim("geno.bim"), fam("geno.fam");
        for (int m = 0; m < nsnp; ++m) bim << "1 m" << m + 1 << " 0 " << m + 1 << " A C\n";
        for (std::size_t k = 0; k < geno.size(); ++k) fam << "F ID" << gen[k] << " 0 0 0 -9\n";
    }
    std::filesystem::copy_file("snp.txt_XrefID", "geno.bed_XrefID", std::filesystem::copy_options::overwrite_existing);
    auto values = [](const char* f) {
        std::ifstream in(f);
        std::vector<double> v;
        for (std::string w; in >> w;) {
            char* end = nullptr;
            const double x = std::strtod(w.c_str(), &end);
            if (end && *end == '\0') v.push_back(x);
        }
        return v;
    };
    std::vector<double> from_text[2];
    for (const char* source : {"SNP_file snp.txt", "PLINK_bfile geno"}) {
        SCOPED_TRACE(source);
        cx.reset();
        for (const char* f : {"snp_svd", "snp_eigen"}) std::filesystem::remove(f);
        const kx::test::Run r = setup({source, "no_quality_control", "CreateA22", "snp_eigen", "snp_svd memory",
                                       "num_threads_dalc 1"});
        ASSERT_FALSE(r.stopped) << r.stop << r.out;
        const std::vector<double> svd = values("snp_svd"), eig = values("snp_eigen");
        ASSERT_FALSE(svd.empty());
        ASSERT_FALSE(eig.empty());
        if (from_text[0].empty()) {
            from_text[0] = svd;
            from_text[1] = eig;
            continue;
        }
        ASSERT_EQ(svd.size(), from_text[0].size());
        ASSERT_EQ(eig.size(), from_text[1].size());
        for (std::size_t k = 0; k < svd.size(); ++k) EXPECT_NEAR(svd[k], from_text[0][k], 1e-8 * (1 + std::fabs(svd[k])));
        for (std::size_t k = 0; k < eig.size(); ++k) EXPECT_NEAR(eig[k], from_text[1][k], 1e-8 * (1 + std::fabs(eig[k])));
    }
}

}  // namespace
}  // namespace kx::test
