// Symbolic analysis: the permuted pattern and its sort, the worked layouts, and the
// factor structure against an independent dense symbolic factorization.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>

#include "common/kx_test.hpp"
#include "fixtures/kolt_test_util.hpp"
#include "sparse/solver/ordering.hpp"
#include "sparse/solver/symbolic.hpp"

using namespace kx;
using namespace kx::kolt;
using test::kolt::Pattern;

namespace {

// Orders p with method (perm for 9) and runs the symbolic analysis.
i4 analyse(const Pattern& p, kolt_state& st, i4 method, std::vector<i4> perm = {}, i4 verbosity = 0) {
    // A failed ordering is returned at once and the analysis does not run, so a nonzero result may
    // come from either step. An empty perm is passed on as a null pointer.
    i4 e = kolt_order_i4(p.n, p.ia.data(), p.ja.data(), method, perm.empty() ? nullptr : perm.data(), nullptr, 0, st);
    if (e) return e;
    return kolt_symfac_i4(p.n, p.ia.data(), p.ja.data(), verbosity, st);
}

// Every stored position of the sx2 layout against the dense structure, and the
// supernodes against the fundamental rule.
void check_against_dense(const Pattern& p, const kolt_state& st) {
    const i4 n = p.n;
    std::vector<i4> perm(st.perm->begin(), st.perm->end());
    // The reference is built under the permutation held in the state after the analysis, so its
    // column numbers are those of the factor and can be compared directly with snode and BSUB.
    auto d = test::kolt::dense_symbolic(p, perm);
    EXPECT_EQ(st.iparm(slot::L0), d.L0);
    const Sx2View v = sx2_view(st);
    const i4 ns = st.ns();
    i8 maxcc = 0;
    for (i4 j = 1; j <= n; ++j) maxcc = std::max(maxcc, d.colcount[j]);
    EXPECT_EQ(st.iparm(slot::maxcolcnt), maxcc);
    for (i4 s = 1; s <= ns; ++s) {
        const i4 f = v.first(s), w = v.width(s);
        // rows below = rows of the first column past the block
        std::vector<i4> below(d.rows[f].begin() + w, d.rows[f].end());
        std::vector<i4> got((*st.BSUB).begin() + ((*st.XBSUB)(s) - 1), (*st.BSUB).begin() + ((*st.XBSUB)(s + 1) - 1));
        EXPECT_EQ(got, below) << "supernode " << s;
        for (i4 c = f; c < f + w; ++c) {
            // locate gives 0 for a position that is not stored, so a positive result for each row
            // of the dense structure shows that no entry of L lacks a slot.
            for (i4 r : d.rows[c]) EXPECT_GT(v.locate(r, c), 0) << r << "," << c;
            if (c > f) {
                // fundamental: same structure as the previous column without its own row
                EXPECT_EQ(d.parent[c - 1], c);
                EXPECT_EQ(d.colcount[c], d.colcount[c - 1] - 1);
            }
        }
        // maximal: the next column would break the rule
        const i4 nx = f + w;
        // Column nx would belong to this supernode if it were the parent of nx - 1 and had exactly
        // one row fewer. A supernode that ends at column n has no next column to test.
        if (nx <= n) { EXPECT_FALSE(d.parent[nx - 1] == nx && d.colcount[nx] == d.colcount[nx - 1] - 1); }
        // The parent supernode is the one that holds the tree parent of the last column. A last
        // column without a parent makes the supernode a root, marked by 0.
        const i4 last_parent = d.parent[f + w - 1];
        EXPECT_EQ((*st.snode_parent)(s), last_parent ? (*st.sol2snode)(last_parent) : 0);
        EXPECT_EQ(v.diag(f), v.locate(f, f));
    }
    // EXTLNZ has ns + 1 entries and its last one points just past the final block, so one less is
    // the total storage, padding of packed blocks included.
    EXPECT_EQ((*st.EXTLNZ)(ns + 1) - 1, st.nLNZ());
    EXPECT_GE(static_cast<i8>(st.ELNZ->vec().capacity()), st.nLNZ());  // reserved, set up later
    EXPECT_EQ(st.iszero->size(), n);
}

}  // namespace

TEST(KoltSymbolic, PermutedPatternAndSort) {
    // upper pattern rows 1: (1,3), 2: (2,3), 3: (), reversed order
    std::vector<i4> ia = {1, 3, 5, 5}, ja = {1, 3, 2, 3}, iperm = {3, 2, 1};
    // The input has 4 entries and no (3,3). Under the reversed order (1,3) stays (1,3), (2,3)
    // becomes (1,2), and the missing diagonal is added as (1,1), which makes 5 entries in rows of
    // 3, 1 and 1. The output array therefore needs room for up to n entries more than the input.
    std::vector<i4> iap(4), jap(3 + 5);
    find_permuted_structure2(3, ia.data(), ja.data(), iperm.data(), iap.data(), jap.data(), true);
    EXPECT_EQ(iap, (std::vector<i4>{1, 4, 5, 6}));
    EXPECT_EQ(std::vector<i4>(jap.begin(), jap.begin() + 5), (std::vector<i4>{1, 2, 3, 2, 3}));
    // Values are drawn from 0 to 49, so the rows of 100 and 1000 are certain to hold duplicates,
    // which the sort must keep. The second pass feeds the descending order of the same values.
    for (i8 m : {2, 21, 22, 23, 100, 1000}) {
        std::mt19937 g(static_cast<std::uint32_t>(m));
        std::vector<i4> x(static_cast<std::size_t>(m));
        for (auto& v : x) v = static_cast<i4>(g() % 50);
        auto y = x;
        sort_index_row(x.data(), m);
        std::sort(y.begin(), y.end());
        EXPECT_EQ(x, y) << m;
        std::reverse(x.begin(), x.end());
        sort_index_row(x.data(), m);
        EXPECT_EQ(x, y);
    }
}

