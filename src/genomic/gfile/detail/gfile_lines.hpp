// Private line decoding shared by the text readers of the genotype file code.
#pragma once

#include <string_view>

#include "genomic/gfile/detail/gfile_chars.hpp"
#include "genomic/gfile/detail/gfile_io.hpp"
#include "genomic/gfile/gfile.hpp"
#include "genomic/gpack/gpack.hpp"

namespace kx::gfile::detail {

/// Columns c+1..c+e of line as digits 0..max_digit into out[0..e-1].  False when the line
/// is shorter, or a column is blank or not such a digit.
bool decode_digit_columns(std::string_view line, i4 c, i4 e, int max_digit, i1* out);

/// Runs line(i) for i = 1..n until one returns nonzero: 0, or the number of that line.
template <class Line>
i4 first_failing_line(i4 n, Line&& line) {
    for (i4 i = 1; i <= n; ++i)
        if (line(i) != 0) return i;
    return 0;
}

/// Reads n lines of a text channel, decoding each into out[0..e-1] as decode_digit_columns
/// does and handing its number to take: 0, or the number of the first line that is missing
/// or fails the decoding.
template <class Take>
i4 read_digit_lines(int unit, i4 c, i4 e, i4 n, int max_digit, i1* out, Take&& take) {
    std::string_view line;
    return first_failing_line(n, [&](i4 k) {
        if (!next_line(unit, line) || !decode_digit_columns(line, c, e, max_digit, out)) return 1;
        take(k);
        return 0;
    });
}

/// The fixed-decimal field rule at p: a sign or digit, v - 1 digits, a ".", dec digits.
inline bool fixed_field_ok(const char* p, i4 v, i4 dec) {
    if (!is_sign_or_digit_char(p[0])) return false;
    for (i4 i = 1; i < v; ++i)
        if (!is_digit_char(p[i])) return false;
    if (p[v] != '.') return false;
    for (i4 i = 1; i <= dec; ++i)
        if (!is_digit_char(p[v + i])) return false;
    return true;
}

/// The first count fields of width v + 1 + dec of str (which holds them) by that rule.
inline bool fixed_fields_ok(std::string_view str, i4 count, i4 v, i4 dec) {
    for (i4 j = 0; j < count; ++j)
        if (!fixed_field_ok(str.data() + static_cast<std::size_t>(j) * (v + 1 + dec), v, dec)) return false;
    return true;
}

/// Fixed-decimal layout of a value string, read from its first two dots: integer columns
/// before the first dot, decimals, field width.  Width 0 when there are fewer than two dots
/// or no integer column or no decimal.
struct FixedLayout {
    i4 integer = 0, decimals = 0, width = 0;
};
inline FixedLayout fixed_layout(std::string_view str) {
    FixedLayout f;
    const std::size_t d1 = str.find('.');
    if (d1 == std::string_view::npos) return f;
    const std::size_t d2 = str.find('.', d1 + 1);
    if (d2 == std::string_view::npos) return f;
    const i4 v = static_cast<i4>(d1);
    const i4 dec = static_cast<i4>(d2) + 1 - 2 * v - 2;
    if (v < 1 || dec < 1) return f;
    f.integer = v;
    f.decimals = dec;
    f.width = v + 1 + dec;
    return f;
}

/// 2-bit code of a genotype character: "0" 2, "1" 3, "2" 1, "3".."5" 0; -1 for others.
inline int genotype_code(int ch) {
    const unsigned d = static_cast<unsigned>(ch - '0');
    return d < 6 ? gpack::value_to_code_table[d] : -1;
}

/// Code of every byte: "0".."5" their codes, CR and LF -1, every other byte -2.
struct CodeTable {
    signed char v[256];
    constexpr CodeTable() : v{} {
        for (int i = 0; i < 256; ++i) v[i] = -2;
        v[static_cast<int>('\n')] = v[static_cast<int>('\r')] = -1;
        for (int d = 0; d < 6; ++d) v['0' + d] = static_cast<signed char>(gpack::value_to_code_table[d]);
    }
};
inline constexpr CodeTable kCodes{};

/// n buffered bytes of the reader taken at once (nullptr when the buffer holds fewer, or the
/// file ends first; then nothing is taken).  give_back(r, n) returns the last n of them.
inline const u1* take_span(StreamReader& r, i8 n) {
    if (r.in_buf - r.pos < n || r.file_size - r.consumed < n) return nullptr;
    const u1* p = r.buffer.data() + r.pos;
    r.pos += n;
    r.consumed += n;
    return p;
}
inline void give_back(StreamReader& r, i8 n) {
    r.pos -= n;
    r.consumed -= n;
}

}  // namespace kx::gfile::detail
