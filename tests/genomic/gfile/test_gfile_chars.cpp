// Character classes of the marker-file readers: every byte against the table of classes.
#include <gtest/gtest.h>

#include <string_view>

#include "genomic/gfile/detail/gfile_chars.hpp"

using namespace kx;
using namespace kx::gfile::detail;

namespace {

// Unlike strchr, this does not match the zero byte, since a view made from a literal ends before
// its terminator.
bool in(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

TEST(GfileChars, EveryByteFallsInItsClasses) {
    const std::string_view digits = "0123456789", genotype = "012345";
    for (int b = 0; b < 256; ++b) {
        // Where char is signed, bytes from 128 become negative, so the loop also checks that the
        // classes handle negative characters.
        const char c = static_cast<char>(b);
        EXPECT_EQ(is_printable_char(c), b >= 32) << b;  // 128..255 count as printable
        EXPECT_EQ(is_digit_char(c), in(c, digits)) << b;
        EXPECT_EQ(is_sign_char(c), c == '+' || c == '-') << b;
        EXPECT_EQ(is_sign_or_digit_char(c), c == '+' || c == '-' || in(c, digits)) << b;
        EXPECT_EQ(is_dot_char(c), c == '.') << b;
        // Digits 6 to 9 are digits but no genotypes, so both value functions must give -1 for
        // them.
        const i4 v = in(c, genotype) ? b - '0' : -1;
        EXPECT_EQ(genotype_digit_value(c), v) << b;
        EXPECT_EQ(genotype_digit_real(c), static_cast<r8>(v)) << b;
    }
}

}  // namespace
