// Orderings: graph, elimination tree and postorder, the AMD kernel's worked orders, and
// the driver's frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <random>

#include "common/kx_test.hpp"
#include "fixtures/kolt_test_util.hpp"
#include "sparse/solver/detail/ordering_kernels.hpp"
#include "sparse/solver/ordering.hpp"

using namespace kx;
using namespace kx::kolt;
using test::kolt::Pattern;

namespace {

struct Graph {
    // pe has n + 1 one-based pointers into iw. For a triangle pe is (1, 3, 5, 7), and the
    // neighbours of node 2 are at positions 3 and 4 of iw.
    std::vector<i4> pe, iw;
};
// Turns the stored triangle into full adjacency lists, with an edge listed at both of its ends.
// The length is found first and one element is added, so iw has storage even when there are no
// edges.
Graph graph_of(const Pattern& p) {
    Graph g;
    const i8 glen = graph_length(p.n, p.ia.data(), p.ja.data());
    g.pe.assign(static_cast<std::size_t>(p.n) + 1, 0);
    g.iw.assign(static_cast<std::size_t>(glen) + 1, 0);
    build_graph_i4(p.n, p.ia.data(), p.ja.data(), g.pe.data(), g.iw.data(), glen);
    return g;
}

// Gives the kernel a freshly built graph on each call, so two calls on one pattern are
// independent. With wide set, the pointers have 8 bytes while the node numbers keep 4, and the
// order must not change.
std::vector<i4> amd_perm(const Pattern& p, bool wide = false) {
    Graph g = graph_of(p);
    std::vector<i4> perm(static_cast<std::size_t>(p.n)), iperm(static_cast<std::size_t>(p.n));
    if (wide) {
        std::vector<i8> pe8(g.pe.begin(), g.pe.end());
        amd_order_i8(p.n, pe8.data(), g.iw.data(), perm.data(), iperm.data());
    } else {
        amd_order_i4(p.n, g.pe.data(), g.iw.data(), perm.data(), iperm.data());
    }
    EXPECT_TRUE(test::kolt::is_permutation(perm, iperm));
    return perm;
}

}  // namespace

TEST(KoltGraph, BuildAndSizes) {
    Pattern p = test::kolt::from_edges(3, {{1, 2}, {1, 3}, {2, 3}});
    Graph g = graph_of(p);
    EXPECT_EQ(g.pe, (std::vector<i4>{1, 3, 5, 7}));
    // Compares the first six places, since graph_of allocates one more than the graph uses.
    EXPECT_EQ(std::vector<i4>(g.iw.begin(), g.iw.begin() + 6), (std::vector<i4>{2, 3, 1, 3, 1, 2}));
    // duplicates stay, diagonal and out-of-range columns are skipped by the builder
    std::vector<i4> ia = {1, 5, 6}, ja = {1, 2, 2, 3, 2};
    std::vector<i4> pe(3), iw(8);
    // Row 1 has columns 1, 2, 2 and 3 in a matrix of order 2. The diagonal and column 3 are
    // dropped and the repeated 2 is kept, so nodes 1 and 2 have two neighbours each and the lists
    // end at position 4.
    build_graph_i4(2, ia.data(), ja.data(), pe.data(), iw.data(), 8);
    EXPECT_EQ(pe, (std::vector<i4>{1, 3, 5}));
    // The length also counts the entry in column 3: three off-diagonal entries, twice each, make
    // 6, although the builder fills 4. It is room enough, not an exact count.
    EXPECT_EQ(graph_length_i4(2, ia.data(), ja.data()), 6);
}

TEST(KoltGraph, StructureCheck) {
    // A negative result gives the place of the offending row pointer: the 0 in fourth place gives
    // -4, the decrease at the third gives -3. A positive one gives the place in ja: column 4 in a
    // matrix of order 3 is the third entry, so 3. Zero means accepted.
    struct Case { std::vector<i4> ia, ja; i8 expect; } cases[] = {
        {{0, 2, 3}, {1, 2}, -1},
        {{1, 2, 3, 0, 4, 5}, {1, 2, 3, 4}, -4},
        {{1, 3, 2, 4}, {1, 2, 3}, -3},  // decreasing row pointer
        {{1, 2, 3, 4}, {1, 2, 4}, 3},
        {{1, 2, 3, 4}, {1, 1, 3}, 0},   // below-diagonal entry accepted
    };
    for (auto& c : cases) {
        const i4 n = static_cast<i4>(c.ia.size()) - 1;
        EXPECT_EQ(check_ija_structure(n, c.ia.data(), c.ja.data()), c.expect);
    }
}

TEST(KoltEtree, TreeAndPostorderAgainstDense) {
    // The reference eliminates a dense boolean matrix in the same order, so its tree does not
    // depend on the path compression or the storage of the routine under test.
    for (std::uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
        Pattern p = test::kolt::random_pattern(40, 0.06, seed);
        std::vector<i4> perm(40);
        std::iota(perm.begin(), perm.end(), 1);
        std::mt19937 g(seed);
        std::shuffle(perm.begin(), perm.end(), g);
        std::vector<i4> iperm(40);
        // find_tree reads the pattern in the original numbering and uses iperm to place its
        // entries, so iperm must belong to perm before the call.
        kolt_invert_perm(40, perm.data(), iperm.data());
        std::vector<i4> parent(40);
        ASSERT_EQ(find_tree(40, p.ia.data(), p.ja.data(), iperm.data(), parent.data()), 0);
        auto d = test::kolt::dense_symbolic(p, perm);
        // The routine's tree is indexed from zero and the reference from one; both hold one-based
        // parents, with 0 for a root.
        for (i4 j = 1; j <= 40; ++j) EXPECT_EQ(parent[j - 1], d.parent[j]) << j;
        std::vector<i8> ia8(p.ia.begin(), p.ia.end());
        std::vector<i4> parent8(40);
        find_tree(40, ia8.data(), p.ja.data(), iperm.data(), parent8.data());
        EXPECT_EQ(parent8, parent);
        // postorder + relabel: parent(j) > j and contiguous subtrees ending at the root
        std::vector<i4> post(40);
        postorder_etree(40, parent.data(), post.data());
        // Renumbers the tree and both permutations in place. From here on parent, perm and iperm
        // refer to the new numbering, and the earlier dense tree no longer applies.
        relabel_etree(40, parent.data(), post.data(), perm.data(), iperm.data());
        EXPECT_TRUE(test::kolt::is_permutation(perm, iperm));
        std::vector<i4> first(41);
        for (i4 j = 1; j <= 40; ++j) first[j] = j;
        // Carries the smallest descendant of a node up to its parent. Ascending order is enough
        // because a parent has a higher number than its children, so first[j] is final when it is
        // handed on.
        for (i4 j = 1; j <= 40; ++j) {
            if (parent[j - 1] == 0) continue;
            EXPECT_GT(parent[j - 1], j);
            first[parent[j - 1]] = std::min(first[parent[j - 1]], first[j]);
        }
        // subtree of j = first[j]..j: every node in it has its ancestor chain through j
        for (i4 j = 1; j <= 40; ++j)
            for (i4 q = first[j]; q < j; ++q) {
                // Climbs from q until it is at j or beyond. Passing j without landing on it would
                // mean that q, though numbered between first[j] and j, belongs to another subtree.
                i4 a = q;
                while (a != 0 && a < j) a = parent[a - 1];
                EXPECT_EQ(a, j);
            }
        // the relabelled pair has the relabelled tree
        auto d2 = test::kolt::dense_symbolic(p, perm);
        for (i4 j = 1; j <= 40; ++j) EXPECT_EQ(parent[j - 1], d2.parent[j]);
    }
}

TEST(KoltEtree, PostorderChildrenAscending) {
    // node 8 with children 5, 2 and 7; 1 under 2; 3, 4 under 5
    std::vector<i4> parent = {2, 8, 5, 5, 8, 0, 8, 0}, post(8);
    postorder_etree(8, parent.data(), post.data());
    // post lists the old nodes by new position. Under root 8 the children come in the order 2, 5,
    // 7, each preceded by its own children: 1 before 2, and 3, 4 before 5.
    EXPECT_EQ(post, (std::vector<i4>{6, 1, 2, 3, 4, 5, 7, 8}));  // root 6 comes before root 8
    std::vector<i4> parent2 = {0, 0, 0}, post2(3);
    postorder_etree(3, parent2.data(), post2.data());
    EXPECT_EQ(post2, (std::vector<i4>{1, 2, 3}));
    std::vector<i4> parent3 = {3, 3, 0}, post3(3);
    postorder_etree(3, parent3.data(), post3.data());
    EXPECT_EQ(post3, (std::vector<i4>{1, 2, 3}));
}

TEST(KoltAmd, WorkedOrders) {
    // perm lists the nodes in elimination order. The small graphs pin down how ties are broken: in
    // the star around node 1 the leaves go first and the hub last, as 4, 3, 2, 1, and in the path
    // 1-2-3 the middle node is last.
    struct Case { i4 n; std::vector<std::pair<i4, i4>> e; std::vector<i4> perm; } cases[] = {
        {3, {}, {1, 2, 3}},
        {2, {{1, 2}}, {1, 2}},
        {3, {{1, 2}, {2, 3}}, {3, 1, 2}},
        {4, {{1, 2}, {1, 3}, {1, 4}}, {4, 3, 2, 1}},
        {4, {{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}}, {1, 2, 3, 4}},
        {1, {}, {1}},
    };
    for (auto& c : cases) {
        Pattern p = test::kolt::from_edges(c.n, c.e);
        EXPECT_EQ(amd_perm(p), c.perm);
        EXPECT_EQ(amd_perm(p, true), c.perm);
    }
}

