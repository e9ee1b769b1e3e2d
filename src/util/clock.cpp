/*
 * Turns the system's clocks into texts, ticks and seconds. Date and time texts come from the local
 * calendar clock; elapsed times come from a steady millisecond counter folded into 31 bits, which
 * the stopwatch functions and KeyedTimer subtract and divide by the tick rate. The stopwatch
 * functions keep their start count in an object the caller passes, KeyedTimer in itself.
 */
#include "util/clock.hpp"

#include <omp.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>

namespace kx::clk {

namespace {
struct LocalNow {
    std::tm tm{};
    int ms = 0;
};
LocalNow local_now() {
    auto now = std::chrono::system_clock::now();
    auto t = std::chrono::system_clock::to_time_t(now);
    LocalNow r;
    localtime_r(&t, &r.tm);
    // Taken from the same clock reading as tm, so that the milliseconds belong to the second
    // shown.
    r.ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    return r;
}
}  // namespace

std::string date_text() {
    auto n = local_now();
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", (n.tm.tm_year + 1900) % 10000, n.tm.tm_mon + 1, n.tm.tm_mday);
    return buf;
}

std::string time_text() {
    auto n = local_now();
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d.%03d", n.tm.tm_hour, n.tm.tm_min, n.tm.tm_sec, n.ms);
    return buf;
}

std::int32_t tick_count() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    // The sum is made in 64 bits, since tick_max() + 1 does not fit an int32. Ticks run from 0 to
    // 2147483647 and start again at 0.
    return static_cast<std::int32_t>(ms % (static_cast<long long>(tick_max()) + 1));
}

std::int32_t tick_rate() { return 1000; }

std::int32_t tick_max() { return std::numeric_limits<std::int32_t>::max(); }

double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

double wall_seconds() { return omp_get_wtime(); }

namespace {
bool is_restart(std::string_view key) {
    const std::string_view k = key.substr(0, 3);
    return k == "sta" || k == "beg";
}
}  // namespace

void stopwatch_start(std::string_view key, Stopwatch& sw) {
    if (sw.start_count == 0 || is_restart(key)) sw.start_count = tick_count();
}

double stopwatch_read(std::string_view key, Stopwatch& sw) {
    const std::int32_t now = tick_count();
    if (sw.start_count == 0 || is_restart(key)) {
        const bool restart = is_restart(key);
        sw.start_count = now;
        if (restart) return 0.0;
    }
    return stopwatch_seconds(sw.start_count, now, tick_rate(), tick_max());
}

double stopwatch_seconds(std::int32_t start, std::int32_t now, std::int32_t rate, std::int32_t max) {
    // The tick difference in 32-bit arithmetic: with now < start, (max - start) + now < max.
    const std::int32_t d = now >= start ? now - start : (max - start) + now;
    return static_cast<double>(d) / static_cast<double>(rate);
}

Stopwatch& default_stopwatch() {
    static Stopwatch sw;
    return sw;
}

double KeyedTimer::operator()(std::string_view key) {
    // The whole key is compared here, unlike in is_restart, so "start" reads the timer.
    if (key == "sta" || key == "beg") {
        start_ = tick_count();
        return 0.0;
    }
    long long now = tick_count();
    long long d = now - start_;
    // Started at 2147483000 and read at 500, d is -2147482500; adding 2147483648 gives 1148 ticks,
    // or 1.148 s.
    if (d < 0) d += static_cast<long long>(tick_max()) + 1;  // one wrap of the counter
    return static_cast<double>(d) / tick_rate();
}

}  // namespace kx::clk
