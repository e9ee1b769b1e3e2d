// Numeric phase of the supernodal solver against the supernodal CHOLMOD factorization
// in the same run, on the same matrix, with the same permutation and the same BLAS.
//
// Workloads (generated outside the timed loops, deterministic seeds):
//   grid2d/k   5-point Laplacian on a k x k grid
//   grid3d/k   7-point Laplacian on a k x k x k grid
//   mme/N      animal model (N = 50,000 here; 490,000 random-mating animals overflow the
//              peer's 32-bit factor size): N animals over ten generations (inverse relationship matrix
//              by the simple rules, 5 % unknown parents), herd-year-season (one level per
//              50 animals), sex and mean, one record per animal
//   rr/N       the same with three random-regression coefficients per animal
// Phases timed: numeric factorization (ours: task 40 after ordering + analysis; CHOLMOD:
// cholmod_factorize after cholmod_analyze_p with our permutation), solve with 1 and 16
// right-hand sides, and our sparse inverse.  The further factorization forms are timed on
// the loaded matrix, the load excluded: the multifrontal variants 1 and 2 (update
// matrices of order >= 256 panel-packed) and, on the grids, the self-contained
// left-looking form with column-by-column updates.  Counters: n, |L| entries, GFLOP/s (flops of
// the factorization counted from our column counts).
// Run single-threaded with OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1; see bench/README.md.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../../common/bench_env.hpp"
#include "../../common/bench_main.hpp"
#include "sparse/solver/fixtures/kolt_matrices.hpp"  // from tests/
#include "sparse/solver/koltpak_util.hpp"
#include "sparse/solver/numeric.hpp"
#include "sparse/solver/numeric_forms.hpp"
#include "sparse/solver/ordering.hpp"
#include "sparse/solver/symbolic.hpp"

#ifdef KX_HAVE_CHOLMOD
#include <suitesparse/cholmod.h>

#include "common/cholmod_peer.hpp"
#endif

