// Test matrices and dense references for the sparse package tests.
#pragma once

#include <cmath>
#include <random>
#include <vector>

#include "util/array.hpp"

namespace kx::test::sparse {

/// Upper triangle with the diagonal in compressed rows (1-based values, 0-based arrays).
struct Upper {
    i4 n = 0;
    std::vector<i4> ia{1}, ja;
    std::vector<r8> a;
};

/// Dense symmetric matrix, row-major n x n.
struct Dense {
    i4 n = 0;
    std::vector<r8> v;
    r8& operator()(i4 i, i4 j) { return v[static_cast<std::size_t>((i - 1) * n + (j - 1))]; }
    r8 operator()(i4 i, i4 j) const { return v[static_cast<std::size_t>((i - 1) * n + (j - 1))]; }
};

inline Dense to_dense(const Upper& U) {
    Dense D{U.n, std::vector<r8>(static_cast<std::size_t>(U.n) * U.n, 0.0)};
    for (i4 i = 1; i <= U.n; ++i)
        for (i4 k = U.ia[i - 1]; k < U.ia[i]; ++k) {
            const i4 j = U.ja[k - 1];
            D(i, j) += U.a[k - 1];
            if (j != i) D(j, i) += U.a[k - 1];
        }
    return D;
}

/// From a dense matrix: the nonzero upper entries, rows in increasing column order.
inline Upper from_dense(const Dense& D, bool keep_zero_diag = true) {
    Upper U;
    U.n = D.n;
    for (i4 i = 1; i <= D.n; ++i) {
        for (i4 j = i; j <= D.n; ++j)
            if (D(i, j) != 0.0 || (j == i && keep_zero_diag)) {
                U.ja.push_back(j);
                U.a.push_back(D(i, j));
            }
        U.ia.push_back(static_cast<i4>(U.ja.size()) + 1);
    }
    return U;
}

/// Random sparse symmetric positive definite matrix (diagonally dominant).
inline Dense random_spd(i4 n, double density, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0), p(0.0, 1.0);
    Dense D{n, std::vector<r8>(static_cast<std::size_t>(n) * n, 0.0)};
    for (i4 i = 1; i <= n; ++i)
        for (i4 j = i + 1; j <= n; ++j)
            if (p(g) < density) D(i, j) = D(j, i) = u(g);
    for (i4 i = 1; i <= n; ++i) {
        double s = 0.5 + p(g);
        for (i4 j = 1; j <= n; ++j)
            if (j != i) s += std::fabs(D(i, j));
        D(i, i) = s;
    }
    return D;
}

/// 2D 5-point Laplacian on a k x k grid plus a small shift.
inline Dense grid2d(i4 k, double shift = 0.01) {
    const i4 n = k * k;
    Dense D{n, std::vector<r8>(static_cast<std::size_t>(n) * n, 0.0)};
    auto id = [k](i4 x, i4 y) { return (y - 1) * k + x; };
    for (i4 y = 1; y <= k; ++y)
        for (i4 x = 1; x <= k; ++x) {
            const i4 v = id(x, y);
            D(v, v) = 4.0 + shift;
            if (x < k) D(v, id(x + 1, y)) = D(id(x + 1, y), v) = -1.0;
            if (y < k) D(v, id(x, y + 1)) = D(id(x, y + 1), v) = -1.0;
        }
    return D;
}

