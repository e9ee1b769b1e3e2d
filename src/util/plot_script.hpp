// Plot scripts for the outside plotting program: text from outside made inert inside a
// script's single-quoted strings, the program looked up in PATH, and started in the
// background with a fixed argument vector (never through a shell).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kx::plot {

/// The text as it may stand inside a single-quoted string of a plot script: every quote is
/// doubled (the script language's escape there).  nullopt when the text holds a character
/// the script must not carry: a backslash, "!", a backquote, a line end or another control
/// character.
std::optional<std::string> script_text(std::string_view text);

/// Full path of an executable program of that name in PATH ("" when there is none).
std::string find_program(std::string_view name);

/// Starts program (looked up in PATH) on the script file in the background, with the
/// argument vector {program, script}; the call does not wait.  False when the program is
/// not installed or could not be started.
bool start_in_background(std::string_view program, const std::string& script);

}  // namespace kx::plot
