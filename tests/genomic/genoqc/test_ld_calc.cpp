// Linkage disequilibrium: r^2 of every pair against numpy (data/ld, made by
// make_ld_fixture.py), the pairs of each mode and the filter's removals worked by hand, the
// file's lines, and the same file and removals on 1 and 8 threads and through the gathering
// path of real contents.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "genomic/genoqc/fixtures/geno_fixtures.hpp"
#include "genomic/setup/genoqc_forms.hpp"
#include "util/fio.hpp"

using namespace kx;
using namespace kx::grm;

namespace {

using rows = std::vector<std::vector<r8>>;

struct marker_pos {
    i4 chr, pos;
};

class LdCalc : public test::GrmTest, public testing::WithParamInterface<bool> {
protected:
    /// g as animals x markers; map (chromosome, position) per marker ranked by both, or none.
    void load(const rows& g, const std::vector<marker_pos>& map = {}) {
        test::set_animals(*cx, std::vector<i4>(g.size(), 0), std::vector<i4>(g.size(), 0));
        test::set_genotypes(*cx, g, GetParam());
        const i4 m = static_cast<i4>(g[0].size());
        cx->opt.input.map_given = !map.empty();
        cx->genotypes.snp_map = Mat<i4>();
        if (!map.empty()) {
            std::vector<i4> idx(static_cast<std::size_t>(m));
            for (i4 j = 0; j < m; ++j) idx[static_cast<std::size_t>(j)] = j;
            std::stable_sort(idx.begin(), idx.end(), [&](i4 a, i4 b) {
                const auto& x = map[static_cast<std::size_t>(a)];
                const auto& y = map[static_cast<std::size_t>(b)];
                return std::make_pair(x.chr, x.pos) < std::make_pair(y.chr, y.pos);
            });
            cx->genotypes.snp_map = Mat<i4>(m, 3);
            for (i4 r = 1; r <= m; ++r) {
                const i4 j = idx[static_cast<std::size_t>(r - 1)] + 1;
                cx->genotypes.snp_map(j, 1) = r;
                cx->genotypes.snp_map(j, 2) = map[static_cast<std::size_t>(j - 1)].chr;
                cx->genotypes.snp_map(j, 3) = map[static_cast<std::size_t>(j - 1)].pos;
            }
        }
        cx->genotypes.allele_freq = Vec<r8>(m, 0.25);
        cx->opt.snp.calculate_LD = true;
        ms = marker_status_t(m, 0);
    }
    test::Run run() {
        std::remove("ld_results");
        return test::run_captured([&] { CALCULATELD(ms, *cx); });
    }
    /// (rank of the earlier, rank of the later) of each line, and its r^2 as printed.
    std::vector<std::pair<i4, i4>> pairs() const {
        std::vector<std::pair<i4, i4>> p;
        for (const auto& w : test::table_of("ld_results")) p.emplace_back(std::stoi(w.at(0)), std::stoi(w.at(4)));
        return p;
    }
    marker_status_t ms;
};

rows fixture_genotypes() {
    rows g;
    for (const auto& w : test::table_of(std::string(KX_TEST_DATA) + "/ld/genotypes.txt")) {
        g.emplace_back();
        for (const auto& x : w) g.back().push_back(std::stod(x));
    }
    return g;
}

std::vector<marker_pos> fixture_map() {
    std::vector<marker_pos> m;
    for (const auto& w : test::table_of(std::string(KX_TEST_DATA) + "/ld/map.txt"))
        m.push_back({std::stoi(w.at(1)), std::stoi(w.at(2))});
    return m;
}

TEST_P(LdCalc, EveryPairAgainstNumpy) {
    std::map<std::pair<i4, i4>, r8> want;  // by marker numbers
    for (const auto& w : test::table_of(std::string(KX_TEST_DATA) + "/ld/r2_numpy.txt"))
        want[{std::stoi(w.at(0)), std::stoi(w.at(1))}] = std::stod(w.at(2));
    const rows g = fixture_genotypes();
    const auto map = fixture_map();
    load(g, map);
    std::vector<i4> marker(map.size() + 1);
    for (i4 j = 1; j <= static_cast<i4>(map.size()); ++j) marker[static_cast<std::size_t>(cx->genotypes.snp_map(j, 1))] = j;
    cx->opt.snp.thr_output_LD = -1.0;  // every examined pair
    ASSERT_FALSE(run().stopped);
    const auto lines = test::table_of("ld_results");
    ASSERT_EQ(lines.size(), 45u);
    std::pair<i4, i4> last{0, 0};
    for (const auto& w : lines) {
        const i4 a = std::stoi(w.at(0)), b = std::stoi(w.at(4));
        EXPECT_LT(std::make_pair(last.second, last.first), std::make_pair(b, a)) << "serial order";
        last = {a, b};
        const i4 u = marker[static_cast<std::size_t>(a)], v = marker[static_cast<std::size_t>(b)];
        const r8 q = want.at({u, v});
        EXPECT_EQ(w.at(9), fio::format("(F5.2)", q).substr(1)) << u << " " << v;
        EXPECT_EQ(std::stoi(w.at(8)), std::stoi(w.at(6)) - std::stoi(w.at(2)));
    }
    // Each r^2 to the last digits: a threshold just below it reports the pair, just above
    // it does not.
    for (const auto& [uv, q] : want) {
        if (uv.first > uv.second) continue;
        const i4 ru = cx->genotypes.snp_map(uv.first, 1), rv = cx->genotypes.snp_map(uv.second, 1);
        const std::pair<i4, i4> key{std::min(ru, rv), std::max(ru, rv)};
        for (const r8 f : {1.0 - 1e-9, 1.0 + 1e-9}) {
            load(g, map);
            cx->opt.snp.thr_output_LD = q * f;
            run();
            const auto p = pairs();
            EXPECT_EQ(std::count(p.begin(), p.end(), key), f < 1.0 ? 1 : 0) << uv.first << " " << uv.second << " " << q;
        }
    }
    // By chromosome: the 20 pairs on one chromosome (6 markers on 1, 4 on 2).
    load(g, map);
    cx->opt.snp.LD_by_chr = true;
    cx->opt.snp.thr_output_LD = -1.0;
    run();
    EXPECT_EQ(pairs().size(), 15u + 6u);
}

TEST_P(LdCalc, ModesAndFilterWorkedByHand) {
    const rows same{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {1, 1, 1}};  // three markers in perfect LD
    // Fewer than two markers: nothing examined, an old file removed.
    load({{0}, {1}, {2}});
    write_file("ld_results", "old\n");
    test::run_captured([&] { CALCULATELD(ms, *cx); });
    EXPECT_FALSE(std::filesystem::exists("ld_results"));
    // No map: chromosome 1, position 1, distance 0; the map stays in the module.
    load(same);
    auto r = run();
    EXPECT_EQ(r.out, " Calculating LD\n     Getting variances\n      Getting R2\n LD done\n"
                     " LD information stored in file: ld_results\n");
    EXPECT_EQ(test::read_text("ld_results"),
              "           1           1           1 0.25           2           1           1 0.25            0 1.00\n"
              "           1           1           1 0.25           3           1           1 0.25            0 1.00\n"
              "           2           1           1 0.25           3           1           1 0.25            0 1.00\n");
    EXPECT_EQ(cx->genotypes.snp_map(3, 1), 3);
    EXPECT_EQ(cx->genotypes.snp_map(3, 2), 1);
    EXPECT_EQ(cx->genotypes.snp_map(3, 3), 1);
    // Ranks 2, 3, 1 for markers 1, 2, 3: pairs (3,1), (3,2), (1,2) by marker number.
    load(same, {{1, 200}, {1, 300}, {1, 100}});
    run();
    EXPECT_EQ(pairs(), (std::vector<std::pair<i4, i4>>{{1, 2}, {1, 3}, {2, 3}}));
    EXPECT_EQ(test::table_of("ld_results")[0].at(2), "100");
    // A window of 1000 at 100, 900 and 1200: (100, 900) and (900, 1200) only.
    load(same, {{1, 100}, {1, 900}, {1, 1200}});
    cx->opt.snp.LD_by_pos = true;
    cx->opt.snp.LD_window = 1000;
    run();
    EXPECT_EQ(pairs(), (std::vector<std::pair<i4, i4>>{{1, 2}, {2, 3}}));
    // Window 0: only markers at one position.
    load(same, {{1, 100}, {1, 100}, {1, 1200}});
    cx->opt.snp.LD_by_pos = true;
    cx->opt.snp.LD_window = 0;
    run();
    EXPECT_EQ(pairs(), (std::vector<std::pair<i4, i4>>{{1, 2}}));
    // Filter: b = 2 removes rank 1; b = 3 skips rank 1, examines rank 2 and removes it.
    load(same);
    cx->opt.snp.filter_by_LD = true;
    run();
    EXPECT_EQ(pairs(), (std::vector<std::pair<i4, i4>>{{1, 2}, {2, 3}}));
    EXPECT_EQ(ms(1), 9);
    EXPECT_EQ(ms(2), 9);
    EXPECT_EQ(ms(3), 0);
    // r^2 equal to both thresholds: neither reported nor removed; the file exists, empty.
    load(same);
    cx->opt.snp.filter_by_LD = true;
    cx->opt.snp.LD_filter = 1.0;
    cx->opt.snp.thr_output_LD = 1.0;
    run();
    EXPECT_TRUE(std::filesystem::exists("ld_results"));
    EXPECT_EQ(test::read_text("ld_results"), "");
    EXPECT_EQ(ms(1), 0);
    // A marker already removed, and one without spread, take no part.
    load({{0, 0, 1}, {1, 1, 1}, {2, 2, 1}});
    ms(1) = 4;
    run();
    EXPECT_FALSE(std::filesystem::exists("ld_results"));
}

TEST_P(LdCalc, SameFileAndRemovalsOnOneAndEightThreadsAndThroughTheGatheringPath) {
    std::mt19937 rng(42);
    const i4 n = 300, m = 160;
    rows g(n, std::vector<r8>(m));
    for (i4 j = 0; j < m; ++j)
        for (i4 i = 0; i < n; ++i) {
            const bool copy = j > 0 && rng() % 4 != 0;  // markers near their neighbour
            r8 v = copy ? g[static_cast<std::size_t>(i)][static_cast<std::size_t>(j - 1)] : static_cast<r8>(rng() % 3);
            if (rng() % 50 == 0) v = 5;
            g[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = v;
        }
    std::vector<marker_pos> map;
    for (i4 j = 0; j < m; ++j) map.push_back({1 + j % 2, 1000 * (j / 2) + 7});
    std::string first;
    std::vector<int> first_ms;
    const int saved = omp_get_max_threads();
    for (int round = 0; round < 3; ++round) {
        omp_set_num_threads(round == 1 ? 8 : 1);
        load(g, map);
        cx->opt.snp.LD_by_pos = true;
        cx->opt.snp.LD_window = 20000;
        cx->opt.snp.filter_by_LD = true;
        cx->opt.snp.LD_filter = 0.3;
        cx->genotypes.real_genotypes = round == 2;
        ASSERT_FALSE(run().stopped);
        std::vector<int> s;
        for (i4 j = 1; j <= m; ++j) s.push_back(ms(j));
        if (round == 0) {
            first = test::read_text("ld_results");
            first_ms = s;
            EXPECT_GT(std::count(s.begin(), s.end(), 9), 10);
            EXPECT_GT(test::table_of("ld_results").size(), 50u);
        } else {
            EXPECT_EQ(test::read_text("ld_results"), first) << "round " << round;
            EXPECT_EQ(s, first_ms) << "round " << round;
        }
    }
    omp_set_num_threads(saved);
}

INSTANTIATE_TEST_SUITE_P(Layouts, LdCalc, testing::Bool());

}  // namespace