TEST(KoltSymbolic, WorkedFiveEquations) {
    // Row 2 of the input has only its diagonal, yet column 2 of L has rows 2, 4 and 5: eliminating
    // column 1 links its rows 2, 4 and 5 with one another. That fill makes {1,2} a supernode and
    // brings |L0| to 4 + 3 + 3 + 2 + 1 = 13.
    Pattern p;
    p.n = 5;
    p.ia = {1, 5, 6, 9, 11, 12};
    p.ja = {1, 2, 4, 5, 2, 3, 4, 5, 4, 5, 5};
    for (i8 P : {256, 2}) {
        kolt_state st;
        st.ensure_init();
        // The panel width must be set before the analysis, which lays out the blocks with it. With
        // 256 the root {3,4,5} is an ordinary 3 x 3 block; with 2 it is packed into 12 entries, so
        // nLNZ is 8 + 12 = 20 and not 17. Supernodes and subscripts do not depend on it.
        st.iparm(slot::panel) = P;
        ASSERT_EQ(analyse(p, st, 8), 0);
        EXPECT_EQ(*st.snode, (Vec<i4>{1, 3, 6}));
        EXPECT_EQ(*st.snode_parent, (Vec<i4>{2, 0}));
        EXPECT_EQ(*st.XBSUB, (Vec<i8>{1, 3, 3}));
        EXPECT_EQ(*st.BSUB, (Vec<i4>{4, 5}));
        EXPECT_EQ(*st.sol2snode, (Vec<i4>{1, 1, 2, 2, 2}));
        EXPECT_EQ(st.iparm(slot::L0), 13);
        EXPECT_EQ(st.status(), 20);
        if (P == 256) {
            EXPECT_EQ(*st.EXTLNZ, (Vec<i8>{1, 9, 18}));
            EXPECT_EQ(*st.EXIDIAG, (Vec<i8>{1, 4, 1, 5, 9}));
            EXPECT_EQ(st.nLNZ(), 17);
        } else {
            EXPECT_EQ(*st.EXTLNZ, (Vec<i8>{1, 9, 21}));
            EXPECT_EQ(*st.EXIDIAG, (Vec<i8>{1, 4, 1, 6, 9}));
            EXPECT_EQ(st.nLNZ(), 20);
        }
        check_against_dense(p, st);
    }
}

TEST(KoltSymbolic, TridiagonalDiagonalFull) {
    const i4 n = 9;
    std::vector<std::pair<i4, i4>> e;
    for (i4 i = 1; i < n; ++i) e.push_back({i, i + 1});
    {
        kolt_state st;
        // Each column but the last has two rows, i and i + 1. Column 9 has one row fewer than
        // column 8 and joins it, while columns 2 to 8 have as many rows as the one before and
        // start new supernodes. That leaves seven 2 x 1 blocks and one 2 x 2 block, 7 * 2 + 4 = 18
        // entries, and the diagonal of column 9 is the fourth entry of its block.
        ASSERT_EQ(analyse(test::kolt::from_edges(n, e), st, 8), 0);
        EXPECT_EQ(st.ns(), n - 1);
        EXPECT_EQ(st.nBSUB(), n - 2);
        EXPECT_EQ(st.nLNZ(), 2 * n);
        EXPECT_EQ(st.iparm(slot::L0), 2 * n - 1);
        EXPECT_EQ((*st.EXIDIAG)(n), 4);
        EXPECT_EQ((*st.EXTLNZ)(n), 2 * n + 1);
    }
    {
        kolt_state st;
        st.ensure_init();
        st.iparm(slot::panel_detect) = 1;
        // Without off-diagonal entries each column is a root of its own, and the detected panel
        // comes down to the width 1. BSUB must still exist, with size 0, so that later code can
        // tell an empty index from one that was not built.
        ASSERT_EQ(analyse(test::kolt::from_edges(n, {}), st, 8), 0);
        EXPECT_EQ(st.ns(), n);
        EXPECT_EQ(st.nLNZ(), n);
        EXPECT_TRUE(st.BSUB && st.BSUB->size() == 0);
        EXPECT_EQ(st.panel(), 1);
    }
    {
        std::vector<std::pair<i4, i4>> full;
        for (i4 i = 1; i <= 300; ++i)
            for (i4 j = i + 1; j <= 300; ++j) full.push_back({i, j});
        Pattern f = test::kolt::from_edges(300, full);
        kolt_state st;
        st.ensure_init();
        st.iparm(slot::nsplit) = 2;  // a root is never split
        ASSERT_EQ(analyse(f, st, 8), 0);
        EXPECT_EQ(st.ns(), 1);
        // The single supernode is 300 wide, over the panel width of 256 and without rows below, so
        // it is packed: K = 2 panels take K(K + 1)/2 = 3 squares of 256 * 256.
        EXPECT_EQ(st.nLNZ(), 256 * 256 * 3);  // K = 2 panels of 256
        kolt_state st2;
        st2.ensure_init();
        kolt_set_iparm(10, 0, std::nullopt, st2);  // detection on
        ASSERT_EQ(analyse(f, st2, 8), 0);
        // Detection sets the panel to the supernode's width. 300 is then no longer wider than the
        // panel, so the block is stored as a plain 300 x 300 square, 90000 entries against 196608
        // above.
        EXPECT_EQ(st2.panel(), 300);
        EXPECT_EQ(st2.nLNZ(), 90000);
    }
}

TEST(KoltSymbolic, RandomAgainstDense) {
    for (std::uint32_t seed : {21u, 22u, 23u, 24u}) {
        Pattern p = test::kolt::random_pattern(60, 0.05, seed);
        for (i4 method : {1, 8}) {
            // A panel of 3 makes roots wider than 3 columns packed, so the same patterns run
            // through both storage forms and locate is tested on each.
            for (i8 P : {256, 3}) {
                kolt_state st;
                st.ensure_init();
                st.iparm(slot::panel) = P;
                ASSERT_EQ(analyse(p, st, method), 0);
                check_against_dense(p, st);
                // the 64-bit driver gives the same storage
                kolt_state s8;
                s8.ensure_init();
                s8.iparm(slot::panel) = P;
                std::vector<i8> ia8(p.ia.begin(), p.ia.end());
                ASSERT_EQ(kolt_order_i8(p.n, ia8.data(), p.ja.data(), method, nullptr, nullptr, 0, s8), 0);
                ASSERT_EQ(kolt_symfac_i8(p.n, ia8.data(), p.ja.data(), 0, s8), 0);
                EXPECT_EQ(*s8.EXTLNZ, *st.EXTLNZ);
                EXPECT_EQ(*s8.BSUB, *st.BSUB);
            }
        }
    }
}

TEST(KoltSymbolic, SplittingWideSupernodes) {
    // A chain of 10 columns feeding a final column with extra rows: one non-root
    // supernode of width 10 below the root.
    Pattern g = test::kolt::grid(5, 2);
    kolt_state st;
    st.ensure_init();
    st.iparm(slot::nsplit) = 2;
    ASSERT_EQ(analyse(g, st, 1), 0);
    check_against_dense(g, st);
    // The width limit binds only supernodes that have a parent; a root may be wider, so roots are
    // left out of the check.
    for (i4 s = 1; s <= st.ns(); ++s)
        if ((*st.snode_parent)(s) > 0) { EXPECT_LE((*st.snode)(s + 1) - (*st.snode)(s), 2); }
    kolt_state plain;
    ASSERT_EQ(analyse(g, plain, 1), 0);
    EXPECT_GE(st.ns(), plain.ns());
    // Splitting cuts a supernode between columns and moves rows of the block into the subscripts
    // of the upper part's child. It can add supernodes, but the entries of L stay the same, so
    // |L0| must not change.
    EXPECT_EQ(st.iparm(slot::L0), plain.iparm(slot::L0));
}

