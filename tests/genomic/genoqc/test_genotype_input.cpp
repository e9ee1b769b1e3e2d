// Genotype reading (marker text files, PLINK text and binary input, the packed layout of
// APY type 2) and the clean files of the quality control read back as input.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "genomic/gpack/gpack.hpp"
#include "genomic/genoqc/fixtures/geno_fixtures.hpp"
#include "genomic/setup/relops_forms.hpp"
#include "common/descriptor_limit.hpp"

using namespace kx;
using namespace kx::grm;
using kx::test::table_of;
using kx::test::bed_bytes;

namespace {

// Tests write their input by bare name and read it back through read(). The results sit in the
// context passed in, while the format strings and the first marker column, which the reader
// returns as arguments, are kept in last_formats and last_col until the next read.
class GenotypeInput : public kx::test::ScratchDir {
protected:
    params::parameter_data model;
    genomic_context cx{model};

    // Gives cx n animals whose sires and dams are all 0. It has to run before read(), as the
    // number of lines in the genotype input is checked against the number of animals.
    void animals(i4 n) { kx::test::set_animals(cx, std::vector<i4>(static_cast<std::size_t>(n), 0), std::vector<i4>(static_cast<std::size_t>(n), 0)); }
    /// Reads the genotypes of c from its file, or from channel when it is open (as the set-up
    /// holds the marker file); with spare_descriptors, the reading can open that many
    /// descriptors and no more.
    kx::test::Run read(genomic_context& c, int channel = -1, std::optional<int> spare_descriptors = std::nullopt) {
        // The entries start as "x" so that a test can tell a format the reader filled in from one
        // it left alone; the PLINK text test relies on this.
        std::array<std::string, 6> formats{"x", "x", "x", "x", "x", "x"};
        i4 nsnp = 0, col = 0, w = 0;
        auto r = kx::test::run_captured([&] {
            // Declared inside the captured call so that the limit covers the reading alone and is
            // gone before the test opens files of its own.
            std::optional<kx::test::DescriptorLimit> limit;
            if (spare_descriptors) limit.emplace(*spare_descriptors);
            read_genotypes(channel, nsnp, col, w, formats, c);
        });
        last_formats = formats;
        last_col = col;
        return r;
    }
    // One row per animal and one column per marker, taken through kx::test::genotype, so the same
    // expected table serves for plain and transposed storage.
    std::vector<std::vector<r8>> matrix(genomic_context& c) const {
        std::vector<std::vector<r8>> m;
        for (i4 i = 1; i <= c.ped.ngen; ++i) {
            m.emplace_back();
            for (i4 j = 1; j <= c.genotypes.nsnp; ++j) m.back().push_back(kx::test::genotype(c, i, j));
        }
        return m;
    }
    std::array<std::string, 6> last_formats;
    i4 last_col = 0;
};

TEST_F(GenotypeInput, MarkerTextFileFillsEveryRowInBothLayouts) {
    // The IDs have 2, 3 and 5 characters and are padded to 7, so the first marker stands in column
    // 8 on each line. That gives the 7 in the expected formats (7x,...) and (a7,...).
    write_file("g.txt", "a1     0125\nbb2    2110\nccc33  5502\n");
    const std::vector<std::vector<r8>> expected{{0, 1, 2, 5}, {2, 1, 1, 0}, {5, 5, 0, 2}};
    for (bool transposed : {false, true}) {
        animals(3);
        cx.opt.input.snp_file = "g.txt";
        cx.opt.input.transpose_markers = transposed;
        const auto r = read(cx);
        ASSERT_FALSE(r.stopped) << r.stop;
        EXPECT_EQ(cx.genotypes.nsnp, 4);
        EXPECT_EQ(last_col, 8);
        EXPECT_EQ(matrix(cx), expected);
        EXPECT_EQ(last_formats[0], "(7x,400000i1)");
        EXPECT_EQ(last_formats[1], "(a7,400000i1)");
        EXPECT_EQ(last_formats[2], "(a7)");
        EXPECT_NE(r.out.find("    Column position in file for the first marker: 8\n    Format to read SNP file: "
                             "(7x,400000i1)\n    Number of SNPs: 4\n"),
                  std::string::npos)
            << r.out;
    }
}

TEST_F(GenotypeInput, LineCountsCodesAndRecodings) {
    struct row {
        const char* text;
        i4 ngen;
        bool qmsim, aipl;
        const char* stop;         // nullptr: reads
        std::vector<r8> first;    // first row when it reads
    };
    // The first two rows have one line too many and one too few for the animals. The code 3 stops
    // the reading when neither option is set. With missingAIPL alone 342 becomes 5 5 2; with QMSim
    // it becomes 1 1 2, and adding missingAIPL changes nothing because no 3 or 4 is left by then.
    const std::vector<row> rows = {
        {"a 012\nb 210\nc 111\n", 2, false, false, "ERROR: lines mismatch: snp_file and XrefID", {}},
        {"a 012\nb 210\n", 3, false, false, "ERROR: lines mismatch: snp_file and XrefID", {}},
        {"a 312\nb 210\n", 2, false, false, " Genotypes should only contain 0, 1, 2 and 5", {}},
        {"a 342\nb 210\n", 2, true, true, nullptr, {1, 1, 2}},  // QMSim first: 3 and 4 become 1
        {"a 342\nb 210\n", 2, false, true, nullptr, {5, 5, 2}},
        {"a 342\nb 210\n", 2, true, false, nullptr, {1, 1, 2}},
    };
    for (const row& r : rows) {
        animals(r.ngen);
        cx.opt.input.snp_file = "g.txt";
        // cx is shared by all rows, so both options are set on each turn; otherwise a setting
        // would carry over from the row before.
        cx.opt.qc.QMSim = r.qmsim;
        cx.opt.qc.missingAIPL = r.aipl;
        write_file("g.txt", r.text);
        const auto run = read(cx);
        if (r.stop) {
            EXPECT_EQ(run.stop, r.stop) << r.text;
            continue;
        }
        ASSERT_FALSE(run.stopped) << run.stop;
        EXPECT_EQ(matrix(cx)[0], r.first) << r.text;
    }
}

TEST_F(GenotypeInput, RealContentsKeepTheirValuesAndAreRefusedForThePackedLayout) {
    // Each value takes four characters with no blank between them: 0.501.99 is 0.50 followed by
    // 1.99. The decimal points are what mark the contents as real.
    write_file("r.txt", "a1 0.501.99\nb2 2.000.00\n");
    animals(2);
    cx.opt.input.snp_file = "r.txt";
    auto r = read(cx);
    ASSERT_FALSE(r.stopped) << r.stop;
    EXPECT_TRUE(cx.genotypes.real_genotypes);
    const auto got = matrix(cx);
    const std::vector<std::vector<r8>> want{{0.5, 1.99}, {2.0, 0.0}};
    // The tolerance leaves room for a few rounding steps of double precision, but not for values
    // that have passed through single precision, which would be off by about 1e-8 at 1.99.
    for (std::size_t i = 0; i < 2; ++i)
        for (std::size_t j = 0; j < 2; ++j) EXPECT_NEAR(got[i][j], want[i][j], 1e-15);
    // Real contents switch off the Hardy-Weinberg and parent-progeny checks.
    EXPECT_EQ(cx.opt.qc.verify_parentage, 0);
    // A new context, since reading real contents has already changed flags and quality control
    // options in cx.
    genomic_context c2{model};
    kx::test::set_animals(c2, {0, 0}, {0, 0});
    c2.opt.input.snp_file = "r.txt";
    c2.opt.apy.apy = true;
    c2.apy.state = 2;
    r = read(c2);
    EXPECT_EQ(r.stop, " \"Apy 2\" does not support real genotypes. Use integer genotypes.");
    // The stop must leave no packed storage behind.
    EXPECT_TRUE(c2.apy.Mp.empty());
}

TEST_F(GenotypeInput, PlinkTextAndBinaryGiveTheSameCodesAndThePackedLayoutPermutes) {
    // The first called genotype of each marker carries allele A, so the allele counted in
    // the .ped (the one seen second) is the second allele of the .bim.
    const std::vector<std::vector<int>> g{{0, 1, 1}, {2, 5, 1}, {1, 0, 0}, {2, 2, 5}, {5, 1, 2}};
    // Indexed by genotype code, which is the number of C alleles: 0 is A A, 1 is A C, 2 is C C.
    // The missing code 5 lies outside the array and is written as "0 0" instead.
    const char* allele[] = {"A A", "A C", "C C"};
    std::string ped;
    for (std::size_t i = 0; i < g.size(); ++i) {
        ped += "F " + std::to_string(i + 1) + " 0 0 1 -9";
        for (int c : g[i]) ped += std::string(" ") + (c == 5 ? "0 0" : allele[c]);
        ped += "\n";
    }
    // The .ped/.map pair and the .bed/.bim/.fam set describe the same five animals and three
    // markers, so one expected table checks both routes.
    write_file("p.ped", ped);
    write_file("p.map", "1 s1 0 1\n1 s2 0 2\n1 s3 0 3\n");
    write_file("b.bim", "1 s1 0 1 A C\n1 s2 0 2 A C\n1 s3 0 3 A C\n");
    write_file("b.fam", "F 1 0 0 1 -9\nF 2 0 0 1 -9\nF 3 0 0 1 -9\nF 4 0 0 1 -9\nF 5 0 0 1 -9\n");
    write_file("b.bed", bed_bytes(g));
    std::vector<std::vector<r8>> expected;
    for (const auto& r : g) expected.emplace_back(r.begin(), r.end());

    animals(5);
    cx.opt.input.plink_text = true;
    cx.opt.input.plink_file = "p";
    cx.opt.input.snp_file = "p.ped";
    auto r = read(cx);
    ASSERT_FALSE(r.stopped) << r.stop;
    EXPECT_EQ(last_col, 20);
    EXPECT_EQ(last_formats[0], "x");  // left as the caller had them
    EXPECT_EQ(matrix(cx), expected);

    for (bool transposed : {false, true}) {
        // A context per turn keeps the text input options set on cx above from mixing with the
        // binary ones.
        genomic_context c{model};
        kx::test::set_animals(c, std::vector<i4>(5, 0), std::vector<i4>(5, 0));
        c.opt.input.plink_binary = true;
        c.opt.input.plink_bfile = "b";
        c.opt.input.snp_file = "b.bed";
        c.opt.input.transpose_markers = transposed;
        r = read(c);
        ASSERT_FALSE(r.stopped) << r.stop;
        EXPECT_EQ(matrix(c), expected) << transposed;
    }

    // The packed layout: line i goes to column perm(i), for text and binary input alike.
    const std::vector<i4> perm{3, 5, 1, 2, 4};
    for (bool binary : {false, true}) {
        genomic_context c{model};
        kx::test::set_animals(c, std::vector<i4>(5, 0), std::vector<i4>(5, 0));
        c.opt.apy.apy = true;
        c.apy.state = 2;
        c.apy.perm = Vec<i4>(5, 0);
        for (i4 i = 1; i <= 5; ++i) c.apy.perm(i) = perm[static_cast<std::size_t>(i - 1)];
        if (binary) {
            c.opt.input.plink_binary = true;
            c.opt.input.plink_bfile = "b";
            c.opt.input.snp_file = "b.bed";
        } else {
            c.opt.input.plink_text = true;
            c.opt.input.plink_file = "p";
            c.opt.input.snp_file = "p.ped";
        }
        r = read(c);
        ASSERT_FALSE(r.stopped) << r.stop;
        // Three markers fit in a single word per animal, so unpacking one column with a stride of
        // 1 yields the whole animal, the missing code 5 included.
        ASSERT_EQ(c.apy.nWords, 1);
        for (i4 i = 1; i <= 5; ++i) {
            std::vector<gpack::g1> v(3);
            gpack::unpack_genotypes<gpack::w32>(3, VecView<gpack::g1>(v.data(), 3), 1,
                                                VecView<const gpack::w32>(c.apy.Mp.col(perm[static_cast<std::size_t>(i - 1)]), 1));
            for (int j = 0; j < 3; ++j) EXPECT_EQ(v[static_cast<std::size_t>(j)], g[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j)]) << binary << " " << i;
        }
    }

