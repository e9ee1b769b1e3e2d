// PLINK files: .bed header test, row and block readers, writers, .ped lines.  Expected values
// come from the pair table (0 -> 0, 1 -> missing, 2 -> 1, 3 -> 2) applied one genotype at a
// time in the test, and from files made by the peer program (fixtures/make_plink_fixtures.sh).
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "genomic/gfile/detail/gfile_io.hpp"
#include "genomic/gfile/gfile_plink.hpp"
#include "common/fuzz_seed.hpp"
#include "fixtures/gfile_test_util.hpp"
#include "util/io.hpp"

using namespace kx;
using namespace kx::gfile;
using Dir = kx::test::FileDir;

namespace {

// values(snp, animal) in 0, 1, 2, 5 -> .bed bytes (SNP-major), pad pairs `pad`.
std::string bed_bytes(const Mat<int>& v, int mode = 1, u1 pad = 0) {
    // Two fixed header bytes come first, then the mode byte, so genotype data starts at byte index
    // 3.
    std::string s = {'\x6C', '\x1B', static_cast<char>(mode)};
    // Each SNP takes a whole number of bytes, four animals to a byte, rounded up. With 5 animals r
    // is (5 - 1) / 4 + 1 = 2, so 20 SNPs give 3 + 20 * 2 = 43 bytes.
    const i8 r = (v.cols() - 1) / 4 + 1;
    for (i8 j = 1; j <= v.rows(); ++j)
        for (i8 b = 0; b < r; ++b) {
            u1 byte = 0;
            for (int q = 0; q < 4; ++q) {
                const i8 k = 4 * b + q + 1;
                int pair = pad & 3;
                // Places past the last animal keep the pad pair, which lets a test fill them with
                // bits that a reader has to ignore.
                if (k <= v.cols()) pair = v(j, k) == 0 ? 0 : v(j, k) == 1 ? 2 : v(j, k) == 2 ? 3 : 1;
                // The first animal of a group sits in the lowest two bits. Values 0, 5, 1, 2
                // become pairs 0, 1, 2, 3 and the byte 0 | 1 << 2 | 2 << 4 | 3 << 6 = 0xE4.
                byte = static_cast<u1>(byte | pair << (2 * q));
            }
            s.push_back(static_cast<char>(byte));
        }
    return s;
}

// The C++ standard fixes the output of mt19937, and the remainder is taken without a library
// distribution, so one seed gives the same matrix on every platform.
Mat<int> random_values(i4 nsnp, i4 nanim, unsigned seed) {
    std::mt19937 g(seed);
    Mat<int> v(nsnp, nanim);
    const int vals[4] = {0, 1, 2, 5};
    for (auto& x : v.vec()) x = vals[g() % 4];
    return v;
}

// Code of a genotype value and the expected packed word of SNPs of block u of an animal.
template <class W>
W expected_word(const Mat<int>& v, i4 u, i4 k) {
    // Four genotypes fit in a byte, so a word holds 4 SNPs for u1, 16 for u4 and 32 for u8.
    const i4 per = static_cast<i4>(sizeof(W) * 4);
    W w = 0;
    for (i4 j = 1; j <= per; ++j) {
        const i4 snp = (u - 1) * per + j;
        // Places after the last SNP stay zero, which is also the code of a missing value. With 20
        // SNPs and u4, word 2 holds SNPs 17 to 20 in its low 8 bits and zeros above.
        if (snp > v.rows()) break;
        const int x = v(snp, k);
        // These codes differ from the .bed pairs. Values 0, 1, 2, 5 in that order pack to 2 | 3 <<
        // 2 | 1 << 4 | 0 << 6 = 0x1E. The code has type W, so for u8 the largest shift, 62, is
        // done in 64 bits.
        const W code = x == 0 ? 2 : x == 1 ? 3 : x == 2 ? 1 : 0;
        w |= code << (2 * (j - 1));
    }
    return w;
}

// Animal k is looked up in column cols[k - 1] of the matrix, so one check serves both the plain
// order and a selection that moves the animals.
template <class W>
void expect_words(const Mat<W>& m, const Mat<int>& v, const std::vector<i4>& cols) {
    const i4 per = static_cast<i4>(sizeof(W) * 4);
    for (i4 u = 1; u <= (v.rows() - 1) / per + 1; ++u)
        for (i4 k = 1; k <= v.cols(); ++k) EXPECT_EQ(m(u, cols[static_cast<std::size_t>(k - 1)]), expected_word<W>(v, u, k)) << u << "," << k;
}

// The vector is indexed from 0 but holds column numbers counted from 1, as Mat uses them.
std::vector<i4> identity(i4 n) {
    std::vector<i4> c(static_cast<std::size_t>(n));
    for (i4 i = 0; i < n; ++i) c[static_cast<std::size_t>(i)] = i + 1;
    return c;
}

}  // namespace

