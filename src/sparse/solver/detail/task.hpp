// Helpers shared by the task entry points of the numeric phase: timing, the input check
// of a caller's pattern and the mapping of a caller's entry to its factor position.
#pragma once

#include <algorithm>

#include "sparse/solver/numeric.hpp"
#include "util/clock.hpp"

namespace kx::kolt::detail {

/// Process CPU seconds and the 32-bit tick count at construction.
struct TaskTimer {
    double cpu0 = clk::cpu_seconds();
    std::int32_t c0 = clk::tick_count();
    double cpu() const { return clk::cpu_seconds() - cpu0; }
    /// Wall seconds; a count below the start means one wrap of the counter.
    double wall() const {
        const std::int32_t c1 = clk::tick_count();
        const double rate = clk::tick_rate();
        if (c1 < c0) return (static_cast<double>(clk::tick_max()) - c0 + c1) / rate;
        return static_cast<double>(c1 - c0) / rate;
    }
};

/// ia(1) = 1, every ia(k+1) >= 1 and every ja in 1..n.
template <class IA>
bool pattern_ok(i4 n, const IA* ia, const i4* ja) {
    if (ia[0] != 1) return false;
    for (i4 k = 1; k <= n; ++k)
        if (ia[k] < 1) return false;
    const i8 nnz = static_cast<i8>(ia[n]) - 1;
    for (i8 k = 0; k < nnz; ++k)
        if (ja[k] < 1 || ja[k] > n) return false;
    return true;
}

/// 0-based position in ELNZ of the factor element of the caller's entry (i, j), either
/// triangle; -1 when the factor does not store it.
inline i8 element_position(const Sx2Ref& f, const i4* iperm, i4 i, i4 j) {
    const i4 u = iperm[i - 1], v = iperm[j - 1];
    const i4 hi = std::max(u, v), lo = std::min(u, v);
    if (hi > f.neq || lo < 1) return -1;
    const i4 s = f.owner(lo);
    const i8 at = f.locate(s, hi - f.first(s) + 1, lo - f.first(s) + 1, hi);
    return at < 0 ? -1 : (f.extlnz[s - 1] - 1) + at;
}

}  // namespace kx::kolt::detail
