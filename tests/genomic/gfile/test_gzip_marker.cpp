// The gzip layer and marker files read through it: header test, line counts, own line
// reader, layouts, line checks, field readers and whole-file readers.  Files compressed by
// the system gzip tool (fixtures/gzip/make_gzip_fixtures.sh) and by our writer must read
// exactly like their plain twins; expected values are worked by hand from the lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <vector>

#include "genomic/gfile/gzip_marker.hpp"
#include "fixtures/gfile_test_util.hpp"
#include "util/run_files.hpp"

using namespace kx;
using namespace kx::gfile;
using Dir = kx::test::FileDir;

namespace {

std::string gz_fixture(const std::string& name) { return kx::test::fixture("gzip/" + name); }

// Compresses bytes with our writer.
std::string put_gz(Dir& d, const std::string& name, const std::string& bytes) {
    std::string p = d.file(name);
    GzStream s = 0;
    i4 st;
    gz_open(s, p, st, gzip_buffer_size(), "w6");
    EXPECT_EQ(st, 0);
    EXPECT_EQ(zlib_gzwrite(s, bytes.data(), static_cast<i4>(bytes.size())), static_cast<i4>(bytes.size()));
    gz_close(s, st);
    EXPECT_EQ(st, 0);
    return p;
}

}  // namespace

TEST(GzipLayer, HeaderTestAndVersion) {
    Dir d;
    const std::string six(6, '\0');
    struct Case {
        std::string bytes;
        i4 status;
    } cases[] = {
        {std::string("\x1F\x8B\x08\x00", 4) + six, 0},
        {std::string("\x1F\x8B\x08\x04", 4) + six, 2},
        {std::string("\x1F\x8B\x08\x08", 4) + six + "name", -2},
        {std::string("\x1F\x8B\x08\x08", 4) + six + std::string("n\0", 2), 0},
        {std::string("\x1F\x8B\x08\x02", 4) + six + "\x01", -2},
        {std::string("\x1F\x8B\x07\x00", 4) + six, 1},
        {"A1 0120\n", 1},
        {"", -2},
    };
    for (const auto& c : cases) {
        i4 st = 9;
        std::string f = d.put("h.gz", c.bytes);
        gzip_header_status(f, st);
        EXPECT_EQ(st, c.status) << c.bytes.size();
        EXPECT_EQ(is_gzip_file(f), c.status == 0);
    }
    i4 st;
    gzip_header_status(d.file("none"), st);
    EXPECT_EQ(st, -1);
    EXPECT_TRUE(is_gzip_file(gz_fixture("markers.txt.gz")));
    EXPECT_TRUE(is_gzip_file(gz_fixture("markers_named.txt.gz")));
    EXPECT_FALSE(is_gzip_file(gz_fixture("markers.txt")));
    i4 a, b, c;
    zlib_version_numbers(a, b, c);
    EXPECT_GE(a, 1);
    EXPECT_EQ(zlib_version_string().size(), 10u);
    EXPECT_NE(zlib_version_string()[0], '0');
    EXPECT_EQ(gzip_buffer_size(), 131072);
}

TEST(GzipLayer, LineCountsAreDecompressedLines) {
    Dir d;
    EXPECT_EQ(count_stream_lines(d.put("a", "a\nb\nc")), 3);
    EXPECT_EQ(count_stream_lines(d.put("b", "a\nb\n")), 2);
    EXPECT_EQ(count_stream_lines(d.put("c", "")), 0);
    EXPECT_EQ(count_stream_lines(d.file("none")), 0);
    EXPECT_EQ(count_stream_lines(put_gz(d, "a.gz", "a\nb\nc")), 3);
    EXPECT_EQ(count_stream_lines(gz_fixture("markers.txt.gz")), 5);
    EXPECT_EQ(count_stream_lines(gz_fixture("markers.txt")), 5);
}

