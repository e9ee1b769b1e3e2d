// KALDERIX speed references.
//   ParseBaseline: reads the input files of a case (solutions, pev_pec_korv, the
//     pedigree, lstova.inb) and converts every number in them with std::from_chars,
//     nothing else.  The whole-program benchmark (run_kalderix_bench.sh) compares the
//     program's run time with it.  The case directory comes from KX_CASE_DIR.
//   WriteBaseline: writes as many bytes as the program writes (KX_WRITE_BYTES) with fwrite
//     in 1 MiB blocks; with ParseBaseline it makes the floor of the program's job.
//   LegendreVector / TraitTables: the shared per-time-point kernels.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../common/bench_main.hpp"
#include "app/rr_core.hpp"
#include "common/files.hpp"  // from tests/

namespace {

// Converts every blank/comma/newline separated token: integers as long long, others as
// double; tokens that are no number (IDs, headers) are skipped.  Returns the count.
long long parse_numbers(const std::string& s, double& sink) {
    long long n = 0;
    const char* p = s.data();
    const char* e = p + s.size();
    while (p < e) {
        while (p < e && (*p == ' ' || *p == '\n' || *p == ',' || *p == '\r' || *p == '\t')) ++p;
        const char* q = p;
        while (q < e && *q != ' ' && *q != '\n' && *q != ',' && *q != '\r' && *q != '\t') ++q;
        if (q > p) {
            long long iv;
            auto r = std::from_chars(p, q, iv);
            if (r.ec == std::errc() && r.ptr == q) {
                sink += static_cast<double>(iv);
                ++n;
            } else {
                double dv;
                auto rd = std::from_chars(p, q, dv);
                if (rd.ec == std::errc() && rd.ptr == q) {
                    sink += dv;
                    ++n;
                }
            }
        }
        p = q;
    }
    return n;
}

void ParseBaseline(benchmark::State& state) {
    const char* dir = std::getenv("KX_CASE_DIR");
    if (!dir) {
        state.SkipWithError("set KX_CASE_DIR to a case made by gen_kalderix_case");
        return;
    }
    const std::string d(dir);
    long long count = 0, bytes = 0;
    for (auto _ : state) {
        double sink = 0;
        count = bytes = 0;
        for (const char* f : {"/solutions", "/pev_pec_korv", "/ped.txt", "/lstova.inb"}) {
            const std::string s = kx::test::slurp(d + f);
            bytes += static_cast<long long>(s.size());
            count += parse_numbers(s, sink);
        }
        benchmark::DoNotOptimize(sink);
    }
    if (bytes == 0) state.SkipWithError("KX_CASE_DIR holds no case made by gen_kalderix_case");
    state.counters["numbers"] = static_cast<double>(count);
    state.SetBytesProcessed(bytes * static_cast<long long>(state.iterations()));
}
BENCHMARK(ParseBaseline)->Unit(benchmark::kMillisecond)->Iterations(1);

// Writes KX_WRITE_BYTES bytes (the size of the program's output on the case) with fwrite in
// blocks of 1 MiB to a file in KX_CASE_DIR, then removes it: the write half of the floor.
void WriteBaseline(benchmark::State& state) {
    const char* dir = std::getenv("KX_CASE_DIR");
    const char* bytes_text = std::getenv("KX_WRITE_BYTES");
    if (!dir || !bytes_text) {
        state.SkipWithError("set KX_CASE_DIR and KX_WRITE_BYTES");
        return;
    }
    const long long total = std::atoll(bytes_text);
    const std::string name = std::string(dir) + "/write_baseline.tmp";
    std::vector<char> block(std::size_t{1} << 20, '7');
    for (std::size_t i = 79; i < block.size(); i += 80) block[i] = '\n';
    for (auto _ : state) {
        std::FILE* f = std::fopen(name.c_str(), "wb");
        if (!f) {
            state.SkipWithError("cannot create the baseline file");
            return;
        }
        for (long long left = total; left > 0; left -= static_cast<long long>(block.size()))
            std::fwrite(block.data(), 1, static_cast<std::size_t>(std::min<long long>(left, static_cast<long long>(block.size()))), f);
        std::fclose(f);
    }
    std::remove(name.c_str());
    state.SetBytesProcessed(total * static_cast<long long>(state.iterations()));
}
BENCHMARK(WriteBaseline)->Unit(benchmark::kMillisecond)->Iterations(1);

void LegendreVector(benchmark::State& state) {
    const int ninc = static_cast<int>(state.range(0));
    double t = 5;
    for (auto _ : state) {
        auto v = kx::rr::legendre_vector(t, 5, 305, ninc);
        benchmark::DoNotOptimize(v.data());
        t += 1;
        if (t > 305) t = 5;
    }
}
BENCHMARK(LegendreVector)->Arg(3)->Arg(6);

void TraitTables(benchmark::State& state) {
    const int nt = 3, ninc = static_cast<int>(state.range(0));
    kx::Mat<double> g(nt * ninc, nt * ninc, 0.1);
    for (int i = 1; i <= nt * ninc; ++i) g(i, i) = 2.0;
    auto acc = [&](int i, int j) { return g(i, j); };
    auto phi = kx::rr::legendre_vector(100, 5, 305, ninc);
    kx::Mat<double> var, tot;
    for (auto _ : state) {
        kx::rr::trait_tables(phi.data(), ninc, ninc, nt, acc, acc, nullptr, var, tot);
        benchmark::DoNotOptimize(var.data());
    }
}
BENCHMARK(TraitTables)->Arg(3)->Arg(6);

}  // namespace

KX_BENCHMARK_MAIN();
