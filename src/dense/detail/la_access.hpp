// Leading dimensions of the raw column-major arrays of the dense kernels.  The kernels
// read those arrays through MatView (util/array.hpp) with the true extents of each
// argument; offsets are formed in 64-bit integers, so orders past 46340 stay exact.
#pragma once

#include <algorithm>

#include "util/array.hpp"

namespace kx::dense::la_detail {

/// Leading dimension of an n-row matrix as LAPACK wants it (at least 1).
inline i8 ldof(i8 n) { return std::max<i8>(n, 1); }

}  // namespace kx::dense::la_detail
