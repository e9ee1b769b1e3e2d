// Metafounders: the sub-pedigree for A11, A22 with metafounders and the APY builders with
// metafounders, against the tabular A with Gamma computed in the test.
#include <gtest/gtest.h>

#include <random>

#include "common/kx_test.hpp"
#include "genomic/grm/fixtures/grm_test_util.hpp"
#include "genomic/pedside/fixtures/ped_fixtures.hpp"
#include "genomic/setup/pedside_forms.hpp"

namespace kx::test {
namespace {

// Checks metafounder pedigrees end to end: a pedigree file is cut down to the sub-pedigree of a
// genotyped set, and the A22 builders run on it are compared with a dense tabular A. make fills
// the pedigree, Gamma, F and the reference A; extract reads mf.ped and fills s; the builders then
// take s together with info. That order matters, and a test that skips make has to set p, F and
// the file itself, because extract passes p.n and F on.
class A22Metafounders : public GrmTest {
protected:
    /// A pedigree whose unknown parents are mostly metafounders n+1..n+m (a few stay 0).
    void make(int n, int m, std::mt19937& rng) {
        p = random_pedigree(n, 12, rng, 0.15, 40, 0.02);
        std::uniform_int_distribution<int> mf(1, m);
        std::uniform_real_distribution<double> u(0, 1);
        for (int i = 1; i <= n; ++i)
            for (int* c : {&p.sire[i], &p.dam[i]})
                if (*c == 0 && u(rng) < 0.9) *c = n + mf(rng);
        gamma.assign(m, std::vector<double>(m, 0.0));
        // The value depends on k + l, so Gamma is symmetric. For m = 3 the diagonal is 0.6, 0.7,
        // 0.8 and the off-diagonals are 0.20, 0.15 and 0.10; m = 1 leaves only 0.6.
        for (int k = 0; k < m; ++k)
            for (int l = 0; l < m; ++l) gamma[k][l] = k == l ? 0.6 + 0.1 * k : 0.25 - 0.05 * (k + l);
        A = tabular_A(p, m, gamma);
        info.gamma = Mat<r8>(m, m, 0.0);
        for (int k = 1; k <= m; ++k)
            for (int l = 1; l <= m; ++l) info.gamma(k, l) = gamma[k - 1][l - 1];
        // The lower bound 0 gives the unknown parent an entry, which stays 0. A diagonal of A
        // below 1 makes F negative: 0.6 gives -0.4.
        F = Vec<r8>::bounds(0, n + m, 0.0);
        for (int i = 1; i <= n + m; ++i) F(i) = A[i][i] - 1.0;
        write_pedigree("mf.ped", p);
    }
    kx::test::Run extract(const std::vector<int>& gen, int m, bool all = false) {
        genid = Vec<i4>::from(std::vector<i4>(gen.begin(), gen.end()));
        io::OpenOpts o;
        o.action = io::Action::Read;
        const int u = io::open_new("mf.ped", o);
        // Only the size of g carries m into the extraction; its values stay zero. The real Gamma
        // reaches the builders through info.
        Mat<r8> g(m, m, 0.0);
        return run_captured([&] { grm::extract_a11_subpedigree(u, p.n, genid, F, s, &g, all); });
    }
    TestPed p;
    std::vector<std::vector<double>> gamma, A;
    ped::MetafoundersInfo info;
    Vec<r8> F;
    Vec<i4> genid;
    ped::Subp s;
};

TEST_F(A22Metafounders, SubpedigreeChecks) {
    // Entry 0 of each parent list is padding. Animals 1 and 2 descend from metafounder 5 = n + 1,
    // 3 is (1, 2) and 4 is (3, 2), so genotyping 4 alone keeps all four animals.
    p = TestPed{4, {0, 5, 5, 1, 3}, {0, 5, 5, 2, 2}};
    F = Vec<r8>::bounds(0, 5, 0.0);
    write_pedigree("mf.ped", p);
    kx::test::Run r = extract({4}, 1);
    ASSERT_FALSE(r.stopped) << r.stop;
    EXPECT_EQ(s.nsub, 4);
    EXPECT_EQ(s.nupg, 1);
    EXPECT_EQ(s.ped, nullptr);
    EXPECT_NE(r.out.find("    The sub-pedigree and the full-pedigree both include those animals _and_ 1 metafounders\n"),
              std::string::npos);
    // The file still names parent 5, but with m = 0 the highest valid code is 4.
    EXPECT_EQ(extract({4}, 0).stop, "ERROR: Invalid pedigree file: no UPG/MF or too many UPG/MF");
    // The opposite case: one metafounder is announced, yet no parent code is above 4.
    p = TestPed{4, {0, 0, 0, 1, 3}, {0, 0, 0, 2, 2}};
    write_pedigree("mf.ped", p);
    EXPECT_EQ(extract({4}, 1).stop, "ERROR: Invalid pedigree file: no UPG/MF or too many UPG/MF");
    // With p.n = 5 the metafounder is code 6, and here it wrongly has a record of its own as an
    // animal.
    write_file("mf.ped", "1 6 6\n2 6 6\n3 1 2\n4 1 2\n6 1 2\n");
    p.n = 5;
    EXPECT_EQ(extract({4}, 1).stop, "ERROR: Invalid pedigree file");
    write_file("mf.ped", "1 6 6\n2 6 6\n0 1 2\n4 1 2\n5 1 2\n");
    EXPECT_EQ(extract({4}, 1).stop, "ERROR: Invalid pedigree file: animal code 0 in record 3 of \"mf.ped\"");
}

TEST_F(A22Metafounders, SizeLinesWithAllAnimals) {
    p = TestPed{4, {0, 5, 5, 1, 3}, {0, 5, 5, 2, 2}};
    F = Vec<r8>::bounds(0, 5, 0.0);
    write_pedigree("mf.ped", p);
    // Animals 2 to 4 are not ancestors of 1, but all = true keeps them: 3 non-genotyped animals
    // plus 1 metafounder give 4 for A11, against 1 for A22.
    const kx::test::Run r = extract({1}, 1, true);
    ASSERT_FALSE(r.stopped) << r.stop;
    const std::string a = "    Sizes of A11 'ancestors of genotyped + MF' and A22 are respectively          4         1\n";
    const std::string b = "    Sizes of A11 'all      non genotyped + MF' and A22 are respectively          4         1\n";
    EXPECT_NE(r.out.find(a), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(b), std::string::npos);
}

TEST_F(A22Metafounders, A22EqualsTheTabularAWithGamma) {
    std::mt19937 rng(test_seed("A22Metafounders"));
    // One metafounder has no off-diagonal Gamma; three bring in relationships between
    // metafounders.
    for (int m : {1, 3}) {
        make(250, m, rng);
        const std::vector<int> gen = pick_genotyped(p.n, 40, rng);
        ASSERT_FALSE(extract(gen, m).stopped);
        sparsem::densem A22;
        const kx::test::Run r = run_captured([&] { grm::CREATEA22MF(info, s, A22); });
        ASSERT_FALSE(r.stopped) << r.stop;
        EXPECT_LT(a22_error(A22, A, gen), 1e-12) << m;
        EXPECT_NE(r.out.find("    Preparation for A22 computing with metafounders\n"), std::string::npos);
    }
}

TEST_F(A22Metafounders, NoGenotypedAnimals) {
    std::mt19937 rng(2);
    make(30, 2, rng);
    ASSERT_FALSE(extract({}, 2).stopped);
    sparsem::densem A22;
    (void)run_captured([&] { grm::CREATEA22MF(info, s, A22); });
    EXPECT_EQ(A22.n, 0);
}

TEST_F(A22Metafounders, ApyBuilders) {
    std::mt19937 rng(test_seed("A22Metafounders") + 2);
    make(300, 2, rng);
    const std::vector<int> gen = pick_genotyped(p.n, 50, rng);
    ASSERT_FALSE(extract(gen, 2).stopped);
    std::vector<bool> core(gen.size());
    // Every fourth animal is core, starting with the first: 13 of 50.
    for (std::size_t k = 0; k < gen.size(); ++k) core[k] = k % 4 == 0;
    // The expected statistics come from A without beta, so the same want serves the runs with beta
    // 0.4 and 0.
    const A22Stats want = a22_stats(A, gen, core);
    const double beta = 0.4;
    set_apy(cx->apy, core);
    kx::test::Run r = run_captured([&] { grm::CREATEA22COLLEAU2_APY1MF(info, s, cx->apy, beta, *cx); });
    ASSERT_FALSE(r.stopped) << r.stop;
    expect_stats(cx->apy, want);
    EXPECT_LT(block_error(cx->apy, A, gen, beta, false), 1e-12);
    set_apy(cx->apy, core);
    r = run_captured([&] { grm::CREATEA22COLLEAU2_BLOCK_APYMF(info, s, cx->apy, beta, *cx); });
    ASSERT_FALSE(r.stopped) << r.stop;
    expect_stats(cx->apy, want);
    EXPECT_LT(block_error(cx->apy, A, gen, beta, true), 1e-12);
    set_apy(cx->apy, core);
    (void)run_captured([&] { grm::CREATEA22COLLEAU2_APY1MF(info, s, cx->apy, 0.0, *cx); });
    // With beta 0 the blocks must match exactly, not within a tolerance, while the statistics are
    // still filled as before.
    EXPECT_EQ(block_error(cx->apy, A, gen, 0.0, false), 0.0);
    expect_stats(cx->apy, want);
}

}  // namespace
}  // namespace kx::test
