// File kind, PLINK set report, map header lines, the text-to-PLINK converters and the
// round trips text -> packed -> text and text -> .bed -> values.
#include <gtest/gtest.h>

#include "genomic/gfile/gfile_kind.hpp"
#include "genomic/gfile/gfile_plink.hpp"
#include "genomic/gpack/gpack.hpp"
#include "genomic/gfile/gzip_marker.hpp"
#include "fixtures/gfile_test_util.hpp"

using namespace kx;
using namespace kx::gfile;
using Dir = kx::test::FileDir;

// Kinds are compared with their padding: "bed" and "text" are filled to the seven characters of
// "unknown".
TEST(GfileKind, Kinds) {
    Dir d;
    EXPECT_EQ(genotype_file_kind(d.file("none")), "unknown");
    EXPECT_EQ(genotype_file_kind(d.put("e", "")), "unknown");
    // Three header bytes are not enough; the file must also hold the fourth to count as .bed.
    EXPECT_EQ(genotype_file_kind(d.put("three", "\x6C\x1B\x01")), "unknown");
    // The explicit length 4 keeps the zero byte, which a conversion from a plain literal would
    // drop.
    EXPECT_EQ(genotype_file_kind(d.put("g.bed", std::string("\x6C\x1B\x01\x00", 4))), "bed    ");
    EXPECT_EQ(genotype_file_kind(d.put("t.txt", "A1 0120\n")), "text   ");
    EXPECT_EQ(genotype_file_kind(kx::test::fixture("gzip/reals.txt.gz")), "text   ");
    // An ID with no genotype string after it is not accepted as marker text.
    EXPECT_EQ(genotype_file_kind(d.put("one.txt", "A1\n")), "unknown");
}

TEST(GfileKind, Report) {
    Dir d;
    // Just the header, no genotype data: both counts have to come from the companion files.
    const std::string bed = std::string("\x6C\x1B\x01\x00", 4);
    d.put("geno.bed", bed);
    std::string bim;
    for (int i = 0; i < 1000; ++i) bim += "1 s 0 1 A C\n";
    d.put("geno.bim", bim);
    i4 animals = -1;
    FileReport r;
    std::string out = kx::test::captured([&] { r = genotype_file_report(d.file("geno.bed"), &animals); });
    EXPECT_EQ(r.markers, 1000);
    // The missing .fam file overwrites the -1 with 0 instead of leaving the caller's value.
    EXPECT_EQ(animals, 0);
    EXPECT_EQ(out,
              " file format: PLINK bed\n number of snps estimated from .bim\n"
              " number of genotypes estimated from .fam\n fam file not found\n");
    EXPECT_EQ(kx::test::captured([&] { genotype_file_report(d.file("geno.bed"), &animals, 0); }), "");
    // A three-character name has no companions.
    std::filesystem::path cwd = std::filesystem::current_path();
    // The name must be three characters long with no directory in front, so the test has to work
    // from inside the scratch directory.
    std::filesystem::current_path(d.d.path());
    d.put("g.b", bed);
    out = kx::test::captured([&] { genotype_file_report("g.b", &animals); });
    std::filesystem::current_path(cwd);
    EXPECT_EQ(out,
              " file format: PLINK bed\n number of snps estimated from .bim\n bim file undefined\n"
              " number of genotypes estimated from .fam\n fam file undefined\n");
    std::string txt = d.put("r.txt", "A1 0.251.502.00\nA2 0.251.502.00\n");
    out = kx::test::captured([&] { r = genotype_file_report(txt, &animals, 0); });
    // The last argument 0 silences the .bed report above, but the format line for text is still
    // printed.
    EXPECT_EQ(out, " file format: text snp file\n");
    // A file of real values is marked with -1, not 1. Its 12 characters of width 4 give the 3
    // markers.
    EXPECT_EQ(r.real, -1);
    EXPECT_EQ(r.markers, 3);
    EXPECT_EQ(animals, 2);
}

TEST(GfileKind, MapLinesAndWords) {
    Dir d;
    i4 n, st;
    bool header;
    // The header is recognised by its words and left out of the count, while the file without one
    // counts from its first line.
    count_map_lines(d.put("h.map", "chr snp_id pos\n1 rs1 10\n1 rs2 20\n"), n, header, st);
    EXPECT_EQ(n, 2);
    EXPECT_TRUE(header);
    EXPECT_EQ(st, 0);
    count_map_lines(d.put("p.map", "1 rs123 12345\n"), n, header, st);
    EXPECT_EQ(n, 1);
    EXPECT_FALSE(header);
    count_map_lines(d.put("e.map", ""), n, header, st);
    EXPECT_EQ(n, 0);
    // An empty file gives status 1 and a missing one -1, so a count of 0 can be told from a failed
    // open.
    EXPECT_EQ(st, 1);
    count_map_lines(d.file("none"), n, header, st);
    EXPECT_EQ(st, -1);
    std::vector<std::string> w(5);
    // The empty field between the two commas is skipped, so c becomes the third word.
    EXPECT_EQ(split_words("a,b,,c", w, 0, ','), 3);
    EXPECT_EQ(w[2], "c");
    // Words are cut or padded to four characters, and the fifth word is dropped at the limit of 4.
    EXPECT_EQ(split_four_words(" one two three four five ", w, 4), 4);
    EXPECT_EQ(w[0], "one ");
    EXPECT_EQ(w[2], "thre");
    // The two bytes of the accented letter must pass through unchanged: only ASCII letters are
    // raised.
    EXPECT_EQ(upper_case("ab_9\xC3\xA9z"), "AB_9\xC3\xA9Z");
}

