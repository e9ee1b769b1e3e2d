// Minimum-degree ordering and column structure of the factor for the DORVIK package.
#include <algorithm>
#include <climits>
#include <set>
#include <utility>
#include <vector>

#include "sparse/detail/ordering.hpp"

namespace kx::dorvik::detail {
namespace {

// Neighbour lists (0-based nodes) of the graph, deduplicated, self entries dropped.
std::vector<std::vector<i4>> graph_lists(i4 n, const i4* pe, const i4* iw) {
    std::vector<std::vector<i4>> adj(static_cast<std::size_t>(n));
    for (i4 v = 0; v < n; ++v) {
        auto& L = adj[v];
        for (i4 p = pe[v]; p < pe[v + 1]; ++p) {
            const i4 u = iw[p - 1];
            // A zero ends a list before its pointer range does.
            if (u == 0) break;
            if (u - 1 != v && u >= 1 && u <= n) L.push_back(u - 1);
        }
        // Sorted lists are a precondition of the binary search below and of set_union in
        // order_min_degree.
        std::sort(L.begin(), L.end());
        L.erase(std::unique(L.begin(), L.end()), L.end());
    }
    // make the relation symmetric whatever the input held
    for (i4 v = 0; v < n; ++v)
        for (i4 u : adj[v])
            if (!std::binary_search(adj[u].begin(), adj[u].end(), v)) {
                // Inserting at the lower bound keeps the list sorted. u differs from v because
                // self entries were dropped, so the list being iterated is not the one that
                // changes.
                adj[u].insert(std::lower_bound(adj[u].begin(), adj[u].end(), v), v);
            }
    return adj;
}

// Column structures (new numbering, 1-based rows) of the factor: colptr (n+1, 0-based
// offsets into rows) and rows.  Returns false when the count passes 32 bits.
bool column_structure(i4 n, const i4* pe, const i4* iw, const i4* perm, const i4* iperm,
                      std::vector<i8>& colptr, std::vector<i4>& rows) {
    // Column j is the union of the later neighbours of its node and the rows below j of the
    // columns linked to it. With edges 1-2 and 1-3 in natural order, column 1 holds 2 and 3, and
    // column 2 inherits 3 as fill, so colptr is 0,2,3,3.
    colptr.assign(static_cast<std::size_t>(n) + 1, 0);
    rows.clear();
    std::vector<i4> mark(static_cast<std::size_t>(n) + 1, 0), head(static_cast<std::size_t>(n) + 1, 0),
        next(static_cast<std::size_t>(n) + 1, 0);
    std::vector<i4> col;
    for (i4 j = 1; j <= n; ++j) {
        col.clear();
        const i4 v = perm[j - 1];
        for (i4 p = pe[v - 1]; p < pe[v]; ++p) {
            const i4 u = iw[p - 1];
            if (u == 0) break;
            if (u < 1 || u > n) continue;
            const i4 r = iperm[u - 1];
            // Stamping with j avoids clearing mark between columns.
            if (r > j && mark[r] != j) { mark[r] = j; col.push_back(r); }
        }
        // The list at head[j] holds the finished columns whose first row is j.
        for (i4 c = head[j]; c != 0; c = next[c])
            for (i8 q = colptr[c - 1]; q < colptr[c]; ++q) {
                const i4 r = rows[static_cast<std::size_t>(q)];
                if (r > j && mark[r] != j) { mark[r] = j; col.push_back(r); }
            }
        // The smallest row must come first, since it selects the parent below.
        std::sort(col.begin(), col.end());
        rows.insert(rows.end(), col.begin(), col.end());
        colptr[j] = static_cast<i8>(rows.size());
        // The margin of one leaves room for the 1-based pointers, which are these offsets plus 1.
        if (colptr[j] > INT_MAX - 1) return false;
        if (!col.empty()) {
            // Linking to the first row alone is enough: that column takes over the remaining rows
            // and passes them on.
            const i4 par = col.front();
            next[j] = head[par];
            head[par] = j;
        }
    }
    return true;
}

}  // namespace

// Keeps the explicit elimination graph, so the degrees are exact. The queue is ordered by degree
// and then node, which gives ties to the lower node and makes the result repeatable. The path
// 1-2-3 is eliminated as 1, 2, 3 with a subscript bound of 2. For n below 1 no output is written.
void order_min_degree(i4 n, const i4* pe, const i4* iw, i4* iperm, i4* perm, i4& subscript_bound) {
    if (n < 1) return;
    auto adj = graph_lists(n, pe, iw);
    std::vector<i4> deg(static_cast<std::size_t>(n));
    std::vector<char> done(static_cast<std::size_t>(n), 0);
    std::set<std::pair<i4, i4>> queue;
    for (i4 v = 0; v < n; ++v) {
        deg[v] = static_cast<i4>(adj[v].size());
        queue.insert({deg[v], v});
    }
    std::vector<i4> merged;
    for (i4 k = 1; k <= n; ++k) {
        const i4 v = queue.begin()->second;
        queue.erase(queue.begin());
        done[v] = 1;
        perm[k - 1] = v + 1;
        iperm[v] = k;
        const std::vector<i4> nb = std::move(adj[v]);
        adj[v].clear();
        // eliminating v joins its neighbours into a clique
        for (i4 u : nb) {
            // The queue key contains the old degree, so it has to be erased before deg[u] changes.
            queue.erase({deg[u], u});
            merged.clear();
            std::set_union(adj[u].begin(), adj[u].end(), nb.begin(), nb.end(), std::back_inserter(merged));
            // nb contains u itself and adj[u] still contains v. Removing both keeps eliminated
            // nodes out of the remaining lists.
            merged.erase(std::remove_if(merged.begin(), merged.end(), [&](i4 x) { return x == u || x == v; }),
                         merged.end());
            adj[u].swap(merged);
            deg[u] = static_cast<i4>(adj[u].size());
            queue.insert({deg[u], u});
        }
    }
    std::vector<i8> colptr;
    std::vector<i4> rows;
    subscript_bound = column_structure(n, pe, iw, perm, iperm, colptr, rows) ? static_cast<i4>(rows.size()) : INT_MAX;
}

// subscript_bound enters as the capacity of subscripts and leaves as the number stored. Flag 1
// means that capacity is too small, flag 2 that the count passes 32 bits; both return before any
// output array is written.
void symbolic_structure(i4 n, const i4* pe, const i4* iw, const i4* perm, const i4* iperm, i4* factor_ptr,
                        i4& factor_size, i4* subscript_ptr, i4* subscripts, i4& subscript_bound, i4& flag) {
    flag = 0;
    if (n < 1) {
        factor_size = 0;
        subscript_bound = 0;
        return;
    }
    std::vector<i8> colptr;
    std::vector<i4> rows;
    if (!column_structure(n, pe, iw, perm, iperm, colptr, rows)) {
        flag = 2;
        return;
    }
    const i8 F = static_cast<i8>(rows.size());
    if (F > subscript_bound) {
        flag = 1;
        return;
    }
    for (i4 j = 1; j <= n + 1; ++j) {
        factor_ptr[j - 1] = static_cast<i4>(colptr[j - 1] + 1);
        // Subscripts are stored in full for each column, so both pointer arrays are equal.
        subscript_ptr[j - 1] = static_cast<i4>(colptr[j - 1] + 1);
    }
    std::copy(rows.begin(), rows.end(), subscripts);
    factor_size = static_cast<i4>(F);
    subscript_bound = static_cast<i4>(F);
}

}  // namespace kx::dorvik::detail
