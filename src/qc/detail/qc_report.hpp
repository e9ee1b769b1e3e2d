// Private helpers of the checking steps: numbers in messages, count lines with their shares,
// elapsed-time lines and dry-run lines.
#pragma once

#include <string>
#include <string_view>

#include "qc/qc_utils.hpp"
#include "util/io.hpp"
#include "util/text.hpp"

namespace kx::qc::detail {

/// An integer as qc_int_to_text writes it, without trailing blanks.
inline std::string num(long long v) { return std::string(text::strip(qc_int8_to_text(static_cast<i8>(v)))); }
/// A real as qc_real_to_text writes it (F0.1 unless fmt is given), without trailing blanks.
inline std::string real_text(r8 v, std::string_view fmt = "(F0.1)") {
    return std::string(text::strip(qc_real_to_text(v, fmt)));
}
/// 100 count / total in double precision (0 for an empty total).
inline r8 percent(long long count, long long total) {
    return total > 0 ? 100.0 * static_cast<r8>(count) / static_cast<r8>(total) : 0.0;
}
/// label, the count, " (", its share of total, and the closing text (" % of markers)").
inline std::string share_line(std::string_view label, long long count, long long total, std::string_view closing) {
    return std::string(label) + num(count) + " (" + real_text(percent(count, total)) + std::string(closing);
}
inline std::string elapsed_line(r8 seconds) {
    return "   elapsed time                = " + real_text(seconds) + " sec.";
}
/// A dry-run line: straight to standard output, never to the log.
inline void dry(std::string_view line) { io::write_text(io::STDOUT, line); }
/// Number of true 32-bit booleans.
template <class V>
i4 count_true(const V& v) {
    i4 n = 0;
    for (i4 x : v) n += is_true(x) ? 1 : 0;
    return n;
}

}  // namespace kx::qc::detail
