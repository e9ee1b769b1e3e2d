// Dense A22 of the genotyped animals by each method of the genomic module.
//
// Workload: the pedigree of bench/pedigree/ped_gen.hpp (KX_A22M_ANIMALS, 1,000,000 by default;
// 25 generations, 5% unknown parents), its youngest KX_A22M_GENOTYPED animals (20,000)
// genotyped.  Method 4 runs on the generator's shuffled codes (parents not first, its reason
// to be); methods 1-3 on the same pedigree renumbered parents first.  Method 1 (the tabular
// recursion, exponential in the depth of the pedigree) runs on KX_A22M_RECURSIVE genotyped
// animals only (10 by default).
//
// Counters: seconds (wall, the whole call: extraction, inbreeding and the column loop), cpu_s
// (user and system seconds of every thread of the process during the call),
// reduced (animals of the reduced pedigree), a22_MB (8 g^2), peak_MB (growth of the process's
// peak resident memory over its size before the call: /proc/self/status VmHWM after resetting
// it through /proc/self/clear_refs), mem_ratio = peak_MB / a22_MB, load1 (the one-minute load
// average at the end of the call).
//
// The yardstick: Pairs runs method 3 and, interleaved with it, the same job with the A22
// module's own dense builder in the column loop (a22::COMPUTE_DENSE_A22_STANDARD on the same
// reduced pedigree and inbreeding, after the same extraction), KX_A22M_PAIRS times (3), and
// reports the median of the pair ratios ours / yardstick.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../common/bench_env.hpp"
#include "../../common/bench_main.hpp"
#include "../../pedigree/ped_gen.hpp"
#include "genomic/a22/a22.hpp"
#include "genomic/setup/pedside_forms.hpp"
#include "storage/sparsem.hpp"
#include "util/clock.hpp"

#include <sys/resource.h>

using namespace kx;

