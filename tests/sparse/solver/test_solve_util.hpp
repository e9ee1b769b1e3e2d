// Helpers of the solve tests: random vectors, products with a dense (g-)inverse, the kept
// equations of a test factor and the largest difference of two vectors.
#pragma once

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "sparse/solver/factor_fixture.hpp"

namespace kx::kolt::test {

inline std::vector<double> random_vec(i8 n, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> v(static_cast<std::size_t>(n));
    for (double& x : v) x = u(g);
    return v;
}

/// z * b with a dense matrix z.
inline std::vector<double> zmul(const Mat<double>& z, const std::vector<double>& b) {
    const i4 n = static_cast<i4>(z.rows());
    std::vector<double> x(static_cast<std::size_t>(n), 0.0);
    for (i4 j = 1; j <= n; ++j)
        for (i4 i = 1; i <= n; ++i) x[i - 1] += z(i, j) * b[j - 1];
    return x;
}

/// Dense g-inverse times b on the kept equations.
inline std::vector<double> dense_solve(const Mat<double>& a, const std::vector<char>& keep, const std::vector<double>& b) {
    return zmul(dense_ginverse(a, keep), b);
}

/// The equations a test factor keeps (not flagged in iszero).
inline std::vector<char> kept(const TestFactor& t) {
    std::vector<char> k(static_cast<std::size_t>(t.n));
    for (i4 i = 0; i < t.n; ++i) k[i] = t.iszero[i] == 0;
    return k;
}

inline double max_diff(const std::vector<double>& a, const std::vector<double>& b) {
    double m = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

}  // namespace kx::kolt::test
