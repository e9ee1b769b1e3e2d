// Test-only construction of a supernodal factor layout from a dense symmetric matrix in
// its own (natural) order, by a plain boolean elimination - independent of the solver's
// symbolic phase - plus dense references built with LAPACK on full matrices.
#pragma once

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "sparse/solver/numeric.hpp"
#include "util/array.hpp"
#include "util/lapack.hpp"

namespace kx::kolt::test {

struct TestFactor {
    i4 n = 0, ns = 0, p = 256;
    std::vector<i4> snode, sol2snode, bsub, iszero;
    std::vector<i8> xbsub, extlnz;
    std::vector<double> elnz;
    i8 maxcol = 1;

    Sx2Ref ref() {
        Sx2Ref f;
        f.neq = n;
        f.ns = ns;
        f.p = p;
        f.snode = snode.data();
        f.sol2snode = sol2snode.data();
        f.xbsub = xbsub.data();
        f.bsub = bsub.data();
        f.extlnz = extlnz.data();
        f.elnz = elnz.data();
        f.iszero = iszero.data();
        return f;
    }
    /// Element (i, j), i >= j, 1-based; 0 when not stored.
    double get(i4 i, i4 j) {
        Sx2Ref f = ref();
        const i4 s = f.owner(j);
        const i8 at = f.locate(s, i - f.first(s) + 1, j - f.first(s) + 1, i);
        return at < 0 ? 0.0 : f.block(s)[at];
    }
    bool stored(i4 i, i4 j) {
        Sx2Ref f = ref();
        const i4 s = f.owner(j);
        return f.locate(s, i - f.first(s) + 1, j - f.first(s) + 1, i) >= 0;
    }
    void set(i4 i, i4 j, double v) {
        Sx2Ref f = ref();
        const i4 s = f.owner(j);
        const i8 at = f.locate(s, i - f.first(s) + 1, j - f.first(s) + 1, i);
        if (at >= 0) f.block(s)[at] = v;
    }
    /// Loads the lower triangle of a (zeros elsewhere in the storage).
    void load(const Mat<double>& a) {
        std::fill(elnz.begin(), elnz.end(), 0.0);
        for (i4 j = 1; j <= n; ++j)
            for (i4 i = j; i <= n; ++i)
                if (a(i, j) != 0.0) set(i, j, a(i, j));
    }
    /// The stored lower triangle as a dense matrix.
    Mat<double> dense() {
        Mat<double> l(n, n, 0.0);
        for (i4 j = 1; j <= n; ++j)
            for (i4 i = j; i <= n; ++i) l(i, j) = get(i, j);
        return l;
    }
};

/// st[j][i] = 1 when L(i, j), i > j, is structurally non-zero (natural order), by a
/// plain boolean elimination.
inline std::vector<std::vector<char>> factor_pattern(const Mat<double>& a) {
    const i4 n = static_cast<i4>(a.rows());
    std::vector<std::vector<char>> st(static_cast<std::size_t>(n) + 1, std::vector<char>(static_cast<std::size_t>(n) + 1, 0));
    for (i4 j = 1; j <= n; ++j) {
        for (i4 i = j + 1; i <= n; ++i)
            if (a(i, j) != 0.0) st[j][i] = 1;
        for (i4 k = 1; k < j; ++k)
            if (st[k][j])
                for (i4 i = j + 1; i <= n; ++i)
                    if (st[k][i]) st[j][i] = 1;
    }
    return st;
}

/// Layout of the factor of a's pattern (natural order); supernodes are chains of columns
/// whose patterns nest, cut at max_width columns.
inline TestFactor build_factor(const Mat<double>& a, i4 p, i4 max_width = 1 << 30) {
    const i4 n = static_cast<i4>(a.rows());
    const std::vector<std::vector<char>> st = factor_pattern(a);
    TestFactor t;
    t.n = n;
    t.p = p;
    t.snode.push_back(1);
    for (i4 j = 2; j <= n; ++j) {
        bool nest = st[j - 1][j] && (j - t.snode.back()) < max_width;
        for (i4 i = j + 1; i <= n && nest; ++i)
            if (st[j - 1][i] != st[j][i]) nest = false;
        if (!nest) t.snode.push_back(j);
    }
    t.snode.push_back(n + 1);
    t.ns = static_cast<i4>(t.snode.size()) - 1;
    t.sol2snode.assign(static_cast<std::size_t>(n), 0);
    t.xbsub.push_back(1);
    t.extlnz.push_back(1);
    for (i4 s = 1; s <= t.ns; ++s) {
        const i4 f = t.snode[s - 1], l = t.snode[s] - 1, w = l - f + 1;
        for (i4 j = f; j <= l; ++j) t.sol2snode[j - 1] = s;
        i8 nb = 0;
        for (i4 i = l + 1; i <= n; ++i)
            if (st[l][i]) {
                t.bsub.push_back(i);
                ++nb;
            }
        t.xbsub.push_back(t.xbsub.back() + nb);
        i8 size = static_cast<i8>(w) * (w + nb);
        if (nb < 1 && w > p) {
            const i8 P = (w + p - 1) / p;
            size = static_cast<i8>(p) * p * (P * (P + 1) / 2);
        }
        t.extlnz.push_back(t.extlnz.back() + size);
        t.maxcol = std::max<i8>(t.maxcol, w + nb);
    }
    if (t.bsub.empty()) t.bsub.push_back(0);
    t.elnz.assign(static_cast<std::size_t>(t.extlnz.back() - 1), 0.0);
    t.iszero.assign(static_cast<std::size_t>(n), 0);
    t.load(a);
    return t;
}

/// Factorizes t in place with the left-looking kernel; returns rank and flag.
inline SnllResult factorize(TestFactor& t, const SnllOptions& o) {
    Sx2Ref f = t.ref();
    const SnllSizes z = supernodal_sx2_snll_simulate(f);
    return supernodal_sx2_snll(f, o, t.maxcol, z.max_mem);
}

/// Max |(L D L')(i,j) - A(i,j)| over the kept equations (dropped ones excluded).
inline double reconstruction_error(TestFactor& t, const Mat<double>& a, bool ldl) {
    const i4 n = t.n;
    Mat<double> l = t.dense();
    std::vector<double> d(static_cast<std::size_t>(n), 1.0);
    for (i4 j = 1; j <= n; ++j) {
        if (ldl) {
            d[j - 1] = l(j, j);
            l(j, j) = 1.0;
        }
    }
    double err = 0.0;
    for (i4 j = 1; j <= n; ++j) {
        if (t.iszero[j - 1]) continue;
        for (i4 i = j; i <= n; ++i) {
            if (t.iszero[i - 1]) continue;
            double s = 0.0;
            for (i4 k = 1; k <= j; ++k) s += l(i, k) * d[k - 1] * l(j, k);
            err = std::max(err, std::abs(s - a(i, j)));
        }
    }
    return err;
}

// ---------------------------------------------------------------- matrices
/// Random sparse symmetric positive definite matrix of order n, about density*n
/// off-diagonal entries per column, diagonally dominant.
inline Mat<double> random_spd(i4 n, double density, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0), pick(0.0, 1.0);
    Mat<double> a(n, n, 0.0);
    for (i4 j = 1; j <= n; ++j)
        for (i4 i = j + 1; i <= n; ++i)
            if (pick(g) < density) a(i, j) = a(j, i) = u(g);
    for (i4 i = 1; i <= n; ++i) {
        double s = 0.0;
        for (i4 j = 1; j <= n; ++j)
            if (j != i) s += std::abs(a(i, j));
        a(i, i) = s + 1.0 + pick(g);
    }
    return a;
}

