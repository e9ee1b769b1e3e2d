// Helpers shared by the generator and sampling tests.
#pragma once

#include "stats/rng.hpp"

namespace kx::randgen::test {

/// Sets the current generator so that its next uniform is exactly 0.5 (z = 2^30):
/// the state one step before s1 - s2 = 2^30, found by inverting the multipliers
/// (a^-1 mod m computed as a^(m-2) mod m).
inline void seed_for_half_uniform() {
    auto powmod = [](long long a, long long e, long long m) {
        long long r = 1;
        a %= m;
        while (e) {
            if (e & 1) r = r * a % m;
            a = a * a % m;
            e >>= 1;
        }
        return r;
    };
    const long long s2n = 1000, s1n = s2n + (1LL << 30);
    SETSD(static_cast<i4>(powmod(40014, 2147483563 - 2, 2147483563) * s1n % 2147483563),
          static_cast<i4>(powmod(40692, 2147483399 - 2, 2147483399) * s2n % 2147483399));
}

}  // namespace kx::randgen::test
