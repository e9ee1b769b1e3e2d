// A22-inverse components of the genomic module (the A22-inverse without direct inversion).
//
// Workload: the pedigree of bench/pedigree/ped_gen.hpp (KX_A22I_ANIMALS, 1,000,000 by
// default), renumbered parents first, its youngest KX_A22I_GENOTYPED animals (50,000)
// genotyped.  Fill: create_a22i_components by method 3 (extraction, inbreeding, Henderson's
// rules, the conversion and the factorization of Ai11), no diagonal, through the module's
// sparse back end: BM_Fill/0 the older package (the module's default), BM_Fill/1 the
// supernodal solver (the module's use_kolt; its team KX_A22I_KOLT_THREADS,
// 0 = the default team).  Products: 100 products
// A22^-1 x through the components of the last fill (a supernodal fill when none ran), as one
// block of 100 columns on 1 and on 8 threads and as 100 single-vector products.
//
// The yardstick: BM_Pairs/backend runs the fill and, interleaved with it, the A22 library's
// own builder (a22::get_a22_inverse_components on the module pedigree with the same
// inbreeding, the process's sparse back end set alike), KX_A22I_PAIRS times (3), and reports
// the median of the pair ratios ours / yardstick.
//
// Counters: seconds (wall), per_product_ms, nnongen, factor_nnz (entries of the exported
// factor of Ai11, its diagonal included), load1 (one-minute load average at the end).
#include <benchmark/benchmark.h>

#include <omp.h>

#include <algorithm>
#include <vector>

#include "../../common/bench_env.hpp"
#include "../../common/bench_main.hpp"
#include "a22i_case.hpp"
#include "genomic/a22/a22.hpp"
#include "genomic/setup/a22i_forms.hpp"
#include "genomic/setup/pedside_forms.hpp"
#include "sparse/sparseop.hpp"
#include "util/clock.hpp"

using namespace kx;

namespace {

using bench::env_or;
using bench::load1;

const i4 kAnimals = env_or("KX_A22I_ANIMALS", 1000000), kGenotyped = env_or("KX_A22I_GENOTYPED", 50000),
         kPairs = env_or("KX_A22I_PAIRS", 3), kKoltThreads = env_or("KX_A22I_KOLT_THREADS", 0);


struct Setup {
    grm::genomic_context cx;
    ped::PedArray ped;  ///< parents first
};

Setup& setup() {
    static Setup* s = [] {
        auto* t = new Setup;
        bench::a22i_case(kAnimals, kGenotyped, t->cx, &t->ped);
        t->cx.desc.desc_A22.which = 3;
        return t;
    }();
    return *s;
}

/// One fill through the back end asked for (false: the older package, true: the supernodal solver).
void fill(bool kolt) {
    sparsem::sparse_ija scratch;
    setup().cx.sparse.use_kolt = kolt;
    setup().cx.sparse.num_threads_kolt = kKoltThreads;
    grm::create_a22i_components(3, scratch, nullptr, setup().cx);
}

/// The A22 library's builder on the same pedigree (inbreeding of the whole pedigree first),
/// with the process's back end set as the fill's.
void yardstick(a22::a22ic& r, bool kolt) {
    Setup& s = setup();
    Vec<r8> F;
    grm::inbreeding_parents_first(F, s.cx);
    sparseop::sparseop_shared& sh = sparseop::sparseop_default_shared();
    const bool was = sh.use_kolt;
    sh.use_kolt = kolt;
    a22::get_a22_inverse_components(s.cx.ped.genid, s.ped, F, r);
    sh.use_kolt = was;
}

void BM_Fill(benchmark::State& st) {
    double sec = 0;
    for (auto _ : st) {
        const double t0 = clk::wall_seconds();
        fill(st.range(0) != 0);
        sec = clk::wall_seconds() - t0;
    }
    const a22::a22ic& r = setup().cx.a22;
    st.counters["seconds"] = sec;
    st.counters["nnongen"] = r.nnongen;
    st.counters["factor_nnz"] = r.Ai11f.n > 0 ? static_cast<double>(r.Ai11f.ia(r.Ai11f.n + 1) - 1) : 0.0;
    st.counters["load1"] = load1();
}

void BM_Products(benchmark::State& st) {
    Setup& s = setup();
    if (s.cx.a22.Ai22.n < 1) fill(true);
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
            const bool kolt = st.range(0) != 0;
            double t0 = clk::wall_seconds();
            fill(kolt);
            const double ours = clk::wall_seconds() - t0;
            a22::a22ic r;
            t0 = clk::wall_seconds();
            yardstick(r, kolt);
            ratios.push_back(ours / (clk::wall_seconds() - t0));
        }
    }
    std::sort(ratios.begin(), ratios.end());
    st.counters["median_ratio"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
    st.counters["load1"] = load1();
}

}  // namespace

BENCHMARK(BM_Fill)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_Products)->Args({1, 1})->Args({8, 1})->Args({1, 0})->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Pairs)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);
KX_BENCHMARK_MAIN();
