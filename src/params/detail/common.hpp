// Private helpers of the parameter-file module (not part of its interface).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/array.hpp"
#include "util/fio.hpp"
#include "util/lines.hpp"

namespace kx::params::detail {

/// Text without trailing blanks.
inline std::string_view rtrim(std::string_view s) {
    std::size_t n = s.size();
    while (n > 0 && s[n - 1] == ' ') --n;
    return s.substr(0, n);
}
/// Text without leading blanks.
inline std::string_view ltrim(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    return s.substr(i);
}
inline std::string_view trim(std::string_view s) { return rtrim(ltrim(s)); }
/// First n characters (the whole text when shorter).
inline std::string_view head(std::string_view s, std::size_t n) { return s.substr(0, std::min(n, s.size())); }
/// s cut to n characters and without trailing blanks (a blank-padded field of length n).
inline std::string field(std::string_view s, std::size_t n) { return std::string(rtrim(head(s, n))); }
/// s cut or blank-padded to exactly n characters.
inline std::string padded(std::string_view s, std::size_t n) {
    std::string r(head(s, n));
    r.resize(n, ' ');
    return r;
}
/// Equality ignoring trailing blanks.
inline bool same(std::string_view a, std::string_view b) { return rtrim(a) == rtrim(b); }

using lines::read_real_field;
/// Same, rounded to double instead of single precision.
std::optional<double> read_real_field_r8(std::string_view word, std::size_t w = 12);
/// Strict integer word: optional "-" then 1..10 digits within the 32-bit range.
std::optional<i4> strict_int(std::string_view word);
/// Free-format (list-directed) read of one integer from a text.
std::optional<i4> list_int(std::string_view word);

/// Text of one free-format (list-directed) output line: one leading blank, texts
/// joined directly, numbers set off by blanks.
template <class... A>
std::string ff(const A&... items) {
    return fio::list_text(items...);
}

}  // namespace kx::params::detail
