// Fill of our approximate minimum degree and the column counts of the symbolic analysis
// against figures made once with SuiteSparse (fixtures/peer_fill.cpp, peer_fill.txt).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <numeric>
#include <sstream>

#include "fixtures/kolt_test_util.hpp"
#include "sparse/solver/ordering.hpp"
#include "sparse/solver/symbolic.hpp"

using namespace kx;
using namespace kx::kolt;
using test::kolt::Pattern;

namespace {

// One record of the reference table. The kind decides what read_peer fills: an "amd" line carries
// nnz and L0, other lines carry L0 and then cc, and what a line lacks stays 0 or empty.
struct PeerLine {
    std::string kind, name;
    i8 n = 0, nnz = 0, L0 = 0;
    std::vector<i8> cc;
};

// A repeated name keeps its last line, and a file that cannot be opened gives an empty map.
std::map<std::string, PeerLine> read_peer() {
    std::ifstream f(std::string(KX_SOURCE_DIR) + "/tests/sparse/solver/fixtures/peer_fill.txt");
    std::map<std::string, PeerLine> m;
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream s(line);
        PeerLine p;
        s >> p.kind >> p.name >> p.n;
        if (p.kind == "amd") {
            s >> p.nnz >> p.L0;
        } else {
            s >> p.L0;
            // The line does not say how many counts follow, so reading stops when extraction fails
            // at its end.
            i8 v;
            while (s >> v) p.cc.push_back(v);
        }
        m[p.name] = p;
    }
    return m;
}

// Sizes and seeds must rebuild the matrices behind the table. The last return serves "mme_800" and
// also catches any unlisted name.
Pattern case_pattern(const std::string& name) {
    if (name == "grid2_40") return test::kolt::grid(40, 2);
    if (name == "grid3_12") return test::kolt::grid(12, 3);
    if (name == "mme_4000") return test::kolt::mme(4000, 7);
    if (name == "mme_rr3_1500") return test::kolt::mme(1500, 8, 3);
    if (name == "grid3_8") return test::kolt::grid(8, 3);
    return test::kolt::mme(800, 9);
}

// Column counts of the laid-out factor.
std::vector<i8> factor_colcounts(const kolt_state& st) {
    std::vector<i8> cc;
    const Sx2View v = sx2_view(st);
    // Within a supernode each column is one entry shorter than the one before it: width 3 with nb
    // 2 gives 5, 4, 3, diagonal included.
    for (i4 s = 1; s <= st.ns(); ++s)
        for (i4 c = v.first(s); c < v.first(s) + v.width(s); ++c) cc.push_back(v.width(s) - (c - v.first(s)) + v.nb(s));
    return cc;
}

}  // namespace

TEST(KoltPeer, AmdFillWithinTwoPercent) {
    auto peer = read_peer();
    ASSERT_FALSE(peer.empty());
    for (const char* name : {"grid2_40", "grid3_12", "mme_4000", "mme_rr3_1500"}) {
        const PeerLine& p = peer.at(name);
        Pattern a = case_pattern(name);
        // Fill can only be compared on the same matrix, so order and entry count are checked
        // before the costlier steps.
        ASSERT_EQ(a.n, p.n);
        ASSERT_EQ(a.nnz(), p.nnz);
        kolt_state st;
        ASSERT_EQ(kolt_order_i4(a.n, a.ia.data(), a.ja.data(), 1, nullptr, nullptr, 0, st), 0);
        ASSERT_EQ(kolt_symfac_i4(a.n, a.ia.data(), a.ja.data(), 0, st), 0);
        const double ours = static_cast<double>(st.iparm(slot::L0));
        EXPECT_LE(ours, 1.02 * static_cast<double>(p.L0)) << name << " ours " << ours << " peer " << p.L0;
        // A fill far below the reference would point to a wrong count rather than a better order.
        EXPECT_GE(ours, 0.90 * static_cast<double>(p.L0)) << name;
    }
}

TEST(KoltPeer, ColumnCountsEqualUnderTheSamePermutation) {
    auto peer = read_peer();
    for (const char* name : {"grid3_8", "mme_800"}) {
        const PeerLine& p = peer.at(name);
        Pattern a = case_pattern(name);
        ASSERT_EQ(a.n, p.n);
        // The standard fixes the output of mt19937 but not that of std::shuffle, so seed and
        // hand-written shuffle together define the permutation the reference counts belong to.
        std::mt19937 g(std::string(name) == "grid3_8" ? 5u : 6u);
        std::vector<i4> perm(static_cast<std::size_t>(a.n));
        std::iota(perm.begin(), perm.end(), 1);
        for (i4 i = a.n - 1; i > 0; --i) std::swap(perm[static_cast<std::size_t>(i)], perm[g() % static_cast<std::uint32_t>(i + 1)]);
        kolt_state st;
        ASSERT_EQ(kolt_order_i4(a.n, a.ia.data(), a.ja.data(), 9, perm.data(), nullptr, 0, st), 0);
        ASSERT_EQ(kolt_symfac_i4(a.n, a.ia.data(), a.ja.data(), 0, st), 0);
        // With the permutation given, the counts follow from the pattern alone, so equality is
        // exact and has no tolerance.
        EXPECT_EQ(st.iparm(slot::L0), p.L0) << name;
        EXPECT_EQ(factor_colcounts(st), p.cc) << name;
    }
}
