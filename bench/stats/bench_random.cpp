// Throughput of the random-number and distribution layer: standard normal deviates
// and chi-square upper-tail probabilities (the genotype QC tool's road).
#include <benchmark/benchmark.h>

#include <cmath>

#include "../common/bench_main.hpp"
#include "stats/dist.hpp"
#include "stats/rng.hpp"

namespace {

void BM_std_normal_deviate(benchmark::State& st) {
    kx::randgen::set_all_seeds(12345, 67890);
    const long n = st.range(0);
    double sum = 0;
    for (auto _ : st) {
        for (long i = 0; i < n; ++i) sum += kx::randgen::std_normal_deviate();
        benchmark::DoNotOptimize(sum);
    }
    st.SetItemsProcessed(st.iterations() * n);
    // validated outside the timed loop: a mean near zero
    st.counters["mean"] = sum / (double(st.iterations()) * n);
}

void BM_chisq_tail(benchmark::State& st) {
    const long n = st.range(0);
    const double df = double(st.range(1));
    double sum = 0;
    for (auto _ : st) {
        for (long i = 0; i < n; ++i) {
            double p = 0, q = 0, bound = 0;
            double x = 0.001 * double(i % 20000);  // 0 .. 20
            double d = df;
            kx::i4 status = 0;
            kx::cdf::cdf_chisq(1, p, q, x, d, status, bound);
            sum += q;
        }
        benchmark::DoNotOptimize(sum);
    }
    st.SetItemsProcessed(st.iterations() * n);
}

}  // namespace

BENCHMARK(BM_std_normal_deviate)->Arg(100000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_chisq_tail)->Args({10000000, 1})->Args({10000000, 2})->Unit(benchmark::kMillisecond)->Iterations(1);

KX_BENCHMARK_MAIN();