    // The .bed checks: a .fam with another count, a cut .bed, an empty .bim.
    struct bad {
        const char* fam;
        std::string bed;
        const char* bim;
        const char* stop;
    };
    const std::string good_bed = bed_bytes(g);
    for (const bad& b : {bad{"F 1 0 0 1 -9\n", good_bed, nullptr, "ERROR: lines mismatch: snp_file and XrefID"},
                         bad{nullptr, good_bed.substr(0, good_bed.size() - 1), nullptr, "ERROR: invalid PLINK bed"},
                         bad{nullptr, std::string{'\x6c', '\x1b', '\x00'} + good_bed.substr(3), nullptr,
                             "ERROR: invalid PLINK bed"},
                         bad{nullptr, good_bed, "", " Map file \"b.bim\" is empty."}}) {
        // All three files are written anew on each turn, which undoes what the previous case
        // spoiled.
        write_file("b.fam", b.fam ? b.fam : "F 1 0 0 1 -9\nF 2 0 0 1 -9\nF 3 0 0 1 -9\nF 4 0 0 1 -9\nF 5 0 0 1 -9\n");
        write_file("b.bed", b.bed);
        write_file("b.bim", b.bim ? b.bim : "1 s1 0 1 A C\n1 s2 0 2 A C\n1 s3 0 3 A C\n");
        genomic_context c{model};
        kx::test::set_animals(c, std::vector<i4>(5, 0), std::vector<i4>(5, 0));
        c.opt.input.plink_binary = true;
        c.opt.input.plink_bfile = "b";
        c.opt.input.snp_file = "b.bed";
        EXPECT_EQ(read(c).stop, b.stop);
    }
}

