// Interleaved pairs for the solver benchmarks: ours and the peer (or two phases of ours)
// timed in turn in one process on the same core, so that a slow spell of the shared
// machine weighs on both sides of a pair alike.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "../../common/bench_env.hpp"

namespace kx::bench {

/// CPU milliseconds of the process (the pairs run on one thread).
inline double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return 1e3 * static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_nsec);
}

/// The number of pairs: KX_BENCH_PAIRS, default 5.
inline int pair_count() {
    const char* env = std::getenv("KX_BENCH_PAIRS");
    return std::max(1, env ? std::atoi(env) : 5);
}

/// Times a and b in turn, pair_count() pairs: a first in odd pairs and b first in even
/// ones, or a always first when fixed_order (b needs what a leaves).  a and b return
/// their own CPU milliseconds (so that set-up outside the timed part stays out).
/// Counters: a_name and b_name (medians), ratio (median of the pairs' a / b), ratio_min,
/// ratio_max and load (the 1-minute load average at the start).
template <class A, class B>
void time_pairs(benchmark::State& s, A&& a, B&& b, const char* a_name, const char* b_name, bool fixed_order = false) {
    double load[1] = {-1.0};
    if (getloadavg(load, 1) < 1) load[0] = -1.0;
    const int n = pair_count();
    std::vector<double> ta, tb, ratio;
    for (auto _ : s) {
        for (int k = 0; k < n; ++k) {
            if (k % 2 == 0 || fixed_order) {
                ta.push_back(a());
                tb.push_back(b());
            } else {
                tb.push_back(b());
                ta.push_back(a());
            }
            ratio.push_back(ta.back() / tb.back());
        }
    }
    s.counters[a_name] = median(ta);
    s.counters[b_name] = median(tb);
    s.counters["ratio"] = median(ratio);
    s.counters["ratio_min"] = *std::min_element(ratio.begin(), ratio.end());
    s.counters["ratio_max"] = *std::max_element(ratio.begin(), ratio.end());
    s.counters["load"] = load[0];
}

/// CPU milliseconds of one call of f.
template <class F> double cpu_ms_of(F&& f) {
    const double t0 = cpu_ms();
    f();
    return cpu_ms() - t0;
}

}  // namespace kx::bench