TEST(KoltAmd, TightElbowRoomAndWidthsAgree) {
    for (std::uint32_t seed : {11u, 12u, 13u}) {
        Pattern p = test::kolt::random_pattern(300, 0.02, seed);
        // The random graphs compare the two pointer widths on identical input, so a difference
        // points to the index arithmetic and not to the method.
        EXPECT_EQ(amd_perm(p), amd_perm(p, true));
    }
    Pattern g = test::kolt::grid(12, 2);
    auto perm = amd_perm(g);
    // AMD on a grid fills far less than the natural order.
    std::vector<i4> nat(static_cast<std::size_t>(g.n));
    std::iota(nat.begin(), nat.end(), 1);
    // L0 counts the stored elements of the factor, so the smaller value is the better order.
    EXPECT_LT(test::kolt::dense_symbolic(g, perm).L0, test::kolt::dense_symbolic(g, nat).L0);
}

TEST(KoltOrderDriver, Frame) {
    Pattern p = test::kolt::grid(6, 2);
    {
        kolt_state st;
        // An order below 1 is refused with code 4, silently at verbosity 0. The second call shows
        // that verbosity 3 adds the message with the value received.
        EXPECT_EQ(kolt_order_i4(0, p.ia.data(), p.ja.data(), 1, nullptr, nullptr, 0, st), 4);
        auto r = kx::test::run_captured([&] { kolt_order_i4(0, p.ia.data(), p.ja.data(), 1, nullptr, nullptr, 3, st); });
        EXPECT_EQ(r.out, "   ERR_PARAM: n<1         0\n");
        // With 20 in the first slot the same valid graph is refused with code 3.
        st.iparm(1) = 20;
        EXPECT_EQ(kolt_order_i4(p.n, p.ia.data(), p.ja.data(), 1, nullptr, nullptr, 0, st), 3);
    }
    for (i4 method : {0, 1, 8, 9}) {
        kolt_state st;
        std::vector<i4> perm(static_cast<std::size_t>(p.n)), iperm(static_cast<std::size_t>(p.n));
        // For method 9 the caller's perm is an input. Filled from the back it is n, n - 1, down to
        // 1, and it must come back in that form.
        if (method == 9) std::iota(perm.rbegin(), perm.rend(), 1);
        const i4 err = kolt_order_i4(p.n, p.ia.data(), p.ja.data(), method, perm.data(), iperm.data(), 0, st);
        ASSERT_EQ(err, 0) << method;
        EXPECT_TRUE(test::kolt::is_permutation(perm, iperm));
        EXPECT_EQ(st.status(), 10);
        EXPECT_EQ(st.iparm(48), method);
        EXPECT_EQ(st.iparm(41), p.n);
        EXPECT_EQ(st.iparm(42), p.nnz());
        if (method == 8) { EXPECT_EQ(perm[5], 6); }
        if (method == 9) { EXPECT_EQ(perm[0], p.n); }
        // Methods 8 and 9 keep the order they are given, so the postorder property is not required
        // of them; for the other two the tree of the final order must have parents above their
        // children.
        if (method != 8 && method != 9) {
            // postordered: parent(j) > j in the new numbering
            auto d = test::kolt::dense_symbolic(p, perm);
            for (i4 j = 1; j <= p.n; ++j)
                if (d.parent[j]) { EXPECT_GT(d.parent[j], j); }
        }
        // a second run finds the pair still held
        EXPECT_EQ(kolt_order_i4(p.n, p.ia.data(), p.ja.data(), 1, nullptr, nullptr, 0, st), 1);
    }
    for (i4 method : {6, 7, 10, 11, 12}) {
        kolt_state st;
        // These method numbers are not available here. The refusal leaves no permutation in the
        // state and the status at 1.
        EXPECT_EQ(kolt_order_i4(p.n, p.ia.data(), p.ja.data(), method, nullptr, nullptr, 0, st), 6);
        EXPECT_FALSE(st.perm);
        EXPECT_EQ(st.status(), 1);
    }
    {
        kolt_state st;
        std::vector<i8> ia8(p.ia.begin(), p.ia.end());
        // The 8-byte driver has no method 0. The next call uses the same state, so the refusal
        // must not have left anything that blocks a valid method.
        EXPECT_EQ(kolt_order_i8(p.n, ia8.data(), p.ja.data(), 0, nullptr, nullptr, 0, st), 6);
        EXPECT_EQ(kolt_order_i8(p.n, ia8.data(), p.ja.data(), 1, nullptr, nullptr, 0, st), 0);
        kolt_state st4;
        kolt_order_i4(p.n, p.ia.data(), p.ja.data(), 1, nullptr, nullptr, 0, st4);
        EXPECT_EQ(*st.perm, *st4.perm);
    }
    {
        // user permutation with a repeat: error 6, caller's array untouched
        kolt_state st;
        std::vector<i4> perm(static_cast<std::size_t>(p.n));
        std::iota(perm.begin(), perm.end(), 1);
        // Node 1 now occurs twice and node 4 is absent, so the vector is not a permutation even
        // though its values are in range.
        perm[3] = 1;
        const auto keep = perm;
        EXPECT_EQ(kolt_order_i4(p.n, p.ia.data(), p.ja.data(), 9, perm.data(), nullptr, 0, st), 6);
        EXPECT_EQ(perm, keep);
        EXPECT_FALSE(st.perm);
    }
    {
        kolt_state st;
        // The third row pointer is below the second. The driver reports this as 91, where
        // check_ija_structure alone would return -3.
        std::vector<i4> ia = {1, 3, 2, 4}, ja = {1, 2, 3};
        EXPECT_EQ(kolt_order_i4(3, ia.data(), ja.data(), 1, nullptr, nullptr, 0, st), 91);
    }
    {
        // diagonal only: estimate line 0, 2n+1, 2n+1
        kolt_state st;
        Pattern d = test::kolt::from_edges(1, {});
        auto r = kx::test::run_captured([&] { kolt_order_i4(1, d.ia.data(), d.ja.data(), 1, nullptr, nullptr, 3, st); });
        EXPECT_NE(r.out.find("   glen/iwlen/iwlen8             0             3             3\n"), std::string::npos);
        EXPECT_NE(r.out.find("   Ordering = AMD4\n"), std::string::npos);
    }
}

namespace {
// delta is the tolerance on the minimum degree within one step: 0 takes the nodes of minimum
// degree, a negative value one node per step. bound, if wanted, receives the kernel's estimate of
// the subscripts the factor needs.
std::vector<i4> mmd_perm(const Pattern& p, i4 delta, i4* bound = nullptr) {
    Graph g = graph_of(p);
    std::vector<i4> perm(static_cast<std::size_t>(p.n)), iperm(static_cast<std::size_t>(p.n));
    const i4 b = mmd_order_i4(p.n, g.pe.data(), g.iw.data(), perm.data(), iperm.data(), delta);
    if (bound) *bound = b;
    EXPECT_TRUE(test::kolt::is_permutation(perm, iperm));
    return perm;
}
}  // namespace

TEST(KoltMmd, WorkedOrders) {
    // For the path with delta 0, ends 3 and 1 are both eliminated in the first step, and 2
    // follows. With delta -1 the degrees are updated after node 3; node 2 then heads the list of
    // degree 1, so the order is 3, 2, 1. The bound is 1 + 1 = 2 in both.
    struct Case { i4 n; std::vector<std::pair<i4, i4>> e; i4 delta; std::vector<i4> perm; i4 bound; } cases[] = {
        {3, {}, 0, {3, 2, 1}, 0},
        {3, {{1, 2}, {2, 3}}, 0, {3, 1, 2}, 2},
        {3, {{1, 2}, {2, 3}}, -1, {3, 2, 1}, 2},
        {3, {{1, 2}, {2, 3}}, -7, {3, 2, 1}, 2},  // any negative delta: one node per step
        {3, {{1, 2}, {1, 3}, {2, 3}}, 0, {3, 1, 2}, 2},
        {4, {{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}}, 0, {4, 1, 2, 3}, 3},
    };
    for (auto& c : cases) {
        i4 bound = -1;
        EXPECT_EQ(mmd_perm(test::kolt::from_edges(c.n, c.e), c.delta, &bound), c.perm);
        EXPECT_EQ(bound, c.bound);
    }
}

TEST(KoltMmd, LargeDeltaAndFill) {
    Pattern g = test::kolt::grid(12, 2);
    std::vector<i4> nat(static_cast<std::size_t>(g.n));
    std::iota(nat.begin(), nat.end(), 1);
    const i8 natural = test::kolt::dense_symbolic(g, nat).L0;
    // The largest integer as delta is included because the kernel adds delta to the current
    // degree, and the sum must stay in range.
    for (i4 delta : {0, 1, 5, 2147483647}) EXPECT_LT(test::kolt::dense_symbolic(g, mmd_perm(g, delta)).L0, natural);
    for (std::uint32_t seed : {31u, 32u}) {
        Pattern p = test::kolt::random_pattern(200, 0.03, seed);
        // No order is compared here; the helper itself checks that the result is a permutation.
        mmd_perm(p, 0);
    }
    kolt_state st;
    ASSERT_EQ(kolt_order_i4(g.n, g.ia.data(), g.ja.data(), 4, nullptr, nullptr, 0, st), 0);
    EXPECT_EQ(st.iparm(48), 4);
}

namespace {

// A plain multiple-minimum-degree elimination on explicit lists, written from the
// method's rules (degree lists filled and emptied at the head, one degree update per
// multiple-elimination step, indistinguishable nodes merged, outmatched nodes left out,
// merged nodes numbered after their representative).  No in-place storage, no running
// tags: marks are per-phase sets.  Slow (lists are searched), for small graphs only.
struct RefMmd {
    // Listed nodes are in a degree list. Flagged ones were reached by an elimination and wait for
    // a new degree. Outmatched ones are in no list until a later elimination reaches them again.
    // Element is an eliminated node, whose list is then the set it connects; Merged is a node
    // absorbed by another.
    enum Kind { Listed, Flagged, Outmatched, Element, Merged };
    // The search starts at list 2 because list 1, the nodes without neighbours, is emptied before
    // the main loop. stamp rises for each set of marks, so old marks never have to be cleared.
    i4 n = 0, min_index = 2, stamp = 0;
    std::vector<std::vector<i4>> list, bucket;  // bucket[d]: list d, head at the back
    std::vector<Kind> kind;
    // entries is the length of a node's list after its last elimination step, qsize the number of
    // nodes it stands for (0 once merged), and at the degree list it is in. mk holds the stamp of
    // the set a node was last put in.
    std::vector<i4> entries, qsize, number, rep, at, mk;
    std::vector<i4> perm, iperm;
    i4 bound = 0;

