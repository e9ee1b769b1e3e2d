// Factorization and sparse inverse through the sparse operation interface, next to a
// supernodal Cholesky of the same matrix by CHOLMOD in the same run.
//
// Workloads (sizes from the environment):
//   grid   2D 5-point Laplacian on a KX_BENCH_GRID x KX_BENCH_GRID grid (default 500),
//          plus 0.01 on the diagonal;
//   mme    the mixed-model pattern of the solver benchmarks for KX_BENCH_MME animals
//          (default 500,000; tests/sparse/solver/fixtures/kolt_matrices.hpp), with -1 off the
//          diagonal and a dominant diagonal.
// Back ends: kolt:0 the older package, kolt:1 the supernodal solver (its default ordering),
// kolt:2 the supernodal solver with the quasi-dense minimum-degree ordering.
// Counters: seconds of "factorization" (ordering, symbolic and numeric; the package's own
// seconds of each step as order_cpu, symb_cpu, num_cpu) and of "invert" through DORVIKMR4;
// entries of the factor; storage in MB (the older package's work vector; the supernodal
// factor's values and subscripts); CHOLMOD's analyse + factorize seconds, its factor
// entries and peak memory, and the time ratio.  On the supernodal solver also the same two
// steps through its task front end called directly, and overhead = the fastest of three
// refactorizations through the interface over the fastest of three direct ones.
// The matrices are built outside the timed part.
#include <benchmark/benchmark.h>
#include <suitesparse/cholmod.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <vector>

#include "../common/bench_env.hpp"
#include "../common/bench_main.hpp"
#include "common/cholmod_peer.hpp"  // from tests/
#include "sparse/solver/fixtures/kolt_matrices.hpp"  // from tests/
#include "sparse/solver/koltpak.hpp"
#include "sparse/sparseop.hpp"
#include "storage/sparsem.hpp"

