// The PLINK, CERVUS and space-delimited exports on the small case of export_fixture.hpp:
// each file against its hand-checked text, and the PLINK pair read by the peer (plink 1.9)
// giving back the genotypes: through the committed reading of data/export (made by
// make_export_fixture.sh) and, when plink1.9 is on the PATH, live on the fresh export.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "genomic/genoqc/fixtures/export_fixture.hpp"

extern char** environ;

using namespace kx;
using namespace kx::grm;
using kx::test::read_text;
using kx::test::table_of;

namespace {

class ExportPlink : public kx::test::ScratchDir {
protected:
    params::parameter_data model;
    genomic_context cx{model};
};

std::string export_data(const std::string& name) { return std::string(KX_TEST_DATA) + "/export/" + name; }

/// Checks a --recode A table of the peer against the genotypes of the case: every line of
/// family 0 is genotyped animal IID; its column "<rank>_2" counts allele 2 of the marker of
/// that rank (NA missing).
void expect_peer_reads_genotypes(const std::string& raw, genomic_context& cx) {
    const auto rows = table_of(raw);
    ASSERT_GE(rows.size(), 2u);
    std::map<i4, i4> marker_of_rank;
    for (i4 k = 1; k <= 4; ++k) marker_of_rank[cx.genotypes.snp_map(k, 1)] = k;
    std::map<i4, i4> index_of_code;
    for (i4 i = 1; i <= 5; ++i) index_of_code[cx.ped.genid(i)] = i;
    i4 animals = 0;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        if (rows[r].at(0) != "0") continue;
        const i4 i = index_of_code.at(std::stoi(rows[r].at(1)));
        ++animals;
        for (std::size_t c = 6; c < rows[0].size(); ++c) {
            const i4 j = marker_of_rank.at(std::stoi(rows[0][c].substr(0, rows[0][c].find('_'))));
            const std::string& v = rows[r].at(c);
            EXPECT_EQ(v == "NA" ? 5.0 : std::stod(v), kx::test::genotype(cx, i, j)) << "animal " << i << " marker " << j;
        }
    }
    EXPECT_EQ(animals, 5);
}

bool on_path(const std::string& exe) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string p(path);
    for (std::size_t a = 0; a <= p.size();) {
        const std::size_t b = std::min(p.find(':', a), p.size());
        if (std::filesystem::exists(std::filesystem::path(p.substr(a, b - a)) / exe)) return true;
        a = b + 1;
    }
    return false;
}

