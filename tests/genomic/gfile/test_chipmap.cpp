// SNP map with chip columns: header, tables, usable SNPs, duplicate checks, refused lines,
// and the chip-aligned extraction.  Expected tables are worked by hand from the small maps.
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>

#include "common/fuzz_seed.hpp"
#include "genomic/gfile/chipmap.hpp"
#include "fixtures/gfile_test_util.hpp"
#include "util/text.hpp"

using namespace kx;
using namespace kx::gfile;
using Dir = kx::test::FileDir;

namespace {

// Runs in the scratch directory (the duplicate files are written in the working directory).
struct InDir {
    // The initializer runs before the constructor body, so this holds the directory in force
    // before the switch. The tests declare InDir after Dir; it is destroyed first and leaves the
    // scratch directory while the Dir object still exists.
    std::filesystem::path old = std::filesystem::current_path();
    explicit InDir(const Dir& d) { std::filesystem::current_path(d.d.path()); }
    ~InDir() { std::filesystem::current_path(old); }
};

// A chip column holds the SNP's position on that chip, with 0 for absent: s1 is missing from the
// second chip, where s2 and s3 take positions 1 and 2.
const std::string kTwoChips =
    "Name Chr Pos Chip_A chipB\n"
    "s1 1 100 1 0\n"
    "s2 1 200 2 1\n"
    "s3 1 300 3 2\n";

std::vector<i4> as_vector(const Vec<i4>& v) { return std::vector<i4>(v.begin(), v.end()); }

// A genotype matrix given row by row.
Mat<r8> rows_of(std::initializer_list<std::initializer_list<r8>> rows) {
    // The first row sets the column count, so the list must not be empty and no row may be longer
    // than the first.
    Mat<r8> m(static_cast<i8>(rows.size()), static_cast<i8>(rows.begin()->size()));
    i8 i = 0;
    for (const auto& row : rows) {
        ++i;
        i8 j = 0;
        // Matrix indexes start at 1, hence the increments before use.
        for (r8 v : row) m(i, ++j) = v;
    }
    return m;
}

// A refused map comes back as a stop in the result, so tests must check stopped before they trust
// the tables in info.
kx::test::Run read_map(SnpChipMap& info, const std::string& file) {
    return kx::test::run_captured([&] { read_snp_chip_map(info, file); });
}

}  // namespace

