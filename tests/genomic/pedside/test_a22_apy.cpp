// The A22 statistics and the blend of beta A22 into the APY blocks, against sums and elements
// of the tabular A computed in the test.
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <functional>
#include <random>

#include "common/kx_test.hpp"
#include "genomic/grm/fixtures/grm_test_util.hpp"
#include "genomic/pedside/fixtures/ped_fixtures.hpp"
#include "genomic/setup/pedside_forms.hpp"

namespace kx::test {
namespace {

// Every test compares the library with the dense matrix A of the same random pedigree, indexed by
// animal number from 1. The members p, A, gen and core must stay in step with what cx holds: a
// test that changes core has to call set_apy again, and one that changes the pedigree has to call
// set_module_pedigree as well.
class Apy : public GrmTest {
protected:
    void SetUp() override {
        GrmTest::SetUp();
        std::mt19937 rng(test_seed("Apy"));
        p = random_pedigree(400, 20, rng, 0.1, 50, 0.03);
        A = tabular_A(p);
        gen = pick_genotyped(p.n, 60, rng);
        core.resize(gen.size());
        // Genotyped animals 1, 4, 7 and so on (counted from 0) are core. Core and noncore animals
        // thus alternate in genotype order, and the first one is noncore, so a builder that took
        // the leading animals as the core would fail.
        for (std::size_t k = 0; k < gen.size(); ++k) core[k] = k % 3 == 1;
        set_module_pedigree(*cx, p, gen);
        set_apy(cx->apy, core);
    }
    // A stop is recorded as a failure with its message but does not end the test; the captured
    // output is returned for checks on the report lines.
    kx::test::Run run(const std::function<void()>& f) {
        const kx::test::Run r = run_captured(f);
        EXPECT_FALSE(r.stopped) << r.stop;
        return r;
    }
    TestPed p;
    std::vector<std::vector<double>> A;
    std::vector<int> gen;
    std::vector<bool> core;
};

TEST_F(Apy, StatisticsAlone) {
    grm::redped rp;
    cx->msg = 1;
    const kx::test::Run r = run([&] { grm::OBTAINVALUES_APY(cx->apy, rp, *cx); });
    expect_stats(cx->apy, a22_stats(A, gen, core));
    EXPECT_NE(r.out.find("   precise statistics of A22\n"), std::string::npos);
    EXPECT_NE(r.out.find("    Calculating A22 statistics by Colleau OpenMP...elapsed time: "), std::string::npos);
    EXPECT_EQ(block_error(cx->apy, A, gen, 0.0, false), 0.0);  // no block touched
    // the reduced pedigree stays filled, with its inbreeding
    ASSERT_GT(rp.n, 0);
    // The reduced pedigree has its own numbering, so oldid leads back to the animal number in A.
    // The diagonal of A is 1 + F, hence the 1.0 taken off.
    for (int k = 1; k <= rp.n; ++k) ASSERT_NEAR(rp.f(k), A[rp.oldid(k)][rp.oldid(k)] - 1.0, 1e-13);
}

TEST_F(Apy, ColumnBuilders) {
    const double beta = 0.3;
    run([&] { grm::CREATEA22COLLEAU2_APY1(cx->apy, beta, *cx); });
    expect_stats(cx->apy, a22_stats(A, gen, core));
    EXPECT_LT(block_error(cx->apy, A, gen, beta, false), 1e-12);

    // The previous builder has already added beta A22 to the blocks. Without a new set-up the next
    // one would add it a second time and the error would be about beta times A.
    set_apy(cx->apy, core);
    run([&] { grm::CREATEA22COLLEAU2_APY2(cx->apy, beta, *cx); });
    expect_stats(cx->apy, a22_stats(A, gen, core));
    EXPECT_LT(block_error(cx->apy, A, gen, beta, false), 1e-12);

    set_apy(cx->apy, core);
    // The value -1 is a marker no sum of relationships can take, since the elements of A are not
    // negative. Finding it again in sumA[0] shows that this builder leaves the block sums alone,
    // and false tells expect_stats not to compare them.
    cx->apy.sumA.fill(-1.0);
    const kx::test::Run r = run([&] { grm::CREATEA22COLLEAU2_APY(cx->apy, beta, *cx); });
    expect_stats(cx->apy, a22_stats(A, gen, core), false);
    EXPECT_EQ(cx->apy.sumA[0], -1.0);  // the block statistics are not stored
    EXPECT_LT(block_error(cx->apy, A, gen, beta, false), 1e-12);
    EXPECT_NE(r.out.find("   Stored only elements corresponding to Gpp, Gpy, and Gyy\n"), std::string::npos);
}

TEST_F(Apy, BlockBuilders) {
    const double beta = 0.7;
    run([&] { grm::CREATEA22COLLEAU2_BLOCK_APY(cx->apy, beta, *cx); });
    expect_stats(cx->apy, a22_stats(A, gen, core));
    EXPECT_LT(block_error(cx->apy, A, gen, beta, true), 1e-12);  // upper triangle of Gpp untouched

    // The two-step route: OBTAINVALUES_APY fills rp and the statistics, and
    // CREATEA22COLLEAU2_BLOCK_APY2 then uses that rp for the blend. The APY data are set up anew
    // in between, so the blend starts from fresh blocks, while rp has to be carried over.
    set_apy(cx->apy, core);
    grm::redped rp;
    run([&] { grm::OBTAINVALUES_APY(cx->apy, rp, *cx); });
    const apy::apy stats = cx->apy;
    set_apy(cx->apy, core);
    run([&] { grm::CREATEA22COLLEAU2_BLOCK_APY2(cx->apy, beta, rp, *cx); });
    EXPECT_LT(block_error(cx->apy, A, gen, beta, true), 1e-12);
    EXPECT_EQ(cx->apy.sumA_all, stats.sumA_all);
}

// With beta = 0 the blocks must come out bit for bit as they went in, hence the comparison with
// exactly 0.0, but the sum over A22 is still computed.
TEST_F(Apy, BetaZeroOnlyStatistics) {
    using builder = void (*)(apy::apy&, r8, grm::genomic_context&);
    for (builder f : {builder(grm::CREATEA22COLLEAU2_APY1), builder(grm::CREATEA22COLLEAU2_APY),
                      builder(grm::CREATEA22COLLEAU2_BLOCK_APY)}) {
        set_apy(cx->apy, core);
        run([&] { f(cx->apy, 0.0, *cx); });
        EXPECT_EQ(block_error(cx->apy, A, gen, 0.0, false), 0.0);
        EXPECT_NEAR(cx->apy.sumA_all, a22_stats(A, gen, core).sum, 1e-9);
    }
}

// Without noncore animals the yy and py blocks have no elements: their sums are 0 and a mean over
// no elements is NaN. Code that reads the means must expect that.
TEST_F(Apy, AllCore) {
    core.assign(gen.size(), true);
    set_apy(cx->apy, core);
    run([&] { grm::CREATEA22COLLEAU2_BLOCK_APY(cx->apy, 1.0, *cx); });
    using k = apy::apy::block_stat;
    EXPECT_NEAR(cx->apy.sumA[k::offd_pp], a22_stats(A, gen, core).offd_pp, 1e-9);
    EXPECT_TRUE(std::isnan(cx->apy.meanA[k::offd_yy]));
    EXPECT_EQ(cx->apy.sumA[k::offd_py], 0.0);
}

TEST_F(Apy, NoCore) {
    core.assign(gen.size(), false);
    set_apy(cx->apy, core);
    const double beta = 0.4;
    run([&] { grm::CREATEA22COLLEAU2_BLOCK_APY(cx->apy, beta, *cx); });
    // gyy gets beta (1 + F) of every noncore animal; the yy statistics need no core column
    EXPECT_LT(block_error(cx->apy, A, gen, beta, true), 1e-12);
    using k = apy::apy::block_stat;
    // With all animals noncore, the total of A22 is the yy diagonal plus the yy off-diagonals, and
    // everything that involves a core animal is 0, or NaN as a mean.
    const A22Stats s = a22_stats(A, gen, core);
    EXPECT_NEAR(cx->apy.sumA[k::diag_yy], s.diag_yy, 1e-10);
    EXPECT_NEAR(cx->apy.sumA[k::offd_yy], s.offd_yy, 1e-10);
    EXPECT_NEAR(cx->apy.sumA_all, s.sum, 1e-10);
    EXPECT_EQ(cx->apy.sumA[k::diag_pp], 0.0);
    EXPECT_EQ(cx->apy.sumA[k::offd_py], 0.0);
    EXPECT_TRUE(std::isnan(cx->apy.meanA[k::diag_pp]));
}

TEST_F(Apy, FullSibsOneCoreOneNoncore) {
    // Animals 1 and 2 are founders, 3 and 4 their full sibs; 3 is core and 4 noncore. A22 is {1,
    // 0.5; 0.5, 1}, so its sum is 1 + 1 + 2 * 0.5 = 3.
    set_module_pedigree(*cx, TestPed{4, {0, 0, 0, 1, 1}, {0, 0, 0, 2, 2}}, {3, 4});
    for (int which = 0; which < 3; ++which) {
        set_apy(cx->apy, {true, false});
        // Zeroed blocks with beta = 1 end up holding the elements of A22 themselves, which can
        // then be compared exactly.
        cx->apy.Gpp.fill(0.0);
        cx->apy.Gpy.fill(0.0);
        cx->apy.gyy.fill(0.0);
        grm::redped rp;
        if (which == 0) run([&] { grm::CREATEA22COLLEAU2_APY1(cx->apy, 1.0, *cx); });
        if (which == 1) run([&] { grm::CREATEA22COLLEAU2_BLOCK_APY(cx->apy, 1.0, *cx); });
        if (which == 2) run([&] { grm::OBTAINVALUES_APY(cx->apy, rp, *cx); });
        using k = apy::apy::block_stat;
        const auto& a = cx->apy;
        EXPECT_EQ(a.sumA_all, 3.0);
        EXPECT_EQ(a.da, 1.0);
        EXPECT_EQ(a.oa, 0.5);
        EXPECT_EQ(a.sumA[k::diag_pp], 1.0);
        EXPECT_EQ(a.sumA[k::diag_yy], 1.0);
        EXPECT_EQ(a.sumA[k::offd_pp], 0.0);
        EXPECT_EQ(a.sumA[k::offd_yy], 0.0);
        // The pair (3, 4) counts in both orders: the sum is 0.5 + 0.5 = 1 and the mean 1 / 2 =
        // 0.5. The pp and yy blocks have one animal each and so no off-diagonal pair, which gives
        // a NaN mean.
        EXPECT_EQ(a.sumA[k::offd_py], 1.0);
        EXPECT_EQ(a.meanA[k::offd_py], 0.5);
        EXPECT_TRUE(std::isnan(a.meanA[k::offd_pp]));
        EXPECT_TRUE(std::isnan(a.meanA[k::offd_yy]));
        // The third route computes statistics without touching the blocks, so they would still be
        // 0 there.
        if (which < 2) {
            EXPECT_EQ(a.Gpp(1, 1), 1.0);
            EXPECT_EQ(a.Gpy(1, 1), 0.5);
            EXPECT_EQ(a.gyy(1), 1.0);
        }
    }
}

TEST_F(Apy, RefusedInput) {
    grm::redped empty;
    EXPECT_EQ(stop_message([&] { grm::CREATEA22COLLEAU2_BLOCK_APY2(cx->apy, 1.0, empty, *cx); }),
              "ERROR: CREATEA22COLLEAU2_BLOCK_APY2: the reduced pedigree of the genotyped animals is not filled"
              " (OBTAINVALUES_APY fills it)");
    cx->apy.Gpp = Mat<r8>(1, 1, 0.0);
    EXPECT_EQ(stop_message([&] { grm::CREATEA22COLLEAU2_BLOCK_APY(cx->apy, 1.0, *cx); }),
              "ERROR: CREATEA22COLLEAU2_BLOCK_APY: Gpp is smaller than nCore x nCore");
    set_apy(cx->apy, core);
    // Two places of the permutation now name the same animal and another animal is missing.
    cx->apy.perm(1) = cx->apy.perm(2);
    grm::redped rp;
    EXPECT_EQ(stop_message([&] { grm::OBTAINVALUES_APY(cx->apy, rp, *cx); }),
              "ERROR: OBTAINVALUES_APY: the APY permutation does not match the core animals");
}

// A method number of 1 in the descriptor does not stop the run: a warning is printed and the
// statistics come out as usual.
TEST_F(Apy, OtherMethodFallsBackTo3) {
    cx->desc.desc_A22.which = 1;
    grm::redped rp;
    const kx::test::Run r = run([&] { grm::OBTAINVALUES_APY(cx->apy, rp, *cx); });
    EXPECT_NE(r.out.find("WARNING: whichA22 ="), std::string::npos);
    expect_stats(cx->apy, a22_stats(A, gen, core));
}

TEST_F(Apy, SameOnOneAndEightThreads) {
    // large enough for a team of several threads
    std::mt19937 rng(23);
    p = random_pedigree(2000, 50, rng, 0.05, 300, 0.01);
    gen = pick_genotyped(p.n, 400, rng);
    core.resize(gen.size());
    for (std::size_t k = 0; k < gen.size(); ++k) core[k] = k % 3 == 1;
    set_module_pedigree(*cx, p, gen);
    const int saved = omp_get_max_threads();
    // Filled in the order one thread (column builder, block builder), then eight threads (the same
    // two), so got[which] and got[which + 2] are the same builder on the two team sizes.
    std::vector<apy::apy> got;
    for (int threads : {1, 8}) {
        omp_set_num_threads(threads);
        for (int which = 0; which < 2; ++which) {
            set_apy(cx->apy, core);
            kx::test::Run r;
            if (which == 0) r = run([&] { grm::CREATEA22COLLEAU2_APY1(cx->apy, 0.5, *cx); });
            if (which == 1) r = run([&] { grm::CREATEA22COLLEAU2_BLOCK_APY(cx->apy, 0.5, *cx); });
            EXPECT_NE(r.out.find("    Numbers of threads=1 " + std::to_string(threads) + "\n"), std::string::npos);
            got.push_back(cx->apy);
        }
    }
    omp_set_num_threads(saved);
    for (int which = 0; which < 2; ++which) {
        // The comparison is exact, not within a tolerance. Floating-point sums depend on their
        // order, so a builder that adds up partial sums per thread in an order that varies with
        // the team would fail here.
        const apy::apy &a = got[which], &b = got[which + 2];
        EXPECT_EQ(a.sumA_all, b.sumA_all);
        EXPECT_EQ(a.sumA, b.sumA);
        EXPECT_EQ(a.meanA, b.meanA);
        EXPECT_EQ(a.Gpp.vec(), b.Gpp.vec());
        EXPECT_EQ(a.Gpy.vec(), b.Gpy.vec());
        EXPECT_EQ(a.gyy.vec(), b.gyy.vec());
    }
}

}  // namespace
}  // namespace kx::test