/// Runs exe with args (no shell); its exit status.
int run_program(const std::vector<std::string>& args) {
    std::vector<std::string> a = args;
    std::vector<char*> argv;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int ws = 0;
    waitpid(pid, &ws, 0);
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

TEST_F(ExportPlink, RawExportWithParentLinesIsTheCheckedFileAndThePeerReadsTheGenotypes) {
    for (const bool transposed : {false, true}) {
        genomic_context c{model};
        kx::test::export_case(c, transposed);
        // Statuses are ignored by the raw export.
        const marker_status_t ms = kx::test::clean_case(c);
        const auto run = kx::test::run_captured([&] { export_plink(2, ms, false, c); });
        ASSERT_FALSE(run.stopped) << run.stop;
        EXPECT_EQ(run.out, "\n Extract data and store in PLINK format\n");
        EXPECT_EQ(read_text("toPlink_raw.ped"), read_text(export_data("toPlink_raw.ped")));
        EXPECT_EQ(read_text("toPlink_raw.map"), read_text(export_data("toPlink_raw.map")));
    }
    kx::test::export_case(cx);
    expect_peer_reads_genotypes(export_data("plink_raw.raw"), cx);
}

TEST_F(ExportPlink, PlinkReadsTheFreshExport) {
    if (!on_path("plink1.9")) GTEST_SKIP() << "plink1.9 not on the PATH";
    kx::test::export_case(cx);
    (void)kx::test::captured([&] { export_plink(2, marker_status_t(4, 0), false, cx); });
    write_file("alleles.txt", "1 2\n2 2\n3 2\n4 2\n");
    ASSERT_EQ(run_program({"plink1.9", "--file", "toPlink_raw", "--recode", "A", "--recode-allele", "alleles.txt",
                           "--allow-no-sex", "--silent", "--out", "live"}),
              0);
    expect_peer_reads_genotypes("live.raw", cx);
}

TEST_F(ExportPlink, CleanExportsLeaveOutRemovedMarkersAndAnimals) {
    kx::test::export_case(cx);
    const marker_status_t ms = kx::test::clean_case(cx);
    cx.opt.files.readOrigId = true;
    (void)kx::test::captured([&] { export_plink(1, ms, std::nullopt, cx); });
    EXPECT_EQ(read_text("toPlink.ped"),
              "0 ANIM3 ANIM1 ANIM2 1 1  1 1 2 2 0 0\n"
              "0 ANIM4 ANIM1 ANIM2 2 1  1 2 1 1 2 2\n"
              "0 ANIM6 0 ANIM4 0 1  1 1 2 2 1 2\n"
              "0 ANIM7 0 0 0 1  0 0 1 2 2 2\n");
    EXPECT_EQ(read_text("toPlink.map"), "1 2 0 200\n2 3 0 50\n2 4 0 80\n");
    // Mode 2 with original IDs: the phenotype takes the first two-character field.
    (void)kx::test::captured([&] { export_plink(2, ms, true, cx); });
    EXPECT_EQ(table_of("toPlink.ped").size(), 6u);
    EXPECT_EQ(kx::test::lines_of(read_text("toPlink.ped")).at(1), "1 ANIM1 0 0 1  1 0 0 0 0 0 0");
    EXPECT_EQ(kx::test::lines_of(read_text("toPlink.ped")).at(2), "1 ANIM2 0 0 2  1 0 0 0 0 0 0");

    cx.opt.files.readOrigId = false;
    const auto run = kx::test::run_captured([&] { export_cervus(ms, cx); });
    EXPECT_EQ(run.out, "\n Extract data and store in CERVUS format\n");
    EXPECT_EQ(read_text("toCervus.csv"),
              "ID,Locus.1_A,Locus.1_B,Locus.3_A,Locus.3_B,Locus.4_A,Locus.4_B,\n"
              "3,1,1,2,2,0,0,\n4,1,2,1,1,2,2,\n6,1,1,2,2,1,2,\n7,0,0,1,2,2,2,\n");

    // snps_sp: every animal and marker, whatever was removed.
    EXPECT_EQ(kx::test::captured([&] { export_snps_sp(cx); }),
              "\n Extract data and store genotypes with space delimiters\n");
    EXPECT_EQ(read_text("snps_sp"), " 0 1 2 5\n 1 1 0 2\n 2 5 1 0\n 0 2 2 1\n 5 0 1 2\n");
}

TEST_F(ExportPlink, WithoutAMapMarkersAreNumberedAndAParentInBothRolesIsWarnedAbout) {
    // Animal 1 is the sire of 2 and the dam of 3: one warning, and it is written as female.
    kx::test::set_animals(cx, {0, 1, 0}, {0, 0, 1});
    kx::test::set_genotypes(cx, {{0, 1}, {2, 5}, {1, 1}});
    marker_status_t ms(2, 0);
    ms(1) = status_code::maf;
    const std::string out = kx::test::captured([&] { export_plink(1, ms, std::nullopt, cx); });
    EXPECT_EQ(out.find("error in sex"), out.rfind("error in sex"));
    EXPECT_NE(out.find("error in sex"), std::string::npos);
    EXPECT_EQ(read_text("toPlink.ped"), "0 1 0 0 2 1  1 2\n0 2 1 0 0 1  0 0\n0 3 0 1 0 1  1 2\n");
    EXPECT_EQ(read_text("toPlink.map"), "1 2 0 2\n");
}

TEST_F(ExportPlink, ALineHoldsEveryMarkerWhateverItsLength) {
    // 1,000,001 markers: 2,000,002 allele fields on one line.
    const i4 m = 1000001;
    kx::test::set_animals(cx, {0}, {0});
    cx.genotypes.nsnp = m;
    cx.genotypes.Z = Mat<r8>(1, m, 1.0);
    (void)kx::test::captured([&] { export_plink(1, marker_status_t(m, 0), std::nullopt, cx); });
    const std::string ped = read_text("toPlink.ped");
    EXPECT_EQ(std::count(ped.begin(), ped.end(), '\n'), 1);
    EXPECT_EQ(ped.size(), std::string("0 1 0 0 0 1 ").size() + 4u * m + 1u);
}

}  // namespace
