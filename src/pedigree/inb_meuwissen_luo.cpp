// Inbreeding by tracing each animal's ancestors (A = T D T'): the ordered-list method,
// its generation-stack variant, and the metafounder form with Gamma.
#include <algorithm>
#include <cmath>
#include <bit>
#include <cstdint>

#include "pedigree/pedigree.hpp"

namespace kx::ped {

namespace {

/// Puts the larger parent code in row 1 of column i.
inline void order_parents(PedArray& ped, i4 i) {
    if (ped(1, i) < ped(2, i)) std::swap(ped(1, i), ped(2, i));
}

/// The ordered list of ancestors still to be processed, kept as a set of codes in levels of
/// 32-bit words: bit c of level 0 marks code c, bit w of level l+1 marks a nonzero word w of
/// level l.  Taking the largest code and adding a code cost one word per level, where a
/// linked list costs a walk along the list.  The words live in the caller's link vector
/// (N+1 entries), which they fit, and are all zero again when the set is empty.
class CodeSet {
public:
    CodeSet(Vec<i4>& link, i4 N) : w_(reinterpret_cast<std::uint32_t*>(link.data())) {
        i8 words = (static_cast<i8>(N) + 32) / 32;  // codes 0..N
        i8 at = 0;
        for (;;) {
            off_[levels_] = at;
            at += words;
            ++levels_;
            if (words == 1) break;
            words = (words + 31) / 32;
        }
    }
    /// Adds c (1 <= c <= N) and reports whether it was absent.
    bool insert(i4 c) {
        i8 idx = c;
        std::uint32_t& w0 = w_[off_[0] + (idx >> 5)];
        const std::uint32_t bit = 1u << (idx & 31);
        if (w0 & bit) return false;
        const bool was_empty = w0 == 0;
        w0 |= bit;
        for (int l = 1; was_empty && l < levels_; ++l) {
            idx >>= 5;
            std::uint32_t& w = w_[off_[l] + (idx >> 5)];
            const bool e = w == 0;
            w |= 1u << (idx & 31);
            if (!e) break;
        }
        return true;
    }
    /// Removes and returns the largest code (0 when the set is empty).
    i4 pop_max() {
        std::uint32_t w = w_[off_[levels_ - 1]];
        if (w == 0) return 0;
        i8 idx = 31 - std::countl_zero(w);
        for (int l = levels_ - 2; l >= 0; --l) {
            w = w_[off_[l] + idx];
            idx = idx * 32 + (31 - std::countl_zero(w));
        }
        const i4 c = static_cast<i4>(idx);
        for (int l = 0; l < levels_; ++l) {
            std::uint32_t& x = w_[off_[l] + (idx >> 5)];
            x &= ~(1u << (idx & 31));
            if (x != 0) break;
            idx >>= 5;
        }
        return c;
    }

private:
    std::uint32_t* w_;
    i8 off_[8]{};
    int levels_ = 0;
};

/// The trace of animal i over codes above m (m = 0: every code).  x holds the weights of
/// the ancestors; the metafounders' weights (codes 1..m) are left in x for the caller.
/// The ancestors are taken in decreasing code order, so that each one has received the
/// weights of all its traced descendants before it passes its own on.
inline r8 trace(i4 i, const PedArray& ped, i4 m, Vec<i4>& link, Vec<r8>& x, const Vec<r8>& D) {
    CodeSet todo(link, static_cast<i4>(link.size()) - 1);
    r8 acc = -1.0;
    x(i) = 1.0;
    i4 j = i;
    while (j != 0) {
        const r8 h = x(j) / 2.0;
        const i4 p = ped(1, j), q = ped(2, j);
        if (p != 0) {
            todo.insert(p);
            x(p) += h;
            if (q != 0) {
                todo.insert(q);
                x(q) += h;
            }
        }
        if (j > m) {
            acc += x(j) * x(j) * D(j);
            x(j) = 0.0;
        }
        j = todo.pop_max();
    }
    return acc;
}

}  // namespace

r8 meuwissen_luo_step(i4 i, const PedArray& ped, const InbVec& F, Vec<i4>& link, Vec<r8>& x, Vec<r8>& D) {
    const i4 s = ped(1, i), d = ped(2, i);
    D(i) = 0.5 - (F(s) + F(d)) / 4.0;
    if (s == 0 || d == 0) return 0.0;
    return trace(i, ped, 0, link, x, D);
}

r8 meuwissen_luo_step_mf(i4 i, const PedArray& ped, const InbVec& F, i4 m, const Mat<r8>& L, Vec<i4>& link,
                         Vec<r8>& x, Vec<r8>& D) {
    const i4 s = ped(1, i), d = ped(2, i);
    D(i) = 0.5 - (F(s) + F(d)) / 4.0;
    if (s == 0 || d == 0) return 0.0;
    r8 acc = trace(i, ped, m, link, x, D);
    if (m > 0) {
        // x' Gamma x over the metafounders reached, as the squares of L' x.
        for (i4 c = 1; c <= m; ++c) {
            r8 w = 0;
            for (i4 k = c; k <= m; ++k)
                if (x(k) != 0.0) w += L(k, c) * x(k);
            acc += w * w;
        }
        for (i4 k = 1; k <= m; ++k) x(k) = 0.0;
    }
    return acc;
}

Mat<r8> gamma_cholesky(const Mat<r8>& gamma) {
    const i4 m = static_cast<i4>(gamma.rows());
    Mat<r8> R(m, m, 0.0);
    for (i4 c = 1; c <= m; ++c)
        for (i4 r = c; r <= m; ++r) R(r, c) = gamma(r, c);
    for (i4 c = 1; c <= m; ++c) {
        r8 t = R(c, c);
        for (i4 k = 1; k < c; ++k) t -= R(c, k) * R(c, k);
        if (std::abs(t) < 1e-10) {
            for (i4 r = c; r <= m; ++r) R(r, c) = 0.0;
            for (i4 k = 1; k <= c; ++k) R(c, k) = 0.0;
            continue;
        }
        const r8 sq = std::sqrt(t);
        R(c, c) = sq;
        for (i4 r = c + 1; r <= m; ++r) {
            r8 v = R(r, c);
            for (i4 k = 1; k < c; ++k) v -= R(r, k) * R(c, k);
            R(r, c) = v / sq;
        }
    }
    return R;
}

void inbreeding_solver_meuwissen_luo(i4 n, PedArray& ped, InbVec& F, i4& status) {
    n = std::max(n, 0);
    Vec<r8> x(n, 0.0), D(n, 0.0);
    Vec<i4> link = Vec<i4>::bounds(0, n, 0);
    F(0) = -1.0;
    for (i4 i = 1; i <= n; ++i) {
        order_parents(ped, i);
        F(i) = meuwissen_luo_step(i, ped, F, link, x, D);
    }
    F(0) = 0.0;
    status = 0;
}

void inbreeding_solver_meuwissen_luo_mf(i4 n, PedArray& ped, InbVec& F, const Mat<r8>& gamma, i4& status) {
    status = 0;
    const i4 m = static_cast<i4>(gamma.rows());
    const i4 N = std::max(n, 0) + m;
    const Mat<r8> L = gamma_cholesky(gamma);
    Vec<r8> x(N, 0.0), D(N, 0.0);
    Vec<i4> link = Vec<i4>::bounds(0, N, 0);
    F(0) = -1.0;
    for (i4 k = 1; k <= m; ++k) F(k) = gamma(k, k) - 1.0;
    for (i4 i = m + 1; i <= N; ++i) {
        order_parents(ped, i);
        F(i) = meuwissen_luo_step_mf(i, ped, F, m, L, link, x, D);
    }
    F(0) = 0.0;
}

void inbreeding_solver_meuwissen_luo_modified(i4 n, const PedArray& ped, InbVec& F, i4& status) {
    n = std::max(n, 0);
    status = 0;
    Vec<i4> gen = Vec<i4>::bounds(0, n, 0);
    gen(0) = -1;
    i4 maxgen = 0;
    for (i4 i = 1; i <= n; ++i) {
        gen(i) = std::max(gen(ped(1, i)), gen(ped(2, i))) + 1;
        maxgen = std::max(maxgen, gen(i));
    }
    // Tables sized from the deepest generation (no fixed limit).
    Vec<i8> base = Vec<i8>::bounds(0, maxgen, 0), top = Vec<i8>::bounds(0, maxgen, 0);
    Vec<i4> stack(n + 1, 0);
    Vec<r8> L(n, 0.0), D(n, 0.0);
    F(0) = -1.0;
    for (i4 i = 1; i <= n; ++i) {
        const i4 s = ped(1, i), d = ped(2, i);
        D(i) = 0.5 - (F(s) + F(d)) / 4.0;
        for (i4 g = 0; g < gen(i); ++g) {
            ++base(g);
            ++top(g);
        }
        if (s == 0 || d == 0) {
            F(i) = 0.0;
            continue;
        }
        if (i >= 2 && s == ped(1, i - 1) && d == ped(2, i - 1)) {
            F(i) = F(i - 1);
            continue;
        }
        L(i) = 1.0;
        stack(++top(gen(i))) = i;
        r8 acc = -1.0;
        for (i4 g = gen(i); g >= 0; --g) {
            while (top(g) > base(g)) {
                const i4 a = stack(top(g)--);
                for (i4 r = 1; r <= 2; ++r) {
                    const i4 p = ped(r, a);
                    if (p == 0) continue;
                    if (L(p) == 0.0) stack(++top(gen(p))) = p;
                    L(p) += L(a) / 2.0;
                }
                acc += L(a) * L(a) * D(a);
                L(a) = 0.0;
            }
        }
        F(i) = acc;
    }
    F(0) = 0.0;
}

}  // namespace kx::ped
