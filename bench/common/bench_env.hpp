// Helpers shared by the benchmarks: sizes and scratch folders from the environment, the load
// average, the process's CPU time and resident memory, the median of a run of timings.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kx::bench {

/// The whole number in the environment variable `name`, or `fallback` when it is unset or
/// empty.
template <class T>
T env_or(const char* name, T fallback) {
    const char* v = std::getenv(name);
    return v && *v ? static_cast<T>(std::atoll(v)) : fallback;
}

/// The folder named by the environment variable `name`, or else `fallback` in the system's
/// temporary folder (TMPDIR, else /tmp; the temporary folder itself when `fallback` is
/// empty).
inline std::string scratch_dir(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
    const std::filesystem::path tmp = std::filesystem::temp_directory_path();
    return (*fallback ? tmp / fallback : tmp).string();
}

/// The one-minute load average (-1 when it cannot be read).
inline double load1() {
    double l[1] = {-1};
    return getloadavg(l, 1) == 1 ? l[0] : -1;
}

/// User and system CPU seconds of the process (every thread).
inline double process_cpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

/// A line "Key: value kB" of /proc/self/status, in MB (0 when it is missing).
inline double status_mb(const std::string& key) {
    std::ifstream f("/proc/self/status");
    for (std::string line; std::getline(f, line);)
        if (line.rfind(key + ":", 0) == 0) {
            std::istringstream in(line.substr(key.size() + 1));
            double kb = 0;
            in >> kb;
            return kb / 1024.0;
        }
    return 0.0;
}

/// Resets the peak resident size (VmHWM) to the current one.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

/// The median, the mean of the middle two for an even count (0 for none).
inline double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

}  // namespace kx::bench
