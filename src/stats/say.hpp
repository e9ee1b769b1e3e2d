// One free-format (list-directed) message line on standard output, for the
// failure messages of the random-number and sampling modules.
#pragma once

#include <iostream>
#include <string_view>

#include "util/fio.hpp"
#include "util/stop.hpp"

namespace kx::randgen {
template <class... Args>
void say(const Args&... items) {
    try {
        kx::fio::print(items...);
    } catch (const kx::StopError& e) {
        // Interim: while the layer's list writer is a stub, write the items plainly.
        if (std::string_view(e.what()).find("not yet implemented") == std::string_view::npos) throw;
        std::cout << ' ';
        ((std::cout << items), ...);
        std::cout << std::endl;
    }
}
}  // namespace kx::randgen
