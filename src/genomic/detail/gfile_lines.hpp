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

}  // namespace kx::gfile::detail