    // Merged nodes count as eliminated too, so searches for live neighbours pass over both.
    bool element(i4 v) const { return kind[v] == Element || kind[v] == Merged; }
    void put(i4 x, i4 d) {
        bucket[d].push_back(x);
        kind[x] = Listed;
        at[x] = d;
    }
    // The degree comes in with the node's own weight included. List number d is the degree towards
    // other nodes plus one: deg = 5 with qsize = 2 goes to list 4. The start of the search moves
    // down when the new list is lower.
    void relist(i4 x, i4 deg) {
        const i4 d = deg - qsize[x] + 1;
        put(x, d);
        min_index = std::min(min_index, d);
    }
    // The weight goes to the representative, which may itself be merged later; the chain through
    // rep is followed when the merged nodes are numbered.
    void merge(i4 z, i4 into) {
        qsize[into] += qsize[z];
        qsize[z] = 0;
        kind[z] = Merged;
        rep[z] = into;
    }

    // Replaces m and the elements next to it by one new element, whose list is the set of live
    // nodes they reach. The reached nodes lose their old links inside that set and get m in their
    // place. Degrees are left for update, so several nodes can be eliminated before one update.
    void eliminate(i4 m) {
        const i4 s = ++stamp;
        mk[m] = s;
        std::vector<i4> reach, elems;
        for (i4 v : list[m]) {
            if (mk[v] == s || kind[v] == Merged) continue;
            mk[v] = s;
            // Elements are put in front, so the one met last is expanded first. The order of the
            // reach set decides later ties, and the comparison with the kernel depends on it.
            if (element(v)) elems.insert(elems.begin(), v);
            else reach.push_back(v);
        }
        for (i4 e : elems)
            for (i4 v : list[e])
                if (mk[v] != s && !element(v)) {
                    mk[v] = s;
                    reach.push_back(v);
                }
        list[m] = reach;
        for (i4 r : reach) {
            // A node reached earlier in the same step, or an outmatched one, is in no list, so the
            // search in its bucket must be skipped.
            if (kind[r] == Listed) {
                auto& b = bucket[at[r]];
                b.erase(std::find(b.begin(), b.end(), r));
            }
            std::vector<i4> kept;
            // Drops m, the absorbed elements and the other reached nodes, since m now stands for
            // those links. In the path 1-2-3, eliminating 3 leaves node 2 with the kept neighbour
            // 1 and then the list (1, 3), so entries is 2.
            for (i4 v : list[r])
                if (mk[v] != s) kept.push_back(v);
            if (kept.empty()) {
                // Nothing is left outside the new element, so r would be eliminated right after m
                // without new fill. It joins m and is numbered with it.
                merge(r, m);
            } else {
                entries[r] = static_cast<i4>(kept.size()) + 1;
                kept.push_back(m);
                list[r] = kept;
                kind[r] = Flagged;
            }
        }
    }

    // Gives the flagged nodes their new degrees, element by element. Nodes with two list entries
    // come first, because they can be compared cheaply and may merge or put aside others; whatever
    // is still flagged is then counted in full.
    void update(const std::vector<i4>& step) {
        for (i4 e : step) {
            const i4 es = ++stamp;
            i4 weight = 0;
            std::vector<i4> q2, qx;
            for (i4 x : list[e]) {
                // A weight of zero marks a node merged after the list was made. The sum of the
                // other weights is the starting degree shared by the members of e.
                if (qsize[x] == 0) continue;
                weight += qsize[x];
                mk[x] = es;
                if (kind[x] == Flagged) (entries[x] == 2 ? q2 : qx).push_back(x);
            }
            for (auto it = q2.rbegin(); it != q2.rend(); ++it) {
                const i4 x = *it;
                // An earlier pass of this loop may have merged x or put it aside, and such a node
                // must not be listed again.
                if (kind[x] != Flagged) continue;
                const i4 xs = ++stamp;
                i4 deg = weight;
                // The two entries are e and one other neighbour, in either order; y is the other
                // one.
                i4 y = list[x][0];
                if (y == e) y = list[x][1];
                if (!element(y)) {
                    deg += qsize[y];
                } else {
                    for (i4 z : list[y]) {
                        if (z == x || qsize[z] == 0) continue;
                        // Nodes of y outside e are new neighbours and add to the degree. A flagged
                        // node in both e and y has at least the same neighbours as x: with two
                        // entries it is indistinguishable and merges, with more it is outmatched
                        // and waits.
                        if (mk[z] != es && mk[z] != xs) {
                            mk[z] = xs;
                            deg += qsize[z];
                        } else if (kind[z] == Flagged) {
                            if (entries[z] == 2) merge(z, x);
                            else kind[z] = Outmatched;
                        }
                    }
                }
                relist(x, deg);
            }
            for (auto it = qx.rbegin(); it != qx.rend(); ++it) {
                const i4 x = *it;
                if (kind[x] != Flagged) continue;
                const i4 xs = ++stamp;
                i4 deg = weight;
                // The members of e are already in deg through weight, and the xs mark keeps a node
                // reached through two elements from being counted twice. x itself is in weight as
                // well, which relist takes off again.
                for (i4 y : list[x]) {
                    if (mk[y] == es || mk[y] == xs || kind[y] == Merged) continue;
                    mk[y] = xs;
                    if (!element(y)) {
                        deg += qsize[y];
                        continue;
                    }
                    for (i4 z : list[y])
                        if (qsize[z] != 0 && mk[z] != es && mk[z] != xs) {
                            mk[z] = xs;
                            deg += qsize[z];
                        }
                }
                relist(x, deg);
            }
        }
    }

