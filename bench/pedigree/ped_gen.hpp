// Simulated pedigrees for the benchmarks: n animals in 25 generations of equal size, half
// of each generation male; sires are 2% of the males of the previous three generations, dams
// any female of them; 5% of the parents unknown (or one of m metafounders); codes shuffled.
#pragma once

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <vector>

#include "pedigree/pedigree.hpp"

namespace kx::bench {

using ped::PedArray;

struct Case {
    PedArray ped;
    Mat<r8> gamma;
};

inline const Case& pedigree(i4 n, i4 m) {
    static std::map<std::pair<i4, i4>, Case> cache;
    auto it = cache.find({n, m});
    if (it != cache.end()) return it->second;
    const i4 G = 25, per = n / G;
    std::mt19937_64 g(12345);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<i4> sire(n, 0), dam(n, 0);
    std::vector<i4> sires;
    for (i4 gen = 1; gen < G; ++gen) {
        const i4 lo = std::max(0, (gen - 3) * per), hi = gen * per;  // parents' range (0-based)
        sires.clear();
        for (i4 a = lo; a < hi; a += 2)
            if (u(g) < 0.02) sires.push_back(a);  // even = male
        if (sires.empty()) sires.push_back(lo);
        for (i4 i = gen * per; i < (gen + 1) * per && i < n; ++i) {
            sire[i] = u(g) < 0.05 ? -1 : sires[static_cast<size_t>(u(g) * sires.size())];
            i4 d = lo + 1 + 2 * static_cast<i4>(u(g) * ((hi - lo) / 2));
            dam[i] = u(g) < 0.05 || d >= hi ? -1 : d;
        }
    }
    for (i4 i = 0; i < per; ++i) sire[i] = dam[i] = -1;
    std::vector<i4> perm(n);
    std::iota(perm.begin(), perm.end(), 1);
    std::shuffle(perm.begin(), perm.end(), g);
    Case c;
    c.ped = PedArray(2, n, 0);
    std::uniform_int_distribution<i4> mf(1, std::max(m, 1));
    for (i4 i = 0; i < n; ++i) {
        auto code = [&](i4 p) { return p < 0 ? (m > 0 ? n + mf(g) : 0) : perm[p]; };
        c.ped(1, perm[i]) = code(sire[i]);
        c.ped(2, perm[i]) = code(dam[i]);
    }
    if (m > 0) {
        c.gamma = Mat<r8>(m, m, 0.1);
        for (i4 k = 1; k <= m; ++k) c.gamma(k, k) = 0.5;
    }
    return cache.emplace(std::pair{n, m}, std::move(c)).first->second;
}

/// The codes of the n animals of p by generation, the oldest generation first (the youngest
/// first when `youngest_first`), ascending codes within a generation; at most `count`.
inline std::vector<i4> codes_by_generation(i4 n, const PedArray& p, bool youngest_first, i4 count) {
    Vec<i4> start, prog, gen;
    i4 loop = 0;
    ped::progeny_lists(n, p, start, prog);
    ped::pedigree_generations(n, p, start, prog, gen, loop);
    i4 last = 0;
    for (i4 v : gen) last = std::max(last, v);
    std::vector<i4> codes;
    for (i4 k = 0; k <= last && static_cast<i4>(codes.size()) < count; ++k) {
        const i4 g = youngest_first ? last - k : k;
        for (i4 i = 1; i <= n && static_cast<i4>(codes.size()) < count; ++i)
            if (gen(i) == g) codes.push_back(i);
    }
    return codes;
}

}  // namespace kx::bench
