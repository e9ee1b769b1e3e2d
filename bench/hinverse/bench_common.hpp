// Helpers of the hinverse benchmarks: sizes from the environment, wall clock, load
// average, median of the pair timings.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "util/array.hpp"

namespace kx::bench_hinv {

inline i4 env(const char* name, i4 def) {
    const char* e = std::getenv(name);
    return e ? std::atoi(e) : def;
}

inline r8 now() { return std::chrono::duration<r8>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

inline r8 load_average() {
    std::ifstream f("/proc/loadavg");
    r8 a = -1;
    f >> a;
    return a;
}

inline r8 median(std::vector<r8> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace kx::bench_hinv
