// Character classes of the marker-file readers, plain and through the gzip layer: one
// character in, a truth value or a genotype value out.
#pragma once

#include "util/array.hpp"

namespace kx::gfile::detail {

/// A byte of 32 or more (the bytes 128 to 255 count as printable).
inline bool is_printable_char(char c) { return static_cast<unsigned char>(c) >= 32; }
/// "0" to "9".
inline bool is_digit_char(char c) { return c >= '0' && c <= '9'; }
/// "+" or "-".
inline bool is_sign_char(char c) { return c == '+' || c == '-'; }
/// "+", "-" or a digit.
inline bool is_sign_or_digit_char(char c) { return is_sign_char(c) || is_digit_char(c); }
/// ".".
inline bool is_dot_char(char c) { return c == '.'; }
/// "0" to "5" give 0 to 5; any other character -1.
inline i4 genotype_digit_value(char c) { return c >= '0' && c <= '5' ? c - '0' : -1; }
/// "0" to "5" give 0.0 to 5.0; any other character -1.0.
inline r8 genotype_digit_real(char c) { return c >= '0' && c <= '5' ? static_cast<r8>(c - '0') : -1.0; }

}  // namespace kx::gfile::detail
