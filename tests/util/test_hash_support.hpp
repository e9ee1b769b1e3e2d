// Helpers shared by the tests of the tables, sorts and I/O services: run a call while
// capturing standard output and the message of a fatal stop.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/kx_test.hpp"

namespace kx_test {

struct Captured {
    std::string out;   ///< everything written on standard output
    std::string stop;  ///< message of the StopError, empty when the call returned
};

inline Captured run(const std::function<void()>& f) {
    const kx::test::Run r = kx::test::run_captured(f);
    return {r.out, r.stopped ? r.stop : std::string()};
}

/// The stop message of f, or "(no stop)".
inline std::string stop_text(const std::function<void()>& f) {
    Captured c = run(f);
    return c.stop.empty() ? std::string("(no stop)") : c.stop;
}

}  // namespace kx_test
