// Pedigree text pre-reads and the field splitter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/kx_test.hpp"
#include "pedigree/ped_text.hpp"
#include "util/io.hpp"

namespace {

using kx::i4;
using kx::test::captured;

// The tests write and open their files by bare names such as p.txt, so they depend on the scratch
// directory of the base class.
class PedText : public kx::test::ScratchDir {};

const std::vector<i4> k123{1, 2, 3};

// The starting values 99 and -7 are ones the readers are not expected to return, so an output left
// unset shows up in the checks.
struct Quick {
    i4 status = 99, lines = -7, result = -7;
    std::string out;
};

// Runs one of the two readers and gathers its outputs with the printed text. The meaning of result
// depends on the form: the widest ID in characters for the character form, the largest ID for the
// integer form.
Quick quick(const std::string& file, const std::vector<i4>& pos, bool integer, i4 screen = 1) {
    Quick q;
    q.out = captured([&] {
        if (integer)
            kx::pedigree::qc_pedigree_parse_text_quick_integer(file, pos, q.result, q.lines, screen, q.status);
        else
            kx::ped::qc_pedigree_parse_text_quick(file, pos, q.result, q.lines, screen, q.status);
    });
    return q;
}

// The status is 0 or the number of the line that stopped the reading, and that line is included in
// the count. The width covers the three chosen fields, not just the animal: with positions 2 3 1,
// "xx A BBB" gives 3 from BBB. A line with too few fields adds nothing, so the tab case, which is
// one single field, ends with width 0.
TEST_F(PedText, CharacterFormCases) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<i4> pos;
        i4 status, lines, width;
    };
    const std::vector<Case> cases = {
        {"empty file", "", k123, 0, 0, 0},
        {"widest id on line 1 wins", "LONGANIMAL01 S D\nA B C\nE F G\n", k123, 0, 3, 12},
        {"blank line has no field", "A S D\n   \nB S D\n", k123, 2, 2, 1},
        {"tabs are part of a field", "A\tS\tD\n", k123, 1, 1, 0},
        {"positions 2 3 1", "xx A BBB\n", {2, 3, 1}, 0, 1, 3},
        {"positions 1 2 5 need five fields", "A S D 0 1\nB S D 0\n", {1, 2, 5}, 2, 2, 1},
        {"further fields ignored", "A S D VERYLONGEXTRAFIELD\n", k123, 0, 1, 1},
        {"no final line end", "AB S D", k123, 0, 1, 2},
    };
    for (const auto& c : cases) {
        write_file("p.txt", c.text);
        const Quick q = quick("p.txt", c.pos, false);
        EXPECT_EQ(q.status, c.status) << c.name;
        EXPECT_EQ(q.lines, c.lines) << c.name;
        EXPECT_EQ(q.result, c.width) << c.name;
    }
}

TEST_F(PedText, MessagesOfTheCharacterForm) {
    write_file("p.txt", "AA S D\nB S\n");
    const Quick q = quick("p.txt", k123, false);
    EXPECT_EQ(q.out,
              "   pedigree file = p.txt\n"
              "   [Error]   Line         2: too few number of fields = 2\n"
              "   maximum width of ID = 2\n");
    // A screen value of 0 turns off the text only; the fault is still returned in the status.
    const Quick silent = quick("p.txt", k123, false, 0);
    EXPECT_EQ(silent.out, "");
    EXPECT_EQ(silent.status, 2);
}

TEST_F(PedText, BadPositionsAndMissingFile) {
    write_file("p.txt", "A S D\n");
    // Position 0 is refused although the file exists, and the line count is not even reset. A file
    // that can't be found gives -1 instead, with the result set to 0. Neither prints anything,
    // even with screen on, so the caller has to look at the status.
    Quick q = quick("p.txt", {1, 0, 3}, false);
    EXPECT_EQ(q.status, -2);
    EXPECT_EQ(q.out, "");
    EXPECT_EQ(q.lines, -7);  // unchanged
    q = quick("nofile.txt", k123, false);
    EXPECT_EQ(q.status, -1);
    EXPECT_EQ(q.result, 0);
    EXPECT_EQ(q.out, "");
}

