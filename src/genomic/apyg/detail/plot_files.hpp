// Private: what the plot scripts of the module share: titles made inert, right-justified
// fields, and the start of the plotting program with its report.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/fio.hpp"
#include "util/plot_script.hpp"

namespace kx::grm::detail {

/// The text inside a single-quoted script string; nullopt (and a note on the screen) when it
/// holds a character a script must not carry: the plot is then left without that text.
inline std::optional<std::string> plot_title(std::string_view text) {
    std::optional<std::string> t = plot::script_text(text);
    if (!t)
        fio::print("The text \"" + std::string(text.substr(0, 60)) +
                   "\" holds characters a plot script cannot carry; it is left out of the script.");
    return t;
}

/// text right-justified in a field of width characters (whole when longer).
inline std::string right_justified(std::string_view text, std::size_t width) {
    return text.size() >= width ? std::string(text) : std::string(width - text.size(), ' ') + std::string(text);
}

/// Starts the plotting program on the script in the background; says so when it cannot.
inline void start_plot(const std::string& script) {
    if (!plot::start_in_background("gnuplot", script))
        fio::print("The plotting program gnuplot is not installed or could not be started; the script " + script +
                   " was written for it.");
}

}  // namespace kx::grm::detail
