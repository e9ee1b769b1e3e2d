// Reading the marker file into the three storages, the ID table and its duplicate report;
// the marker-quality block; whole runs on marker files as users write them (gzip files with
// bad lines, IDs of differing widths, clean files of a checking and a re-reading run).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/kx_test.hpp"
#include "genomic/gfile/gzip_layer.hpp"
#include "genomic/gpack/gpack.hpp"
#include "qc/fixtures/zetqon_run.hpp"
#include "qc/qc_genomic.hpp"

namespace {

using namespace kx::qc;
using kx::i4;
using kx::Mat;
using kx::Vec;
using kx::test::captured;

class QcRead : public kx::test::ScratchDir {
protected:
    static MarkerLayout digits(i4 id, i4 lead, i4 markers) {
        MarkerLayout L;
        L.id_chars = id;
        L.lead_chars = lead;
        L.markers = markers;
        L.width = L.precision = 1;
        return L;
    }
    static std::string file_text(const std::string& name) { return kx::test::slurp(name); }
};

TEST_F(QcRead, StoragesAgreeAndOtherDigitsAreMissing) {
    // Right-aligned IDs, a header line, CR LF ends, every digit 0-9 present.
    write_file("m.txt", "header\r\n   AN1 0123456789\r\n AN222 2105210521\r\n");
    const MarkerLayout L = digits(6, 7, 10);
    const std::vector<std::vector<i4>> expect = {{0, 1, 2, 5, 5, 5, 5, 5, 5, 5}, {2, 1, 0, 5, 2, 1, 0, 5, 2, 1}};
    for (bool fast : {false, true}) {
        kx::Hashtable i1t, i8t, r8t;
        Mat<kx::qc::i1> g8(10, 2, 9);
        Mat<double> gr(2, 10, 9.0);
        Mat<u4> gp(1, 2, 7u);
        i4 st = -9;
        GenotypeStorage s8, sr, sp;
        s8.int8 = &g8;
        sr.real64 = &gr;
        sp.pack32 = &gp;
        (void)captured([&] {
            qc_genomic_read_text_markers("m.txt", i8t, L, 2, 1, st, s8, fast, -1, 1);
            EXPECT_EQ(st, 0);
            qc_genomic_read_text_markers("m.txt", r8t, L, 2, 1, st, sr, fast, -1, 1);
            EXPECT_EQ(st, 0);
            qc_genomic_read_text_markers("m.txt", i1t, L, 2, 1, st, sp, fast, -1, 1);
            EXPECT_EQ(st, 0);
        });
        for (i4 a = 1; a <= 2; ++a)
            for (i4 j = 1; j <= 10; ++j) {
                const i4 e = expect[static_cast<std::size_t>(a - 1)][static_cast<std::size_t>(j - 1)];
                EXPECT_EQ(g8(j, a), e) << fast << " " << a << " " << j;
                EXPECT_EQ(gr(a, j), e);
                EXPECT_EQ(kx::gpack::get_genotype_32(kx::VecView<const u4>(gp.col(a), 1), j), e);
            }
        // Right-aligned and left-aligned IDs give one key; entries follow the lines.
        EXPECT_EQ(i8t.nfilled, 2);
        EXPECT_FALSE(qc_enter_id(i8t, "AN1", 3));  // AN1 is entry 1
    }
}

TEST_F(QcRead, RealGeneContents) {
    write_file("r.txt", "A1 0.101.502.00\nA2 1.000.001.25\n");
    MarkerLayout L;
    L.id_chars = L.lead_chars = 3;
    L.markers = 3;
    L.real = true;
    L.width = 4;
    L.precision = 2;
    for (bool fast : {false, true}) {
        kx::Hashtable ids;
        Mat<double> g(2, 3, 9.0);
        GenotypeStorage s;
        s.real64 = &g;
        i4 st = -9;
        (void)captured([&] { qc_genomic_read_text_markers("r.txt", ids, L, 2, 1, st, s, fast); });
        EXPECT_EQ(st, 0);
        EXPECT_DOUBLE_EQ(g(1, 2), 1.5);
        EXPECT_DOUBLE_EQ(g(2, 3), 1.25);
        EXPECT_DOUBLE_EQ(g(1, 1), 0.1);
    }
}

TEST_F(QcRead, LineCountsAndDuplicates) {
    const MarkerLayout L = digits(3, 3, 3);
    struct Case {
        std::string text;
        i4 animals, status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"A1 012\nA2 012\nA3 012\n", 2, -2, "   [Error]   Too many genotyped animals (lines) than expected.\n"},
        {"A1 012\nA2 012\n", 3, -3, "             Probably duplicated IDs have found in genomic data.\n"},
        {"A1 012\nA2 012\nA2 111\nA1 000\nA2 222\n", 5, -3,
         "   [DUPLICATED ID] appeared 2 time(s); line=2; ID=\"A2\"\n"},
        {"A1 012\nA2 01", 2, 2, "   [Error]   Illegal marker file format; line = 2\n"},
    };
    for (const auto& c : cases) {
        write_file("d.txt", c.text);
        kx::Hashtable ids;
        Mat<u4> g(1, c.animals, 0u);
        GenotypeStorage s;
        s.pack32 = &g;
        i4 st = -9;
        const std::string out = captured([&] { qc_genomic_read_text_markers("d.txt", ids, L, c.animals, 1, st, s); });
        EXPECT_EQ(st, c.status) << c.text;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    // The duplicate report names the ID once, with its count beyond the first and its line.
    write_file("d.txt", "A1 012\nA2 012\nA3 012\nA3 111\n");
    kx::Hashtable ids;
    Mat<u4> g(1, 4, 0u);
    GenotypeStorage s;
    s.pack32 = &g;
    i4 st = 0;
    const std::string out = captured([&] { qc_genomic_read_text_markers("d.txt", ids, L, 4, 1, st, s); });
    EXPECT_NE(out.find("   [DUPLICATED ID] appeared 1 time(s); line=3; ID=\"A3\"\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("ID=\"A1\""), std::string::npos);
    // No storage.
    const std::string none = captured([&] { qc_genomic_read_text_markers("d.txt", ids, L, 4, 1, st, {}); });
    EXPECT_EQ(st, -4);
    const std::string missing = captured([&] { qc_genomic_read_text_markers("no.txt", ids, L, 4, 1, st, s); });
    EXPECT_EQ(st, -1);
    EXPECT_NE(missing.find("   [Error]   File not opened; file = no.txt: No such file or directory\n"), std::string::npos)
        << missing;
}

TEST_F(QcRead, GzipFileAsPlainFile) {
    const std::string text = "AN1  0120\nAN2  2221\n";
    const kx::gfile::GzStream z = kx::gfile::zlib_gzopen("g.gz", "w");
    ASSERT_EQ(kx::gfile::zlib_gzwrite(z, text.data(), static_cast<i4>(text.size())), static_cast<i4>(text.size()));
    ASSERT_EQ(kx::gfile::zlib_gzclose(z), 0);
    write_file("p.txt", text);
    const MarkerLayout L = digits(4, 5, 4);
    Mat<u4> a(1, 2, 0u), b(1, 2, 0u);
    kx::Hashtable t1, t2;
    i4 s1 = -1, s2 = -1;
    GenotypeStorage ga, gb;
    ga.pack32 = &a;
    gb.pack32 = &b;
    (void)captured([&] {
        qc_genomic_read_text_markers("g.gz", t1, L, 2, 1, s1, ga, true);
        qc_genomic_read_text_markers("p.txt", t2, L, 2, 1, s2, gb, false);
    });
    EXPECT_EQ(s1, 0);
    EXPECT_EQ(s2, 0);
    EXPECT_EQ(a, b);
}

TEST_F(QcRead, MarkerQualityBlockIsAppended) {
    write_file("q.txt", "first line\n");
    i4 st = 0;
    const Vec<i4> chr = Vec<i4>::from({1, 2});
    const Vec<double> v1 = Vec<double>::from({1.5, 0.25}), v2 = Vec<double>::from({0.5, 1.0}),
                      v3 = Vec<double>::from({1.5, 0.001});
    (void)captured([&] { qc_genomic_write_marker_quality("q.txt", 2, chr, v1, v2, v3, 1, st); });
    EXPECT_EQ(st, 0);
    EXPECT_EQ(file_text("q.txt"),
              "first line\n\nBEGIN marker_quality\n      1  1  1.5000  0.5000  1.5000E+00\n"
              "      2  2  0.2500  1.0000  1.0000E-03\nEND marker_quality\n\n");
    const std::string out = captured([&] { qc_genomic_write_marker_quality("new.txt", 2, chr, v1, v2, v3, 1, st); });
    EXPECT_EQ(st, -1);
    EXPECT_NE(out.find("   [Error]   File not opened; file = new.txt: the file does not exist\n"), std::string::npos)
        << out;
    EXPECT_FALSE(kx::io::exists("new.txt"));
    (void)captured([&] { qc_genomic_check_parent_progeny(nullptr, nullptr, nullptr, nullptr, nullptr, 1, st); });
    EXPECT_EQ(st, 0);
}

/// An ID longer than the ID table's key is never cut: the run stops naming the line, the ID
/// and the text it would have been cut to.
TEST_F(QcRead, AnIdWiderThanTheTableStops) {
    kx::Hashtable ids;
    kx::hashtable_init(ids, 1, 16, 4, "mem", false);
    EXPECT_TRUE(qc_enter_id(ids, "AB12", 1));
    kx::test::expect_stop([&] { qc_enter_id(ids, "  C002xyz", 2); },
                          "ERROR: the ID \"C002xyz\" of marker line 2 does not fit the ID table's 4 characters; "
                          "it would be cut to \"C002\".");
}

/// The genotypes of animal i (1-based) at m markers: 0, 1, 1, 2 in turn along the herd, so
/// that every marker passes every check (call rate 1, frequency 0.5, no Hardy-Weinberg
/// deviation in a herd of a multiple of 4); missing: every second genotype missing.
std::string genotypes(int i, bool missing = false, int m = 20) {
    std::string g;
    for (int j = 1; j <= m; ++j) g += missing && j % 2 ? '5' : "0112"[(i + j) % 4];
    return g;
}

/// s blank-padded to w characters, on the left (left-adjusted) or on the right.
std::string left(std::string s, std::size_t w) {
    s.resize(std::max(s.size(), w), ' ');
    return s;
}
std::string right(const std::string& s, std::size_t w, char pad = ' ') {
    return std::string(w > s.size() ? w - s.size() : 0, pad) + s;
}

/// Whole runs on marker files as a new user writes them.  Each case runs the program on its
/// marker file (written compressed when its name ends in .gz), the earlier runs first (each
/// must end normally), and checks the last run's exit status, texts of its screen in their
/// order, texts it must not hold, and files (a .gz file decompressed).
TEST_F(QcRead, MarkerFilesAsUsersWriteThem) {
    // 30 animals, right-aligned IDs "  ANIM01", one blank, 20 genotypes.
    const auto anim = [](int i) { return "ANIM" + right(std::to_string(i), 2, '0'); };
    std::vector<std::string> herd;
    for (int i = 1; i <= 30; ++i) herd.push_back("  " + anim(i) + " " + genotypes(i));
    const auto joined = [](std::vector<std::string> lines, const std::vector<std::pair<int, std::string>>& changes) {
        for (const auto& [k, l] : changes) lines[static_cast<std::size_t>(k - 1)] = l;
        std::string t;
        for (const auto& l : lines) t += l + "\n";
        return t;
    };
    const std::string line3_x = herd[2].substr(0, 14) + "X" + herd[2].substr(15);
    // A first ID shorter than the others, in a 12-character field before a further column;
    // the IDs of lines 2 and 3 share their first four characters.
    const auto widths_id = [](int i) {
        if (i == 1) return std::string("A1");
        if (i == 3) return std::string("C002abc");
        return static_cast<char>('A' + i % 26) + right(std::to_string(i), 3, '0') + "xyz";
    };
    std::string widths, widths_status, widths_clean;
    // The same, animal 5 missing every second genotype, and its clean files: the checking
    // run's with the ID in the key's 8 characters; a run on the status file writes the line's
    // 17 leading characters (ID and column), wider than the key, whole and one blank (plain),
    // or as they stand (gzip).
    std::string columns, columns_clean, columns_plain, columns_gzip;
    for (int i = 1; i <= 12; ++i) {
        const std::string lead = left(widths_id(i), 12) + " " + right(std::to_string(i % 7), 3) + " ";
        widths += lead + genotypes(i) + "\n";
        widths_status += right(std::to_string(i), 7) + "  0 " + widths_id(i) + " OK                  \n";
        // The key holds the longest ID (7 characters): 8 characters, then one blank.
        widths_clean += left(widths_id(i), 8) + " " + genotypes(i) + "\n";
        columns += lead + genotypes(i, i == 5) + "\n";
        if (i == 5) continue;
        columns_clean += left(widths_id(i), 8) + " " + genotypes(i) + "\n";
        columns_plain += lead + " " + genotypes(i) + "\n";
        columns_gzip += lead + genotypes(i) + "\n";
    }
    // Animal 5 misses every second genotype (call rate 0.5): removed from the clean files.
    // A checking run writes the ID left-adjusted in the key's 12 characters and one blank; a
    // run on the status file the line's 9 leading characters, right-justified in the 12
    // characters and one blank (plain), or as they stand (gzip).
    std::string clean, reread_plain, reread_gzip;
    for (int i = 1; i <= 30; ++i) {
        if (i == 5) continue;
        clean += left(anim(i), 12) + " " + genotypes(i) + "\n";
        reread_plain += "     " + anim(i) + "  " + genotypes(i) + "\n";
        reread_gzip += "  " + anim(i) + " " + genotypes(i) + "\n";
    }
    const std::vector<std::pair<int, std::string>> animal5 = {{5, "  ANIM05 " + genotypes(5, true)}};
    // The same herd in 80 animals on 300 markers, IDs right-aligned in 12 characters before
    // one blank: the key holds 16 characters (the 13 before the genotypes, rounded up to 4).
    std::string wide, wide_clean, wide_plain, wide_gzip;
    for (int i = 1; i <= 80; ++i) {
        const std::string id = "ANIM" + right(std::to_string(i), 6, '0');
        wide += "  " + id + " " + genotypes(i, i == 5, 300) + "\n";
        if (i == 5) continue;
        wide_clean += id + "       " + genotypes(i, false, 300) + "\n";
        wide_plain += "     " + id + "  " + genotypes(i, false, 300) + "\n";
        wide_gzip += "  " + id + " " + genotypes(i, false, 300) + "\n";
    }

    const std::string bad_char = "   [Error]   White spaces or non-numeric characters; line = 3\n";
    const std::string closing = "   number of lines             = 30\n   number of errors            = ";
    const std::string wrong_format = ">>> Diagnosis\n  Wrong file format.";
    // Line 3 with an X, line 5 empty, line 7 cut to 10 genotypes, line 9 the ID alone, line
    // 11 one genotype longer.
    const std::vector<std::pair<int, std::string>> bad_lines = {
        {3, line3_x}, {5, ""}, {7, herd[6].substr(0, 19)}, {9, "  ANIM09"}, {11, herd[10] + "1"}};
    const std::vector<std::string> check = {"--no-save-log"};
    // A status file whose animal rows hold the IDs cut to four characters.
    std::string cut_status = "NUMBER_OF_MARKERS   20\nNUMBER_OF_GENOTYPES 12\nMARKER_STATUS\n";
    for (int j = 1; j <= 20; ++j) cut_status += std::to_string(j) + " 0\n";
    cut_status += "ANIMAL_STATUS\n";
    for (int i = 1; i <= 12; ++i) cut_status += std::to_string(i) + " 0 " + widths_id(i).substr(0, 4) + "\n";
    struct Case {
        std::string what, marker, text;
        std::vector<std::vector<std::string>> earlier;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> out, absent;
        std::vector<std::pair<std::string, std::string>> files;
        std::string status_file = {};  ///< st.txt, written before the runs when not empty
    };
    const std::vector<Case> cases = {
        {"a bad character, gzip: the plain file's diagnosis",
         "b.txt.gz", joined(herd, {{3, line3_x}}), {}, check, 1,
         {bad_char, closing + "1\n", wrong_format}, {"Unknown error", "cannot be opened"}, {}},
        {"a bad character, plain", "b.txt", joined(herd, {{3, line3_x}}), {}, check, 1,
         {bad_char, closing + "1\n", wrong_format}, {"Unknown error"}, {}},
        {"a bad character in the last line, gzip", "e.txt.gz",
         joined(herd, {{30, herd[29].substr(0, 28) + "X"}}), {}, check, 1,
         {"characters; line = 30\n", closing + "1\n", wrong_format}, {"Unknown error"}, {}},
        {"five bad lines, gzip: each read to its end", "f.txt.gz", joined(herd, bad_lines), {}, check, 1,
         {bad_char, "   [Error]   No ID column (or empty line); line = 5\n",
          "   [Error]   Different length of genotypes; line = 7\n", "   [Error]   No marker genotypes; line = 9\n",
          "   [Error]   Different length of genotypes; line = 11\n", closing + "5\n", wrong_format},
         {"Unknown error"}, {}},
        {"five bad lines, plain", "f.txt", joined(herd, bad_lines), {}, check, 1,
         {bad_char, "   [Error]   No ID column (or empty line); line = 5\n",
          "   [Error]   Different number of markers compared with the first line; line = 7\n",
          "   [Error]   No separator spaces; line = 9\n", "   [Error]   Different length of genotypes; line = 11\n",
          closing + "5\n", wrong_format},
         {}, {}},
        {"IDs of differing widths, read whole", "w.txt", widths, {},
         {"--save-status", "stw", "--save-clean", "--no-save-log"}, 0, {}, {"DUPLICATED"},
         {{"stw", ""}, {"w.txt_clean", widths_clean}}},
        {"IDs of differing widths, gzip", "w.txt.gz", widths, {},
         {"--save-status", "stw", "--save-clean", "--no-save-log"}, 0, {}, {"DUPLICATED"},
         {{"stw", ""}, {"w.txt_clean.gz", widths_clean}}},
        {"a status file with IDs cut: the run stops naming both", "w.txt", widths, {},
         {"--statfile", "st.txt", "--save-clean", "--no-save-log"}, 1,
         {"   [Error]   Animal 2 is \"C002\" in the status file \"st.txt\" but \"C002xyz\" in the marker file "
          "\"w.txt\"; line = 26\n",
          "The QC file was made from other files"},
         {}, {}, cut_status},
        {"clean files of a checking and a re-reading run", "c.txt", joined(herd, animal5),
         {{"--snpfile", "c.txt", "--save-clean", "_a", "--no-save-log"}},
         {"--statfile", "zetqon.status", "--save-clean", "_b", "--no-save-log"}, 0, {}, {},
         {{"c.txt_a", clean}, {"c.txt_b", reread_plain}}},
        {"clean files of a checking and a re-reading run, gzip", "c.txt.gz", joined(herd, animal5),
         {{"--snpfile", "c.txt.gz", "--save-clean", "_a", "--no-save-log"}},
         {"--statfile", "zetqon.status", "--save-clean", "_b", "--no-save-log"}, 0, {}, {},
         {{"c.txt_a.gz", clean}, {"c.txt_b.gz", reread_gzip}}},
        {"80 animals on 300 markers, IDs right-aligned in 12 characters: a run on the status file",
         "r.txt", wide, {{"--snpfile", "r.txt", "--save-clean", "_a", "--no-save-log"}},
         {"--statfile", "zetqon.status", "--save-clean", "--no-save-log"}, 0, {}, {},
         {{"r.txt_a", wide_clean}, {"r.txt_clean", wide_plain}}},
        {"80 animals on 300 markers, gzip", "r.txt.gz", wide,
         {{"--snpfile", "r.txt.gz", "--save-clean", "_a", "--no-save-log"}},
         {"--statfile", "zetqon.status", "--save-clean", "--no-save-log"}, 0, {}, {},
         {{"r.txt_a.gz", wide_clean}, {"r.txt_clean.gz", wide_gzip}}},
        {"a further column before the genotypes: a run on the status file keeps it", "k.txt", columns,
         {{"--snpfile", "k.txt", "--save-clean", "_a", "--no-save-log"}},
         {"--statfile", "zetqon.status", "--save-clean", "_b", "--no-save-log"}, 0, {}, {},
         {{"k.txt_a", columns_clean}, {"k.txt_b", columns_plain}}},
        {"a further column before the genotypes, gzip", "k.txt.gz", columns,
         {{"--snpfile", "k.txt.gz", "--save-clean", "_a", "--no-save-log"}},
         {"--statfile", "zetqon.status", "--save-clean", "_b", "--no-save-log"}, 0, {}, {},
         {{"k.txt_a.gz", columns_clean}, {"k.txt_b.gz", columns_gzip}}},
    };
    for (const auto& c : cases) {
        if (c.marker.ends_with(".gz"))
            ASSERT_TRUE(kx::test::write_gzip_file(c.marker, c.text));
        else
            write_file(c.marker, c.text);
        if (!c.status_file.empty()) write_file("st.txt", c.status_file);
        for (const auto& args : c.earlier) ASSERT_EQ(kx::test::run_zetqon(args).status, 0) << c.what;
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"--snpfile", c.marker});
        const kx::test::ZetqonRun r = kx::test::run_zetqon(args);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
        std::size_t at = 0;
        for (const auto& o : c.out) {
            at = r.out.find(o, at);
            EXPECT_NE(at, std::string::npos) << c.what << ": " << o << "\n" << r.out;
            if (at == std::string::npos) break;
        }
        for (const auto& o : c.absent) EXPECT_EQ(r.out.find(o), std::string::npos) << c.what << ": " << o;
        for (const auto& [name, text] : c.files) {
            const std::string got = name.ends_with(".gz") ? kx::test::gunzip_file(name) : file_text(name);
            if (name == "stw")  // the status file's animal rows
                EXPECT_TRUE(got.ends_with("ANIMAL_STATUS\n" + widths_status)) << c.what << "\n" << got;
            else
                EXPECT_EQ(got, text) << c.what << ": " << name;
        }
    }
}

}  // namespace
