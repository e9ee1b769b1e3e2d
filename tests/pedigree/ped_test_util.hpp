// Helpers of the pedigree tests: small pedigrees, random pedigrees and an independent dense
// tabular relationship matrix.
#pragma once

#include <algorithm>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "pedigree/pedigree.hpp"

namespace kx::ped::test_util {

struct Animal {
    i4 s, d;
};

inline PedArray make_ped(const std::vector<Animal>& a) {
    PedArray p(2, static_cast<i8>(a.size()), 0);
    for (size_t i = 0; i < a.size(); ++i) {
        p(1, i + 1) = a[i].s;
        p(2, i + 1) = a[i].d;
    }
    return p;
}

/// Dense A by the tabular rules over codes in parents-first order `order` (independent of
/// the library).  With gamma, codes n+1..n+m are metafounders.
inline std::vector<double> dense_A(const PedArray& ped, const std::vector<i4>& order, const Mat<r8>* gamma = nullptr) {
    const i4 n = static_cast<i4>(ped.cols());
    const i4 m = gamma ? static_cast<i4>(gamma->rows()) : 0;
    const i4 N = n + m;
    std::vector<double> A(static_cast<size_t>(N + 1) * (N + 1), 0.0);
    auto a = [&](i4 i, i4 j) -> double& { return A[static_cast<size_t>(i) * (N + 1) + j]; };
    auto known = [&](i4 c) { return c >= 1 && (gamma ? c <= N : c <= n); };
    for (i4 k = 1; k <= m; ++k)
        for (i4 l = 1; l <= m; ++l) a(n + k, n + l) = (*gamma)(k, l);
    std::vector<i4> done;
    std::vector<i4> all;
    for (i4 k = 1; k <= m; ++k) all.push_back(n + k);
    for (i4 i : order) {
        const i4 s = ped(1, i), d = ped(2, i);
        a(i, i) = 1.0 + ((known(s) && known(d)) ? a(s, d) / 2.0 : 0.0);
        for (i4 j : all) {
            const double v = ((known(s) ? a(s, j) : 0.0) + (known(d) ? a(d, j) : 0.0)) / 2.0;
            a(i, j) = a(j, i) = v;
        }
        all.push_back(i);
    }
    return A;
}

inline double diag_F(const std::vector<double>& A, i4 N, i4 i) { return A[static_cast<size_t>(i) * (N + 1) + i] - 1.0; }

/// Random pedigree: generations of animals, 2% of males as sires, unknown parents at the
/// given rate; codes shuffled so parents do not always come first.  Returns the pedigree and
/// a parents-first order of the codes.  With m > 0 unknown parents become metafounders.
inline std::pair<PedArray, std::vector<i4>> random_ped(i4 n, i4 gens, double unknown, i4 m, std::mt19937& g) {
    std::vector<Animal> a(n);
    std::uniform_real_distribution<double> u(0, 1);
    const i4 per = std::max(1, n / gens);
    for (i4 i = 0; i < n; ++i) {
        const i4 gi = i / per;
        if (gi == 0) {
            a[i] = {0, 0};
            continue;
        }
        // parents from earlier generations, weighted towards the previous ones
        auto pick = [&]() {
            const i4 hi = gi * per;
            const i4 lo = std::max(0, (gi - 3) * per);
            return 1 + lo + static_cast<i4>(u(g) * (hi - lo));
        };
        i4 s = pick(), d = pick();
        if (u(g) < unknown) s = 0;
        if (u(g) < unknown) d = 0;
        a[i] = {s, d};
    }
    // a few selfings and repeated sires
    for (i4 i = per; i < n; i += 97) a[i].d = a[i].s;
    // shuffle codes
    std::vector<i4> perm(n);
    std::iota(perm.begin(), perm.end(), 1);
    std::shuffle(perm.begin(), perm.end(), g);  // old code i+1 -> new perm[i]
    PedArray p(2, n, 0);
    std::uniform_int_distribution<i4> mf(1, std::max(m, 1));
    for (i4 i = 0; i < n; ++i) {
        const i4 c = perm[i];
        auto map = [&](i4 x) { return x == 0 ? (m > 0 ? n + mf(g) : 0) : perm[x - 1]; };
        p(1, c) = map(a[i].s);
        p(2, c) = map(a[i].d);
    }
    std::vector<i4> order(n);
    for (i4 i = 0; i < n; ++i) order[i] = perm[i];
    return {p, order};
}

}  // namespace kx::ped::test_util
