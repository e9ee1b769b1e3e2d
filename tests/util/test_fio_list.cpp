// Free-format output and input, non-advancing writes, fixed-field reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "util/fio.hpp"
#include "util/io.hpp"

using namespace kx;
using io::ReadStatus;

namespace {
// Exercises free-format output and input, lines left open between writes, and fixed-field reads.
// Output tests compare either the string from list_text or what a channel sends to standard
// output, which this helper captures while it runs f. It takes a plain function pointer, so the
// lambdas passed to it cannot capture variables. Read tests give preset variables to a reader and
// check both the status and the values, because items that are skipped must keep what they held.
std::string stdout_of(void (*f)()) {
    testing::internal::CaptureStdout();
    f();
    // The channel has to be flushed before the capture is collected, or text still held in its
    // buffer would be missing.
    io::flush(io::STDOUT);
    return testing::internal::GetCapturedStdout();
}
}  // namespace

// Expected lines as the reference Fortran runtime writes them with "print *".
TEST(ListOutput, WidthsMatchReferenceRuntime) {
    // Integers are set flush right in a width that depends on their type: 12 characters for 32
    // bits, 21 for 64, 7 for 16 and 5 for 8.
    EXPECT_EQ(fio::list_text(5), "           5");
    EXPECT_EQ(fio::list_text(-123456789, 2147483647), "  -123456789  2147483647");
    EXPECT_EQ(fio::list_text(std::int64_t{12345678901}), "          12345678901");
    EXPECT_EQ(fio::list_text(std::int16_t{3}, std::int8_t{7}), "      3    7");
    EXPECT_EQ(fio::list_text(1.5, -0.1, 0.0, -0.0),
              "   1.5000000000000000      -0.10000000000000001        0.0000000000000000       "
              "-0.0000000000000000     ");
    // Fixed form is kept while 17 significant digits can show the value, so 1e16 still ends in a
    // bare point and 1e20 takes an exponent. Values below 0.1 also take one, with three exponent
    // digits for doubles.
    EXPECT_EQ(fio::list_text(1.0e20, 1.0e-20, 123456789012.0, 0.099, 1e16, 1e15, 0.1, 0.0999999),
              "   1.0000000000000000E+020   9.9999999999999995E-021   123456789012.00000        "
              "9.9000000000000005E-002   10000000000000000.        1000000000000000.0       "
              "0.10000000000000001        9.9999900000000003E-002");
    // Floats follow the same rule with nine digits, so 1e8 stays fixed and 1e9 does not. Their
    // exponents have two digits.
    EXPECT_EQ(fio::list_text(1.5f, -0.1f, 0.0f, 1.0e20f, 1.0e-20f, 1e8f, 1e9f, 0.1f),
              "   1.50000000     -0.100000001       0.00000000       1.00000002E+20   9.99999968E-21   "
              "100000000.       1.00000000E+09  0.100000001    ");
    EXPECT_EQ(fio::list_text(1e100, 1e-100, 1.7976931348623157e308, 2.2250738585072014e-308),
              "   1.0000000000000000E+100   1.0000000000000000E-100   1.7976931348623157E+308   "
              "2.2250738585072014E-308");
    EXPECT_EQ(fio::list_text(1.0 / 3, 2.0 / 3, 1.0f / 3),
              "  0.33333333333333331       0.66666666666666663       0.333333343    ");
}

TEST(ListOutput, TextsJoinNumbersSetOff) {
    EXPECT_EQ(fio::list_text("abc", "def"), " abcdef");
    // A text after a number is set off by one blank, while a number after a text brings its own
    // leading blanks.
    EXPECT_EQ(fio::list_text("n =", 5, "x =", 1.5, "end"), " n =           5 x =   1.5000000000000000      end");
    EXPECT_EQ(fio::list_text(5, "abc", 6), "           5 abc           6");
    EXPECT_EQ(fio::list_text("abc", 5, 6, "x"), " abc           5           6 x");
    // An empty text still counts as the first item and leaves the blank that starts the line, so
    // the result has 13 characters instead of 12.
    EXPECT_EQ(fio::list_text("", 5), "            5");
    EXPECT_EQ(fio::list_text("a", 1.5f, "b"), " a   1.50000000     b");
    EXPECT_EQ(fio::list_text(true, false), " T F");
    std::vector<int> v{1, 2, 3};
    EXPECT_EQ(fio::list_text(v), "           1           2           3");
}

TEST(ListOutput, G0UsesFullPrecision) {
    // 1e16 has exactly 17 digits and stays fixed; 1e17 would need 18 and changes to an exponent.
    EXPECT_EQ(fio::format("(G0)", 1.0e20, 1.0e-20, 0.5, 0.0, 123456789.0, 1.0e16, 1.0e17, -2.5),
              "0.10000000000000000E+21\n0.99999999999999995E-20\n0.50000000000000000\n0.0000000000000000\n"
              "123456789.00000000\n10000000000000000.\n0.10000000000000000E+18\n-2.5000000000000000");
    EXPECT_EQ(fio::format("(G0)", 1.0e20f, 0.5f, 0.0f, 1e8f, 1e9f),
              "0.100000002E+21\n0.500000000\n0.00000000\n100000000.\n0.100000000E+10");
}

