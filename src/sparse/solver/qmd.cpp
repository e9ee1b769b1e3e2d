// Quotient minimum degree ordering: exact external degrees on a quotient graph kept in
// the adjacency array, a cyclic threshold search for the pivot, and merging of
// indistinguishable nodes.
//
// Glossary (1-based): pe/iw the graph (an eliminated node's list holds the nodes reached
// through it; 0 ends it, -j continues it in node j's slots); degree the weighted exact
// external degree (-1 once numbered); marker 0 free, 1 reached or pivot, 2 treated,
// -1 eliminated neighbour being scanned or merged away for good; node_size / node_link
// the size and member chain of a merged node.
#include <algorithm>

#include "sparse/solver/detail/common.hpp"
#include "sparse/solver/ordering.hpp"

namespace kx::kolt {

using detail::A1;
using detail::one_based;

namespace {
/// Calls visit(node) for each node in eliminated node e's list, following -j links into
/// absorbed slots, up to a 0 or the end.
template <class F>
void walk_element(A1<const i4> pe, A1<const i4> iw, i4 e, F&& visit) {
    // Each round scans the slots of one node. A link changes e and asks for another round, which
    // resumes at the start of the linked node's slots.
    for (bool more = true; more;) {
        more = false;
        for (i4 i = pe(e); i < pe(e + 1); ++i) {
            const i4 node = iw(i);
            if (node < 0) {
                e = -node;
                more = true;
                break;
            }
            if (node == 0) break;
            visit(node);
        }
    }
}
}  // namespace

// The caller must give root a nonzero mark first, or root would be collected through its own
// eliminated neighbours. On return the reached nodes carry 1 and the eliminated neighbours -1;
// clearing these marks is left to the caller.
void qmd_reach(i4 root, const i4* pe_, const i4* iw_, const i4* degree_, i4* marker_, i4& reach_count,
               i4* reach_set_, i4& neighbour_count, i4* neighbour_set_) {
    const auto pe = one_based(pe_);
    const auto iw = one_based(iw_);
    const auto degree = one_based(degree_);
    const auto marker = one_based(marker_), reach_set = one_based(reach_set_), nbrs = one_based(neighbour_set_);
    reach_count = 0;
    neighbour_count = 0;
    for (i4 j = pe(root); j < pe(root + 1); ++j) {
        const i4 nb = iw(j);
        if (nb == 0) return;
        if (marker(nb) != 0) continue;
        // A degree of 0 or more means nb is not numbered yet, so it is reached directly; otherwise
        // its list is walked instead.
        if (degree(nb) >= 0) {
            reach_set(++reach_count) = nb;
            marker(nb) = 1;
            continue;
        }
        marker(nb) = -1;
        nbrs(++neighbour_count) = nb;
        // the eliminated neighbour's list, following links into absorbed slots
        walk_element(pe, iw, nb, [&](i4 node) {
            if (marker(node) != 0) return;
            reach_set(++reach_count) = node;
            marker(node) = 1;
        });
    }
}

// Stores the reachable set in slots already owned by root and its eliminated neighbours, so no new
// storage is needed. reach_count must be at least 1, as the first slot is written before the count
// is tested.
void qmd_transform(i4 root, const i4* pe_, i4* iw_, const i4* marker_, i4 reach_count, const i4* reach_set_,
                   const i4* neighbour_set_) {
    const auto pe = one_based(pe_);
    const auto iw = one_based(iw_);
    const auto marker = one_based(marker_);
    const auto reach_set = one_based(reach_set_), nbrs = one_based(neighbour_set_);
    i4 written = 0, used_nbrs = 0, node = root;
    i4 last = 0;  // slot of the last node of the reachable set
    while (last == 0) {
        // The last slot of each node is held back for a link or the closing 0. With 5 reached
        // nodes and 4 slots in root, three nodes go there, the fourth slot links to a neighbour,
        // and the last two nodes and the 0 go into that one.
        const i4 first = pe(node), reserved = pe(node + 1) - 1;
        for (i4 j = first; j < reserved; ++j) {
            iw(j) = reach_set(++written);
            if (written >= reach_count) {
                last = j;
                break;
            }
        }
        if (last != 0) break;
        const i4 link = iw(reserved);
        // A neighbour absorbed earlier may have its own chain; its link is followed so that those
        // slots are reused too.
        if (link < 0) {
            node = -link;
        } else {
            node = nbrs(++used_nbrs);
            iw(reserved) = -node;
        }
    }
    // This stays within the node's slots, because last is always below the reserved one.
    iw(last + 1) = 0;
    for (i4 r = 1; r <= reach_count; ++r) {
        const i4 v = reach_set(r);
        if (marker(v) < 0) continue;
        // One mention of root per node is enough. Further entries with a negative mark may stay,
        // since later scans skip them by that mark.
        for (i4 j = pe(v); j < pe(v + 1); ++j)
            if (marker(iw(j)) < 0) {
                iw(j) = root;
                break;
            }
    }
}

// Expects the pivot's reachable set marked 1 and everything outside it 0. For each eliminated node
// in list, nodes of that set which it also reaches are candidates for merging.
void qmd_merge(const i4* pe_, const i4* iw_, i4* degree_, i4* node_size_, i4* node_link_, i4* marker_,
               i4 base_degree, i4 count, const i4* list_, i4* reach_scratch_, i4* overlap_) {
    if (count <= 0) return;
    const auto pe = one_based(pe_);
    const auto iw = one_based(iw_);
    const auto degree = one_based(degree_), node_size = one_based(node_size_), node_link = one_based(node_link_),
               marker = one_based(marker_);
    const auto list = one_based(list_);
    const auto reach = one_based(reach_scratch_), overlap = one_based(overlap_);
    for (i4 k = 1; k <= count; ++k) marker(list(k)) = 0;
    for (i4 k = 1; k <= count; ++k) {
        const i4 root = list(k);
        marker(root) = -1;
        i4 nreach = 0, noverlap = 0, degree_sum = 0;
        walk_element(pe, iw, root, [&](i4 nb) {
            if (marker(nb) == 0) {
                reach(++nreach) = nb;
                // Only nodes outside the pivot's reachable set add to degree_sum; the set itself
                // is already counted in base_degree.
                degree_sum += node_size(nb);
                marker(nb) = 1;
            } else if (marker(nb) == 1) {
                overlap(++noverlap) = nb;
                marker(nb) = 2;
            }
        });
        i4 head = 0, merged = 0;
        for (i4 o = 1; o <= noverlap; ++o) {
            const i4 node = overlap(o);
            bool open = false;
            // An entry marked 0 leads outside both reachable sets or to another eliminated node,
            // so this node differs from the others. It gets mark 1 back, which lets a later root
            // test it again.
            for (i4 j = pe(node); j < pe(node + 1); ++j)
                if (marker(iw(j)) == 0) {
                    open = true;
                    break;
                }
            if (open) {
                marker(node) = 1;
                continue;
            }
            merged += node_size(node);
            marker(node) = -1;
            // The whole chain of node is put before the current head, so the last node merged
            // represents all. Merging 5 (size 1) and then 8 (size 2) leaves 8 as head with size 3
            // and 5 at the end of its chain.
            i4 tail = node;
            while (node_link(tail) > 0) tail = node_link(tail);
            node_link(tail) = head;
            head = node;
        }
        if (head > 0) {
            node_size(head) = merged;
            degree(head) = base_degree + degree_sum - 1;
            // Mark 2 tells qmd_update that this degree is final and need not be recomputed.
            marker(head) = 2;
        }
        // The marks go back to 0 so that the next root sees this one, and the nodes outside, as
        // unvisited.
        marker(root) = 0;
        for (i4 r = 1; r <= nreach; ++r) marker(reach(r)) = 0;
    }
}

void qmd_update(const i4* pe_, const i4* iw_, i4 count, const i4* list_, i4* degree_, i4* node_size_,
                i4* node_link_, i4* marker_, i4* reach_scratch_, i4* neighbour_scratch_) {
    if (count <= 0) return;
    const auto pe = one_based(pe_);
    const auto iw = one_based(iw_);
    const auto list = one_based(list_);
    const auto degree = one_based(degree_), node_size = one_based(node_size_), marker = one_based(marker_);
    const auto reach = one_based(reach_scratch_), nbrs = one_based(neighbour_scratch_);
    // base is the weight of the whole list, whose nodes are all adjacent to each other through the
    // pivot.
    i4 base = 0, nnbr = 0;
    for (i4 k = 1; k <= count; ++k) {
        const i4 node = list(k);
        base += node_size(node);
        for (i4 j = pe(node); j < pe(node + 1); ++j) {
            const i4 nb = iw(j);
            // The pivot and the eliminated neighbours it absorbs already have nonzero marks, so
            // only other eliminated nodes are gathered, once each.
            if (marker(nb) != 0 || degree(nb) >= 0) continue;
            marker(nb) = -1;
            nbrs(++nnbr) = nb;
        }
    }
    if (nnbr > 0)
        qmd_merge(pe_, iw_, degree_, node_size_, node_link_, marker_, base, nnbr, neighbour_scratch_, reach_scratch_,
                  neighbour_scratch_ + nnbr);
    for (i4 k = 1; k <= count; ++k) {
        const i4 node = list(k);
        if (marker(node) > 1 || marker(node) < 0) continue;
        marker(node) = 2;
        i4 nreach = 0;
        qmd_reach(node, pe_, iw_, degree_, marker_, nreach, reach_scratch_, nnbr, neighbour_scratch_);
        // Nodes in list are still marked, so the reach holds outside nodes only. With base 5 and
        // two outside nodes of size 1 the degree is 5 + 2 - 1 = 6; other members of a merged node
        // are counted.
        i4 d = base;
        for (i4 r = 1; r <= nreach; ++r) {
            d += node_size(reach(r));
            marker(reach(r)) = 0;
        }
        degree(node) = d - 1;
        for (i4 e = 1; e <= nnbr; ++e) marker(nbrs(e)) = 0;
    }
}

void qmd_order(i4 n, const i4* pe_, i4* iw_, i4* perm_, i4* iperm_, i4* degree_, i4* marker_, i4* reach_set_,
               i4* neighbour_set_, i4* node_size_, i4* node_link_, i4& subscript_bound) {
    subscript_bound = 0;
    if (n < 1) return;
    const auto pe = one_based(pe_);
    const auto perm = one_based(perm_), iperm = one_based(iperm_), degree = one_based(degree_),
               marker = one_based(marker_), reach_set = one_based(reach_set_), node_size = one_based(node_size_),
               node_link = one_based(node_link_);
    i4 mindeg = n;
    for (i4 i = 1; i <= n; ++i) {
        perm(i) = iperm(i) = i;
        marker(i) = 0;
        node_size(i) = 1;
        node_link(i) = 0;
        degree(i) = pe(i + 1) - pe(i);
        if (degree(i) < mindeg) mindeg = degree(i);
    }
    i4 num = 0, search = 1, thresh = mindeg;
    // From here on mindeg gathers the smallest degree passed over, which becomes the threshold of
    // the next sweep.
    mindeg = n;
    while (num < n) {
        // search for a pivot of degree at most the threshold, sweeping again as needed
        i4 pivot = 0;
        for (;;) {
            // Positions up to num hold numbered nodes, so the search never starts before num + 1.
            for (i4 j = std::max(search, num + 1); j <= n; ++j) {
                const i4 node = perm(j);
                if (marker(node) < 0) continue;
                if (degree(node) <= thresh) {
                    pivot = node;
                    search = j;
                    break;
                }
                if (degree(node) < mindeg) mindeg = degree(node);
            }
            if (pivot != 0) break;
            search = 1;
            thresh = mindeg;
            mindeg = n;
        }
        // The degree must be read here, since the numbering below overwrites it with -1.
        subscript_bound += degree(pivot);
        marker(pivot) = 1;
        i4 nreach = 0, nnbr = 0;
        qmd_reach(pivot, pe_, iw_, degree_, marker_, nreach, reach_set_, nnbr, neighbour_set_);
        // All members of a merged pivot get consecutive numbers. Each swaps places with the node
        // at position num, keeping perm and iperm inverse to each other.
        for (i4 v = pivot; v > 0; v = node_link(v)) {
            ++num;
            const i4 at = iperm(v), other = perm(num);
            perm(at) = other;
            iperm(other) = at;
            perm(num) = v;
            iperm(v) = num;
            degree(v) = -1;
        }
        if (nreach <= 0) continue;
        // The scratch areas start behind the pivot's own sets, which are still needed below.
        qmd_update(pe_, iw_, nreach, reach_set_, degree_, node_size_, node_link_, marker_, reach_set_ + nreach,
                   neighbour_set_ + nnbr);
        // With mark 0 and degree -1 the pivot can be scanned as an eliminated neighbour from now
        // on.
        marker(pivot) = 0;
        for (i4 r = 1; r <= nreach; ++r) {
            const i4 v = reach_set(r);
            if (marker(v) < 0) continue;
            marker(v) = 0;
            const i4 d = degree(v);
            if (d < mindeg) mindeg = d;
            if (d > thresh) continue;
            // With thresh 4 and an updated degree of 3, the search moves to this node with thresh
            // 3 and keeps 4 as the next threshold.
            mindeg = thresh;
            thresh = d;
            search = iperm(v);
        }
        // Without eliminated neighbours the pivot's list already holds the reached nodes, and
        // their lists already name the pivot.
        if (nnbr > 0) qmd_transform(pivot, pe_, iw_, marker_, nreach, reach_set_, neighbour_set_);
    }
}

}  // namespace kx::kolt
