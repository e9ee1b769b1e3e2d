// Sparse assembly, conversion and quadratic forms of the storage module on the pattern
// of an A-inverse (random pedigree), against a sort-based triplet-to-CSR conversion of
// the same entries.
//
// Workload: KX_BENCH_ANIMALS animals (default 1,000,000).  Animal i has a sire and a dam
// drawn from earlier animals (about 10% and 5% unknown; the first 2% are founders).
// Henderson's rules add, per animal, alpha to (i,i), -alpha/2 to (i,p) for each known
// parent p, and alpha/4 to (p,q) for each pair of known parents: at most six additions
// to the upper triangle, about four million distinct upper entries for 10^6 animals.
//
// Counters: ns per insert (an insert is one add_hashm call or one triplet), and in
// BM_Comparison the wall time and peak resident memory (getrusage of a child process
// that builds only that variant) of hash assembly + conversion and of the triplet
// conversion, with their ratio.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "../common/bench_main.hpp"
#include "storage/sparsem.hpp"

namespace {

using namespace kx;
using namespace kx::sparsem;

i4 animals() {
    static const i4 n = [] {
        const char* s = std::getenv("KX_BENCH_ANIMALS");
        return s ? static_cast<i4>(std::atol(s)) : 1000000;
    }();
    return n;
}

struct Pedigree {
    std::vector<i4> sire, dam;  // 0 = unknown; index 0 unused
};

Pedigree random_pedigree(i4 n, unsigned seed) {
    std::mt19937_64 rng(seed);
    Pedigree p;
    p.sire.assign(static_cast<std::size_t>(n) + 1, 0);
    p.dam.assign(static_cast<std::size_t>(n) + 1, 0);
    const i4 founders = std::max(1, n / 50);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (i4 i = founders + 1; i <= n; ++i) {
        std::uniform_int_distribution<i4> earlier(1, i - 1);
        if (u(rng) > 0.10) p.sire[i] = earlier(rng);
        if (u(rng) > 0.05) p.dam[i] = earlier(rng);
        if (p.dam[i] == p.sire[i]) p.dam[i] = 0;
    }
    return p;
}

/// Calls f(i, j, v) with i <= j for every upper-triangle addition of the A-inverse.
template <class F>
void for_each_addition(const Pedigree& p, i4 n, F&& f) {
    for (i4 i = 1; i <= n; ++i) {
        const i4 s = p.sire[i], d = p.dam[i];
        const int known = (s > 0) + (d > 0);
        const r8 alpha = known == 2 ? 2.0 : known == 1 ? 4.0 / 3.0 : 1.0;
        f(i, i, alpha);
        for (i4 q : {s, d})
            if (q > 0) {
                f(std::min(i, q), std::max(i, q), -alpha / 2);
                f(q, q, alpha / 4);
            }
        if (known == 2) f(std::min(s, d), std::max(s, d), alpha / 4);
    }
}

i8 count_additions(const Pedigree& p, i4 n) {
    i8 c = 0;
    for_each_addition(p, n, [&](i4, i4, r8) { ++c; });
    return c;
}

/// Standard output sent to /dev/null while alive (growth and thread lines).
class QuietStdout {
public:
    QuietStdout() {
        std::fflush(stdout);
        saved_ = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }

private:
    int saved_;
};

void assemble(sparse_hashm& H, const Pedigree& p, i4 n) {
    init_hashm(H, n);
    for_each_addition(p, n, [&](i4 i, i4 j, r8 v) { add_hashm(v, i, j, H); });
}

struct Csr {
    i4 n = 0;
    std::vector<i8> ia;
    std::vector<i4> ja;
    std::vector<r8> a;
};

/// Sort-based conversion: triplets keyed (row, column), sorted, duplicates summed.
Csr triplets_to_csr(const Pedigree& p, i4 n) {
    struct Trip {
        std::uint64_t key;
        r8 v;
    };
    std::vector<Trip> t;
    t.reserve(static_cast<std::size_t>(count_additions(p, n)));
    for_each_addition(p, n, [&](i4 i, i4 j, r8 v) {
        t.push_back({(static_cast<std::uint64_t>(i) << 32) | static_cast<std::uint32_t>(j), v});
    });
    std::sort(t.begin(), t.end(), [](const Trip& x, const Trip& y) { return x.key < y.key; });
    Csr c;
    c.n = n;
    c.ia.assign(static_cast<std::size_t>(n) + 2, 0);
    c.ja.reserve(t.size());
    c.a.reserve(t.size());
    for (std::size_t k = 0; k < t.size();) {
        const std::uint64_t key = t[k].key;
        r8 s = 0.0;
        for (; k < t.size() && t[k].key == key; ++k) s += t[k].v;
        const i4 row = static_cast<i4>(key >> 32);
        ++c.ia[static_cast<std::size_t>(row) + 1];
        c.ja.push_back(static_cast<i4>(key & 0xffffffffu));
        c.a.push_back(s);
    }
    c.ia[1] = 1;
    for (i4 i = 1; i <= n; ++i) c.ia[static_cast<std::size_t>(i) + 1] += c.ia[static_cast<std::size_t>(i)];
    return c;
}

struct Data {
    i4 n;
    Pedigree ped;
    i8 inserts;
    sparse_hashm H;
    sparse_ija A;
    sparse_ija8 A8;
    std::vector<r8> x;
};

Data& data() {
    static Data d = [] {
        Data r;
        r.n = animals();
        r.ped = random_pedigree(r.n, 20261216u);
        r.inserts = count_additions(r.ped, r.n);
        {
            QuietStdout q;
            assemble(r.H, r.ped, r.n);
        }
        CONVERT_HASH_IJA(r.A, r.H);
        CONVERT_HASH_IJA8(r.A8, r.H);
        std::mt19937_64 rng(7);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        r.x.resize(static_cast<std::size_t>(r.n));
        for (auto& v : r.x) v = u(rng);
        // Validation outside the timed loops: the hash route (sorted) equals the
        // triplet route element for element.
        sparse_ija S;
        copy_ija(S, r.A);
        sort_ija(S);
        const Csr c = triplets_to_csr(r.ped, r.n);
        if (static_cast<std::size_t>(S.nel) != c.ja.size()) throw std::runtime_error("element counts differ");
        for (i8 k = 1; k <= S.nel; ++k) {
            const std::size_t k0 = static_cast<std::size_t>(k - 1);
            if (S.ja(k) != c.ja[k0] || std::abs(S.a(k) - c.a[k0]) > 1e-12 * (1.0 + std::abs(c.a[k0])))
                throw std::runtime_error("hash and triplet conversions differ");
        }
        return r;
    }();
    return d;
}

benchmark::Counter per_insert(i8 inserts) {
    return benchmark::Counter(static_cast<double>(inserts) * 1e-9,
                              benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_HashAssemble(benchmark::State& state) {
    Data& d = data();
    for (auto _ : state) {
        sparse_hashm H;
        {
            QuietStdout q;
            assemble(H, d.ped, d.n);
        }
        benchmark::DoNotOptimize(H.filled);
    }
    state.counters["ns_per_insert"] = per_insert(d.inserts);
    state.counters["entries"] = static_cast<double>(d.H.filled);
}

void BM_HashToIja(benchmark::State& state) {
    Data& d = data();
    for (auto _ : state) {
        sparse_ija A;
        CONVERT_HASH_IJA(A, d.H);
        benchmark::DoNotOptimize(A.nel);
    }
    state.counters["ns_per_insert"] = per_insert(d.inserts);
}

void BM_HashAssembleConvert(benchmark::State& state) {
    Data& d = data();
    for (auto _ : state) {
        sparse_hashm H;
        {
            QuietStdout q;
            assemble(H, d.ped, d.n);
        }
        sparse_ija A;
        CONVERT_HASH_IJA(A, H);
        benchmark::DoNotOptimize(A.nel);
    }
    state.counters["ns_per_insert"] = per_insert(d.inserts);
}

void BM_SortIja(benchmark::State& state) {
    Data& d = data();
    for (auto _ : state) {
        state.PauseTiming();
        sparse_ija A;
        copy_ija(A, d.A);
        state.ResumeTiming();
        sort_ija(A);
        benchmark::DoNotOptimize(A.sorted);
    }
}

void BM_TripletToCsr(benchmark::State& state) {
    Data& d = data();
    for (auto _ : state) {
        Csr c = triplets_to_csr(d.ped, d.n);
        benchmark::DoNotOptimize(c.ja.data());
    }
    state.counters["ns_per_insert"] = per_insert(d.inserts);
}

template <class F>
void quadr_loop(benchmark::State& state, F&& f) {
    Data& d = data();
    for (auto _ : state) {
        QuietStdout q;  // the thread line of every call
        benchmark::DoNotOptimize(f(d));
    }
    state.counters["elements"] = static_cast<double>(d.A.nel);
    state.counters["GB/s"] = benchmark::Counter(static_cast<double>(d.A.nel) * 12.0 + d.n * 32.0,
                                                benchmark::Counter::kIsIterationInvariantRate,
                                                benchmark::Counter::kIs1000);
}

void BM_QuadrIja(benchmark::State& state) {
    quadr_loop(state, [](Data& d) { return QUADR_IJA(d.x, d.A, d.x); });
}

void BM_QuadrIjaThreaded(benchmark::State& state) {
    const i4 saved = settings().quadr_omp_threshold;
    settings().quadr_omp_threshold = 1;
    quadr_loop(state, [](Data& d) { return QUADR_IJA(d.x, d.A, d.x); });
    settings().quadr_omp_threshold = saved;
}

void BM_QuadrIja8(benchmark::State& state) {
    quadr_loop(state, [](Data& d) { return QUADR_IJA8(d.x, d.A8, d.x); });
}

void BM_QuadrHashm(benchmark::State& state) {
    quadr_loop(state, [](Data& d) { return QUADR_HASHM(d.x, d.H, d.x); });
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

/// One variant of the comparison, run in a fresh process (see main): builds the
/// pedigree, then times the variant.  Returns the seconds of the timed part.
double run_variant(const std::string& which, i4 n) {
    const Pedigree p = random_pedigree(n, 20261216u);
    const auto t0 = std::chrono::steady_clock::now();
    if (which == "hash") {
        sparse_hashm H;
        assemble(H, p, n);
        sparse_ija A;
        CONVERT_HASH_IJA(A, H);
        benchmark::DoNotOptimize(A.nel);
    } else if (which == "hash_sorted") {
        sparse_ija A;
        {
            sparse_hashm H;
            assemble(H, p, n);
            CONVERT_HASH_IJA(A, H);
        }
        sort_ija(A);
        benchmark::DoNotOptimize(A.nel);
    } else if (which == "triplet") {
        const Csr c = triplets_to_csr(p, n);
        benchmark::DoNotOptimize(c.ja.data());
    }
    return seconds_since(t0);
}

/// Runs one variant in a fresh copy of this program; returns its peak resident
/// memory (MB, getrusage of the child) and the seconds it reported.
std::pair<double, double> in_child(const std::string& which) {
    int fd[2];
    if (pipe(fd) != 0) throw std::runtime_error("pipe");
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        setenv("KX_BENCH_CHILD", which.c_str(), 1);
        setenv("KX_BENCH_FD", std::to_string(fd[1]).c_str(), 1);
        execl("/proc/self/exe", "bench_storage", static_cast<char*>(nullptr));
        _exit(3);
    }
    close(fd[1]);
    double secs = -1.0;
    if (read(fd[0], &secs, sizeof secs) != sizeof secs) secs = -1.0;
    close(fd[0]);
    int status = 0;
    struct rusage ru {};
    wait4(pid, &status, 0, &ru);
    return {static_cast<double>(ru.ru_maxrss) / 1024.0, secs};
}

void BM_Comparison(benchmark::State& state) {
    const i4 n = animals();
    for (auto _ : state) {
        const auto base = in_child("base");
        const auto hash = in_child("hash");
        const auto hash_sorted = in_child("hash_sorted");
        const auto trip = in_child("triplet");
        state.PauseTiming();
        const double inserts = static_cast<double>(count_additions(random_pedigree(n, 20261216u), n));
        state.ResumeTiming();
        state.counters["hash_ns_per_insert"] = hash.second * 1e9 / inserts;
        state.counters["hash_sorted_ns_per_insert"] = hash_sorted.second * 1e9 / inserts;
        state.counters["triplet_ns_per_insert"] = trip.second * 1e9 / inserts;
        state.counters["ratio_hash_over_triplet"] = hash.second / trip.second;
        state.counters["baseline_peak_MB"] = base.first;
        state.counters["hash_peak_MB"] = hash.first;
        state.counters["triplet_peak_MB"] = trip.first;
        state.counters["peak_ratio_hash_over_triplet"] = (hash.first - base.first) / (trip.first - base.first);
    }
}

// The comparison runs first, while this process is still small: a child's peak
// resident memory includes what it inherited at fork.
BENCHMARK(BM_Comparison)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashAssemble)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashToIja)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashAssembleConvert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortIja)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TripletToCsr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuadrIja)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuadrIjaThreaded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuadrIja8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuadrHashm)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // A child of BM_Comparison: run one variant, report its seconds, and exit.
    if (const char* which = std::getenv("KX_BENCH_CHILD")) {
        const double secs = run_variant(which, animals());
        const int fd = std::atoi(std::getenv("KX_BENCH_FD"));
        return write(fd, &secs, sizeof secs) == sizeof secs ? 0 : 2;
    }
    return kx::bench::benchmark_main(argc, argv);
}
