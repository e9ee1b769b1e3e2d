// The eigen decomposition of G in the principal components (pca_gmatrix) against DSYEVD
// called directly on the same matrix, in interleaved pairs.
//
// Workload: G = Z Z'/m + 0.01 I of order KX_PCA_N (default 10,000) from a random Z with
// KX_PCA_M markers (default 5,000), made once outside the timed part.  Ours: pca_gmatrix(G,
// noprint) (copy of G, eigenvalues and eigenvectors, the summary and the file pc1vspc2 in a
// scratch directory).  Peer: a copy of G and LAPACK DSYEVD (jobz V, uplo U, the workspace
// queried first) on it.  KX_BENCH_PAIRS pairs (default 3), ours first in odd pairs and the
// peer first in even ones, wall seconds (the BLAS threads of the run; set
// OPENBLAS_NUM_THREADS the same for both).  Counters: ours_s and dsyevd_s (medians), ratio
// (median of the pairs' ours / dsyevd), ratio_min, ratio_max, load (1-minute load average
// at the start) and load_end.  Memory: G, its copy and DSYEVD's workspace (about 4 n^2
// doubles: 3.2 GB at n = 10,000).  Not run in CI.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <vector>

#include "../../common/bench_main.hpp"
#include "genomic/setup/apyg_forms.hpp"
#include "util/io.hpp"
#include "util/lapack.hpp"

using namespace kx;
using namespace kx::grm;

namespace {

i4 env_or(const char* name, i4 fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

double seconds_of(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

double load_average() {
    double l[1] = {-1.0};
    return getloadavg(l, 1) == 1 ? l[0] : -1.0;
}

sparsem::densem make_g(i4 n, i4 m) {
    std::mt19937_64 g(43);
    std::uniform_int_distribution<int> geno(0, 2);
    Mat<r8> Z(n, m, 0.0);
    for (i4 j = 1; j <= m; ++j)
        for (i4 i = 1; i <= n; ++i) Z(i, j) = geno(g) - 1.0;
    sparsem::densem G;
    G.n = n;
    G.x = Mat<r8>(n, n, 0.0);
    la::dsyrk('U', 'N', n, m, 1.0 / m, Z.data(), n, 0.0, G.x.data(), n);
    for (i4 j = 1; j <= n; ++j) {
        G.x(j, j) += 0.01;
        for (i4 i = j + 1; i <= n; ++i) G.x(i, j) = G.x(j, i);
    }
    return G;
}

void dsyevd_direct(const sparsem::densem& G) {
    const i4 n = G.n;
    Mat<r8> A = G.x;
    std::vector<r8> w(static_cast<std::size_t>(n));
    double q = 0.0;
    blas_int iq = 0;
    if (la::dsyevd('V', 'U', n, A.data(), n, w.data(), &q, -1, &iq, -1) != 0) throw std::runtime_error("query");
    std::vector<r8> work(static_cast<std::size_t>(q));
    std::vector<blas_int> iwork(static_cast<std::size_t>(iq));
    if (la::dsyevd('V', 'U', n, A.data(), n, w.data(), work.data(), static_cast<blas_int>(work.size()), iwork.data(),
                   static_cast<blas_int>(iwork.size())) != 0)
        throw std::runtime_error("dsyevd");
    benchmark::DoNotOptimize(w.data());
}

void BM_PcaEigen(benchmark::State& s) {
    const i4 n = env_or("KX_PCA_N", 10000), m = env_or("KX_PCA_M", 5000), pairs = std::max(1, env_or("KX_BENCH_PAIRS", 3));
    const sparsem::densem G = make_g(n, m);
    const auto dir = std::filesystem::temp_directory_path() / "kx_pca_bench";
    std::filesystem::create_directories(dir);
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    const double load = load_average();
    std::vector<double> ours, peer, ratio;
    for (auto _ : s) {
        for (i4 k = 0; k < pairs; ++k) {
            genomic_context cx;
            auto a = [&] { return seconds_of([&] { pca_gmatrix(G, false, cx); }); };
            auto b = [&] { return seconds_of([&] { dsyevd_direct(G); }); };
            if (k % 2 == 0) {
                ours.push_back(a());
                peer.push_back(b());
            } else {
                peer.push_back(b());
                ours.push_back(a());
            }
            ratio.push_back(ours.back() / peer.back());
        }
    }
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
    s.counters["n"] = n;
    s.counters["ours_s"] = median(ours);
    s.counters["dsyevd_s"] = median(peer);
    s.counters["ratio"] = median(ratio);
    s.counters["ratio_min"] = *std::min_element(ratio.begin(), ratio.end());
    s.counters["ratio_max"] = *std::max_element(ratio.begin(), ratio.end());
    s.counters["load"] = load;
    s.counters["load_end"] = load_average();
}
BENCHMARK(BM_PcaEigen)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

KX_BENCHMARK_MAIN();