TEST(NonAdvancing, PendingLineIsContinuedAndEnded) {
    // The next write continues the pending line; positions count from where it starts.
    EXPECT_EQ(stdout_of([] {
                  fio::write_na(io::STDOUT, "(A)", "abc");
                  fio::print(5);
              }),
              "abc           5\n");
    EXPECT_EQ(stdout_of([] {
                  fio::write_na(io::STDOUT, "(A)", "abc");
                  fio::write_na(io::STDOUT, "(I3)", 5);
                  // T2 means the second column of this write, not of the whole line, so one blank
                  // and the X follow the pending text instead of overwriting it.
                  fio::write(io::STDOUT, "(T2,A)", "X");
              }),
              "abc  5 X\n");
    // An empty free-format write ends a pending line, or writes an empty line.
    EXPECT_EQ(stdout_of([] {
                  fio::write_na(io::STDOUT, "(A)", "abc");
                  // The first empty print only ends the pending line; the second finds none and
                  // writes an empty line.
                  fio::print();
                  fio::print();
              }),
              "abc\n\n");
    EXPECT_EQ(stdout_of([] {
                  fio::write_na(io::STDOUT, "(A)", "abc");
                  fio::write(io::STDOUT, "(A)", "");
              }),
              "abc\n");
}

TEST(NonAdvancing, TrailingPositioningIsKeptForTheNextWrite) {
    // Reference output of a Fortran compiler for the same statements.
    EXPECT_EQ(stdout_of([] {
                  fio::write_na(io::STDOUT, "(i0,1x)", 5);
                  fio::write(io::STDOUT, "(i0)", 6);
                  fio::write_na(io::STDOUT, "(i0,3x)", 7);
                  fio::write(io::STDOUT, "(a)", "x");
                  // The position reached by t10 outlives the write, so the next text starts in
                  // column 10 even though nothing was written in between.
                  fio::write_na(io::STDOUT, "(i0,t10)", 8);
                  fio::write(io::STDOUT, "(a)", "y");
                  // An advancing write drops its trailing 1x, and the line ends right after the 9.
                  fio::write(io::STDOUT, "(i0,1x)", 9);
              }),
              "5 6\n7   x\n8        y\n9\n");
}

TEST(NonAdvancing, MultiRecordFormatToChannel) {
    std::string l10, l5;
    for (int i = 0; i < 10; ++i) l10 += "           7";
    for (int i = 0; i < 5; ++i) l5 += "           7";
    // The slash ends the first record and the reversion for item eleven ends an empty one, hence
    // the two newlines between the parts.
    EXPECT_EQ(stdout_of([] { fio::write(io::STDOUT, "(10I12/)", std::vector<int>(15, 7)); }),
              l10 + "\n\n" + l5 + "\n");
}

TEST(ListRead, SeparatorsRepeatsNullsAndSlash) {
    int i = 0, j = 0, k = -1;
    double x = 0;
    // A comma with blanks around it is one separator, and so is a run of blanks.
    EXPECT_EQ(fio::read_list_str("  12, 3.5e2  7", i, x, j), ReadStatus::Ok);
    EXPECT_EQ(i, 12);
    EXPECT_EQ(x, 350.0);
    EXPECT_EQ(j, 7);
    // Repeat counts and nulls: ",," and "r*" leave items unchanged.
    std::vector<int> v(6, -1);
    // 3*4 fills three items, the empty place between the commas skips the fourth, and 2* skips the
    // last two. The list is then complete and the 9 is not looked at.
    EXPECT_EQ(fio::read_list_str("3*4 ,, 2* 9", v), ReadStatus::Ok);
    EXPECT_EQ(v, (std::vector<int>{4, 4, 4, -1, -1, -1}));
    v.assign(6, -1);
    // Values read before the text runs out stay stored, although the status is End.
    EXPECT_EQ(fio::read_list_str("1,,2 2*", v), ReadStatus::End);  // runs out after 5 items
    EXPECT_EQ(v, (std::vector<int>{1, -1, 2, -1, -1, -1}));
    // "/" ends the read; the rest keep their values.
    i = j = k = -1;
    EXPECT_EQ(fio::read_list_str("5 / 6 7", i, j, k), ReadStatus::Ok);
    EXPECT_EQ(i, 5);
    EXPECT_EQ(j, -1);
    EXPECT_EQ(k, -1);
    // D exponents, signs, a point with no digits after it; single precision rounded once.
    double a, b, c;
    float f;
    EXPECT_EQ(fio::read_list_str("1.5D-3 +2. -.25 0.1", a, b, c, f), ReadStatus::Ok);
    EXPECT_EQ(a, 1.5e-3);
    EXPECT_EQ(b, 2.0);
    EXPECT_EQ(c, -0.25);
    EXPECT_EQ(f, 0.1f);
}

