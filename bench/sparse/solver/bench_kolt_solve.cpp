// Solves and sparse inverse of the supernodal solver, next to the supernodal CHOLMOD solve
// in the same run, on the same matrix with the same permutation and the same BLAS.
//
// Workloads (generated outside the timed loops):
//   grid2d/k   5-point Laplacian on a k x k grid (diagonal 4.01)
//   grid3d/k   7-point Laplacian on a k x k x k grid (diagonal 6.01)
// Phases timed: our numeric factorization (the reference of the inverse's ratio), our
// solve with 1 and 16 right-hand sides (task 50 entries), CHOLMOD's cholmod_solve with 1
// and 16 right-hand sides after cholmod_analyze_p with our permutation, and our sparse
// inverse (tasks 60/61 entry, factorization outside the timed region).
// Run single-threaded: OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1; see bench/README.md.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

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

struct Case {
    Grid g;
    State st;
    explicit Case(const std::string& key) : g(std::stoi(key.substr(key.find('/') + 1)), key.rfind("grid3d", 0) == 0) {
        kolt_reset_defaults(st);
        kolt_order_i4(g.n, g.ia.data(), g.ja.data(), 1, nullptr, nullptr, 0, st);  // minimum degree
        kolt_symfac_i4(g.n, g.ia.data(), g.ja.data(), 0, st);
        factor();
    }
    void factor() {
        i4 rank = 0;
        st.iparm(slot::status) = STAT_SYMB;
        if (kolt_numfac_i4(g.n, g.ia.data(), g.ja.data(), g.a.data(), rank, nullptr, 0, st) != 0) std::abort();
    }
};

Case& get(const std::string& key) {
    static std::map<std::string, std::unique_ptr<Case>> cache;
    auto& c = cache[key];
    if (!c) c = std::make_unique<Case>(key);
    return *c;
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
        const std::size_t nnz = c.g.ja.size();
        a = cholmod_allocate_sparse(c.g.n, c.g.n, nnz, 1, 1, -1, CHOLMOD_REAL, &cc);
        for (i4 j = 0; j <= c.g.n; ++j) static_cast<int*>(a->p)[j] = c.g.ia[j] - 1;
        for (std::size_t k = 0; k < nnz; ++k) {
            static_cast<int*>(a->i)[k] = c.g.ja[k] - 1;
            static_cast<double*>(a->x)[k] = c.g.a[k];
        }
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

void peer_solve(benchmark::State& s, std::string key, i4 nrhs) {
    static std::map<std::string, std::unique_ptr<Peer>> cache;
    auto& p = cache[key];
    if (!p) p = std::make_unique<Peer>(get(key));
    cholmod_dense* b = cholmod_ones(p->a->nrow, nrhs, CHOLMOD_REAL, &p->cc);
    for (auto _ : s) {
        cholmod_dense* x = cholmod_solve(CHOLMOD_A, p->l, b, &p->cc);
        cholmod_free_dense(&x, &p->cc);
    }
    cholmod_free_dense(&b, &p->cc);
}
#endif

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
    }
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
