// Highly correlated markers: pairs worked by hand (identical, complementary, the inclusive
// frequency and share tests, markers already removed), the log file and the screen lines,
// in both layouts of the genotype matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "genomic/genoqc/fixtures/geno_fixtures.hpp"
#include "genomic/setup/genoqc_forms.hpp"

using namespace kx;
using namespace kx::grm;

namespace {

using rows = std::vector<std::vector<r8>>;

// Runs check_high_correlation on small genotype tables and checks the marker statuses, the recoded
// genotypes, the screen text and the log file. Each test runs twice, the parameter choosing the
// layout in which run() stores the genotypes. run() replaces the genotypes and statuses on each
// call but keeps the same context, so options and the message level set in a test stay in force
// for its later runs.
class HighCorr : public test::GrmTest, public testing::WithParamInterface<bool> {
protected:
    /// g as animals x markers; returns the run and leaves the statuses in ms.
    test::Run run(const rows& g, std::vector<r8> f, std::vector<std::int8_t> status = {}) {
        test::set_animals(*cx, std::vector<i4>(g.size(), 0), std::vector<i4>(g.size(), 0));
        test::set_genotypes(*cx, g, GetParam());
        const i4 m = static_cast<i4>(g[0].size());
        ms = marker_status_t(m, 0);
        // Markers without a given status stay 0, that is, in use; an empty list leaves them all in
        // use.
        for (std::size_t j = 0; j < status.size(); ++j) ms(static_cast<i4>(j + 1)) = status[j];
        Vec<r8> fv(m, 0.0);
        for (i4 j = 1; j <= m; ++j) fv(j) = f[static_cast<std::size_t>(j - 1)];
        return test::run_captured([&] { check_high_correlation(fv, ms, *cx); });
    }
    std::vector<int> statuses() const {
        std::vector<int> s;
        // Widened to int because gtest would print std::int8_t values as characters.
        for (i4 j = 1; j <= ms.size(); ++j) s.push_back(ms(j));
        return s;
    }
    marker_status_t ms;
};

TEST_P(HighCorr, PairsWorkedByHand) {
    const r8 x = cx->opt.qc.high_correlation_range;  // the default range, 0.025
    struct Case {
        const char* what;
        rows g;
        std::vector<r8> f;
        std::vector<std::int8_t> before;
        std::vector<int> after;
    };
    // Code 7 marks a marker removed here. With missing calls, only animals called at both markers
    // count: in that case two of four remain and both agree, so the share is 2/2. One differing
    // animal of four gives 3/4, below the default share.
    const Case cases[] = {
        {"identical pair: the later one goes", {{0, 0}, {1, 1}, {2, 2}, {1, 1}}, {0.5, 0.5}, {}, {0, 7}},
        {"three identical: the first stays", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, {0.5, 0.5, 0.5}, {}, {0, 7, 7}},
        {"complementary codes", {{0, 2}, {2, 0}, {1, 1}, {2, 0}}, {0.5, 0.5}, {}, {0, 7}},
        {"frequencies exactly the range apart", {{0, 0}, {1, 1}, {2, 2}}, {0.0, x}, {}, {0, 7}},
        {"frequencies just past the range", {{0, 0}, {1, 1}, {2, 2}}, {0.0, std::nextafter(x, 1.0)}, {}, {0, 0}},
        {"missing calls left out of n", {{0, 0}, {1, 5}, {5, 2}, {2, 2}}, {0.5, 0.5}, {}, {0, 7}},
        {"one differing animal of four", {{0, 0}, {1, 1}, {2, 2}, {1, 2}}, {0.5, 0.5}, {}, {0, 0}},
        {"no animal called at both", {{5, 0}, {1, 5}}, {0.5, 0.5}, {}, {0, 0}},
        {"a removed marker is skipped as i and as j", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, {0.5, 0.5, 0.5}, {0, 2, 0},
         {0, 2, 7}},
        {"the first removed: the second and third compared", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, {0.5, 0.5, 0.5},
         {3, 0, 0}, {3, 0, 7}},
    };
    for (const Case& c : cases) {
        const auto r = run(c.g, c.f, c.before);
        ASSERT_FALSE(r.stopped) << c.what << r.stop;
        EXPECT_EQ(statuses(), c.after) << c.what;
        for (i4 j = 1; j <= ms.size(); ++j)
            for (i4 i = 1; i <= static_cast<i4>(c.g.size()); ++i) {
                // A marker removed by this check has its whole column set to 5, while one removed
                // earlier keeps its genotypes as well as its code.
                const r8 want = ms(j) == 7 ? 5.0 : c.g[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)];
                EXPECT_EQ(test::genotype(*cx, i, j), want) << c.what << " animal " << i << " marker " << j;
            }
    }
}