TEST_F(PedText, IntegerForm) {
    write_file("p.txt", "12 0 -5\n3 1 2\n");
    // Zero and negative parent codes count as integers, so -5 raises no error and 12 remains the
    // largest ID.
    Quick q = quick("p.txt", k123, true);
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.lines, 2);
    EXPECT_EQ(q.result, 12);

    // A non-integer sire on line 4 is reported with its text; reading goes on, so a larger ID
    // on line 5 still counts and the status is the last faulty line.
    write_file("p.txt", "1 0 0\n2 0 0\n3 1 2\n4 X 2\n40 3 4\n6 Y 0\n");
    q = quick("p.txt", k123, true);
    EXPECT_EQ(q.status, 6);
    EXPECT_EQ(q.lines, 6);
    EXPECT_EQ(q.result, 40);
    // The message gives the number of digits in the largest ID, 2 for 40, whereas the result holds
    // 40 itself.
    EXPECT_EQ(q.out,
              "   pedigree file = p.txt\n"
              "   [Error]   Line         4: non integer ID = X\n"
              "   [Error]   Line         6: non integer ID = Y\n"
              "   maximum width of ID = 2\n");

    write_file("p.txt", "");
    q = quick("p.txt", k123, true);
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.lines, 0);
    EXPECT_EQ(q.result, 0);

    // Too few fields still stops at once; values larger than 32 bits are not integers.
    write_file("p.txt", "1 0 0\n2 0\n9 0 0\n");
    q = quick("p.txt", k123, true);
    EXPECT_EQ(q.status, 2);
    EXPECT_EQ(q.result, 1);
    write_file("p.txt", "4294967296 0 0\n");
    EXPECT_EQ(quick("p.txt", k123, true).status, 1);
}

TEST_F(PedText, IntegerFormOnAFileAlreadyOpen) {
    write_file("p.txt", "1 0 0\n2 0 0\n7 1 2\n");
    const int u = kx::io::open_new("p.txt", {kx::io::Status::Old});
    std::string line;
    ASSERT_EQ(kx::io::read_line(u, line), kx::io::ReadStatus::Ok);
    ASSERT_EQ(kx::io::read_line(u, line), kx::io::ReadStatus::Ok);
    const Quick q = quick("p.txt", k123, true, 0);
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.lines, 3);  // read from its first line
    EXPECT_EQ(q.result, 7);
    EXPECT_TRUE(kx::io::is_open(u));  // left open, at its end
    EXPECT_EQ(kx::io::read_line(u, line), kx::io::ReadStatus::End);
    kx::io::close(u);
}

TEST_F(PedText, LogChannelGetsTheSameLinesFirst) {
    write_file("p.txt", "A S D\n");
    const int log = kx::io::open_new("log.txt", {kx::io::Status::Replace});
    i4 st = 0, lines = 0, width = 0;
    const std::string out =
        captured([&] { kx::ped::qc_pedigree_parse_text_quick("p.txt", k123, width, lines, 0, st, log); });
    // The log is closed before its file is read back, so that text still held in a buffer reaches
    // the file.
    kx::io::close(log);
    EXPECT_EQ(out, "");
    EXPECT_EQ(kx::test::slurp("log.txt"), "   pedigree file = p.txt\n   maximum width of ID = 1\n");
}

TEST(PedTextFields, SplitAndWidths) {
    std::vector<std::string> f(4, "old");
    i4 n = -1;
    // Empty pieces between delimiters are dropped: ",a,,b" gives two fields, not four.
    kx::ped::qc_split_fields(",a,,b", n, f, ",");
    EXPECT_EQ(n, 2);
    EXPECT_EQ(f[0], "a");
    EXPECT_EQ(f[1], "b");
    EXPECT_EQ(f[2], "old");  // later elements keep their contents
    std::vector<std::string> three(3);
    // The size of the vector limits the count: five words into three elements give n = 3, and the
    // rest of the line is ignored.
    kx::ped::qc_split_fields("  one two three four five", n, three);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(three[2], "three");
    kx::ped::qc_split_fields("    ", n, three);
    EXPECT_EQ(n, 0);

    std::vector<i4> w(4, 9);
    kx::ped::qc_field_widths(" ab  c\tdd  e", n, w);
    EXPECT_EQ(n, 3);
    // A tab does not separate fields here, so "c", the tab and "dd" form one field of width 4.
    // Unlike the splitter, this function sets the elements past the last field to 0.
    EXPECT_EQ(w, (std::vector<i4>{2, 4, 1, 0}));
}

}  // namespace
