// Floating-point environment set once at program start, before any OpenMP region,
// so that worker threads inherit it.
#pragma once

namespace kx {
/// Denormal results flushed to zero and denormal operands taken as zero (MXCSR FTZ, DAZ).
void set_ftz_daz();
}  // namespace kx
