// Tabular rules of the additive relationship matrix: recursive relationships (plain, with
// base relationships of metafounders, with self-fertilisation), the methods built on them,
// and the dense relationship matrix.
#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "pedigree/pedigree.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"

namespace kx::ped {

namespace {

/// Memo of relationships of one method call (the same arithmetic as the plain recursion,
/// each pair evaluated once).
using Memo = std::unordered_map<std::uint64_t, r8>;

// The smaller code goes in the high half, so both orders of a pair share one entry: (5,3) and
// (3,5) both give 3 * 2^32 + 5.
inline std::uint64_t pair_key(i4 i, i4 j) {
    if (i > j) std::swap(i, j);
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(i)) << 32) | static_cast<std::uint32_t>(j);
}

/// f() for the pair (i, j), looked up in / stored into the memo when there is one.
template <class Fn>
r8 memoized(Memo* memo, i4 i, i4 j, Fn f) {
    // Without a memo this is the plain recursion, which evaluates a shared pair again each time it
    // is met.
    if (!memo) return f();
    const std::uint64_t key = pair_key(i, j);
    auto it = memo->find(key);
    if (it != memo->end()) return it->second;
    // f() recurses and inserts into the same map, which may rehash and invalidate `it`; the store
    // therefore looks the key up afresh.
    const r8 v = f();
    (*memo)[key] = v;
    return v;
}

// Full sibs 3 and 4 of unrelated founders 1 and 2: rel(1,3) = rel(2,3) = 0.5, so rel(4,3) = (0.5 +
// 0.5) / 2 = 0.5.
r8 rel(i4 i, i4 j, const PedArray& ped, Memo* memo) {
    if (i <= 0 || j <= 0) return 0.0;
    return memoized(memo, i, j, [&] {
        r8 v;
    if (i == j) {
        v = 1.0 + rel(ped(1, i), ped(2, i), ped, memo) / 2.0;
    } else {
        // The larger code is replaced by its parents, which needs parents coded below their
        // progeny. Expanding the smaller one instead would lose descent: founder 1 and its progeny
        // 3 would give 0, not 0.5.
        const i4 k = std::max(i, j), o = std::min(i, j);
        const r8 a = rel(ped(1, k), o, ped, memo);
        v = (a + rel(ped(2, k), o, ped, memo)) / 2.0;
    }
        return v;
    });
}

/// 0.5^t in single precision, widened.
inline r8 half_pow(i4 t) {
    // Halving is exact in single precision until it underflows to 0; t of 0 or less gives 1.
    float f = 1.0f;
    for (i4 k = 0; k < t; ++k) f *= 0.5f;
    return static_cast<r8>(f);
}

r8 rel_selfing(i4 i, i4 j, const PedArray& ped, const Vec<i4>& t, Memo* memo) {
    if (i <= 0 || j <= 0) return 0.0;
    return memoized(memo, i, j, [&] {
        r8 v;
    if (i == j) {
        // With t = 0 this is the ordinary diagonal 1 + a/2. For unrelated parents t = 1 gives 1.5
        // and t = 2 gives 1.75, approaching 2.
        v = 2.0 - half_pow(t(i)) * (1.0 - rel_selfing(ped(1, i), ped(2, i), ped, t, memo) / 2.0);
    } else {
        const i4 k = std::max(i, j), o = std::min(i, j);
        const r8 a = rel_selfing(ped(1, k), o, ped, t, memo);
        v = (a + rel_selfing(ped(2, k), o, ped, t, memo)) / 2.0;
    }
        return v;
    });
}

r8 rel_mf(i4 i, i4 j, const PedArray& ped, i4 M, const Mat<r8>& B, Memo* memo) {
    if (i <= 0 || j <= 0) return 0.0;
    // Codes above M are the bases: with M = 10, code 12 is row 2 of B. They have no column in ped,
    // so they must never be expanded.
    if (i > M && j > M) return B(i - M, j - M);
    return memoized(memo, i, j, [&] {
        r8 v;
    // A base has the larger code but no parents, so here the animal is expanded whichever code is
    // larger.
    if (i > M) {
        const r8 a = rel_mf(ped(1, j), i, ped, M, B, memo);
        v = (a + rel_mf(ped(2, j), i, ped, M, B, memo)) / 2.0;
    } else if (j > M) {
        const r8 a = rel_mf(ped(1, i), j, ped, M, B, memo);
        v = (a + rel_mf(ped(2, i), j, ped, M, B, memo)) / 2.0;
    } else if (i == j) {
        v = 1.0 + rel_mf(ped(1, i), ped(2, i), ped, M, B, memo) / 2.0;
    } else {
        const i4 k = std::max(i, j), o = std::min(i, j);
        const r8 a = rel_mf(ped(1, k), o, ped, M, B, memo);
        v = (a + rel_mf(ped(2, k), o, ped, M, B, memo)) / 2.0;
    }
        return v;
    });
}

void progress(i4 i) {
    if (i % 100000 == 0) fio::write(io::STDOUT, "(I10,A)", i, " animals done.");
}

}  // namespace

// Passing no memo leaves no shared state, so parallel loops can call this at once; the price is a
// call count that can double with each generation.
r8 relationship_recursive(i4 i, i4 j, const PedArray& ped) { return rel(i, j, ped, nullptr); }

r8 relationship_recursive_mf(i4 i, i4 j, const PedArray& ped, const Mat<r8>& B) {
    return rel_mf(i, j, ped, ncols(ped), B, nullptr);
}

