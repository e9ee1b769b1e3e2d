// The levelled message writer and the free channel finder.
#include "util/message.hpp"

#include "util/io.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

namespace kx::io {

// Log and screen are decided once, up front; a log channel that is not open drops only the log
// copy.
void qc_message(std::string_view text, i4 screen_level, i4 log_channel, i4 lines_before, i4 lines_after) {
    const bool log = log_channel != io::NO_UNIT && io::is_open(log_channel);
    const bool screen = screen_level > 0;
    if (!log && !screen) return;
    // Each line goes to both places before the next one starts, so the two copies keep the same
    // order.
    const auto put = [&](std::string_view t) {
        if (log) io::write_text(log_channel, t);
        if (screen) io::write_text(io::STDOUT, t);
    };
    for (i4 k = 0; k < lines_before; ++k) put("");
    put(text::trim(text));
    for (i4 k = 0; k < lines_after; ++k) put("");
}

i4 qc_free_unit(std::optional<i4> start, std::optional<i4> first) {
    // first wins over start: with start 20 and first 50 the search begins at 50.
    const i4 lo = first ? *first : start ? *start : units::first_free;
    if (lo > 1000) return -1;
    const int u = io::free_unit(lo, 1000);
    return u == io::NO_UNIT ? -1 : u;
}

}  // namespace kx::io
