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

/// Stopwatch of a module: one start count of the tick counter (0: not started).  The
/// keys are compared on their first three characters: "sta" and "beg" restart it, any
/// other key reads it.  The first use of either operation stores the current count, so a
/// reading on a fresh stopwatch is near 0.  A reading leaves the start as it is, so several
/// readings measure from the same start; one wrap of the counter is allowed.
/// Used from serial code only (no lock).
struct Stopwatch {
    std::int32_t start_count = 0;
};
/// Restarts sw for "sta"/"beg"; any other key only starts a fresh stopwatch.
void stopwatch_start(std::string_view key, Stopwatch& sw);
/// "sta"/"beg": restarts sw and returns 0; any other key: seconds since the start.
double stopwatch_read(std::string_view key, Stopwatch& sw);
/// Seconds from tick count start to now: (now - start) / rate, or
/// ((max - start) + now) / rate when the counter wrapped once (now < start).
double stopwatch_seconds(std::int32_t start, std::int32_t now, std::int32_t rate, std::int32_t max);
/// The process default stopwatch of the library's modules (their forwarders without one).
Stopwatch& default_stopwatch();

/// Keyed elapsed-time timer: keys "sta" and "beg" restart it and return 0; any other
/// key returns the seconds since the restart, allowing one wrap of the tick counter.
class KeyedTimer {
public:
    double operator()(std::string_view key);

private:
    std::int32_t start_ = 0;
};

}  // namespace kx::clk
