// Marker text files: the stream byte reader, the layout tests, the formatted readers and the
// real-matrix writer.  Expected values are worked by hand from the line layouts.
#include <gtest/gtest.h>

#include "genomic/gfile/detail/gfile_io.hpp"
#include "genomic/gfile/gfile.hpp"
#include "fixtures/gfile_test_util.hpp"
#include "util/io.hpp"

using namespace kx;
using namespace kx::gfile;
using kx::test::put_file;

using Dir = kx::test::FileDir;

TEST(GfileStream, DigitsOnly) {
    // The length has to match the text as well: 5 is too long for four digits, and 4 does not
    // excuse the trailing space in the third case. Empty text with length 0 passes.
    EXPECT_TRUE(digits_only("0123", 4));
    EXPECT_FALSE(digits_only("0123", 5));
    EXPECT_FALSE(digits_only("0123 ", 4));
    EXPECT_TRUE(digits_only("", 0));
    EXPECT_FALSE(digits_only("", 1));
}

TEST(GfileStream, OpenStatusesAndReopen) {
    Dir d;
    std::string a = d.put("a.txt", "xy\n"), b = d.put("b.txt", "Q"), e = d.put("e.txt", "");
    StreamReader r;
    i4 st = 9;
    stream_reader_open(r, a, 4, st);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(stream_reader_next_byte(r, st), 'x');
    // A missing file leaves the open reader readable.
    stream_reader_open(r, d.file("missing"), 4, st);
    EXPECT_EQ(st, -1);
    EXPECT_EQ(stream_reader_next_byte(r, st), 'y');
    // A new file: its first byte, never the old buffer.
    stream_reader_open(r, b, 4, st);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(stream_reader_next_byte(r, st), 'Q');
    // The file holds one byte, so the next read reports the end with -1.
    stream_reader_next_byte(r, st);
    EXPECT_EQ(st, -1);
    // An empty file has its own status, -2. Unlike a missing file, it leaves the reader closed,
    // with channel 0.
    stream_reader_open(r, e, 4, st);
    EXPECT_EQ(st, -2);
    EXPECT_EQ(r.channel, 0);
    stream_reader_next_byte(r, st);
    EXPECT_EQ(st, -1);  // closed reader: end of file
    // Buffer size 0: open succeeds, first byte reports -1.
    stream_reader_open(r, a, 0, st);
    ASSERT_EQ(st, 0);
    stream_reader_next_byte(r, st);
    EXPECT_EQ(st, -1);
    // A byte above 127 reads negative.
    std::string h = d.put("h.bin", std::string(1, '\xC8'));
    stream_reader_open(r, h, 8, st);
    // Byte 0xC8 is 200, which as a signed 8-bit value is 200 - 256 = -56.
    EXPECT_EQ(stream_reader_next_byte(r, st), static_cast<i1>(-56));
}

