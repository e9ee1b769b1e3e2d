// Version and build lines.
#include "params/version.hpp"

#include <string>

#include "params/detail/common.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"

namespace kx::params {

// Writes the identification lines of a program to standard output: the name with its version and
// optional date, and the compiler with the time of the build. The compiler data come from
// predefined macros and are fixed when this source is compiled.
void print_version_line(std::string_view name, std::string_view version, std::optional<std::string_view> date) {
    std::string s(detail::rtrim(name));
    s.push_back(' ');
    s.append(detail::rtrim(version));
    if (date) {
        s.push_back(' ');
        s.append(detail::rtrim(*date));
    }
    fio::write(io::STDOUT, "(A)", s);
}

void print_compiler_info() {
#if defined(__clang__)
    // Clang defines __GNUC__ too, so it has to be tested first or it would be reported as GCC.
    const std::string compiler = "clang";
    const std::string ver = std::to_string(__clang_major__) + "." + std::to_string(__clang_minor__) + "." +
                            std::to_string(__clang_patchlevel__);
#elif defined(__GNUC__)
    const std::string compiler = "GCC";
    const std::string ver = std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." +
                            std::to_string(__GNUC_PATCHLEVEL__);
#else
    const std::string compiler = "C++";
    const std::string ver = std::to_string(__cplusplus);
#endif
    fio::write(io::STDOUT, "(A)", compiler + " " + ver);
    // The macros give the time this source was compiled, so rebuilding other sources alone does
    // not change the line.
    fio::write(io::STDOUT, "(A)", std::string("Compiled on ") + __DATE__ + " " + __TIME__);
}

}  // namespace kx::params
