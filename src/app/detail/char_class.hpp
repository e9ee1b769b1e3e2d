// Character classes of the one-pass line readers of KALDERIX (solution lines, prediction-
// error entries, EBV lines read back): one table look-up per character.
#pragma once

#include <array>

namespace kx::app::detail {

/// A blank between values (' ', '\t', '\r'), a comma, a repeat-count or slash mark ('*',
/// '/'), a quote ('\'', '"').
enum CharClass : unsigned char { kBlank = 1, kComma = 2, kMark = 4, kQuote = 8 };

inline constexpr std::array<unsigned char, 256> kCharClasses = [] {
    std::array<unsigned char, 256> t{};
    t[' '] = t['\t'] = t['\r'] = kBlank;
    t[','] = kComma;
    t['*'] = t['/'] = kMark;
    t['\''] = t['"'] = kQuote;
    return t;
}();

inline unsigned char char_class(char c) { return kCharClasses[static_cast<unsigned char>(c)]; }

}  // namespace kx::app::detail
