// Inbreeding of large simulated pedigrees through the dispatcher, and one product with the
// relationship matrix.
//
// Workload: n animals (1M, 10M) in 25 generations of equal size; half of each generation
// male; the sires are 2% of the males of the previous three generations, the dams any
// female of them; 5% of the parents unknown (or, with metafounders, one of 4 metafounders).
// The pedigree is generated once per size, outside the timed loop, in shuffled codes.
// Counters: seconds of one run and the peak resident memory of the process in bytes per
// animal (run one benchmark per process with --benchmark_filter for a clean peak).
// Baseline: none packaged; the methods are compared with each other.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <numeric>
#include <random>
#include <vector>

#include "../common/bench_main.hpp"
#include "pedigree/pedigree.hpp"
#include "pedigree/relprod.hpp"
#include "ped_gen.hpp"

using namespace kx;
using namespace kx::ped;
using kx::bench::Case;
using kx::bench::pedigree;

namespace {

double peak_bytes() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return static_cast<double>(r.ru_maxrss) * 1024.0;
}

void run(benchmark::State& st, i4 method, i4 threads, i4 m) {
    const i4 n = static_cast<i4>(st.range(0));
    const Case& c = pedigree(n, m);
    InbVec F = inb_vector(n + m);
    for (auto _ : st) {
        i4 status = -1;
        InbOptions o;
        o.method = method;
        o.threads = threads;
        o.gamma = m > 0 ? &c.gamma : nullptr;
        compute_inbreeding_coefficients(c.ped, F, status, o);
        if (status != 0) st.SkipWithError("status");
        benchmark::DoNotOptimize(F.data());
    }
    st.counters["bytes_per_animal"] = peak_bytes() / n;
}

void BM_ML(benchmark::State& s) { run(s, 1, 0, 0); }
void BM_MLModified(benchmark::State& s) { run(s, 2, 0, 0); }
void BM_Colleau(benchmark::State& s) { run(s, 3, 0, 0); }
void BM_Tier(benchmark::State& s) { run(s, 5, 0, 0); }
void BM_Hybrid1(benchmark::State& s) { run(s, 6, 1, 0); }
void BM_Hybrid2(benchmark::State& s) { run(s, 6, 2, 0); }
void BM_Hybrid8(benchmark::State& s) { run(s, 6, 8, 0); }
void BM_ColleauMF(benchmark::State& s) { run(s, 8, 0, 4); }
void BM_HybridMF8(benchmark::State& s) { run(s, 6, 8, 4); }

void BM_ColleauProduct(benchmark::State& st) {
    const i4 n = static_cast<i4>(st.range(0));
    const Case& c = pedigree(n, 0);
    // The product needs a parents-first pedigree and the coefficients in its codes.  Its
    // cost does not depend on their values, so the coefficients are zero here: computing
    // them for 10M animals is timed by the inbreeding benchmarks above.
    PedArray rped;
    Vec<i4> newc;
    i4 status = -1;
    renumber_pedigree(c.ped, status, 0, 3, rped, newc);
    if (status != 0) st.SkipWithError("renumbering");
    InbVec Fr = inb_vector(n);
    std::vector<r8> v(n, 1.0), x(n), q(n);
    for (auto _ : st) {
        a_times_vector_standard(n, rped, Fr, x.data(), v.data(), q.data());
        benchmark::DoNotOptimize(x.data());
    }
}

// Small work: method 6 asked for 8 threads against one thread, in interleaved pairs on the
// same pedigree (7 pairs per size).  Counters: the medians of both times in milliseconds,
// the median of the pair ratios (8 asked / 1) and the 1-minute load average at the start.
void BM_HybridSmallWork(benchmark::State& st) {
    const i4 n = static_cast<i4>(st.range(0));
    const Case& c = pedigree(n, 0);
    InbVec F = inb_vector(n);
    auto once = [&](i4 threads) {
        i4 status = -1;
        InbOptions o;
        o.method = 6;
        o.threads = threads;
        const auto t0 = std::chrono::steady_clock::now();
        compute_inbreeding_coefficients(c.ped, F, status, o);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (status != 0) st.SkipWithError("status");
        return ms;
    };
    double load[1] = {0.0};
    if (getloadavg(load, 1) < 1) load[0] = -1.0;
    std::vector<double> t1, t8, ratio;
    for (auto _ : st) {
        for (int k = 0; k < 7; ++k) {
            t1.push_back(once(1));
            t8.push_back(once(8));
            ratio.push_back(t8.back() / t1.back());
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    st.counters["ms_1_thread"] = median(t1);
    st.counters["ms_8_asked"] = median(t8);
    st.counters["ratio_8_over_1"] = median(ratio);
    st.counters["load"] = load[0];
}

#define KX_SIZES ->Arg(1000000)->Arg(10000000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime()
BENCHMARK(BM_ML) KX_SIZES;
BENCHMARK(BM_MLModified) KX_SIZES;
BENCHMARK(BM_Colleau) KX_SIZES;
BENCHMARK(BM_Tier) KX_SIZES;
BENCHMARK(BM_Tier)->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Hybrid1) KX_SIZES;
BENCHMARK(BM_Hybrid2) KX_SIZES;
BENCHMARK(BM_Hybrid8) KX_SIZES;
BENCHMARK(BM_ColleauMF)->Arg(1000000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_HybridMF8) KX_SIZES;
BENCHMARK(BM_HybridSmallWork)->Arg(20000)->Arg(100000)->Arg(300000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ColleauProduct)->Arg(10000000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

KX_BENCHMARK_MAIN();