TEST(GzipLayer, OwnLineReader) {
    Dir d;
    for (std::string f : {d.put("p.txt", "AB\r\nCDEFG\nH"), put_gz(d, "p.gz", "AB\r\nCDEFG\nH")}) {
        for (i4 bs : {1, 3, 16}) {
            GzipReadHandle h;
            i4 st = 9;
            gzip_open_for_reading(h, f, &st, bs);
            ASSERT_EQ(st, 0);
            EXPECT_EQ(h.mode, "r ");
            std::string line(4, '?');
            i4 n = -1;
            gzip_read_line(h, line, &n, &st);
            EXPECT_EQ(line, "AB  ");
            EXPECT_EQ(n, 2);
            gzip_read_line(h, line, &n, &st);  // cut at 4, rest skipped
            EXPECT_EQ(line, "CDEF");
            gzip_read_line(h, line, &n, &st);  // last line without a line feed
            EXPECT_EQ(st, 0);
            EXPECT_EQ(line, "H   ");
            gzip_read_line(h, line, &n, &st);
            EXPECT_EQ(st, 1);
            auto r = kx::test::run_captured([&] { gzip_read_line(h, line); });
            EXPECT_EQ(r.stop, "ERROR: gzip_read_line: end-of-file or other error found.");
        }
    }
    // A CR within a line is a byte of it; one before the line feed or the end is not.
    for (std::string f : {d.put("q.txt", "A\rB\r\nC\r"), put_gz(d, "q.gz", "A\rB\r\nC\r")}) {
        GzipReadHandle h;
        i4 st = 9, n = -1;
        gzip_open_for_reading(h, f, &st, 2);
        std::string line(4, '?');
        gzip_read_line(h, line, &n, &st);
        EXPECT_EQ(line, "A\rB ");
        EXPECT_EQ(n, 3);
        gzip_read_line(h, line, &n, &st);
        EXPECT_EQ(line, "C   ");
        gzip_read_line(h, line, &n, &st);
        EXPECT_EQ(st, 1);
    }
    // Two readers interleaved keep their own positions.
    GzipReadHandle h1, h2;
    i4 st;
    gzip_open_for_reading(h1, d.put("x", "1\n2\n"), &st);
    gzip_open_for_reading(h2, d.put("y", "a\nb\n"), &st);
    std::string l(1, ' ');
    gzip_read_line(h1, l, nullptr, &st);
    gzip_read_line(h2, l, nullptr, &st);
    EXPECT_EQ(l, "a");
    gzip_read_line(h1, l, nullptr, &st);
    EXPECT_EQ(l, "2");
    // A missing file: status 1, handle unchanged; without a status the run stops.
    gzip_open_for_reading(h1, d.file("none"), &st);
    EXPECT_EQ(st, 1);
    EXPECT_NE(h1.stream, 0);
    EXPECT_TRUE(kx::test::run_captured([&] { gzip_open_for_reading(h1, d.file("none")); }).stopped);
}