/// 5-point Laplacian on a k x k grid (natural order), shifted to be positive definite.
inline Mat<double> grid2d(i4 k) {
    const i4 n = k * k;
    Mat<double> a(n, n, 0.0);
    for (i4 y = 0; y < k; ++y)
        for (i4 x = 0; x < k; ++x) {
            const i4 i = y * k + x + 1;
            a(i, i) = 4.01;
            if (x + 1 < k) a(i + 1, i) = a(i, i + 1) = -1.0;
            if (y + 1 < k) a(i + k, i) = a(i, i + k) = -1.0;
        }
    return a;
}

/// Rank-deficient mixed-model-like matrix: X'X + lambda on the random part, with the
/// fixed-effect columns of two factors confounded (their indicator sums are equal).
/// nf1 + nf2 fixed levels first, then nr random levels.
inline Mat<double> mixed_model(i4 nrec, i4 nf1, i4 nf2, i4 nr, unsigned seed, double lambda = 2.0) {
    std::mt19937 g(seed);
    const i4 n = 1 + nf1 + nf2 + nr;  // mean, factor 1, factor 2, random
    Mat<double> a(n, n, 0.0);
    std::uniform_int_distribution<i4> f1(0, nf1 - 1), f2(0, nf2 - 1), rr(0, nr - 1);
    for (i4 r = 0; r < nrec; ++r) {
        const i4 cols[4] = {1, 2 + f1(g), 2 + nf1 + f2(g), 2 + nf1 + nf2 + rr(g)};
        for (i4 x : cols)
            for (i4 y : cols) a(x, y) += 1.0;
    }
    for (i4 k = 2 + nf1 + nf2; k <= n; ++k) a(k, k) += lambda;
    return a;
}

/// Dense lower Cholesky factor of the positive definite a (LAPACK), zero above.
inline Mat<double> dense_chol(Mat<double> a) {
    const i4 n = static_cast<i4>(a.rows());
    la::dpotrf('L', n, a.data(), n);
    for (i4 j = 1; j <= n; ++j)
        for (i4 i = 1; i < j; ++i) a(i, j) = 0.0;
    return a;
}

/// Inverse of the positive definite a restricted to the equations with keep(i) true
/// (zero rows and columns elsewhere), by dense LAPACK.
inline Mat<double> dense_ginverse(const Mat<double>& a, const std::vector<char>& keep) {
    const i4 n = static_cast<i4>(a.rows());
    std::vector<i4> idx;
    for (i4 i = 1; i <= n; ++i)
        if (keep[i - 1]) idx.push_back(i);
    const i4 m = static_cast<i4>(idx.size());
    Mat<double> b(m, m, 0.0);
    for (i4 j = 0; j < m; ++j)
        for (i4 i = 0; i < m; ++i) b(i + 1, j + 1) = a(idx[i], idx[j]);
    la::dpotrf('L', m, b.data(), m);
    la::dpotri('L', m, b.data(), m);
    Mat<double> z(n, n, 0.0);
    for (i4 j = 0; j < m; ++j)
        for (i4 i = j; i < m; ++i) z(idx[i], idx[j]) = z(idx[j], idx[i]) = b(i + 1, j + 1);
    return z;
}

inline double max_abs(const Mat<double>& a) {
    double m = 0.0;
    for (double v : a.vec()) m = std::max(m, std::abs(v));
    return m;
}

}  // namespace kx::kolt::test