TEST_F(GenotypeInput, AnInputThatCannotBeOpenedStopsWithTheReasonNotAsAShortFile) {
    // The marker file open on a channel is read again by its name: with no descriptor left
    // that open fails, which is not a file with fewer lines than animals.
    write_file("g.txt", "a1     0125\nbb2    2110\nccc33  5502\n");
    animals(3);
    cx.opt.input.snp_file = "g.txt";
    // The channel stays open during the read, so with no spare descriptor the second open by name
    // is the one that fails. Where the limit cannot be tested, this check is left out.
    io::Unit ch = io::Unit::open_free("g.txt", {.status = io::Status::Old, .action = io::Action::Read});
    if (kx::test::descriptor_limits_testable()) {
        EXPECT_EQ(read(cx, ch, 0).stop, "ERROR: cannot open SNP file g.txt: Too many open files");
    }
    // A .fam or a map of PLINK binary input that is a folder: not a count of lines.
    const std::vector<std::vector<int>> g{{0, 1, 2}, {2, 1, 0}, {1, 1, 1}};
    struct Case {
        const char* folder;
        const char* stop;
    };
    for (const Case& c : {Case{"b.fam", "ERROR: cannot open PLINK fam file b.fam: it is a directory"},
                          Case{"b.bim", "ERROR: cannot open PLINK map file b.bim: it is a directory"}}) {
        write_file("b.bed", kx::test::bed_bytes(g));
        // On the second turn b.fam is still a folder from the first, and a file cannot be written
        // over it. remove() deletes an empty folder as well as a file, and does not complain if
        // the name is absent.
        for (const char* f : {"b.fam", "b.bim"}) std::filesystem::remove(f);
        write_file("b.fam", "F 1 0 0 1 -9\nF 2 0 0 1 -9\nF 3 0 0 1 -9\n");
        write_file("b.bim", "1 s1 0 1 A C\n1 s2 0 2 A C\n1 s3 0 3 A C\n");
        // The file just written must go first, since a folder cannot be created under a name that
        // a file holds.
        std::filesystem::remove(c.folder);
        std::filesystem::create_directory(c.folder);
        genomic_context b{model};
        kx::test::set_animals(b, std::vector<i4>(3, 0), std::vector<i4>(3, 0));
        b.opt.input.plink_binary = true;
        b.opt.input.plink_bfile = "b";
        b.opt.input.snp_file = "b.bed";
        EXPECT_EQ(read(b).stop, c.stop) << c.folder;
    }
}

