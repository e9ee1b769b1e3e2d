// The solver end to end through its task front end, next to CHOLMOD in the same run.
//
// Workloads (the matrices of the ordering benchmark, tests/sparse/solver/fixtures/kolt_matrices.hpp,
// generated once outside the timed loops): grid2 (2D 5-point, 500 x 500), grid3 (3D
// 7-point, 40^3), mme50k (mixed-model equations, 50,000 animals), mme_rr20k (random
// regression, 3 coefficients, 20,000 animals).  Values: -1 off the diagonal, the diagonal
// one more than the row's off-diagonal count (symmetric positive definite).
// Benchmarks:
//   Koltpak/<matrix>/<method>   task 50 on a fresh solver state: ordering (method 1 AMD,
//                               2 QAMD, -1 the default), symbolic and numeric factorization, one solve
//   Cholmod/<matrix>/<nmethods> cholmod_analyze (0: the default strategy, 1: AMD only),
//                               cholmod_factorize, cholmod_solve with the same right-hand side
//   Pair/<matrix>/<method>/<nmethods>  the two timed in turn in one process (see Pair);
//                               method -1 is our default; matrices 10-14 are mixed models
//                               of 25k, 50k, 100k, 250k and 500k animals, 20-24 their
//                               random-regression form (3 coefficients)
// Counters: n, |L| (entries of the factor, diagonal included), resid (max |Ax - b| of
// the computed solution, checked once outside the timed loop); for KOLTPAK also the CPU
// seconds of the phases as the solver records them (order_s, symb_s, num_s, solve_s).
// Run single-threaded: OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 <build>/bench/bench_koltpak
#include <benchmark/benchmark.h>

#include <cholmod.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "../../common/bench_main.hpp"
#include "common/cholmod_peer.hpp"  // from tests/
#include "sparse/solver/fixtures/kolt_matrices.hpp"  // from tests/
#include "sparse/solver/koltpak.hpp"
#include "pair_timing.hpp"

