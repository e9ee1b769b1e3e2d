// Solves and sparse inverse of the supernodal solver, next to the supernodal CHOLMOD solve
// in the same run, on the same matrix with the same permutation and the same BLAS.
//
// Workloads (generated outside the timed loops):
//   grid2d/k   5-point Laplacian on a k x k grid (diagonal 4.01)
//   grid3d/k   7-point Laplacian on a k x k x k grid (diagonal 6.01)
//   mme/a      the mixed-model pattern of the solver benchmarks for a animals
//              (tests/sparse/solver/fixtures/kolt_matrices.hpp), -1 off the diagonal and
//              the row's off-diagonal count + 1 on it
// Phases timed: our numeric factorization (the reference of the inverse's ratio), our
// solve with 1 and 16 right-hand sides (task 50 entries), CHOLMOD's cholmod_solve with 1
// and 16 right-hand sides after cholmod_analyze_p with our permutation, and our sparse
// inverse (tasks 60/61 entry, factorization outside the timed region).
// In interleaved pairs (one process, the sides timed in turn, KX_BENCH_PAIRS pairs,
// default 5; counters: medians of CPU ms, the median of the pair ratios, the 1-minute load
// average at the start):
//   SolvePair/<matrix>/<nrhs>        our solve against cholmod_solve (each side of a pair
//                                    repeats its solve 10 times)
//   InversePair/<matrix>/<ordering>  our sparse inverse against our numeric factorization
//                                    of the same ordering: 1 AMD, 2 QAMD, 0 METIS, 9 the
//                                    peer's AMD permutation handed in (CHOLMOD only)
// Run single-threaded: OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1; see bench/README.md.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../../common/bench_main.hpp"
#include "pair_timing.hpp"
#include "sparse/solver/fixtures/kolt_matrices.hpp"  // from tests/
#include "sparse/solver/numeric.hpp"
#include "sparse/solver/ordering.hpp"
#include "sparse/solver/symbolic.hpp"

#ifdef KX_HAVE_CHOLMOD
#include <suitesparse/cholmod.h>

#include "common/cholmod_peer.hpp"
#endif

