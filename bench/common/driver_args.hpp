// The command line of a driver or case generator (bench/<folder>/gen_*.cpp): its usage on
// --help or -h, or on a form it does not take; the reason when an argument, a folder or a
// file cannot be used; exit status 1 either way, the text on standard error.  The standard
// library only: gen_qc_case is also built without the project's libraries
// (bench/common/driver_main.hpp adds the library's stops).
#pragma once

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kx::bench {

/// A command line the driver does not take: the reason (when not empty), then the usage.
struct bad_command_line : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// What the driver cannot do with the arguments it was given (a folder that is not there, a
/// file it cannot read or write): the reason alone.
struct driver_failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// The argument `what` as a number in decimal digits, at least `least`; else
/// bad_command_line naming it.
inline std::uint64_t number_arg(const char* text, const char* what, std::uint64_t least = 1) {
    const std::string_view s(text);
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v < least)
        throw bad_command_line(std::string(what) + " is not a whole number of at least " + std::to_string(least) +
                               ": '" + std::string(s) + "'");
    return v;
}

/// dir, when it is a folder; else driver_failure saying why not.
inline std::string folder_arg(const std::string& dir) {
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) return dir;
    throw driver_failure(dir + ": " + (std::filesystem::exists(dir, ec) ? "not a folder" : "no such folder"));
}

/// Throws driver_failure naming the file and the system's reason when it cannot be opened for
/// reading.
inline void readable_file(const std::string& file) {
    if (std::FILE* f = std::fopen(file.c_str(), "rb")) {
        std::fclose(f);
        return;
    }
    throw driver_failure(file + ": " + std::strerror(errno));
}

/// The main of a driver: "usage: NAME FORM" for each of `forms` when --help or -h is among the
/// arguments or body() throws bad_command_line (after its reason); "NAME: reason" when body()
/// throws driver_failure or another standard exception; status 1 then, else body()'s status.
inline int args_main(int argc, char** argv, const char* name, const std::vector<std::string>& forms,
                     const std::function<int()>& body) {
    const auto usage = [&] {
        const char* lead = "usage:";
        for (const std::string& form : forms) {
            std::fprintf(stderr, "%s %s%s%s\n", lead, name, form.empty() ? "" : " ", form.c_str());
            lead = "      ";
        }
        return 1;
    };
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return usage();
    try {
        return body();
    } catch (const bad_command_line& e) {
        if (*e.what()) std::fprintf(stderr, "%s: %s\n", name, e.what());
        return usage();
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: out of memory\n", name);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
    }
    return 1;
}

}  // namespace kx::bench
