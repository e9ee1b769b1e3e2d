// The main of a benchmark executable (bench/<folder>/bench_*.cpp): KX_BENCHMARK_MAIN() in
// place of BENCHMARK_MAIN().  An argument the benchmark library does not take is refused
// (its message, status 1) instead of being passed over, and a benchmark that stops
// (kx::StopError, the library's stops) or throws, on the main thread, reports "NAME: reason"
// on standard error with status 1 (bench/common/driver_main.hpp) instead of ending in
// std::terminate.
#pragma once

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "driver_main.hpp"

namespace kx::bench {

/// Reads the benchmark library's arguments, refuses any other, runs the benchmarks chosen.
inline int benchmark_main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const std::string name = std::filesystem::path(argv[0]).filename().string();
    return driver_main(argc, argv, name.c_str(), {}, [] {
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
    });
}

}  // namespace kx::bench

// As BENCHMARK_MAIN(), the second declaration taking the semicolon after the macro.
#define KX_BENCHMARK_MAIN()                                                                        \
    int main(int argc, char** argv) { return kx::bench::benchmark_main(argc, argv); }             \
    int main(int, char**)
