// Packed genotype files and the marker text readers into packed words.  Expected words are
// built in the test from the code table (0 -> 2, 1 -> 3, 2 -> 1, 3/4/5 -> 0) and the bit
// positions of the layout, one marker at a time.
#include <gtest/gtest.h>

#include <random>

#include "genomic/gfile/gfile.hpp"
#include "common/fuzz_seed.hpp"
#include "fixtures/gfile_test_util.hpp"

using namespace kx;
using namespace kx::gfile;
using Dir = kx::test::FileDir;

namespace {

// Builds the words independently of the readers under test. All strings must be as long as the
// first and not empty, and hold only the digits 0 to 5, since a digit indexes the code table.
template <class W>
Mat<W> expected_words(const std::vector<std::string>& strings) {
    // Two bits per marker make 16 markers in a 32-bit word and 32 in a 64-bit one.
    const i4 k = static_cast<i4>(sizeof(W) * 4);
    const i4 e = static_cast<i4>(strings[0].size());
    // The row count rounds up: 17 markers need (17 - 1) / 16 + 1 = 2 words of 32 bits, but one of
    // 64.
    Mat<W> m((e - 1) / k + 1, static_cast<i8>(strings.size()), W{0});
    for (std::size_t a = 0; a < strings.size(); ++a)
        for (i4 j = 1; j <= e; ++j) {
            const int code[] = {2, 3, 1, 0, 0, 0};
            W c = static_cast<W>(code[strings[a][j - 1] - '0']);
            // Marker 1 takes the lowest bits. Marker 17 in 32-bit words goes to row 2 with shift
            // 0.
            m((j - 1) / k + 1, static_cast<i8>(a) + 1) |= c << (2 * ((j - 1) % k));
        }
    return m;
}

std::vector<std::string> random_strings(i4 animals, i4 e, unsigned seed) {
    std::mt19937 g(seed);
    std::vector<std::string> s(static_cast<std::size_t>(animals), std::string(static_cast<std::size_t>(e), '0'));
    // The remainder by 6 keeps the digits within 0 to 5, the range the code table covers.
    for (auto& x : s)
        for (auto& ch : x) ch = static_cast<char>('0' + g() % 6);
    return s;
}

std::string marker_file(const std::vector<std::string>& s, const std::string& eol = "\n") {
    std::string t;
    // Starting at 100 keeps the number at three digits for up to 900 animals, so the genotypes
    // start after the same 7 characters on all lines.
    for (std::size_t i = 0; i < s.size(); ++i) t += "ID" + std::to_string(100 + i) + "  " + s[i] + eol;
    return t;
}

}  // namespace

