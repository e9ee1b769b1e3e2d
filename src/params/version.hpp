// Version and build lines.
#pragma once

#include <optional>
#include <string_view>

namespace kx::params {

/// "name version[ date]" (each without trailing blanks) on standard output, no leading blank.
void print_version_line(std::string_view name, std::string_view version,
                        std::optional<std::string_view> date = std::nullopt);
/// Two lines: compiler name and version; "Compiled on <Mon dd yyyy> <hh:mm:ss>".
void print_compiler_info();

}  // namespace kx::params
