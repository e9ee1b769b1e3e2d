// Word splitters, integer rule, number fields and small conversions.
#include <gtest/gtest.h>

#include <array>

#include "params/params.hpp"
#include "params/fixtures/params_test_util.hpp"

using namespace kx;
using namespace kx::params;

// Feeds hand-picked text to the word splitters, the integer rule, the line readers and some small
// conversions. The splitters fill arrays owned by the caller and report a word count, so many
// checks concern slots that must stay unchanged. The file-based test at the end reads one unit in
// sequence, which makes the order of its calls part of the test.
TEST(WordToInt, LeadingDigitRule) {
    struct Case {
        const char* w;
        i4 v;
    };
    // An optional minus and the digits after it count, and reading ends at the first other
    // character: "7.5" gives 7. A plus sign is not accepted, so "+4" gives 0, as does a word
    // without leading digits.
    for (auto c : {Case{"-12", -12}, Case{"7.5", 7}, Case{"3rd", 3}, Case{"+4", 0}, Case{"abc", 0}, Case{"-", 0},
                   Case{"1234567890", 1234567890}, Case{"0", 0}})
        EXPECT_EQ(word_to_int(c.w, static_cast<int>(std::string_view(c.w).size())), c.v) << c.w;
    // The length argument bounds the reading, even when more digits follow.
    EXPECT_EQ(word_to_int("12345", 3), 123);
}

TEST(Nums, SplitsAtBlanksOnly) {
    // The nines are markers that tell a slot set to 0 from one not written.
    std::array<i4, 5> ints{9, 9, 9, 9, 9};
    std::array<std::string, 5> words;
    int n = 0;
    // Comma and tab are ordinary characters, so ",2\tx" is one word, and its integer is 0 because
    // it starts with a comma.
    nums("  1 ,2\tx  abc  ", ints, words, n);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(words[0], "1");
    EXPECT_EQ(words[1], ",2\tx");
    EXPECT_EQ(words[2], "abc");
    EXPECT_EQ(words[3], "");
    EXPECT_EQ(ints[0], 1);
    EXPECT_EQ(ints[1], 0);
    EXPECT_EQ(ints[2], 0);
    EXPECT_EQ(ints[3], 9);  // integer slots beyond the words are left alone
}

TEST(Nums, LongWordsAreCutAndKeepTheirIntegerSlot) {
    std::array<i4, 3> ints{5, 6, 7};
    std::array<std::string, 3> words;
    int n = 0;
    const std::string w45(45, 'x');
    // Words are stored up to 40 characters. Ten digits are still converted, but the longer words
    // leave the slots at 5 and 6 rather than setting them to 0.
    nums(w45 + " 12345678901 1234567890", ints, words, n);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(words[0], std::string(40, 'x'));
    EXPECT_EQ(ints[0], 5);
    EXPECT_EQ(ints[1], 6);  // 11 digits: slot unchanged
    EXPECT_EQ(ints[2], 1234567890);
}

TEST(Nums, LastWordOfAFullLineIsKept) {
    // The word ends in the last column with no blank after it; a splitter that closed words only
    // at a following blank would lose it.
    std::string line(line_length - 3, ' ');
    line += "xyz";
    std::array<i4, 2> ints{};
    std::array<std::string, 2> words;
    int n = 0;
    nums(line, ints, words, n);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(words[0], "xyz");
}

TEST(Nums, TooManyWordsStops) {
    std::string line;
    // One word more than the 70 slots; the expected message quotes the first 80 characters of the
    // line.
    for (int i = 1; i <= 71; ++i) line += std::to_string(i) + " ";
    std::array<i4, 70> ints{};
    std::array<std::string, 70> words;
    int n = 0;
    const std::string r = kx::test::stop_of([&] { nums(line, ints, words, n); });
    EXPECT_EQ(r, "1|" + fio::list_text("Error in nums splitting string starting: ") + "\n" +
                     fio::list_text(line.substr(0, 80)) + "\n" + fio::list_text("into m:", 70, "items"));
}

