// PLINK files against the peer program: files it wrote read by us, files we wrote read by
// it.  The fixtures and the script that made them are in fixtures/plink/.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "genomic/gfile/detail/gfile_io.hpp"
#include "genomic/gfile/gfile_plink.hpp"
#include "fixtures/gfile_test_util.hpp"

using namespace kx;
using namespace kx::gfile;

namespace {

std::string plink_fixture(const std::string& name) { return kx::test::fixture("plink/" + name); }

// Allele-count export: rows of 6 words then one count (or NA) per SNP; -1 stands for NA.
Mat<int> read_raw(const std::string& file, i4 nsnp, i4 nanim) {
    std::istringstream in(kx::test::get_file(file));
    std::string line;
    std::getline(in, line);  // header
    Mat<int> v(nsnp, nanim);
    for (i4 k = 1; k <= nanim; ++k) {
        std::getline(in, line);
        std::istringstream w(line);
        std::string s;
        for (int i = 0; i < 6; ++i) w >> s;
        for (i4 j = 1; j <= nsnp; ++j) {
            w >> s;
            v(j, k) = s == "NA" ? -1 : std::stoi(s);
        }
    }
    return v;
}

// Our value counts the allele of .bim column 6; the export counts column 5.
int from_count(int count) { return count < 0 ? 5 : 2 - count; }

// The set written by us: values cycling through 0, 1, 2, 5.
constexpr i4 kOursSnp = 21, kOursAnim = 7;
int ours_value(i4 snp, i4 anim) {
    const int v[4] = {0, 1, 2, 5};
    return v[(3 * snp + 5 * anim) % 4];
}

void write_ours(const std::string& dir, i4& status) {
    Mat<u4> m((kOursSnp - 1) / 16 + 1, kOursAnim, 0u);
    for (i4 j = 1; j <= kOursSnp; ++j)
        for (i4 k = 1; k <= kOursAnim; ++k) {
            const int x = ours_value(j, k);
            const u4 code = x == 0 ? 2 : x == 1 ? 3 : x == 2 ? 1 : 0;
            m((j - 1) / 16 + 1, k) |= code << (2 * ((j - 1) % 16));
        }
    bed_write_packed32(kOursSnp, kOursAnim, m, true, dir + "/ours.bed", status);
    if (status == 0) status = write_numbered_bim(kOursSnp, dir + "/ours.bim");
    if (status == 0) status = write_numbered_fam(kOursAnim, dir + "/ours.fam");
}

}  // namespace

TEST(GfilePeer, WriteOurs) {
    const char* dir = std::getenv("KX_FIXTURE_DIR");
    if (!dir) GTEST_SKIP() << "writes fixtures only for make_plink_fixtures.sh";
    i4 st = -1;
    write_ours(dir, st);
    EXPECT_EQ(st, 0);
}

TEST(GfilePeer, PeerBedReadsAsItsExport) {
    const i4 nsnp = count_file_lines(plink_fixture("peer.bim")), nanim = count_file_lines(plink_fixture("peer.fam"));
    ASSERT_EQ(nsnp, 21);
    ASSERT_EQ(nanim, 7);
    Mat<int> raw = read_raw(plink_fixture("peer.raw"), nsnp, nanim);
    Mat<u1> values(nsnp, nanim);
    i4 st;
    bed_read_matrix8(plink_fixture("peer.bed"), nsnp, nanim, "T", "X", values, st);
    ASSERT_EQ(st, 0);
    Mat<u4> words(2, nanim);
    bed_read_matrix(plink_fixture("peer.bed"), nsnp, nanim, "T", "N", words, st);
    ASSERT_EQ(st, 0);
    for (i4 j = 1; j <= nsnp; ++j)
        for (i4 k = 1; k <= nanim; ++k) {
            EXPECT_EQ(values(j, k), from_count(raw(j, k))) << j << "," << k;
            const u4 code = (words((j - 1) / 16 + 1, k) >> (2 * ((j - 1) % 16))) & 3u;
            const int back[4] = {5, 2, 0, 1};
            EXPECT_EQ(back[code], from_count(raw(j, k)));
        }
}

TEST(GfilePeer, PedLinesAgreeWithPeerBed) {
    const i4 nsnp = 21, nanim = 7;
    Mat<u1> bed(nsnp, nanim);
    i4 st;
    bed_read_matrix8(plink_fixture("peer.bed"), nsnp, nanim, "T", "X", bed, st);
    ASSERT_EQ(st, 0);
    // Column 6 allele of each SNP.
    std::istringstream bim(kx::test::get_file(plink_fixture("peer.bim")));
    std::vector<char> a2;
    std::string c, id, cm, pos, x1, x2;
    while (bim >> c >> id >> cm >> pos >> x1 >> x2) a2.push_back(x2[0]);
    ASSERT_EQ(static_cast<i4>(a2.size()), nsnp);
    detail::OwnedChannel ch;
    ASSERT_TRUE(ch.open_text(plink_fixture("peer.ped")));
    AlleleTable table(nsnp, {' ', ' '});
    Vec<gpack::g1> g(nsnp);
    for (i4 k = 1; k <= nanim; ++k) {
        read_ped_line_alleles(ch.unit(), nsnp, table, g, st);
        ASSERT_EQ(st, 0);
        for (i4 j = 1; j <= nsnp; ++j) {
            // The table counts its second allele: equal to ours when that is column 6.
            const int b = bed(j, k);
            const int want = b == 5 ? 5 : table(j)[1] == a2[static_cast<std::size_t>(j - 1)] ? b : 2 - b;
            if (table(j)[1] == ' ' && b != 5) continue;  // allele order not fixed yet on this line
            EXPECT_EQ(g(j), want) << j << "," << k;
        }
    }
    read_ped_line_alleles(ch.unit(), nsnp, table, g, st);
    EXPECT_EQ(st, -1);
}

TEST(GfilePeer, OursReadByPeer) {
    kx::test::TempDir d;
    i4 st = -1;
    write_ours(d.path().string(), st);
    ASSERT_EQ(st, 0);
    for (const char* ext : {".bed", ".bim", ".fam"})
        EXPECT_EQ(kx::test::get_file(d.file(std::string("ours") + ext)), kx::test::get_file(plink_fixture(std::string("ours") + ext)))
            << ext;
    // The peer rewrote our set byte for byte and exported the same genotypes.
    EXPECT_EQ(kx::test::get_file(plink_fixture("ours_remade.bed")), kx::test::get_file(plink_fixture("ours.bed")));
    Mat<int> raw = read_raw(plink_fixture("ours.raw"), kOursSnp, kOursAnim);
    for (i4 j = 1; j <= kOursSnp; ++j)
        for (i4 k = 1; k <= kOursAnim; ++k) EXPECT_EQ(from_count(raw(j, k)), ours_value(j, k)) << j << "," << k;
}