namespace {

using bench::env_or;
using bench::load1;
using bench::process_cpu;
using bench::reset_peak;
using bench::status_mb;

const i4 kAnimals = env_or("KX_A22M_ANIMALS", 1000000), kGenotyped = env_or("KX_A22M_GENOTYPED", 20000),
         kRecursive = env_or("KX_A22M_RECURSIVE", 10), kPairs = env_or("KX_A22M_PAIRS", 3);


struct Setup {
    grm::genomic_context ordered, shuffled, small;
};

/// The module pedigree of a 2 x n pedigree, with the genotyped codes `gen`.
void module_pedigree(grm::genomic_context& cx, const ped::PedArray& p, const std::vector<i4>& gen) {
    const i4 n = static_cast<i4>(p.cols());
    cx.ped.ped = Mat<i4>(n, 4, 0);
    for (i4 i = 1; i <= n; ++i) {
        cx.ped.ped(i, 1) = i;
        cx.ped.ped(i, 2) = p(1, i);
        cx.ped.ped(i, 3) = p(2, i);
    }
    cx.ped.ngen = static_cast<i4>(gen.size());
    cx.ped.genid = Vec<i4>(cx.ped.ngen, 0);
    for (i4 j = 1; j <= cx.ped.ngen; ++j) {
        cx.ped.genid(j) = gen[j - 1];
        cx.ped.ped(gen[j - 1], 4) = j;
    }
    cx.ped.inb = Vec<r8>::bounds(0, n, 0.0);
}

Setup& setup() {
    static Setup* s = [] {
        auto* t = new Setup;
        const ped::PedArray& p = bench::pedigree(kAnimals, 0).ped;
        // the youngest animals, by generation
        const std::vector<i4> young = bench::codes_by_generation(kAnimals, p, true, kGenotyped);
        module_pedigree(t->shuffled, p, young);
        t->shuffled.desc.desc_A22.which = 4;
        // the same pedigree renumbered parents first
        Vec<i4> perm(kAnimals, 0);
        grm::RenumParenFirst(perm, t->shuffled);
        Vec<i4> pos(kAnimals, 0);
        for (i4 k = 1; k <= kAnimals; ++k) pos(perm(k)) = k;
        ped::PedArray q(2, kAnimals, 0);
        for (i4 i = 1; i <= kAnimals; ++i)
            for (i4 r = 1; r <= 2; ++r) q(r, pos(i)) = p(r, i) > 0 ? pos(p(r, i)) : 0;
        std::vector<i4> young_q(young.size());
        for (std::size_t j = 0; j < young.size(); ++j) young_q[j] = pos(young[j]);
        module_pedigree(t->ordered, q, young_q);
        young_q.resize(std::min<std::size_t>(young_q.size(), static_cast<std::size_t>(kRecursive)));
        module_pedigree(t->small, q, young_q);
        for (grm::genomic_context* c : {&t->ordered, &t->shuffled, &t->small}) c->msg = env_or("KX_A22M_MSG", 0);
        return t;
    }();
    return *s;
}

/// Runs f once, with the counters of a build of g x g.
template <class F>
void timed_build(benchmark::State& st, i4 g, F f) {
    double seconds = 0, peak = 0, cpu = 0;
    for (auto _ : st) {
        const double rss = status_mb("VmRSS");
        reset_peak();
        const double t0 = clk::wall_seconds(), c0 = process_cpu();
        f();
        seconds = clk::wall_seconds() - t0;
        cpu = process_cpu() - c0;
        peak = status_mb("VmHWM") - rss;
    }
    st.counters["cpu_s"] = cpu;
    const double a22 = 8.0 * g * g / (1024.0 * 1024.0);
    st.counters["seconds"] = seconds;
    st.counters["a22_MB"] = a22;
    st.counters["peak_MB"] = peak;
    st.counters["mem_ratio"] = peak / a22;
    st.counters["load1"] = load1();
}

void BM_Method(benchmark::State& st) {
    const i4 method = static_cast<i4>(st.range(0));
    Setup& s = setup();
    grm::genomic_context& cx = method == 1 ? s.small : method == 4 ? s.shuffled : s.ordered;
    timed_build(st, cx.ped.ngen, [&] {
        sparsem::densem A22;
        grm::create_a22_by_method(A22, method, cx);
        benchmark::DoNotOptimize(A22.x.data());
    });
}

/// The yardstick: the same extraction and inbreeding, then the A22 module's dense builder.
void yardstick(grm::genomic_context& cx, sparsem::densem& A22) {
    grm::redped rp;
    grm::get_ancestors_genid(rp, cx);
    grm::inbreeding_ml_vector(rp, cx);
    ped::PedArray p(2, rp.n, 0);
    for (i4 k = 1; k <= rp.n; ++k) {
        p(1, k) = rp.ped(k, 2);
        p(2, k) = rp.ped(k, 3);
    }
    sparsem::init_densem(A22, cx.ped.ngen);
    a22::COMPUTE_DENSE_A22_STANDARD(cx.ped.ngen, rp.genid, p, rp.f, A22.x, kx::threads_for(1 << 30));
}

void BM_Pairs(benchmark::State& st) {
    grm::genomic_context& cx = setup().ordered;
    std::vector<double> ratios, ours, theirs;
    for (auto _ : st) {
        for (i4 k = 0; k < kPairs; ++k) {
            sparsem::densem A22;
            double t0 = clk::wall_seconds();
            grm::create_a22_by_method(A22, 3, cx);
            ours.push_back(clk::wall_seconds() - t0);
            A22 = sparsem::densem{};
            t0 = clk::wall_seconds();
            yardstick(cx, A22);
            theirs.push_back(clk::wall_seconds() - t0);
            ratios.push_back(ours.back() / theirs.back());
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    st.counters["ours_s"] = median(ours);
    st.counters["yardstick_s"] = median(theirs);
    st.counters["ratio"] = median(ratios);
    st.counters["load1"] = load1();
}

BENCHMARK(BM_Method)->Arg(3)->Arg(4)->Arg(2)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Pairs)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

KX_BENCHMARK_MAIN();