TEST(IntsToText, Example) {
    const std::array<i4, 3> v{12, -3, 0};
    EXPECT_EQ(ints_to_text(v), "12 -3 0");
    EXPECT_EQ(ints_to_text({}), "");
}

TEST(PatternFactorTable, HandValues) {
    // The index is a bit mask choosing which x values enter q, and the entry is 1 / (1 - q). With
    // no bits set q is 0, giving 1.
    const auto t = pattern_factor_table();
    EXPECT_DOUBLE_EQ(t[0], 1.0);
    EXPECT_DOUBLE_EQ(t[1], 4.0 / 3.0);  // bit 0: x1 = 0.5, q = 0.25
    // bits 0 and 4: x1 = 0.5, x5 = -0.25: q = 0.25 + 0.0625 + 2*0.5*(-0.25)*0.5 = 0.1875
    EXPECT_DOUBLE_EQ(t[17], 1.0 / (1.0 - 0.1875));
    // bits 0 and 1 (x1 = x2 = 0.5): q = 0.5
    EXPECT_DOUBLE_EQ(t[3], 2.0);
}

TEST(RandomTypeCode, PrefixRule) {
    struct Case {
        const char* w;
        int code;
    };
    // "add_an_beesXYZ" still gives 11, while "add_an_bees_inb" has its own code 12, so the longer
    // name must be recognised before the prefix. "add_an_upgXYZ" and "add_an_exactly" show that
    // other names must match in full; unknown words give 0.
    for (auto c : {Case{"diagonal", 2}, Case{"AR(1)", 16}, Case{"add_animal", 3}, Case{"add_an_mf", -1},
                   Case{"add_an_metafounders", 14}, Case{"add_an_upg", 4}, Case{"add_an_upginb", 5},
                   Case{"add_an_upgXYZ", 0}, Case{"add_sire", 6}, Case{"par_domin", 7}, Case{"user_file", 8},
                   Case{"user_file_inv", 9}, Case{"add_an_usym", 10}, Case{"add_an_bees_inb", 12},
                   Case{"add_an_beesXYZ", 11}, Case{"add_an_bees", 11}, Case{"add_an_auto", 15},
                   Case{"add_an_exact", 15}, Case{"add_an_exactly", 0}, Case{"add_an_self", 17},
                   Case{"diagonalx", 0}, Case{"Diagonal", 0}, Case{"", 0}})
        EXPECT_EQ(random_type_code(c.w), c.code) << c.w;
}

namespace {
class LineReaders : public kx::test::ScratchDir {};
}  // namespace

TEST_F(LineReaders, CommentsAndEndOfFile) {
    write_file("l", "   # comment\n1 2 # note\n\n1.5e2 abc 12345678901234\n");
    io::OpenOpts o;
    o.status = io::Status::Old;
    std::array<i4, 5> ints{};
    std::array<std::string, 5> words;
    int n = 0;
    io::open(33, "l", o);
    // Skips the comment-only first line and cuts "# note" from the second, leaving two words.
    read_par_line(33, ints, words, n);
    EXPECT_EQ(n, 2);
    read_par_line(33, ints, words, n);
    EXPECT_EQ(n, 0);  // an empty line is no comment
    EXPECT_EQ(words[0], "");
    io::rewind(33);
    // With the last argument true the comment line is split like data: "#" and "comment".
    read_line_words(33, ints, words, n, true);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(words[1], "comment");
    read_line_words_plain(33, ints, words, n);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(words[2], "#");
    read_line_words(33, ints, words, n);
    EXPECT_EQ(n, 0);
    std::array<r4, 3> reals{};
    // Numbers are read from the first 12 characters of a word, so the 14-digit word loses its last
    // two digits; "abc" reads as 0.
    read_line_reals(33, reals, words, n);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(reals[0], 150.0f);
    EXPECT_EQ(reals[1], 0.0f);
    EXPECT_EQ(reals[2], 123456789012.0f);
    read_par_line(33, ints, words, n);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(words[0], "1.5e2");  // untouched at the end of the file
}
