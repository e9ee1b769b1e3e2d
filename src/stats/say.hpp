// One free-format (list-directed) message line on standard output, for the
// failure messages of the random-number and sampling modules.
#pragma once

#include "util/fio.hpp"

namespace kx::randgen {
template <class... Args>
void say(const Args&... items) {
    kx::fio::print(items...);
}
}  // namespace kx::randgen