// A stream written is written whole, as every file the system writes: until a clean close
// the earlier file of the name keeps its content (and when the stream is not closed cleanly),
// a link at the name is written through to its target, and a name that is an input of the run,
// by a link or as read, is never opened for writing.
TEST(GzipLayer, AStreamWrittenIsWrittenWhole) {
    Dir d;
    io::forget_run_files();
    const std::string out = d.put("out.gz", "the earlier file\n");
    const auto names = [&] {
        std::vector<std::string> v;
        for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(out).parent_path()))
            v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    };
    const auto read_back = [](const std::string& f) {
        const GzStream r = zlib_gzopen(f, "r");
        std::string text(64, '\0');
        const i4 n = zlib_gzread(r, text.data(), 64);
        (void)zlib_gzclose(r);
        text.resize(static_cast<std::size_t>(std::max(n, 0)));
        return text;
    };
    GzStream s = zlib_gzopen(out, "w6");
    ASSERT_NE(s, 0);
    ASSERT_EQ(zlib_gzwrite(s, "new\n", 4), 4);
    EXPECT_EQ(kx::test::get_file(out), "the earlier file\n");  // written beside it until the close
    EXPECT_EQ(names().size(), 2u);
    ASSERT_EQ(zlib_gzclose(s), 0);
    EXPECT_EQ(read_back(out), "new\n");
    EXPECT_EQ(names(), std::vector<std::string>{"out.gz"});
    // Through a link: its target replaced, the link kept.
    std::filesystem::create_symlink("out.gz", d.file("link.gz"));
    i4 st = 9;
    gz_open(s, d.file("link.gz"), st, gzip_buffer_size(), "w1");
    ASSERT_EQ(st, 0);
    ASSERT_EQ(zlib_gzwrite(s, "linked\n", 7), 7);
    gz_close(s, st);
    EXPECT_EQ(st, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(d.file("link.gz")));
    EXPECT_EQ(read_back(out), "linked\n");
    // An input of the run, by its name or through a link, is no output (a file the run wrote
    // and reads back, as out.gz above, is its own).
    const std::string in = d.put("in.gz", "an input\n");
    EXPECT_EQ(read_back(in), "an input\n");
    std::filesystem::create_symlink("in.gz", d.file("inlink.gz"));
    for (const std::string name : {"in.gz", "inlink.gz"}) {
        gz_open(s, d.file(name), st, gzip_buffer_size(), "w6");
        EXPECT_EQ(st, -3) << name;
        EXPECT_EQ(s, 0) << name;
    }
    EXPECT_EQ(kx::test::get_file(in), "an input\n");
    // Appending would change a file in place: not offered.
    EXPECT_EQ(zlib_gzopen(d.file("other.gz"), "a"), 0);
    EXPECT_FALSE(std::filesystem::exists(d.file("other.gz")));
    io::forget_run_files();
}

TEST(GzipMarker, Layouts) {
    struct Case {
        std::string line;
        i4 id_end, offset, markers, width, decimals;
    } cases[] = {
        {"A1 0120521", 3, 3, 7, 0, 0},
        {"  A1   0120521", 7, 7, 7, 0, 0},
        {"A1 X 0120521", 2, 5, 7, 0, 0},
        {"A1 01x0", 3, 3, 4, 0, 0},
        {"A1 0.251.502.00", 3, 3, 3, 4, 2},
        {"A1 -0.25+1.50-2.00", 3, 3, 3, 5, 2},
        {"A1 12.34", 0, 0, 0, 0, 0},
        {"A1 1.2.3.", 0, 0, 0, 0, 0},
        {"A1 0.251.50x.00", 0, 0, 0, 0, 0},
        {"A1\t0120", 0, 0, 0, 0, 0},
        {"A1", 0, 0, 0, 0, 0},
        {"A1 0120521\r", 3, 3, 7, 0, 0},
    };
    Dir d;
    for (const auto& c : cases)
        for (bool gz : {false, true})
            for (i4 skip : {0, 1}) {
                std::string body = (skip ? std::string("# header line\n") : std::string()) + c.line + "\nA2 0\n";
                std::string f = gz ? put_gz(d, "l.gz", body) : d.put("l.txt", body);
                GzLayout t = gz_text_layout(f, true, skip);
                EXPECT_EQ(t.id_end, c.id_end) << c.line << gz;
                EXPECT_EQ(t.offset, c.offset) << c.line << gz;
                EXPECT_EQ(t.markers, c.markers) << c.line << gz;
                EXPECT_EQ(t.width, c.width) << c.line << gz;
                EXPECT_EQ(t.decimals, c.decimals) << c.line << gz;
                if (c.markers > 0) { EXPECT_EQ(t.lines, 2 + skip) << c.line; }
            }
    i4 st;
    GzStream s = 123;
    gz_open(s, d.file("none"), st);
    EXPECT_EQ(st, -1);
    gz_open(s, d.put("e", ""), st);
    EXPECT_EQ(st, -2);
    EXPECT_EQ(gz_text_layout(gz_fixture("markers_named.txt.gz"), true, 1).offset, 4);
}

