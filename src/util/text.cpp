/*
 * Pads, trims, compares and splits text, and rounds doubles to integers, without consulting the
 * locale. Functions returning string_view point into the caller's characters, so a result must not
 * outlive them, while those returning std::string own a copy. Padded comparison rests on trim and
 * len_trim, and the 32-bit conversions round first, then leave the range check to to_i4.
 */
#include "util/text.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace kx::text {

std::string assign_padded(std::size_t len, std::string_view src) {
    std::string r(len, ' ');
    src.copy(r.data(), std::min(len, src.size()));
    return r;
}

std::size_t len_trim(std::string_view s) {
    std::size_t n = s.size();
    while (n > 0 && s[n - 1] == ' ') --n;
    return n;
}

std::string_view trim(std::string_view s) { return s.substr(0, len_trim(s)); }

std::string_view chop_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::string_view strip(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

bool trim_equal(std::string_view a, std::string_view b) { return trim(a) == trim(b); }

std::string adjustl(std::string_view s) {
    std::size_t b = s.find_first_not_of(' ');
    // An empty or all-blank field has no first non-blank, and substr(npos) would throw.
    if (b == std::string_view::npos) return std::string(s.size(), ' ');
    std::string r(s.substr(b));
    r.append(b, ' ');
    return r;
}

std::string adjustr(std::string_view s) {
    std::size_t n = len_trim(s);
    std::string r(s.size() - n, ' ');
    r.append(s.substr(0, n));
    return r;
}

std::string upper(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

std::vector<std::string_view> split_words(std::string_view s, std::string_view seps) {
    std::vector<std::string_view> w;
    std::size_t i = 0;
    // For " a  b" the words span 1..2 and 4..5; the next search starts at the end, finds nothing
    // and ends the loop.
    while (true) {
        i = s.find_first_not_of(seps, i);
        if (i == std::string_view::npos) break;
        std::size_t e = s.find_first_of(seps, i);
        if (e == std::string_view::npos) e = s.size();
        w.push_back(s.substr(i, e - i));
        i = e;
    }
    return w;
}

std::size_t index(std::string_view s, std::string_view sub, bool back) {
    std::size_t p = back ? s.rfind(sub) : s.find(sub);
    // Counting from 1 frees 0 to mean absent: "bc" in "abcabc" gives 2, or 5 with back.
    return p == std::string_view::npos ? 0 : p + 1;
}

namespace {
constexpr std::int32_t kBad = std::numeric_limits<std::int32_t>::min();
// x already integral-valued (or NaN): range-checked conversion.
std::int32_t to_i4(double x) {
    // Negated so that NaN, which fails both comparisons, also gives kBad.
    if (!(x >= -2147483648.0 && x <= 2147483647.0)) return kBad;
    return static_cast<std::int32_t>(x);
}
}  // namespace

// -2.5 becomes trunc(-3.0) = -3; 2147483647.5 becomes 2147483648 and so kBad.
std::int32_t nint(double x) { return to_i4(x >= 0 ? std::trunc(x + 0.5) : std::trunc(x - 0.5)); }

std::int64_t nint8(double x) {
    double r = x >= 0 ? std::trunc(x + 0.5) : std::trunc(x - 0.5);
    // The upper bound is strict because 2^63 is exact as a double but one past the largest int64.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

std::int32_t floor_i4(double x) { return to_i4(std::floor(x)); }

std::int32_t int_i4(double x) { return to_i4(std::trunc(x)); }

std::string itoa(long long v) {
    char buf[24];
    // The longest value, -9223372036854775808, takes 20 characters, so buf suffices and the error
    // code needs no check. No terminator is written, hence r.ptr as the end.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

}  // namespace kx::text