TEST(GfileBed, HeaderTest) {
    Dir d;
    struct Case {
        std::string bytes;
        i4 status;
        bool snp_major;
    } cases[] = {
        {"", 2, true},
        {"\x6C\x1B\x01", 2, true},
        {std::string("\x6C\x1B\x01\x00", 4), 0, true},
        {std::string("\x6C\x1B\x00\x00", 4), 0, false},
        {std::string("\x6C\x1B\x02\x00", 4), 5, true},
        {std::string("\x6C\x1C\x01\x00", 4), 4, true},
        {"text file\n", 4, true},
    };
    // The inputs with embedded zero bytes are built with an explicit length, since a plain literal
    // would end at the first zero. A bare three-byte header gives status 2 like an empty file; one
    // data byte more makes it status 0.
    for (const auto& c : cases) {
        // The outputs start at values that most cases do not expect, so the call has to set them
        // even when it reports an error. The refused cases still expect snp_major true and the
        // real file size.
        bool sm = false;
        i8 size = -1;
        i4 st = -9;
        bed_open_check(d.put("h.bed", c.bytes), sm, size, st);
        EXPECT_EQ(st, c.status) << c.bytes.size();
        EXPECT_EQ(sm, c.snp_major);
        EXPECT_EQ(size, static_cast<i8>(c.bytes.size()));
    }
    bool sm;
    i8 size;
    i4 st;
    // A missing file shares status 2 with a file that is too short; here the size is 0.
    bed_open_check(d.file("none.bed"), sm, size, st);
    EXPECT_EQ(st, 2);
    EXPECT_EQ(size, 0);
    // Zero animals still count as one byte, as (0 - 1) / 4 + 1 is 1 in integer division.
    EXPECT_EQ(bed_row_bytes(7, 0, true), 1);
    EXPECT_EQ(bed_file_size(20, 5, true), 43);
    // The 64-bit form is needed here: 3000000000 SNPs take 750000000 bytes for each of 10 animals,
    // far beyond a 32-bit count.
    EXPECT_EQ(bed_file_size8(3000000000LL, 10, false), 3 + 750000000LL * 10);
}

