// Elimination tree, postorder and the permuted adjacency structure.
#include <algorithm>
#include <new>
#include <vector>

#include "sparse/solver/ordering.hpp"
#include "sparse/solver/symbolic.hpp"

namespace kx::kolt {

namespace {
// put(lo, hi) for every stored off-diagonal entry of the pattern in the new numbering.
template <class IA, class F>
void for_each_permuted_pair(i4 n, const IA* ia, const i4* ja, const i4* iperm, F&& put) {
    // One call per stored entry, so an entry given twice, or in both triangles, yields its pair
    // twice. The walk order is fixed, which lets a counting pass and a filling pass see the same
    // pairs.
    for (i4 i = 1; i <= n; ++i) {
        const i4 a = iperm[i - 1];
        for (IA k = ia[i - 1]; k < ia[i]; ++k) {
            const i4 b = iperm[ja[k - 1] - 1];
            if (a != b) put(std::min(a, b), std::max(a, b));
        }
    }
}
}  // namespace

// Counts each row, turns the counts into row starts, then walks the pairs again to fill. Each pair
// lands in both its rows, so ja_adj needs two places per pair and PA must hold that total plus
// one. With the identity numbering and pairs (1,2), (1,3), ia_adj becomes 1,3,4,5 and ja_adj
// 2,3,1,1. Rows are not sorted.
template <class IA, class PA>
void permute_structure(i4 n, const IA* ia, const i4* ja, const i4* iperm, PA* ia_adj, i4* ja_adj) {
    ia_adj[0] = 1;
    if (n <= 0) return;
    std::vector<PA> cur(static_cast<std::size_t>(n) + 1, 0);
    auto pass = [&](auto&& put) { for_each_permuted_pair(n, ia, ja, iperm, put); };
    pass([&](i4 lo, i4 hi) { ++cur[lo]; ++cur[hi]; });
    for (i4 r = 1; r <= n; ++r) {
        ia_adj[r] = ia_adj[r - 1] + cur[r];
        // From here on cur(r) is the number of places already filled in row r, so the count must
        // be cleared.
        cur[r] = 0;
    }
    pass([&](i4 lo, i4 hi) {
        ja_adj[ia_adj[lo - 1] + cur[lo]++ - 1] = hi;
        ja_adj[ia_adj[hi - 1] + cur[hi]++ - 1] = lo;
    });
}

template <class PA>
void find_etree(i4 n, const PA* ia_adj, const i4* ja_adj, i4* parent) {
    std::vector<i4> ancestor(static_cast<std::size_t>(n) + 1);
    find_etree_in<PA>(n, ia_adj, ja_adj, parent, ancestor.data());
}

// Row j joins the subtrees of its smaller neighbours under j. If row 2 lists 1 and row 3 lists 1,
// then parent(1) = 2; for j = 3 the climb goes from 1 to 2, finds no ancestor there and sets
// parent(2) = 3. The caller supplies n+1 places in ancestor, which is indexed from 1.
template <class PA>
void find_etree_in(i4 n, const PA* ia_adj, const i4* ja_adj, i4* parent, i4* ancestor) {
    // ancestor[j] is set when row j is reached; rows below j read only rows set before
    for (i4 j = 1; j <= n; ++j) {
        parent[j - 1] = 0;
        ancestor[j] = 0;
        for (PA k = ia_adj[j - 1]; k < ia_adj[j]; ++k) {
            i4 i = ja_adj[k - 1];
            // Larger neighbours are skipped, so a full adjacency and a lower structure give the
            // same tree.
            if (i >= j) continue;
            // Climb to the root of i's current subtree, compressing the path onto j.
            for (;;) {
                const i4 r = ancestor[i];
                // An earlier entry of this row already climbed through here; repeated entries
                // therefore do no harm.
                if (r == j) break;
                ancestor[i] = j;
                if (r == 0) {
                    parent[i - 1] = j;
                    break;
                }
                i = r;
            }
        }
    }
}

// Depth-first walk on an explicit stack, so a long chain of columns costs no recursion. post(k) is
// the node at position k: parent = 3,4,4,0 gives post = 2,1,3,4.
void postorder_etree(i4 n, const i4* parent, i4* post) {
    std::vector<i4> first_child(static_cast<std::size_t>(n) + 1, 0), next_sibling(static_cast<std::size_t>(n) + 1, 0),
        stack;
    stack.reserve(static_cast<std::size_t>(n));
    for (i4 k = 0; k < n; ++k) post[k] = 0;
    // Going down from n and inserting at the front leaves each child list in ascending order.
    for (i4 j = n; j >= 1; --j) {
        const i4 p = parent[j - 1];
        if (p > 0) {
            next_sibling[j] = first_child[p];
            first_child[p] = j;
        }
    }
    i4 k = 0;
    for (i4 i = 1; i <= n; ++i) {
        if (parent[i - 1] > 0) continue;
        stack.push_back(i);
        while (!stack.empty()) {
            const i4 v = stack.back();
            const i4 c = first_child[v];
            if (c > 0) {
                stack.push_back(c);
                // The list head doubles as the cursor: when v is on top again, its next unvisited
                // child is found here, and v is output once none is left.
                first_child[v] = next_sibling[c];
            } else {
                post[k++] = v;
                stack.pop_back();
            }
        }
    }
}

// Renumbers the tree so that node post(k) becomes k, and carries perm and iperm along. post must
// be a permutation of 1..n. With parent = 3,4,4,0 and post = 2,1,3,4 the new parent is 4,3,4,0.
void relabel_etree(i4 n, i4* parent, i4* post, i4* perm, i4* iperm) {
    std::vector<i4> ipost(static_cast<std::size_t>(n) + 1), tmp(static_cast<std::size_t>(n));
    for (i4 k = 1; k <= n; ++k) ipost[post[k - 1]] = k;
    for (i4 k = 1; k <= n; ++k) {
        const i4 p = parent[post[k - 1] - 1];
        tmp[k - 1] = p == 0 ? 0 : ipost[p];
    }
    for (i4 k = 0; k < n; ++k) parent[k] = tmp[k];
    // Needs the old post and the old perm, so both are overwritten only in the next loop; iperm is
    // then rebuilt from the new perm.
    for (i4 k = 1; k <= n; ++k) tmp[k - 1] = perm[post[k - 1] - 1];
    for (i4 k = 1; k <= n; ++k) {
        perm[k - 1] = tmp[k - 1];
        post[k - 1] = k;
    }
    for (i4 k = 1; k <= n; ++k) iperm[perm[k - 1] - 1] = k;
}

namespace {
// Each row's neighbours on one side of the diagonal in P A P': below it (Upper false)
// or above it (Upper true).
template <bool Upper, class IA, class PA>
void one_side_structure(i4 n, const IA* ia, const i4* ja, const i4* iperm, PA* ptr, i4* idx) {
    // counts of each row's neighbours, then the rows filled from their starts
    auto pass = [&](auto&& put) {
        for_each_permuted_pair(n, ia, ja, iperm, [&](i4 lo, i4 hi) {
            if constexpr (Upper) put(lo, hi); else put(hi, lo);
        });
    };
    for (i4 r = 0; r <= n; ++r) ptr[r] = 0;
    pass([&](i4 row, i4) { ++ptr[row]; });
    PA at = 1;
    for (i4 r = 1; r <= n; ++r) {
        const PA c = ptr[r];
        ptr[r] = at;  // start of row r while filling; its end afterwards
        at += c;
    }
    // Each store advances ptr(row), so no separate cursor array is needed. Row counts 0,1,2 give
    // starts 1,1,2 and, after filling, ends 1,2,4; with the leading 1 set below, ptr reads
    // 1,1,2,4.
    pass([&](i4 row, i4 col) { idx[ptr[row]++ - 1] = col; });
    ptr[0] = 1;  // ptr(r) is now the end of row r, i.e. the start of row r+1
}
}  // namespace

template <class IA, class PA>
void lower_structure(i4 n, const IA* ia, const i4* ja, const i4* iperm, PA* ptr, i4* lows) {
    one_side_structure<false, IA, PA>(n, ia, ja, iperm, ptr, lows);
}

template <class IA, class PA>
void upper_structure(i4 n, const IA* ia, const i4* ja, const i4* iperm, PA* ptr, i4* highs) {
    one_side_structure<true, IA, PA>(n, ia, ja, iperm, ptr, highs);
}

// Builds the tree from the lower structure alone, half the size of the full adjacency. Returns 1
// when memory runs out, in which case parent has not been written, since every allocation comes
// before the first store to it.
template <class IA>
i4 find_tree(i4 n, const IA* ia, const i4* ja, const i4* iperm, i4* parent) {
    try {
        std::vector<IA> ptr(static_cast<std::size_t>(n) + 1);
        // graph_length counts two per off-diagonal entry, so half of it is one place per pair; the
        // minimum of 1 covers a diagonal matrix.
        std::vector<i4> lows(static_cast<std::size_t>(std::max<i8>(graph_length(n, ia, ja) / 2, 1)));
        lower_structure<IA, IA>(n, ia, ja, iperm, ptr.data(), lows.data());
        find_etree<IA>(n, ptr.data(), lows.data(), parent);
    } catch (const std::bad_alloc&) {
        return 1;
    }
    return 0;
}

// The template bodies live in this source file, so other units can link only to the type pairs
// listed here; a new pair needs its own line.
template void permute_structure<i4, i4>(i4, const i4*, const i4*, const i4*, i4*, i4*);
template void permute_structure<i4, i8>(i4, const i4*, const i4*, const i4*, i8*, i4*);
template void permute_structure<i8, i4>(i4, const i8*, const i4*, const i4*, i4*, i4*);
template void permute_structure<i8, i8>(i4, const i8*, const i4*, const i4*, i8*, i4*);
template void lower_structure<i4, i4>(i4, const i4*, const i4*, const i4*, i4*, i4*);
template void lower_structure<i4, i8>(i4, const i4*, const i4*, const i4*, i8*, i4*);
template void lower_structure<i8, i4>(i4, const i8*, const i4*, const i4*, i4*, i4*);
template void lower_structure<i8, i8>(i4, const i8*, const i4*, const i4*, i8*, i4*);
template void upper_structure<i4, i4>(i4, const i4*, const i4*, const i4*, i4*, i4*);
template void upper_structure<i8, i8>(i4, const i8*, const i4*, const i4*, i8*, i4*);
template void find_etree<i4>(i4, const i4*, const i4*, i4*);
template void find_etree<i8>(i4, const i8*, const i4*, i4*);
template void find_etree_in<i4>(i4, const i4*, const i4*, i4*, i4*);
template void find_etree_in<i8>(i4, const i8*, const i4*, i4*, i4*);
template i4 find_tree<i4>(i4, const i4*, const i4*, const i4*, i4*);
template i4 find_tree<i8>(i4, const i8*, const i4*, const i4*, i4*);

}  // namespace kx::kolt
