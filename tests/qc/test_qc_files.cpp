// Marker-file format checks, the XrefID, map and MAF files, and the user lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/kx_test.hpp"
#include "genomic/gfile/gzip_layer.hpp"
#include "qc/qc_genomic.hpp"

namespace {

using namespace kx::qc;
using kx::i4;
using kx::Vec;
using kx::test::captured;

// Files are named without a path, and names such as x.txt or map.txt are written again within one
// test, so each write_file must come directly before the calls that are meant to read that text.
class QcFiles : public kx::test::ScratchDir {
protected:
    // Writes the text through the project's own gzip layer. The helper must return void because
    // the ASSERT macros leave by a plain return; a failure here ends only the helper, and the
    // calling test carries on.
    static void write_gzip(const std::string& name, const std::string& text) {
        const kx::gfile::GzStream s = kx::gfile::zlib_gzopen(name, "w6");
        ASSERT_NE(s, 0);
        ASSERT_EQ(kx::gfile::zlib_gzwrite(s, text.data(), static_cast<i4>(text.size())), static_cast<i4>(text.size()));
        // The stream has to be closed before the file is read back, since the tail of the
        // compressed data is written only at close.
        ASSERT_EQ(kx::gfile::zlib_gzclose(s), 0);
    }
};

TEST(QcLineAnalysis, Cases) {
    struct Case {
        std::string line;
        i4 status, id, lead, markers, width, precision;
        bool real;
    };
    // The last field separated by blanks is taken as the genotype string. In row 1 the ID ends at
    // 5 + 7 = 12 and two blanks bring the header to 14. In row 2 the field 64 lies between, so the
    // ID part stays at 12 and the header is 18. In row 4 only the final 5 is genotype, giving a
    // header of 39 and one marker.
    const std::vector<Case> cases = {
        {"     AN001XX  02101251021100", 0, 14, 14, 14, 1, 1, false},
        {"     AN001XX   64 02101251021100", 0, 12, 18, 14, 1, 1, false},
        {"      AN002Y 0.001.002.001.00", 0, 13, 13, 4, 4, 2, true},
        {"      AN002Y 1 2 2 0 1 2 1 5 0 2 0 1 1 5", 0, 12, 39, 1, 1, 1, false},
        {"ID 0.0011.002.00", 5, 2, 0, 0, 0, 0, false},
        {"   ", 1, 0, 0, 0, 0, 0, false},
        {"AN001", 2, 0, 0, 0, 0, 0, false},
        {"AN001     ", 3, 5, 0, 0, 0, 0, false},
        {"AN001 01a2", 4, 5, 0, 0, 0, 0, false},
        {"AN001 01,2", 4, 5, 0, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        MarkerLayout L;
        // A value that is no expected status, so a call that leaves the status unset cannot pass.
        i4 st = -99;
        qc_genomic_parse_line(static_cast<i4>(c.line.size()), c.line, L, st);
        EXPECT_EQ(st, c.status) << c.line;
        // After an error only the status is compared; the layout numbers in those rows of the
        // table are not checked.
        if (st != 0) continue;
        EXPECT_EQ(L.id_chars, c.id) << c.line;
        EXPECT_EQ(L.lead_chars, c.lead) << c.line;
        EXPECT_EQ(L.markers, c.markers) << c.line;
        EXPECT_EQ(L.width, c.width) << c.line;
        EXPECT_EQ(L.precision, c.precision) << c.line;
        EXPECT_EQ(L.real, c.real) << c.line;
    }
    MarkerLayout L;
    i4 st = 0;
    // The length passed, 20, exceeds the 16 characters of the text, and the counts expected still
    // come from the text alone: 2 + 3 + 3 = 8 characters before the genotypes, then 0.10 and 1.20
    // as two markers of width 4.
    qc_genomic_parse_line_two_fields(20, "  AN1   0.101.20", L, st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(L.markers, 2);
    EXPECT_EQ(L.id_chars, 8);
    qc_genomic_parse_line_two_fields(20, "AN1 64 0120", L, st);
    EXPECT_EQ(st, 4);  // further fields are blanks inside the genotype string
}

TEST_F(QcFiles, FirstLineCheck) {
    // Both lines have 14 characters of header and 14 genotypes, hence the 28 characters in the
    // report; a counted CR would make it 29.
    write_file("m.txt", "     AN001XX  02101251021100\r\n      AN002Y  12201215020115\r\n");
    MarkerLayout L;
    i4 st = -9;
    std::string out = captured([&] { qc_genomic_parse_text_quick("m.txt", L, 1, st); });
    EXPECT_EQ(st, 0);
    EXPECT_EQ(L.line_chars, 28);  // CR LF and LF give the same lines
    EXPECT_EQ(out,
              "\n* Checking the first line of marker file\n"
              "   number of characters        = 28\n   number of ID characters     = 14\n"
              "   number of leading header    = 14\n   number of markers           = 14\n"
              "   real genotypes (T=yes)      = F\n   width of genotype           = 1\n"
              "   precision of genotype       = 1\n");

    struct Case {
        std::string text;
        i4 status;
        // The end of the printed output, which is the error message or, for a good line, the last
        // row of the report.
        std::string last;
    };
    // A tab is refused with -2, while the control character 0x1f inside an ID passes. Its literal
    // is split in two because the digits 01 would otherwise be read as part of the hex escape.
    const std::vector<Case> cases = {
        {"AN001\t0121\n", -2, "   [Error]   Non-printable characters found; perhaps non-text file\n"},
        {"AN\x1f" "01 0121\n", 0, "   precision of genotype       = 1\n"},
        {"\nAN001 0121\n", 1, "   [Error]   No ID column (or empty line); line = 1\n"},
        {"", -3, "   [Error]   Empty or no genomic information\n"},
        {"AN001 01x1\n", 4, "   [Error]   White spaces or non-numeric characters; line = 1\n"},
    };
    for (const auto& c : cases) {
        write_file("c.txt", c.text);
        out = captured([&] { qc_genomic_parse_text_quick("c.txt", L, 1, st); });
        EXPECT_EQ(st, c.status) << c.text;
        // The min keeps the start position from wrapping below zero when the output is shorter
        // than the expected ending; the comparison then fails with the output shown instead of
        // substr throwing.
        EXPECT_EQ(out.substr(out.size() - std::min(out.size(), c.last.size())), c.last) << out;
    }
    // A file that does not exist gives -1, distinct from the -3 of an empty one.
    out = captured([&] { qc_genomic_parse_text_quick("none.txt", L, 1, st); });
    EXPECT_EQ(st, -1);
    EXPECT_NE(out.find("   [Error]   No existing file = none.txt\n"), std::string::npos);
}

TEST_F(QcFiles, WholeFileCheck) {
    const std::string good = "ID1 0120\nID2 2221\n";
    struct Case {
        std::string text;
        i4 status, lines;
        std::vector<std::string> errors;
    };
    // The first line sets the standard: header 4, genotypes 4. One genotype too many gives 6, one
    // too few gives 12. The row with two blanks has the right total length of 8, but its header is
    // 5, so only 3 markers remain and it gives 12 too. In the last row both errors are printed,
    // and the status is that of the later line, 12 and not 4.
    const std::vector<Case> cases = {
        {good, 0, 2, {}},
        {good + "ID3 01201\n", 6, 3, {"   [Error]   Different length of genotypes; line = 3"}},
        {good + "ID3 012\n", 12, 3, {"   [Error]   Different number of markers compared with the first line; line = 3"}},
        {good + "ID3  120\n", 12, 3, {"   [Error]   Different number of markers compared with the first line; line = 3"}},
        {"ID1 0120\nID2 01x0\nID3 0\n", 12, 3,
         {"   [Error]   White spaces or non-numeric characters; line = 2",
          "   [Error]   Different number of markers compared with the first line; line = 3"}},
    };
    for (const auto& c : cases) {
        write_file("w.txt", c.text);
        MarkerLayout L;
        i4 lines = 0, st = -9;
        const std::string out = captured([&] { qc_genomic_parse_text_all("w.txt", L, lines, 1, false, st); });
        EXPECT_EQ(st, c.status) << c.text;
        EXPECT_EQ(lines, c.lines);
        // The layout stays that of the first line, whatever the later lines look like.
        EXPECT_EQ(L.markers, 4);
        for (const auto& e : c.errors) EXPECT_NE(out.find(e + "\n"), std::string::npos) << out;
        EXPECT_NE(out.find("   number of errors            = " + std::to_string(c.errors.size()) + "\n"),
                  std::string::npos);
        // The gzip check reads the same lines, as many, and returns the last bad code as well.
        write_gzip("w.txt.gz", c.text);
        MarkerLayout G;
        i4 glines = 0, gst = -9;
        (void)captured([&] { qc_genomic_parse_gzip_text_all("w.txt.gz", G, glines, 1, false, gst); });
        // Only zero against non-zero is compared, so this does not fix which code the gzip check
        // returns.
        EXPECT_EQ(gst != 0, c.status != 0) << c.text;
        EXPECT_EQ(glines, c.lines) << c.text;
        EXPECT_EQ(G.markers, 4);
    }
    // Header lines are skipped and not counted in line numbers.
    write_file("h.txt", "header one\nheader two\nID1 0120\nID2 012\n");
    MarkerLayout L;
    i4 lines = 0, st = 0;
    const std::string out = captured([&] { qc_genomic_parse_text_all("h.txt", L, lines, 1, false, st, -1, 2); });
    EXPECT_EQ(st, 12);
    EXPECT_EQ(lines, 2);
    EXPECT_NE(out.find("line = 2\n"), std::string::npos);
    // Stopping at the first error.
    write_file("s.txt", "ID1 0120\nID2 012\nID3 01\n");
    (void)captured([&] { qc_genomic_parse_text_all("s.txt", L, lines, 1, true, st); });
    // Reading ends at the bad second line, so the third, also too short, is not counted.
    EXPECT_EQ(lines, 2);
}

TEST_F(QcFiles, GzipFirstLine) {
    // Seven characters of ID and two blanks make 9, then 0.10, 1.20 and 0.30 make 12 characters:
    // three markers of width 4 with two decimals.
    write_gzip("g.gz", "ANIMAL1  0.101.200.30\nANIMAL2  0.101.200.30\n");
    MarkerLayout L;
    i4 st = -1;
    std::string container, format;
    (void)captured([&] { qc_genomic_genotype_file_format("g.gz", container, format, 1, st); });
    EXPECT_EQ(container, "gzip");
    EXPECT_EQ(format, "text");
    const std::string out = captured([&] { qc_genomic_parse_gzip_text_quick("g.gz", L, 1, st); });
    EXPECT_EQ(st, 0);
    EXPECT_TRUE(L.real);
    EXPECT_EQ(L.markers, 3);
    EXPECT_EQ(L.width, 4);
    EXPECT_EQ(L.precision, 2);
    EXPECT_EQ(L.line_chars, 9 + 12);
    // The gzip report words this row differently from the plain text report, which prints "number
    // of ID characters".
    EXPECT_NE(out.find("   number of characters of ID  = "), std::string::npos);
}

TEST_F(QcFiles, XrefidMapMaf) {
    Vec<i4> ids(3, 0);
    i4 st = -9;
    write_file("x.txt", "101 A\n00000000012 B\n103 C\n");
    (void)captured([&] { qc_genomic_read_xrefid("x.txt", ids, 1, st); });
    EXPECT_EQ(st, 0);
    EXPECT_EQ(ids.vec(), (std::vector<i4>{101, 12, 103}));  // fields read whole
    // Four lines for three slots: the status is 4, and the message gives the full number of lines.
    write_file("x.txt", "101 A\n102 B\n103 C\n104 D\n");
    std::string out = captured([&] { qc_genomic_read_xrefid("x.txt", ids, 1, st); });
    EXPECT_EQ(st, 4);
    EXPECT_NE(out.find("More lines than marker files = 4\n   number of lines             = 4\n"), std::string::npos);
    // The number must come first on the line; an ID in its place gives 2.
    write_file("x.txt", "101 A\nB 102\n");
    (void)captured([&] { qc_genomic_read_xrefid("x.txt", ids, 1, st); });
    EXPECT_EQ(st, 2);

    // Map header detection.
    struct Head {
        std::string first;
        i4 status, chr, pos, name;
        bool header;
        i4 lines;
    };
    // A line not recognised as a header counts as data, so row 3 has 2 lines although its fifth
    // word is CHR. In row 2 the header is found but no name column is set, and the status is -2. A
    // header with no data and an empty file both give 1.
    const std::vector<Head> heads = {
        {"snp_id chr pos\nA 1 10\n", 0, 2, 3, 1, true, 1},
        {"SNP_NAME CHR POS\nA 1 10\n", -2, 2, 3, 0, true, 1},
        {"a b c d CHR\nA 1 10 x 2\n", 0, 2, 3, 0, false, 2},
        {"NAME CHR POS\n", 1, 2, 3, 1, true, 0},
        {"", 1, 2, 3, 0, false, 0},
    };
    for (const auto& h : heads) {
        write_file("map.txt", h.first);
        // The line count starts at -1, so the expected 0 shows that the call has set it.
        i4 lines = -1, chr = 2, pos = 3, name = 0;
        bool header = false;
        (void)captured([&] { qc_genomic_check_map("map.txt", lines, header, chr, pos, name, 1, st); });
        EXPECT_EQ(st, h.status) << h.first;
        EXPECT_EQ(header, h.header) << h.first;
        EXPECT_EQ(name, h.name) << h.first;
        EXPECT_EQ(lines, h.lines) << h.first;
    }

    // Map data lines; an error in the middle reports its own line.
    struct MapCase {
        std::string text;
        i4 status;
    };
    // Chromosome 0 is accepted and -1 gives 1. Status 2 covers a position of 20.5, a missing field
    // and a first field that is no number. With three slots, two lines give 3 and four lines give
    // 4. The abc in row 1 stands on the last expected line and leaves the status at 0.
    const std::vector<MapCase> maps = {
        {"1 0 10\n2 1 20\n3 2 abc\n", 0},
        {"1 -1 10\n2 1 20\n3 2 30\n", 1},
        {"1 1 10\n2 1 20.5\n3 2 30\n", 2},
        {"1 1 10\n2 1\n3 2 30\n", 2},
        {"1 1 10\n2 1 20\n", 3},
        {"1 1 10\n2 1 20\n3 1 30\n4 1 40\n", 4},
        {"1 1 10\nx 1 20\n3 1 30\n", 2},
    };
    for (const auto& m : maps) {
        write_file("map.txt", m.text);
        Vec<i4> chr(3, 9);
        // Starts as true so that the false expected below must come from the call; the later case
        // starts from false for the same reason.
        bool extra = true;
        (void)captured([&] { qc_genomic_read_map("map.txt", false, chr, extra, 2, 3, 1, st); });
        EXPECT_EQ(st, m.status) << m.text;
        EXPECT_FALSE(extra);
    }
    // A fourth field on the first line is enough to set the flag, though the other lines have
    // three.
    write_file("map.txt", "1 3 10 rs1\n2 1 20\n3 2 30\n");
    Vec<i4> chr(3, 0);
    bool extra = false;
    (void)captured([&] { qc_genomic_read_map("map.txt", false, chr, extra, 2, 3, 1, st); });
    EXPECT_EQ(chr.vec(), (std::vector<i4>{3, 1, 2}));
    EXPECT_TRUE(extra);

    // Sex chromosomes.
    Vec<i4> c = Vec<i4>::from({1, 30, 30, 0, 2});
    out = captured([&] {
        qc_genomic_check_sex_chromosome(c, std::vector<i4>{30, 0, 30}, 1, st);
    });
    EXPECT_EQ(c.vec(), (std::vector<i4>{1, -30, -30, 0, 2}));
    EXPECT_EQ(st, 3);  // listed twice: the second time no marker carries 30 any more
    EXPECT_NE(out.find("   markers on autosomal chr.   = 2\n   markers on sex chr.         = 3\n"), std::string::npos);

    // MAF.
    Vec<kx::r8> f(2, -1.0);
    write_file("maf.txt", "1 0\n2 0.1234567890123\n");
    (void)captured([&] { qc_genomic_read_maf("maf.txt", f, 1, st); });
    EXPECT_EQ(st, 0);
    // Compared exactly, so the value must be read in full double precision.
    EXPECT_EQ(f(2), 0.1234567890123);
    write_file("maf.txt", "1 -0.1\n2 0.3\n");
    (void)captured([&] { qc_genomic_read_maf("maf.txt", f, 1, st); });
    EXPECT_EQ(st, 1);
}

TEST_F(QcFiles, MarkerLists) {
    Vec<i4> mask(10, 0);
    i4 count = -1, st = -9;
    // The count goes by lines of the list, the mask by markers: 3 is listed twice, so the count is
    // 3 while two entries are marked.
    write_file("l.txt", "3\n3\n5\n");
    (void)captured([&] { qc_mark_markers_by_position("l.txt", 10, mask, count, 1, st); });
    EXPECT_EQ(st, 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(mask(3), -1);
    EXPECT_EQ(mask(5), -1);
    EXPECT_EQ(std::count(mask.begin(), mask.end(), -1), 2);
    // Position 0 is outside 1 to 10 and stops the reading. The marker listed before it stays
    // marked, and the one after it is not reached.
    write_file("l.txt", "4\n0\n6\n");
    (void)captured([&] { qc_mark_markers_by_position("l.txt", 10, mask, count, 1, st); });
    EXPECT_EQ(st, 2);
    EXPECT_EQ(mask(4), -1);
    EXPECT_EQ(mask(6), 0);

    // Map entries: lines 2 and 4 share their pair, so the marker on line 5 is entry 4.
    write_file("map.txt", "1 1 10\n2 1 20\n3 1 30\n2 1 40\n5 1 50\n");
    // The second entry is not in the map; it is passed over without an error and without being
    // counted.
    write_file("l.txt", "5 1 50\n9 9 9\n");
    Vec<i4> m5(5, 0);
    const std::string out = captured([&] { qc_mark_markers_by_map_entry("l.txt", "map.txt", false, 5, m5, count, 1, st); });
    EXPECT_EQ(st, 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(m5(4), -1);
    EXPECT_EQ(out, "     Marker position 4: map entry 5 1\n");

    // SNP names: two lists in one run, the first in the map's form, the second one column.
    write_file("map.txt", "SNPID CHR POS X\nrsA 1 10 a\nrsBB 1 20 b\nrsC 2 5 c\n");
    write_file("l1.txt", "rsC 2 5 c\n");
    write_file("l2.txt", "rsBB\nrsZ\n");
    // Three columns match neither the four of the map nor the single column of names, so the list
    // is refused with -4 before anything is marked.
    write_file("l3.txt", "rsC 2 5\n");
    Vec<i4> m3(3, 0);
    (void)captured([&] { qc_mark_markers_by_snp_name("l1.txt", "map.txt", true, 1, 3, m3, count, 1, st); });
    EXPECT_EQ(st, 0);
    EXPECT_EQ(m3(3), -1);
    (void)captured([&] { qc_mark_markers_by_snp_name("l2.txt", "map.txt", true, 1, 3, m3, count, 1, st); });
    // The unknown name rsZ is skipped, and the count is for this call alone although the mask is
    // shared with the list before.
    EXPECT_EQ(count, 1);
    EXPECT_EQ(m3(2), -1);
    Vec<i4> none(3, 0);
    (void)captured([&] { qc_mark_markers_by_snp_name("l3.txt", "map.txt", true, 1, 3, none, count, 1, st); });
    EXPECT_EQ(st, -4);
    EXPECT_EQ(std::count(none.begin(), none.end(), -1), 0);
    // A name longer than the map's longest is no marker of the map, whatever it begins with.
    write_file("l4.txt", "rsBBq\n");
    Vec<i4> longer(3, 0);
    (void)captured([&] { qc_mark_markers_by_snp_name("l4.txt", "map.txt", true, 1, 3, longer, count, 1, st); });
    EXPECT_EQ(st, 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(std::count(longer.begin(), longer.end(), -1), 0);

    Vec<i4> chrmask(3, 0);
    (void)captured([&] {
        // Chromosomes are matched by absolute value: the listed -1 marks the markers on 1 as well
        // as on -1.
        qc_mark_markers_by_chromosome(std::vector<i4>{-1}, Vec<i4>::from({1, -1, 2}), 3, chrmask, count, 1, st);
    });
    EXPECT_EQ(chrmask.vec(), (std::vector<i4>{-1, -1, 0}));
    EXPECT_EQ(count, 2);
}

TEST_F(QcFiles, AnimalLists) {
    kx::Hashtable ids;
    kx::hashtable_init(ids, 2, 64, 4, "mem", false);
    ASSERT_TRUE(qc_enter_id(ids, "AN1", 1));
    ASSERT_TRUE(qc_enter_id(ids, "AN2", 2));
    ASSERT_TRUE(qc_enter_id(ids, "PED9", 3));  // a pedigree animal after the genotyped ones
    // The mask covers just the two genotyped animals. PED9 is in the table with position 3, beyond
    // the mask, so it must be left out.
    Vec<i4> mask(2, 0);
    i4 count = 0, st = 0;
    // Only the first field of a line is used as the ID. PED9 and the unknown XX are skipped with
    // the status still 0, so the count is 1.
    write_file("a.txt", "AN2 extra\nPED9\nXX\n");
    const std::string out = captured([&] { qc_mark_animals_by_id("a.txt", 2, ids, mask, count, 1, st); });
    EXPECT_EQ(st, 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(mask(2), -1);
    EXPECT_EQ(out, "     Animal position 2: ID AN2\n");
    // A listed ID longer than the table's key (8 characters here) names no animal, though
    // its first 8 characters are an animal's ID; the same through the XrefID form.
    kx::Hashtable wide;
    kx::hashtable_init(wide, 2, 64, 4, "mem", false);
    ASSERT_TRUE(qc_enter_id(wide, "ANIMAL01", 1));
    ASSERT_TRUE(qc_enter_id(wide, "ANIMAL02", 2));
    write_file("w.txt", "ANIMAL01x\nANIMAL02\n");
    Vec<i4> wm(2, 0);
    (void)captured([&] { qc_mark_animals_by_id("w.txt", 2, wide, wm, count, 1, st); });
    EXPECT_EQ(wm.vec(), (std::vector<i4>{0, -1}));
    EXPECT_EQ(count, 1);
    write_file("w.txt", "1 ANIMAL01xyz\n2 ANIMAL02\n");
    Vec<i4> wx(2, 0);
    (void)captured([&] { qc_mark_animals_by_xrefid("w.txt", 2, wide, wx, count, 1, st); });
    EXPECT_EQ(wx.vec(), (std::vector<i4>{0, -1}));
    write_file("x.txt", "11 AN1\n0 AN2\n");
    Vec<i4> m2(2, 0);
    (void)captured([&] { qc_mark_animals_by_xrefid("x.txt", 2, ids, m2, count, 1, st); });
    EXPECT_EQ(st, 7);
    EXPECT_EQ(m2(1), -1);
    // With the two fields swapped the first is no number, which gives 6.
    write_file("x.txt", "AN1 11\n");
    (void)captured([&] { qc_mark_animals_by_xrefid("x.txt", 2, ids, m2, count, 1, st); });
    EXPECT_EQ(st, 6);
}

}  // namespace