TEST(GfilePacked, FileRoundTripAndSizes) {
    Dir d;
    auto s = random_strings(5, 17, kx::test::test_seed("GfilePacked"));
    Mat<u4> m = expected_words<u4>(s);
    std::string f = d.file("p.bin");
    i4 st;
    write_packed_genotype_file32(f, 17, m, st);
    ASSERT_EQ(st, 0);
    kx::test::keep_seed("fuzz_packed_genotypes", "five_animals_17_markers", f);
    // The file stores whole bytes per animal, not whole words: 17 markers take 5 bytes, and 5
    // animals make 25.
    EXPECT_EQ(kx::test::get_file(f).size(), 25u);
    // Starting with all bits set shows that the reader also clears the unused bits after marker
    // 17.
    Mat<u4> back(2, 5, 0xFFFFFFFFu);
    read_packed_genotype_file32(f, 17, back, st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(back, m);
    Mat<u8> wide(1, 6, ~0ull);
    read_packed_genotype_file64(f, 17, wide, st);
    EXPECT_EQ(st, 0);
    Mat<u8> w64 = expected_words<u8>(s), want64(1, 6, ~0ull);
    // The file has 5 animals and the matrix 6 columns; the extra column must keep its ones.
    for (i4 a = 1; a <= 5; ++a) want64(1, a) = w64(1, a);
    EXPECT_EQ(wide, want64);  // column 6 untouched
    // The 64-bit writer gives the same bytes.
    write_packed_genotype_file64(d.file("q.bin"), 17, expected_words<u8>(s), st);
    EXPECT_EQ(kx::test::get_file(d.file("q.bin")), kx::test::get_file(f));
    // Size, shape and open statuses.
    d.put("bad.bin", std::string(26, '\0'));
    read_packed_genotype_file32(d.file("bad.bin"), 17, back, st);
    EXPECT_EQ(st, -1);
    // Both shapes give -2: this one lacks a column for the fifth animal, and the next lacks the
    // second row that marker 17 needs.
    Mat<u4> narrow(2, 4);
    read_packed_genotype_file32(f, 17, narrow, st);
    EXPECT_EQ(st, -2);
    Mat<u4> shallow(1, 5);
    read_packed_genotype_file32(f, 17, shallow, st);
    EXPECT_EQ(st, -2);
    read_packed_genotype_file32(d.file("none"), 4, back, st);
    EXPECT_EQ(st, 2);
    // An empty file counts as zero animals and is no error, unlike a missing one.
    read_packed_genotype_file32(d.put("empty", ""), 17, back, st);
    EXPECT_EQ(st, 0);
    // Over an existing longer file the result is exactly A x B bytes.
    d.put("long.bin", std::string(100, 'x'));
    write_packed_genotype_file32(d.file("long.bin"), 17, m, st);
    EXPECT_EQ(kx::test::get_file(d.file("long.bin")).size(), 25u);
}

TEST(GfilePacked, TextReadersAgree) {
    Dir d;
    // The lengths sit on and just past the word limits of 16 and 32 markers, where an index or
    // shift that is off by one would show.
    for (i4 e : {1, 16, 17, 32, 33, 70}) {
        auto s = random_strings(4, e, kx::test::test_seed("GfilePacked") + static_cast<unsigned>(e));
        // With "\r\n" the carriage return follows the last marker directly and must not be taken
        // for a genotype.
        for (std::string eol : {"\n", "\r\n"}) {
            std::string f = d.put("g.txt", marker_file(s, eol));
            const i4 c = 7;
            Mat<u4> want = expected_words<u4>(s);
            Mat<u8> want64 = expected_words<u8>(s);
            auto run32 = [&](auto reader) {
                // The nonzero fill makes the comparison fail if a reader merely ORs its codes into
                // the words already there.
                Mat<u4> m(want.rows(), 4, 0xABCDEFu);
                i4 st = -99;
                reader(m, st);
                EXPECT_EQ(st, 0) << e;
                EXPECT_EQ(m, want) << e;
            };
            // Both modes must give the same words, and lower-case letters are accepted for mode
            // and orientation.
            for (const char* mode : {"N", "c"}) {
                run32([&](Mat<u4>& m, i4& st) { read_genotypes_pack32(f, "T", mode, c, e, 4, m, st); });
                run32([&](Mat<u4>& m, i4& st) { stream_read_genotypes_pack32(f, "t", mode, c, e, 4, m, st); });
                run32([&](Mat<u4>& m, i4& st) { stream_read_genotypes_pack32(f, "T", mode, c, e, 4, m, st, 1); });
                run32([&](Mat<u4>& m, i4& st) { stream_read_genotypes_direct32(f, "T", mode, c, e, 4, m, st); });
                Mat<u8> m64(want64.rows(), 4, 7u), n64(want64.rows(), 4, 7u);
                i4 st = -1, st2 = -1;
                read_genotypes_pack64(f, "T", mode, c, e, 4, m64, st);
                stream_read_genotypes_direct64(f, "T", mode, c, e, 4, n64, st2);
                EXPECT_EQ(st, 0);
                EXPECT_EQ(st2, 0);
                EXPECT_EQ(m64, want64);
                EXPECT_EQ(n64, want64);
            }
        }
    }
}

TEST(GfilePacked, TextReaderStatuses) {
    Dir d;
    std::string good = d.put("g.txt", "A1 0120\nA2 2105\n");
    Mat<u4> m(1, 3);
    using Reader = void (*)(std::string_view, std::string_view, std::string_view, i4, i4, i4, Mat<u4>&, i4&);
    const Reader readers[] = {
        read_genotypes_pack32,
        [](std::string_view f, std::string_view o, std::string_view md, i4 c, i4 e, i4 n, Mat<u4>& x, i4& st) {
            stream_read_genotypes_pack32(f, o, md, c, e, n, x, st);
        },
        stream_read_genotypes_direct32};
    // Has one row, so 17 markers, which need two 32-bit words, are refused with -6.
    Mat<u4> flat(1, 2);
    const struct {
        std::string file;
        const char *orient, *mode;
        i4 e, n;
        Mat<u4>* x;
        i4 want;
    } cases[] = {
        {good, "N", "N", 4, 2, &m, -5},
        {good, "Q", "N", 4, 2, &m, -1},
        {good, "T", "X", 4, 2, &m, -2},
        {d.file("none"), "T", "N", 4, 2, &m, -4},
        {good, "T", "N", 17, 2, &flat, -6},
        {good, "T", "N", 4, 4, &m, -7},  // fewer columns than lines
        {good, "T", "N", 4, 3, &m, 3},   // a missing line: every reader names it
    };
    for (Reader rd : readers) {
        i4 st = 0;
        for (const auto& c : cases) {
            rd(c.file, c.orient, c.mode, 3, c.e, c.n, *c.x, st);
            EXPECT_EQ(st, c.want) << c.orient << c.mode << " e " << c.e << " n " << c.n;
        }
        // Short line, blank column, digit 6..9, a letter: line 2 fails in every mode.
        for (std::string bad : {"A2 21", "A2 2 05", "A2 2165", "A2 21x5", "A2 2195"}) {
            std::string f = d.put("b.txt", "A1 0120\n" + bad + "\n");
            for (const char* mode : {"N", "C"}) {
                rd(f, "T", mode, 3, 4, 2, m, st);
                EXPECT_EQ(st, 2) << bad << mode;
            }
        }
    }
    // Empty file: the stream readers cannot open it; the line reader names line 1.
    std::string empty = d.put("e.txt", "");
    i4 st;
    stream_read_genotypes_direct32(empty, "T", "N", 3, 4, 1, m, st);
    EXPECT_EQ(st, -4);
    read_genotypes_pack32(empty, "T", "N", 3, 4, 1, m, st);
    EXPECT_EQ(st, 1);
}

TEST(GfilePacked, OneLineAndOneCode) {
    Dir d;
    std::string f = d.put("l.txt", "AB 01234567\nX");
    StreamReader r;
    i4 st;
    stream_reader_open(r, f, 4, st);
    u4 w[1] = {0};
    // Skips the 3 characters "AB " and reads 012345; the last three markers have code 0 and add
    // nothing to the word.
    stream_read_genotype_line32(r, 3, 6, w, st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(w[0], 2u | 3u << 2 | 1u << 4);
    // The returned 0 is also the code of a missing genotype, so the status has to tell a bad
    // character from a missing value.
    EXPECT_EQ(stream_read_genotype_code(r, st), 0);
    EXPECT_EQ(st, 2);  // "X" is no genotype
    stream_read_genotype_code(r, st);
    // The end follows directly after X, which shows that the line read above had also passed over
    // the unread 67.
    EXPECT_EQ(st, 1);  // end of file
}
