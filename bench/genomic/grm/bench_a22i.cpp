// A22-inverse components of the genomic module (the A22-inverse without direct inversion).
//
// Workload: the pedigree of bench/pedigree/ped_gen.hpp (KX_A22I_ANIMALS, 1,000,000 by
// default), renumbered parents first, its youngest KX_A22I_GENOTYPED animals (50,000)
// genotyped.  Fill: create_a22i_components by method 3 (extraction, inbreeding, Henderson's
// rules, the conversion and the factorization of Ai11), no diagonal.  Products: 100 products
// A22^-1 x through the components, as one block of 100 columns on 1 and on 8 threads and as
// 100 single-vector products.
//
// The yardstick: Pairs runs the fill and, interleaved with it, the A22 library's own builder
// (a22::get_a22_inverse_components on the module pedigree with the same inbreeding),
// KX_A22I_PAIRS times (3), and reports the median of the pair ratios ours / yardstick.
//
// Counters: seconds (wall), per_product_ms, nnongen, load1 (one-minute load average at the end).
#include <benchmark/benchmark.h>

#include <omp.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "../../common/bench_env.hpp"
#include "../../pedigree/ped_gen.hpp"
#include "genomic/a22/a22.hpp"
#include "genomic/grm/a22i.hpp"
#include "genomic/grm/pedrel.hpp"
#include "util/clock.hpp"

using namespace kx;

namespace {

using bench::env_or;
using bench::load1;

const i4 kAnimals = env_or("KX_A22I_ANIMALS", 1000000), kGenotyped = env_or("KX_A22I_GENOTYPED", 50000),
         kPairs = env_or("KX_A22I_PAIRS", 3);


struct Setup {
    grm::genomic_context cx;
    ped::PedArray ped;  ///< parents first
};

Setup& setup() {
    static Setup* s = [] {
        auto* t = new Setup;
        const ped::PedArray& p = bench::pedigree(kAnimals, 0).ped;
        // parents first: codes by generation
        const std::vector<i4> order = bench::codes_by_generation(kAnimals, p, false, kAnimals);
        Vec<i4> pos(kAnimals, 0);
        for (i4 k = 1; k <= kAnimals; ++k) pos(order[k - 1]) = k;
        t->ped = ped::PedArray(2, kAnimals, 0);
        auto& P = t->cx.ped;
        P.ped = Mat<i4>(kAnimals, 4, 0);
        for (i4 i = 1; i <= kAnimals; ++i) {
            const i4 q = pos(i);
            P.ped(q, 1) = q;
            for (i4 r = 1; r <= 2; ++r) t->ped(r, q) = P.ped(q, r + 1) = p(r, i) > 0 ? pos(p(r, i)) : 0;
        }
        P.ngen = std::min(kGenotyped, kAnimals);
        P.genid = Vec<i4>(P.ngen, 0);
        for (i4 j = 1; j <= P.ngen; ++j) {
            P.genid(j) = kAnimals - j + 1;  // the youngest codes
            P.ped(P.genid(j), 4) = j;
        }
        P.inb = Vec<r8>::bounds(0, kAnimals, 0.0);
        t->cx.desc.desc_A22.which = 3;
        return t;
    }();
    return *s;
}

void fill() {
    sparsem::sparse_ija scratch;
    grm::create_a22i_components(3, scratch, nullptr, setup().cx);
}

/// The A22 library's builder on the same pedigree (inbreeding of the whole pedigree first).
void yardstick(a22::a22ic& r) {
    Setup& s = setup();
    Vec<r8> F;
    grm::inbreeding_parents_first(F, s.cx);
    a22::get_a22_inverse_components(s.cx.ped.genid, s.ped, F, r);
}

void BM_Fill(benchmark::State& st) {
    double sec = 0;
    for (auto _ : st) {
        const double t0 = clk::wall_seconds();
        fill();
        sec = clk::wall_seconds() - t0;
    }
    st.counters["seconds"] = sec;
    st.counters["nnongen"] = setup().cx.a22.nnongen;
    st.counters["load1"] = load1();
}

void BM_Products(benchmark::State& st) {
    Setup& s = setup();
    if (s.cx.a22.Ai22.n < 1) fill();
    const i4 threads = static_cast<i4>(st.range(0)), block = static_cast<i4>(st.range(1));
    const i4 g = s.cx.a22.Ai22.n;
    Mat<r8> X(g, 100, 1.0), Y(g, 100, 0.0);
    for (i4 j = 1; j <= 100; ++j) X(j, j) = 2.0;
    double sec = 0;
    for (auto _ : st) {
        const double t0 = clk::wall_seconds();
        if (block) {
            a22::A22IC_TIMES_MATRIX(1.0, s.cx.a22, X, 0.0, Y, threads);
        } else {
            for (i4 j = 1; j <= 100; ++j) a22::A22IC_TIMES_VECTOR(1.0, s.cx.a22, X.col(j), 0.0, Y.col(j));
        }
        sec = clk::wall_seconds() - t0;
        benchmark::DoNotOptimize(Y.data());
    }
    st.counters["seconds"] = sec;
    st.counters["per_product_ms"] = 1000.0 * sec / 100;
    st.counters["load1"] = load1();
}

void BM_Pairs(benchmark::State& st) {
    std::vector<double> ratios;
    for (auto _ : st) {
        for (i4 k = 0; k < kPairs; ++k) {
            double t0 = clk::wall_seconds();
            fill();
            const double ours = clk::wall_seconds() - t0;
            a22::a22ic r;
            t0 = clk::wall_seconds();
            yardstick(r);
            ratios.push_back(ours / (clk::wall_seconds() - t0));
        }
    }
    std::sort(ratios.begin(), ratios.end());
    st.counters["median_ratio"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
    st.counters["load1"] = load1();
}

}  // namespace

BENCHMARK(BM_Fill)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_Products)->Args({1, 1})->Args({8, 1})->Args({1, 0})->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Pairs)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_MAIN();
