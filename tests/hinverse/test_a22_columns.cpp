// A22 and its APY blocks by columns of A, against the tabular relationship matrix of the
// pedigree library; one and several threads; the entry check; the printed lines.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "common/kx_test.hpp"
#include "hinverse/a22_blocks.hpp"
#include "hinverse/fixtures/ped_cases.hpp"

using namespace kx;
using namespace kx::hinverse;
using test::hinv::make_case;
using test::hinv::PedCase;

namespace {

// Builds small generated pedigrees, runs the column-wise A22 routines on them and compares each
// block entry with the case's own matrix A, looked up through the genotyped animals' codes. The
// parameterized tests cover the dense and the APY form with and without metafounders and with
// differing thread counts. Output arrays start from marker values, so an entry that was not
// written, or was written by a refused call, shows up. The remaining tests pin the entry check,
// the empty case, the printed lines and the helpers for variances, progress and block splitting.
constexpr r8 kTol = 1e-12;

/// A context whose column loops use several threads even on small cases.
hinverse_context threaded_context() {
    hinverse_context ctx;
    // With the default rule small work stays on the calling thread, and cases of this size would
    // then never run with the thread counts the tests ask for.
    ctx.column_rule.serial_below = 0;
    return ctx;
}

struct Means {
    r8 diag = 0, off = 0;
};
// Averages the diagonal over g entries and the rest over both triangles, g(g - 1) ordered pairs:
// 25 animals give 25 and 600 terms. Needs g of at least 2, as g = 1 would divide 0 by 0.
Means reference_means(const PedCase& c) {
    Means m;
    const i4 g = c.ngen();
    for (i4 i = 1; i <= g; ++i)
        for (i4 k = 1; k <= g; ++k) (i == k ? m.diag : m.off) += c.A(c.genid(i), c.genid(k));
    m.diag /= g;
    m.off /= static_cast<r8>(g) * (g - 1);
    return m;
}

struct DenseCase {
    i4 nmf;
    i4 threads;
};

class DenseA22 : public testing::TestWithParam<DenseCase> {};

TEST_P(DenseA22, EqualsTheTabularMatrixAndItsMeans) {
    const DenseCase p = GetParam();
    const PedCase c = make_case(60, 8, 25, 10, test::test_seed("DenseA22"), p.nmf);
    hinverse_context ctx = threaded_context();
    // Rows 26 and 27 and column 26 lie beyond the 25 genotyped animals and must come back as 0,
    // not as the -7 they start with.
    Mat<r8> A22(27, 26, -7.0);  // larger than needed: cleared over its extents
    i4 status = -9;
    r8 md = 0, mo = 0;
    test::captured([&] {
        COMPUTE_DENSE_A22_EX(c.ngen(), c.genid, c.ped, c.F, c.nmf, c.gamma, A22, status, &md, &mo, p.threads, 0, ctx);
    });
    ASSERT_EQ(status, 0);
    for (i4 i = 1; i <= 27; ++i)
        for (i4 k = 1; k <= 26; ++k) {
            // Rows and columns of A22 follow genotype order, while A is indexed by pedigree code;
            // genid leads from one to the other.
            const r8 want = i <= c.ngen() && k <= c.ngen() ? c.A(c.genid(i), c.genid(k)) : 0.0;
            EXPECT_NEAR(A22(i, k), want, kTol) << i << "," << k;
        }
    const Means m = reference_means(c);
    EXPECT_NEAR(md, m.diag, kTol);
    EXPECT_NEAR(mo, m.off, kTol);
}

INSTANTIATE_TEST_SUITE_P(Configurations, DenseA22,
                         testing::Values(DenseCase{0, 1}, DenseCase{0, 3}, DenseCase{2, 1}, DenseCase{2, 4}));

struct ApyCase {
    i4 nmf, threads, ncore;
    bool means;
};

class ApyA22 : public testing::TestWithParam<ApyCase> {};

TEST_P(ApyA22, BlocksAreThoseOfTheTabularMatrixInApyOrder) {
    const ApyCase p = GetParam();
    const PedCase c = make_case(70, 9, 30, p.ncore, test::test_seed("ApyA22") + 1, p.nmf);
    hinverse_context ctx = threaded_context();
    // iperm puts the core animals at positions 1..nc and the noncore ones at nc + 1..nc + ny, so
    // noncore column j is looked up as code_at(nc + j).
    const i4 nc = c.ncore, ny = c.nnoncore();
    Mat<r8> App(nc, nc, -1.0), Apy(nc, ny, -1.0);
    Vec<r8> ayy(ny, -1.0);
    i4 status = -9;
    r8 md = -1, mo = -1;
    const std::string out = test::captured([&] {
        COMPUTE_APYBLOCK_A22_EX(c.ngen(), nc, c.iperm, c.genid, c.ped, c.F, c.nmf, c.gamma, App, ayy, Apy, status,
                                p.means ? &md : nullptr, p.means ? &mo : nullptr, p.threads, 1, ctx);
    });
    ASSERT_EQ(status, 0);
    for (i4 i = 1; i <= nc; ++i)
        for (i4 k = 1; k <= nc; ++k) EXPECT_NEAR(App(i, k), c.A(c.code_at(i), c.code_at(k)), kTol);
    for (i4 k = 1; k <= nc; ++k)
        for (i4 j = 1; j <= ny; ++j) EXPECT_NEAR(Apy(k, j), c.A(c.code_at(k), c.code_at(nc + j)), kTol);
    // Only the diagonal of the noncore block is returned. It must equal 1 + F exactly, so no
    // tolerance is allowed here.
    for (i4 j = 1; j <= ny; ++j) EXPECT_EQ(ayy(j), 1.0 + c.F(c.code_at(nc + j)));
    const std::string conf = p.nmf >= 1 ? " configuration = metafounders\n" : " configuration = standard\n";
    const int team = p.threads;  // the asked count, whatever the OpenMP maximum
    std::string want = conf + " Number of threads = " + std::to_string(team) + "\n Building App and Apy\n";
    // The means run over all genotyped pairs, including noncore pairs that are in neither App nor
    // Apy. That is why the extra pass and its printed line are expected only when the means are
    // asked for.
    if (p.means) {
        const Means m = reference_means(c);
        EXPECT_NEAR(md, m.diag, kTol);
        EXPECT_NEAR(mo, m.off, kTol);
        want += " Computing remaining elements just for statistics\n";
    } else {
        EXPECT_EQ(md, -1.0);
    }
    EXPECT_EQ(out, want);
}

// The last two cases are the extremes for 30 genotyped animals: 30 core leaves Apy without columns
// and ayy empty, 0 core leaves App empty and puts every animal in ayy.
INSTANTIATE_TEST_SUITE_P(Configurations, ApyA22,
                         testing::Values(ApyCase{0, 1, 12, false}, ApyCase{0, 3, 12, true}, ApyCase{2, 2, 7, true},
                                         ApyCase{0, 4, 30, true}, ApyCase{1, 1, 0, true}));

TEST(A22Columns, TheEntryCheckRefusesAndTouchesNothing) {
    const PedCase c = make_case(20, 4, 8, 3, 11);
    struct Bad {
        const char* what;
        Vec<r8> F;
        Vec<i4> genid, iperm;
        i4 ncore;
        Mat<r8> gamma;
    };
    // Indices run 0..n-1, so the animal with code n has no entry.
    Vec<r8> shortF = Vec<r8>::bounds(0, c.n - 1, 0.0);  // exactly n entries
    Vec<i4> badgen = c.genid;
    badgen(2) = c.n + 1;
    Vec<i4> badperm = c.iperm;
    // One value now occurs twice and another is missing, though each entry is still in range.
    badperm(1) = badperm(2);
    const Bad cases[] = {{"F of n entries", shortF, c.genid, c.iperm, 3, c.gamma},
                         {"Gamma 2 x 3", c.F, c.genid, c.iperm, 3, Mat<r8>(2, 3, 0.0)},
                         {"genid outside 1..n", c.F, badgen, c.iperm, 3, c.gamma},
                         {"iperm not a permutation", c.F, c.genid, badperm, 3, c.gamma},
                         {"ncore above ngen", c.F, c.genid, c.iperm, 9, c.gamma}};
    for (const Bad& b : cases) {
        Mat<r8> A22(8, 8, 5.0), App(8, 8, 5.0), Apy(8, 8, 5.0);
        Vec<r8> ayy(8, 5.0);
        i4 s1 = -9, s2 = -9;
        const std::string out = test::captured([&] {
            COMPUTE_DENSE_A22_EX(8, b.genid, c.ped, b.F, 0, b.gamma, A22, s1, nullptr, nullptr, 1, 2);
            COMPUTE_APYBLOCK_A22_EX(8, b.ncore, b.iperm, b.genid, c.ped, b.F, 0, b.gamma, App, ayy, Apy, s2, nullptr,
                                    nullptr, 1, 2);
        });
        // The dense routine takes neither iperm nor ncore, so it accepts those two cases and
        // prints its two heading lines; the APY call is refused silently in all five. The choice
        // is made from the label text, so rewording a label can change what is expected.
        const bool dense_refused = std::string(b.what).find("iperm") == std::string::npos &&
                                   std::string(b.what).find("ncore") == std::string::npos;
        EXPECT_EQ(out, dense_refused ? "" : " configuration = standard\n Number of threads = 1\n") << b.what;
        if (dense_refused) {
            EXPECT_EQ(s1, 1) << b.what;
            EXPECT_EQ(A22(1, 1), 5.0) << b.what;
        }
        EXPECT_EQ(s2, 1) << b.what;
        EXPECT_EQ(App(1, 1), 5.0) << b.what;
        EXPECT_EQ(ayy(1), 5.0) << b.what;
    }
    // A metafounder pedigree whose Gamma does not have order nmf.
    const PedCase m = make_case(20, 4, 8, 3, 12, 2);
    Mat<r8> A22(8, 8, 5.0);
    i4 s = -9;
    COMPUTE_DENSE_A22_EX(8, m.genid, m.ped, m.F, 2, Mat<r8>(1, 1, 0.5), A22, s, nullptr, nullptr, 1, 0);
    EXPECT_EQ(s, 1);
}

// Zero animals is a valid call: status 0, the whole 3 x 3 matrix cleared, and means of 0 instead
// of a division by zero. Thread count and verbosity are left out, so the printed text pins their
// defaults too.
TEST(A22Columns, NoGenotypedAnimalsZeroesTheOutputs) {
    const PedCase c = make_case(10, 3, 0, 0, 5);
    Mat<r8> A22(3, 3, 5.0);
    i4 status = -9;
    r8 md = -1, mo = -1;
    const std::string out = test::captured(
        [&] { COMPUTE_DENSE_A22_EX(0, c.genid, c.ped, c.F, 0, c.gamma, A22, status, &md, &mo); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(A22, Mat<r8>(3, 3, 0.0));
    EXPECT_EQ(md, 0.0);
    EXPECT_EQ(mo, 0.0);
    EXPECT_EQ(out, " configuration = standard\n Number of threads = 1\n");
}

TEST(A22Columns, VerboseZeroPrintsNothingAndOneThreadIsTheDefault) {
    const PedCase c = make_case(15, 3, 6, 2, 6);
    Mat<r8> A22(6, 6);
    i4 status = -9;
    EXPECT_EQ(test::captured([&] {
                  COMPUTE_DENSE_A22_EX(6, c.genid, c.ped, c.F, 0, c.gamma, A22, status, nullptr, nullptr, 0, 0);
              }),
              "");
    EXPECT_EQ(status, 0);
    // Small work runs on the calling thread whatever the count asked for (default context).
    EXPECT_EQ(test::captured([&] {
                  COMPUTE_DENSE_A22_EX(6, c.genid, c.ped, c.F, 0, c.gamma, A22, status, nullptr, nullptr, 4, 1);
              }),
              " configuration = standard\n Number of threads = 1\n");
}

TEST(A22Columns, MendelianSamplingVariancesOfEachParentCase) {
    // 1: no parents; 2: sire 1 (F = 0.25 given); 3: dam 1; 4: both (F 0.25 and 0.5); 5: a
    // parent code above n counts as unknown but F is read at its code.
    ped::PedArray p(2, 5, 0);
    p(1, 2) = 1;
    p(2, 3) = 1;
    p(1, 4) = 1;
    p(2, 4) = 2;
    p(1, 5) = 6;
    // Bounds 0..6 give the out-of-range parent code 6 of animal 5 an F entry to be read.
    Vec<r8> F = Vec<r8>::bounds(0, 6, 0.0);
    F(1) = 0.25;
    F(2) = 0.5;
    F(6) = 0.125;
    Vec<r8> d;
    mendelian_sampling_variances(5, p, F, false, d);
    EXPECT_EQ(d(1), 1.0);
    EXPECT_EQ(d(2), 0.75 - 0.25 / 4);
    EXPECT_EQ(d(3), 0.75 - 0.25 / 4);
    // Both parents known: 0.5 - (0.25 + 0.5) / 4 = 0.3125. The inputs are binary fractions, so
    // exact comparison holds.
    EXPECT_EQ(d(4), 0.5 - 0.75 / 4);
    // Both parents count as unknown, yet F(6) is still subtracted: (4 - 0.125) / 4 = 0.96875.
    EXPECT_EQ(d(5), (2.0 + 2 - 0.125) / 4);
    // The flag lowers the variance without known parents from 1.0 to 0.5; with both parents known
    // it stays 0.3125.
    mendelian_sampling_variances(5, p, F, true, d);
    EXPECT_EQ(d(1), 0.5);
    EXPECT_EQ(d(4), 0.5 - 0.75 / 4);
}

TEST(A22Columns, ProgressLinesFollowTheInterval) {
    r8 now = 0, last = 0;
    const i4 count = 17;
    // The clock runs far past any start: the interval is exceeded and the line is printed.
    const std::string a = test::captured([&] { report_progress(30.0, 0.0, last, now, &count); });
    EXPECT_EQ(a.rfind(" Done 17 columns in ", 0), 0u);
    EXPECT_EQ(a.substr(a.size() - 6), " sec.\n");
    // The printed report moves last up to now, which is what keeps the next call within the 30
    // second interval quiet.
    EXPECT_EQ(last, now);
    // Just reported: nothing now, and last stays.
    const r8 kept = last;
    EXPECT_EQ(test::captured([&] { report_progress2(30.0, 0.0, last, now, &count); }), "");
    EXPECT_EQ(last, kept);
    r8 last2 = 0;
    // Without a count the line gives elapsed time only. The clock moves on between the calls, so
    // the checks below compare the start and length of the line, not its digits.
    const std::string b = test::captured([&] { report_progress(30.0, now - 12.25, last2, now); });
    EXPECT_EQ(b.rfind(" Elapsed", 0), 0u);
    EXPECT_EQ(b.size(), std::string(" Elapsed    12.2 sec.\n").size());
}

TEST(A22Columns, BlockSplitRule) {
    auto show = [](i4 ny, i4 nch) {
        std::string s;
        for (const BlockRange& b : block_split(ny, nch)) s += std::to_string(b.start) + "-" + std::to_string(b.end) + " ";
        return s;
    };
    // Each block has 10 / 3 = 3 columns, rounded down, and the last one also takes the remainder.
    EXPECT_EQ(show(10, 3), "1-3 4-6 7-10 ");
    // More blocks than columns would make the width 0; a single block covers everything instead.
    EXPECT_EQ(show(10, 12), "1-10 ");
    // No columns still yields one range, whose end lies below its start, so an inclusive loop over
    // it does nothing. Asking for 0 blocks, as in the last check, yields no range at all.
    EXPECT_EQ(show(0, 2), "1-0 ");
    EXPECT_EQ(show(9, 3), "1-3 4-6 7-9 ");
    EXPECT_EQ(show(5, 0), "");
}

}  // namespace