    // pe(1..n+1) and iw as the kernel takes them (a 0 ends a list early).
    RefMmd(i4 n_, const std::vector<i4>& pe, const std::vector<i4>& iw, i4 delta) : n(n_) {
        // Limits delta to the range -1 to n. Any negative value then means one node per step, and
        // a huge one cannot overflow when it is added to min_index.
        delta = std::max(-1, std::min(delta, n));
        // One place more than the order, so that nodes and degrees can be used as indices from 1.
        const auto N = static_cast<std::size_t>(n) + 1;
        list.assign(N, {});
        bucket.assign(N, {});
        kind.assign(N, Listed);
        entries.assign(N, 0);
        qsize.assign(N, 1);
        number.assign(N, 0);
        rep.assign(N, 0);
        at.assign(N, 0);
        mk.assign(N, 0);
        for (i4 k = 1; k <= n; ++k) {
            for (i4 q = pe[k - 1]; q < pe[k] && iw[q - 1] != 0; ++q) list[k].push_back(iw[q - 1]);
            // The first degree is taken from the length of the slot, repeated entries and spare
            // places included: 3 neighbours and 2 spare places give list 6. It may be too high
            // until the node is reached, and is capped at n to stay within the buckets.
            put(k, std::min(pe[k] - pe[k - 1] + 1, n));
        }
        i4 num = 1;
        // Nodes with no list entries come first and need no elimination. Pushed in increasing
        // order and taken from the back, three isolated nodes are numbered 3, 2, 1.
        while (!bucket[1].empty()) {
            const i4 x = bucket[1].back();
            bucket[1].pop_back();
            kind[x] = Element;
            number[x] = num++;
        }
        bool done = num > n;
        while (!done) {
            while (min_index <= n && bucket[min_index].empty()) ++min_index;
            // The limit stays fixed for the step although min_index moves on, so nodes up to delta
            // above the minimum are eliminated before the degrees are updated.
            const i4 limit = min_index + delta;
            std::vector<i4> step;
            for (;;) {
                if (min_index > n || bucket[min_index].empty()) {
                    if (++min_index > limit) break;
                    continue;
                }
                const i4 x = bucket[min_index].back();
                bucket[min_index].pop_back();
                kind[x] = Element;
                number[x] = num;
                // List number minus one is the degree towards others, and qsize minus one the
                // merged nodes below the diagonal. In a triangle the first node adds 3 + 1 - 2 =
                // 2, and the whole bound is 2.
                bound += min_index + qsize[x] - 2;
                // The node and those merged into it use up the remaining numbers, so there is
                // nothing left to eliminate or update.
                if (num + qsize[x] > n) {
                    done = true;
                    break;
                }
                eliminate(x);
                num += qsize[x];
                // Newest first, because update goes through the elements in that order and the
                // order decides which nodes merge into which.
                step.insert(step.begin(), x);
                if (delta < 0) break;
            }
            if (done || num > n) break;
            update(step);
        }
        // merged nodes follow their root representative, in increasing node order
        std::vector<i4> next(number);
        for (i4 k = 1; k <= n; ++k) {
            if (kind[k] != Merged) continue;
            i4 r = k;
            while (kind[r] == Merged) r = rep[r];
            number[k] = ++next[r];
        }
        perm.assign(static_cast<std::size_t>(n), 0);
        iperm.assign(static_cast<std::size_t>(n), 0);
        for (i4 k = 1; k <= n; ++k) {
            iperm[k - 1] = number[k];
            if (number[k] >= 1 && number[k] <= n) perm[number[k] - 1] = k;
        }
    }
};

// Adjacency lists of a pattern, optionally with repeated entries and spare slots (0).
struct RawGraph {
    std::vector<i4> pe, iw;
};
// The pattern stores an edge once and both ends receive it here. The lists are shuffled with the
// given seed, so the kernel and the reference are compared on list orders that the regular builder
// would not produce.
RawGraph raw_graph(const Pattern& p, i4 repeat_every = 0, i4 spare = 0, std::uint32_t seed = 1) {
    const i4 n = p.n;
    std::vector<std::vector<i4>> adj(static_cast<std::size_t>(n) + 1);
    for (i4 i = 1; i <= n; ++i)
        for (i4 k = p.ia[i - 1]; k < p.ia[i]; ++k) {
            const i4 j = p.ja[k - 1];
            if (j == i) continue;
            adj[i].push_back(j);
            adj[j].push_back(i);
        }
    std::mt19937 g(seed);
    RawGraph r;
    r.pe.push_back(1);
    for (i4 i = 1; i <= n; ++i) {
        auto& a = adj[i];
        std::shuffle(a.begin(), a.end(), g);
        // The length is taken before the copies are added, so the loop does not repeat its own
        // additions. Seven entries with repeat_every = 3 gain copies of the first, fourth and
        // seventh.
        const std::size_t len = a.size();
        if (repeat_every > 0)
            for (std::size_t t = 0; t < len; t += static_cast<std::size_t>(repeat_every)) a.push_back(a[t]);
        r.iw.insert(r.iw.end(), a.begin(), a.end());
        // Spare places belong to the node's slot, as the next pointer is set behind them; the zero
        // tells a reader where the list ends.
        for (i4 t = 0; t < spare; ++t) r.iw.push_back(0);
        r.pe.push_back(static_cast<i4>(r.iw.size()) + 1);
    }
    r.iw.push_back(0);
    return r;
}

// Patterns for comparing the kernel with the reference: grids, random graphs, the
// mixed-model form (mean and sex equations joined to nearly everything), its
// random-regression form, stars, cliques and random graphs with a few dense rows.
std::vector<Pattern> mmd_cases() {
    std::vector<Pattern> c;
    c.push_back(test::kolt::grid(9, 2));
    c.push_back(test::kolt::grid(5, 3));
    for (std::uint32_t s : {1u, 2u, 3u}) c.push_back(test::kolt::random_pattern(90, 0.04 * s, s));
    c.push_back(test::kolt::mme(300, 11));
    c.push_back(test::kolt::mme(400, 12, 1, 6));
    c.push_back(test::kolt::mme(90, 13, 3));
    std::vector<std::pair<i4, i4>> star, clique;
    for (i4 k = 2; k <= 40; ++k) star.push_back({1, k});
    for (i4 a = 1; a <= 12; ++a)
        for (i4 b = a + 1; b <= 12; ++b) clique.push_back({a, b});
    c.push_back(test::kolt::from_edges(40, star));
    c.push_back(test::kolt::from_edges(12, clique));
    for (std::uint32_t s : {5u, 6u}) {
        std::mt19937 g(s);
        std::vector<std::pair<i4, i4>> e;
        const i4 n = 150;
        // Random pairs may join a node to itself, and these are removed below. Repeated pairs are
        // left in.
        for (i4 k = 0; k < 200; ++k) e.push_back({1 + static_cast<i4>(g() % n), 1 + static_cast<i4>(g() % n)});
        // Three rows are joined to about eight in ten of the other nodes, which gives lists long
        // enough for the kernel's treatment of dense nodes.
        for (i4 d : {3, 70, 140})
            for (i4 k = 1; k <= n; ++k)
                if (k != d && g() % 10 < 8) e.push_back({d, k});
        e.erase(std::remove_if(e.begin(), e.end(), [](auto& q) { return q.first == q.second; }), e.end());
        c.push_back(test::kolt::from_edges(n, e));
    }
    return c;
}

struct MmdRun {
    std::vector<i4> perm, iperm;
    i4 bound = 0;
};
// dense_max < 0: mmd_order's own bookkeeping; else the tuned kernel.
MmdRun run_mmd(i4 n, RawGraph g, i4 delta, i4 max_tag, i4 dense_min = 0, i4 dense_max = -1, i4 track_extra = 0) {
    MmdRun r;
    r.perm.assign(static_cast<std::size_t>(n), 0);
    r.iperm.assign(static_cast<std::size_t>(n), 0);
    // One block serves as the four work arrays of length n, at offsets 0, n, 2 n and 3 n.
    std::vector<i4> w(4 * static_cast<std::size_t>(n));
    const std::size_t N = static_cast<std::size_t>(n);
    // The kernel's argument order is iperm before perm, the reverse of the wrappers, so the two
    // must not be swapped here.
    if (dense_max < 0)
        r.bound = mmd_order(n, g.pe.data(), g.iw.data(), r.iperm.data(), r.perm.data(), delta, w.data(), w.data() + N,
                            w.data() + 2 * N, w.data() + 3 * N, max_tag);
    else
        r.bound = detail::mmd_order_tuned(n, g.pe.data(), g.iw.data(), r.iperm.data(), r.perm.data(), delta, w.data(),
                                          w.data() + N, w.data() + 2 * N, w.data() + 3 * N, max_tag, dense_min,
                                          dense_max, track_extra);
    return r;
}

}  // namespace

TEST(KoltMmd, SameOrderAsPlainReference) {
    i4 ncase = 0;
    for (const Pattern& p : mmd_cases()) {
        ++ncase;
        for (i4 delta : {0, -1, 3}) {
            for (i4 form = 0; form < 3; ++form) {
                // form 1: repeated entries; form 2: spare slots and a small max_tag (the
                // running tag wraps and the marks are reset many times)
                RawGraph g = raw_graph(p, form == 1 ? 3 : 0, form == 2 ? 2 : 0, static_cast<std::uint32_t>(ncase));
                // Just above n, so that the tag runs out within one ordering: with n = 90 and
                // delta = 3 it is 156. Other forms use the largest integer, which is not reached.
                const i4 max_tag = form == 2 ? p.n + 2 * std::max(delta, 0) + 60 : 2147483647;
                RefMmd ref(p.n, g.pe, g.iw, delta);
                // A reference that is not itself a permutation would make the comparisons below
                // meaningless, so the test stops there.
                ASSERT_TRUE(test::kolt::is_permutation(ref.perm, ref.iperm));
                // the kernel's own bookkeeping; no dense node and no kept degree; the 16
                // longest lists of 3 or more entries, degrees kept after any walk; the 40
                // longest of 8 or more, degrees kept after walks of 4 w + 4 entries
                const std::array<i4, 3> tunings[] = {{0, -1, 0}, {0, 0, 1 << 30}, {3, 16, -(1 << 30)}, {8, 40, 4}};
                for (auto [dmin, dmax, extra] : tunings) {
                    MmdRun got = run_mmd(p.n, g, delta, max_tag, dmin, dmax, extra);
                    SCOPED_TRACE(testing::Message() << "case " << ncase << " n " << p.n << " delta " << delta << " form "
                                                    << form << " tuning " << dmin << "/" << dmax << "/" << extra);
                    // Equality of the whole order, not of its quality: the tunings change how
                    // degrees are found and must not change a single choice.
                    EXPECT_EQ(got.perm, ref.perm);
                    EXPECT_EQ(got.iperm, ref.iperm);
                    EXPECT_EQ(got.bound, ref.bound);
                }
            }
        }
    }
}

namespace {
// mmd_order's loop written with its stand-alone steps (mmd_init, mmd_eliminate,
// mmd_update, mmd_number) gives the order of the plain reference.
MmdRun mmd_by_steps(i4 n, RawGraph g, i4 delta, i4 max_tag) {
    MmdRun r;
    r.perm.assign(static_cast<std::size_t>(n), 0);
    r.iperm.assign(static_cast<std::size_t>(n), 0);
    // Copies of dhead are used just to get four arrays of the same length, filled with zeros.
    std::vector<i4> dhead(static_cast<std::size_t>(n)), qsize(dhead), llist(dhead), marker(dhead);
    // The result arrays hold the links of the degree lists while the ordering runs. A negative
    // forward link is the number of an eliminated node, and the last step turns both arrays into
    // the two permutations.
    i4* fwd = r.iperm.data();
    i4* bwd = r.perm.data();
    auto F = [&](i4 i) -> i4& { return fwd[i - 1]; };
    auto B = [&](i4 i) -> i4& { return bwd[i - 1]; };
    auto H = [&](i4 d) -> i4& { return dhead[static_cast<std::size_t>(d - 1)]; };
    mmd_init(n, g.pe.data(), g.iw.data(), dhead.data(), fwd, bwd, qsize.data(), llist.data(), marker.data());
    i4 num = 1;
    for (i4 nx = H(1); nx > 0;) {
        const i4 node = nx;
        // The next node is read before the link is overwritten by the number; the other way round
        // the rest of the list would be lost.
        nx = F(node);
        // The largest mark stays through the resets further down, so a numbered node keeps looking
        // visited to later searches.
        marker[static_cast<std::size_t>(node - 1)] = max_tag;
        F(node) = -num++;
    }
    if (num <= n) {
        i4 tag = 1, mdeg = 2;
        // The nodes of list 1 are numbered, and the head must not lead to them any more when the
        // search for the minimum returns to this list.
        H(1) = 0;
        for (bool done = false; !done;) {
            while (mdeg <= n && H(mdeg) <= 0) ++mdeg;
            const i4 limit = mdeg + delta;
            i4 ehead = 0;
            for (;;) {
                // Above n there is no list to read, so the degree is tested before the head is
                // taken; the step then ends when the limit is passed.
                const i4 node = mdeg <= n ? H(mdeg) : 0;
                if (node <= 0) {
                    if (++mdeg > limit) break;
                    continue;
                }
                const i4 next = F(node);
                H(mdeg) = next;
                // A negative backward link marks the head of a list and names the list: with mdeg
                // = 4 the new head gets -4. An unlinking step can tell from the sign whether to
                // change a neighbour or a head.
                if (next > 0) B(next) = -mdeg;
                F(node) = -num;
                r.bound += mdeg + qsize[static_cast<std::size_t>(node - 1)] - 2;
                if (num + qsize[static_cast<std::size_t>(node - 1)] > n) {
                    done = true;
                    break;
                }
                // Each elimination needs a fresh tag. When the tags run out, counting restarts at
                // 1 and ordinary marks are cleared, since an old mark equal to a new tag would
                // hide a node from the search.
                if (++tag >= max_tag) {
                    tag = 1;
                    for (i4& m : marker)
                        if (m < max_tag) m = 0;
                }
                mmd_eliminate(node, g.pe.data(), g.iw.data(), dhead.data(), fwd, bwd, qsize.data(), llist.data(),
                              marker.data(), max_tag, tag);
                num += qsize[static_cast<std::size_t>(node - 1)];
                // Links the eliminated nodes of this step, newest first, which is the list the
                // degree update walks through.
                llist[static_cast<std::size_t>(node - 1)] = ehead;
                ehead = node;
                if (delta < 0) break;
            }
            if (done || num > n) break;
            mmd_update(ehead, n, g.pe.data(), g.iw.data(), delta, mdeg, dhead.data(), fwd, bwd, qsize.data(),
                       llist.data(), marker.data(), max_tag, tag);
        }
    }
    // Merged nodes have no number of their own yet. This step gives them places after their
    // representatives and leaves the final pair in the arrays that held the links.
    mmd_number(n, bwd, fwd, qsize.data());
    return r;
}

}  // namespace

