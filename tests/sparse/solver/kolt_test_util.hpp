// Shared helpers of the solver tests: small patterns and an independent dense symbolic
// factorization (boolean elimination on a full matrix).
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "util/array.hpp"

namespace kx::kolt::ktest {

/// Upper pattern with diagonal, rows ascending, 1-based (ia has n+1 entries).
struct Pattern {
    i4 n = 0;
    std::vector<i4> ia, ja;
    i8 nnz() const { return static_cast<i8>(ia.back()) - 1; }
};

inline Pattern from_edges(i4 n, const std::vector<std::pair<i4, i4>>& edges, bool diag = true) {
    std::vector<std::set<i4>> rows(static_cast<std::size_t>(n) + 1);
    for (i4 i = 1; i <= n; ++i)
        if (diag) rows[i].insert(i);
    for (auto [a, b] : edges) rows[std::min(a, b)].insert(std::max(a, b));
    Pattern p;
    p.n = n;
    p.ia.push_back(1);
    for (i4 i = 1; i <= n; ++i) {
        for (i4 j : rows[i]) p.ja.push_back(j);
        p.ia.push_back(static_cast<i4>(p.ja.size()) + 1);
    }
    return p;
}

inline Pattern random_pattern(i4 n, double density, std::uint32_t seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<std::pair<i4, i4>> e;
    for (i4 i = 1; i <= n; ++i)
        for (i4 j = i + 1; j <= n; ++j)
            if (u(g) < density) e.push_back({i, j});
    return from_edges(n, e);
}

/// k x k 5-point grid or k x k x k 7-point grid.
inline Pattern grid(i4 k, int dim) {
    std::vector<std::pair<i4, i4>> e;
    auto id = [&](i4 x, i4 y, i4 z) { return 1 + x + k * (y + k * z); };
    const i4 kz = dim == 3 ? k : 1;
    for (i4 z = 0; z < kz; ++z)
        for (i4 y = 0; y < k; ++y)
            for (i4 x = 0; x < k; ++x) {
                if (x + 1 < k) e.push_back({id(x, y, z), id(x + 1, y, z)});
                if (y + 1 < k) e.push_back({id(x, y, z), id(x, y + 1, z)});
                if (dim == 3 && z + 1 < k) e.push_back({id(x, y, z), id(x, y, z + 1)});
            }
    return from_edges(k * k * kz, e);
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

}  // namespace kx::kolt::ktest
