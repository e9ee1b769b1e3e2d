// Shared by the fuzz targets: a stop is an orderly outcome (the input was refused with a
// message); anything else that escapes, a crash, a hang or a huge allocation is a find.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "util/io.hpp"
#include "util/stop.hpp"

namespace kx::fuzz {

/// Output of the code under test goes nowhere; the fuzzer reports on standard error.
inline void quiet() {
    static const bool once = [] { return std::freopen("/dev/null", "w", stdout) != nullptr; }();
    (void)once;
}

/// Runs f; a stop counts as a normal end.  Channels left open are closed either way.
template <class F>
void guarded(F&& f) {
    try {
        f();
    } catch (const StopError&) {
    }
    try {
        io::close_all();
    } catch (const StopError&) {
    }
    io::forget_run_files();  // each input is a run of its own
}

/// Writes the input to a private file in the temporary folder and returns its name.
inline std::string as_file(const std::uint8_t* data, std::size_t size, const char* name) {
    static const std::string dir = [] {
        std::string t = "/tmp/kx_fuzz_XXXXXX";
        return mkdtemp(t.data()) ? t : std::string("/tmp");
    }();
    const std::string path = dir + "/" + name;
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size > 0) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace kx::fuzz