TEST(KoltMmd, StandAloneStepsGiveTheSameOrder) {
    i4 ncase = 0;
    for (const Pattern& p : mmd_cases()) {
        ++ncase;
        for (i4 delta : {0, -1, 3})
            for (i4 form = 0; form < 2; ++form) {
                // Two forms suffice here, plain and with repeated entries: the small tag limit is
                // tested with the complete kernel above.
                RawGraph g = raw_graph(p, form == 1 ? 3 : 0, 0, static_cast<std::uint32_t>(ncase));
                RefMmd ref(p.n, g.pe, g.iw, delta);
                const MmdRun got = mmd_by_steps(p.n, g, delta, 2147483647);
                SCOPED_TRACE(testing::Message() << "case " << ncase << " delta " << delta << " form " << form);
                EXPECT_EQ(got.perm, ref.perm);
                EXPECT_EQ(got.iperm, ref.iperm);
                EXPECT_EQ(got.bound, ref.bound);
            }
    }
}

namespace {
struct Classic {
    // fptr points to the values of a column and sptr to its row subscripts in sub. They are
    // separate because columns may share subscripts while their values are distinct.
    std::vector<i4> fptr, sptr, sub;
    i4 size = 0, bound = 0, flag = 0;
};
Classic classic_symbolic(const Pattern& p, const std::vector<i4>& perm, i4 capacity) {
    Graph g = graph_of(p);
    const i4 n = p.n;
    std::vector<i4> iperm(static_cast<std::size_t>(n)), w1(static_cast<std::size_t>(n)), w2(static_cast<std::size_t>(n)),
        w3(static_cast<std::size_t>(n));
    kolt_invert_perm(n, perm.data(), iperm.data());
    Classic c;
    c.fptr.assign(static_cast<std::size_t>(n) + 1, 0);
    c.sptr.assign(static_cast<std::size_t>(n) + 1, 0);
    // At least one element, so that a capacity of zero still gives the routine a valid address.
    c.sub.assign(static_cast<std::size_t>(std::max(capacity, 1)), 0);
    // Works in both directions: on entry the room in sub, on return the places used.
    c.bound = capacity;
    c.flag = symbolic_fact_compressed(n, g.pe.data(), g.iw.data(), perm.data(), iperm.data(), c.fptr.data(), c.size,
                                      c.sptr.data(), c.sub.data(), c.bound, w1.data(), w2.data(), w3.data());
    return c;
}
}  // namespace

TEST(KoltClassic, SymbolicWorkedCases) {
    Classic full = classic_symbolic(test::kolt::from_edges(3, {{1, 2}, {1, 3}, {2, 3}}), {1, 2, 3}, 10);
    EXPECT_EQ(full.flag, 0);
    // The columns of a full factor of order 3 have 2, 1 and 0 elements below the diagonal. Column
    // 1 needs subscripts 2 and 3, and column 2 reuses the 3, so it starts at place 2 of sub and
    // two subscripts serve three values.
    EXPECT_EQ(full.fptr, (std::vector<i4>{1, 3, 4, 4}));
    EXPECT_EQ(full.sptr[1], 2);
    EXPECT_EQ(full.size, 3);
    EXPECT_EQ(full.bound, 2);
    Classic diag = classic_symbolic(test::kolt::from_edges(3, {}), {1, 2, 3}, 10);
    EXPECT_EQ(diag.fptr, (std::vector<i4>{1, 1, 1, 1}));
    EXPECT_EQ(diag.size, 0);
    EXPECT_EQ(diag.bound, 0);
    // The same graph needs two subscripts and gets room for one, which is reported through the
    // flag.
    EXPECT_EQ(classic_symbolic(test::kolt::from_edges(3, {{1, 2}, {1, 3}, {2, 3}}), {1, 2, 3}, 1).flag, 1);
}

TEST(KoltClassic, MmdBoundIsEnoughAndFactorMatchesDense) {
    for (std::uint32_t seed : {41u, 42u, 43u}) {
        Pattern p = test::kolt::random_pattern(80, 0.05, seed);
        Graph g = graph_of(p);
        const i4 n = p.n;
        std::vector<i4> perm(static_cast<std::size_t>(n)), iperm(static_cast<std::size_t>(n));
        // The bound of the ordering is used as the capacity without any margin, so a bound that is
        // too low fails at the flag below.
        const i4 bound = mmd_order_i4(n, g.pe.data(), g.iw.data(), perm.data(), iperm.data(), 0);
        Classic c = classic_symbolic(p, perm, bound);
        ASSERT_EQ(c.flag, 0);
        auto d = test::kolt::dense_symbolic(p, perm);
        // The reference counts the diagonal and the compressed form does not, so the totals differ
        // by n and the column counts by one.
        EXPECT_EQ(c.size, d.L0 - n);
        for (i4 j = 1; j <= n; ++j) {
            const i4 cnt = c.fptr[j] - c.fptr[j - 1];
            ASSERT_EQ(cnt, d.colcount[j] - 1);
            // The first reference row of a column is the diagonal, hence the shift by one on that
            // side.
            for (i4 t = 0; t < cnt; ++t) EXPECT_EQ(c.sub[c.sptr[j - 1] - 1 + t], d.rows[j][t + 1]);
        }
        // numeric: diagonally dominant matrix on the pattern, against dense Cholesky
        std::vector<double> A(static_cast<std::size_t>(n * n), 0.0);
        auto at = [&](i4 i, i4 j) -> double& { return A[static_cast<std::size_t>((i - 1) + (j - 1) * n)]; };
        std::mt19937 gen(seed);
        for (i4 i = 1; i <= n; ++i) at(i, i) = 10.0;
        for (i4 i = 1; i <= n; ++i)
            for (i4 k = p.ia[i - 1]; k < p.ia[i]; ++k) {
                const i4 j = p.ja[k - 1];
                if (j == i) continue;
                const double v = -0.5 - (gen() % 100) / 200.0;
                // Entries go to their factor positions in both triangles, so the dense matrix is
                // the permuted one and can be compared with the factor directly. The values lie
                // between -0.995 and -0.5.
                at(iperm[i - 1], iperm[j - 1]) = at(iperm[j - 1], iperm[i - 1]) = v;
            }
        std::vector<r4> vals(static_cast<std::size_t>(std::max(c.size, 1))), dg(static_cast<std::size_t>(n)), sum(static_cast<std::size_t>(n));
        std::vector<i4> l1(static_cast<std::size_t>(n)), l2(static_cast<std::size_t>(n));
        for (i4 j = 1; j <= n; ++j) {
            dg[j - 1] = static_cast<r4>(at(j, j));
            // The place in the column is the same for the value and its subscript, but the starts
            // differ. In a full factor of order 3 the value of column 2 is at 3 and its subscript
            // at 2.
            for (i4 q = c.fptr[j - 1]; q < c.fptr[j]; ++q) vals[q - 1] = static_cast<r4>(at(c.sub[c.sptr[j - 1] - 1 + q - c.fptr[j - 1]], j));
        }
        ASSERT_EQ(numeric_fact_single(n, c.fptr.data(), vals.data(), c.sptr.data(), c.sub.data(), dg.data(), l1.data(),
                                      l2.data(), sum.data()), 0);
        // dense Cholesky of the permuted matrix
        for (i4 j = 1; j <= n; ++j) {
            // Subtracts the finished columns to the left, then scales by the root of the pivot.
            // Only the lower triangle is worked on, and it holds the factor afterwards.
            for (i4 k = 1; k < j; ++k)
                for (i4 i = j; i <= n; ++i) at(i, j) -= at(i, k) * at(j, k);
            const double djj = std::sqrt(at(j, j));
            for (i4 i = j; i <= n; ++i) at(i, j) /= djj;
        }
        for (i4 j = 1; j <= n; ++j) {
            // The routine works in single precision against a double precision reference, which
            // sets the tolerance.
            EXPECT_NEAR(dg[j - 1], at(j, j), 1e-4);
            for (i4 q = c.fptr[j - 1]; q < c.fptr[j]; ++q)
                EXPECT_NEAR(vals[q - 1], at(c.sub[c.sptr[j - 1] - 1 + q - c.fptr[j - 1]], j), 1e-4);
        }
    }
    // a zero pivot in column 2
    std::vector<i4> fptr = {1, 2, 2}, sptr = {1, 1, 1}, sub = {2}, l1(2), l2(2);
    std::vector<r4> vals = {1.0f}, dg = {1.0f, 1.0f}, sum(2);
    EXPECT_EQ(numeric_fact_single(2, fptr.data(), vals.data(), sptr.data(), sub.data(), dg.data(), l1.data(), l2.data(), sum.data()), 1);
    EXPECT_EQ(dg[0], 1.0f);
    // a counter passed in takes the operations; the process default is left alone
    const double before = operation_count();
    double mine = 0.0;
    std::vector<r4> v2 = {0.5f}, d2 = {1.0f, 1.0f};
    // With 0.5 off the diagonal the second pivot is 1 - 0.25 = 0.75, so this factorization
    // completes and has operations to count.
    EXPECT_EQ(numeric_fact_single(2, fptr.data(), v2.data(), sptr.data(), sub.data(), d2.data(), l1.data(), l2.data(), sum.data(), mine), 0);
    EXPECT_GT(mine, 0.0);
    EXPECT_EQ(operation_count(), before);
}

