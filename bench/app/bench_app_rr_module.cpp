// rr_ebv_functions: EBV and reliabilities of 1,000,000 animals with 3 coefficients and
// 3 traits (prediction-error entries of 45 values, read with the runtime's free-format
// reader).  Reports the prediction-error file's MB/s.  KX_RR_ANIMALS overrides the count.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "../common/bench_main.hpp"
#include "app/rr_ebv_functions.hpp"
#include "params/params.hpp"

namespace {

namespace rm = kx::rr_ebv_functions;
using kx::i4;
using kx::r8;

// Times one pass of funcebv_driver over a text file of prediction-error values that setup() writes
// beforehand. setup() also fills the parameter model and the module state, which are globals and
// not arguments of the driver, so it has to run before the timed loop. Setup carries what the
// benchmark still needs: the file's path, its size for the MB/s figure and the solutions.
struct Setup {
    std::string pev;
    long long bytes = 0;
    kx::Vec<r8> sol;
};

// Builds the fixture on the first call only: a path already set returns it as it is, so a later
// call with another n still gets the first size.
Setup& setup(long n) {
    static Setup s;
    if (!s.pev.empty()) return s;
    const int nt = 3, ninc = 3, L = nt * ninc;
    auto& m = kx::params::model();
    kx::params::reset_parameter_data(m);
    m.ntrait = nt;
    m.neff = ninc;
    m.nlevels = kx::Vec<i4>(ninc, static_cast<i4>(n));
    m.ncorr = kx::Vec<i4>{ninc, 0, 0};
    m.r_matrix = kx::Mat<r8>(nt, nt, 0.5);
    for (int t = 1; t <= nt; ++t) m.r_matrix(t, t) = 6.0;
    m.g_blocks.assign(ninc, kx::Mat<r8>(kx::params::maxcorr, kx::params::maxcorr, 0.0));
    for (int i = 1; i <= L; ++i)
        for (int j = 1; j <= L; ++j) m.g(1, i, j) = i == j ? 2.0 : 0.1;
    m.allocated = true;
    auto& st = rm::state();
    // The fresh module_state drops earlier settings, so it must come before the fields below.
    st = rm::module_state{};
    st.include_effects = {1, 2, 3};
    st.mintime = 5;
    st.maxtime = 305;
    st.cum_from = 5;
    st.cum_to = 305;
    st.total_covar = kx::Mat<r8>(L, L, 0.0);
    for (int i = 1; i <= L; ++i)
        for (int j = 1; j <= L; ++j) st.total_covar(i, j) = m.g(1, i, j) * 1.5;
    st.nanim = static_cast<i4>(n);
    st.inbreeding = kx::Vec<r8>(n, 0.0);
    s.sol = kx::Vec<r8>(static_cast<kx::i8>(n) * nt * ninc, 0.25);
    s.pev = (std::filesystem::temp_directory_path() / ("kx_bench_rr_pev_" + std::to_string(::getpid()))).string();
    std::FILE* f = std::fopen(s.pev.c_str(), "w");
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> U(0.2, 0.9);
    for (long a = 1; a <= n; ++a) {
        // One factor per animal scales all of G, so its matrix stays a multiple of G: a diagonal
        // of 2.0 becomes 0.4 to 1.8.
        const double fa = U(rng);
        std::fprintf(f, "%ld", a);
        for (int i = 1; i <= L; ++i)
            for (int j = i; j <= L; ++j) std::fprintf(f, " %.6f", fa * m.g(1, i, j));
        std::fputc('\n', f);
    }
    std::fclose(f);
    // Taken after fclose, since text still buffered would be missing from the size.
    s.bytes = static_cast<long long>(std::filesystem::file_size(s.pev));
    return s;
}

void TraitEbvFromPevFile(benchmark::State& state) {
    const char* env = std::getenv("KX_RR_ANIMALS");
    const long n = env ? std::atol(env) : 1000000;
    Setup& s = setup(n);
    rm::Array3 ebv, rel;
    kx::Mat<r8> h2;
    kx::Vec<r8> pv;
    for (auto _ : state) {
        rm::funcebv_driver(s.sol, ebv, rel, s.pev, h2, pv);
        benchmark::DoNotOptimize(rel(n, 1, 1));
    }
    state.SetBytesProcessed(s.bytes * static_cast<long long>(state.iterations()));
    state.counters["animals"] = static_cast<double>(n);
    std::filesystem::remove(s.pev);
}
BENCHMARK(TraitEbvFromPevFile)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

KX_BENCHMARK_MAIN();
