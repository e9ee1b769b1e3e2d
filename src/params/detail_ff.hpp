// Free-format line texts for messages that end in a stop.
#pragma once

#include <string>

#include "util/fio.hpp"

namespace kx::params::detail {

template <class... A>
std::string ff(const A&... items) {
    return fio::list_text(items...);
}

}  // namespace kx::params::detail
