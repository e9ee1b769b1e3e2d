// Clean copies of the map (with and without header) and of the extra-information file.
#include <gtest/gtest.h>

#include <string>

#include "genomic/genoqc/fixtures/geno_fixtures.hpp"

using namespace kx;
using namespace kx::grm;
using kx::test::read_text;

namespace {

class CleanMap : public kx::test::ScratchDir {
protected:
    params::parameter_data model;
    genomic_context cx{model};
};

TEST_F(CleanMap, HeaderMapKeepsWholeWordsOfTheKeptMarkersOneBlankBeforeEach) {
    const std::string word60(60, 'w');
    write_file("m.txt", "SNP_ID   CHR POS  extra\n  # a comment line\ns1 1 200 a  # a trailing comment\n"
                        "s2 1 100\n\ns4 2 80 " + word60 + "\n");
    cx.opt.input.map_file = "m.txt ";
    marker_status_t ms(4, 0);
    ms(2) = status_code::ld;
    write_clean_map(ms, cx);
    // The empty line is marker 3 and is copied as an empty record.
    EXPECT_EQ(read_text("m.txt_clean"), " SNP_ID CHR POS extra\n s1 1 200 a\n\n s4 2 80 " + word60 + "\n");
    // A line beyond the last marker is refused and no file is left.
    std::filesystem::remove("m.txt_clean");
    write_clean_map(marker_status_t(4, 0), cx);
    EXPECT_EQ(read_text("m.txt_clean"), " SNP_ID CHR POS extra\n s1 1 200 a\n s2 1 100\n\n s4 2 80 " + word60 + "\n");
    std::filesystem::remove("m.txt_clean");
    const auto run = kx::test::run_captured([&] { write_clean_map(marker_status_t(3, 0), cx); });
    EXPECT_EQ(run.stop, " More lines in \"m.txt\" than its 3 markers");
    EXPECT_FALSE(kx::io::exists("m.txt_clean"));
}

TEST_F(CleanMap, MapWithoutHeaderIsRenumberedByRank) {
    // chr (1, 1, 2, 1, 2), pos (300, 100, 50, 200, 10): ranks 3, 1, 5, 2, 4; marker 2 removed.
    write_file("c.txt", "1 1 300 a\n2 1 100 b\n3 2 50 c\n4 1 200 d\n5 2 10 e\n");
    cx.opt.input.map_file = "c.txt";
    cx.genotypes.snp_map = Mat<i4>(5, 3);
    const i4 rank[5] = {3, 1, 5, 2, 4};
    marker_status_t ms(5, 0);
    ms(2) = status_code::same_position;
    for (i4 k = 1; k <= 5; ++k) cx.genotypes.snp_map(k, 1) = rank[k - 1];
    write_clean_chrinfo(ms, cx);
    EXPECT_EQ(read_text("c.txt_clean"), "2 1 300 a\n4 2 50 c\n1 1 200 d\n3 2 10 e\n");
    // Ranks in line order: the kept markers keep their order.
    for (i4 k = 1; k <= 5; ++k) cx.genotypes.snp_map(k, 1) = k;
    write_clean_chrinfo(ms, cx);
    EXPECT_EQ(read_text("c.txt_clean"), "1 1 300 a\n2 2 50 c\n3 1 200 d\n4 2 10 e\n");
}

TEST_F(CleanMap, ExtraInformationLinesAreCopiedWholeAndSurplusLinesRefused) {
    const std::string long_line = "x" + std::string(3000, 'y') + " z";
    write_file("e.txt", "a1 first  \n" + long_line + "\na3 third\n");
    cx.opt.snp.extra_info_pca_file = "e.txt";
    Vec<i4> status(3, 0);
    status(3) = status_code::diagonal_outlier;
    write_clean_extra_info(status, cx);
    EXPECT_EQ(read_text("e.txt_clean"), "a1 first\n" + long_line + "\n");
    const auto run = kx::test::run_captured([&] { write_clean_extra_info(Vec<i4>(2, 0), cx); });
    EXPECT_EQ(run.stop, " More lines in \"e.txt\" than its 2 genotyped animals");
    EXPECT_EQ(read_text("e.txt_clean"), "a1 first\n" + long_line + "\n");
}

}  // namespace