/// Small mixed-model style matrix: an overall mean, groups and animals with a
/// relationship-like block; rank deficient by one when deficient is true (the mean is the
/// sum of the group equations).
inline Dense mixed_model(i4 groups, i4 animals, unsigned seed, bool deficient) {
    std::mt19937 g(seed);
    std::uniform_int_distribution<i4> pick(1, groups);
    const i4 n = 1 + groups + animals;
    Dense D{n, std::vector<r8>(static_cast<std::size_t>(n) * n, 0.0)};
    for (i4 an = 1; an <= animals; ++an) {
        const i4 gr = 1 + pick(g), a = 1 + groups + an;
        // one record: mean, group, animal
        const i4 eq[3] = {1, gr, a};
        for (i4 r : eq)
            for (i4 c : eq) D(r, c) += 1.0;
    }
    for (i4 an = 1; an <= animals; ++an) {
        const i4 a = 1 + groups + an;
        D(a, a) += 2.0;
        if (an > 1) {
            D(a, a - 1) -= 0.5;
            D(a - 1, a) -= 0.5;
            D(a - 1, a - 1) += 0.25;
            D(a, a) += 0.25;
        }
    }
    if (!deficient) D(1, 1) += 1.0;
    return D;
}

/// Dense LDL' without pivoting that drops pivots the way the package does (absolute
/// 1e-8 on the diagonal, relative 1e-8 after the updates).  Returns the rank; d gets the
/// pivots (0 when dropped), L is unit lower, row-major.
inline i4 dense_ldl(const Dense& A, std::vector<r8>& d, std::vector<r8>& L) {
    const i4 n = A.n;
    d.assign(static_cast<std::size_t>(n), 0.0);
    L.assign(static_cast<std::size_t>(n) * n, 0.0);
    i4 rank = 0;
    auto l = [&](i4 i, i4 j) -> r8& { return L[static_cast<std::size_t>((i - 1) * n + (j - 1))]; };
    for (i4 j = 1; j <= n; ++j) {
        r8 s = A(j, j);
        for (i4 k = 1; k < j; ++k) s -= l(j, k) * l(j, k) * d[static_cast<std::size_t>(k - 1)];
        l(j, j) = 1.0;
        if (A(j, j) >= 9.99999993922529e-9 && s >= A(j, j) * 1e-8) {
            d[static_cast<std::size_t>(j - 1)] = s;
            ++rank;
            for (i4 i = j + 1; i <= n; ++i) {
                r8 t = A(i, j);
                for (i4 k = 1; k < j; ++k) t -= l(i, k) * l(j, k) * d[static_cast<std::size_t>(k - 1)];
                l(i, j) = t / s;
            }
        }
    }
    return rank;
}

/// Inverse of a positive definite matrix by Gauss-Jordan elimination.
inline Dense dense_inverse(const Dense& A) {
    const i4 n = A.n;
    Dense M = A, I{n, std::vector<r8>(static_cast<std::size_t>(n) * n, 0.0)};
    for (i4 i = 1; i <= n; ++i) I(i, i) = 1.0;
    for (i4 c = 1; c <= n; ++c) {
        const r8 p = M(c, c);
        for (i4 j = 1; j <= n; ++j) {
            M(c, j) /= p;
            I(c, j) /= p;
        }
        for (i4 r = 1; r <= n; ++r)
            if (r != c && M(r, c) != 0.0) {
                const r8 f = M(r, c);
                for (i4 j = 1; j <= n; ++j) {
                    M(r, j) -= f * M(c, j);
                    I(r, j) -= f * I(c, j);
                }
            }
    }
    return I;
}

inline r8 dense_logdet(const Dense& A) {
    std::vector<r8> d, L;
    dense_ldl(A, d, L);
    r8 s = 0.0;
    for (r8 v : d)
        if (v > 0.0) s += std::log(v);
    return s;
}

inline std::vector<r8> dense_times(const Dense& A, const std::vector<r8>& x) {
    std::vector<r8> y(static_cast<std::size_t>(A.n), 0.0);
    for (i4 i = 1; i <= A.n; ++i)
        for (i4 j = 1; j <= A.n; ++j) y[static_cast<std::size_t>(i - 1)] += A(i, j) * x[static_cast<std::size_t>(j - 1)];
    return y;
}

inline double max_abs_diff(const std::vector<r8>& a, const std::vector<r8>& b) {
    double m = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
    return m;
}

}  // namespace kx::test::sparse
