// Shared helpers of the solver tests: small patterns and an independent dense symbolic
// factorization (boolean elimination on a full matrix).
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "kolt_matrices.hpp"
#include "util/array.hpp"

namespace kx::kolt::ktest {

using kx::kolt::ktest::Pattern;

inline Pattern from_edges(i4 n, const std::vector<std::pair<i4, i4>>& edges) { return from_pairs(n, edges); }

inline Pattern random_pattern(i4 n, double density, std::uint32_t seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<std::pair<i4, i4>> e;
    for (i4 i = 1; i <= n; ++i)
        for (i4 j = i + 1; j <= n; ++j)
            if (u(g) < density) e.push_back({i, j});
    return from_edges(n, e);
}

/// Dense symbolic factorization of P A P' (perm new-to-old): parent and column counts.
struct DenseSymbolic {
    std::vector<i4> parent;    // 1..n (index 0 unused)
    std::vector<i8> colcount;  // 1..n
    std::vector<std::vector<i4>> rows;  // rows of each column, ascending, diagonal first
    i8 L0 = 0;
};

inline DenseSymbolic dense_symbolic(const Pattern& p, const std::vector<i4>& perm) {
    const i4 n = p.n;
    std::vector<i4> iperm(static_cast<std::size_t>(n) + 1);
    for (i4 k = 1; k <= n; ++k) iperm[perm[k - 1]] = k;
    std::vector<std::vector<char>> M(static_cast<std::size_t>(n) + 1, std::vector<char>(static_cast<std::size_t>(n) + 1, 0));
    for (i4 i = 1; i <= n; ++i)
        for (i4 k = p.ia[i - 1]; k < p.ia[i]; ++k) {
            const i4 a = iperm[i], b = iperm[p.ja[k - 1]];
            M[std::max(a, b)][std::min(a, b)] = 1;
        }
    DenseSymbolic d;
    d.parent.assign(static_cast<std::size_t>(n) + 1, 0);
    d.colcount.assign(static_cast<std::size_t>(n) + 1, 0);
    d.rows.assign(static_cast<std::size_t>(n) + 1, {});
    for (i4 j = 1; j <= n; ++j) {
        M[j][j] = 1;
        std::vector<i4> below;
        for (i4 i = j + 1; i <= n; ++i)
            if (M[i][j]) below.push_back(i);
        for (size_t a = 0; a < below.size(); ++a)
            for (size_t b = 0; b <= a; ++b) M[below[a]][below[b]] = 1;
        d.parent[j] = below.empty() ? 0 : below.front();
        d.rows[j].push_back(j);
        d.rows[j].insert(d.rows[j].end(), below.begin(), below.end());
        d.colcount[j] = static_cast<i8>(below.size()) + 1;
        d.L0 += d.colcount[j];
    }
    return d;
}

inline bool is_permutation(const std::vector<i4>& perm, const std::vector<i4>& iperm) {
    const i4 n = static_cast<i4>(perm.size());
    std::vector<char> seen(static_cast<std::size_t>(n) + 1, 0);
    for (i4 k = 1; k <= n; ++k) {
        const i4 q = perm[k - 1];
        if (q < 1 || q > n || seen[q] || iperm[q - 1] != k) return false;
        seen[q] = 1;
    }
    return true;
}

/// A symmetric matrix as the solver takes it: upper triangle by rows, diagonal first
/// (always stored), off-diagonal zeros left out.
struct UpperIja {
    i4 n = 0;
    std::vector<i4> ia, ja;
    std::vector<double> a;
};
inline UpperIja upper_ija(const Mat<double>& m) {
    UpperIja r;
    r.n = static_cast<i4>(m.rows());
    r.ia.push_back(1);
    for (i4 i = 1; i <= r.n; ++i) {
        for (i4 j = i; j <= r.n; ++j)
            if (j == i || m(i, j) != 0.0) {
                r.ja.push_back(j);
                r.a.push_back(m(i, j));
            }
        r.ia.push_back(static_cast<i4>(r.ja.size()) + 1);
    }
    return r;
}

}  // namespace kx::kolt::ktest