r8 relationship_recursive_selfing(i4 i, i4 j, const PedArray& ped, const Vec<i4>& t) {
    return rel_selfing(i, j, ped, t, nullptr);
}

// Here the metafounders are codes 1..m and index gamma directly, with animals from m + 1, the
// reverse of rel_mf.
r8 relationship_recursive_mf_first(i4 p, i4 q, const PedArray& ped, i4 m, const Mat<r8>& gamma) {
    if (p <= 0 || q <= 0) return 0.0;
    if (p <= m && q <= m) return gamma(p, q);
    if (p <= m || q <= m) {
        const i4 g = p <= m ? q : p, k = p <= m ? p : q;
        const r8 a = relationship_recursive_mf_first(ped(1, g), k, ped, m, gamma);
        return (a + relationship_recursive_mf_first(ped(2, g), k, ped, m, gamma)) / 2.0;
    }
    if (p == q) return 1.0 + relationship_recursive_mf_first(ped(1, p), ped(2, p), ped, m, gamma) / 2.0;
    const i4 g = std::max(p, q), o = std::min(p, q);
    const r8 a = relationship_recursive_mf_first(ped(1, g), o, ped, m, gamma);
    return (a + relationship_recursive_mf_first(ped(2, g), o, ped, m, gamma)) / 2.0;
}

void inbreeding_solver_recursive_tabular(i4 n, const PedArray& ped, InbVec& F, i4& status) {
    F(0) = 0.0;
    status = 0;
    Memo memo;
    for (i4 i = 1; i <= n; ++i) {
        const i4 s = ped(1, i), d = ped(2, i);
        // Asks for the parents' pair rather than (i, i), so the memo gains no entry for the
        // diagonal of i itself.
        F(i) = (s <= 0 || d <= 0) ? 0.0 : (1.0 + rel(s, d, ped, &memo) / 2.0) - 1.0;
        progress(i);
    }
}

void inbreeding_solver_recursive_selfing(i4 n, const PedArray& ped, InbVec& F, const Vec<i4>& t, Vec<r8>& r,
                                         i4& status) {
    F(0) = 0.0;
    status = 0;
    Memo memo;
    for (i4 i = 1; i <= n; ++i) {
        const i4 s = ped(1, i), d = ped(2, i);
        const r8 h = half_pow(t(i));
        if (s < 1 || d <= 0) {
            // The general formula below with a = 0: t = 1 gives 0.5.
            F(i) = 1.0 - h;
            r(i) = 0.0;
        } else {
            const r8 a = rel_selfing(s, d, ped, t, &memo);
            r(i) = a;
            F(i) = 1.0 - (1.0 - a / 2.0) * h;
        }
        progress(i);
    }
}

void inbreeding_recursive_tabular_mf(i4 n, const PedArray& ped, InbVec& F, i4& status, const Mat<r8>* B) {
    if (!B) {
        inbreeding_solver_recursive_tabular(n, ped, F, status);
        return;
    }
    F(0) = 0.0;
    status = 0;
    Memo memo;
    const i4 M = ncols(ped);
    for (i4 i = 1; i <= n; ++i) {
        // A base code passes the test as a known parent. Two parents in base 1 with B(1,1) = 0.8
        // give F = 0.4, while one unknown parent gives 0.
        F(i) = (ped(1, i) >= 1 && ped(2, i) >= 1) ? rel_mf(i, i, ped, M, *B, &memo) - 1.0 : 0.0;
        progress(i);
    }
}

void relationship_matrix_tabular(const PedArray& ped, Mat<r8>& A, const Mat<r8>* gamma) {
    const i4 n = ncols(ped);
    const i4 m = gamma ? static_cast<i4>(gamma->rows()) : 0;
    A = Mat<r8>(n + m, n + m, 0.0);
    if (m == 0) {
        auto at = [&](i4 p, i4 q) { return is_animal(p, n) && is_animal(q, n) ? A(p, q) : 0.0; };
        for (i4 i = 1; i <= n; ++i) {
            const i4 s = ped(1, i), d = ped(2, i);
            A(i, i) = (!is_animal(s, n) || !is_animal(d, n)) ? 1.0 : 1.0 + A(s, d) / 2.0;
            // Needs parents coded before progeny: a parent's value with i comes from an earlier
            // row, from the diagonal just set, or from an earlier j of this loop.
            for (i4 j = i + 1; j <= n; ++j) A(j, i) = A(i, j) = (at(ped(1, j), i) + at(ped(2, j), i)) / 2.0;
        }
        return;
    }
    const i4 N = n + m;
    auto at = [&](i4 p, i4 q) { return p >= 1 && p <= N && q >= 1 && q <= N ? A(p, q) : 0.0; };
    // The gamma block sits after the animals and is filled first, since the animal rows read it
    // through their parents.
    for (i4 k = 1; k <= m; ++k)
        for (i4 l = 1; l <= m; ++l) A(n + k, n + l) = (*gamma)(k, l);
    // j must ascend, so that a parent's relationship with the metafounder is in place before its
    // progeny averages it.
    for (i4 k = 1; k <= m; ++k)
        for (i4 j = 1; j <= n; ++j) A(j, n + k) = A(n + k, j) = (at(ped(1, j), n + k) + at(ped(2, j), n + k)) / 2.0;
    for (i4 i = 1; i <= n; ++i) {
        A(i, i) = 1.0 + at(ped(1, i), ped(2, i)) / 2.0;
        for (i4 j = i + 1; j <= n; ++j) A(j, i) = A(i, j) = (at(ped(1, j), i) + at(ped(2, j), i)) / 2.0;
    }
}

}  // namespace kx::ped
