/*
 * Pins down the text helpers on small literal inputs, then the conversions from double to int. The
 * string part covers blank padding, trimming, searching and splitting. The numeric part covers
 * rounding at halves and the one value returned for input that does not fit an int.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "util/fio.hpp"
#include "util/text.hpp"

using namespace kx;

TEST(Text, PaddedAssignAndTrim) {
    EXPECT_EQ(text::assign_padded(5, "ab"), "ab   ");
    EXPECT_EQ(text::assign_padded(2, "abcd"), "ab");
    EXPECT_EQ(text::len_trim("ab  "), 2u);
    EXPECT_EQ(text::len_trim("    "), 0u);
    // Trailing blanks do not count in the comparison, but leading ones do.
    EXPECT_TRUE(text::trim_equal("abc", "abc    "));
    EXPECT_FALSE(text::trim_equal(" abc", "abc"));
    EXPECT_EQ(text::adjustl("  ab "), "ab   ");
    EXPECT_EQ(text::adjustr("ab   "), "   ab");
    EXPECT_EQ(text::upper("aBc1"), "ABC1");
    EXPECT_EQ(text::lower("aBc1"), "abc1");
    // Positions count from 1, which leaves 0 free for "not found". The third argument asks for the
    // last match, here 5 instead of 2.
    EXPECT_EQ(text::index("abcabc", "bc"), 2u);
    EXPECT_EQ(text::index("abcabc", "bc", true), 5u);
    EXPECT_EQ(text::index("abc", "x"), 0u);
    auto w = text::split_words("  OPTION  key 1 2 ");
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[0], "OPTION");
    EXPECT_EQ(w[3], "2");
    // Only the one carriage return that ends a line goes.
    EXPECT_EQ(text::chop_cr("ab\r"), "ab");
    EXPECT_EQ(text::chop_cr("a\rb"), "a\rb");
    EXPECT_EQ(text::chop_cr("ab\r\r"), "ab\r");
    EXPECT_EQ(text::chop_cr(""), "");
}

TEST(Text, ExactConversions) {
    struct Case { double x; int nint, floor; };
    // Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3, while floor goes down for
    // both signs.
    const Case cases[] = {{2.5, 3, 2}, {-2.5, -3, -3}, {0.49999999999999994, 1, 0} /* x + 0.5 rounds to 1 */, {-0.5, -1, -1},
                          {1e9, 1000000000, 1000000000}, {-1.5, -2, -2}};
    for (auto c : cases) {
        EXPECT_EQ(text::nint(c.x), c.nint) << c.x;
        EXPECT_EQ(text::floor_i4(c.x), c.floor) << c.x;
    }
    // The lowest int marks NaN, infinity and values out of range.
    const int bad = std::numeric_limits<int>::min();
    EXPECT_EQ(text::floor_i4(std::nan("")), bad);
    EXPECT_EQ(text::floor_i4(3e9), bad);
    EXPECT_EQ(text::floor_i4(-3e9), bad);
    EXPECT_EQ(text::nint(std::numeric_limits<double>::infinity()), bad);
    EXPECT_EQ(text::floor_i4(-2147483648.0), bad);  // in range: the value itself
    // The input lies above the largest int, but its floor still fits, so it must not be taken as
    // out of range.
    EXPECT_EQ(text::floor_i4(2147483647.5), 2147483647);
    EXPECT_EQ(text::itoa(-120), "-120");
}