TEST(GfileStream, ReadFieldCases) {
    Dir d;
    struct Case {
        std::string text;
        i4 skip, count, status;
        std::vector<i1> want;  // leading values that must be set
    } cases[] = {
        {"ab 0120\n", 3, 4, 0, {0, 1, 2, 0}},
        {"ab 0120\n", 3, 5, 1, {0, 1, 2, 0}},
        {"ab 01a0\n", 3, 4, 2, {0, 1}},
        {"ab 0120", 3, 4, 0, {0, 1, 2, 0}},           // field ends at the end of the file
        {"ab 0\r\n", 3, 2, 1, {0}},                   // CR inside the field
        {"a\r0120\n", 3, 1, 1, {}},                   // CR inside the skipped bytes
        {"ab", 3, 1, -1, {}},                         // file ends in the skip
        {"ab 345999\n", 3, 3, 0, {5, 5, 5}},          // 3,4,5 -> missing, rest of line skipped
    };
    for (const auto& c : cases) {
        // The result must not depend on where the buffer ends: size 1 refills at each byte, 3
        // splits the fields, and 1000 holds the whole file at once.
        for (i4 bs : {1, 3, 1000}) {
            const bool open_end = c.text.back() != '\n';  // nothing may follow these
            // A second line is added only after text that ends its own line; otherwise ZZ would
            // run on from the field and spoil the end-of-file cases.
            std::string f = d.put("f.txt", open_end ? c.text : c.text + "ZZ 2\n");
            StreamReader r;
            i4 st;
            stream_reader_open(r, f, bs, st);
            ASSERT_EQ(st, 0);
            // The vector is longer than any field and starts at -7, which no digit yields, so
            // unset leading values would show.
            Vec<i1> v(8, i1{-7});
            stream_reader_read_field(r, c.skip, c.count, v, st);
            EXPECT_EQ(st, c.status) << c.text << " buf " << bs;
            // After an error, the values read before it are still expected: 01a0 stops with status
            // 2 but leaves 0 and 1 in place.
            for (std::size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(v(static_cast<i8>(i) + 1), c.want[i]) << c.text;
            // Reading ZZ 2 correctly shows that the rest of the previous line was skipped,
            // including the 999 after a three-digit field.
            if (c.status == 0 && !open_end) {  // the next call starts on the next line
                stream_reader_read_field(r, 3, 1, v, st);
                EXPECT_EQ(st, 0);
                EXPECT_EQ(v(1), 2);
            }
        }
    }
    // Real twin and CR LF lines.
    std::string f = d.put("g.txt", "ab 012\r\ncd 210\r\n");
    StreamReader r;
    i4 st;
    stream_reader_open(r, f, 5, st);
    Vec<r8> x(3);
    stream_reader_read_field_real64(r, 3, 3, x, st);
    EXPECT_EQ(st, 0);
    stream_reader_read_field_real64(r, 3, 3, x, st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(x(1), 2.0);
    EXPECT_EQ(x(3), 0.0);
}

TEST(GfileStream, SkipBytesWithLineEnds) {
    Dir d;
    std::string f = d.put("s.txt", "\r\n\nabc\n");
    StreamReader r;
    i4 st;
    stream_reader_open(r, f, 2, st);
    // With the flag set, CR and LF are passed over without being counted. The two counted bytes
    // are a and b, so c comes next.
    stream_reader_skip_bytes(r, 2, st, true);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(stream_reader_next_byte(r, st), 'c');
    // Without the flag a line end stops the skip with status 1. That LF is used up, so the next
    // skip finds the end of the file.
    stream_reader_skip_bytes(r, 3, st);
    EXPECT_EQ(st, 1);
    stream_reader_skip_bytes(r, 1, st);
    EXPECT_EQ(st, -1);
}

TEST(GfileLayout, FirstLineCases) {
    struct Case {
        std::string line;
        i4 offset, width, decimals, markers;
    } cases[] = {
        {"A1 0120521", 3, 0, 0, 7},
        {"  A1   0120521", 7, 0, 0, 7},
        {"A1 X 0120521", 5, 0, 0, 7},
        {"A1 0120 5", 8, 0, 0, 1},
        {"A1 0.251.502.00", 3, 4, 2, 3},
        {"A1 -0.25+1.50-2.00", 3, 5, 2, 3},
        {"A1 12.34", 0, 0, 0, 0},
        {"A1 1.2.3.", 0, 0, 0, 0},
        {"A1 0.25-1.5", 0, 0, 0, 0},
        {"A1 01x0", 0, 0, 0, 0},
        {"A1", 0, 0, 0, 0},
        {"A1   ", 0, 0, 0, 0},
        {"", 0, 0, 0, 0},
        {"A1\t0120", 0, 0, 0, 0},
        {"A1 0120521\r", 3, 0, 0, 7},  // CR LF line end
    };
    Dir d;
    for (const auto& c : cases) {
        // The first line decides the layout; the blank line and the A2 line are there for the line
        // count, which is asked for by the second argument.
        std::string f = d.put("m.txt", c.line + "\n\nA2 0120521\n");
        TextLayout t = genotype_text_layout(f, true);
        EXPECT_EQ(t.offset, c.offset) << c.line;
        EXPECT_EQ(t.width, c.width) << c.line;
        EXPECT_EQ(t.decimals, c.decimals) << c.line;
        EXPECT_EQ(t.markers, c.markers) << c.line;
        if (c.markers > 0) { EXPECT_EQ(t.lines, 3) << c.line; }  // blank lines count
    }
    // A missing file and an empty one both give the zero layout, the same answer as a refused
    // line.
    EXPECT_EQ(genotype_text_layout(d.file("none")).offset, 0);
    EXPECT_EQ(genotype_text_layout(d.put("e", "")).markers, 0);
}

TEST(GfileLayout, ClassifyTextCodes) {
    // Code 0 is an accepted line, 1 blank text, 2 an identifier alone, 3 an identifier followed by
    // blanks only, 4 a character outside the accepted set, and 5 real values whose columns do not
    // divide evenly. In 0.25-1.5 the dots are 5 apart, but the text has 8 characters.
    struct Case {
        std::string text;
        i4 code, id_end, offset, markers, width, decimals;
        bool real;
    } cases[] = {
        {"", 1, 0, 0, 0, 0, 0, false},
        {"   ", 1, 0, 0, 0, 0, 0, false},
        {"A1", 2, 0, 0, 0, 0, 0, false},
        {"A1   ", 3, 0, 0, 0, 0, 0, false},
        {"A1 01x0", 4, 0, 0, 0, 0, 0, false},
        // The neighbours of the accepted characters '+' to '9' are refused.
        {"A1 01,0", 4, 0, 0, 0, 0, 0, false},
        {"A1 01/0", 4, 0, 0, 0, 0, 0, false},
        {"A1 01*0", 4, 0, 0, 0, 0, 0, false},
        {"A1 01:0", 4, 0, 0, 0, 0, 0, false},
        {"A1 01\xb0" "0", 4, 0, 0, 0, 0, 0, false},
        {"A1 9+-", 0, 3, 3, 3, 1, 1, false},
        {"A1 0.25-1.5", 5, 0, 0, 0, 0, 0, false},
        {"A1 0120521", 0, 3, 3, 7, 1, 1, false},
        {"A1 X 0120521", 0, 2, 5, 7, 1, 1, false},
        {"A1 0.251.502.00", 0, 3, 3, 3, 4, 2, true},
        {"A1 12.34", 0, 3, 3, 1, 5, 2, true},
        {"A1 1.2.3.", 0, 3, 3, 3, 2, 0, true},
    };
    for (const auto& c : cases) {
        // This test is wider than the layout one: 12.34 passes as one value of width 5, and 1.2.3.
        // as three of width 2 without decimals. Digit genotypes are given width 1 here, not 0.
        TextClass t = classify_genotype_text(c.text, static_cast<i4>(c.text.size()));
        EXPECT_EQ(t.code, c.code) << c.text;
        // For a refused line only the code is compared.
        if (c.code != 0) continue;
        EXPECT_EQ(t.id_end, c.id_end) << c.text;
        EXPECT_EQ(t.offset, c.offset) << c.text;
        EXPECT_EQ(t.markers, c.markers) << c.text;
        EXPECT_EQ(t.width, c.width) << c.text;
        EXPECT_EQ(t.decimals, c.decimals) << c.text;
        EXPECT_EQ(t.real, c.real) << c.text;
    }
    // The length bounds the line.
    EXPECT_EQ(classify_genotype_text("A1 0120 junk", 7).markers, 4);
}

TEST(GfileLayout, ChannelOperations) {
    Dir d;
    std::string f = d.put("w.txt", "1 2 0.5\n  1 2 0.5\n1\t2 0.5\n  AB1   0123.4x\n");
    detail::OwnedChannel ch;
    ASSERT_TRUE(ch.open_text(f));
    i4 chars = -1;
    // Each call consumes one record, so the order of these calls follows the lines of the file.
    // The leading blanks of the second line add no word, and the line with the tab is expected to
    // give 1 word and 0 characters.
    EXPECT_EQ(count_words_in_record(ch.unit(), &chars), 3);
    EXPECT_EQ(chars, 7);
    EXPECT_EQ(count_words_in_record(ch.unit()), 3);
    EXPECT_EQ(count_words_in_record(ch.unit(), &chars), 1);
    EXPECT_EQ(chars, 0);
    // The fourth line splits into 2 blanks, a 3-character identifier, 3 blanks and the 6
    // characters 0123.4. The x ends the genotype part but is counted as read, so the total is 2 +
    // 3 + 3 + 6 + 1 = 15.
    MarkerLine m = measure_marker_line(ch.unit());
    EXPECT_EQ(m.lead, 2);
    EXPECT_EQ(m.id, 3);
    EXPECT_EQ(m.gap, 3);
    EXPECT_EQ(m.genotype, 6);
    EXPECT_EQ(m.dots, 1);
    EXPECT_EQ(m.read, 15);
    LineClass lc = classify_genotype_line(ch.unit());  // rewinds: first line "1 2 0.5"
    EXPECT_EQ(lc.line_length, 7);
    EXPECT_EQ(lc.id_end, 1);
    // The gap runs from the identifier to the last word, so it takes in the middle word: a blank,
    // the 2 and a blank.
    EXPECT_EQ(lc.gap, 3);
    EXPECT_EQ(lc.nreal, 1);
    ch.close();
    // The second word of the first line is the 2, with two characters before it and length 1.
    SecondToken s = second_token_layout(f, true);
    EXPECT_EQ(s.before, 2);
    EXPECT_EQ(s.length, 1);
    EXPECT_EQ(s.lines, 4);
    EXPECT_EQ(count_file_lines(d.file("none")), 0);
}

TEST(GfileText, FormattedReaders) {
    Dir d;
    std::string f = d.put("g.txt", "A1 0125\r\nA2 2109\n");
    Mat<i1> m(2, 4);
    i4 st;
    // The numbers are the characters before the genotypes, the markers per line and the lines. The
    // first line ends in CR LF, which must not disturb the fixed columns.
    read_genotypes_int8(f, "N", "C", 3, 4, 2, m, st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(m(1, 4), 5);
    // Digits are stored as they stand: 9 stays 9, whereas the stream reader turns it into 5.
    EXPECT_EQ(m(2, 4), 9);
    Mat<r8> t(4, 2);
    // Orientation T puts markers in rows, so t(1, 2) is the first marker of A2. The letters may be
    // lower case.
    read_genotypes_real64(f, "t", "n", 3, 4, 2, t, st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(t(1, 2), 2.0);
    // Letters: orientation before mode; n = 0 reads nothing.
    read_genotypes_int8(f, "X", "Q", 3, 4, 2, m, st);
    EXPECT_EQ(st, -1);
    read_genotypes_int8(f, "N", "Q", 3, 4, 2, m, st);
    EXPECT_EQ(st, -2);
    read_genotypes_int8(d.file("none"), "N", "N", 3, 4, 2, m, st);
    EXPECT_EQ(st, -4);
    read_genotypes_int8(f, "N", "N", 3, 4, 0, m, st);
    EXPECT_EQ(st, 0);
    // Blank, short, signed columns and a missing line all name their line, in both modes.
    for (const char* mode : {"C", "N"}) {
        for (std::string bad : {"A2 01 1", "A2 012", "A2 0+12", "A2 01.2"}) {
            std::string g = d.put("b.txt", "A1 0120\n" + bad + "\n");
            read_genotypes_int8(g, "N", mode, 3, 4, 2, m, st);
            EXPECT_EQ(st, 2) << bad << mode;
        }
        read_genotypes_int8(f, "N", mode, 3, 4, 3, m, st);
        EXPECT_EQ(st, -6);  // matrix too small for 3 lines
        // With room for three lines the size check passes, and the status becomes 3, the line that
        // the two-line file lacks.
        Mat<i1> big(3, 4);
        read_genotypes_int8(f, "N", mode, 3, 4, 3, big, st);
        EXPECT_EQ(st, 3);
    }
}

TEST(GfileText, GeneContentAndWriter) {
    Dir d;
    std::string f = d.put("r.txt", "A1 -0.25+1.50-2.00\nA2  0.10 1.2515.00\n");
    Mat<r8> m(2, 3);
    i4 st;
    read_gene_content_real64(f, "N", "N", 3, 5, 2, 3, 2, m, st);
    EXPECT_EQ(st, 0);
    // The expected values pass through single precision. Those compared here are exact in it, so
    // the comparison can be exact.
    EXPECT_EQ(m(1, 1), static_cast<r8>(-0.25f));
    EXPECT_EQ(m(2, 2), static_cast<r8>(1.25f));
    EXPECT_EQ(m(2, 3), static_cast<r8>(15.0f));
    // Mode C, which the integer reader accepts, is refused here with -5, while an unknown letter
    // gives -2.
    read_gene_content_real64(f, "N", "C", 3, 5, 2, 3, 2, m, st);
    EXPECT_EQ(st, -5);
    read_gene_content_real64(f, "N", "X", 3, 5, 2, 3, 2, m, st);
    EXPECT_EQ(st, -2);
    Mat<r8> w(3, 4);
    for (i4 i = 1; i <= 3; ++i)
        for (i4 j = 1; j <= 4; ++j) w(i, j) = i + 0.25 * j;
    std::string out = kx::test::captured([&] { write_real_matrix(w, "DEBUG: Matrix M"); });
    EXPECT_EQ(out, "DEBUG: Matrix M\n 1.25 1.50 1.75 2.00\n 2.25 2.50 2.75 3.00\n 3.25 3.50 3.75 4.00\n");
    // T prints the columns of the matrix as lines, no title is written, and blanks around the
    // format are accepted. With one decimal, exact ties go to the even digit: 1.25 prints as 1.2
    // and 1.75 as 1.8.
    out = kx::test::captured([&] { write_real_matrix(w, std::nullopt, 6, " F4.1 ", "T"); });
    EXPECT_EQ(out, " 1.2 2.2 3.2\n 1.5 2.5 3.5\n 1.8 2.8 3.8\n 2.0 3.0 4.0\n");
}
