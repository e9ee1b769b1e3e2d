// Set-up of effects with metafounders (Gamma, k, the scaled block, the options they change)
// and of A22star effects with unknown parent groups.
#include <gtest/gtest.h>

#include "genomic/grm/fixtures/grm_test_util.hpp"

using namespace kx;
using namespace kx::grm;
using kx::test::GrmTest;

namespace {

// Animals 1..3, metafounders 4 and 5; Gamma = [1 0.5; 0.5 1] gives
// k = 1 + (1 + 1)/(2*2) - (1 + 1 + 0.5 + 0.5)/2^2 = 0.75.
constexpr const char* kPed = "3 1 2\n1 4 5\n2 4 4\n";
// The single off-diagonal row serves for both (1,2) and (2,1), which is why 0.5 enters the sum for
// k twice. The indices 1 and 2 are places among the metafounders, so they belong to numbers 4 and
// 5 of kPed.
constexpr const char* kGamma = "1 1 1\n2 2 1\n1 2 0.5\n";

// The set-up call works on arrays that run in parallel over the effects and can write names back
// into them. A test therefore builds an Effects, changes single entries, calls run, and may read
// the same Effects afterwards.
class Metafounders : public GrmTest {
protected:
    struct Effects {
        Vec<i4> type, correlated;
        Vec<std::string> ped, gamma, format;
    };
    // Gives each type one entry in the five arrays, with defaults that a test can override. The
    // entries are pushed through the underlying vector but read with 1-based parentheses, so
    // e.gamma(3) belongs to the third type in the list.
    static Effects effects(std::initializer_list<i4> types) {
        Effects e;
        for (i4 t : types) {
            e.type.vec().push_back(t);
            e.correlated.vec().push_back(1);
            e.ped.vec().push_back("ped.txt");
            e.gamma.vec().push_back("");
            e.format.vec().push_back("list");
        }
        return e;
    }
    // e is not const because the call stores the Gamma or Sigma name it settled on in e.gamma.
    // With G left null the set-up runs without a covariance block to scale.
    test::Run run(Effects& e, std::vector<Mat<r8>>* G = nullptr, std::optional<i4> verbosity = std::nullopt) {
        return test::run_captured([&] {
            DEFAULTS_AND_CHECKS_MF(static_cast<i4>(e.type.size()), e.type, e.correlated, e.ped, e.gamma, e.format, G,
                                   verbosity, std::nullopt, std::nullopt, std::nullopt, *cx);
        });
    }
};

TEST_F(Metafounders, NoMetafounderEffectsStillGetTheTables) {
    Effects e = effects({1, 3, 4});
    const test::Run r = run(e);
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(cx->ped.mf.size(), 3u);
    ASSERT_EQ(cx->ped.subp.size(), 3u);
    for (const auto& m : cx->ped.mf) EXPECT_EQ(m.nmf, 0);
    EXPECT_FALSE(cx->ped.metafounders);
    EXPECT_EQ(e.gamma(3), "");  // type 4 without A22star: left alone
    EXPECT_EQ(cx->opt.g.whichfreq, 2);
}

TEST_F(Metafounders, GammaScaleBlockAndOptionChanges) {
    write_file("ped.txt", kPed);
    write_file("ped.txt_gamma", kGamma);
    model.ntrait = 1;
    Effects e = effects({1, 14, 14});
    // One trait times two correlated effects makes the block of effect 2 two wide. Effect 3 keeps
    // one correlated effect, so only its element (1,1) is scaled: 0.75 / 0.75 = 1.
    e.correlated(2) = 2;
    e.ped(2) = "  ped.txt  ";  // a blank Gamma name comes from the trimmed FILE
    e.gamma(3) = "ped.txt_gamma";
    std::vector<Mat<r8>> G(3);
    // The 7.0 marks the part of the slot outside the 2 by 2 block. Scaling that ran too far would
    // turn element (3,3) into 7 / 0.75 and fail below.
    G[1] = Mat<r8>(params::maxcorr, params::maxcorr, 7.0);
    G[1](1, 1) = G[1](2, 2) = 3.0;
    G[1](1, 2) = G[1](2, 1) = 1.5;
    G[2] = Mat<r8>(params::maxcorr, params::maxcorr, 0.0);
    G[2](1, 1) = 0.75;
    const test::Run r = run(e, &G, 0);
    ASSERT_FALSE(r.stopped) << r.stop << r.out;
    EXPECT_EQ(e.gamma(2), "ped.txt_gamma");
    EXPECT_TRUE(cx->ped.metafounders);
    EXPECT_DOUBLE_EQ(cx->ped.mf[1].Scale_k, 0.75);
    EXPECT_EQ(cx->ped.mf[1].nmf, 2);
    // (3, 1.5; 1.5, 3) / 0.75 = (4, 2; 2, 4); the rest of the slot is left.
    EXPECT_EQ(G[1](1, 1), 4.0);
    EXPECT_EQ(G[1](2, 2), 4.0);
    EXPECT_EQ(G[1](1, 2), 2.0);
    EXPECT_EQ(G[1](2, 1), 2.0);
    EXPECT_EQ(G[1](3, 3), 7.0);
    EXPECT_EQ(G[1](1, 3), 7.0);
    EXPECT_EQ(G[2](1, 1), 1.0);
    EXPECT_EQ(cx->opt.g.whichfreq, 1);
    EXPECT_EQ(cx->opt.g.whichfreqScale, 1);
    EXPECT_EQ(cx->opt.g.tunedG, 0);
    EXPECT_FALSE(cx->opt.g.tuned);
    // The block of notes, once per metafounder effect, whatever the verbosity.
    const std::string notes = "\n Option changes for metafounders:\n"
                              " * whichfreq      = 1 (allele frequency set to 0.5 for centering)\n"
                              " * whichfreqScale = 1 (allele frequency set to 0.5 for scaling)\n"
                              " * tunedG         = 0 (no tuning on G)\n";
    const std::size_t first = r.out.find(notes);
    ASSERT_NE(first, std::string::npos) << r.out;
    // Starting one past the first hit finds the second copy; the two effects of type 14 give one
    // block each.
    EXPECT_NE(r.out.find(notes, first + 1), std::string::npos);
    EXPECT_EQ(r.out.find("Metafounders: effect="), std::string::npos);  // verbosity 0
}

TEST_F(Metafounders, ThreeTraitsTwoCorrelatedScaleSixBySix) {
    write_file("ped.txt", kPed);
    write_file("ped.txt_gamma", kGamma);
    model.ntrait = 3;
    Effects e = effects({14});
    e.correlated(1) = 2;
    std::vector<Mat<r8>> G(1, Mat<r8>(params::maxcorr, params::maxcorr, 3.0));
    const test::Run r = run(e, &G, 1);
    ASSERT_FALSE(r.stopped) << r.stop;
    // Three traits times two correlated effects give a 6 by 6 block, where 3.0 / 0.75 = 4.0. Row
    // and column 7 are the first cells that must stay at 3.0.
    for (i4 j = 1; j <= 7; ++j)
        for (i4 i = 1; i <= 7; ++i) EXPECT_EQ(G[0](i, j), i <= 6 && j <= 6 ? 4.0 : 3.0) << i << " " << j;
    EXPECT_NE(r.out.find("\n Metafounders: effect=1 gamma_file=ped.txt_gamma format=list\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" * Matrix G (genetic covariances) is scaled with k="), std::string::npos);
    EXPECT_NE(r.out.find(" Original G\n"), std::string::npos);
    EXPECT_NE(r.out.find(" Scaled G\n"), std::string::npos);
}

// Bad Gamma inputs and pedigrees stop with their messages.
TEST_F(Metafounders, BadInputsStop) {
    const struct {
        const char* ped;
        const char* gamma;  // null: no Gamma file
        const char* format;
        const char* stop;
    } cases[] = {
        {kPed, nullptr, "list", " Gamma file is not found."},
        {kPed, "1 3 0.5\n", "list", " Error in reading the gamma file."},               // index outside 1..m
        {kPed, "1 2 0.5\n2 1 0.4\n", "list", " Error in reading the gamma file."},     // two values for one element
        {kPed, "1 0.5\n", "matrix", " Error in reading the gamma file."},               // ends early
        {kPed, "1 0.5\n0.4 1\n", "matrix", " Error in reading the gamma file."},        // not symmetric
        {"1 0 0\n2 1 0\n", kGamma, "list", " No metafounders in pedigree."},
    };
    for (const auto& c : cases) {
        // The Gamma name is blank in these cases, so the set-up looks for ped.txt_gamma. Without
        // the removal, the case that has no Gamma file would depend on its place in the table.
        std::filesystem::remove("ped.txt_gamma");
        write_file("ped.txt", c.ped);
        if (c.gamma) write_file("ped.txt_gamma", c.gamma);
        Effects e = effects({14});
        e.format(1) = c.format;
        const test::Run r = run(e);
        EXPECT_TRUE(r.stopped) << c.stop;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.stop, c.stop);
    }
}

TEST_F(Metafounders, ANonPositiveScaleIsRefused) {
    // Gamma = [4 3.9; 3.9 4]: k = 1 + 8/4 - 15.8/4 = -0.95; dividing the block by it would
    // turn the covariances round.
    write_file("ped.txt", kPed);
    write_file("ped.txt_gamma", "1 1 4\n2 2 4\n1 2 3.9\n");
    model.ntrait = 1;
    Effects e = effects({14});
    std::vector<Mat<r8>> G(1, Mat<r8>(params::maxcorr, params::maxcorr, 1.0));
    const test::Run r = run(e, &G, 0);
    ASSERT_TRUE(r.stopped);
    // A prefix test, since the message goes on with the value of k. The next line shows that the
    // block was not divided before the refusal.
    EXPECT_EQ(r.stop.rfind(" The scale factor k of the metafounders is not positive: k=", 0), 0u) << r.stop;
    EXPECT_EQ(G[0](1, 1), 1.0);
}

TEST_F(Metafounders, A22starEffects) {
    cx->opt.a22i.A22star = true;
    write_file("ped.txt", "1 4 5\n2 4 6\n3 1 2\n");  // groups 4, 5, 6
    Effects e = effects({4});
    {
        const test::Run r = run(e);
        ASSERT_FALSE(r.stopped) << r.stop;
        EXPECT_NE(r.out.find(" A22star: effect=1 no sigma_file - using the identity matrix for Sigma\n"), std::string::npos)
            << r.out;
        // The name made from the pedigree file is written back although no such file exists and
        // the identity is used. That identity is 3 by 3, one row for each of the groups 4, 5 and
        // 6.
        EXPECT_EQ(e.gamma(1), "ped.txt_sigma");
        EXPECT_EQ(cx->ped.mf[0].nmf, 3);
        EXPECT_EQ(cx->ped.mf[0].gamma(2, 2), 1.0);
    }
    // A Sigma file named after the pedigree file is taken.
    write_file("ped.txt_sigma", "1 1 1.2\n2 2 0.9\n3 3 1\n");
    // The run above left ped.txt_sigma here. Blanking it makes the next run work out the name
    // again instead of taking it as given.
    e.gamma(1) = "";
    {
        const test::Run r = run(e);
        ASSERT_FALSE(r.stopped) << r.stop;
        EXPECT_NE(r.out.find(" A22star: effect=1 sigma_file=ped.txt_sigma format=list\n"), std::string::npos) << r.out;
        // The expected value is the Sigma diagonal less one, 1.2 - 1 = 0.2, at the pedigree number
        // of the first group. The check at 6 further down follows the same rule with 1.5.
        EXPECT_NEAR(cx->ped.mf[0].f(4), 0.2, 1e-15);
    }
    // The Sigma setting of the context comes before the name made from the pedigree file.
    cx->ped.sigma_file = " other_sigma ";
    write_file("other_sigma", "1 1 1\n2 2 1\n3 3 1.5\n");
    e.gamma(1) = "";
    run(e);
    EXPECT_EQ(e.gamma(1), "other_sigma");
    EXPECT_NEAR(cx->ped.mf[0].f(6), 0.5, 1e-15);
    // A failed set-up stops the run.
    write_file("plain.txt", "1 0 0\n2 1 0\n");
    e.ped(1) = "plain.txt";
    e.gamma(1) = "";
    // Without this the other_sigma setting from the run above would still apply. plain.txt has 0
    // for unknown parents and so no groups, which is what makes the set-up fail.
    cx->ped.sigma_file.clear();
    const test::Run r = run(e);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.stop, " Failed to setup a22star.");
}

}  // namespace