TEST(GzipMarker, LineChecks) {
    struct Case {
        std::string line;
        i4 status, nonblank;
    } cases[] = {
        {"A1 0120521\n", 0, 0},
        {"A1 0120521 X\n", 0, 1},
        {"A1 0120521\r\n", 0, 0},
        {"A1 01205a1\n", 4, 0},
        {"A1 0 20521\n", 4, 0},
        {"A10120521\n", 2, 0},
        {"   0120521\n", 1, 0},
        {"A1\n", -1, 0},
        {"A1 01205", 6, 0},
        {"", -255, 0},
    };
    Dir d;
    for (const auto& c : cases) {
        std::string f = put_gz(d, "c.gz", c.line);  // compressed, even empty data has bytes
        GzStream s = 0;
        i4 st;
        gz_open(s, f, st);
        ASSERT_EQ(st, 0);
        i4 words, nb;
        bool eof;
        gz_read_marker_line(s, 3, 7, words, nb, eof, st);
        EXPECT_EQ(st, c.status) << c.line;
        EXPECT_EQ(nb, c.nonblank) << c.line;
        EXPECT_EQ(eof, c.status == -255);
        gz_close(s, st);
    }
    std::string r = put_gz(d, "r.gz", "A1 0.251.502.00\nA1 0.25x.502.00 Z\nA1 -0.25+1.50-2.00\n");
    GzStream s = 0;
    i4 st, words, nb;
    bool eof;
    gz_open(s, r, st);
    gz_read_gene_content_line(s, 3, 4, 2, 3, words, nb, eof, st);
    EXPECT_EQ(st, 0);
    gz_read_gene_content_line(s, 3, 4, 2, 3, words, nb, eof, st);
    EXPECT_EQ(st, 5);
    EXPECT_EQ(nb, 1);  // the failing line is read to its end
    gz_read_gene_content_line(s, 3, 5, 2, 3, words, nb, eof, st);
    EXPECT_EQ(st, 0);
    gz_close(s, st);
    // Whatever a line's status, the next check reads the next line: a bad character, a string
    // cut short by CR LF, a line ending in the ID part, then a good line and the end.
    gz_open(s, put_gz(d, "m.gz", "A1 01X0521 7\nA1 012\r\nA1\nA1 0120521\n"), st);
    for (const i4 want : {4, 6, -1, 0, -255}) {
        gz_read_marker_line(s, 3, 7, words, nb, eof, st);
        EXPECT_EQ(st, want);
    }
    EXPECT_TRUE(eof);
    gz_close(s, st);
    EXPECT_TRUE(gz_check_marker_file(gz_fixture("markers.txt.gz"), 4, 7, 1));
    i4 lines, second, last;
    gz_scan_marker_file(gz_fixture("markers.txt"), 4, 7, lines, second, last, 0);
    // The header fails with 4 and is read to its line feed, so the next check starts at the
    // next line: five lines, 4 the last status.
    EXPECT_EQ(lines, 5);
    EXPECT_EQ(last, 4);
    EXPECT_TRUE(gz_check_gene_content_file(gz_fixture("reals.txt.gz"), 3, 5, 2, 3));
}