TEST_F(GenotypeInput, CleanFilesReadBackAsTheKeptAnimalsAndMarkers) {
    // 6 animals x 6 markers; animal 4 misses most calls (call rate), marker 3 is
    // monomorphic, marker 5 misses most calls.
    write_file("g.txt", "id1   012151\nid22  112202\nid333 212121\nid4   555551\nid5   012151\nidsix 202110\n");
    // The second line carries a third field; the cleaned cross-reference file is expected to hold
    // the first two fields alone.
    write_file("g.txt_XrefID", "11 id1\n12 id22 1\n13 id333\n14 id4\n15 id5\n16 idsix\n");
    animals(6);
    // The codes 11 to 16 match the cross-reference file and differ from the positions 1 to 6, so
    // the list of removed animals shows both: position 4, code 14.
    for (i4 i = 1; i <= 6; ++i) cx.ped.genid(i) = 10 + i;
    cx.opt.input.snp_file = "g.txt";
    cx.opt.input.xref_file = "g.txt_XrefID";
    ASSERT_FALSE(read(cx).stopped);
    // Copied before the quality control runs, so that the final comparison is with the genotypes
    // as they were read.
    const auto original = matrix(cx);
    write_file("m.txt", "SNP_ID CHR POS\ns1 1 10\ns2 1 20\ns3 1 30\ns4 2 10\ns5 2 20\ns6 2 30\n");
    cx.opt.input.map_file = "m.txt";
    cx.opt.input.map_given = cx.opt.input.map_new = true;
    cx.opt.qc.saveCleanSNPs = true;
    cx.opt.qc.verify_parentage = 0;
    cx.opt.qc.minfreq = 0.0;
    // Marker 5 is called in 3 of 6 animals, 0.5, which is below 0.6. Counted without animal 4 it
    // would be 3 of 5, exactly at the limit, so the expected removal depends on the rate being
    // taken over all six animals. Animal 4 has 1 call in 6, well below its limit of 0.5.
    cx.opt.qc.callrate = 0.6;
    cx.opt.qc.callrateAnim = 0.5;
    i4 whichG = 1, whichfreq = 2;
    const auto run = kx::test::run_captured([&] { PRECREATEG(whichG, whichfreq, cx); });
    ASSERT_FALSE(run.stopped) << run.stop;
    EXPECT_EQ(kx::test::read_text("g.txt_clean"), "id1   0111\nid22  1122\nid333 2111\nid5   0111\nidsix 2010\n");
    EXPECT_EQ(kx::test::read_text("m.txt_clean"), " SNP_ID CHR POS\n s1 1 10\n s2 1 20\n s4 2 10\n s6 2 30\n");
    // Markers are listed by their position in the input, not in the cleaned file. The reason "Call
    // Rate" appears as two fields because the table is split at blanks.
    EXPECT_EQ(table_of("g.txt_SNPs_removed"),
              (std::vector<std::vector<std::string>>{{"3", "Monomorphic"}, {"5", "Call", "Rate"}}));
    EXPECT_EQ(table_of("g.txt_Animals_removed"),
              (std::vector<std::vector<std::string>>{{"Animal", "removed", "4", "14", "Call_Rate"}}));
    EXPECT_EQ(table_of("g.txt_clean_XrefID"), (std::vector<std::vector<std::string>>{
                                                  {"11", "id1"}, {"12", "id22"}, {"13", "id333"}, {"15", "id5"}, {"16", "idsix"}}));
    // Read back: the kept rows and columns of the genotypes as read.
    genomic_context c{model};
    kx::test::set_animals(c, std::vector<i4>(5, 0), std::vector<i4>(5, 0));
    c.opt.input.snp_file = "g.txt_clean";
    ASSERT_FALSE(read(c).stopped);
    std::vector<std::vector<r8>> expected;
    // Zero-based rows and columns of the original table: row 3 (animal 4) and columns 2 and 4
    // (markers 3 and 5) are left out.
    for (std::size_t i : {0u, 1u, 2u, 4u, 5u})
        expected.push_back({original[i][0], original[i][1], original[i][3], original[i][5]});
    EXPECT_EQ(matrix(c), expected);
}

