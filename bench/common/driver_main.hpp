// args_main (bench/common/driver_args.hpp) for a driver that calls the library: a stop of the
// library (kx::StopError) is reported as "NAME: text" on standard error, since the library's
// own report goes to standard output, which a driver may have silenced for its timing.
#pragma once

#include <algorithm>
#include <string_view>

#include "driver_args.hpp"
#include "util/stop.hpp"

namespace kx::bench {

/// As args_main; a stop in body() prints its text (when it has one), closes the library's
/// channels as the report of a stop does (giving up the files not written whole), and returns
/// the stop's status.
inline int driver_main(int argc, char** argv, const char* name, const std::vector<std::string>& forms,
                       const std::function<int()>& body) {
    return args_main(argc, argv, name, forms, [&]() -> int {
        try {
            return body();
        } catch (const StopError& e) {
            std::string_view text = e.what();
            text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
            if (e.printed()) std::fprintf(stderr, "%s: %.*s\n", name, static_cast<int>(text.size()), text.data());
            report_stop(StopError({}, e.status(), false));
            return e.status();
        }
    });
}

}  // namespace kx::bench