TEST(KoltSymbolic, Failures) {
    Pattern p = test::kolt::grid(4, 2);
    {
        kolt_state st;
        // The state has not been ordered, so the analysis stops with code 3 before it touches the
        // pattern. At verbosity 3 this driver also prints the reason, which the captured output
        // must match to the last blank.
        auto r = kx::test::run_captured([&] { EXPECT_EQ(kolt_symfac_i4(p.n, p.ia.data(), p.ja.data(), 3, st), 3); });
        EXPECT_EQ(r.out, "   ERR_STEP: status<STAT_ORD         1\n");
    }
    {
        kolt_state st;
        ASSERT_EQ(kolt_order_i4(p.n, p.ia.data(), p.ja.data(), 1, nullptr, nullptr, 0, st), 0);
        Pattern q = p;
        // Removing the last entry and lowering the end pointer leaves a pattern that is consistent
        // in itself but has one entry fewer than the one that was ordered; the mismatch gives code
        // 4.
        q.ja.pop_back();
        q.ia.back() -= 1;
        EXPECT_EQ(kolt_symfac_i4(q.n, q.ia.data(), q.ja.data(), 0, st), 4);
        std::vector<i4> bad = p.ia;
        // The row pointers are 1-based, so a first pointer of 0 is invalid. The order n and the
        // end pointer still match the ordered pattern, so the call gets past the check for code 4
        // and returns 91.
        bad[0] = 0;
        bad.back() = p.ia.back();
        EXPECT_EQ(kolt_symfac_i4(p.n, bad.data(), p.ja.data(), 0, st), 91);
        // verbose run prints its steps and leaves status 20
        auto r = kx::test::run_captured([&] { EXPECT_EQ(kolt_symfac_i4(p.n, p.ia.data(), p.ja.data(), -3, st), 0); });
        EXPECT_NE(r.out.find("   * find_tree\n"), std::string::npos);
        EXPECT_NE(r.out.find("   |L0|     ="), std::string::npos);
        EXPECT_NE(r.out.find("   ELNZ(nLNZ)     r8:"), std::string::npos);
        EXPECT_EQ(st.status(), 20);
    }
}

TEST(KoltSymbolic, OlderDriverSameStorageFewerLines) {
    Pattern p = test::kolt::random_pattern(50, 0.06, 77);
    kolt_state a, b;
    ASSERT_EQ(analyse(p, a, 1), 0);
    // State b gets the same ordering as a, so any difference in the arrays below can come only
    // from the two analysis drivers.
    ASSERT_EQ(kolt_order_i4(p.n, p.ia.data(), p.ja.data(), 1, nullptr, nullptr, 0, b), 0);
    kolt_state none;
    auto r0 = kx::test::run_captured([&] { EXPECT_EQ(kolt_symfac_old(p.n, p.ia.data(), p.ja.data(), 3, none), 3); });
    // The older driver returns the same code 3 on a state without an ordering but prints nothing,
    // even at verbosity 3.
    EXPECT_EQ(r0.out, "");
    auto r = kx::test::run_captured([&] { EXPECT_EQ(kolt_symfac_old_entry(p.n, p.ia.data(), p.ja.data(), 3, b), 0); });
    EXPECT_NE(r.out.find("   * find_row_indices\n"), std::string::npos);
    EXPECT_EQ(r.out.find("   nBSUB    ="), std::string::npos);
    EXPECT_EQ(r.out.find("Tried to allocate"), std::string::npos);
    EXPECT_NE(r.out.find("   nLNZ     ="), std::string::npos);
    EXPECT_EQ(*a.EXTLNZ, *b.EXTLNZ);
    EXPECT_EQ(*a.BSUB, *b.BSUB);
    EXPECT_EQ(*a.snode, *b.snode);
    EXPECT_EQ(a.iparm(slot::L0), b.iparm(slot::L0));
    EXPECT_EQ(b.status(), 20);
}

namespace {
// The compressed-subscript driver's index against the dense structure under its own
// (postordered) permutation.
void check_compressed_against_dense(const Pattern& p, const kolt_state& st) {
    std::vector<i4> perm(st.perm->begin(), st.perm->end());
    auto d = test::kolt::dense_symbolic(p, perm);
    EXPECT_EQ(st.iparm(slot::L0), d.L0);
    // This driver leaves EXIDIAG unset, so the helper reads snode, XBSUB and BSUB directly and
    // makes no use of the sx2 view for locating entries or diagonals.
    EXPECT_FALSE(st.EXIDIAG);
    const i4 ns = st.ns();
    for (i4 s = 1; s <= ns; ++s) {
        const i4 f = (*st.snode)(s), w = (*st.snode)(s + 1) - f;
        std::vector<i4> below(d.rows[f].begin() + w, d.rows[f].end());
        std::vector<i4> got((*st.BSUB).begin() + ((*st.XBSUB)(s) - 1), (*st.BSUB).begin() + ((*st.XBSUB)(s + 1) - 1));
        EXPECT_EQ(got, below) << "supernode " << s;
        for (i4 c = f; c < f + w; ++c) EXPECT_EQ((*st.sol2snode)(c), s);
    }
    EXPECT_EQ((*st.EXTLNZ)(ns + 1) - 1, st.nLNZ());
    EXPECT_GE(static_cast<i8>(st.ELNZ->vec().capacity()), st.nLNZ());  // reserved, set up later
    EXPECT_EQ(st.status(), 20);
}
}  // namespace

TEST(KoltSymbolicCompressed, SameIndexAsMainDriver) {
    for (std::uint32_t seed : {51u, 52u, 53u}) {
        Pattern p = test::kolt::random_pattern(70, 0.05, seed);
        for (i8 P : {256, 3}) {
            kolt_state a, b;
            // Both states get the same panel, split width and ordering before either analysis,
            // since the arrays are compared entry by entry and each of these settings can change
            // them.
            for (kolt_state* st : {&a, &b}) {
                st->ensure_init();
                st->iparm(slot::panel) = P;
                st->iparm(slot::nsplit) = 4;
                ASSERT_EQ(kolt_order_i4(p.n, p.ia.data(), p.ja.data(), 1, nullptr, nullptr, 0, *st), 0);
            }
            const auto perm_before = *b.perm;
            ASSERT_EQ(kolt_symfac_i4(p.n, p.ia.data(), p.ja.data(), 0, a), 0);
            ASSERT_EQ(kolt_symfac_compressed(p.n, p.ia.data(), p.ja.data(), 0, b), 0);
            EXPECT_EQ(*b.perm, perm_before);  // already postordered by the ordering driver
            check_compressed_against_dense(p, b);
            EXPECT_EQ(*a.snode, *b.snode);
            EXPECT_EQ(*a.snode_parent, *b.snode_parent);
            EXPECT_EQ(*a.EXTLNZ, *b.EXTLNZ);
            EXPECT_EQ(*a.XBSUB, *b.XBSUB);
            EXPECT_EQ(*a.BSUB, *b.BSUB);
            EXPECT_EQ(*a.sol2snode, *b.sol2snode);
            EXPECT_EQ(a.nLNZ(), b.nLNZ());
            EXPECT_EQ(a.iparm(slot::maxcolcnt), b.iparm(slot::maxcolcnt));
        }
    }
}