namespace {

using namespace kx;
using namespace kx::kolt;

struct Problem {
    i4 n = 0;
    std::vector<i4> ia, ja;
    std::vector<r8> a, rhs;
};

const Problem& problem(int id) {
    static std::map<int, Problem> cache;
    if (auto it = cache.find(id); it != cache.end()) return it->second;
    kx::test::kolt::Pattern p;
    static constexpr i4 kAnimals[] = {25000, 50000, 100000, 250000, 500000};
    switch (id) {
        case 0: p = kx::test::kolt::grid(500, 2); break;
        case 1: p = kx::test::kolt::grid(40, 3); break;
        case 4: p = kx::test::kolt::mme(50000, 13); break;
        case 5: p = kx::test::kolt::mme(20000, 14, 3); break;
        default:
            // 10-14: mixed models, 20-24: their random-regression form, 25k-500k animals
            p = id < 20 ? kx::test::kolt::mme(kAnimals[id - 10], 13) : kx::test::kolt::mme(kAnimals[id - 20], 14, 3);
            break;
    }
    Problem q;
    q.n = p.n;
    q.ia = p.ia;
    q.ja = p.ja;
    q.a = kx::test::kolt::dominant_values(p);
    q.rhs.resize(static_cast<std::size_t>(q.n));
    for (i4 i = 0; i < q.n; ++i) q.rhs[i] = 1.0 + (i % 7);
    return cache.emplace(id, std::move(q)).first->second;
}

/// max |A x - b| with A held as its upper triangle.
double residual(const Problem& q, const double* x) {
    std::vector<double> r(q.rhs);
    for (i4 i = 1; i <= q.n; ++i)
        for (i4 k = q.ia[i - 1]; k < q.ia[i]; ++k) {
            const i4 j = q.ja[k - 1];
            r[i - 1] -= q.a[k - 1] * x[j - 1];
            if (j != i) r[j - 1] -= q.a[k - 1] * x[i - 1];
        }
    double m = 0;
    for (double v : r) m = std::max(m, std::abs(v));
    return m;
}

/// One task-50 call on a fresh state (method -1: the default, nothing set): returns the
/// error code.
i4 koltpak_solve(const Problem& q, i4 method, std::vector<r8>& sol, kolt_state& st) {
    if (method >= 0) kolt_set_iparm(slot::method, method, std::nullopt, st);
    i4 n = q.n, err = -1, verbose = 0;
    KoltpakArgs<i4> g;
    g.n = &n;
    g.ia = {q.ia.data(), static_cast<std::size_t>(q.ia.size())};
    g.ja = {q.ja.data(), static_cast<std::size_t>(q.ja.size())};
    g.a = {const_cast<r8*>(q.a.data()), q.a.size()};
    g.rhs = q.rhs;
    g.sol = sol;
    g.error = &err;
    g.verbose = &verbose;
    koltpak(Task::solve, g, st);
    return err;
}

void Koltpak(benchmark::State& s) {
    const int id = static_cast<int>(s.range(0));
    const i4 method = static_cast<i4>(s.range(1));
    const Problem& q = problem(id);
    std::vector<r8> sol(static_cast<std::size_t>(q.n));
    i8 lnz = 0;
    double phase[4] = {0, 0, 0, 0};
    for (auto _ : s) {
        kolt_state st;
        if (koltpak_solve(q, method, sol, st) != 0) {
            s.SkipWithError("KOLTPAK failed");
            return;
        }
        lnz = st.iparm(slot::L0);
        const i4 cpu[4] = {rslot::order_cpu, rslot::symfac_cpu, rslot::numfac_cpu, rslot::solve_cpu};
        for (int k = 0; k < 4; ++k) phase[k] = st.rparm(cpu[k]);
    }
    // CPU seconds of the phases as the solver records them.
    s.counters["order_s"] = phase[0];
    s.counters["symb_s"] = phase[1];
    s.counters["num_s"] = phase[2];
    s.counters["solve_s"] = phase[3];
    s.counters["n"] = q.n;
    s.counters["|L|"] = static_cast<double>(lnz);
    s.counters["resid"] = residual(q, sol.data());
}

/// The peer's set-up for one matrix: supernodal, its default strategy (nmethods 0) or AMD
/// only (1); the matrix (upper by rows = lower by columns) and the right-hand side.
struct Peer {
    cholmod_common c;
    cholmod_sparse* a = nullptr;
    cholmod_dense* b = nullptr;
    Peer(const Problem& q, long nmethods) {
        cholmod_start(&c);
        c.supernodal = CHOLMOD_SUPERNODAL;
        if (nmethods == 1) {
            c.nmethods = 1;
            c.method[0].ordering = CHOLMOD_AMD;
        }
        a = kx::test::peer_matrix<int>(q.n, q.ia.data(), q.ja.data(), q.a.data(), c);
        b = cholmod_zeros(q.n, 1, CHOLMOD_REAL, &c);
        std::copy(q.rhs.begin(), q.rhs.end(), static_cast<double*>(b->x));
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    ~Peer() {
        cholmod_free_dense(&b, &c);
        cholmod_free_sparse(&a, &c);
        cholmod_finish(&c);
    }
};

void Cholmod(benchmark::State& s) {
    const int id = static_cast<int>(s.range(0));
    const Problem& q = problem(id);
    Peer p(q, s.range(1));
    cholmod_common& c = p.c;
    double lnz = 0, resid = 0;
    for (auto _ : s) {
        cholmod_factor* l = cholmod_analyze(p.a, &c);
        cholmod_factorize(p.a, l, &c);
        cholmod_dense* x = cholmod_solve(CHOLMOD_A, l, p.b, &c);
        s.PauseTiming();
        lnz = c.lnz;
        if (x) resid = residual(q, static_cast<const double*>(x->x));
        s.ResumeTiming();
        cholmod_free_dense(&x, &c);
        cholmod_free_factor(&l, &c);
    }
    s.counters["n"] = q.n;
    s.counters["|L|"] = lnz;
    s.counters["resid"] = resid;
}

// Pair/<matrix>/<method>/<nmethods>: ours (task 50 on a fresh state; method -1 the
// default, 1 AMD, 2 QAMD) and the peer's analyze + factorize + solve (nmethods 0 its
// default, 1 AMD only) timed in turn in one process, KX_BENCH_PAIRS pairs (default 5),
// ours first in odd pairs and the peer first in even ones, so that a slow phase of the
// machine weighs on both sides of a pair alike.  Counters: ours and peer (median CPU ms),
// ratio (median of the pairs' ours/peer), ratio_min and ratio_max, |L| of each, resid of
// ours, load (1-minute load average at the start).
void Pair(benchmark::State& s) {
    const int id = static_cast<int>(s.range(0));
    const i4 method = static_cast<i4>(s.range(1));
    const Problem& q = problem(id);
    std::vector<r8> sol(static_cast<std::size_t>(q.n));
    Peer p(q, s.range(2));
    cholmod_common& c = p.c;
    double lnz_ours = 0, lnz_peer = 0;
    bool failed = false;
    auto ours = [&] {
        kolt_state st;
        const double t = kx::bench::cpu_ms_of([&] { failed = failed || koltpak_solve(q, method, sol, st) != 0; });
        lnz_ours = static_cast<double>(st.iparm(slot::L0));
        return t;
    };
    auto peer = [&] {
        cholmod_factor* l = nullptr;
        cholmod_dense* x = nullptr;
        const double t = kx::bench::cpu_ms_of([&] {
            l = cholmod_analyze(p.a, &c);
            cholmod_factorize(p.a, l, &c);
            x = cholmod_solve(CHOLMOD_A, l, p.b, &c);
        });
        failed = failed || x == nullptr;
        lnz_peer = c.lnz;
        cholmod_free_dense(&x, &c);
        cholmod_free_factor(&l, &c);
        return t;
    };
    kx::bench::time_pairs(s, ours, peer, "ours", "peer");
    if (failed) s.SkipWithError("a side failed");
    s.counters["n"] = q.n;
    s.counters["|L|_ours"] = lnz_ours;
    s.counters["|L|_peer"] = lnz_peer;
    s.counters["resid"] = residual(q, sol.data());
}

void PairArgsList(benchmark::internal::Benchmark* b) {
    // the rows of bench/README.md: AMD against the peer's AMD, the defaults against each
    // other on the bench matrices; the goal sizes 25k-500k animals (ids 10-14, 20-24)
    for (int id : {0, 1, 4, 5}) {
        b->Args({id, 1, 1});
        b->Args({id, -1, 0});
    }
    for (int id : {10, 11, 12, 13, 14, 20, 21, 22, 23, 24}) b->Args({id, -1, 0});
    b->ArgNames({"matrix", "method", "nmethods"});
}

void KoltpakArgsList(benchmark::internal::Benchmark* b) {
    for (int id : {0, 1, 4, 5})
        for (int m : {1, 2}) b->Args({id, m});
    // the default path alone on the random-regression goal sizes (phase counters)
    for (int id : {20, 21, 22, 23, 24}) b->Args({id, -1});
    b->ArgNames({"matrix", "method"});
}
void CholmodArgsList(benchmark::internal::Benchmark* b) {
    for (int id : {0, 1, 4, 5})
        for (int m : {0, 1}) b->Args({id, m});
    b->ArgNames({"matrix", "nmethods"});
}

}  // namespace

BENCHMARK(Koltpak)->Apply(KoltpakArgsList)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Cholmod)->Apply(CholmodArgsList)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Pair)->Apply(PairArgsList)->Iterations(1)->Unit(benchmark::kMillisecond);

KX_BENCHMARK_MAIN();