TEST(GzipMarker, FieldReaders) {
    Dir d;
    std::string f = put_gz(d, "f.gz", "A1 0120591\nA1 -0.25+1.50-2.00\n  A1  0120521\n123\n 7 -8 x9 \r\nA2 01");
    GzStream s = 0;
    i4 st = 0;
    gz_open(s, f, st);
    std::string id(4, '?');
    i1 v[7];
    gz_read_genotype_string(s, 3, 7, id, v, st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(id, "A1  ");
    EXPECT_EQ(std::vector<i1>(v, v + 7), (std::vector<i1>{0, 1, 2, 0, 5, 5, 1}));
    r8 x[3];
    gz_read_gene_content_string(s, 3, 5, 2, 3, id, x, st);
    EXPECT_EQ(st, 0);
    EXPECT_DOUBLE_EQ(x[0], -0.25);
    EXPECT_DOUBLE_EQ(x[1], 1.5);
    EXPECT_DOUBLE_EQ(x[2], -2.0);
    std::string idf(6, '?');
    gz_read_id_field(s, 6, idf, st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(idf, "A1    ");
    i4 value, found;
    std::string text(8, ' ');
    gz_read_integer_id(s, value, text, found, st);
    EXPECT_EQ(value, 123);
    EXPECT_EQ(found, 1);
    Vec<i4> ints(4);
    std::vector<std::string> words(4, std::string(3, ' '));
    i4 count;
    gz_read_integer_words(s, ints, words, count, st);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(ints(1), 7);
    EXPECT_EQ(ints(2), -8);
    EXPECT_EQ(ints(3), 0);
    st = 0;
    gz_read_genotype_string(s, 3, 7, id, v, st);
    EXPECT_EQ(st, -3);  // short genotype string detected
    gz_close(s, st);
}

TEST(GzipMarker, WholeFileReaders) {
    Dir d;
    const std::string text = "A1 0125\nA2 0125\n";
    for (std::string f : {d.put("w.txt", text), put_gz(d, "w.gz", text)}) {
        Mat<r8> x(2, 4, -1.0);
        i4 st;
        gz_read_genotypes_real64(f, "N", "N", 3, 4, 2, x, st);
        EXPECT_EQ(st, 0);
        for (i4 i = 1; i <= 2; ++i) {
            EXPECT_EQ(x(i, 1), 0.0);
            EXPECT_EQ(x(i, 3), 2.0);
            EXPECT_EQ(x(i, 4), 5.0);
        }
        gz_read_genotypes_real64(f, "N", "N", 3, 4, 3, x, st);
        EXPECT_EQ(st, -6);  // matrix too small for three lines
        Mat<r8> y(3, 4);
        gz_read_genotypes_real64(f, "N", "N", 3, 4, 3, y, st);
        EXPECT_EQ(st, 3);
        gz_read_genotypes_real64(f, "X", "N", 3, 4, 2, x, st);
        EXPECT_EQ(st, -1);
        gz_read_genotypes_real64(f, "N", "X", 3, 4, 2, x, st);
        EXPECT_EQ(st, -2);
    }
    std::string bad = put_gz(d, "b.gz", "A1 0135\nA2 01x5\n");
    Mat<r8> x(2, 4);
    Mat<i1> b(4, 2);
    i4 st;
    gz_read_genotypes_real64(bad, "N", "C", 3, 4, 2, x, st);
    EXPECT_EQ(st, 2);
    EXPECT_EQ(x(1, 3), 3.0);
    gz_read_genotypes_real64(bad, "N", "N", 3, 4, 2, x, st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(x(1, 3), 5.0);
    EXPECT_EQ(x(2, 3), 5.0);  // x reads as missing
    gz_read_genotypes_int8(bad, "T", "N", 3, 4, 2, b, st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(b(3, 1), 3);
    EXPECT_EQ(b(3, 2), 5);
    gz_read_genotypes_int8(bad, "T", "C", 3, 4, 2, b, st);
    EXPECT_EQ(st, 2);
    // Packed readers: orientation N first, rows, selection.
    Mat<u4> p(1, 2, 0u);
    gz_read_genotypes_pack32(d.file("none"), "N", "Q", 3, 4, 2, p, st);
    EXPECT_EQ(st, -5);
    gz_read_genotypes_pack32(d.file("none"), "T", "N", 3, 4, 2, p, st);
    EXPECT_EQ(st, -4);
    std::string l17 = put_gz(d, "p.gz", "A1 01201201201201202\nA2 00000000000000001\n");
    gz_read_genotypes_pack32(l17, "T", "N", 3, 17, 2, p, st);
    EXPECT_EQ(st, -6);
    Mat<u4> q(2, 2, 0u);
    gz_read_genotypes_pack32(l17, "T", "N", 3, 17, 2, q, st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(q(2, 1), 1u);  // marker 17 = "2" -> code 1 in the lowest bits of word 2
    EXPECT_EQ(q(2, 2), 3u);
    EXPECT_EQ(q(1, 2), 0xAAAAAAAAu);  // sixteen "0" -> code 2
    Mat<u4> r(2, 2, 0u);
    Vec<i4> sel{2, 1};
    gz_read_genotypes_pack32_sel(l17, "T", "C", 3, 17, 2, sel, r, st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(r(1, 1), q(1, 2));
    EXPECT_EQ(r(2, 2), q(2, 1));
    Vec<i4> out{1, 3};
    gz_read_genotypes_pack32_sel(l17, "T", "N", 3, 17, 2, out, r, st);
    EXPECT_EQ(st, 2);
    Mat<u8> p64(1, 2);
    gz_read_genotypes_pack64(l17, "T", "N", 3, 17, 2, p64, st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(p64(1, 1), static_cast<u8>(q(1, 1)) | static_cast<u8>(q(2, 1)) << 32);
    // A header skipped, CR LF lines: the gzip tool's files equal the plain twin.
    Mat<i1> plain(4, 7), zipped(4, 7), named(4, 7);
    gz_read_genotypes_int8(gz_fixture("markers.txt"), "N", "C", 4, 7, 4, plain, st, 1);
    EXPECT_EQ(st, 0);
    gz_read_genotypes_int8(gz_fixture("markers.txt.gz"), "N", "C", 4, 7, 4, zipped, st, 1);
    EXPECT_EQ(st, 0);
    gz_read_genotypes_int8(gz_fixture("markers_named.txt.gz"), "N", "C", 4, 7, 4, named, st, 1);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(plain, zipped);
    EXPECT_EQ(plain, named);
    EXPECT_EQ(plain(2, 5), 3);
    EXPECT_EQ(plain(4, 7), 5);
    Mat<r8> g1(2, 3), g2(2, 3);
    gz_read_gene_content_real64(gz_fixture("reals.txt"), "N", "N", 3, 5, 2, 3, 2, g1, st);
    EXPECT_EQ(st, 0);
    gz_read_gene_content_real64(gz_fixture("reals.txt.gz"), "N", "C", 3, 5, 2, 3, 2, g2, st);
    EXPECT_EQ(st, 1);  // -0.25 is out of 0..5 in character mode
    gz_read_gene_content_real64(gz_fixture("reals.txt.gz"), "N", "N", 3, 5, 2, 3, 2, g2, st);
    EXPECT_EQ(g1, g2);
    EXPECT_DOUBLE_EQ(g1(2, 3), 12.0);
}

// A genotype string one character short must not swallow the line feed (read as a missing
// genotype) and then the next line: every reader, in both modes, names the short line.
TEST(GzipMarker, ShortLineIsReportedWithItsNumber) {
    Dir d;
    struct Case {
        std::string text;
        i4 line;
    } cases[] = {
        {"A1 012\nA2 0125\nA3 0000\n", 1},      // line feed inside line 1's string
        {"A1 0125\nA2 012\nA3 0000\n", 2},      // the same in line 2
        {"A1 0125\r\nA2 012\r\nA3 0000\r\n", 2},  // carriage return inside line 2's string
        {"A1 0125\nA2 012", 2},                 // the data ends inside line 2's string
    };
    for (const auto& c : cases) {
        for (std::string f : {d.put("s.txt", c.text), put_gz(d, "s.gz", c.text)}) {
            for (const char* mode : {"N", "C"}) {
                SCOPED_TRACE(c.text + " mode " + mode);
                i4 st = 99;
                Mat<u4> p(1, 2, 0u);
                gz_read_genotypes_pack32(f, "T", mode, 3, 4, 2, p, st);
                EXPECT_EQ(st, c.line);
                Mat<u8> p64(1, 2, 0u);
                gz_read_genotypes_pack64(f, "T", mode, 3, 4, 2, p64, st);
                EXPECT_EQ(st, c.line);
                Vec<i4> sel{2, 1};
                gz_read_genotypes_pack32_sel(f, "T", mode, 3, 4, 2, sel, p, st);
                EXPECT_EQ(st, c.line);
                Mat<r8> x(2, 4);
                gz_read_genotypes_real64(f, "N", mode, 3, 4, 2, x, st);
                EXPECT_EQ(st, c.line);
                Mat<i1> b(4, 2);
                gz_read_genotypes_int8(f, "T", mode, 3, 4, 2, b, st);
                EXPECT_EQ(st, c.line);
            }
        }
    }
    // Real gene contents: W = 4, Dec = 2, n = 2; line 1 holds one value and a line feed.
    std::string g = d.put("g.txt", "A1 0.25\nA2 0.251.50\nA3 1.001.00\n");
    for (const char* mode : {"N", "C"}) {
        Mat<r8> x(2, 2);
        i4 st = 99;
        gz_read_gene_content_real64(g, "N", mode, 3, 4, 2, 2, 2, x, st);
        EXPECT_EQ(st, 1) << mode;
    }
    // The string reader of one line refuses a string that holds the line's end.
    std::string f = put_gz(d, "r.gz", "A1 012\nA2 0125\n");
    GzStream s = 0;
    i4 st = 0;
    gz_open(s, f, st);
    std::string id(3, ' ');
    i1 v[4];
    gz_read_genotype_string(s, 3, 4, id, v, st);
    EXPECT_EQ(st, -3);
    gz_close(s, st);
}

// A corrupt gzip stream is a zlib error, named with its file, never a valid file or a bad
// line: a stream cut short (the data end mid-way) and a stream whose CRC does not match.
TEST(GzipMarker, CorruptStreamIsAZlibError) {
    Dir d;
    std::string text;
    std::mt19937 g(5);
    for (int i = 1; i <= 400; ++i) {
        text.append("A").append(std::to_string(1000 + i)).append(" ");
        for (int j = 0; j < 120; ++j) text += static_cast<char>('0' + g() % 3);
        text += "\n";
    }
    const std::string good = put_gz(d, "good.gz", text);
    const std::string bytes = kx::test::slurp(good);
    std::string crc = bytes;
    crc[crc.size() - 8] = static_cast<char>(crc[crc.size() - 8] ^ 0x5A);  // first byte of the CRC32
    const std::string cut_file = d.put("cut.gz", bytes.substr(0, bytes.size() / 2));
    const std::string crc_file = d.put("crc.gz", crc);
    i4 lines, second, last;
    gz_scan_marker_file(good, 6, 120, lines, second, last);
    ASSERT_EQ(last, 0);
    ASSERT_EQ(lines, 400);
    for (const std::string& f : {cut_file, crc_file}) {
        SCOPED_TRACE(f);
        bool ok = true;
        std::string out = kx::test::captured([&] { ok = gz_check_marker_file(f, 6, 120); });
        EXPECT_FALSE(ok);
        EXPECT_NE(out.find("ERROR: zlib error in file \"" + f + "\""), std::string::npos) << out;
        out = kx::test::captured([&] { gz_scan_marker_file(f, 6, 120, lines, second, last); });
        EXPECT_EQ(last, -8);
        EXPECT_NE(out.find(f), std::string::npos);
        Mat<u4> p(8, 401, 0u);
        i4 st = 0;
        out = kx::test::captured([&] { gz_read_genotypes_pack32(f, "T", "N", 6, 120, 401, p, st); });
        EXPECT_EQ(st, -8);  // not a bad line
        EXPECT_NE(out.find(f), std::string::npos);
    }
    // A clean file read to its end is no error.
    Mat<u4> p(8, 400, 0u);
    i4 st = -9;
    EXPECT_EQ(kx::test::captured([&] { gz_read_genotypes_pack32(good, "T", "N", 6, 120, 400, p, st); }), "");
    EXPECT_EQ(st, 0);
}
