// Elimination trees: child lists, levels and the statistics report; the tree as dot
// graph text and the list of the supernodes.
#include <algorithm>
#include <string>
#include <vector>

#include "sparse/solver/detail/koltpak.hpp"
#include "sparse/solver/koltpak_util.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

namespace kx::kolt {
namespace {

// Works on trees given as a parent array with 1-based node numbers, where the walks take a parent
// outside 1..n as the mark of a root. tree_levels runs the three child-list routines in a fixed
// order, since the counts give the pointers and the pointers give the slots, then walks down from
// each root to set the levels. The statistics report prints from those arrays, while the dot
// writer needs only the parents. The supernode routines take their data from the solver state
// passed in.
constexpr int OUT = io::STDOUT;

/// Parent of i when it names a node of 1..n, else 0 (a root).
i4 parent_of(i4 n, const i4* parent, i4 i) {
    const i4 q = parent[i - 1];
    return (q >= 1 && q <= n) ? q : 0;
}

}  // namespace

void count_tree_children(i4 n, const i4* parent, i4* nchild, i4* nroots) {
    std::fill(nchild, nchild + std::max(n, 0), 0);
    i4 roots = 0;
    for (i4 i = 1; i <= n; ++i) {
        const i4 q = parent_of(n, parent, i);
        if (q > 0)
            ++nchild[q - 1];
        else
            ++roots;
    }
    if (nroots) *nroots = roots;
}

// Running sum of the counts: the children of node i take the 1-based slots start[i-1] to
// start[i]-1, so start needs n+1 entries. Counts 0, 0, 2 give 1, 1, 1, 3: nodes 1 and 2 have empty
// ranges and node 3 owns slots 1 and 2.
void tree_child_pointers(i4 n, const i4* nchild, i4* start) {
    start[0] = 1;
    for (i4 i = 1; i <= n; ++i) start[i] = start[i - 1] + nchild[i - 1];
}

// start must come from the counts of this same parent array, or the slots would not fit. Nodes are
// taken in rising order, so each child list ascends.
void tree_child_lists(i4 n, const i4* parent, const i4* start, i4* children) {
    std::vector<i4> counter(static_cast<std::size_t>(std::max(n, 0)), 0);
    for (i4 i = 1; i <= n; ++i) {
        const i4 q = parent_of(n, parent, i);
        if (q > 0) children[start[q - 1] + counter[q - 1]++ - 1] = i;
    }
}

void tree_levels(i4 n, const i4* parent, i4* nchild, i4* start, i4* children, i4* level, i4& groups, i4& max_level,
                 std::optional<i4> verbose) {
    const i4 m = std::max(n, 0);
    std::fill(nchild, nchild + m, 0);
    std::fill(start, start + m + 1, 0);
    std::fill(children, children + m, 0);
    // -1 means not reached; nodes on a cycle, or hanging below one, have no root above them and
    // keep it.
    std::fill(level, level + m, -1);
    groups = 0;
    max_level = 0;
    const bool talk = verbose.value_or(0) == 1;
    count_tree_children(n, parent, nchild);
    tree_child_pointers(n, nchild, start);
    tree_child_lists(n, parent, start, children);
    // Depth-first walk on an explicit stack (a chain may be n levels deep).
    struct Frame {
        i4 v, d, next;
    };
    std::vector<Frame> stack;
    auto enter = [&](i4 v, i4 d) {
        if (v < 1 || level[v - 1] >= 0) return;
        level[v - 1] = d;
        max_level = std::max(max_level, d);
        stack.push_back({v, d, start[v - 1]});
    };
    for (i4 r = 1; r <= n; ++r) {
        if (parent_of(n, parent, r) > 0) continue;
        ++groups;
        if (talk) fio::write(OUT, "(A)", "dfs group");
        enter(r, 0);
        while (!stack.empty()) {
            Frame& fr = stack.back();
            // start[fr.v] is one past the last child slot of fr.v, so a leaf is popped at once.
            if (fr.next >= start[fr.v]) {
                stack.pop_back();
                continue;
            }
            // Copy the fields and advance next before calling enter: its push_back may reallocate
            // the stack and leave fr dangling.
            const i4 v = fr.v, d = fr.d, c = children[fr.next++ - 1];
            i4 dc = d + 1;
            if (talk) {
                if (nchild[v - 1] == 1) {
                    fio::write(OUT, "(A,2I8)", "one child:", v, c);
                    dc = d;
                }
                fio::write(OUT, "(2I6,I8,3I6)", v, c, nchild[v - 1], start[v], start[v - 1]);
            }
            enter(c, dc);
        }
    }
}

void kolt_tree_statistics(i4 n, const i4* parent) {
    const std::size_t m = static_cast<std::size_t>(std::max(n, 0));
    std::vector<i4> nchild(m + 1), level(m), start(m + 1), children(m);
    i4 groups = 0, maxl = 0;
    tree_levels(n, parent, nchild.data(), start.data(), children.data(), level.data(), groups, maxl);
    fio::write(OUT, "(A)", "Tree Statistics:");
    fio::write(OUT, "(A)", " Levels:");
    std::vector<i4> per(static_cast<std::size_t>(maxl) + 1, 0);
    // Unreached nodes are skipped, so the printed total falls below n when the parents contain a
    // cycle.
    for (i4 l : level)
        if (l >= 0) ++per[static_cast<std::size_t>(l)];
    i4 total = 0;
    for (i4 l = 0; l <= maxl; ++l) {
        fio::write(OUT, "(A,I5,A,I10)", "  level ", l, " :", per[static_cast<std::size_t>(l)]);
        total += per[static_cast<std::size_t>(l)];
    }
    fio::write(OUT, "(A,2I10)", "  Total:", n, total);
    // Finds the lowest-numbered deepest node; when n is 0 or no node was reached, the path is left
    // out.
    const auto deepest = std::find(level.begin(), level.end(), maxl);
    if (deepest != level.end()) {
        i4 i = static_cast<i4>(deepest - level.begin()) + 1;
        fio::write(OUT, "(A,I10)", " Example node=", i);
        for (i4 steps = 0; steps <= n; ++steps) {  // a cycle cannot hold the walk
            fio::write_na(OUT, "(I6)", i);
            i = parent_of(n, parent, i);
            if (i < 1) break;
        }
        fio::write_list(OUT);
    }
    constexpr int CHILDREN = units::tree_children;
    // Only a channel opened here is closed at the end; one that was already open stays open.
    const bool opened = !io::is_open(CHILDREN);
    if (opened) {
        io::OpenOpts o;
        o.status = io::Status::Replace;
        io::open(CHILDREN, "", o);
    }
    for (i4 i = 0; i < n; ++i) fio::write_list(CHILDREN, nchild[static_cast<std::size_t>(i)]);
    if (opened) io::close(CHILDREN);
}

// ---------------------------------------------------------------- dot graph and supernodes
void kolt_write_tree_dot(std::string_view file, i4 n, const i4* parent) {
    i4 info = 0;
    const i4 u = detail::open_text_channel(text::strip(file), true, info);
    if (u < 0) return;
    fio::write(u, "(A)", "digraph tree {");
    fio::write(u, "(A)", "  graph [rankdir = BT]");
    // Roots write no edge: parents 3, 3, 0 give 1->3 and 2->3.
    for (i4 j = 1; j <= n; ++j)
        if (parent[j - 1] > 0) fio::write(u, "(I10,A,I10,A)", j, "->", parent[j - 1], ";");
    fio::write(u, "(A)", "}");
    io::close(u);
}

void kolt_write_tree_dot(std::string_view file, const kolt_state& st) {
    if (st.first_call || st.status() < STAT_SYMB || !st.snode_parent) return;
    // Taking the smaller of ns and the array's size keeps the edge loop inside snode_parent.
    const i4 ns = static_cast<i4>(std::min<i8>(st.ns(), st.snode_parent->size()));
    kolt_write_tree_dot(file, ns, st.snode_parent->data());
}

void kolt_list_supernodes(kolt_state& st) {
    st.ensure_init();
    if (!st.snode || st.ns() > 20) return;
    const i4 ns = st.ns();
    std::vector<i4> number(static_cast<std::size_t>(ns)), size(static_cast<std::size_t>(ns));
    for (i4 s = 1; s <= ns; ++s) {
        number[static_cast<std::size_t>(s - 1)] = s;
        // snode holds the first column of each supernode plus a closing entry, so differences are
        // sizes: 1, 4, 6 gives 3 and 2.
        size[static_cast<std::size_t>(s - 1)] = (*st.snode)(s + 1) - (*st.snode)(s);
    }
    fio::write(OUT, "(A)", "SuperNodes:");
    fio::write(OUT, "(*(I5))", number);
    fio::write(OUT, "(*(I5))", size);
}

}  // namespace kx::kolt