namespace {

using namespace kx;
using namespace kx::kolt;

struct Csr {
    i4 n = 0;
    std::vector<i4> ia, ja;  // upper triangle with diagonal, rows, 1-based
    std::vector<double> a;
};

/// Upper-triangle CSR from (i, j, v) triplets (any triangle, duplicates summed).
Csr from_triplets(i4 n, std::vector<std::tuple<i4, i4, double>>& t) {
    for (auto& [i, j, v] : t)
        if (i > j) std::swap(i, j);
    std::sort(t.begin(), t.end(), [](const auto& x, const auto& y) {
        return std::get<0>(x) != std::get<0>(y) ? std::get<0>(x) < std::get<0>(y) : std::get<1>(x) < std::get<1>(y);
    });
    Csr m;
    m.n = n;
    m.ia.assign(static_cast<std::size_t>(n) + 1, 0);
    for (std::size_t k = 0; k < t.size(); ++k) {
        const auto [i, j, v] = t[k];
        if (k > 0 && std::get<0>(t[k - 1]) == i && std::get<1>(t[k - 1]) == j) {
            m.a.back() += v;
            continue;
        }
        m.ja.push_back(j);
        m.a.push_back(v);
        ++m.ia[i];
    }
    m.ia[0] = 1;
    for (i4 i = 1; i <= n; ++i) m.ia[i] += m.ia[i - 1];
    return m;
}

Csr grid(i4 k, bool three) {
    const i4 kz = three ? k : 1, n = k * k * kz;
    std::vector<std::tuple<i4, i4, double>> t;
    auto id = [&](i4 x, i4 y, i4 z) { return (z * k + y) * k + x + 1; };
    for (i4 z = 0; z < kz; ++z)
        for (i4 y = 0; y < k; ++y)
            for (i4 x = 0; x < k; ++x) {
                const i4 i = id(x, y, z);
                t.emplace_back(i, i, three ? 6.01 : 4.01);
                if (x + 1 < k) t.emplace_back(i, id(x + 1, y, z), -1.0);
                if (y + 1 < k) t.emplace_back(i, id(x, y + 1, z), -1.0);
                if (three && z + 1 < kz) t.emplace_back(i, id(x, y, z + 1), -1.0);
            }
    return from_triplets(n, t);
}

/// Animal model; ncoef = 1 (plain) or the number of random-regression coefficients.
Csr animal_model(i4 nanim, i4 ncoef) {
    std::mt19937 g(2024);
    const i4 nhys = std::max(1, nanim / 50);
    const i4 nfix = 1 + 2 + nhys;
    const i4 n = nfix + nanim * ncoef;
    std::vector<std::tuple<i4, i4, double>> t;
    t.reserve(static_cast<std::size_t>(nanim) * (10 + 10 * ncoef * ncoef));
    const i4 gen = std::max(1, nanim / 10);
    std::uniform_real_distribution<double> u01(0, 1);
    // G^-1 of the coefficients: diagonally dominant.
    std::vector<double> ginv(static_cast<std::size_t>(ncoef * ncoef), 0.1);
    for (i4 c = 0; c < ncoef; ++c) ginv[c * ncoef + c] = 1.0 + c;
    auto add_a = [&](i4 x, i4 y, double v) {
        for (i4 c = 0; c < ncoef; ++c)
            for (i4 d = 0; d < ncoef; ++d) {
                const i4 r = nfix + (x - 1) * ncoef + c + 1, s = nfix + (y - 1) * ncoef + d + 1;
                if (r <= s) t.emplace_back(r, s, 2.0 * v * ginv[c * ncoef + d]);
            }
    };
    for (i4 i = 1; i <= nanim; ++i) {
        i4 s = 0, d = 0;
        if (i > gen) {
            const i4 lo = std::max(1, i - 3 * gen);
            std::uniform_int_distribution<i4> pick(lo, i - gen);
            s = u01(g) < 0.05 ? 0 : std::min(pick(g), lo + 200);  // small sire pool
            d = u01(g) < 0.05 ? 0 : pick(g);
            if (s == d) d = 0;
        }
        const double alpha = (s && d) ? 2.0 : (s || d) ? 4.0 / 3.0 : 1.0;
        add_a(i, i, alpha);
        for (i4 p : {s, d})
            if (p) {
                add_a(std::min(i, p), std::max(i, p), -alpha / 2);
                add_a(p, p, alpha / 4);
            }
        if (s && d) add_a(std::min(s, d), std::max(s, d), alpha / 4);
        // One record: mean, sex, herd-year-season, animal coefficients with covariates.
        std::vector<std::pair<i4, double>> x = {{1, 1.0}, {2 + (i % 2), 1.0}, {4 + (i % nhys), 1.0}};
        const double age = u01(g);
        for (i4 c = 0; c < ncoef; ++c) x.emplace_back(nfix + (i - 1) * ncoef + c + 1, std::pow(age, c));
        for (auto [r, vr] : x)
            for (auto [s2, vs] : x)
                if (r <= s2) t.emplace_back(r, s2, vr * vs);
    }
    // Confounding kept out: a small ridge on the fixed effects keeps the system regular.
    for (i4 f = 1; f <= nfix; ++f) t.emplace_back(f, f, 1e-6);
    return from_triplets(n, t);
}

/// The solver benchmarks' mixed-model pattern (kolt_matrices.hpp) with -1 off the diagonal
/// and a diagonal of (number of neighbours + 1): symmetric positive definite.
Csr from_pattern(const kx::test::kolt::Pattern& q) {
    Csr m;
    m.n = q.n;
    m.ia = q.ia;
    m.ja = q.ja;
    m.a = kx::test::kolt::dominant_values(q);
    return m;
}

/// CSC lower triangle (= CSR upper) of m as a CHOLMOD matrix.  The peer runs through its
/// 64-bit-index interface throughout: its 32-bit one refuses factors of the
/// 500,000-equation models ("problem too large").
#ifdef KX_HAVE_CHOLMOD
using Long = SuiteSparse_long;

cholmod_sparse* to_cholmod(const Csr& m, cholmod_common* c) {
    return kx::test::peer_matrix<Long>(m.n, m.ia.data(), m.ja.data(), m.a.data(), *c);
}
#endif

/// The peer's own minimum-degree ordering (postordered), 1-based new-to-old; empty
/// without the peer.  Both sides then factorize with the same permutation.
std::vector<i4> peer_order(const Csr& m) {
    std::vector<i4> perm;
#ifdef KX_HAVE_CHOLMOD
    cholmod_common c;
    kx::test::peer_start(c, kx::test::PeerOrdering::amd, CHOLMOD_SUPERNODAL, true);
    cholmod_sparse* a = to_cholmod(m, &c);
    cholmod_factor* l = cholmod_l_analyze(a, &c);
    const Long* pp = static_cast<const Long*>(l->Perm);
    perm.resize(static_cast<std::size_t>(m.n));
    for (i4 k = 0; k < m.n; ++k) perm[static_cast<std::size_t>(k)] = static_cast<i4>(pp[k]) + 1;
    cholmod_l_free_factor(&l, &c);
    cholmod_l_free_sparse(&a, &c);
    cholmod_l_finish(&c);
#endif
    return perm;
}

struct Prepared {
    Csr m;
    kolt_state st;
    std::vector<i4> perm;
    double flops = 0;
};

Prepared& prepared(const std::string& key) {
    static std::map<std::string, std::unique_ptr<Prepared>> cache;
    auto& slot = cache[key];
    if (slot) return *slot;
    slot = std::make_unique<Prepared>();
    Prepared& p = *slot;
    const auto slash = key.find('/');
    const std::string kind = key.substr(0, slash);
    const i4 size = std::stoi(key.substr(slash + 1));
    if (kind == "grid2d") p.m = grid(size, false);
    else if (kind == "grid3d") p.m = grid(size, true);
    else if (kind == "mme") p.m = animal_model(size, 1);
    else if (kind == "kmme") p.m = from_pattern(kx::test::kolt::mme(size, 11));
    else if (kind == "krr") p.m = from_pattern(kx::test::kolt::mme(size, 12, 3));
    else p.m = animal_model(size, 3);
    kolt_reset_defaults(p.st);
    std::vector<i4> given = peer_order(p.m);
    kolt_order_i4(p.m.n, p.m.ia.data(), p.m.ja.data(), given.empty() ? 1 : 9, given.empty() ? nullptr : given.data(), nullptr,
                  0, p.st);
    kolt_symfac_i4(p.m.n, p.m.ia.data(), p.m.ja.data(), 0, p.st);
    p.perm = p.st.perm->vec();
    Sx2Ref f = sx2_ref(p.st);
    for (i4 s = 1; s <= f.ns; ++s) {
        const double w = f.width(s), nb = static_cast<double>(f.nrows(s));
        for (double c = 0; c < w; ++c) {
            const double cnt = (w - c - 1) + nb;  // entries below the diagonal of this column
            p.flops += cnt * cnt + cnt + 1;
        }
    }
    return p;
}

void counters(benchmark::State& s, const Prepared& p) {
    s.counters["n"] = p.m.n;
    s.counters["nLNZ"] = static_cast<double>(p.st.nLNZ());
    s.counters["GFLOPs"] = benchmark::Counter(p.flops * 1e-9 * static_cast<double>(s.iterations()), benchmark::Counter::kIsRate);
}

void kolt_factor(benchmark::State& s, std::string key) {
    Prepared& p = prepared(key);
    i4 rank = 0;
    for (auto _ : s) {
        p.st.iparm(slot::status) = STAT_SYMB;
        if (kolt_numfac_i4(p.m.n, p.m.ia.data(), p.m.ja.data(), p.m.a.data(), rank, nullptr, 0, p.st) != 0)
            s.SkipWithError("numfac failed");
    }
    counters(s, p);
}

void kolt_solve_bench(benchmark::State& s, std::string key, i4 nrhs) {
    Prepared& p = prepared(key);
    i4 rank = 0;
    p.st.iparm(slot::status) = STAT_SYMB;
    kolt_numfac_i4(p.m.n, p.m.ia.data(), p.m.ja.data(), p.m.a.data(), rank, nullptr, 0, p.st);
    std::vector<double> b(static_cast<std::size_t>(p.m.n) * nrhs, 1.0), x(b.size());
    for (auto _ : s) {
        if (nrhs == 1) {
            kolt_solve(strided(b), strided(x), p.st);
        } else {
            x = b;
            kolt_msolve(false, nrhs, x, true, true, 0, p.st);
        }
    }
    s.counters["n"] = p.m.n;
}

void kolt_inverse(benchmark::State& s, std::string key) {
    Prepared& p = prepared(key);
    std::vector<double> a = p.m.a;
    for (auto _ : s) {
        s.PauseTiming();
        i4 rank = 0;
        p.st.iparm(slot::status) = STAT_SYMB;
        kolt_numfac_i4(p.m.n, p.m.ia.data(), p.m.ja.data(), p.m.a.data(), rank, nullptr, 0, p.st);
        s.ResumeTiming();
        if (kolt_spinv_i4(p.m.n, p.m.ia.data(), p.m.ja.data(), a.data(), 0, p.st) != 0) s.SkipWithError("spinv failed");
    }
    s.counters["n"] = p.m.n;
}

/// The matrix loaded into the factor storage, kept once per workload; each run of a
/// further form starts from a copy (outside the timed region).
const std::vector<double>& loaded_values(Prepared& p) {
    static std::map<const Prepared*, std::vector<double>> cache;
    auto& v = cache[&p];
    if (v.empty()) {
        std::fill(p.st.ELNZ->vec().begin(), p.st.ELNZ->vec().end(), 0.0);
        std::fill(p.st.iszero->vec().begin(), p.st.iszero->vec().end(), 0);
        i4 err = 0;
        kolt_load_matrix(p.m.n, p.m.ia.data(), p.m.ja.data(), p.m.a.data(), err, p.st);
        v = p.st.ELNZ->vec();
    }
    return v;
}

/// form 1, 2: multifrontal variant; 0: the self-contained left-looking form.
void kolt_form(benchmark::State& s, std::string key, i4 form) {
    Prepared& p = prepared(key);
    const std::vector<double>& a0 = loaded_values(p);
    Sx2Ref f = sx2_ref(p.st);
    const i4* parent = p.st.snode_parent->data();
    MfOptions o;
    o.report = false;
    const i4 threshold = 256;
    const MfSizes z = form == 0 ? MfSizes{} : mf_sizes(f, parent, form, threshold);
    const SnllSizes zl = supernodal_sx2_snll_simulate(f);
    for (auto _ : s) {
        s.PauseTiming();
        std::copy(a0.begin(), a0.end(), f.elnz);
        std::fill(f.iszero, f.iszero + f.neq, 0);
        s.ResumeTiming();
        if (form == 0) {
            supernodal_sx2_snll_ldl(f, true, 1e-10, 1e-10, 256, p.st.iparm(slot::maxcolcnt), zl.max_mem);
            continue;
        }
        const MfResult r = form == 1 ? supernodal_sx2_mf_variant1(f, parent, o, z)
                                     : supernodal_sx2_mf_variant2(f, parent, o, threshold, z);
        if (r.status != MfStatus::done) s.SkipWithError("multifrontal factorization refused");
    }
    counters(s, p);
}

#ifdef KX_HAVE_CHOLMOD
struct Chol {
    cholmod_common c;
    cholmod_sparse* a = nullptr;
    cholmod_factor* l = nullptr;
    explicit Chol(Prepared& p) {
        kx::test::peer_start(c, kx::test::PeerOrdering::given, CHOLMOD_SUPERNODAL, true);
        a = to_cholmod(p.m, &c);
        std::vector<Long> perm0(p.perm.begin(), p.perm.end());
        for (Long& v : perm0) --v;
        l = cholmod_l_analyze_p(a, perm0.data(), nullptr, 0, &c);
        if (std::getenv("KX_BENCH_VERBOSE"))
            std::fprintf(stderr, "cholmod: lnz %.0f flops %.3g super %d nsuper %zu\n", c.lnz, c.fl, l->is_super, l->nsuper);
    }
    ~Chol() {
        cholmod_l_free_factor(&l, &c);
        cholmod_l_free_sparse(&a, &c);
        cholmod_l_finish(&c);
    }
};

Chol& chol(const std::string& key) {
    static std::map<std::string, std::unique_ptr<Chol>> cache;
    auto& slot = cache[key];
    if (!slot) slot = std::make_unique<Chol>(prepared(key));
    return *slot;
}

void cholmod_factor_bench(benchmark::State& s, std::string key) {
    Chol& ch = chol(key);
    for (auto _ : s) cholmod_l_factorize(ch.a, ch.l, &ch.c);
    counters(s, prepared(key));
}

void cholmod_solve_bench(benchmark::State& s, std::string key, i4 nrhs) {
    Chol& ch = chol(key);
    cholmod_l_factorize(ch.a, ch.l, &ch.c);
    cholmod_dense* b = cholmod_l_ones(ch.a->nrow, nrhs, CHOLMOD_REAL, &ch.c);
    for (auto _ : s) {
        cholmod_dense* x = cholmod_l_solve(CHOLMOD_A, ch.l, b, &ch.c);
        cholmod_l_free_dense(&x, &ch.c);
    }
    cholmod_l_free_dense(&b, &ch.c);
}
#endif

using bench::env_or;

void register_all() {
    // The solver benchmarks' 500,000-equation mixed model and its random-regression form
    // (150,000 animals x 3): numeric factorization only, both sides.
    for (const std::string& key : {"kmme/" + std::to_string(env_or("KX_BENCH_MME", 500000)),
                                  "krr/" + std::to_string(env_or("KX_BENCH_RR", 150000))}) {
        benchmark::RegisterBenchmark(("kolt_numfac/" + key).c_str(), kolt_factor, key)->Unit(benchmark::kMillisecond)->UseRealTime();
#ifdef KX_HAVE_CHOLMOD
        benchmark::RegisterBenchmark(("cholmod_factorize/" + key).c_str(), cholmod_factor_bench, key)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
    }
    const char* keys[] = {"grid2d/500", "grid3d/40", "mme/50000", "rr/20000"};
    for (const char* k : keys) {
        const std::string key = k;
        benchmark::RegisterBenchmark(("kolt_numfac/" + key).c_str(), kolt_factor, key)->Unit(benchmark::kMillisecond)->UseRealTime();
#ifdef KX_HAVE_CHOLMOD
        benchmark::RegisterBenchmark(("cholmod_factorize/" + key).c_str(), cholmod_factor_bench, key)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
        for (i4 nrhs : {1, 16}) {
            benchmark::RegisterBenchmark(("kolt_solve/" + key + "/" + std::to_string(nrhs)).c_str(), kolt_solve_bench, key, nrhs)
                ->Unit(benchmark::kMillisecond)->UseRealTime();
#ifdef KX_HAVE_CHOLMOD
            benchmark::RegisterBenchmark(("cholmod_solve/" + key + "/" + std::to_string(nrhs)).c_str(), cholmod_solve_bench, key,
                                         nrhs)
                ->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
        }
        benchmark::RegisterBenchmark(("kolt_spinv/" + key).c_str(), kolt_inverse, key)->Unit(benchmark::kMillisecond)->UseRealTime();
        for (i4 form : {1, 2})
            benchmark::RegisterBenchmark(("kolt_mf" + std::to_string(form) + "/" + key).c_str(), kolt_form, key, form)
                ->Unit(benchmark::kMillisecond)->UseRealTime();
        if (key.rfind("grid", 0) == 0)
            benchmark::RegisterBenchmark(("kolt_snll_ldl/" + key).c_str(), kolt_form, key, 0)
                ->Unit(benchmark::kMillisecond)->UseRealTime();
    }
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    return kx::bench::benchmark_main(argc, argv);
}
