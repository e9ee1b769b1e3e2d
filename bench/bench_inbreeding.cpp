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
#include <map>
#include <numeric>
#include <random>
#include <vector>

#include "pedigree/pedigree.hpp"
#include "pedigree/relprod.hpp"

using namespace kx;
using namespace kx::ped;

namespace {

struct Case {
    PedArray ped;
    Mat<r8> gamma;
};

const Case& pedigree(i4 n, i4 m) {
    static std::map<std::pair<i4, i4>, Case> cache;
    auto it = cache.find({n, m});
    if (it != cache.end()) return it->second;
    const i4 G = 25, per = n / G;
    std::mt19937_64 g(12345);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<i4> sire(n, 0), dam(n, 0);
    std::vector<i4> sires;
    for (i4 gen = 1; gen < G; ++gen) {
        const i4 lo = std::max(0, (gen - 3) * per), hi = gen * per;  // parents' range (0-based)
        sires.clear();
        for (i4 a = lo; a < hi; a += 2)
            if (u(g) < 0.02) sires.push_back(a);  // even = male
        if (sires.empty()) sires.push_back(lo);
        for (i4 i = gen * per; i < (gen + 1) * per && i < n; ++i) {
            sire[i] = u(g) < 0.05 ? -1 : sires[static_cast<size_t>(u(g) * sires.size())];
            i4 d = lo + 1 + 2 * static_cast<i4>(u(g) * ((hi - lo) / 2));
            dam[i] = u(g) < 0.05 || d >= hi ? -1 : d;
        }
    }
    for (i4 i = 0; i < per; ++i) sire[i] = dam[i] = -1;
    std::vector<i4> perm(n);
    std::iota(perm.begin(), perm.end(), 1);
    std::shuffle(perm.begin(), perm.end(), g);
    Case c;
    c.ped = PedArray(2, n, 0);
    std::uniform_int_distribution<i4> mf(1, std::max(m, 1));
    for (i4 i = 0; i < n; ++i) {
        auto code = [&](i4 p) { return p < 0 ? (m > 0 ? n + mf(g) : 0) : perm[p]; };
        c.ped(1, perm[i]) = code(sire[i]);
        c.ped(2, perm[i]) = code(dam[i]);
    }
    if (m > 0) {
        c.gamma = Mat<r8>(m, m, 0.1);
        for (i4 k = 1; k <= m; ++k) c.gamma(k, k) = 0.5;
    }
    return cache.emplace(std::pair{n, m}, std::move(c)).first->second;
}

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
    // the product needs a parents-first pedigree and its F
    PedArray rped;
    Vec<i4> newc;
    InbVec F = inb_vector(n);
    i4 status = -1;
    InbOptions o;
    o.renumbered = &rped;
    o.method = 6;
    o.new_codes = &newc;
    compute_inbreeding_coefficients(c.ped, F, status, o);
    InbVec Fr = inb_vector(n);
    for (i4 i = 1; i <= n; ++i) Fr(newc(i)) = F(i);
    std::vector<r8> v(n, 1.0), x(n), q(n);
    for (auto _ : st) {
        a_times_vector_standard(n, rped, Fr, x.data(), v.data(), q.data());
        benchmark::DoNotOptimize(x.data());
    }
}

#define KX_SIZES ->Arg(1000000)->Arg(10000000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime()
BENCHMARK(BM_ML) KX_SIZES;
BENCHMARK(BM_MLModified) KX_SIZES;
BENCHMARK(BM_Colleau) KX_SIZES;
BENCHMARK(BM_Tier) KX_SIZES;
BENCHMARK(BM_Hybrid1) KX_SIZES;
BENCHMARK(BM_Hybrid2) KX_SIZES;
BENCHMARK(BM_Hybrid8) KX_SIZES;
BENCHMARK(BM_ColleauMF)->Arg(1000000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_HybridMF8) KX_SIZES;
BENCHMARK(BM_ColleauProduct)->Arg(10000000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
