// The solver end to end through its task front end, next to CHOLMOD in the same run.
//
// Workloads (the matrices of the ordering benchmark, tests/sparse/solver/fixtures/kolt_matrices.hpp,
// generated once outside the timed loops): grid2 (2D 5-point, 500 x 500), grid3 (3D
// 7-point, 40^3), mme50k (mixed-model equations, 50,000 animals), mme_rr20k (random
// regression, 3 coefficients, 20,000 animals).  Values: -1 off the diagonal, the diagonal
// one more than the row's off-diagonal count (symmetric positive definite).
// Benchmarks:
//   Koltpak/<matrix>/<method>   task 50 on a fresh solver state: ordering (method 1 AMD,
//                               2 QAMD), symbolic and numeric factorization, one solve
//   Cholmod/<matrix>/<nmethods> cholmod_analyze (0: the default strategy, 1: AMD only),
//                               cholmod_factorize, cholmod_solve with the same right-hand side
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

#include "sparse/solver/fixtures/kolt_matrices.hpp"  // from tests/
#include "sparse/solver/koltpak.hpp"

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
    switch (id) {
        case 0: p = kx::test::kolt::grid(500, 2); break;
        case 1: p = kx::test::kolt::grid(40, 3); break;
        case 4: p = kx::test::kolt::mme(50000, 13); break;
        default: p = kx::test::kolt::mme(20000, 14, 3); break;
    }
    Problem q;
    q.n = p.n;
    q.ia = p.ia;
    q.ja = p.ja;
    q.a.assign(q.ja.size(), -1.0);
    std::vector<i8> degree(static_cast<std::size_t>(q.n), 0);
    for (i4 i = 1; i <= q.n; ++i)
        for (i4 k = q.ia[i - 1]; k < q.ia[i]; ++k) {
            const i4 j = q.ja[k - 1];
            if (j == i) continue;
            ++degree[i - 1];
            ++degree[j - 1];
        }
    for (i4 i = 1; i <= q.n; ++i) q.a[q.ia[i - 1] - 1] = static_cast<r8>(degree[i - 1] + 1);  // diagonal first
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

/// One task-50 call on a fresh state: returns the error code.
i4 koltpak_solve(const Problem& q, i4 method, std::vector<r8>& sol, State& st) {
    kolt_set_iparm(slot::method, method, std::nullopt, st);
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
        State st;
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

cholmod_sparse* to_cholmod(const Problem& q, cholmod_common* c) {
    const std::size_t nnz = q.ja.size();
    cholmod_sparse* a = cholmod_allocate_sparse(q.n, q.n, nnz, 1, 1, -1, CHOLMOD_REAL, c);
    int* ap = static_cast<int*>(a->p);
    int* ai = static_cast<int*>(a->i);
    double* ax = static_cast<double*>(a->x);
    for (i4 j = 0; j <= q.n; ++j) ap[j] = q.ia[j] - 1;  // upper by rows = lower by columns
    for (std::size_t k = 0; k < nnz; ++k) {
        ai[k] = q.ja[k] - 1;
        ax[k] = q.a[k];
    }
    return a;
}

void Cholmod(benchmark::State& s) {
    const int id = static_cast<int>(s.range(0));
    const Problem& q = problem(id);
    cholmod_common c;
    cholmod_start(&c);
    c.supernodal = CHOLMOD_SUPERNODAL;
    if (s.range(1) == 1) {
        c.nmethods = 1;
        c.method[0].ordering = CHOLMOD_AMD;
    }
    cholmod_sparse* a = to_cholmod(q, &c);
    cholmod_dense* b = cholmod_zeros(q.n, 1, CHOLMOD_REAL, &c);
    std::copy(q.rhs.begin(), q.rhs.end(), static_cast<double*>(b->x));
    double lnz = 0, resid = 0;
    for (auto _ : s) {
        cholmod_factor* l = cholmod_analyze(a, &c);
        cholmod_factorize(a, l, &c);
        cholmod_dense* x = cholmod_solve(CHOLMOD_A, l, b, &c);
        s.PauseTiming();
        lnz = c.lnz;
        if (x) resid = residual(q, static_cast<const double*>(x->x));
        s.ResumeTiming();
        cholmod_free_dense(&x, &c);
        cholmod_free_factor(&l, &c);
    }
    cholmod_free_dense(&b, &c);
    cholmod_free_sparse(&a, &c);
    cholmod_finish(&c);
    s.counters["n"] = q.n;
    s.counters["|L|"] = lnz;
    s.counters["resid"] = resid;
}

void KoltpakArgsList(benchmark::internal::Benchmark* b) {
    for (int id : {0, 1, 4, 5})
        for (int m : {1, 2}) b->Args({id, m});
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

BENCHMARK_MAIN();
