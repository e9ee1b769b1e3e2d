// Dense kernels on (co)variance-sized matrices: semidefinite Cholesky, generalized
// inverse, solve, pseudo-determinant (float and double) and the eigenvalue test.
#include <benchmark/benchmark.h>

#include <random>

#include "../common/bench_main.hpp"
#include "dense/kernels.hpp"

namespace {

using namespace kx;

template <class T>
Mat<T> spd(i8 n) {
    std::mt19937 g(7);
    std::uniform_real_distribution<double> u(-1, 1);
    Mat<double> b(n, n);
    for (auto& v : b.vec()) v = u(g);
    Mat<T> a(n, n);
    for (i8 i = 1; i <= n; ++i)
        for (i8 j = 1; j <= n; ++j) {
            // Starting the diagonal at 1 adds the identity, which keeps the eigenvalues at 1 or
            // more, up to rounding, and the matrix of full rank. The sum runs in double and is
            // rounded to T only when stored.
            double s = i == j ? 1.0 : 0.0;
            for (i8 k = 1; k <= n; ++k) s += b(i, k) * b(j, k);
            a(i, j) = static_cast<T>(s);
        }
    return a;
}

template <class T>
void BM_chol(benchmark::State& st) {
    const Mat<T> a = spd<T>(st.range(0));
    for (auto _ : st) benchmark::DoNotOptimize(dense::chol_fn(a));
}

template <class T>
void BM_ginv(benchmark::State& st) {
    const Mat<T> a = spd<T>(st.range(0));
    for (auto _ : st) benchmark::DoNotOptimize(dense::ginv_fn(a));
}

template <class T>
void BM_solve(benchmark::State& st) {
    const Mat<T> a = spd<T>(st.range(0));
    const Vec<T> b(st.range(0), T(1));
    for (auto _ : st) benchmark::DoNotOptimize(dense::solve_fn(a, b));
}

template <class T>
void BM_pdet(benchmark::State& st) {
    const Mat<T> a = spd<T>(st.range(0));
    for (auto _ : st) benchmark::DoNotOptimize(dense::pdet(a));
}

void BM_check_pd(benchmark::State& st) {
    const Mat<double> a = spd<double>(st.range(0));
    for (auto _ : st) {
        // check_pd gets a new copy on each pass, so a keeps its values; the copying is part of the
        // time.
        Mat<double> c = a;
        benchmark::DoNotOptimize(dense::check_pd(c, std::nullopt, 1e-18));
    }
}

}  // namespace

BENCHMARK_TEMPLATE(BM_chol, float)->Arg(4)->Arg(70)->Arg(300);
BENCHMARK_TEMPLATE(BM_chol, double)->Arg(4)->Arg(70)->Arg(300);
BENCHMARK_TEMPLATE(BM_ginv, float)->Arg(4)->Arg(70)->Arg(300);
BENCHMARK_TEMPLATE(BM_ginv, double)->Arg(4)->Arg(70)->Arg(300);
BENCHMARK_TEMPLATE(BM_solve, double)->Arg(4)->Arg(70)->Arg(300);
BENCHMARK_TEMPLATE(BM_pdet, float)->Arg(70);
BENCHMARK_TEMPLATE(BM_pdet, double)->Arg(70);
BENCHMARK(BM_check_pd)->Arg(4)->Arg(70);

KX_BENCHMARK_MAIN();