TEST(GfileKind, RoundTrips) {
    Dir d;
    const std::vector<std::string> g = {"01205", "22110", "00012", "53421", "11111"};
    std::string text;
    for (std::size_t i = 0; i < g.size(); ++i) text += "ID" + std::to_string(i) + " " + g[i] + "\n";
    std::string f = d.put("m.txt", text);
    // text -> packed -> text: 3 and 4 come back as missing.
    Mat<u4> p(1, 5);
    i4 st;
    // The 4 is the number of characters before the genotypes, "ID0 ", and not the column where
    // they start.
    read_genotypes_pack32(f, "T", "C", 4, 5, 5, p, st);
    ASSERT_EQ(st, 0);
    for (i4 a = 1; a <= 5; ++a) {
        Vec<gpack::g1> v(5);
        // The packed matrix has one column per animal; 5 markers fit in a single 32-bit word.
        gpack::unpack_genotypes_32(5, v, 1, as_view(p).col(a));
        std::string back;
        for (i4 j = 1; j <= 5; ++j) back += static_cast<char>('0' + v(j));
        std::string want = g[static_cast<std::size_t>(a - 1)];
        for (char& c : want)
            if (c == '3' || c == '4') c = '5';
        EXPECT_EQ(back, want);
    }
    // text -> .bed/.bim/.fam -> values.
    text_to_bed(f, d.file("m.bed"), st);
    ASSERT_EQ(st, 0);
    text_to_bim(f, d.file("m.bim"), st);
    EXPECT_EQ(st, 0);
    text_to_fam(f, d.file("m.fam"), st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(count_file_lines(d.file("m.bim")), 5);
    EXPECT_EQ(count_file_lines(d.file("m.fam")), 5);
    EXPECT_EQ(genotype_file_kind(d.file("m.bed")), "bed    ");
    Mat<u1> v(5, 5);
    bed_read_matrix8(d.file("m.bed"), 5, 5, "T", "X", v, st);
    ASSERT_EQ(st, 0);
    for (i4 j = 1; j <= 5; ++j)
        for (i4 a = 1; a <= 5; ++a) {
            const char c = g[static_cast<std::size_t>(a - 1)][static_cast<std::size_t>(j - 1)];
            // Rows are markers and columns are animals. Codes 3 and 4 have no place in .bed, so
            // they return as 5 like a missing value.
            EXPECT_EQ(v(j, a), c <= '2' ? c - '0' : 5);
        }
    text_to_bed(d.put("r.txt", "A1 0.251.502.00\n"), d.file("r.bed"), st);
    // Status 1 refuses real values; status 3 below refuses a second line with 2 markers where the
    // first has 4.
    EXPECT_EQ(st, 1);
    text_to_bed(d.put("bad.txt", "A1 0120\nA2 01\n"), d.file("b.bed"), st);
    EXPECT_EQ(st, 3);
}

// Blank lines of a .fam or .bim are not records: 33 animals with a trailing blank line and a
// blank line in the middle are 33 animals, so a reader sized by the report gets no phantom
// animal from the padding bits of the last byte (33 and 34 animals take the same bytes).
TEST(GfileKind, BlankCompanionLinesAreNotRecords) {
    Dir d;
    std::string bed = "\x6C\x1B\x01";
    // Four animals share a byte, so 8 bytes carry 32 and the low two bits of the ninth carry
    // animal 33. The zero padding above would read as genotypes if a 34th animal were counted.
    for (int s = 0; s < 2; ++s) bed += std::string(8, '\xFF') + "\x03";  // 33 x "11", padding 0
    d.put("g.bed", bed);
    d.put("g.bim", "1 s1 0 1 A C\n\n1 s2 0 2 A C\n  \n");
    std::string fam;
    // The line after animal 17 holds blanks, a tab and a carriage return, so a test for zero
    // length alone would not skip it.
    for (int i = 1; i <= 33; ++i) fam += "f " + std::to_string(i) + " 0 0 0 -9\n" + (i == 17 ? " \t\r\n" : "");
    d.put("g.fam", fam + "\n");
    i4 animals = -1;
    const FileReport r = genotype_file_report(d.file("g.bed"), &animals, 0);
    EXPECT_EQ(r.markers, 2);
    // Asserted, not just expected, because this count sizes the matrix and the read below.
    ASSERT_EQ(animals, 33);
    Mat<u4> m(1, animals, 0u);
    i4 st = -9;
    bed_read_matrix(d.file("g.bed"), r.markers, animals, "T", "N", m, st);
    ASSERT_EQ(st, 0);
    // Marker 1 adds 1 and marker 2 adds 1 shifted by two bits, which makes 1 + 4 = 5.
    for (i4 k = 1; k <= animals; ++k) EXPECT_EQ(m(1, k), 5u) << k;  // two markers, code 1 each (genotype 2)
}
