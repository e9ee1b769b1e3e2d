// Inbreeding by registering every needed pair of animals in one linked list per animal,
// then computing those relationships in one pass from the oldest animal to the youngest.
// Node numbers are 32-bit (64-bit when the pairs need more numbers); node storage doubles as
// it fills.  The iterative form repeats
// the numeric pass with group values for animals with an unknown parent.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "pedigree/detail/inb_tier.hpp"
#include "pedigree/pedigree.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"

namespace kx::ped {

namespace {

/// Marker in diag_work of an animal whose sire and dam are the same known animal.
constexpr r8 kSelfed = -2.0;

/// Outcome of taking storage or registering the pairs.
enum class Taken { ok, no_storage, past_bound };

/// The pair lists with node numbers of type Node (32-bit, or 64-bit when the pairs need more
/// than 2^31 - 1 numbers): per animal row_finger, row_head, row_mark (Node each), rel_row and
/// diag_work (8 bytes each); per node slot node_next (Node) and node_key (4 bytes); per node
/// used node_value (8 bytes).
template <class Node>
class TierLists {
public:
    TierLists(i4 n, const PedArray& ped, i4 verbosity) : n_(n), ped_(ped), verbosity_(verbosity) {}

    /// Set-up storage of Steps 1-3 with node_capacity = n, all zero; prints the initial line.
    Taken take_storage();
    /// Steps 4 to 6 (after take_storage).
    Taken register_pairs();
    /// Step 7 with the diagonal of animals that have no parents' pair given by `diag`.
    template <class Diag>
    void numeric_pass(Diag diag);

    // Saved copies for repeated numeric passes.
    void save() {
        saved_next_.assign(next_.begin(), next_.begin() + static_cast<std::ptrdiff_t>(count_) + 1);
        saved_key_.assign(key_.begin(), key_.begin() + static_cast<std::ptrdiff_t>(count_) + 1);
        saved_mark_ = mark_;
        saved_diag_ = diag_;
    }
    void restore() {
        std::copy(saved_next_.begin(), saved_next_.end(), next_.begin());
        std::copy(saved_key_.begin(), saved_key_.end(), key_.begin());
        mark_ = saved_mark_;
        diag_ = saved_diag_;
    }
    std::vector<r8>& diag() { return diag_; }
    void say(const char* line) const {
        if (verbosity_ >= 1) io::write_text(io::STDOUT, line);
    }

private:
    i4 parent(i4 r, i4 c) const {
        const i4 p = ped_(r, c);
        return is_animal(p, n_) ? p : 0;
    }
    Node insert_pair(i4 a, i4 b);
    Taken grow_check();
    void memory_line(const char* label, i8 slots, i8 used) const {
        if (verbosity_ < 1) return;
        constexpr r8 per_animal = 3.0 * sizeof(Node) + 16.0, per_slot = sizeof(Node) + 4.0;
        // 32-bit nodes: 28 n + 8 c + 16 bytes, c the slots (and the nodes used at the end).
        const r8 bytes = per_animal * n_ + per_slot * static_cast<r8>(slots) + 8.0 * static_cast<r8>(used) + 16.0;
        fio::write(io::STDOUT, "(A,F10.1,A)", label, bytes / 1048576.0, " MB");
    }