TEST(KoltSymbolicCompressed, UserOrderIsPostorderedAndWorkedCases) {
    Pattern g = test::kolt::grid(6, 2);
    std::vector<i4> perm(static_cast<std::size_t>(g.n));
    // The factor 7 scatters neighbours over the order: k = 0, 1, 5, 6 give 1, 8, 36, 7. Such an
    // order is in general no postorder of its elimination tree, so the driver has to relabel it.
    for (i4 k = 0; k < g.n; ++k) perm[static_cast<std::size_t>(k)] = (k * 7) % g.n + 1;  // 7 is prime to 36
    kolt_state st;
    ASSERT_EQ(kolt_order_i4(g.n, g.ia.data(), g.ja.data(), 9, perm.data(), nullptr, 0, st), 0);
    ASSERT_EQ(kolt_symfac_compressed(g.n, g.ia.data(), g.ja.data(), 0, st), 0);
    // The helper reads the permutation back from the state, so the dense structure is built for
    // the order the driver settled on and not for the perm passed in above.
    check_compressed_against_dense(g, st);
    {
        // full 3 x 3: one supernode, EXTLNZ (1, 10), 2 subscripts stored
        Pattern f = test::kolt::from_edges(3, {{1, 2}, {1, 3}, {2, 3}});
        kolt_state s;
        ASSERT_EQ(kolt_order_i4(f.n, f.ia.data(), f.ja.data(), 8, nullptr, nullptr, 0, s), 0);
        ASSERT_EQ(kolt_symfac_compressed(f.n, f.ia.data(), f.ja.data(), 0, s), 0);
        EXPECT_EQ(s.ns(), 1);
        EXPECT_EQ(*s.EXTLNZ, (Vec<i8>{1, 10}));
        EXPECT_EQ(s.nLNZ(), 9);
        // The count is 2 although no row lies below the 3 x 3 block: it matches rows 2 and 3 under
        // the diagonal of column 1. It is therefore not the length of BSUB.
        EXPECT_EQ(s.iparm(slot::snode_rows), 2);
    }
    {
        // diagonal: every column its own root supernode, no subscripts
        Pattern d = test::kolt::from_edges(4, {});
        kolt_state s;
        ASSERT_EQ(kolt_order_i4(d.n, d.ia.data(), d.ja.data(), 8, nullptr, nullptr, 0, s), 0);
        ASSERT_EQ(kolt_symfac_compressed(d.n, d.ia.data(), d.ja.data(), 0, s), 0);
        EXPECT_EQ(s.ns(), 4);
        // Equal neighbouring pointers mean an empty range, so four supernodes without rows below
        // give five ones.
        EXPECT_EQ(*s.XBSUB, (Vec<i8>{1, 1, 1, 1, 1}));
        EXPECT_EQ(s.BSUB->size(), 0);
        EXPECT_EQ(s.iparm(slot::snode_rows), 0);
    }
}

TEST(KoltSymbolicCompressed, GrowingStoreAndFailures) {
    Pattern p = test::kolt::random_pattern(80, 0.1, 61u);
    const auto nn = static_cast<std::size_t>(p.n);
    std::vector<i4> ia_adj(nn + 1), ja_adj(static_cast<std::size_t>(graph_length_i4(p.n, p.ia.data(), p.ja.data())));
    std::vector<i4> ident(nn);
    std::iota(ident.begin(), ident.end(), 1);
    // The identity permutation keeps the column numbers, so the counts can be compared with a
    // dense factorization of p itself. The call turns the stored triangle into the full adjacency
    // lists that the symbolic step reads, in arrays sized by graph_length_i4.
    permute_structure_i4(p.n, p.ia.data(), p.ja.data(), ident.data(), ia_adj.data(), ja_adj.data());
    Vec<i8> small_cc, large_cc;
    // This argument goes in as a starting size and comes back as the length used. Starts of 1 and
    // 1000000 must end at the same value, which shows that growing the store on the way loses
    // nothing.
    i8 small = 1, large = 1000000;
    ASSERT_EQ(symbolic_fact_compressed8(p.n, ia_adj.data(), ja_adj.data(), small, small_cc), 0);
    ASSERT_EQ(symbolic_fact_compressed8(p.n, ia_adj.data(), ja_adj.data(), large, large_cc), 0);
    EXPECT_EQ(small, large);
    EXPECT_EQ(small_cc, large_cc);
    const auto d = test::kolt::dense_symbolic(p, ident);
    for (i4 j = 1; j <= p.n; ++j) EXPECT_EQ(small_cc(j), d.colcount[static_cast<std::size_t>(j)]);

    kolt_state none;
    EXPECT_EQ(kolt_symfac_compressed(p.n, p.ia.data(), p.ja.data(), 3, none), 3);
    kolt_state st;
    ASSERT_EQ(kolt_order_i4(p.n, p.ia.data(), p.ja.data(), 1, nullptr, nullptr, 0, st), 0);
    // An n that differs from the ordered one gives code 4, and the same state then completes a
    // normal run.
    EXPECT_EQ(kolt_symfac_compressed(p.n - 1, p.ia.data(), p.ja.data(), 0, st), 4);
    auto r = kx::test::run_captured([&] { EXPECT_EQ(kolt_symfac_compressed(p.n, p.ia.data(), p.ja.data(), 3, st), 0); });
    EXPECT_EQ(r.out.find("   nLNZ     ="), std::string::npos);
    EXPECT_NE(r.out.find("   |L0|     ="), std::string::npos);
}