TEST(GfileBed, RowReaders) {
    Dir d;
    // n = 5: pairs 0,1,2,3 then 1 with the pad pairs set (ignored).
    std::string f = d.put("r.bed", std::string("\x6C\x1B\x01") + static_cast<char>(0xE4) + static_cast<char>(0xFD));
    detail::OwnedChannel ch;
    ASSERT_TRUE(ch.open_bytes(f));
    bed_read_header(ch.unit());
    // The row starts at -1, which is no genotype value, so an element left unset would show.
    Vec<gpack::g1> row(5, -1);
    i4 st;
    bed_read_row(ch.unit(), 5, row, st);
    EXPECT_EQ(st, 0);
    // 0xE4 holds pairs 0, 1, 2, 3 from the low end, giving 0, 5, 1, 2. The low pair of 0xFD is 1,
    // giving 5 for the fifth animal.
    EXPECT_EQ(row, (Vec<gpack::g1>{0, 5, 1, 2, 5}));
    // The file holds a single row, so the second read meets the end and gives -1. A row length of
    // 0 has its own status, -2.
    bed_read_row(ch.unit(), 5, row, st);
    EXPECT_EQ(st, -1);
    bed_read_row(ch.unit(), 0, row, st);
    EXPECT_EQ(st, -2);
    u1 head[3];
    // Reading the three header bytes at position 1 leaves the channel at the first data byte, so
    // the same row can be read again in packed form.
    ASSERT_EQ(io::stream_read(ch.unit(), head, 3, 1), io::ReadStatus::Ok);  // back to the first row
    Vec<u1> w(2);
    bed_read_row_packed8(ch.unit(), 5, w, st);
    EXPECT_EQ(st, 0);
    // Pairs 0, 1, 2, 3 turn into packed codes 2, 0, 3, 1 at the same places, which makes 0x72.
    EXPECT_EQ(w(1), 2 | 0 << 2 | 3 << 4 | 1 << 6);
    // The two conversions have to undo each other for all 256 byte values. The factor 257 repeats
    // the byte in both halves of the 16-bit word, for example 0xE4 becomes 0xE4E4.
    for (int b = 0; b < 256; ++b) {
        u1 x = static_cast<u1>(b);
        bed_to_packed_codes_8(x);
        packed_to_bed_codes_8(x);
        EXPECT_EQ(x, b);
        std::uint16_t y = static_cast<std::uint16_t>(b * 257);
        bed_to_packed_codes_16(y);
        packed_to_bed_codes_16(y);
        EXPECT_EQ(y, b * 257);
    }
}

TEST(GfileBed, MatrixReadersAllWidths) {
    Dir d;
    // The sizes cover full and partly filled words: 64 SNPs fill four u4 words exactly, while 33
    // leave a single SNP in the last word of each width. Animal counts such as 9 and 13 leave pad
    // pairs in the last byte of a row.
    for (auto [nsnp, nanim] : {std::pair{20, 3}, {40, 10}, {1, 1}, {33, 9}, {64, 4}, {17, 13}}) {
        Mat<int> v = random_values(nsnp, nanim, kx::test::test_seed("GfileBed") + static_cast<unsigned>(nsnp * 7 + nanim));
        std::string f = d.put("m.bed", bed_bytes(v, 1, 3));  // pad pairs set: must be ignored
        i4 st = -9;
        // The matrices start with nonzero words, so a reader that only set bits, without clearing
        // the old ones, would fail the comparison.
        Mat<u4> m32((nsnp - 1) / 16 + 1, nanim, 0xDEADBEEFu);
        bed_read_matrix(f, nsnp, nanim, "T", "N", m32, st);
        EXPECT_EQ(st, 0);
        expect_words(m32, v, identity(nanim));
        Mat<u8> m64((nsnp - 1) / 32 + 1, nanim, 7u);
        // Lower case letters are accepted as well as upper case ones.
        bed_read_matrix64(f, nsnp, nanim, "t", "p", m64, st);
        EXPECT_EQ(st, 0);
        expect_words(m64, v, identity(nanim));
        Mat<u1> m8((nsnp - 1) / 4 + 1, nanim, 9u);
        bed_read_matrix8(f, nsnp, nanim, "T", "P", m8, st);
        EXPECT_EQ(st, 0);
        expect_words(m8, v, identity(nanim));
        // Mode X stores one value per element instead of packed codes. Orientation T puts SNPs in
        // rows, N puts animals in rows.
        Mat<u1> tx(nsnp, nanim), nx(nanim, nsnp);
        bed_read_matrix8(f, nsnp, nanim, "T", "X", tx, st);
        EXPECT_EQ(st, 0);
        bed_read_matrix8(f, nsnp, nanim, "n", "x", nx, st);
        EXPECT_EQ(st, 0);
        for (i4 j = 1; j <= nsnp; ++j)
            for (i4 k = 1; k <= nanim; ++k) {
                EXPECT_EQ(tx(j, k), v(j, k));
                EXPECT_EQ(nx(k, j), v(j, k));
            }
        // A selection that reverses the animals.
        Vec<i4> sel(nanim);
        std::vector<i4> cols(static_cast<std::size_t>(nanim));
        // For three animals the selection is 3, 2, 1. A reversal is its own inverse, so the same
        // list also serves as the expected columns.
        for (i4 k = 1; k <= nanim; ++k) sel(k) = cols[static_cast<std::size_t>(k - 1)] = nanim + 1 - k;
        bed_read_matrix(f, nsnp, nanim, "T", "N", m32, st, &sel);
        EXPECT_EQ(st, 0);
        expect_words(m32, v, cols);
    }
}