    i4 n_;
    const PedArray& ped_;
    i4 verbosity_;
    Node count_ = 2, capacity_ = 0;
    std::vector<Node> next_, head_, finger_, mark_;
    std::vector<i4> key_;
    std::vector<r8> value_, rel_, diag_;
    std::vector<Node> saved_next_, saved_mark_;
    std::vector<i4> saved_key_;
    std::vector<r8> saved_diag_;
};

template <class Node>
Node TierLists<Node>::insert_pair(i4 a, i4 b) {
    if (a == 0 || b == 0 || a == b) return 0;
    const i4 lo = std::min(a, b), hi = std::max(a, b);
    const Node f = finger_[lo], c = next_[f];
    Node pred, cur;
    if (key_[c] >= hi) {
        pred = f;
        cur = c;
    } else {
        pred = 0;
        cur = head_[lo];
    }
    while (cur != 0 && key_[cur] > hi) {
        finger_[lo] = pred;
        pred = cur;
        cur = next_[cur];
    }
    if (cur != 0 && key_[cur] == hi) return cur;
    const Node p = ++count_;
    key_[p] = hi;
    if (pred == 0) {
        next_[p] = head_[lo];
        head_[lo] = p;
    } else if (cur == 0) {
        next_[pred] = p;
    } else {
        next_[p] = next_[pred];
        next_[pred] = p;
    }
    return p;
}

template <class Node>
Taken TierLists<Node>::grow_check() {
    if (count_ != capacity_) return Taken::ok;
    // Every node number of the type in use: the caller starts again with wider numbers.
    constexpr Node top = std::numeric_limits<Node>::max();
    if (capacity_ == top) return Taken::past_bound;
    try {
        const Node cap = capacity_ > top / 2 ? top : 2 * capacity_;
        next_.resize(static_cast<size_t>(cap) + 1, 0);
        key_.resize(static_cast<size_t>(cap) + 1, 0);
        memory_line("  - current required memory = ", cap, 0);
        capacity_ = cap;
    } catch (const std::bad_alloc&) {
        return Taken::no_storage;
    }
    return Taken::ok;
}

template <class Node>
Taken TierLists<Node>::take_storage() {
    try {
        const size_t a = static_cast<size_t>(n_) + 1;
        capacity_ = static_cast<Node>(n_);
        next_.assign(a, 0);
        key_.assign(a, 0);
        head_.assign(a, 0);
        finger_.assign(a, 0);
        mark_.assign(a, 0);
        rel_.assign(a, 0.0);
        diag_.assign(a, 0.0);
    } catch (const std::bad_alloc&) {
        return Taken::no_storage;
    }
    memory_line("  - initial required memory = ", capacity_, 0);
    count_ = 2;
    return Taken::ok;
}

template <class Node>
Taken TierLists<Node>::register_pairs() {
    // Step 4: the parents' pairs.
    for (i4 g = 1; g <= n_; ++g) {
        const i4 s = parent(1, g), d = parent(2, g);
        if (s == 0 || d == 0) {
            diag_[g] = 1.0;
            continue;
        }
        if (s == d) {
            diag_[g] = kSelfed;  // diagonal 1 + a(s,s)/2, no pair needed
            continue;
        }
        diag_[g] = static_cast<r8>(insert_pair(s, d));
        if (const Taken t = grow_check(); t != Taken::ok) return t;
    }
    say("  - Step 4   - done.");
    // Step 5: closure of the needed pairs, rows from the youngest down.
    for (i4 o = n_; o >= 1; --o) {
        mark_[0] = o;
        for (Node t = head_[o]; t != 0; t = next_[t]) mark_[key_[t]] = o;
        for (Node t = head_[o]; t != 0; t = next_[t]) {
            const i4 c = key_[t];
            for (i4 P : {parent(1, c), parent(2, c)}) {
                if (mark_[P] == o) continue;
                insert_pair(P, o);
                if (const Taken g = grow_check(); g != Taken::ok) return g;
                mark_[P] = o;
            }
        }
    }
    say("  - Step 5   - done.");
    if (verbosity_ >= 1) {
        fio::write(io::STDOUT, "(A,I10)", "  - allocated linked list elements =", static_cast<i8>(capacity_));
        fio::write(io::STDOUT, "(A,I10)", "  - actual number of elements      =", static_cast<i8>(count_));
    }
    try {
        value_.assign(static_cast<size_t>(count_) + 1, 0.0);
    } catch (const std::bad_alloc&) {
        return Taken::no_storage;
    }
    memory_line("  - final required memory   = ", capacity_, count_);
    // Step 6: rows in increasing key order, pending lists empty.
    mark_[0] = 0;
    for (i4 j = 1; j <= n_; ++j) {
        mark_[j] = 0;
        Node prev = 0, t = head_[j];
        while (t != 0) {
            const Node nx = next_[t];
            next_[t] = prev;
            prev = t;
            t = nx;
        }
        head_[j] = prev;
    }
    say("  - Step 6   - done.");
    return Taken::ok;
}

template <class Node>
template <class Diag>
void TierLists<Node>::numeric_pass(Diag diag) {
    for (i4 i = 1; i <= n_; ++i) {
        for (Node p = mark_[i]; p != 0; p = next_[p]) rel_[key_[p]] = value_[p];
        const r8 d = diag_[i];
        r8 a;
        if (d > 2.0)
            a = 1.0 + 0.5 * value_[static_cast<size_t>(d)];
        else if (d == kSelfed)
            a = 1.0 + 0.5 * diag_[parent(1, i)];
        else
            a = diag(i);
        diag_[i] = a;
        rel_[i] = a;
        for (Node t = head_[i]; t != 0;) {
            const Node succ = next_[t];
            const i4 y = key_[t];
            key_[t] = i;
            next_[t] = mark_[y];
            mark_[y] = t;
            const r8 v = 0.5 * (rel_[parent(1, y)] + rel_[parent(2, y)]);
            rel_[y] = v;
            value_[t] = v;
            t = succ;
        }
    }
}

/// One run of a solver on lists with node numbers of type Node: the set-up storage (F left
/// untouched when it cannot be taken), F cleared, the registration, then solve(T).
template <class Node, class Solve>
Taken run_tier(i4 n, const PedArray& ped, InbVec& F, i4 verbosity, Solve&& solve) {
    TierLists<Node> T(n, ped, verbosity);
    if (const Taken t = T.take_storage(); t != Taken::ok) return t;
    for (i4 i = 0; i <= n; ++i) F(i) = 0.0;
    T.say("  - Step 1-3 - done.");
    if (const Taken t = T.register_pairs(); t != Taken::ok) return t;
    solve(T);
    return Taken::ok;
}

/// Node numbers of type First (32-bit) first; pairs beyond their bound start again with
/// 64-bit numbers.
template <class First = i4, class Solve>
void run_tier_any(i4 n, const PedArray& ped, InbVec& F, i4& status, i4 verbosity, Solve&& solve) {
    status = 1;
    Taken t = run_tier<First>(n, ped, F, verbosity, solve);
    if (t == Taken::past_bound) {
        if (verbosity >= 1)
            io::write_text(io::STDOUT, "  - more pairs than the node numbers hold: registering with 64-bit numbers");
        t = run_tier<i8>(n, ped, F, verbosity, solve);
    }
    if (t == Taken::ok) status = 0;
}

}  // namespace

template <class First>
void detail::inbreeding_solver_tier_first(i4 n, const PedArray& ped, InbVec& F, i4& status, i4 verbosity) {
    n = std::max(n, 0);
    run_tier_any<First>(n, ped, F, status, verbosity, [&](auto& T) {
        T.numeric_pass([](i4) { return 1.0; });
        T.say("  - Step 7   - done.");
        for (i4 i = 1; i <= n; ++i) F(i) = std::max(0.0, T.diag()[i] - 1.0);
    });
}
template void detail::inbreeding_solver_tier_first<i4>(i4, const PedArray&, InbVec&, i4&, i4);
template void detail::inbreeding_solver_tier_first<std::int16_t>(i4, const PedArray&, InbVec&, i4&, i4);

void inbreeding_solver_tier(i4 n, const PedArray& ped, InbVec& F, i4& status, i4 verbosity) {
    detail::inbreeding_solver_tier_first<i4>(n, ped, F, status, verbosity);
}

void inbreeding_solver_tier_iterative(i4 n, const PedArray& ped, const Vec<i4>& groups, InbVec& F, i4& status,
                                      i4 verbosity) {
    n = std::max(n, 0);
    i4 gmin = 0, gmax = -1;
    if (!groups.empty()) {
        gmin = *std::min_element(groups.begin(), groups.end());
        gmax = *std::max_element(groups.begin(), groups.end());
    }
    Vec<i4> gsize = Vec<i4>::bounds(gmin, gmax, 0);
    Vec<r8> gvalue = Vec<r8>::bounds(gmin, gmax, 0.0);
    for (i4 i = 1; i <= n; ++i) ++gsize(groups(i));
    auto known = [&](i4 r, i4 i) { return is_animal(ped(r, i), n); };
    run_tier_any(n, ped, F, status, verbosity, [&](auto& T) {
        T.save();
        for (i4 round = 1; round <= 100; ++round) {
            // An animal with an unknown parent takes its group's value g (the mean coefficient
            // of the group in the previous round): diagonal 1 + g with both parents unknown,
            // 1 + g/2 with one parent unknown.
            T.numeric_pass([&](i4 i) {
                const r8 g = gvalue(groups(i));
                const int unknown = (known(1, i) ? 0 : 1) + (known(2, i) ? 0 : 1);
                return unknown == 2 ? 1.0 + g : 1.0 + g / 2.0;
            });
            r8 sum = 0;
            auto& dg = T.diag();
            for (i4 i = 1; i <= n; ++i) {
                dg[i] -= 1.0;
                sum += std::abs(dg[i] - F(i));
            }
            const r8 mean = n > 0 ? sum / n : 0.0;
            if (verbosity >= 1)
                fio::write(io::STDOUT, "(A,I3,A,ES10.2)", "  - Step 7   - done;  round=", round, ";  mean diff =", mean);
            for (i4 i = 1; i <= n; ++i) F(i) = std::max(0.0, dg[i]);
            gvalue.fill(0.0);
            for (i4 i = 1; i <= n; ++i) gvalue(groups(i)) += F(i);
            for (i4 g = gmin; g <= gmax; ++g)
                if (gsize(g) >= 1) gvalue(g) /= gsize(g);
            if (mean < 1e-8) break;
            T.restore();
        }
    });
}

}  // namespace kx::ped