TEST(KoltSymbolic, CountsAndSupernodeRowsWithoutRowLists) {
    // any order (not a postorder of its tree), and the same order made a postorder of
    // its tree: column counts and each supernode's rows against the dense structure
    std::vector<Pattern> cases = {test::kolt::random_pattern(70, 0.05, 31), test::kolt::random_pattern(50, 0.15, 32),
                                  test::kolt::grid(7, 2), test::kolt::mme(60, 33)};
    // Each pattern is used twice: an even seed keeps the random order and an odd one relabels it
    // in a postorder. The shuffle is seeded with seed / 2, so both variants start from the same
    // permutation.
    for (std::uint32_t seed = 0; seed < 2 * cases.size(); ++seed) {
        const Pattern& p = cases[seed / 2];
        const i4 n = p.n;
        std::vector<i4> perm(static_cast<std::size_t>(n)), iperm(static_cast<std::size_t>(n));
        std::iota(perm.begin(), perm.end(), 1);
        std::shuffle(perm.begin(), perm.end(), std::mt19937(seed / 2));
        kolt_invert_perm(n, perm.data(), iperm.data());
        std::vector<i4> parent(static_cast<std::size_t>(n)), lo_ptr(static_cast<std::size_t>(n) + 1),
            lows(static_cast<std::size_t>(p.ia[n])), up_ptr(lo_ptr.size()), highs(lows.size());
        if (seed % 2 == 1) {  // relabel in a postorder of the tree
            ASSERT_EQ(find_tree<i4>(n, p.ia.data(), p.ja.data(), iperm.data(), parent.data()), 0);
            std::vector<i4> post(static_cast<std::size_t>(n)), old = perm;
            postorder_etree(n, parent.data(), post.data());
            // post lists the old labels in their new sequence, so position k takes the equation
            // that stood at post[k - 1]. The inverse must be rebuilt from the new perm, and the
            // tree is computed again below because its labels have changed.
            for (i4 k = 1; k <= n; ++k) perm[k - 1] = old[post[k - 1] - 1];
            kolt_invert_perm(n, perm.data(), iperm.data());
        }
        const auto d = test::kolt::dense_symbolic(p, perm);
        ASSERT_EQ(find_tree<i4>(n, p.ia.data(), p.ja.data(), iperm.data(), parent.data()), 0);
        for (i4 j = 1; j <= n; ++j) EXPECT_EQ(parent[j - 1], d.parent[j]);
        if (seed % 2 == 1) {
            for (i4 j = 1; j <= n; ++j) EXPECT_TRUE(parent[j - 1] == 0 || parent[j - 1] > j);
        }
        lower_structure<i4, i4>(n, p.ia.data(), p.ja.data(), iperm.data(), lo_ptr.data(), lows.data());
        transpose_structure<i4>(n, lo_ptr.data(), lows.data(), up_ptr.data(), highs.data());
        for (i4 r = 1; r <= n; ++r) {  // the transpose: each row's entries right of the diagonal, ascending
            // An input entry (i, j) stands for (j, i) too. The expected row is gathered in two
            // passes: first the entries stored in the original row perm[r - 1], then those of
            // other rows whose column is perm[r - 1]. The strict comparison with r drops the
            // diagonal.
            std::vector<i4> want;
            for (i4 k = p.ia[perm[r - 1] - 1]; k < p.ia[perm[r - 1]]; ++k)
                if (iperm[p.ja[k - 1] - 1] > r) want.push_back(iperm[p.ja[k - 1] - 1]);
            for (i4 i = 1; i <= n; ++i)
                for (i4 k = p.ia[i - 1]; k < p.ia[i]; ++k)
                    if (p.ja[k - 1] == perm[r - 1] && iperm[i - 1] > r) want.push_back(iperm[i - 1]);
            std::sort(want.begin(), want.end());
            EXPECT_EQ(std::vector<i4>(highs.begin() + (up_ptr[r - 1] - 1), highs.begin() + (up_ptr[r] - 1)), want);
        }
        // the same tree from scratch that was not cleared
        std::vector<i4> tree(parent.size()), dirty(static_cast<std::size_t>(n) + 1, -7);
        find_etree_in<i4>(n, lo_ptr.data(), lows.data(), tree.data(), dirty.data());
        EXPECT_EQ(tree, parent);
        // the entries right of the diagonal built straight from the input: the same rows,
        // in an order of their own, and the same counts from them
        std::vector<i4> up2_ptr(up_ptr.size()), highs2(highs.size(), -7);
        upper_structure<i4, i4>(n, p.ia.data(), p.ja.data(), iperm.data(), up2_ptr.data(), highs2.data());
        EXPECT_EQ(up2_ptr, up_ptr);
        // upper_structure promises the right rows but not their order, so each row is sorted
        // before it is compared with the ascending transpose.
        for (i4 r = 1; r <= n; ++r) std::sort(highs2.begin() + (up2_ptr[r - 1] - 1), highs2.begin() + (up2_ptr[r] - 1));
        // The arrays are sized for the whole input with its diagonal, so the entries past the last
        // row pointer were not written and differ between them. Only the used part is compared.
        const auto used = static_cast<std::ptrdiff_t>(up_ptr[n] - 1);
        EXPECT_TRUE(std::equal(highs2.begin(), highs2.begin() + used, highs.begin()));
        Vec<i8> colcount, colcount2 = Vec<i8>(3 * n, -5);  // a held array is resized
        count_factor_columns<i4>(n, up_ptr.data(), highs.data(), parent.data(), colcount);
        // The sort above changed highs2, so the structure is built again: the counting has to give
        // the same result from rows in the order in which upper_structure leaves them.
        upper_structure<i4, i4>(n, p.ia.data(), p.ja.data(), iperm.data(), up2_ptr.data(), highs2.data());
        count_factor_columns<i4>(n, up2_ptr.data(), highs2.data(), parent.data(), colcount2);
        EXPECT_EQ(colcount2, colcount);
        for (i4 j = 1; j <= n; ++j) ASSERT_EQ(colcount(j), d.colcount[j]) << "case " << seed << " column " << j;
        i4 ns = 0, ns2 = 0;
        // The start value of -1 cannot be a number of rows, so the comparison with xrow further
        // down fails if the second overload does not set it.
        i8 below = -1;
        // The supernodes are counted first because the arrays of the next step are sized by ns.
        count_maximal_supernodes(n, parent.data(), colcount, ns);
        count_maximal_supernodes(n, parent.data(), colcount, ns2, below);
        EXPECT_EQ(ns2, ns);
        Vec<i4> snode(ns + 1), snode_parent(ns), sol2snode(n);
        find_maximal_supernode(n, parent.data(), colcount, ns, &snode);
        find_supernodal_etree_v1(parent.data(), ns, snode, snode_parent);
        Vec<i8> xrow(ns + 1);
        xrow(1) = 1;
        for (i4 s = 1; s <= ns; ++s) {
            // A supernode's rows below are the count of its first column less its width. With
            // counts 4, 3, 3, 2, 1 and first columns 1, 3, 6 this gives 4 - 2 = 2 and 3 - 3 = 0,
            // so xrow is 1, 3, 3.
            xrow(s + 1) = xrow(s) + colcount(snode(s)) - (snode(s + 1) - snode(s));
            for (i4 c = snode(s); c < snode(s + 1); ++c) sol2snode(c) = s;
        }
        EXPECT_EQ(below, xrow(ns + 1) - 1);
        std::vector<i4> rows(static_cast<std::size_t>(xrow(ns + 1)));
        for (int way = 0; way < 2; ++way) {  // walking each row's subtree; gathering in the tree's order
            // The rows are cleared between the two methods; otherwise the second could pass on
            // what the first one left behind.
            std::fill(rows.begin(), rows.end(), 0);
            ASSERT_TRUE(way == 0 ? find_supernode_rows<i4>(n, lo_ptr.data(), lows.data(), ns, snode_parent, sol2snode,
                                                           xrow, rows.data())
                                 : gather_supernode_rows<i4>(n, up_ptr.data(), highs.data(), ns, snode, snode_parent,
                                                             xrow, rows.data()));
            for (i4 s = 1; s <= ns; ++s) {
                const i4 w = snode(s + 1) - snode(s);
                const std::vector<i4>& col = d.rows[snode(s)];  // diagonal first, ascending
                const std::vector<i4> want(col.begin() + w, col.end());
                const std::vector<i4> got(rows.begin() + (xrow(s) - 1), rows.begin() + (xrow(s + 1) - 1));
                EXPECT_EQ(got, want) << "case " << seed << " way " << way << " supernode " << s;
            }
        }
        // counts that do not fit the pattern are refused, one row short or one too many
        for (i8 change : {-1, 1}) {
            // With no rows below any supernode there is no slot whose size could be changed.
            if (xrow(ns + 1) <= 1) break;
            Vec<i8> other = xrow;
            for (i4 s = 1; s <= ns; ++s)
                if (xrow(s + 1) > xrow(s)) {
                    // Moving all later starts by the same amount changes the size of one
                    // supernode's slot and leaves the others as long as they were. From (1, 3, 3)
                    // the two runs make (1, 2, 2) and (1, 4, 4); both methods must notice that the
                    // rows found do not fill the slots exactly.
                    for (i4 t = s + 1; t <= ns + 1; ++t) other(t) += change;
                    break;
                }
            // One more entry than before, so that the lengthened slot still lies inside the array.
            std::vector<i4> room(rows.size() + 1);
            EXPECT_FALSE(find_supernode_rows<i4>(n, lo_ptr.data(), lows.data(), ns, snode_parent, sol2snode, other,
                                                 room.data()));
            EXPECT_FALSE(gather_supernode_rows<i4>(n, up_ptr.data(), highs.data(), ns, snode, snode_parent, other,
                                                   room.data()));
        }
    }
}

