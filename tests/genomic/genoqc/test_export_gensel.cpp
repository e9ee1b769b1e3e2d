// The GENSEL and hsphase exports on the small case of export_fixture.hpp, against
// hand-checked files.  Mean codes: marker 1 (p 0.3, 4 called) trunc((24 - 40) / 4) = -4;
// marker 3 (p 0.6, 5 called) 2; marker 4 (p 0.45, 4 called) -1.  New numbers by map rank:
// kept markers 1, 3, 4 have ranks 2, 3, 4 and become 1, 2, 3.
#include <gtest/gtest.h>

#include <string>

#include "genomic/genoqc/fixtures/export_fixture.hpp"

using namespace kx;
using namespace kx::grm;
using kx::test::read_text;

namespace {

class ExportGensel : public kx::test::ScratchDir {
protected:
    params::parameter_data model;
    genomic_context cx{model};
};

TEST_F(ExportGensel, KeptMarkersAndAnimalsWithTheirCodes) {
    for (const bool transposed : {false, true}) {
        genomic_context c{model};
        kx::test::export_case(c, transposed);
        const marker_status_t ms = kx::test::clean_case(c);
        const auto run = kx::test::run_captured([&] { export_gensel(ms, c); });
        ASSERT_FALSE(run.stopped) << run.stop;
        EXPECT_EQ(run.out, " Creating files for GENSEL\n Files gentoypes_2_gensel & map_2_gensel created\n");
        EXPECT_EQ(read_text("map_2_gensel"), "id index MAP_chr MAP_pos\nM1 1 1 200\nM3 2 2 50\nM4 3 2 80\n");
        EXPECT_EQ(read_text("genotypes_2_gensel"),
                  "id M1 M3 M4  \n3 -10  10  -1 \n4   0 -10  10 \n6 -10  10   0 \n7  -4   0  10 \n");

        const auto h = kx::test::run_captured([&] { export_hsphase(ms, c); });
        EXPECT_EQ(h.out, "");
        EXPECT_EQ(read_text("map_2_hsphase"), "Name Chr Position\nM1 1 1 200\nM3 2 2 50\nM4 3 2 80\n");
        EXPECT_EQ(read_text("genotypes_2_hsphase"), "M1 M3 M4\n3 0 2 9\n4 1 0 2\n6 0 2 1\n7 9 1 2\n");
    }
}

TEST_F(ExportGensel, WithoutNamesOrMap) {
    kx::test::export_case(cx);
    marker_status_t ms = kx::test::clean_case(cx);
    cx.genotypes.snp_names = Vec<std::string>();
    cx.opt.files.readOrigId = true;
    (void)kx::test::captured([&] { export_gensel(ms, cx); });
    EXPECT_EQ(read_text("map_2_gensel"), "id index MAP_chr MAP_pos\nX1 1 1 200\nX2 2 2 50\nX3 3 2 80\n");
    EXPECT_EQ(kx::test::lines_of(read_text("genotypes_2_gensel")).at(1), "ANIM3 -10  10  -1 ");

    // hsphase without a map: X labels, no map file; the last marker removed leaves a blank.
    cx.opt.input.map_given = false;
    ms(4) = status_code::maf;
    cx.opt.files.readOrigId = false;
    (void)kx::test::captured([&] { export_hsphase(ms, cx); });
    EXPECT_FALSE(kx::io::exists("map_2_hsphase"));
    EXPECT_EQ(read_text("genotypes_2_hsphase"), "X1 X2 \n3 0 2\n4 1 0\n6 0 2\n7 9 1\n");
    // No kept marker: the ID alone.
    (void)kx::test::captured([&] { export_hsphase(marker_status_t(4, 1), cx); });
    EXPECT_EQ(read_text("genotypes_2_hsphase"), "\n3\n4\n6\n7\n");
}

TEST_F(ExportGensel, AMarkerWithoutGenotypesHasTheMeanCodeZeroAndGenselNeedsAMap) {
    kx::test::export_case(cx);
    for (i4 i = 1; i <= 5; ++i) cx.genotypes.Z(i, 1) = 5;
    (void)kx::test::captured([&] { export_gensel(marker_status_t(4, 0), cx); });
    EXPECT_EQ(kx::test::lines_of(read_text("genotypes_2_gensel")).at(1), "3   0   0  10  -1 ");
    cx.opt.input.map_given = false;
    kx::test::expect_stop([&] { export_gensel(marker_status_t(4, 0), cx); }, "saveGENSEL - No map file was provided");
}

}  // namespace
