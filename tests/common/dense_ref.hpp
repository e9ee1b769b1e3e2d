// Dense reference solves for the tests: plain Gaussian elimination with partial pivoting on
// small matrices, independent of the library's kernels and of LAPACK.
#pragma once

#include <cmath>
#include <utility>
#include <vector>

#include "util/array.hpp"

namespace kx::test {

/// X = M^-1 B by Gaussian elimination with partial pivoting (M square and non-singular,
/// B with as many rows as M).
inline Mat<r8> dense_solve(Mat<r8> m, Mat<r8> b) {
    const i8 n = m.rows(), k = b.cols();
    for (i8 c = 1; c <= n; ++c) {
        i8 p = c;
        for (i8 i = c + 1; i <= n; ++i)
            if (std::abs(m(i, c)) > std::abs(m(p, c))) p = i;
        if (p != c) {
            for (i8 j = 1; j <= n; ++j) std::swap(m(c, j), m(p, j));
            for (i8 j = 1; j <= k; ++j) std::swap(b(c, j), b(p, j));
        }
        for (i8 i = c + 1; i <= n; ++i) {
            const r8 f = m(i, c) / m(c, c);
            if (f == 0.0) continue;
            for (i8 j = c; j <= n; ++j) m(i, j) -= f * m(c, j);
            for (i8 j = 1; j <= k; ++j) b(i, j) -= f * b(c, j);
        }
    }
    for (i8 j = 1; j <= k; ++j)
        for (i8 c = n; c >= 1; --c) {
            r8 s = b(c, j);
            for (i8 i = c + 1; i <= n; ++i) s -= m(c, i) * b(i, j);
            b(c, j) = s / m(c, c);
        }
    return b;
}

/// x = M^-1 b (one right-hand side).
inline std::vector<r8> dense_solve(const Mat<r8>& m, const std::vector<r8>& b) {
    Mat<r8> B(static_cast<i8>(b.size()), 1);
    for (std::size_t i = 0; i < b.size(); ++i) B(static_cast<i8>(i) + 1, 1) = b[i];
    const Mat<r8> x = dense_solve(m, std::move(B));
    return std::vector<r8>(x.data(), x.data() + x.rows());
}

/// M^-1 (M square and non-singular).
inline Mat<r8> dense_inverse(const Mat<r8>& m) {
    Mat<r8> I(m.rows(), m.rows(), 0.0);
    for (i8 i = 1; i <= m.rows(); ++i) I(i, i) = 1.0;
    return dense_solve(m, std::move(I));
}

/// The APY G-inverse of G by its block formula: core block inverse plus the correction of
/// the non-core animals through their Mendelian-sampling terms, in file order.
inline Mat<r8> apy_inverse_reference(const Mat<r8>& G, const std::vector<bool>& core) {
    const i8 n = G.rows();
    std::vector<i8> c, y;
    for (i8 i = 1; i <= n; ++i) (core[static_cast<std::size_t>(i - 1)] ? c : y).push_back(i);
    const i8 nc = static_cast<i8>(c.size());
    Mat<r8> Gcc(nc, nc);
    for (i8 a = 1; a <= nc; ++a)
        for (i8 b = 1; b <= nc; ++b) Gcc(a, b) = G(c[a - 1], c[b - 1]);
    const Mat<r8> Ci = dense_inverse(Gcc);
    Mat<r8> R(n, n, 0.0);
    for (i8 a = 1; a <= nc; ++a)
        for (i8 b = 1; b <= nc; ++b) R(c[a - 1], c[b - 1]) = Ci(a, b);
    for (i8 k : y) {
        // P = Gcc^-1 g_c,k ; m = g_kk - g_c,k' P
        std::vector<r8> P(static_cast<std::size_t>(nc), 0.0);
        for (i8 a = 1; a <= nc; ++a)
            for (i8 b = 1; b <= nc; ++b) P[a - 1] += Ci(a, b) * G(c[b - 1], k);
        double m = G(k, k);
        for (i8 a = 1; a <= nc; ++a) m -= G(c[a - 1], k) * P[a - 1];
        // [-P; 1] m^-1 [-P' 1]
        for (i8 a = 1; a <= nc; ++a) {
            for (i8 b = 1; b <= nc; ++b) R(c[a - 1], c[b - 1]) += P[a - 1] * P[b - 1] / m;
            R(c[a - 1], k) -= P[a - 1] / m;
            R(k, c[a - 1]) -= P[a - 1] / m;
        }
        R(k, k) += 1.0 / m;
    }
    return R;
}

}  // namespace kx::test