// ---------------------------------------------------------------- row lists of L

TEST(KoltRowLists, MergeIndexListWorkedExample) {
    // head 3, link(3) = 7, link(7) = 99; list (1, 3, 5, 7, 8): the list runs 3, 5, 7, 8, 99
    std::vector<i4> link(99, 0);
    link[3 - 1] = 7;
    link[7 - 1] = 99;
    const std::vector<i4> list = {1, 3, 5, 7, 8};
    // Each link names the next row, and 99 ends the chain. Merging puts 5 between 3 and 7 and 8
    // between 7 and 99, while 3 and 7, present already, are not entered twice. Row 1 lies before
    // the head and is not reached from it.
    merge_index_list(5, list.data(), nullptr, 3, link.data());
    std::vector<i4> walk;
    for (i4 p = 3; p != 99; p = link[p - 1]) walk.push_back(p);
    EXPECT_EQ(walk, (std::vector<i4>{3, 5, 7, 8}));
    EXPECT_EQ(link[8 - 1], 99);
}

TEST(KoltRowLists, StoreIndexListCopiesTheList) {
    Vec<RowIndices> ri(3);
    // owner and start are given values beforehand so that the checks below can tell whether the
    // call writes to them; it is to fill in the count and the list and raise done from 0 to 1.
    ri(2).owner = 1;
    ri(2).start = 2;
    const std::vector<i4> list = {2, 4, 9};
    i4 done = 0;
    store_index_list(ri, 2, 3, list.data(), done);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(ri(2).count, 3);
    EXPECT_EQ(ri(2).owner, 1);  // left alone
    EXPECT_EQ(ri(2).start, 2);
    ASSERT_TRUE(ri(2).idx);
    EXPECT_EQ(std::vector<i4>(ri(2).idx->begin(), ri(2).idx->end()), list);
}

// The row lists of every column of L, compressed (one list per supernode) and plain,
// against the dense symbolic factorization of the same permuted pattern; the compressed
// owners are the first columns of the fundamental supernodes, and a second run on the
// same records gives the same lists.
TEST(KoltRowLists, RowListsAgainstDenseStructure) {
    const std::vector<Pattern> patterns = {test::kolt::random_pattern(60, 0.05, 3), test::kolt::grid(7, 2),
                                           test::kolt::mme(300, 5)};
    for (const Pattern& p : patterns) {
        const i4 n = p.n;
        kolt_state st;
        ASSERT_EQ(kolt_order_i4(n, p.ia.data(), p.ja.data(), 1, nullptr, nullptr, 0, st), 0);
        std::vector<i4> perm(st.perm->begin(), st.perm->end());
        const auto d = test::kolt::dense_symbolic(p, perm);
        // the permuted upper pattern, sorted, and the tree
        std::vector<i4> iap(static_cast<std::size_t>(n) + 1), jap(static_cast<std::size_t>(p.nnz() + n + 1)), parent(n);
        find_permuted_structure2(n, p.ia.data(), p.ja.data(), st.iperm->data(), iap.data(), jap.data(), true);
        ASSERT_EQ(find_tree(n, p.ia.data(), p.ja.data(), st.iperm->data(), parent.data()), 0);
        for (i4 j = 1; j <= n; ++j) ASSERT_EQ(parent[j - 1], d.parent[j]);
        Vec<RowIndices> ri(n);
        Vec<i8> cc;
        i4 ns = 0;
        i8 total = 0;
        for (int run = 0; run < 2; ++run) {
            find_row_indices_compressed(n, iap.data(), jap.data(), parent.data(), cc, ri, ns, total);
            i4 owners = 0;
            i8 stored = 0;
            for (i4 j = 1; j <= n; ++j) {
                EXPECT_EQ(cc(j), d.colcount[j]);
                const RowIndices& r = ri(j);
                EXPECT_EQ(r.count, d.colcount[j]);
                // A nonzero owner means the rows are held in that column's list, from position
                // start to its end; 0 means the column has a list of its own. One step is enough,
                // since the owner found this way must have idx set. The count is kept for sharing
                // columns too.
                const RowIndices& o = r.owner ? ri(r.owner) : r;
                ASSERT_TRUE(o.idx);
                const i4 from = r.owner ? r.start : 1;
                std::vector<i4> rows(o.idx->begin() + (from - 1), o.idx->end());
                EXPECT_EQ(rows, d.rows[j]) << "column " << j;
                if (!r.owner) {
                    ++owners;
                    // Lists are counted once, at their owner, so total is the storage really used
                    // and is smaller than |L0| wherever columns share.
                    stored += r.count;
                }
            }
            EXPECT_EQ(ns, owners);
            EXPECT_EQ(total, stored);
            i4 fundamental = 0;
            // With a null pointer the routine reports only the number of supernodes and stores no
            // first columns.
            find_maximal_supernode(n, parent.data(), cc, fundamental, nullptr);
            EXPECT_EQ(ns, fundamental);
        }
        // plain lists: every column owns its rows
        Vec<RowIndices> plain(n);
        Vec<i8> cc2;
        find_row_indices(n, iap.data(), jap.data(), parent.data(), cc2, plain);
        for (i4 j = 1; j <= n; ++j) {
            EXPECT_EQ(plain(j).owner, 0);
            ASSERT_TRUE(plain(j).idx);
            EXPECT_EQ(std::vector<i4>(plain(j).idx->begin(), plain(j).idx->end()), d.rows[j]);
        }
    }
}

