// Word access to the DORVIK work vector: 32-bit integers and doubles (two words, odd
// start positions) living in the same storage.  The aliasing types let one buffer hold
// both kinds, as the package's layout requires.  Positions are 1-based.
#pragma once

#include <cstdint>

#include "util/array.hpp"

namespace kx::dorvik::detail {

typedef std::int32_t __attribute__((__may_alias__)) i4a;
typedef double __attribute__((__may_alias__)) r8a;

/// The work vector seen through 1-based word positions.  Its storage must be 8-byte
/// aligned (the interface keeps it as doubles).
struct Work {
    i4* w = nullptr;
    i8 size = 0;

    i4a& i(i8 p) const { return reinterpret_cast<i4a*>(w)[p - 1]; }
    r8a& d(i8 p) const { return *reinterpret_cast<r8a*>(reinterpret_cast<i4a*>(w) + (p - 1)); }
    /// Pointer to position p as an integer array (ip(p)[0] is position p).
    i4a* ip(i8 p) const { return reinterpret_cast<i4a*>(w) + (p - 1); }
    /// Pointer to the double starting at odd position p.
    r8a* dp(i8 p) const { return reinterpret_cast<r8a*>(reinterpret_cast<i4a*>(w) + (p - 1)); }
};

}  // namespace kx::dorvik::detail