TEST_F(GenotypeInput, CleanFilesKeepWideIdsAndTheDecimalsOfRealContents) {
    // An ID field of 61 columns and contents with three decimals; marker 2 is monomorphic.
    const std::string wide(60, 'w');
    // Both IDs fill 61 columns, the second by padding, and a blank follows. Each value then takes
    // five characters: 0.505, 2.000, 1.250.
    write_file("r.txt", wide + "1 0.5052.0001.250\nshort" + std::string(56, ' ') + " 1.9902.0000.125\n");
    animals(2);
    cx.opt.input.snp_file = "r.txt";
    ASSERT_FALSE(read(cx).stopped);
    EXPECT_NEAR(kx::test::genotype(cx, 1, 1), 0.505, 1e-15);
    cx.opt.qc.saveCleanSNPs = true;
    // With a minimum frequency of 0, marker 2 goes because it is 2.000 in both animals, not
    // because of a frequency limit.
    cx.opt.qc.minfreq = 0.0;
    i4 whichG = 1, whichfreq = 2;
    const auto run = kx::test::run_captured([&] { PRECREATEG(whichG, whichfreq, cx); });
    ASSERT_FALSE(run.stopped) << run.stop;
    // The kept values are written with all three decimals, so 1.990 keeps its final zero; without
    // it the fixed-width fields would no longer line up when read back.
    EXPECT_EQ(kx::test::read_text("r.txt_clean"),
              wide + "1 0.5051.250\nshort" + std::string(56, ' ') + " 1.9900.125\n");
}

TEST_F(GenotypeInput, HelpersOfTheModule) {
    // An empty vector gives 0 rather than the result of dividing zero by zero.
    EXPECT_EQ(vector_mean(Vec<r8>()), 0.0);
    const Vec<r8> x{1.0, 2.0, 4.0, 9.0};
    EXPECT_DOUBLE_EQ(vector_mean(x), 4.0);
    // The deviations from the mean 4 are -3, -2, 0 and 5. Their squares sum to 38, which is
    // divided by n - 1 = 3.
    EXPECT_DOUBLE_EQ(vector_var(x), (9.0 + 4.0 + 0.0 + 25.0) / 3.0);
    const r4 t0 = genomic_cpu_seconds();
    // volatile keeps the compiler from removing the loop, so some processor time is really spent.
    // The check still accepts equal readings, as the clock may be too coarse to show the
    // difference.
    volatile double s = 0;
    for (int k = 0; k < 2000000; ++k) s = s + k * 1e-9;
    EXPECT_GE(genomic_cpu_seconds(), t0);
}

}  // namespace