TEST(ChipMap, TwoChipsTablesAndReport) {
    Dir d;
    InDir in(d);
    SnpChipMap info;
    auto r = read_map(info, d.put("map.txt", kTwoChips));
    kx::test::keep_seed("fuzz_chip_map", "two_chips", d.file("map.txt"));
    ASSERT_FALSE(r.stopped) << r.stop;
    EXPECT_EQ(info.nchip, 2);
    EXPECT_EQ(info.nsnp, 3);
    // Names are stored in upper case and blank-padded, so they are trimmed before the comparison.
    EXPECT_EQ(kx::text::trim(info.chip_names(1)), "CHIP_A");
    EXPECT_EQ(kx::text::trim(info.chip_names(2)), "CHIPB");
    // The diagonal holds a chip's own SNP count; off the diagonal stands the number shared by the
    // pair, here s2 and s3.
    EXPECT_EQ(info.nshared2(1, 1), 3);
    EXPECT_EQ(info.nshared2(1, 2), 2);
    EXPECT_EQ(info.nshared2(2, 2), 2);
    // The lists hold positions on the first chip named, so their order matters: s2 and s3 are 2
    // and 3 on chip 1, but 1 and 2 on chip 2.
    EXPECT_EQ(as_vector(info.common2(1, 2).idx), (std::vector<i4>{2, 3}));
    EXPECT_EQ(as_vector(info.common2(2, 1).idx), (std::vector<i4>{1, 2}));
    EXPECT_EQ(as_vector(info.common2(1, 1).idx), (std::vector<i4>{1, 2, 3}));
    EXPECT_EQ(as_vector(info.common3(1, 2, 2).idx), (std::vector<i4>{2, 3}));
    EXPECT_EQ(info.ncommon3(2, 1, 2), 2);
    EXPECT_EQ(info.chip_tally.size(), 2);
    EXPECT_NE(r.out.find(" Number of SNP from snp_info file: 3\n"), std::string::npos);
    EXPECT_NE(r.out.find(" Chip identification\n   Chip   1: CHIP_A\n   Chip   2: CHIPB\n"), std::string::npos);
    // The pair table fills the upper triangle; the entry for chip 2 against chip 1 prints as 0
    // although they share 2 SNPs.
    EXPECT_NE(r.out.find(" Number of SNP by Chip\n   Chip   1:        3       2\n   Chip   2:        0       2\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(" Maximum Available SNP for calculations: 3\n"), std::string::npos);

    // Extraction: A on chip 1 (0,1,2), B on chip 2 (2,0).
    info.animal_chip = Vec<i4>{1, 2};
    // Genotypes are stored by chip position, so the two animals have vectors of different lengths.
    AnimalGenotypes ag = {Vec<i4>{0, 1, 2}, Vec<i4>{2, 0}};
    Mat<r8> none;
    Vec<i1> ga(4, -1), gb(4, -1);
    i4 count = -1;
    std::string la, lb;
    // Animal 1 is read at positions 2 and 3, giving 1 and 2; animal 2 at positions 1 and 2, giving
    // 2 and 0. Both results now line up by SNP, and the elements past count are filled with 5.
    common_genotypes(info, none, ag, count, 1, ga, 2, &gb, 0, nullptr, &la, &lb);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(ga, (Vec<i1>{1, 2, 5, 5}));
    EXPECT_EQ(gb, (Vec<i1>{2, 0, 5, 5}));
    EXPECT_EQ(kx::text::trim(la), "CHIP_A");
    count_common_snps(info, none, count, 1, 2);
    EXPECT_EQ(count, 2);
    // With one animal nothing has to be shared, so all 3 SNPs of its chip are returned.
    common_genotypes(info, none, ag, count, 1, ga);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(ga, (Vec<i1>{0, 1, 2, 5}));
    // The same through the genotype matrix, with three animals and diagnostics.
    info.animal_chip = Vec<i4>{1, 2, 2};
    // One row per animal, filled from the left by chip position; the third column is padding for
    // the animals on chip 2, which has two SNPs.
    Mat<r8> g = rows_of({{5, 1.9, 2}, {2, 0, 5}, {1, 1, 5}});
    Vec<i1> x1(2), x2(2), x3(2);
    info.print_level = 2;
    std::string out = kx::test::captured([&] { common_genotypes_matrix(info, g, count, 1, x1, 2, x2, 3, &x3); });
    EXPECT_EQ(count, 2);
    EXPECT_EQ(x1, (Vec<i1>{1, 2}));  // 1.9 truncates to 1
    EXPECT_EQ(x2, (Vec<i1>{2, 0}));
    EXPECT_EQ(x3, (Vec<i1>{1, 1}));
    // The numbers after the label are chip, count and then the values: x3 belongs to animal 3,
    // which is on chip 2.
    EXPECT_EQ(out, "Index x1   1 2   1   2\nIndex x2   2 2   2   0\nIndex x3   2 2   1   1\n");
    // Shared nothing: count 0 and fives.
    EXPECT_EQ(kx::test::stop_message([&] { count_common_snps(info, g, count, 1, 0, 2); }), " Error in parameters");
}

TEST(ChipMap, UsableSelectionAndSexSets) {
    Dir d;
    InDir in(d);
    // The file has 4 entries, but s3 is repeated, so the report reads 4 SNPs and then counts 3 as
    // included.
    d.put("inc.txt", "s1\ns2\ns3 extra words\ns3\n");
    // The name s9 is not in the map, so it does not count: the report shows 2 excluded.
    d.put("exc.txt", "s2\ns3\ns9\n");
    const std::string map =
        "# comment\n"
        "SNPID CHR BPPOS chip1 chip2\n"
        "s1 5 10 1 1\n"
        "s2 5 20 2 0\n"
        "s3 30 30 3 2\n"
        "s4 X 40 4 3\n"
        "s5 29 50 0 4\n";
    SnpChipMap info;
    info.include_snp_file = "inc.txt";
    info.exclude_snp_file = "exc.txt";
    info.use_include_snp = info.use_exclude_snp = true;
    info.sex_chr_x = true;
    info.chrx_number = 30;
    auto r = read_map(info, d.put("map.txt", map));
    kx::test::keep_seed("fuzz_chip_map", "sex_chromosomes", d.file("map.txt"));
    ASSERT_FALSE(r.stopped) << r.stop;
    EXPECT_EQ(info.snp_chr(4), 30);  // X keeps its meaning
    // Exclusion wins over inclusion: s2 and s3 are in both lists and drop out, while s4 and s5
    // were never included. That leaves s1.
    EXPECT_EQ(as_vector(info.snp_usable), (std::vector<i4>{1, 0, 0, 0, 0}));
    EXPECT_NE(r.out.find(" Read include_snp file \"inc.txt\" - 4  SNP to use in calculations\n"), std::string::npos);
    EXPECT_NE(r.out.find(" Include and Exclude files have SNP in common: 2\n    Include : 3\n    Exclude : 2\n"
                         "    Exclude list will overrides Include list !!!\n\n"
                         " Include and Exclude files have SNP in common: 0\n    Include : 1\n    Exclude : 2\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(" SNP in chr >= chrX: 2\n SNP in chrX: 2\n"), std::string::npos);
    // s3 gives the chromosome as 30 and s4 as X; both match chrx_number. Neither is usable, so
    // these flags do not depend on the selection above.
    EXPECT_EQ(as_vector(info.chrx_flag), (std::vector<i4>{0, 0, 1, 1, 0}));
    // Positions on chip 2 again, not map rows: s3 is 2 and s4 is 3 there.
    EXPECT_EQ(as_vector(info.chrx_list(2).idx), (std::vector<i4>{2, 3}));
    EXPECT_NE(r.out.find(" Number of effective SNP by Chip for sex determination by chrX\n  Chip   1:        2\n"),
              std::string::npos);

    SnpChipMap byc;
    byc.use_include_chr = true;
    byc.include_chr = Vec<i4>{5};
    // Narrows the chromosome choice further: chromosome 5 gives s1 and s2, and s1, s3 and s4 are
    // on both chips, so s1 alone passes both conditions.
    byc.common_only = true;
    r = read_map(byc, d.file("map.txt"));
    ASSERT_FALSE(r.stopped) << r.stop;
    EXPECT_NE(r.out.find(" Include Chr(s)\n   Chr:   5     2\n"), std::string::npos);
    EXPECT_EQ(as_vector(byc.snp_usable), (std::vector<i4>{1, 0, 0, 0, 0}));  // s2 is not on chip 2
    // Choosing by chromosome turns on the include switch, although no include file was named.
    EXPECT_TRUE(byc.use_include_snp);
    EXPECT_NE(r.out.find(" SNP in common: 3\n"), std::string::npos);
}

TEST(ChipMap, DuplicatesAndRefusedFiles) {
    Dir d;
    InDir in(d);
    // An empty stop text means that the case must be refused but its message is not compared.
    struct Case {
        std::string map;
        bool mapfile_mode;
        std::string stop;
    } cases[] = {
        {"SNP CHROM BP chip1\ns1 1 1 1\n", false, " SNP_ID, CHR or POS  column not found"},
        {"SNP_ID CHR POS\ns1 1 1\n", false, " CHIP column not found"},
        {"SNP_ID CHR POS chip1\ns1 1 1 1\n", true, "    Use the option --chips "},
        {"SNP_ID CHR POS chip1\ns1 1 1 1\ns2 1 2 2\ns3 1 3 5\n", false,
         " Chip:  1 numbers of SNP with index>0 (#snp):  3 numbers of snp with index > #snp in chip:  1"},
        {"SNP_ID CHR POS chip1\ns1 1 1 1\ns1 1 2 2\ns2 1 3 3\ns1 1 4 4\n", false,
         "List of duplicate SNP: \"duplicate_snp\""},
        {"SNP_ID CHR POS chip1\ns1 1 1\n", false, "Error in snp_info file: SNP line 1 has 3 fields, 4 needed"},
        {"SNP_ID CHR POS chip1\ns1 chr1 1 1\n", false,
         "Error in snp_info file: chromosome \"chr1\" is not a number, X or Y in SNP line 1"},
        {"SNP_ID\tCHR POS chip1\n", false, ""},  // the tab message of the text check
    };
    for (const auto& c : cases) {
        SnpChipMap info;
        info.mapfile_mode = c.mapfile_mode;
        auto r = read_map(info, d.put("m.txt", c.map));
        ASSERT_TRUE(r.stopped) << c.map;
        if (!c.stop.empty()) {
            EXPECT_NE(r.stop.find(c.stop), std::string::npos) << r.stop;
        }
    }
    // Written by the case with three s1 lines. It lists the name once, padded to 50 characters,
    // with the number of times it occurs.
    EXPECT_EQ(kx::test::get_file(d.file("duplicate_snp")),
              "Duplicate SNP: s1" + std::string(48, ' ') + " 3\n");
    SnpChipMap info;
    auto r = read_map(info, d.file("none.txt"));
    EXPECT_EQ(r.stop, "Error in open \"" + d.file("none.txt") + "\" file not exist");
    // Shared positions only warn.
    r = read_map(info, d.put("p.txt", "SNP_ID CHR POS chip1\ns1 1 500 1\ns2 1 500 2\ns3 1 0 3\ns4 2 0 4\n"));
    ASSERT_FALSE(r.stopped) << r.stop;
    // Chromosome and position together form the key: s1 and s2 share 1_500, so the file gives 2,
    // the number of SNPs at that place.
    EXPECT_EQ(kx::test::get_file(d.file("duplicate_snp_chr_pos")), "Duplicate SNP chr_pos: 1_500 2\n");
    EXPECT_NE(r.out.find(" ***** WARNING *****  Number of duplicate SNP by chr_pos: 1\n"), std::string::npos);
    // maxsnp: equal is accepted, one more stops.
    SnpChipMap m2;
    EXPECT_FALSE(kx::test::run_captured([&] { read_snp_chip_map(m2, d.file("p.txt"), 4); }).stopped);
    SnpChipMap m3;
    EXPECT_EQ(kx::test::run_captured([&] { read_snp_chip_map(m3, d.file("p.txt"), 3); }).stop,
              "Number of SNPs greater than \"maxsnp\": 3");
}

TEST(ChipMap, WithoutChips) {
    Dir d;
    InDir in(d);
    SnpChipMap info;
    info.mapfile_mode = true;
    info.sex_chr_x = true;
    info.chrx_number = 30;
    auto r = read_map(info, d.put("m.txt", "SNP_ID CHR POS\ns1 1 10\ns2 30 20\ns3 2 30\n"));
    kx::test::keep_seed("fuzz_chip_map", "without_chips", d.file("m.txt"));
    ASSERT_FALSE(r.stopped) << r.stop;
    EXPECT_EQ(info.nchip, 0);
    EXPECT_EQ(info.chip_names.size(), 0);
    // Without chips the matrix columns follow the map rows, so column 2 is s2 on chromosome 30.
    Mat<r8> g = rows_of({{0, 1, 2}, {5, 2, 1}});
    Vec<i1> a(3, 9), b(3, 9);
    i4 count;
    std::string la;
    common_genotypes(info, g, {}, count, 1, a, 2, &b, 0, nullptr, &la);
    EXPECT_EQ(count, 2);
    // The X marker s2 is left out, which keeps columns 1 and 3. Unlike the extraction with chips,
    // the rest is not filled with 5: the 9 stays.
    EXPECT_EQ(a, (Vec<i1>{0, 2, 9}));
    EXPECT_EQ(b, (Vec<i1>{5, 1, 9}));
    EXPECT_EQ(la, "Chip_1" + std::string(44, ' '));
    // The counterpart of the call above: it returns just the X marker, for animal 2 the value 2 in
    // column 2.
    chrx_genotypes(info, g, {}, count, 2, a);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(a(1), 2);
    SnpChipMap plain;  // no map read
    count_common_snps(plain, g, count, 1, 2);
    // With no map to select by, the count is the number of matrix columns.
    EXPECT_EQ(count, 3);
    // The X markers can be told apart only through a map, so the same empty object stops here.
    EXPECT_EQ(kx::test::stop_message([&] { chrx_genotypes(plain, g, {}, count, 1, a); }),
              " Extract chr_x with chips not availalble");
    EXPECT_EQ(chip_name(12), "Chip_12" + std::string(43, ' '));
}
