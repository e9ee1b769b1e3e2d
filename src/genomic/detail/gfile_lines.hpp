// Private line decoding shared by the text readers of the genotype file code.
#pragma once

#include <string_view>

#include "genomic/gfile.hpp"
#include "genomic/gpack.hpp"

namespace kx::gfile::detail {

/// Columns c+1..c+e of line as digits 0..max_digit into out[0..e-1].  False when the line
/// is shorter, or a column is blank or not such a digit.
bool decode_digit_columns(std::string_view line, i4 c, i4 e, int max_digit, i1* out);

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