namespace {
// The pre-pass needs the pattern as well as the graph built from it. kind is handed on unchanged,
// and ndense receives the number of rows set aside.
std::vector<i4> amdpre_perm(const Pattern& p, r8 factor, i4& ndense, i4 kind = 4) {
    Graph g = graph_of(p);
    std::vector<i4> perm(static_cast<std::size_t>(p.n)), iperm(static_cast<std::size_t>(p.n));
    amdpre_order<i4>(p.n, p.ia.data(), p.ja.data(), g.pe.data(), g.iw.data(), perm.data(), iperm.data(), factor, &ndense, 0, kind);
    EXPECT_TRUE(test::kolt::is_permutation(perm, iperm));
    return perm;
}
}  // namespace

// The graph-reduction unit: the worked cases of the pre-pass, both pointer widths, and
// reduce + AMD on the reduced graph + expand = the pre-pass ordering.
TEST(KoltAmdpre, ReductionUnit) {
    // redmap gives a node's number in the reduced graph, or 0 if it was set aside. In the first
    // case node 1 goes, nodes 2 to 5 become 1 to 4, and the one edge left, 2-3, becomes 1-2.
    struct Case {
        Pattern p;
        std::vector<i4> denselist, redmap;
        std::vector<i4> reduced_pe, reduced_iw;  // empty: no reduced graph checked
    };
    std::vector<std::pair<i4, i4>> nine;
    nine.push_back({1, 2});
    for (i4 k = 3; k <= 9; ++k) {
        nine.push_back({1, k});
        nine.push_back({2, k});
    }
    const std::vector<Case> cases = {
        {test::kolt::from_edges(5, {{1, 2}, {1, 3}, {1, 4}, {1, 5}, {2, 3}}), {1}, {0, 1, 2, 3, 4}, {1, 2, 3, 3, 3},
         {2, 1}},
        {test::kolt::from_edges(9, nine), {2, 1}, {0, 0, 1, 2, 3, 4, 5, 6, 7}, {1, 1, 1, 1, 1, 1, 1, 1}, {}},
    };
    for (const Case& c : cases) {
        const i4 n = c.p.n;
        Graph g = graph_of(c.p);
        // The copies are made before the first call, because the reduction writes the smaller
        // graph over the one it was given.
        std::vector<i8> pe8(g.pe.begin(), g.pe.end());
        std::vector<i4> iw8 = g.iw;
        std::vector<i4> redmap(n), dl(n), redmap8(n), dl8(n);
        i4 nd = -1, ns = -1, nd8 = -1, ns8 = -1;
        reduce_dense_rows_i4(n, c.p.ia.data(), c.p.ja.data(), g.pe.data(), g.iw.data(), redmap.data(), dl.data(), 1.0, &nd,
                             &ns);
        reduce_dense_rows_i4to8(n, c.p.ia.data(), c.p.ja.data(), pe8.data(), iw8.data(), redmap8.data(), dl8.data(), 1.0,
                                &nd8, &ns8);
        // dl has room for n nodes, of which the first nd are set.
        EXPECT_EQ(std::vector<i4>(dl.begin(), dl.begin() + nd), c.denselist);
        EXPECT_EQ(redmap, c.redmap);
        EXPECT_EQ(ns, n - nd);
        EXPECT_EQ(nd8, nd);
        EXPECT_EQ(ns8, ns);
        EXPECT_EQ(redmap8, redmap);
        // The reduced graph has ns nodes and so ns + 1 pointers; what lies behind them is left
        // over from the full graph.
        for (i4 k = 0; k <= ns; ++k) EXPECT_EQ(pe8[k], g.pe[k]);
        if (!c.reduced_pe.empty()) {
            EXPECT_EQ(std::vector<i4>(g.pe.begin(), g.pe.begin() + ns + 1), c.reduced_pe);
            EXPECT_EQ(std::vector<i4>(g.iw.begin(), g.iw.begin() + (g.pe[ns] - 1)), c.reduced_iw);
        }
    }
    // the split steps give the pre-pass's order
    for (const Pattern& p : {test::kolt::mme(300, 21), test::kolt::random_pattern(80, 0.1, 4)}) {
        for (r8 factor : {1.0, 0.3}) {
            i4 nd_ref = 0;
            const std::vector<i4> want = amdpre_perm(p, factor, nd_ref);
            Graph g = graph_of(p);
            const i4 n = p.n;
            std::vector<i4> redmap(n), dl(n), perm(n), iperm(n);
            i4 nd = 0, ns = 0;
            reduce_dense_rows_i4(n, p.ia.data(), p.ja.data(), g.pe.data(), g.iw.data(), redmap.data(), dl.data(), factor,
                                 &nd, &ns);
            EXPECT_EQ(nd, nd_ref);
            // Either part may be missing: with all rows dense there is no graph to order, and with
            // none dense the reduced order is already the full one.
            if (ns > 0) amd_order_i4(ns, g.pe.data(), g.iw.data(), perm.data(), iperm.data());
            if (nd > 0) expand_reduced_order(n, redmap.data(), dl.data(), perm.data(), iperm.data(), nd, ns);
            EXPECT_EQ(perm, want) << factor;
            EXPECT_TRUE(test::kolt::is_permutation(perm, iperm));
        }
    }
}

TEST(KoltAmdpre, WorkedOrders) {
    i4 nd = -1;
    Pattern five = test::kolt::from_edges(5, {{1, 2}, {1, 3}, {1, 4}, {1, 5}, {2, 3}});
    // Without node 1, nodes 4 and 5 have no neighbours and come first, then the pair 2 and 3, and
    // the dense node goes last.
    EXPECT_EQ(amdpre_perm(five, 1.0, nd), (std::vector<i4>{4, 5, 2, 3, 1}));
    EXPECT_EQ(nd, 1);
    EXPECT_EQ(amdpre_perm(five, 1.0, nd, 8), (std::vector<i4>{4, 5, 2, 3, 1}));
    std::vector<std::pair<i4, i4>> e = {{1, 2}};
    for (i4 r = 3; r <= 9; ++r) {
        e.push_back({1, r});
        e.push_back({2, r});
    }
    Pattern nine = test::kolt::from_edges(9, e);
    // Nodes 1 and 2 are joined to each other and to the other seven. Both factors set them aside,
    // which leaves seven nodes without edges in their natural order.
    for (r8 f : {1.0, 0.0}) {
        EXPECT_EQ(amdpre_perm(nine, f, nd), (std::vector<i4>{3, 4, 5, 6, 7, 8, 9, 1, 2}));
        EXPECT_EQ(nd, 2);
    }
    // no dense row: the plain AMD order
    Pattern g = test::kolt::grid(8, 2);
    // With a factor this high no row counts as dense, so the pre-pass must not change the order at
    // all.
    EXPECT_EQ(amdpre_perm(g, 100.0, nd), amd_perm(g));
    EXPECT_EQ(nd, 0);
    // a repeated entry may not overrun the buckets
    std::vector<i4> ia = {1, 5, 6, 7}, ja = {2, 2, 2, 3, 2, 3};
    std::vector<i4> pe(4), iw(10), perm(3), iperm(3);
    build_graph_i4(3, ia.data(), ja.data(), pe.data(), iw.data(), 10);
    amdpre_order<i4>(3, ia.data(), ja.data(), pe.data(), iw.data(), perm.data(), iperm.data(), 0.0, &nd);
    EXPECT_TRUE(test::kolt::is_permutation(perm, iperm));
}

TEST(KoltAmdpre, DriverRecordsDenseRows) {
    // a grid plus one row joined to everything
    Pattern g = test::kolt::grid(10, 2);
    std::vector<std::pair<i4, i4>> e;
    // The grid's edges are taken over without the diagonal entries; the extra node n + 1 is then
    // joined to the whole grid.
    for (i4 i = 1; i <= g.n; ++i)
        for (i4 k = g.ia[i - 1]; k < g.ia[i]; ++k)
            if (g.ja[k - 1] != i) e.push_back({i, g.ja[k - 1]});
    for (i4 i = 1; i <= g.n; ++i) e.push_back({i, g.n + 1});
    Pattern p = test::kolt::from_edges(g.n + 1, e);
    kolt_state st;
    ASSERT_EQ(kolt_order_i4(p.n, p.ia.data(), p.ja.data(), 5, nullptr, nullptr, 0, st), 0);
    // The count of rows set aside is stored in the state along with the method, so it can be read
    // after the ordering.
    EXPECT_EQ(st.iparm(slot::ndense), 1);
    EXPECT_EQ(st.iparm(48), 5);
}

