// Matrix patterns shared by the solver tests, the benchmarks and the peer fixture
// program: grid Laplacians and mixed-model equations from a synthetic pedigree.  Only
// raw std::mt19937 draws are used, so every build produces the same patterns.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace kx::kolt::ktest {

/// Upper pattern with diagonal, rows ascending, 1-based (ia has n+1 entries).
struct Pattern {
    std::int32_t n = 0;
    std::vector<std::int32_t> ia, ja;
    std::int64_t nnz() const { return static_cast<std::int64_t>(ia.back()) - 1; }
};

/// Pattern from undirected pairs (either order, repeats merged), diagonal added.
inline Pattern from_pairs(std::int32_t n, std::vector<std::pair<std::int32_t, std::int32_t>> e) {
    for (auto& p : e)
        if (p.first > p.second) std::swap(p.first, p.second);
    for (std::int32_t i = 1; i <= n; ++i) e.push_back({i, i});
    std::sort(e.begin(), e.end());
    e.erase(std::unique(e.begin(), e.end()), e.end());
    Pattern p;
    p.n = n;
    p.ia.assign(static_cast<std::size_t>(n) + 1, 0);
    p.ja.reserve(e.size());
    std::size_t k = 0;
    p.ia[0] = 1;
    for (std::int32_t i = 1; i <= n; ++i) {
        while (k < e.size() && e[k].first == i) p.ja.push_back(e[k++].second);
        p.ia[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(p.ja.size()) + 1;
    }
    return p;
}

/// k x k 5-point grid (dim 2) or k x k x k 7-point grid (dim 3).
inline Pattern grid(std::int32_t k, int dim) {
    std::vector<std::pair<std::int32_t, std::int32_t>> e;
    auto id = [&](std::int32_t x, std::int32_t y, std::int32_t z) { return 1 + x + k * (y + k * z); };
    const std::int32_t kz = dim == 3 ? k : 1;
    for (std::int32_t z = 0; z < kz; ++z)
        for (std::int32_t y = 0; y < k; ++y)
            for (std::int32_t x = 0; x < k; ++x) {
                if (x + 1 < k) e.push_back({id(x, y, z), id(x + 1, y, z)});
                if (y + 1 < k) e.push_back({id(x, y, z), id(x, y + 1, z)});
                if (dim == 3 && z + 1 < k) e.push_back({id(x, y, z), id(x, y, z + 1)});
            }
    return from_pairs(k * k * kz, e);
}

/// Mixed-model equations of an animal model: an overall mean, sex (2 levels),
/// herd-year-season (one level per `per_hys` records) and `animals` animals over 10
/// generations with 5-10 % unknown parents and a small sire pool; the inverse
/// relationship pattern joins each animal with its known parents and the parents with
/// each other.  Every animal after the founders has a record.  coeffs > 1 gives the
/// random-regression form: each animal has `coeffs` equations joined to one another and
/// to everything the animal is joined to.
inline Pattern mme(std::int32_t animals, std::uint32_t seed, std::int32_t coeffs = 1, std::int32_t per_hys = 20) {
    std::mt19937 g(seed);
    const std::int32_t gens = 10;
    const std::int32_t per_gen = std::max<std::int32_t>(1, animals / gens);
    const std::int32_t nrec = animals - per_gen;
    const std::int32_t nhys = std::max<std::int32_t>(1, nrec / per_hys);
    const std::int32_t nfix = 1 + 2 + nhys;
    const std::int32_t n = nfix + animals * coeffs;
    auto animal_eq = [&](std::int32_t a, std::int32_t c) { return nfix + (a - 1) * coeffs + c; };  // a 1-based, c 1..coeffs
    std::vector<std::pair<std::int32_t, std::int32_t>> e;
    // join equation sets x (list) and y (list) completely
    auto join = [&](const std::vector<std::int32_t>& x, const std::vector<std::int32_t>& y) {
        for (auto i : x)
            for (auto j : y)
                if (i != j) e.push_back({i, j});
    };
    auto eqs = [&](std::int32_t a) {
        std::vector<std::int32_t> v;
        for (std::int32_t c = 1; c <= coeffs; ++c) v.push_back(animal_eq(a, c));
        return v;
    };
    for (std::int32_t a = 1; a <= animals; ++a) join(eqs(a), eqs(a));
    for (std::int32_t a = per_gen + 1; a <= animals; ++a) {
        const std::int32_t gen = (a - 1) / per_gen;
        const std::int32_t prev0 = (gen - 1) * per_gen + 1;
        const std::int32_t sires = std::max<std::int32_t>(1, per_gen / 50);
        std::int32_t s = prev0 + static_cast<std::int32_t>(g() % static_cast<std::uint32_t>(sires));
        std::int32_t d = prev0 + static_cast<std::int32_t>(g() % static_cast<std::uint32_t>(per_gen));
        if (g() % 100 < 8) s = 0;
        if (g() % 100 < 8) d = 0;
        if (d == s) d = 0;
        std::vector<std::int32_t> fam = eqs(a);
        for (std::int32_t p : {s, d})
            if (p > 0) {
                auto pe = eqs(p);
                fam.insert(fam.end(), pe.begin(), pe.end());
            }
        join(fam, fam);
        // the record: mean, sex, herd-year-season and the animal
        const std::int32_t sex = 2 + static_cast<std::int32_t>(g() % 2u);
        const std::int32_t hys = 4 + static_cast<std::int32_t>(g() % static_cast<std::uint32_t>(nhys));
        std::vector<std::int32_t> rec = {1, sex, hys};
        auto ae = eqs(a);
        rec.insert(rec.end(), ae.begin(), ae.end());
        join(rec, rec);
    }
    return from_pairs(n, e);
}

}  // namespace kx::kolt::ktest
