// Clocks: date and time texts, a tick counter, CPU and wall-clock seconds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kx::clk {

/// Local date as "CCYYMMDD".
std::string date_text();
/// Local time of day as "hhmmss.sss".
std::string time_text();
/// Tick counter (milliseconds since an arbitrary start, wrapping at tick_max()).
std::int32_t tick_count();
std::int32_t tick_rate();
std::int32_t tick_max();
/// Process CPU seconds (all threads).
double cpu_seconds();
/// Wall-clock seconds from the OpenMP runtime.
double wall_seconds();

/// Keyed elapsed-time timer: keys "sta" and "beg" restart it and return 0; any other
/// key returns the seconds since the restart, allowing one wrap of the tick counter.
class KeyedTimer {
public:
    double operator()(std::string_view key);

private:
    std::int32_t start_ = 0;
};

}  // namespace kx::clk
