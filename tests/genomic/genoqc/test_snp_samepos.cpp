// Markers at the same chromosome and position: every one of a group is removed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "genomic/genoqc/fixtures/geno_fixtures.hpp"

using namespace kx;
using namespace kx::grm;

namespace {

class SamePosition : public kx::test::ScratchDir {
protected:
    params::parameter_data model;
    genomic_context cx{model};
    void map(const std::vector<std::array<i4, 2>>& chr_pos) {
        cx.opt.input.map_given = true;
        cx.genotypes.snp_map = Mat<i4>(static_cast<i8>(chr_pos.size()), 3);
        for (i4 k = 1; k <= static_cast<i4>(chr_pos.size()); ++k) {
            cx.genotypes.snp_map(k, 1) = k;
            cx.genotypes.snp_map(k, 2) = chr_pos[static_cast<std::size_t>(k - 1)][0];
            cx.genotypes.snp_map(k, 3) = chr_pos[static_cast<std::size_t>(k - 1)][1];
        }
    }
};

TEST_F(SamePosition, EveryMarkerOfAGroupIsRemoved) {
    struct row {
        std::vector<std::array<i4, 2>> chr_pos;
        std::vector<i4> before, after;
        i4 msg;
        std::string out;
    };
    const std::vector<row> cases{
        // two at one position: both removed, listed at message level 6 with the count 2
        {{{1, 10}, {1, 10}, {1, 20}}, {0, 0, 0}, {8, 8, 0}, 6,
         " SNP at same position           2           1           1          10\n"
         " SNP at same position           2           2           1          10\n"
         " Removed SNP at same position: 2\n"},
        {{{1, 10}, {1, 10}, {1, 20}}, {0, 0, 0}, {8, 8, 0}, 5, " Removed SNP at same position: 2\n"},
        // three at one position, one removed before: it keeps its code and still counts
        {{{3, 7}, {3, 7}, {2, 7}, {3, 7}}, {0, 5, 0, 0}, {8, 5, 0, 8}, 0, " Removed SNP at same position: 2\n"},
        // the same position on two chromosomes, and distinct positions: nothing
        {{{1, 10}, {2, 10}, {1, 11}}, {0, 0, 0}, {0, 0, 0}, 0, ""},
        // the widest keys stay apart: 2147483647_-2147483648 and 2147483647_-214748364
        {{{2147483647, -2147483647 - 1}, {2147483647, -214748364}, {2147483647, -2147483647 - 1}},
         {0, 0, 0}, {8, 0, 8}, 0, " Removed SNP at same position: 2\n"},
    };
    for (const row& r : cases) {
        map(r.chr_pos);
        cx.msg = r.msg;
        marker_status_t ms(static_cast<i8>(r.before.size()), 0);
        for (std::size_t k = 0; k < r.before.size(); ++k) ms(static_cast<i8>(k) + 1) = static_cast<std::int8_t>(r.before[k]);
        const std::string out = kx::test::captured([&] { find_same_position_snps(ms, cx); });
        for (std::size_t k = 0; k < r.after.size(); ++k) EXPECT_EQ(ms(static_cast<i8>(k) + 1), r.after[k]) << k;
        EXPECT_EQ(out, r.out);
    }
}

TEST_F(SamePosition, NoMapEndsTheRun) {
    marker_status_t ms(2, 0);
    kx::test::expect_stop([&] { find_same_position_snps(ms, cx); },
                          " Map file not given, no information to check same position of SNPS");
}

TEST_F(SamePosition, TheTableGrowsPastItsFirstSlots) {
    // 1000 markers at positions k / 2: pairs share a position except the first and the last.
    std::vector<std::array<i4, 2>> cp;
    for (i4 k = 1; k <= 1000; ++k) cp.push_back({1, k / 2});
    map(cp);
    marker_status_t ms(1000, 0);
    const std::string out = kx::test::captured([&] { find_same_position_snps(ms, cx); });
    for (i4 k = 1; k <= 1000; ++k) EXPECT_EQ(ms(k), (k == 1 || k == 1000) ? 0 : 8) << k;
    EXPECT_NE(out.find(" Removed SNP at same position: 998\n"), std::string::npos);
}

}  // namespace
