// G from the packed codes panel by panel (detail::panel_product) over the panel width and the
// block size of G, at the size of the G benchmark's animals.
//
// Workload: 5,000 animals x 10,000 markers of random two-bit codes (a quarter missing) and a
// random value of each code, generated once outside the timed loop.  Arguments: markers per
// panel, rows (and columns) per block of G; a block of 5,000 is G in one call per panel.  The
// team is the OpenMP count (OMP_NUM_THREADS); pin with taskset.  The counter GFLOP/s counts
// n (n + 1) / 2 x m multiply-adds as 2 flops each.
//   block    the rate a core reaches on one block of the product alone: DGEMM of a block of
//            768 x 768 by a panel of 512 markers on one thread into a block of a G of 5,000
//            rows, each benchmark thread on operands of its own; with 8 threads, the rate 8
//            cores reach at once (the ceiling of the product on 8 threads); run it with
//            OMP_NUM_THREADS=1
//   OMP_NUM_THREADS=1 taskset -c 7 build/bench/bench_g_panels
//   OMP_NUM_THREADS=8 taskset -c 7-14 build/bench/bench_g_panels --benchmark_filter='/512/'
//   OMP_NUM_THREADS=1 taskset -c 7-14 build/bench/bench_g_panels --benchmark_filter=block
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "../../common/bench_main.hpp"
#include "genomic/genoqc/g_panels.hpp"
#include "util/lapack.hpp"

using namespace kx;

namespace {

constexpr i4 kAnimals = 5000, kMarkers = 10000;

const Mat<gpack::w32>& codes() {
    static const Mat<gpack::w32> g = [] {
        const i4 nw = gpack::words_per_animal(kMarkers, sizeof(gpack::w32));
        Mat<gpack::w32> c(nw, kAnimals);
        std::mt19937_64 rng(42);
        for (i4 a = 1; a <= kAnimals; ++a) {
            gpack::w32* x = c.col(a);
            for (i4 w = 0; w < nw; ++w) x[w] = static_cast<gpack::w32>(rng());
        }
        return c;
    }();
    return g;
}

const std::vector<r8>& values() {
    static const std::vector<r8> v = [] {
        std::vector<r8> t(static_cast<std::size_t>(4) * kMarkers, 0.0);
        std::mt19937_64 rng(7);
        std::uniform_real_distribution<r8> u(-2.0, 2.0);
        for (std::size_t k = 0; k < t.size(); ++k)
            if (k % 4 != 0) t[k] = u(rng);
        return t;
    }();
    return v;
}

void BM_panel_product(benchmark::State& st) {
    const i4 panel = static_cast<i4>(st.range(0)), tile = static_cast<i4>(st.range(1));
    const Mat<gpack::w32>& c = codes();
    const std::vector<r8>& v = values();
    std::vector<r8> G(static_cast<std::size_t>(kAnimals) * kAnimals);
    for (auto _ : st) {
        std::fill(G.begin(), G.end(), 0.0);
        grm::detail::panel_product(G.data(), c, kAnimals, kMarkers, v, panel, tile);
        benchmark::DoNotOptimize(G.data());
    }
    const double flops = static_cast<double>(kAnimals) * (kAnimals + 1) * kMarkers;
    st.counters["GFLOP/s"] = benchmark::Counter(flops * 1e-9 * static_cast<double>(st.iterations()),
                                                benchmark::Counter::kIsRate);
}

void BM_block(benchmark::State& st) {
    constexpr i4 rows = grm::detail::g_tile_rows, k = grm::detail::g_panel_markers;
    std::vector<r8> A(static_cast<std::size_t>(rows) * k), B(A.size()), C(static_cast<std::size_t>(kAnimals) * rows, 0.0);
    std::mt19937_64 rng(static_cast<unsigned>(st.thread_index()));
    std::uniform_real_distribution<r8> u(-1.0, 1.0);
    for (r8& x : A) x = u(rng);
    for (r8& x : B) x = u(rng);
    la::raw::openblas_set_num_threads(1);
    for (auto _ : st) {
        la::dgemm('T', 'N', rows, rows, k, 1.0, A.data(), k, B.data(), k, 1.0, C.data() + (kAnimals - rows), kAnimals);
        benchmark::DoNotOptimize(C.data());
    }
    st.counters["GFLOP/s"] = benchmark::Counter(2.0 * rows * rows * k * 1e-9 * static_cast<double>(st.iterations()),
                                                benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_block)->Threads(1)->Threads(8)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_panel_product)
    ->ArgsProduct({{512, 1024, 2048}, {256, 512, 640, 768, 1024, 1536, kAnimals}})
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

KX_BENCHMARK_MAIN();
