// Shared helpers of the dense wrapper tests: seeded random matrices, naive reference
// products, output capture and exact-stop checks.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/kx_test.hpp"
#include "util/fio.hpp"
#include "util/stop.hpp"

namespace la_test {

using M = std::vector<double>;  // column-major, leading dimension = rows

inline std::uint32_t seed() { return 20261216u; }

inline M random(int rows, int cols, std::uint32_t s, double lo = -1.0, double hi = 1.0) {
    std::mt19937 g(s);
    std::uniform_real_distribution<double> u(lo, hi);
    M a(static_cast<std::size_t>(rows) * cols);
    for (double& v : a) v = u(g);
    return a;
}

/// C = op(A) op(B) by the triple loop.
inline M naive(const M& A, int ar, int ac, bool ta, const M& B, int br, int bc, bool tb) {
    const int m = ta ? ac : ar, k = ta ? ar : ac, n = tb ? br : bc;
    M C(static_cast<std::size_t>(m) * n, 0.0);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < m; ++i) {
            long double s = 0;
            for (int l = 0; l < k; ++l) {
                const double a = ta ? A[l + static_cast<std::size_t>(i) * ar] : A[i + static_cast<std::size_t>(l) * ar];
                const double b = tb ? B[j + static_cast<std::size_t>(l) * br] : B[l + static_cast<std::size_t>(j) * br];
                s += static_cast<long double>(a) * b;
            }
            C[i + static_cast<std::size_t>(j) * m] = static_cast<double>(s);
        }
    return C;
}

/// Symmetric positive definite: B B' + n I.
inline M spd(int n, std::uint32_t s) {
    const M B = random(n, n, s);
    M A = naive(B, n, n, false, B, n, n, true);
    for (int i = 0; i < n; ++i) A[i + static_cast<std::size_t>(i) * n] += n;
    return A;
}

inline double max_abs_diff(const M& a, const M& b) {
    double d = 0;
    for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
}

/// max |A X - I|.
inline double identity_residual(const M& A, const M& X, int n) {
    const M P = naive(A, n, n, false, X, n, n, false);
    double d = 0;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) d = std::max(d, std::fabs(P[i + static_cast<std::size_t>(j) * n] - (i == j ? 1.0 : 0.0)));
    return d;
}

using kx::test::captured;

using kx::test::expect_stop;

/// Number of lines in s.
inline int lines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

}  // namespace la_test
