// Inbreeding by registering every needed pair of animals in one linked list per animal,
// then computing those relationships in one pass from the oldest animal to the youngest.
// Node numbers are 64-bit; node storage doubles as it fills.  The iterative form repeats
// the numeric pass with group values for animals with an unknown parent.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "pedigree/pedigree.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"

namespace kx::ped {

namespace {

/// Marker in diag_work of an animal whose sire and dam are the same known animal.
constexpr r8 kSelfed = -2.0;

class TierLists {
public:
    TierLists(i4 n, const PedArray& ped, i4 verbosity) : n_(n), ped_(ped), verbosity_(verbosity) {}

    /// Set-up and Steps 4 to 6.  False when storage cannot be obtained.
    bool register_pairs();
    /// Step 7 with the diagonal of animals that have no parents' pair given by `diag`.
    template <class Diag>
    void numeric_pass(Diag diag);

    // Saved copies for repeated numeric passes.
    void save() {
        saved_next_.assign(next_.begin(), next_.begin() + count_ + 1);
        saved_key_.assign(key_.begin(), key_.begin() + count_ + 1);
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

private:
    i4 parent(i4 r, i4 c) const {
        const i4 p = ped_(r, c);
        return is_animal(p, n_) ? p : 0;
    }
    i8 insert_pair(i4 a, i4 b);
    bool grow_check();
    void memory_line(const char* label, i8 c) const {
        if (verbosity_ < 1) return;
        // bytes per animal: head, finger, mark (8 each), rel_row and diag_work (8 each);
        // per node slot: next (8) and key (4); per node used: value (8).
        const r8 mb = (40.0 * n_ + 12.0 * static_cast<r8>(c) + 16.0) / 1048576.0;
        fio::write(io::STDOUT, "(A,F10.1,A)", label, mb, " MB");
    }
    void say(const char* line) const {
        if (verbosity_ >= 1) io::write_text(io::STDOUT, line);
    }

    i4 n_;
    const PedArray& ped_;
    i4 verbosity_;
    i8 count_ = 2, capacity_ = 0;
    std::vector<i8> next_, head_, finger_, mark_;
    std::vector<i4> key_;
    std::vector<r8> value_, rel_, diag_;
    std::vector<i8> saved_next_, saved_mark_;
    std::vector<i4> saved_key_;
    std::vector<r8> saved_diag_;
};

i8 TierLists::insert_pair(i4 a, i4 b) {
    if (a == 0 || b == 0 || a == b) return 0;
    const i4 lo = std::min(a, b), hi = std::max(a, b);
    const i8 f = finger_[lo], c = next_[f];
    i8 pred, cur;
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
    const i8 p = ++count_;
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

bool TierLists::grow_check() {
    if (count_ != capacity_) return true;
    try {
        const i8 cap = 2 * capacity_;
        next_.resize(cap + 1, 0);
        key_.resize(cap + 1, 0);
        memory_line("  - current required memory = ", cap);
        capacity_ = cap;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool TierLists::register_pairs() {
    try {
        const size_t a = static_cast<size_t>(n_) + 1;
        capacity_ = std::max<i8>(n_, 2);
        next_.assign(capacity_ + 1, 0);
        key_.assign(capacity_ + 1, 0);
        head_.assign(a, 0);
        finger_.assign(a, 0);
        mark_.assign(a, 0);
        rel_.assign(a, 0.0);
        diag_.assign(a, 0.0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    memory_line("  - initial required memory = ", capacity_);
    count_ = 2;
    say("  - Step 1-3 - done.");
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
        if (!grow_check()) return false;
    }
    say("  - Step 4   - done.");
    // Step 5: closure of the needed pairs, rows from the youngest down.
    for (i4 o = n_; o >= 1; --o) {
        mark_[0] = o;
        for (i8 t = head_[o]; t != 0; t = next_[t]) mark_[key_[t]] = o;
        for (i8 t = head_[o]; t != 0; t = next_[t]) {
            const i4 c = key_[t];
            for (i4 P : {parent(1, c), parent(2, c)}) {
                if (mark_[P] == o) continue;
                insert_pair(P, o);
                if (!grow_check()) return false;
                mark_[P] = o;
            }
        }
    }
    say("  - Step 5   - done.");
    if (verbosity_ >= 1) {
        fio::write(io::STDOUT, "(A,I10)", "  - allocated linked list elements =", capacity_);
        fio::write(io::STDOUT, "(A,I10)", "  - actual number of elements      =", count_);
    }
    try {
        value_.assign(static_cast<size_t>(count_) + 1, 0.0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    memory_line("  - final required memory   = ", capacity_ + count_);
    // Step 6: rows in increasing key order, pending lists empty.
    mark_[0] = 0;
    for (i4 j = 1; j <= n_; ++j) {
        mark_[j] = 0;
        i8 prev = 0, t = head_[j];
        while (t != 0) {
            const i8 nx = next_[t];
            next_[t] = prev;
            prev = t;
            t = nx;
        }
        head_[j] = prev;
    }
    say("  - Step 6   - done.");
    return true;
}

template <class Diag>
void TierLists::numeric_pass(Diag diag) {
    for (i4 i = 1; i <= n_; ++i) {
        for (i8 p = mark_[i]; p != 0; p = next_[p]) rel_[key_[p]] = value_[p];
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
        for (i8 t = head_[i]; t != 0;) {
            const i8 succ = next_[t];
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

}  // namespace

void inbreeding_solver_tier(i4 n, const PedArray& ped, InbVec& F, i4& status, i4 verbosity) {
    n = std::max(n, 0);
    status = 1;
    TierLists T(n, ped, verbosity);
    for (i4 i = 0; i <= n; ++i) F(i) = 0.0;
    if (!T.register_pairs()) return;
    T.numeric_pass([](i4) { return 1.0; });
    if (verbosity >= 1) io::write_text(io::STDOUT, "  - Step 7   - done.");
    for (i4 i = 1; i <= n; ++i) F(i) = std::max(0.0, T.diag()[i] - 1.0);
    status = 0;
}

void inbreeding_solver_tier_iterative(i4 n, const PedArray& ped, const Vec<i4>& groups, InbVec& F, i4& status,
                                      i4 verbosity) {
    n = std::max(n, 0);
    status = 1;
    i4 gmin = 0, gmax = -1;
    if (!groups.empty()) {
        gmin = *std::min_element(groups.begin(), groups.end());
        gmax = *std::max_element(groups.begin(), groups.end());
    }
    Vec<i4> gsize = Vec<i4>::bounds(gmin, gmax, 0);
    Vec<r8> gvalue = Vec<r8>::bounds(gmin, gmax, 0.0);
    for (i4 i = 1; i <= n; ++i) ++gsize(groups(i));
    TierLists T(n, ped, verbosity);
    for (i4 i = 0; i <= n; ++i) F(i) = 0.0;
    if (!T.register_pairs()) return;
    T.save();
    auto known = [&](i4 r, i4 i) { return is_animal(ped(r, i), n); };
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
    status = 0;
}

}  // namespace kx::ped
