// A22-inverse components of a simulated pedigree with genotyped animals.
//
// Workload: the pedigree of bench/pedigree/ped_gen.hpp (n animals, 1M by default), of which
// g = 50,000 of the youngest animals are genotyped.  Timed: filling the components with the
// older package and with the supernodal back end on 1 and 8 threads (when built in), 100
// products with a vector, one 64-column product on 1 and 8 threads, and the Monte-Carlo
// diagonal with N = 100 on 1 and 8 threads.  The products use the record of the last
// supernodal fill of the process (or fill one first).  Run the older package's fill in a
// process of its own (--benchmark_filter='Fill/0'): it is bounded by its ordering of Ai11.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "../../common/bench_main.hpp"
#include "genomic/a22/a22.hpp"
#include "../../common/bench_env.hpp"
#include "../../pedigree/ped_gen.hpp"
#include "sparse/sparseop.hpp"
#include "util/io.hpp"

using namespace kx;

namespace {

// Sizes: KX_A22_ANIMALS (default 1,000,000) and KX_A22_GENOTYPED (default 50,000).
using bench::env_or;
const i4 kAnimals = env_or("KX_A22_ANIMALS", 1000000), kGenotyped = env_or("KX_A22_GENOTYPED", 50000);

struct Setup {
    ped::PedArray ped;
    ped::InbVec F;
    Vec<i4> genid;
};

const Setup& setup() {
    static Setup s = [] {
        Setup t;
        t.ped = bench::pedigree(kAnimals, 0).ped;
        t.F = ped::inb_vector(kAnimals);
        i4 st = -1;
        ped::InbOptions o;
        o.method = 6;
        ped::compute_inbreeding_coefficients(t.ped, t.F, st, o);
        t.F(0) = 0;
        // the youngest animals: the last generation in the simulation order is spread over
        // shuffled codes, so take codes by generation through a renumbering
        t.genid.vec() = bench::codes_by_generation(kAnimals, t.ped, true, kGenotyped);
        return t;
    }();
    return s;
}

// The record of the product timings: the last record a KOLT fill of this process made, or
// else a fill through the supernodal back end when it is built in (KX_A22_DORVIK=1 takes
// the older package).
a22::a22ic& record() {
    static a22::a22ic r;
    return r;
}

// KX_A22_RECORD=file keeps the record between processes: loaded when the file exists,
// written after a fill otherwise.
const a22::a22ic& product_record() {
    a22::a22ic& r = record();
    const char* file = std::getenv("KX_A22_RECORD");
    if (r.Ai22.n == 0 && file && std::filesystem::exists(file)) a22::load_a22ic(r, file);
    if (r.Ai22.n == 0) {
        sparseop::sparseop_default_shared().use_kolt = sparseop::kolt_available() && !std::getenv("KX_A22_DORVIK");
        a22::get_a22_inverse_components(setup().genid, setup().ped, setup().F, r);
        sparseop::sparseop_default_shared().use_kolt = false;
    }
    if (file && !std::filesystem::exists(file)) a22::save_a22ic(r, file);
    return r;
}

// Fill/0: the older package; Fill/1/t: the supernodal back end on t threads (its BLAS
// calls included).
void BM_Fill(benchmark::State& st) {
    const bool kolt = st.range(0) != 0;
    if (kolt && !sparseop::kolt_available()) {
        st.SkipWithError("supernodal back end not built");
        return;
    }
    const Setup& s = setup();
    sparseop::sparseop_default_shared().use_kolt = kolt;
    const i4 saved = sparseop::sparseop_default_shared().num_threads_kolt;
    if (kolt) sparseop::set_num_threads_kolt(static_cast<i4>(st.range(1)));
    for (auto _ : st) {
        a22::a22ic r;
        a22::get_a22_inverse_components(s.genid, s.ped, s.F, r);
        benchmark::DoNotOptimize(r.Ai11f.nel);
        st.PauseTiming();
        st.counters["factor_entries"] = static_cast<double>(r.Ai11f.ia(r.Ai11f.n + 1) - 1);
        st.counters["Ai11_order"] = r.Ai11f.n;
        if (kolt) record() = std::move(r);
        st.ResumeTiming();
    }
    sparseop::sparseop_default_shared().num_threads_kolt = saved;
    sparseop::sparseop_default_shared().use_kolt = false;
}

void BM_VectorProducts100(benchmark::State& st) {
    const a22::a22ic& r = product_record();
    std::vector<r8> x(kGenotyped, 1.0), y(kGenotyped);
    for (auto _ : st)
        for (int k = 0; k < 100; ++k) a22::A22IC_TIMES_VECTOR(1.0, r, x.data(), 0.0, y.data());
}

void BM_MatrixProduct64(benchmark::State& st) {
    const a22::a22ic& r = product_record();
    Mat<r8> X(kGenotyped, 64, 1.0), Y(kGenotyped, 64, 0.0);
    for (auto _ : st) a22::A22IC_TIMES_MATRIX(1.0, r, X, 0.0, Y, static_cast<i4>(st.range(0)));
}

void BM_MonteCarloDiag100(benchmark::State& st) {
    product_record();
    a22::a22ic& r = record();
    for (auto _ : st) a22::compute_a22inverse_diag(r, 100, nullptr, static_cast<i4>(st.range(0)));
}

BENCHMARK(BM_Fill)->Args({0, 1})->Args({1, 1})->Args({1, 8})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_VectorProducts100)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_MatrixProduct64)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(3)->MeasureProcessCPUTime()->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_MonteCarloDiag100)->Arg(1)->Arg(8)->Iterations(1)->MeasureProcessCPUTime()->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

KX_BENCHMARK_MAIN();
