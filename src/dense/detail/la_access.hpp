// 1-based column-major access to the raw arrays of the dense kernels: element (i,j) at
// (i-1) + (j-1)*ld.  Offsets are formed in size_t, so orders past 46340 stay exact.
#pragma once

#include <algorithm>
#include <cstddef>

namespace kx::dense::la_detail {

struct CM {
    const double* p;
    std::size_t ld;
    double operator()(int i, int j) const { return p[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * ld]; }
};
struct CMw {
    double* p;
    std::size_t ld;
    double& operator()(int i, int j) const { return p[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * ld]; }
};

/// Leading dimension of an n-row matrix as LAPACK wants it (at least 1).
inline std::size_t ldof(int n) { return static_cast<std::size_t>(std::max(n, 1)); }

}  // namespace kx::dense::la_detail
