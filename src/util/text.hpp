// Fixed-length text and exact numeric conversions.
//
// Text fields of the system are blank-padded to a fixed length; trailing blanks do not
// count when comparing.  The conversions follow the rounding rules the computations
// are written for: nint rounds half away from zero, and conversions to 32-bit integers
// give -2147483648 for values out of range or NaN (never undefined behaviour).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kx::text {

/// src cut or blank-padded to exactly len characters.
std::string assign_padded(std::size_t len, std::string_view src);
/// Length without trailing blanks.
std::size_t len_trim(std::string_view s);
/// s without trailing blanks.
std::string_view trim(std::string_view s);
/// s without leading and trailing blanks (and tabs).
std::string_view strip(std::string_view s);
/// A line without the carriage return that ends it (CR LF line ends read like LF).
std::string_view chop_cr(std::string_view line);
/// Equal when trailing blanks are ignored.
bool trim_equal(std::string_view a, std::string_view b);
/// Leading blanks moved to the end (same length).
std::string adjustl(std::string_view s);
/// Trailing blanks moved to the front (same length).
std::string adjustr(std::string_view s);
std::string upper(std::string_view s);
std::string lower(std::string_view s);
/// Case-insensitive equality (ASCII).
bool iequal(std::string_view a, std::string_view b);
/// Words separated by any of seps (runs of separators count as one).
std::vector<std::string_view> split_words(std::string_view s, std::string_view seps = " \t");
/// 1-based position of sub in s, 0 when absent (back: the last one).
std::size_t index(std::string_view s, std::string_view sub, bool back = false);

/// Nearest integer, halves away from zero: trunc(x + 0.5) or trunc(x - 0.5).
/// Out of range or NaN give -2147483648.
std::int32_t nint(double x);
std::int64_t nint8(double x);
/// floor(x) as a 32-bit integer; out of range or NaN give -2147483648.
std::int32_t floor_i4(double x);
/// Truncation toward zero as a 32-bit integer; out of range or NaN give -2147483648.
std::int32_t int_i4(double x);

/// Decimal text of an integer without blanks (the I0 form).
std::string itoa(long long v);

}  // namespace kx::text