TEST(KoltAmf, WorkedOrdersAndFill) {
    // Same frame as amd_perm, with the approximate minimum fill kernel; the wide form changes the
    // width of the pointers alone.
    auto amf_perm = [](const Pattern& p, bool wide) {
        Graph g = graph_of(p);
        std::vector<i4> perm(static_cast<std::size_t>(p.n)), iperm(static_cast<std::size_t>(p.n));
        if (wide) {
            std::vector<i8> pe8(g.pe.begin(), g.pe.end());
            amf_order_i8(p.n, pe8.data(), g.iw.data(), perm.data(), iperm.data());
        } else {
            amf_order_i4(p.n, g.pe.data(), g.iw.data(), perm.data(), iperm.data());
        }
        EXPECT_TRUE(test::kolt::is_permutation(perm, iperm));
        return perm;
    };
    // The star separates this kernel from AMD: the leaves 2 and 3 follow 4 in increasing order
    // here, while AMD gives 4, 3, 2, 1.
    struct Case { i4 n; std::vector<std::pair<i4, i4>> e; std::vector<i4> perm; } cases[] = {
        {3, {}, {1, 2, 3}},
        {2, {{1, 2}}, {1, 2}},
        {3, {{1, 2}, {2, 3}}, {3, 1, 2}},
        {4, {{1, 2}, {1, 3}, {1, 4}}, {4, 2, 3, 1}},
        {4, {{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}}, {1, 2, 3, 4}},
        {1, {}, {1}},
    };
    for (auto& c : cases) {
        Pattern p = test::kolt::from_edges(c.n, c.e);
        EXPECT_EQ(amf_perm(p, false), c.perm);
        EXPECT_EQ(amf_perm(p, true), c.perm);
    }
    Pattern g = test::kolt::grid(14, 2);
    std::vector<i4> nat(static_cast<std::size_t>(g.n));
    std::iota(nat.begin(), nat.end(), 1);
    const i8 amf_fill = test::kolt::dense_symbolic(g, amf_perm(g, false)).L0;
    EXPECT_LT(amf_fill, test::kolt::dense_symbolic(g, nat).L0);
    // The two heuristics may win or lose against each other on one graph, so the test allows 30
    // percent more fill than AMD.
    EXPECT_LT(static_cast<double>(amf_fill), 1.3 * static_cast<double>(test::kolt::dense_symbolic(g, amd_perm(g)).L0));
    EXPECT_EQ(amf_perm(g, false), amf_perm(g, true));
    kolt_state st;
    ASSERT_EQ(kolt_order_i4(g.n, g.ia.data(), g.ja.data(), 3, nullptr, nullptr, 0, st), 0);
}

TEST(KoltQamd, WorkedOrdersAndFill) {
    auto qamd_perm = [](const Pattern& p, bool wide) {
        Graph g = graph_of(p);
        std::vector<i4> perm(static_cast<std::size_t>(p.n)), iperm(static_cast<std::size_t>(p.n));
        if (wide) {
            std::vector<i8> pe8(g.pe.begin(), g.pe.end());
            qamd_order_i8(p.n, pe8.data(), g.iw.data(), perm.data(), iperm.data());
        } else {
            qamd_order_i4(p.n, g.pe.data(), g.iw.data(), perm.data(), iperm.data());
        }
        EXPECT_TRUE(test::kolt::is_permutation(perm, iperm));
        return perm;
    };
    // Ties fall differently from AMD: a single edge gives 2, 1, and in the complete graph on four
    // nodes node 1 is last instead of first.
    struct Case { i4 n; std::vector<std::pair<i4, i4>> e; std::vector<i4> perm; } cases[] = {
        {3, {}, {1, 2, 3}},
        {1, {}, {1}},
        {2, {{1, 2}}, {2, 1}},
        {3, {{1, 3}}, {2, 1, 3}},
        {3, {{1, 2}, {2, 3}}, {3, 1, 2}},
        {4, {{1, 2}, {1, 3}, {1, 4}}, {4, 3, 2, 1}},
        {4, {{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}}, {2, 3, 4, 1}},
    };
    for (auto& c : cases) {
        Pattern p = test::kolt::from_edges(c.n, c.e);
        EXPECT_EQ(qamd_perm(p, false), c.perm);
        EXPECT_EQ(qamd_perm(p, true), c.perm);
    }
    // quasi-dense rows: a grid with a few rows joined to many others
    Pattern g = test::kolt::grid(14, 2);
    std::vector<std::pair<i4, i4>> e;
    for (i4 i = 1; i <= g.n; ++i)
        for (i4 k = g.ia[i - 1]; k < g.ia[i]; ++k)
            if (g.ja[k - 1] != i) e.push_back({i, g.ja[k - 1]});
    // Three rows are joined to every second node of the grid, which makes them long but not full.
    for (i4 r : {5, 77, 150})
        for (i4 j = 1; j <= g.n; j += 2) e.push_back({r, j});
    Pattern q = test::kolt::from_edges(g.n, e);
    std::vector<i4> nat(static_cast<std::size_t>(q.n));
    std::iota(nat.begin(), nat.end(), 1);
    const i8 fill = test::kolt::dense_symbolic(q, qamd_perm(q, false)).L0;
    EXPECT_LT(fill, test::kolt::dense_symbolic(q, nat).L0);
    EXPECT_LT(static_cast<double>(fill), 1.3 * static_cast<double>(test::kolt::dense_symbolic(q, amd_perm(q)).L0));
    EXPECT_EQ(qamd_perm(q, false), qamd_perm(q, true));
    // The helper's permutation check is the test for these two graphs.
    for (std::uint32_t seed : {51u, 52u}) qamd_perm(test::kolt::random_pattern(150, 0.05, seed), false);
    kolt_state st;
    ASSERT_EQ(kolt_order_i4(q.n, q.ia.data(), q.ja.data(), 2, nullptr, nullptr, 0, st), 0);
}

TEST(KoltMetis, RolesOfThePairOnA3dGrid) {
    Pattern g = test::kolt::grid(9, 3);
    Graph gr = graph_of(g);
    std::vector<i4> perm(static_cast<std::size_t>(g.n)), iperm(static_cast<std::size_t>(g.n));
    // METIS takes its defaults when the first option is zero, and the 1 in the call tells it that
    // the arrays are numbered from one.
    std::vector<i4> opts(8, 0);
    auto r = kx::test::run_captured([&] { METIS_NodeND(g.n, gr.pe.data(), gr.iw.data(), 1, opts.data(), perm.data(), iperm.data()); });
    ASSERT_TRUE(test::kolt::is_permutation(perm, iperm));
    // Without the library the substitute prints its caution and returns the natural order. The
    // fill comparisons would then fail for no fault of the solver, so the test ends here.
    if (!metis_available()) {
        EXPECT_EQ(r.out, "Caution: You actually use a dummy subroutine for METIS_NodeND.\n");
        EXPECT_EQ(perm[4], 5);
        return;
    }
    // Nested dissection numbers separators last: perm (new-to-old) must fill far less
    // than the natural order, and less than iperm read in the wrong role.
    std::vector<i4> nat(static_cast<std::size_t>(g.n));
    std::iota(nat.begin(), nat.end(), 1);
    const i8 nd = test::kolt::dense_symbolic(g, perm).L0;
    // The factor 3/4 leaves no doubt that the order reduces fill. The comparison with iperm is
    // what fails if the two output arrays change places.
    EXPECT_LT(nd, test::kolt::dense_symbolic(g, nat).L0 * 3 / 4);
    EXPECT_LT(nd, test::kolt::dense_symbolic(g, iperm).L0);
    kolt_state st;
    ASSERT_EQ(kolt_order_i4(g.n, g.ia.data(), g.ja.data(), 0, nullptr, nullptr, 0, st), 0);
    EXPECT_EQ(st.iparm(48), 0);
}

namespace {
// All work arrays come from here. The bound starts at -1, so a kernel that does not set it is
// noticed by tests that expect 0 or more.
std::vector<i4> qmd_perm(const Pattern& p, i4* bound = nullptr, std::vector<i4>* iperm_out = nullptr) {
    Graph g = graph_of(p);
    const auto n = static_cast<std::size_t>(p.n);
    std::vector<i4> perm(n), iperm(n), deg(n), mark(n), rs(n), ns(n), qs(n), ql(n);
    i4 b = -1;
    qmd_order(p.n, g.pe.data(), g.iw.data(), perm.data(), iperm.data(), deg.data(), mark.data(), rs.data(), ns.data(),
              qs.data(), ql.data(), b);
    if (bound) *bound = b;
    if (iperm_out) *iperm_out = iperm;
    EXPECT_TRUE(test::kolt::is_permutation(perm, iperm));
    return perm;
}
}  // namespace

TEST(KoltQmd, WorkedOrders) {
    // The bound adds up the degrees at elimination: 3 + 2 + 1 = 6 for the complete graph on four
    // nodes. The star has distinct perm and iperm, so it also shows which array is which: node 1
    // is third in perm, and iperm(1) is 3.
    struct Case { i4 n; std::vector<std::pair<i4, i4>> e; std::vector<i4> perm, iperm; i4 bound; } cases[] = {
        {3, {}, {1, 2, 3}, {1, 2, 3}, 0},
        {3, {{1, 2}, {2, 3}}, {1, 2, 3}, {1, 2, 3}, 2},
        {4, {{1, 2}, {1, 3}, {1, 4}}, {2, 3, 1, 4}, {3, 1, 2, 4}, 3},
        {4, {{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}}, {1, 4, 3, 2}, {1, 4, 3, 2}, 6},
    };
    for (auto& c : cases) {
        i4 bound = -1;
        std::vector<i4> iperm;
        EXPECT_EQ(qmd_perm(test::kolt::from_edges(c.n, c.e), &bound, &iperm), c.perm);
        EXPECT_EQ(iperm, c.iperm);
        EXPECT_EQ(bound, c.bound);
    }
    i4 bound = -1;
    // An empty graph must return before touching the arrays, which are null here.
    qmd_order(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, bound);
    EXPECT_EQ(bound, 0);
}

TEST(KoltQmd, FillAgainstDenseElimination) {
    // Every pivot's degree is exact, so the bound never exceeds the strictly lower part of
    // the factor, and the fill is that of a minimum-degree order (below natural, near MMD).
    std::vector<Pattern> cases = {test::kolt::grid(12, 2), test::kolt::grid(5, 3), test::kolt::random_pattern(200, 0.03, 41u),
                                  test::kolt::random_pattern(150, 0.08, 42u)};
    for (const Pattern& p : cases) {
        i4 bound = -1;
        const auto perm = qmd_perm(p, &bound);
        const i8 L0 = test::kolt::dense_symbolic(p, perm).L0;
        std::vector<i4> nat(static_cast<std::size_t>(p.n));
        std::iota(nat.begin(), nat.end(), 1);
        EXPECT_LE(bound, L0 - p.n);
        EXPECT_GT(bound, 0);
        EXPECT_LT(L0, test::kolt::dense_symbolic(p, nat).L0);
        // The comparison uses delta -1, one node per step, because this kernel also has its
        // degrees up to date at each pivot.
        EXPECT_LT(static_cast<double>(L0), 1.25 * static_cast<double>(test::kolt::dense_symbolic(p, mmd_perm(p, -1)).L0));
    }
}