TEST(GfileBed, HostileFilesAndLetters) {
    Dir d;
    Mat<int> v = random_values(20, 5, 3);
    std::string good = bed_bytes(v);
    std::string f = d.put("g.bed", good);
    Mat<u4> m(2, 5);
    Mat<u1> m8(20, 5);
    i4 st;
    struct Case {
        std::string bytes;
        i4 status;
    } cases[] = {
        {good.substr(0, good.size() - 1), 9},         // truncated
        {good + "x", 9},                               // trailing bytes
        {"\x6C\x1B\x05" + good.substr(3), 5},          // wrong mode byte
        {"\x6C\x1B" + std::string(1, '\0') + good.substr(3), -2},  // individual-major
        {"", 2},
    };
    // The file size has to match the dimensions exactly: 20 SNPs by 5 animals need 43 bytes, and
    // both 42 and 44 give status 9.
    for (const auto& c : cases) {
        bed_read_matrix(d.put("bad.bed", c.bytes), 20, 5, "T", "N", m, st);
        EXPECT_EQ(st, c.status) << c.bytes.size();
    }
    // The unknown mode letter is reported with -1 although the file is missing too, so the letter
    // error takes precedence.
    bed_read_matrix(d.file("none.bed"), 20, 5, "T", "Q", m, st);
    EXPECT_EQ(st, -1);
    // One value per element is offered by the 8-bit reader only, and packed output only with
    // orientation T; other pairings give -2.
    bed_read_matrix(f, 20, 5, "T", "X", m, st);
    EXPECT_EQ(st, -2);
    bed_read_matrix(f, 20, 5, "N", "N", m, st);
    EXPECT_EQ(st, -2);
    bed_read_matrix8(f, 20, 5, "N", "N", m8, st);
    EXPECT_EQ(st, -2);
    // One u4 row has room for 16 SNPs, and 20 need two, hence status 6.
    Mat<u4> small(1, 5);
    bed_read_matrix(f, 20, 5, "T", "N", small, st);
    EXPECT_EQ(st, 6);
    // A selection needs a valid entry for each animal: 6 is outside 1 to 5, and the later list has
    // only two entries. Both give status 10.
    Vec<i4> sel{1, 2, 3, 4, 6};
    bed_read_matrix(f, 20, 5, "T", "N", m, st, &sel);
    EXPECT_EQ(st, 10);
    Vec<i4> shortsel{1, 2};
    bed_read_matrix(f, 20, 5, "T", "N", m, st, &shortsel);
    EXPECT_EQ(st, 10);
}

