// Dense layer: the library's own inverses (ginv2, dkmxhf, invrt) against the LAPACK-based
// ones at n = 2000 and 5000, and the tiled weighted product against DGEMM.
//
// Rates use nominal flop counts: n^3 for a symmetric inverse (Cholesky n^3/3 + inverse
// 2n^3/3), 2n^3 for a general inverse, 2 n^2 m for an n x n product over m markers.
// The own kernels run on one thread; the LAPACK ones on the BLAS library's threads
// (set OMP_NUM_THREADS=1 for a per-core comparison).  Run with stdout redirected: the
// wrappers print their timing lines.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "../common/bench_main.hpp"
#include "dense/la_blas.hpp"
#include "dense/la_inverse.hpp"
#include "dense/la_products.hpp"

namespace {

using namespace kx::dense;
using Vec = std::vector<double>;

// Times matrix inverses and marker products on inputs made from fixed seeds. spd() keeps one
// matrix for each order, and inverse_bench copies it with the clock stopped, because the inverse
// replaces its input. The two packed inverses follow the same scheme in their own loops, as they
// first need one triangle laid out in a vector. rate() turns the nominal operations of one pass
// into GFLOP/s.
Vec random_matrix(int rows, int cols, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Vec a(static_cast<std::size_t>(rows) * cols);
    for (double& v : a) v = u(g);
    return a;
}

/// B B' / n + I: symmetric positive definite and well conditioned.
const Vec& spd(int n) {
    // A returned reference holds until a new order makes the vector grow and move its elements.
    // Each benchmark asks for one order and is done with it before the next one starts.
    static std::vector<std::pair<int, Vec>> cache;
    for (const auto& [k, v] : cache)
        if (k == n) return v;
    const Vec B = random_matrix(n, n, 7u + static_cast<unsigned>(n));
    Vec A(static_cast<std::size_t>(n) * n, 0.0);
    // Entries uniform on -1 to 1 have variance 1/3, so dividing by n keeps the diagonal near 1/3
    // at any order, and near 4/3 once the identity is added.
    INTERFACE_BLAS_DGEMM('n', 't', n, n, n, 1.0 / n, B.data(), n, B.data(), n, 0.0, A.data(), n);
    for (int i = 0; i < n; ++i) A[i + static_cast<std::size_t>(i) * n] += 1.0;
    cache.emplace_back(n, std::move(A));
    return cache.back().second;
}

void rate(benchmark::State& st, double flops) {
    // The library multiplies this by the number of iterations, so callers pass the operations of a
    // single pass.
    st.counters["GFLOP/s"] = benchmark::Counter(flops / 1e9, benchmark::Counter::kIsIterationInvariantRate);
}

template <class F>
void inverse_bench(benchmark::State& st, double flop_factor, F&& invert) {
    const int n = static_cast<int>(st.range(0));
    const Vec& A = spd(n);
    Vec W;
    for (auto _ : st) {
        st.PauseTiming();
        W = A;
        st.ResumeTiming();
        invert(W.data(), n);
        benchmark::DoNotOptimize(W.data());
    }
    // double(n) comes first so the cube is not formed in int: 2000 cubed is already 8e9.
    rate(st, flop_factor * double(n) * n * n);
}

void BM_ginv2(benchmark::State& st) {
    inverse_bench(st, 1.0, [](double* a, int n) {
        int rank = 0;
        ginv2(a, n, 1e-10, rank);
    });
}
void BM_dkmxhf(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    const Vec& A = spd(n);
    Vec P(static_cast<std::size_t>(n) * (n + 1) / 2), W;
    // index_packed counts from 1, hence the -1 for the vector; A is read by columns from 0.
    for (int i = 1; i <= n; ++i)
        for (int j = i; j <= n; ++j) P[index_packed(i, j, n) - 1] = A[(i - 1) + static_cast<std::size_t>(j - 1) * n];
    for (auto _ : st) {
        st.PauseTiming();
        W = P;
        st.ResumeTiming();
        double ld = 0;
        int rank = 0;
        dkmxhf_switched(W.data(), ld, 1e-10, rank, n, false);
        benchmark::DoNotOptimize(W.data());
    }
    rate(st, double(n) * n * n);
}
void BM_invrt(benchmark::State& st) {
    inverse_bench(st, 2.0, [](double* a, int n) { invrt(a, n, n); });
}
void BM_GETINVERSE(benchmark::State& st) {
    inverse_bench(st, 1.0, [](double* a, int n) {
        int info = 0;
        GETINVERSE(a, n, 0.0, info);
    });
}
void BM_BLASINVERSESYMP(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    const Vec& A = spd(n);
    Vec P, W;
    // Stacks the lower triangle column by column; for n = 3 the order is 11, 21, 31, 22, 32, 33.
    for (int j = 0; j < n; ++j)
        for (int i = j; i < n; ++i) P.push_back(A[i + static_cast<std::size_t>(j) * n]);
    for (auto _ : st) {
        st.PauseTiming();
        W = P;
        st.ResumeTiming();
        BLASINVERSESYMP(W.data(), n);
        benchmark::DoNotOptimize(W.data());
    }
    rate(st, double(n) * n * n);
}
void BM_BLASINVERSE(benchmark::State& st) {
    inverse_bench(st, 2.0, [](double* a, int n) { BLASINVERSE(a, n); });
}

// Shared by the three products so that their rates compare: at n = 2000 one pass counts 2 * 2000 *
// 2000 * 4000 = 32e9 operations.
constexpr int kMarkers = 4000;

void BM_blocked_product(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0)), m = kMarkers;
    const Vec Z = random_matrix(n, m, 11), w(m, 0.5);
    Vec C(static_cast<std::size_t>(n) * n);
    for (auto _ : st) {
        blocked_product(C.data(), Z.data(), w.data(), n, m);
        benchmark::DoNotOptimize(C.data());
    }
    rate(st, 2.0 * n * n * m);
}
void BM_blocked_product_arr(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0)), m = kMarkers;
    // Markers run down the columns here, the transpose of the n x m layout that blocked_product
    // takes.
    const Vec Zt = random_matrix(m, n, 12), w(m, 0.5);
    Vec C(static_cast<std::size_t>(n) * n);
    for (auto _ : st) {
        blocked_product_arr(C.data(), Zt.data(), w.data(), n, m);
        benchmark::DoNotOptimize(C.data());
    }
    rate(st, 2.0 * n * n * m);
}
void BM_MMP_dgemm(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0)), m = kMarkers;
    // The same seed and shape as in BM_blocked_product, so both multiply the same Z.
    const Vec Z = random_matrix(n, m, 11);
    Vec C(static_cast<std::size_t>(n) * n);
    for (auto _ : st) {
        st.PauseTiming();
        // Clears the result of the previous pass with the clock stopped, so each product starts
        // from zeros.
        std::fill(C.begin(), C.end(), 0.0);
        st.ResumeTiming();
        MMP(C.data(), Z.data(), n, m);
        benchmark::DoNotOptimize(C.data());
    }
    rate(st, 2.0 * n * n * m);
}

}  // namespace

// Real time matters for the threaded BLAS: the default CPU time covers the main thread alone and
// would overstate the rate when other threads share the work.
#define KX_INVERSE_BENCH(fn) BENCHMARK(fn)->Arg(2000)->Arg(5000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime()
KX_INVERSE_BENCH(BM_ginv2);
KX_INVERSE_BENCH(BM_dkmxhf);
KX_INVERSE_BENCH(BM_invrt);
KX_INVERSE_BENCH(BM_GETINVERSE);
KX_INVERSE_BENCH(BM_BLASINVERSESYMP);
KX_INVERSE_BENCH(BM_BLASINVERSE);
BENCHMARK(BM_blocked_product)->Arg(2000)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_blocked_product_arr)->Arg(2000)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_MMP_dgemm)->Arg(2000)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();
KX_BENCHMARK_MAIN();