TEST(KoltMetis, EightBytePlaceholdersGiveTheIdentity) {
    std::vector<i8> perm(4, 0), iperm(4, 0), none(5, 0);
    const std::vector<i8> id = {1, 2, 3, 4};
    // The placeholder says that it is not available but still fills both arrays with the identity,
    // so a caller that goes on has a valid ordering. GENMMD8 below also raises its flag.
    auto r = kx::test::run_captured([&] { METIS_NodeND8(4, none.data(), none.data(), perm.data(), iperm.data()); });
    EXPECT_EQ(r.out, "ERROR: METIS_NodeND8 is not implemented yet.\n");
    EXPECT_EQ(perm, id);
    EXPECT_EQ(iperm, id);
    i8 flag = 0;
    perm.assign(4, 0);
    iperm.assign(4, 0);
    r = kx::test::run_captured([&] { GENMMD8(4, none.data(), none.data(), perm.data(), iperm.data(), 0, &flag); });
    EXPECT_EQ(r.out, "ERROR: GENMMD8 is not implemented yet.\n");
    EXPECT_EQ(perm, id);
    EXPECT_EQ(iperm, id);
    EXPECT_EQ(flag, 1);
}

TEST(KoltOrderDriver, KernelsInTheGraphsWorkspaceGiveTheWrappersOrders) {
    // The 4-byte driver runs the AMD family inside the block its graph was built in; the
    // 8-byte driver copies the graph into the wrappers' private workspace.  Both postorder
    // the same kernel order, so the pairs must agree (the wrappers' own order is checked
    // against worked cases elsewhere).
    const Pattern cases[] = {test::kolt::random_pattern(300, 0.02, 21u), test::kolt::grid(9, 3), test::kolt::mme(1500, 5u),
                             test::kolt::mme(400, 6u, 3), test::kolt::from_edges(5, {{1, 2}, {1, 2}, {2, 3}, {4, 5}})};
    for (const Pattern& p : cases)
        for (i4 method : {1, 2, 3}) {
            // Two states are needed, since a state that holds an ordering refuses a second one.
            kolt_state st4, st8;
            std::vector<i8> ia8(p.ia.begin(), p.ia.end());
            ASSERT_EQ(kolt_order_i4(p.n, p.ia.data(), p.ja.data(), method, nullptr, nullptr, 0, st4), 0);
            ASSERT_EQ(kolt_order_i8(p.n, ia8.data(), p.ja.data(), method, nullptr, nullptr, 0, st8), 0);
            // The orders are compared exactly, so a list overwritten by tight or shared workspace
            // would show up even if the result were still a permutation.
            EXPECT_EQ(*st4.perm, *st8.perm) << "method " << method << ", n " << p.n;
            EXPECT_EQ(*st4.iperm, *st8.iperm);
        }
}

TEST(KoltOrderDriver, OriginalDenseRowVariantAndObsoleteSizeRoutine) {
    Pattern p = test::kolt::grid(4, 2);
    kolt_state st;
    // The message appears at verbosity 0, and the return code is that of the other unavailable
    // methods.
    auto r = kx::test::run_captured([&] { EXPECT_EQ(kolt_order_i4(p.n, p.ia.data(), p.ja.data(), 11, nullptr, nullptr, 0, st), 6); });
    EXPECT_EQ(r.out, "original amdpre:\nNot supported in this version.\n");
    EXPECT_FALSE(st.perm);
    r = kx::test::run_captured([&] { get_size_for_graph(p.n, 10); });
    // The routine ends the program; the capture turns this into a flag and the exit status, so the
    // test can continue.
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("This function (get_size_for_graph) is obsolete.\n"
                         "You have to use new function [get_size_for_graph_robust(n,ia,ja) ].\n"),
              std::string::npos);
}

namespace {
// The quasi-dense kernel on plain arrays of width I (sizes: empty for unit sizes).
template <class I>
std::vector<i4> qamd_arrays(const Pattern& p, I total_weight, I variant, I threshold_switch,
                            const std::vector<I>& sizes = {}) {
    Graph g = graph_of(p);
    const I n = p.n;
    // The last pointer is the first free place in iw, one behind the lists.
    const I pfree0 = g.pe[static_cast<std::size_t>(n)];
    // The kernel needs free room behind the lists. The hub graph below has 73 edges, so 146
    // entries and pfree0 = 147; the room is the larger of 147 + 80 = 227 and 183.
    const I iwlen = static_cast<I>(std::max<i8>(pfree0 + 2 * i8{n}, static_cast<i8>(1.25 * pfree0)));
    std::vector<I> pe(g.pe.begin(), g.pe.begin() + n), len(static_cast<std::size_t>(n)), iw(static_cast<std::size_t>(iwlen), 0);
    // The kernel takes a start and a length for each node instead of n + 1 pointers, so the
    // lengths come from the differences.
    for (I i = 0; i < n; ++i) len[static_cast<std::size_t>(i)] = g.pe[static_cast<std::size_t>(i) + 1] - g.pe[static_cast<std::size_t>(i)];
    std::copy(g.iw.begin(), g.iw.begin() + (pfree0 - 1), iw.begin());
    std::vector<I> sv(static_cast<std::size_t>(n), 0), iperm(sv), perm(sv), dc(sv), deg(sv), dh(sv), dl(sv), wm(sv);
    // A first size of -1 tells the kernel to use unit sizes. Given sizes are copied in whole, and
    // their sum has to fit total_weight.
    if (sizes.empty()) sv[0] = -1; else sv = sizes;
    I pfree = pfree0, ncomp = 0;
    if constexpr (sizeof(I) == 4)
        qamd_kernel_i4(total_weight, variant, threshold_switch, dc.data(), n, iwlen, pe.data(), pfree, len.data(),
                       iw.data(), sv.data(), iperm.data(), perm.data(), ncomp, deg.data(), dh.data(), dl.data(), wm.data());
    else
        qamd_kernel_i8(total_weight, variant, threshold_switch, dc.data(), n, iwlen, pe.data(), pfree, len.data(),
                       iw.data(), sv.data(), iperm.data(), perm.data(), ncomp, deg.data(), dh.data(), dl.data(), wm.data());
    std::vector<i4> out(perm.begin(), perm.end()), inv(iperm.begin(), iperm.end());
    EXPECT_TRUE(test::kolt::is_permutation(out, inv));
    return out;
}
// The reference for the kernel runs: the same graph through the public wrapper, which chooses its
// own arguments and workspace.
std::vector<i4> qamd_wrapper(const Pattern& p) {
    Graph g = graph_of(p);
    std::vector<i4> perm(static_cast<std::size_t>(p.n)), iperm(perm);
    qamd_order_i4(p.n, g.pe.data(), g.iw.data(), perm.data(), iperm.data());
    return perm;
}
// A hub joined to 35 of 40 nodes on a path: above the list-length threshold, not full.
Pattern hub_on_path() {
    std::vector<std::pair<i4, i4>> e;
    // The hub has degree 35 and is not joined to nodes 37 to 40, so a rule that sets aside full
    // rows alone would pass it over.
    for (i4 k = 2; k <= 36; ++k) e.push_back({1, k});
    for (i4 k = 2; k < 40; ++k) e.push_back({k, k + 1});
    return test::kolt::from_edges(40, e);
}
}  // namespace

// The kernel with the wrappers' arguments is the wrappers' order, in both widths; unit
// sizes given explicitly change nothing; the other modes give valid orders.
TEST(KoltQamd, KernelModes) {
    const std::vector<Pattern> graphs = {test::kolt::mme(300, 31), test::kolt::grid(8, 2), hub_on_path(),
                                         test::kolt::random_pattern(120, 0.06, 32)};
    for (const Pattern& p : graphs) {
        const std::vector<i4> want = qamd_wrapper(p);
        // Total weight n, variant 2 and switch 1 are the wrappers' arguments. The runs after these
        // comparisons use other modes, whose orders may differ, so there the helper's permutation
        // check is the test.
        EXPECT_EQ(qamd_arrays<i4>(p, p.n, 2, 1), want);
        EXPECT_EQ(qamd_arrays<i8>(p, p.n, 2, 1), want);
        EXPECT_EQ(qamd_arrays<i4>(p, p.n, 2, 1, std::vector<i4>(static_cast<std::size_t>(p.n), 1)), want);
        qamd_arrays<i4>(p, p.n, 1, 1);   // rows set aside only at the start
        qamd_arrays<i4>(p, p.n, 2, 0);   // only rows adjacent to everything set aside
        qamd_arrays<i8>(p, p.n, 1, -3);
    }
    // given sizes: the path 1-2-3 with sizes (2, 1, 1), total weight 4: node 2 is fully
    // dense, nodes 3 and 1 are pivots; positions 2, 4, 1 are packed into (2, 3, 1)
    const Pattern path = test::kolt::from_edges(3, {{1, 2}, {2, 3}});
    // The total weight is the sum of the sizes, 2 + 1 + 1 = 4, and not the number of nodes.
    EXPECT_EQ(qamd_arrays<i4>(path, 4, 2, 1, {2, 1, 1}), (std::vector<i4>{3, 1, 2}));
    EXPECT_EQ(qamd_arrays<i8>(path, 4, 2, 1, {2, 1, 1}), (std::vector<i4>{3, 1, 2}));
    // the hub is set aside by the list lengths (threshold 34), not with the switch off: it
    // is ordered last only in the first case
    const Pattern hub = hub_on_path();
    EXPECT_EQ(qamd_arrays<i4>(hub, 40, 2, 1).back(), 1);
}