TEST(GfileBed, WritersAndTransposition) {
    Dir d;
    Mat<int> v = random_values(20, 5, 11);
    Mat<u4> m(3, 5, 0u);  // a third word row writes nothing
    for (i4 u = 1; u <= 2; ++u)
        for (i4 k = 1; k <= 5; ++k) m(u, k) = expected_word<u4>(v, u, k);
    std::string f = d.file("w.bed");
    i4 st;
    bed_write_packed32(20, 5, m, true, f, st);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(kx::test::get_file(f), bed_bytes(v));  // 43 bytes, pad pairs zero
    kx::test::keep_seed("fuzz_plink", "bed_20_snps_5_animals", f);
    // A false SNP-major flag is refused with status 3, and no file may be left behind.
    bed_write_packed32(20, 5, m, false, d.file("x.bed"), st);
    EXPECT_EQ(st, 3);
    EXPECT_FALSE(io::exists(d.file("x.bed")));
    bed_write_packed32(20, 5, m, true, d.file("nodir/x.bed"), st);
    EXPECT_EQ(st, 2);
    {
        // The target is kept open on another channel while the writer runs, which has to give
        // status 1.
        detail::OwnedChannel held;
        ASSERT_TRUE(held.open_bytes(f));
        bed_write_packed32(20, 5, m, true, f, st);
        EXPECT_EQ(st, 1);
    }
    EXPECT_EQ(write_numbered_bim(2, d.file("a.bim")), 0);
    kx::test::keep_seed("fuzz_plink", "bim", d.file("a.bim"));
    EXPECT_EQ(kx::test::get_file(d.file("a.bim")), "0 snp1 0 1 C A\n0 snp2 0 2 C A\n");
    EXPECT_EQ(write_numbered_fam(1, d.file("a.fam")), 0);
    kx::test::keep_seed("fuzz_plink", "fam", d.file("a.fam"));
    EXPECT_EQ(kx::test::get_file(d.file("a.fam")), "1 1 0 0 0 0 \n");
    EXPECT_EQ(write_numbered_map(1, d.file("a.map")), 0);
    EXPECT_EQ(kx::test::get_file(d.file("a.map")), "0 snp1 0 1\n");
    EXPECT_EQ(write_numbered_map(1, d.file("nodir/a.map")), 2);

    // Individual-major bytes: nsnp 6 -> two groups, the second holding SNPs 5 and 6.
    Mat<int> w = random_values(6, 7, 5);
    std::string g = d.put("t.bed", bed_bytes(w));
    detail::OwnedChannel ch;
    ASSERT_TRUE(ch.open_bytes(g));
    // The 0xFF fill shows whether unused pairs are cleared: group 2 holds only SNPs 5 and 6, so
    // its upper four bits must come out zero.
    Mat<u1> out(7, 2, 0xFFu);
    bed_to_individual_major(ch.unit(), 6, 7, true, out, st);
    EXPECT_EQ(st, 0);
    for (i4 k = 1; k <= 7; ++k)
        for (i4 grp = 1; grp <= 2; ++grp) {
            u1 want = 0;
            for (i4 j = 1; j <= 4 && 4 * (grp - 1) + j <= 6; ++j) {
                const int x = w(4 * (grp - 1) + j, k);
                // The result keeps the .bed pairs and is not turned into packed codes; only the
                // grouping changes, from four animals per byte to four SNPs per byte.
                want = static_cast<u1>(want | (x == 0 ? 0 : x == 1 ? 2 : x == 2 ? 3 : 1) << (2 * (j - 1)));
            }
            EXPECT_EQ(out(k, grp), want);
        }
    // With the flag false the call reports success but leaves the matrix as it was.
    Mat<u1> untouched(7, 2, 0xEEu);
    bed_to_individual_major(ch.unit(), 6, 7, false, untouched, st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(untouched(1, 1), 0xEE);
}

TEST(GfilePed, AlleleTableLines) {
    Dir d;
    std::string f = d.put("p.ped",
                          "F1 I1 0 0 1 2 A G G G\n"
                          "F1 I2 0 0 1 2 A,A\tA G\n"
                          "F1 I3 0 0 1 2 AG A 0 A\n"
                          "F1 I4 0 0 1 2 T A A A\n"
                          "F1 I5 0 0 1 2 A\n");
    detail::OwnedChannel ch;
    ASSERT_TRUE(ch.open_text(f));
    // Blanks mark alleles not yet seen. The table is carried from line to line, and a genotype
    // counts copies of the marker's second allele.
    AlleleTable t(2, {' ', ' '});
    Vec<gpack::g1> g(2, -1);
    i4 st;
    read_ped_line_alleles(ch.unit(), 2, t, g, st);
    EXPECT_EQ(st, 0);
    // A G sets both alleles of marker 1 and holds one copy of the second, G. G G sets only the
    // first allele of marker 2, so its count is 0.
    EXPECT_EQ(g, (Vec<gpack::g1>{1, 0}));
    read_ped_line_alleles(ch.unit(), 2, t, g, st);
    EXPECT_EQ(st, 0);
    // A comma or a tab separates alleles just as a space does.
    EXPECT_EQ(g, (Vec<gpack::g1>{0, 1}));  // A is marker 2's second allele
    read_ped_line_alleles(ch.unit(), 2, t, g, st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(g, (Vec<gpack::g1>{0, 5}));  // the word AG counts as A
    read_ped_line_alleles(ch.unit(), 2, t, g, st);
    EXPECT_EQ(st, 4);                      // T is a third allele at marker 1
    // Only one allele is left where two markers need four, which gives status 1. Each failed line
    // is consumed, so the next call moves on and finally meets the end of the file.
    read_ped_line_alleles(ch.unit(), 2, t, g, st);
    EXPECT_EQ(st, 1);
    read_ped_line_alleles(ch.unit(), 2, t, g, st);
    EXPECT_EQ(st, -1);
    // A line far past any fixed buffer reads whole.
    const i4 n = 300000;
    std::string big = "F I 0 0 1 2";
    // The line has 11 + 4 * 300000 = 1200011 characters. Marker 1 is C G, giving 1; marker 300000
    // is C C, giving 0.
    for (i4 m = 0; m < n; ++m) big += m % 2 ? " C C" : " C G";
    std::string b = d.put("big.ped", big + "\n");
    detail::OwnedChannel cb;
    ASSERT_TRUE(cb.open_text(b));
    AlleleTable tb(n, {' ', ' '});
    Vec<gpack::g1> gb(n);
    read_ped_line_alleles(cb.unit(), n, tb, gb, st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(gb(1), 1);
    EXPECT_EQ(gb(n), 0);
}

TEST(GfilePed, Biallelic) {
    Dir d;
    std::string f = d.put("b.ped",
                          "F I 0 0 1 2 0 0 0 0\n"
                          "F I 0 0 1 2 A A A A\n"
                          "F I 0 0 1 2 A A A B B B A A\n"
                          "F I 0 0 1 2 A B A A B B A B\n"
                          "F I 0 0 1 2 A B C A\n");
    detail::OwnedChannel ch;
    ASSERT_TRUE(ch.open_text(f));
    // No table is passed here: the counted allele is chosen anew on each line, and changes from B
    // to A between the third and fourth. Calls for two markers use the first two elements only.
    Vec<gpack::g1> g(4);
    i4 st;
    read_ped_line_biallelic(ch.unit(), 2, g, st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(g(1), 5);
    read_ped_line_biallelic(ch.unit(), 2, g, st);
    EXPECT_EQ(g(1), 2);  // monomorphic: counted allele A
    read_ped_line_biallelic(ch.unit(), 4, g, st);
    EXPECT_EQ(g, (Vec<gpack::g1>{0, 1, 2, 0}));  // A 5 times, B 3: counts B
    read_ped_line_biallelic(ch.unit(), 4, g, st);
    EXPECT_EQ(g, (Vec<gpack::g1>{1, 2, 0, 1}));  // 4 and 4: counts A
    // C is a third allele across the two markers, which gives status 3.
    read_ped_line_biallelic(ch.unit(), 2, g, st);
    EXPECT_EQ(st, 3);
}
