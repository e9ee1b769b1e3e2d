// The module's stopwatches (timer A for the steps, timer B for the whole set-up) and the
// default seeds of the xorshift generators.
#include <cstdint>

#include "genomic/a22/a22.hpp"
#include "genomic/grm/grm.hpp"

namespace kx::grm {

void gtimer_start(std::string_view key, clk::Stopwatch& timer) { clk::stopwatch_start(key, timer); }

r8 gtimer_elapsed(std::string_view key, r8* seconds, clk::Stopwatch& timer) {
    const r8 s = clk::stopwatch_read(key, timer);
    if (seconds) *seconds = s;
    return s;
}

void xorshift32_seed(i4& seed) { seed = static_cast<i4>(std::uint32_t{2463534242u}); }

void xorshift128_seeds(i4& x, i4& y, i4& z, i4& w) {
    std::uint32_t a, b, c, d;
    a22::xorshift_default_seeds(a, b, c, d);
    x = static_cast<i4>(a);
    y = static_cast<i4>(b);
    z = static_cast<i4>(c);
    w = static_cast<i4>(d);
}

std::array<i4, 4> xorshift128_seed_array() {
    std::array<i4, 4> s{};
    xorshift128_seeds(s[0], s[1], s[2], s[3]);
    return s;
}

}  // namespace kx::grm