TEST_P(HighCorr, ShareExactlyAtTheThresholdQualifies) {
    // 3/4 is exact in binary, so this tests equality itself: a share equal to the threshold
    // removes the marker.
    cx->opt.qc.high_correlation_share = 0.75;
    const rows g{{0, 0}, {1, 1}, {2, 2}, {1, 2}};  // same = 3/4
    run(g, {0.5, 0.5});
    EXPECT_EQ(statuses(), (std::vector<int>{0, 7}));
    // The default share as stored (0.995 in single precision) is above 199/200.
    cx->opt.qc.high_correlation_share = static_cast<r8>(0.995f);
    // Code 1 is its own complement, so the 199 animals with 1 at both markers count as same and as
    // opposite; the first animal, with 0 and 1, counts as neither.
    rows h(200, {1, 1});
    h[0] = {0, 1};  // same = opposite = 199/200
    run(h, {0.5, 0.5});
    EXPECT_EQ(statuses(), (std::vector<int>{0, 0}));
}

TEST_P(HighCorr, ScreenAndLogLines) {
    // Markers 1 and 2 are identical. Marker 3 is opposite to marker 1 in three animals of four and
    // the same in one, so its shares are 0.25 and 0.75 and it stays.
    const rows g{{0, 0, 2}, {1, 1, 1}, {2, 2, 0}, {1, 1, 0}};
    // A log left by an earlier run would make the test for its absence fail; if there is none, the
    // failed removal does no harm.
    std::remove("high_correlated_snps");
    auto r = run(g, {0.5, 0.5, 0.5});
    EXPECT_EQ(r.out, "\n Quality Control - High Correlations SNPs\n"
                     " Quality Control - High Correlations SNPs - deleted:            1\n");
    EXPECT_FALSE(std::filesystem::exists("high_correlated_snps"));
    // With the log: the removed pair only.
    cx->opt.qc.output_high_correlation = true;
    run(g, {0.5, 0.5, 0.5});
    // The last two numbers are the same and opposite shares: 4/4, and 2/4 from the two animals
    // with 1 at both markers.
    EXPECT_EQ(test::read_text("high_correlated_snps"),
              "SNPs HIGH Correlation i,j,n allele freqs         1         2         4   0.50000   0.50000   1.00000   "
              "0.50000\n");
    // Message level 11: the log without the option, every compared pair with its table
    // (rows: code at i; columns: code at j).
    cx->opt.qc.output_high_correlation = false;
    cx->msg = 11;
    run(g, {0.5, 0.5, 0.5});
    // The check switches the option on in the context itself, and it stays on after the call.
    EXPECT_TRUE(cx->opt.qc.output_high_correlation);
    // The log starts afresh on each run. Markers 2 and 3 have no entry, since marker 2 was already
    // removed when its turn came. In the second table, row 1 reads 1 1 0: of the two animals with
    // 1 at marker 1, one has 0 and one has 1 at marker 3.
    EXPECT_EQ(test::read_text("high_correlated_snps"),
              "SNPs HIGH Correlation i,j,n allele freqs         1         2         4   0.50000   0.50000   1.00000   "
              "0.50000\n"
              "           1           0           0\n"
              "           0           2           0\n"
              "           0           0           1\n"
              "SNPs HIGH Correlation i,j,n allele freqs - CHECK         1         3         4   0.50000   0.50000   "
              "0.25000   0.75000\n"
              "           0           0           1\n"
              "           1           1           0\n"
              "           1           0           0\n");
}

INSTANTIATE_TEST_SUITE_P(Layouts, HighCorr, testing::Bool());

}  // namespace