TEST(ListRead, TextItemIsWholeToken) {
    std::string id1, id2, id3;
    double s = 0;
    // For a text item a slash or a repeat mark inside the token is ordinary text, so 3*x is not
    // three values. Quotes are removed and let the item contain a blank.
    EXPECT_EQ(fio::read_list_str("A/B/2001 3*x,'q r' 1.25", id1, id2, id3, s), ReadStatus::Ok);
    EXPECT_EQ(id1, "A/B/2001");
    EXPECT_EQ(id2, "3*x");
    EXPECT_EQ(id3, "q r");
    EXPECT_EQ(s, 1.25);
}

TEST(ListRead, LoneSlashEndsTheReadOfTextItems) {
    std::string id = "keep", id2 = "keep2";
    int i = -1;
    EXPECT_EQ(fio::read_list_str("7 / x y", i, id, id2), ReadStatus::Ok);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(id, "keep");
    EXPECT_EQ(id2, "keep2");
    // A slash ends the read only when it stands alone as a token; here a comma follows it, while
    // the one in A/1 belongs to the text.
    EXPECT_EQ(fio::read_list_str("A/1 /,z", id, id2), ReadStatus::Ok);
    EXPECT_EQ(id, "A/1");
    EXPECT_EQ(id2, "keep2");
    EXPECT_EQ(fio::read_list_str("b /", id, id2), ReadStatus::Ok);
    EXPECT_EQ(id, "b");
    EXPECT_EQ(id2, "keep2");
    EXPECT_EQ(fio::read_list_str("c /d", id, id2), ReadStatus::Ok);  // "/d" is a text
    EXPECT_EQ(id2, "/d");
}

TEST(ListRead, ErrorsAndEnd) {
    int i = 0;
    double x = 0;
    EXPECT_EQ(fio::read_list_str("1.5", i), ReadStatus::Error);  // not an integer
    EXPECT_EQ(fio::read_list_str("#", i), ReadStatus::Error);     // no comment marks
    EXPECT_EQ(fio::read_list_str("abc", x), ReadStatus::Error);
    // The number is well formed but too large for 32 bits, which is an error and not a wrapped
    // value.
    EXPECT_EQ(fio::read_list_str("99999999999", i), ReadStatus::Error);
    // Blank or empty text is End rather than Error, so a caller can tell missing data from bad
    // data.
    EXPECT_EQ(fio::read_list_str("   ", i), ReadStatus::End);
    EXPECT_EQ(fio::read_list_str("", i), ReadStatus::End);
    // The smallest int must be accepted although its magnitude does not fit a positive int.
    EXPECT_EQ(fio::read_list_str("-2147483648", i), ReadStatus::Ok);
    EXPECT_EQ(i, -2147483647 - 1);
    bool t = false;
    EXPECT_EQ(fio::read_list_str(".TRUE.", t), ReadStatus::Ok);
    EXPECT_TRUE(t);
}

TEST(FieldRead, TwelveCharacterNumbersAndIntegerWords) {
    double v = -1;
    EXPECT_EQ(fio::read_f12("1.5e2", v), ReadStatus::Ok);
    EXPECT_EQ(v, 150.0);
    EXPECT_EQ(fio::read_f12("12345678901234", v), ReadStatus::Ok);  // first 12 characters
    EXPECT_EQ(v, 123456789012.0);
    EXPECT_EQ(fio::read_f12("-2", v), ReadStatus::Ok);
    EXPECT_EQ(v, -2.0);
    EXPECT_EQ(fio::read_f12("abc", v), ReadStatus::Error);
    // An empty field is a valid zero here, unlike in a free-format read, where it gives End.
    EXPECT_EQ(fio::read_f12("", v), ReadStatus::Ok);
    EXPECT_EQ(v, 0.0);
    // Implied decimals apply only without a point or exponent in the field.
    EXPECT_EQ(fio::read_real_field("  1234", 2, v), ReadStatus::Ok);
    EXPECT_EQ(v, 12.34);
    EXPECT_EQ(fio::read_real_field("12.5", 2, v), ReadStatus::Ok);
    EXPECT_EQ(v, 12.5);
    // One implied decimal turns the digits 15 into 1.5, and the exponent then multiplies by ten,
    // giving 15. Without implied decimals the field would be 150.
    EXPECT_EQ(fio::read_real_field("15E1", 1, v), ReadStatus::Ok);
    EXPECT_EQ(v, 15.0);
    EXPECT_EQ(fio::read_real_field("1 2 3", 0, v), ReadStatus::Ok);  // blanks ignored
    EXPECT_EQ(v, 123.0);
    EXPECT_EQ(fio::read_real_field("****", 0, v), ReadStatus::Error);
    int k = 0;
    // The view stops after nine characters while digits continue in memory behind it, so the
    // reader must go by the length and not look for a terminator.
    EXPECT_EQ(fio::read_int_field(std::string_view("123456789012").substr(0, 9), k), ReadStatus::Ok);
    EXPECT_EQ(k, 123456789);
    EXPECT_EQ(fio::read_int_field(" -4 ", k), ReadStatus::Ok);
    EXPECT_EQ(k, -4);
    // An integer field with a point is refused even when the value is whole.
    EXPECT_EQ(fio::read_int_field("4.0", k), ReadStatus::Error);
}