namespace {

using kx::i4;
using kx::i8;
using kx::r8;

using kx::bench::env_or;

// Upper triangle from (row, col) -> value, rows in increasing column order.
kx::sparsem::sparse_ija build(i4 n, const std::vector<std::map<i4, r8>>& rows) {
    kx::sparsem::sparse_ija A;
    A.n = n;
    i8 nel = 0;
    for (const auto& r : rows) nel += static_cast<i8>(r.size());
    A.nel = static_cast<i4>(nel);
    A.ia.resize(n + 1);
    A.ja.resize(nel);
    A.a.resize(nel);
    i8 k = 1;
    for (i4 i = 1; i <= n; ++i) {
        A.ia(i) = static_cast<i4>(k);
        for (const auto& [c, v] : rows[static_cast<std::size_t>(i - 1)]) {
            A.ja(k) = c;
            A.a(k) = v;
            ++k;
        }
    }
    A.ia(n + 1) = static_cast<i4>(k);
    return A;
}

kx::sparsem::sparse_ija grid(i4 k) {
    const i4 n = k * k;
    std::vector<std::map<i4, r8>> rows(static_cast<std::size_t>(n));
    for (i4 y = 1; y <= k; ++y)
        for (i4 x = 1; x <= k; ++x) {
            const i4 v = (y - 1) * k + x;
            auto& r = rows[static_cast<std::size_t>(v - 1)];
            r[v] = 4.01;
            if (x < k) r[v + 1] = -1.0;
            if (y < k) r[v + k] = -1.0;
        }
    return build(n, rows);
}

// A pattern of the solver benchmarks with their diagonally dominant values.
kx::sparsem::sparse_ija with_values(const kx::test::kolt::Pattern& p) {
    kx::sparsem::sparse_ija A;
    A.n = p.n;
    A.nel = static_cast<i4>(p.nnz());
    A.ia = kx::Vec<i4>::from(p.ia);
    A.ja = kx::Vec<i4>::from(p.ja);
    A.a = kx::Vec<r8>::from(kx::test::kolt::dominant_values(p));
    return A;
}

kx::sparsem::sparse_ija mme(i4 animals) { return with_values(kx::test::kolt::mme(animals, 11)); }

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Cholmod {
    double seconds = 0, fill = 0, peak_mb = 0;
};
// The same matrix through CHOLMOD (symmetric upper = its lower by columns): one AMD
// ordering, supernodal analyse + factorize.
Cholmod cholmod_run(const kx::sparsem::sparse_ija& A0) {
    cholmod_common c;
    // one AMD ordering, the analogue of the minimum degree on the other side
    kx::test::peer_start(c, kx::test::PeerOrdering::amd, CHOLMOD_AUTO);
    c.useGPU = 0;
    cholmod_sparse* S = kx::test::peer_matrix<int>(A0.n, A0.ia.data(), A0.ja.data(), A0.a.data(), c);
    const auto t0 = std::chrono::steady_clock::now();
    cholmod_factor* L = cholmod_analyze(S, &c);
    cholmod_factorize(S, L, &c);
    Cholmod r{seconds_since(t0), c.lnz + A0.n, static_cast<double>(c.memory_usage) / 1048576.0};
    cholmod_free_factor(&L, &c);
    cholmod_free_sparse(&S, &c);
    cholmod_finish(&c);
    return r;
}

// Sets the supernodal solver's ordering method (0: keep its default).
void kolt_method(i4 method) {
    if (method == 0) return;
    kx::kolt::KoltpakArgs<i4> g;
    const i4 code = kx::kolt::slot::method;
    i4 err = 0;
    g.ipar = &code;
    g.ival = &method;
    g.error = &err;
    kx::kolt::koltpak(kx::kolt::Task::set_param, g);
}

// The supernodal solver called directly through its task front end (tasks 40 and 61), as
// the interface calls it.
struct Direct {
    kx::sparsem::sparse_ija A;
    kx::kolt::KoltpakArgs<i4> g;
    i4 n = 0, err = 0;
    explicit Direct(const kx::sparsem::sparse_ija& A0) : A(A0), n(A0.n) {
        g.n = &n;
        g.ia = {A.ia.data(), static_cast<std::size_t>(A.ia.size())};
        g.ja = {A.ja.data(), static_cast<std::size_t>(A.ja.size())};
        g.a = {A.a.data(), static_cast<std::size_t>(A.a.size())};
        g.error = &err;
    }
    double task(kx::kolt::Task t) {
        const auto t0 = std::chrono::steady_clock::now();
        kx::kolt::koltpak(t, g);
        return seconds_since(t0);
    }
};

// The interface's own cost: a factorization of new values on the structure it holds, through
// the interface and through task 40 directly, alternated; the ratio of the fastest of each
// leaves out the load of a shared machine.
double interface_overhead(const kx::sparsem::sparse_ija& A0, i4 method) {
    double via = 1e300, direct = 1e300;
    kx::sparsem::sparse_ija A = A0;
    kx::sparseop::sparseop_state st;
    kx::sparseop::sparseop_default_shared().use_kolt = true;
    kolt_method(method);
    kx::sparseop::DORVIKMR4("factorization", A, {}, st);
    for (int r = 0; r < 3; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        kx::sparseop::DORVIKMR4("factorization", A, {}, st);
        via = std::min(via, seconds_since(t0));
        Direct d(A0);  // the solver holds the same structure: task 40 factorizes again
        direct = std::min(direct, d.task(kx::kolt::Task::numfac));
    }
    kx::sparseop::DORVIKMR4("reset", A, {}, st);
    kx::sparseop::sparseop_default_shared().use_kolt = false;
    return via / direct;
}

// Back end 0: the older package; 1: the supernodal solver with its default ordering; 2: the
// supernodal solver with the quasi-dense minimum degree (for patterns with dense rows).
void run(benchmark::State& state, const kx::sparsem::sparse_ija& A0) {
    const bool kolt = state.range(0) >= 1;
    const i4 method = state.range(0) == 2 ? 2 : 0;  // ordering code 2: quasi-dense AMD
    for (auto _ : state) {
        kx::sparsem::sparse_ija A = A0;
        kx::sparseop::sparseop_state st;
        kx::sparseop::sparseop_default_shared().use_kolt = kolt;
        if (kolt) kolt_method(method);
        auto t0 = std::chrono::steady_clock::now();
        kx::sparseop::DORVIKMR4("factorization", A, {}, st);
        const double tf = seconds_since(t0);
        double fill = 0, mb = 0;
        if (kolt) {
            const kx::kolt::kolt_state& ks = kx::kolt::kolt_default_state();
            fill = static_cast<double>(ks.nLNZ());
            mb = (static_cast<double>(ks.nLNZ()) * 8 + static_cast<double>(ks.nBSUB()) * 4) / 1048576.0;
            state.counters["order_cpu"] = ks.rparm(kx::kolt::rslot::order_wall);
            state.counters["symb_cpu"] = ks.rparm(kx::kolt::rslot::symfac_wall);
            state.counters["num_cpu"] = ks.rparm(kx::kolt::rslot::numfac_wall);
        } else {
            fill = A.n + st.pkg.geti(kx::dorvik::W_F);
            state.counters["order_cpu"] = st.pkg.getd(kx::dorvik::W_TORDER);
            state.counters["symb_cpu"] = st.pkg.getd(kx::dorvik::W_TSYMB);
            state.counters["num_cpu"] = st.pkg.getd(kx::dorvik::W_TNUM);
        }
        t0 = std::chrono::steady_clock::now();
        kx::sparseop::DORVIKMR4("invert", A, {}, st);
        const double ti = seconds_since(t0);
        if (!kolt) mb = st.dorvik_work_size * 4.0 / 1048576.0;
        kx::sparseop::DORVIKMR4("reset", A, {}, st);
        kx::sparseop::sparseop_default_shared().use_kolt = false;
        if (kolt) {
            // the same steps directly: ordering, analysis and factorization, then the inverse
            Direct d(A0);
            d.task(kx::kolt::Task::init);
            kolt_method(method);
            state.counters["direct_fac_s"] = d.task(kx::kolt::Task::numfac);
            state.counters["direct_inv_s"] = d.task(kx::kolt::Task::spinv);
            d.task(kx::kolt::Task::init);
            state.counters["overhead"] = interface_overhead(A0, method);
        }
        const Cholmod c = cholmod_run(A0);
        state.counters["fac_s"] = tf;
        state.counters["inv_s"] = ti;
        state.counters["fill"] = fill;
        state.counters["peak_MB"] = mb;
        state.counters["cholmod_s"] = c.seconds;
        state.counters["cholmod_fill"] = c.fill;
        state.counters["cholmod_peak_MB"] = c.peak_mb;
        state.counters["fac_ratio"] = tf / c.seconds;
    }
}

void BM_Grid(benchmark::State& state) {
    static const auto A = grid(env_or<i4>("KX_BENCH_GRID", 500));
    run(state, A);
}
void BM_MixedModel(benchmark::State& state) {
    static const auto A = mme(env_or<i4>("KX_BENCH_MME", 500000));
    run(state, A);
}

}  // namespace

BENCHMARK(BM_Grid)->ArgName("kolt")->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);
BENCHMARK(BM_MixedModel)->ArgName("kolt")->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);
KX_BENCHMARK_MAIN();
