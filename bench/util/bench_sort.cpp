// Sort kernels against std::sort on the same random data: keyed quicksort with a
// companion, IJA row sorts, the column sort of word tables and the matrix quicksort.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "../common/bench_main.hpp"
#include "util/sort_kernels.hpp"
#include "util/sort_mat.hpp"
#include "util/sort_search.hpp"

namespace {

using kx::i4;
using kx::r8;

// Each benchmark prepares unsorted data once from a fixed seed, and every iteration sorts a new
// copy made while the timer is paused. The copy matters because the sorts work in place: without
// it, later iterations would be handed data already in order. The keyed quicksort and std::sort
// use the same seed and size, so their times compare directly.
std::vector<i4> random_keys(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<i4> v(n);
    // With n = 1048576 the values run from 0 to 524288, about two entries per value, so equal keys
    // are common. The + 1 keeps the divisor above zero when n is 1.
    for (auto& x : v) x = static_cast<i4>(rng() % (n / 2 + 1));
    return v;
}

void BM_QsortIntInt(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto k0 = random_keys(n, 1);
    std::vector<r8> c0(n, 1.0);
    for (auto _ : state) {
        state.PauseTiming();
        auto k = k0;
        auto c = c0;
        state.ResumeTiming();
        kx::qsort_int_int(static_cast<i4>(n), k.data(), c.data());
        benchmark::DoNotOptimize(k.data());
    }
    state.SetItemsProcessed(static_cast<long long>(state.iterations() * n));
}

void BM_StdSortPairs(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto k0 = random_keys(n, 1);
    std::vector<std::pair<i4, r8>> p0(n);
    for (std::size_t i = 0; i < n; ++i) p0[i] = {k0[i], 1.0};
    for (auto _ : state) {
        state.PauseTiming();
        auto p = p0;
        state.ResumeTiming();
        // Only the key is compared, so the order of pairs with equal keys is left unspecified.
        std::sort(p.begin(), p.end(), [](auto& a, auto& b) { return a.first < b.first; });
        benchmark::DoNotOptimize(p.data());
    }
    state.SetItemsProcessed(static_cast<long long>(state.iterations() * n));
}

void BM_SortIjaRows(benchmark::State& state) {
    const i4 rows = 100000, per = static_cast<i4>(state.range(0));
    std::vector<i4> ia(rows + 1);
    // Row starts are 1-based with one extra entry closing the last row: for per = 8 they are 1, 9,
    // 17 and so on up to 800001.
    for (i4 i = 0; i <= rows; ++i) ia[i] = 1 + i * per;
    const auto ja0 = random_keys(static_cast<std::size_t>(rows) * per, 2);
    std::vector<r8> a0(ja0.size(), 2.0);
    for (auto _ : state) {
        state.PauseTiming();
        auto ja = ja0;
        auto a = a0;
        state.ResumeTiming();
        kx::sort_ija_rows(rows, ia, ja, a);
        benchmark::DoNotOptimize(ja.data());
    }
    // Items are matrix entries, not rows, which makes the rates for 8 and 64 entries per row
    // comparable.
    state.SetItemsProcessed(static_cast<long long>(state.iterations() * ja0.size()));
}

void BM_Sortmat(benchmark::State& state) {
    const auto n = static_cast<kx::i8>(state.range(0));
    const auto k0 = random_keys(static_cast<std::size_t>(n), 3);
    kx::Mat<i4> t0(3, n);
    for (kx::i8 j = 1; j <= n; ++j) {
        // Each column of t0 is one record; the matrix counts from 1 and the vector from 0, hence j
        // - 1.
        t0(1, j) = k0[j - 1];
        t0(2, j) = static_cast<i4>(j);
        t0(3, j) = -static_cast<i4>(j);
    }
    // Row 2 holds the distinct column number, so it settles every tie in row 1 and the sorted
    // order is unique.
    const i4 keys[] = {1, 2};
    for (auto _ : state) {
        state.PauseTiming();
        auto t = t0;
        state.ResumeTiming();
        kx::sortmat(t, keys);
        benchmark::DoNotOptimize(t.data());
    }
    state.SetItemsProcessed(static_cast<long long>(state.iterations() * n));
}

void BM_MiqsortSecondary(benchmark::State& state) {
    const auto m = static_cast<kx::i8>(state.range(0));
    std::mt19937 rng(4);
    kx::Mat<i4> a0(m, 3);
    for (kx::i8 i = 1; i <= m; ++i) {
        // Only 1000 distinct values over 1048576 rows leave about 1049 rows per value, so ties in
        // column 1 are plentiful.
        a0(i, 1) = static_cast<i4>(rng() % 1000);
        a0(i, 2) = static_cast<i4>(rng());
        a0(i, 3) = static_cast<i4>(i);
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto a = a0;
        state.ResumeTiming();
        kx::sort_search::MIQSORT(a, 1, std::nullopt, std::nullopt, std::nullopt, 2);
        benchmark::DoNotOptimize(a.data());
    }
    state.SetItemsProcessed(static_cast<long long>(state.iterations() * m));
}

}  // namespace

BENCHMARK(BM_QsortIntInt)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSortPairs)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortIjaRows)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sortmat)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MiqsortSecondary)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

KX_BENCHMARK_MAIN();