// Column j shares column j-1's owner list exactly when its rows are the tail of it.
TEST(KoltRowLists, StoreCompressedRowListShares) {
    Vec<RowIndices> ri(3);
    Vec<i4> buf(4);
    buf(1) = 1, buf(2) = 2, buf(3) = 3, buf(4) = 5;  // column 1: rows 1, 2, 3, 5
    EXPECT_EQ(store_compressed_row_list(ri, 1, 4, buf), 1);
    // buf is reused, and only as many leading entries as the count says belong to the column: here
    // 2, 3, 5, with an old 5 still in the fourth place. The result is 0 because no new list is
    // stored.
    buf(1) = 2, buf(2) = 3, buf(3) = 5;  // column 2: the tail of column 1's list
    EXPECT_EQ(store_compressed_row_list(ri, 2, 3, buf), 0);
    EXPECT_EQ(ri(2).owner, 1);
    EXPECT_EQ(ri(2).start, 2);
    buf(1) = 3, buf(2) = 4;  // row 4 is not in the owner's list
    // From row 3 on the owner's list reads 3, 5, while this column has 3, 4. The lengths agree but
    // the rows do not, so a list of its own is stored and the result is 1.
    EXPECT_EQ(store_compressed_row_list(ri, 3, 2, buf), 1);
    EXPECT_EQ(ri(3).owner, 0);
}

TEST(KoltSupernodes, PartitionWorkedExamplesAndAgreement) {
    // chain n = 4: one supernode
    const std::vector<i4> chain = {2, 3, 4, 0};
    Vec<i8> cc(4);
    // The counts 4, 3, 2, 1 fall by one along the chain and each column is the parent of the one
    // before, so no column starts a new supernode.
    for (i4 j = 1; j <= 4; ++j) cc(j) = 5 - j;
    i4 ns = 0;
    Vec<i4> first(5), map(4);
    find_supernode_partition(4, chain.data(), cc, ns, &first, &map);
    EXPECT_EQ(ns, 1);
    EXPECT_EQ(first(1), 1);
    EXPECT_EQ(first(2), 5);
    for (i4 j = 1; j <= 4; ++j) EXPECT_EQ(map(j), 1);
    // columns 1 and 2 with parent 3, colcount (2, 2, 1): {1} and {2, 3}
    const std::vector<i4> two = {3, 3, 0};
    Vec<i8> c2(3);
    // Column 2 is not the parent of column 1 and starts a supernode. Column 3 is the parent of
    // column 2 and has 2 - 1 = 1 row, so it joins it.
    c2(1) = 2, c2(2) = 2, c2(3) = 1;
    Vec<i4> f2(4), m2(3);
    find_supernode_partition(3, two.data(), c2, ns, &f2, &m2);
    EXPECT_EQ(ns, 2);
    // f2 has room for n + 1 = 4 first columns, but two supernodes fill just three entries, the
    // last being the end mark 4.
    EXPECT_EQ(std::vector<i4>(f2.begin(), f2.begin() + 3), (std::vector<i4>{1, 2, 4}));
    EXPECT_EQ(std::vector<i4>(m2.begin(), m2.end()), (std::vector<i4>{1, 2, 2}));
    // the same partition as find_maximal_supernode on an analysed pattern
    const Pattern p = test::kolt::mme(400, 9);
    kolt_state st;
    ASSERT_EQ(kolt_order_i4(p.n, p.ia.data(), p.ja.data(), 1, nullptr, nullptr, 0, st), 0);
    std::vector<i4> perm(st.perm->begin(), st.perm->end());
    const auto d = test::kolt::dense_symbolic(p, perm);
    Vec<i8> cc3(p.n);
    for (i4 j = 1; j <= p.n; ++j) cc3(j) = d.colcount[j];
    i4 ns_a = 0, ns_b = 0;
    // The dense arrays are indexed from 1 with a spare entry at 0, while the routine expects
    // column 1 first, hence the offset of 1.
    find_maximal_supernode(p.n, d.parent.data() + 1, cc3, ns_a, nullptr);
    Vec<i4> sa(ns_a + 1), sb(ns_a + 1);
    find_maximal_supernode(p.n, d.parent.data() + 1, cc3, ns_a, &sa);
    find_supernode_partition(p.n, d.parent.data() + 1, cc3, ns_b, &sb);
    EXPECT_EQ(ns_b, ns_a);
    EXPECT_EQ(std::vector<i4>(sb.begin(), sb.end()), std::vector<i4>(sa.begin(), sa.end()));
}

TEST(KoltState, ResetDefaultsCopyIsTheReset) {
    kolt_state a, b;
    kolt_reset_defaults(a);
    a.iparm(slot::method) = 4;
    b.iparm(slot::method) = 4;
    // State a is reset a second time after a change, whereas b is reset once. The loop then asks
    // that both routines agree on all parameters; it does not say which value method ends up with.
    kolt_reset_defaults(a);
    kolt_reset_defaults_copy(b);
    for (i4 k = 1; k <= NPARM; ++k) {
        EXPECT_EQ(a.iparm(k), b.iparm(k)) << k;
        EXPECT_EQ(a.rparm(k), b.rparm(k)) << k;
    }
}

// At verbosity 3 the driver names only the steps it runs.
TEST(KoltSymbolic, StepLinesNameTheStepsThatRun) {
    const Pattern p = test::kolt::random_pattern(40, 0.08, 5);
    kolt_state st;
    ASSERT_EQ(kolt_order_i4(p.n, p.ia.data(), p.ja.data(), 1, nullptr, nullptr, 0, st), 0);
    auto r = kx::test::run_captured([&] { EXPECT_EQ(kolt_symfac_i4(p.n, p.ia.data(), p.ja.data(), 3, st), 0); });
    for (const char* gone : {"find_permuted_structure2", "sort_matrix_indices", "find_row_indices"})
        EXPECT_EQ(r.out.find(gone), std::string::npos) << gone;
    EXPECT_NE(r.out.find("   * upper_structure\n"), std::string::npos);
    EXPECT_NE(r.out.find("   * count_factor_columns"), std::string::npos);
}


