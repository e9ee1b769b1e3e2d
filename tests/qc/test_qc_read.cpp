// Reading the marker file into the three storages, the ID table and its duplicate report;
// the marker-quality block.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/kx_test.hpp"
#include "genomic/gfile/gzip_layer.hpp"
#include "genomic/gpack/gpack.hpp"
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
    EXPECT_NE(missing.find("   [Error]   File not opened; file = no.txt\n"), std::string::npos);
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
    EXPECT_NE(out.find("   [Error]   File not opened; file = new.txt\n"), std::string::npos);
    EXPECT_FALSE(kx::io::exists("new.txt"));
    (void)captured([&] { qc_genomic_check_parent_progeny(nullptr, nullptr, nullptr, nullptr, nullptr, 1, st); });
    EXPECT_EQ(st, 0);
}

}  // namespace