namespace {

using namespace kx;
using namespace kx::kolt;

/// Upper triangle with the diagonal, compressed rows, 1-based; k x k (x k) grid.
struct Grid {
    i4 n = 0;
    std::vector<i4> ia{1}, ja;
    std::vector<double> a;
    Grid(i4 k, bool three) {
        const i4 kz = three ? k : 1;
        n = k * k * kz;
        for (i4 z = 0; z < kz; ++z)
            for (i4 y = 0; y < k; ++y)
                for (i4 x = 0; x < k; ++x) {
                    const i4 i = (z * k + y) * k + x + 1;
                    ja.push_back(i), a.push_back(three ? 6.01 : 4.01);
                    if (x + 1 < k) ja.push_back(i + 1), a.push_back(-1.0);
                    if (y + 1 < k) ja.push_back(i + k), a.push_back(-1.0);
                    if (three && z + 1 < kz) ja.push_back(i + k * k), a.push_back(-1.0);
                    ia.push_back(static_cast<i4>(ja.size()) + 1);
                }
    }
};

/// The mixed-model pattern with values: -1 off the diagonal, off-diagonal count + 1 on it.
Grid mixed_model(i4 animals) {
    const kx::test::kolt::Pattern p = kx::test::kolt::mme(animals, 13);
    Grid g(1, false);
    g.n = p.n;
    g.ia = p.ia;
    g.ja = p.ja;
    g.a = kx::test::kolt::dominant_values(p);
    return g;
}
Grid matrix_of(const std::string& key) {
    const i4 size = std::stoi(key.substr(key.find('/') + 1));
    if (key.rfind("mme", 0) == 0) return mixed_model(size);
    return Grid(size, key.rfind("grid3d", 0) == 0);
}

std::vector<int> peer_amd_perm(const Grid& g);

struct Case {
    Grid g;
    kolt_state st;
    // ordering: 1 AMD (the default of the older runs), 2 QAMD, 0 METIS, 9 the peer's AMD
    explicit Case(const std::string& key, i4 ordering = 1) : g(matrix_of(key)) {
        kolt_reset_defaults(st);
        std::vector<i4> perm;
        if (ordering == 9)
            for (int v : peer_amd_perm(g)) perm.push_back(v + 1);
        kolt_order_i4(g.n, g.ia.data(), g.ja.data(), ordering, perm.empty() ? nullptr : perm.data(), nullptr, 0, st);
        kolt_symfac_i4(g.n, g.ia.data(), g.ja.data(), 0, st);
        factor();
    }
    void factor() {
        i4 rank = 0;
        st.iparm(slot::status) = STAT_SYMB;
        if (kolt_numfac_i4(g.n, g.ia.data(), g.ja.data(), g.a.data(), rank, nullptr, 0, st) != 0) std::abort();
    }
};

Case& get(const std::string& key, i4 ordering = 1) {
    static std::map<std::string, std::unique_ptr<Case>> cache;
    auto& c = cache[key + "#" + std::to_string(ordering)];
    if (!c) c = std::make_unique<Case>(key, ordering);
    return *c;
}

// The sparse inverse against the numeric factorization it needs, on one ordering: each
// pair inverts the factor in hand (timed), then factorizes again (timed).
void inverse_pair(benchmark::State& s, std::string key, i4 ordering) {
    Case& c = get(key, ordering);
    std::vector<double> z = c.g.a;
    bool ok = true;
    kx::bench::time_pairs(
        s,
        [&] {
            z = c.g.a;
            return kx::bench::cpu_ms_of(
                [&] { ok = ok && kolt_spinv_i4(c.g.n, c.g.ia.data(), c.g.ja.data(), z.data(), 0, c.st) == 0; });
        },
        [&] { return kx::bench::cpu_ms_of([&] { c.factor(); }); }, "spinv", "numfac", true);
    if (!ok) s.SkipWithError("spinv failed");
    c.factor();
    s.counters["nLNZ"] = static_cast<double>(c.st.nLNZ());
}

void numfac(benchmark::State& s, std::string key) {
    Case& c = get(key);
    for (auto _ : s) c.factor();
    s.counters["nLNZ"] = static_cast<double>(c.st.nLNZ());
}

void solve(benchmark::State& s, std::string key, i4 nrhs) {
    Case& c = get(key);
    if (c.st.status() != STAT_NUM) c.factor();
    std::vector<double> b(static_cast<std::size_t>(c.g.n) * nrhs, 1.0), x(b.size());
    for (auto _ : s) {
        if (nrhs == 1) {
            kolt_solve(strided(b), strided(x), c.st);
        } else {
            x = b;
            kolt_msolve(false, nrhs, x, true, true, 0, c.st);
        }
    }
}

void spinv(benchmark::State& s, std::string key) {
    Case& c = get(key);
    std::vector<double> z = c.g.a;
    for (auto _ : s) {
        s.PauseTiming();
        c.factor();
        s.ResumeTiming();
        if (kolt_spinv_i4(c.g.n, c.g.ia.data(), c.g.ja.data(), z.data(), 0, c.st) != 0) s.SkipWithError("spinv failed");
    }
    c.factor();
}

#ifdef KX_HAVE_CHOLMOD
/// CHOLMOD's supernodal factor of the same matrix with our permutation.
struct Peer {
    cholmod_common cc;
    cholmod_sparse* a = nullptr;
    cholmod_factor* l = nullptr;
    explicit Peer(Case& c) {
        kx::test::peer_start(cc, kx::test::PeerOrdering::given);
        a = kx::test::peer_matrix<int>(c.g.n, c.g.ia.data(), c.g.ja.data(), c.g.a.data(), cc);
        std::vector<int> perm(c.st.perm->vec().begin(), c.st.perm->vec().end());
        for (int& v : perm) --v;
        l = cholmod_analyze_p(a, perm.data(), nullptr, 0, &cc);
        cholmod_factorize(a, l, &cc);
    }
    ~Peer() {
        cholmod_free_factor(&l, &cc);
        cholmod_free_sparse(&a, &cc);
        cholmod_finish(&cc);
    }
};

std::vector<int> peer_amd_perm(const Grid& g) {
    cholmod_common cc;
    cholmod_start(&cc);
    cc.nmethods = 1;
    cc.method[0].ordering = CHOLMOD_AMD;
    cc.postorder = 1;
    cholmod_sparse* a = kx::test::peer_matrix<int>(g.n, g.ia.data(), g.ja.data(), nullptr, cc);
    cholmod_factor* l = cholmod_analyze(a, &cc);
    std::vector<int> perm(static_cast<int*>(l->Perm), static_cast<int*>(l->Perm) + g.n);
    cholmod_free_factor(&l, &cc);
    cholmod_free_sparse(&a, &cc);
    cholmod_finish(&cc);
    return perm;
}

Peer& peer_of(const std::string& key) {
    static std::map<std::string, std::unique_ptr<Peer>> cache;
    auto& p = cache[key];
    if (!p) p = std::make_unique<Peer>(get(key));
    return *p;
}

// Our solve against the peer's on the same factor order, each side 10 solves a call.
void solve_pair(benchmark::State& s, std::string key, i4 nrhs) {
    Case& c = get(key);
    Peer& p = peer_of(key);
    if (c.st.status() != STAT_NUM) c.factor();
    std::vector<double> b(static_cast<std::size_t>(c.g.n) * nrhs, 1.0), x(b.size());
    cholmod_dense* pb = cholmod_ones(p.a->nrow, nrhs, CHOLMOD_REAL, &p.cc);
    kx::bench::time_pairs(
        s,
        [&] {
            return kx::bench::cpu_ms_of([&] {
                for (int r = 0; r < 10; ++r) {
                    if (nrhs == 1) {
                        kolt_solve(strided(b), strided(x), c.st);
                    } else {
                        x = b;
                        kolt_msolve(false, nrhs, x, true, true, 0, c.st);
                    }
                }
            });
        },
        [&] {
            return kx::bench::cpu_ms_of([&] {
                for (int r = 0; r < 10; ++r) {
                    cholmod_dense* px = cholmod_solve(CHOLMOD_A, p.l, pb, &p.cc);
                    cholmod_free_dense(&px, &p.cc);
                }
            });
        },
        "ours", "peer");
    cholmod_free_dense(&pb, &p.cc);
}

void peer_solve(benchmark::State& s, std::string key, i4 nrhs) {
    Peer& p = peer_of(key);
    cholmod_dense* b = cholmod_ones(p.a->nrow, nrhs, CHOLMOD_REAL, &p.cc);
    for (auto _ : s) {
        cholmod_dense* x = cholmod_solve(CHOLMOD_A, p.l, b, &p.cc);
        cholmod_free_dense(&x, &p.cc);
    }
    cholmod_free_dense(&b, &p.cc);
}
#else
std::vector<int> peer_amd_perm(const Grid& g) {
    std::vector<int> perm(static_cast<std::size_t>(g.n));
    for (i4 k = 0; k < g.n; ++k) perm[static_cast<std::size_t>(k)] = k;  // without the peer: the natural order
    return perm;
}
#endif

std::vector<std::string> split_sizes(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    for (char ch : text + " ") {
        if (ch == ' ' || ch == ',') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    return out;
}

void register_all() {
    for (const std::string key : {"grid2d/500", "grid3d/40"}) {
        benchmark::RegisterBenchmark(("kolt_numfac/" + key).c_str(), numfac, key)->Unit(benchmark::kMillisecond)->UseRealTime();
        for (i4 nrhs : {1, 16}) {
            const std::string tag = key + "/" + std::to_string(nrhs);
            benchmark::RegisterBenchmark(("kolt_solve/" + tag).c_str(), solve, key, nrhs)->Unit(benchmark::kMillisecond)->UseRealTime();
#ifdef KX_HAVE_CHOLMOD
            benchmark::RegisterBenchmark(("cholmod_solve/" + tag).c_str(), peer_solve, key, nrhs)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
#endif
        }
        benchmark::RegisterBenchmark(("kolt_spinv/" + key).c_str(), spinv, key)->Unit(benchmark::kMillisecond)->UseRealTime();
#ifdef KX_HAVE_CHOLMOD
        for (i4 nrhs : {1, 16})
            benchmark::RegisterBenchmark(("SolvePair/" + key + "/" + std::to_string(nrhs)).c_str(), solve_pair, key, nrhs)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
#endif
    }
    // the inverse on every ordering a user may hand in (9: the peer's AMD, through method 9)
    const char* mme_sizes = std::getenv("KX_BENCH_MME");  // animals, blank-separated (default 50000)
    std::vector<std::string> keys = {"grid2d/500", "grid3d/40"};
    for (std::string v : split_sizes(mme_sizes ? mme_sizes : "50000")) keys.push_back("mme/" + v);
    for (const std::string& key : keys)
        for (i4 ordering : {1, 2, 0, 9})
            benchmark::RegisterBenchmark(("InversePair/" + key + "/" + std::to_string(ordering)).c_str(), inverse_pair, key,
                                         ordering)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    return kx::bench::benchmark_main(argc, argv);
}