TEST(KoltSupernodes, MergeWorkedExamples) {
    // fundamental partitions (first columns, parents, column counts) by hand and what
    // merging gives: the merged first columns, the rows stored per column, the zeros
    struct Case {
        const char* name;
        std::vector<i4> snode, snode_parent;
        std::vector<i8> colcount;
        std::vector<i4> merged;
        std::vector<i8> stored;
        i8 zeros;
    };
    const Case cases[] = {
        // {1} (rows 1, 3) under {2, 3}: one 3-wide block, entry (2, 1) a stored zero
        {"pair", {1, 2, 4}, {2, 0}, {2, 2, 1}, {1, 4}, {3, 2, 1}, 1},
        // {1} under {2} under {3, 4}: from the top, {2} joins {3, 4}, then {1} joins them
        {"chain", {1, 2, 3, 5}, {2, 3, 0}, {2, 2, 2, 1}, {1, 5}, {4, 3, 2, 1}, 3},
        // a 16-wide child with one row below its 20-wide parent: 304 zeros of 666, kept apart
        {"wide", {1, 17, 37}, {2, 0}, {}, {1, 17, 37}, {}, 0},
        // {1} and {2} both under {3, 4}: {2} joins it, {1}'s columns do not precede it
        {"siblings", {1, 2, 3, 5}, {3, 3, 0}, {3, 2, 2, 1}, {1, 2, 5}, {3, 3, 2, 1}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const i4 n = c.snode.back() - 1;
        std::vector<i8> cc = c.colcount, want = c.stored;
        if (std::string(c.name) == "wide") {
            // The child's 16 columns have 17 down to 2 rows, 152 in total, and the parent's
            // triangle has 210. Together that is 362 of the 666 entries of a merged triangle,
            // which leaves the 304 zeros named above.
            for (i4 j = 1; j <= 16; ++j) cc.push_back(18 - j);
            for (i4 j = 17; j <= 36; ++j) cc.push_back(37 - j);
            want = cc;
        }
        ASSERT_EQ(static_cast<i4>(cc.size()), n);
        i4 ns = static_cast<i4>(c.snode.size()) - 1;
        Vec<i4> snode = Vec<i4>::from(c.snode);
        Vec<i8> colcount = Vec<i8>::from(cc);
        // The call updates ns, snode and colcount in place and returns the stored zeros. snode has
        // to be cut to the new ns + 1 entries, as it is compared below over its whole length.
        EXPECT_EQ(merge_supernodes(ns, snode, Vec<i4>::from(c.snode_parent), colcount), c.zeros);
        EXPECT_EQ(ns, static_cast<i4>(c.merged.size()) - 1);
        EXPECT_EQ(std::vector<i4>(snode.begin(), snode.end()), c.merged);
        EXPECT_EQ(std::vector<i8>(colcount.begin(), colcount.end()), want);
    }
}

TEST(KoltSymbolic, MergedSupernodesHoldTheStructureOfL) {
    // With merging on for every size: every position of L is stored, each supernode
    // stores its columns' rows past its block (and nothing above them), the stored
    // entries are iparm(54), and the structure of L itself is that of the fundamental run.
    const Pattern pats[] = {test::kolt::mme(400, 9), test::kolt::mme(150, 8, 3), test::kolt::random_pattern(60, 0.05, 21),
                            test::kolt::grid(12, 2)};
    // (nsplit 3: wide supernodes below a root are split; merging keeps within that width)
    for (const Pattern& p : pats)
        for (i4 nsplit : {2147483647, 3}) {
            SCOPED_TRACE(nsplit);
            kolt_state plain, st;
            plain.ensure_init();
            st.ensure_init();
            plain.iparm(slot::nsplit) = nsplit;
            st.iparm(slot::nsplit) = nsplit;
            st.merge_supernodes_from = 0;
            ASSERT_EQ(analyse(p, plain, 1), 0);
            ASSERT_EQ(analyse(p, st, 1), 0);
            // Merging must leave the ordering alone. The dense structure built from st's
            // permutation can then serve as the reference for both runs.
            EXPECT_EQ(*st.perm, *plain.perm);
            const bool split = nsplit == 3;  // (a pattern may then have nothing to merge)
            if (!split) { EXPECT_LT(st.ns(), plain.ns()); }
            EXPECT_LE(st.ns(), plain.ns());
            for (i4 s = 1; s <= st.ns(); ++s)
                if ((*st.snode_parent)(s) > 0) { EXPECT_LE((*st.snode)(s + 1) - (*st.snode)(s), nsplit); }
            std::vector<i4> perm(st.perm->begin(), st.perm->end());
            const auto d = test::kolt::dense_symbolic(p, perm);
            EXPECT_EQ(plain.iparm(slot::L0), d.L0);
            const Sx2View v = sx2_view(st);
            i8 stored = 0;
            for (i4 s = 1; s <= st.ns(); ++s) {
                const i4 f = v.first(s), w = v.width(s);
                // After a merge the first column need not contain all rows of the supernode, so
                // the expected subscripts are the union over its columns, sorted and without
                // duplicates, and not the tail of the first column's list as in the fundamental
                // case.
                std::vector<i4> below;
                for (i4 c = f; c < f + w; ++c)
                    for (i4 r : d.rows[c])
                        if (r >= f + w) below.push_back(r);
                std::sort(below.begin(), below.end());
                below.erase(std::unique(below.begin(), below.end()), below.end());
                std::vector<i4> got(st.BSUB->begin() + ((*st.XBSUB)(s) - 1), st.BSUB->begin() + ((*st.XBSUB)(s + 1) - 1));
                EXPECT_EQ(got, below) << "supernode " << s;
                for (i4 c = f; c < f + w; ++c)
                    for (i4 r : d.rows[c]) EXPECT_GT(v.locate(r, c), 0) << r << "," << c;
                // A supernode counts as a full lower triangle of width w plus w entries for each
                // row below, zeros from merging included. The products are formed in 64 bits.
                stored += i8{w} * (w + 1) / 2 + i8{w} * static_cast<i8>(got.size());
                const i4 lp = d.parent[f + w - 1];
                EXPECT_EQ((*st.snode_parent)(s), lp ? (*st.sol2snode)(lp) : 0);
            }
            EXPECT_EQ(st.iparm(slot::L0), stored);
            // Without a split limit these patterns do have supernodes to merge, so more is stored
            // than L contains; with the limit of 3 it may come out equal.
            if (!split) { EXPECT_GT(stored, d.L0); }
            EXPECT_GE(stored, d.L0);
            EXPECT_EQ((*st.EXTLNZ)(st.ns() + 1) - 1, st.nLNZ());
        }
}
