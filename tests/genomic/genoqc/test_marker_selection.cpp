// Map files (header and old forms, ranks by chromosome, position and name), chromosome
// selection, the Hardy-Weinberg check, the sex-chromosome mask and the excluded samples,
// on hand-worked cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "genomic/genoqc/fixtures/geno_fixtures.hpp"

using namespace kx;
using namespace kx::grm;

namespace {

class MarkerSelection : public kx::test::ScratchDir {
protected:
    params::parameter_data model;
    genomic_context cx{model};

    /// A header map file of the given text for nsnp markers.
    void header_map(const std::string& text, i4 nsnp) {
        write_file("map.txt", text);
        cx.opt.input.map_file = "map.txt";
        cx.opt.input.map_given = cx.opt.input.map_new = true;
        cx.genotypes.nsnp = nsnp;
    }
    std::vector<i4> column(i4 c) const {
        std::vector<i4> v;
        for (i8 k = 1; k <= cx.genotypes.snp_map.rows(); ++k) v.push_back(cx.genotypes.snp_map(k, c));
        return v;
    }
    /// n animals without parents, genotypes g (animals x markers), and a map with the
    /// chromosome of each marker.
    void data(const std::vector<std::vector<r8>>& g, const std::vector<i4>& chr, bool transposed = false) {
        kx::test::set_animals(cx, std::vector<i4>(g.size(), 0), std::vector<i4>(g.size(), 0));
        kx::test::set_genotypes(cx, g, transposed);
        cx.genotypes.snp_map = Mat<i4>(static_cast<i8>(chr.size()), 3, 0);
        for (i4 k = 1; k <= static_cast<i4>(chr.size()); ++k) {
            cx.genotypes.snp_map(k, 1) = k;
            cx.genotypes.snp_map(k, 2) = chr[static_cast<std::size_t>(k - 1)];
        }
        cx.opt.input.map_given = true;
    }
};

TEST_F(MarkerSelection, HeaderMapInAnyCaseAndOrderIsRankedByChromosomePositionAndName) {
    // Columns chromosome, snp_id, bppos, plus one ignored; lines out of order; markers 3
    // and 4 share chromosome and position and are ordered by name.
    header_map("Chromosome other snp_id BPPOS\n2 x m1 500\n1 x m2 900\n1 x zz 100\n1 x aa 100\n", 4);
    const auto r = kx::test::run_captured([&] { read_map_file(cx); });
    ASSERT_FALSE(r.stopped) << r.stop;
    // Order: (1,100,aa) = line 4, (1,100,zz) = line 3, (1,900) = line 2, (2,500) = line 1.
    EXPECT_EQ(column(1), (std::vector<i4>{4, 3, 2, 1}));
    EXPECT_EQ(column(2), (std::vector<i4>{2, 1, 1, 1}));
    EXPECT_EQ(column(3), (std::vector<i4>{500, 900, 100, 100}));
    EXPECT_EQ(cx.genotypes.snp_names(4), "aa");
    EXPECT_EQ(r.out, "\n Reading MAP file: \"map.txt\" - 4 SNPs out of 4\n\n    Min and max # of chromosome: 1 2\n"
                     "\n    Min and max # of SNP: 1 4\n");
}

TEST_F(MarkerSelection, HeaderMapRanksAndStops) {
    // POS and POSITION: the column further right counts.
    header_map("name chr pos position\na 1 5 9\n", 1);
    ASSERT_FALSE(kx::test::run_captured([&] { read_map_file(cx); }).stopped);
    EXPECT_EQ(column(3), (std::vector<i4>{9}));
    struct bad {
        const char* text;
        i4 nsnp;
        const char* stop;
    };
    for (const bad b : {bad{"chr pos\n1 5\n", 1, "SNP_ID, CHR or POS  column not found"},
                        bad{"name chr pos\na 0 5\n", 1, " CHR Number equal 0, and should be > 0"},
                        bad{"name chr pos\na -3 5\n", 1, " CHR Number equal 0, and should be > 0"},
                        bad{"name chr pos\na 1 5.5\n", 1, " POS sould be integer not real\n           1 5.5"},
                        bad{"name chr pos\na 1 5\n", 2, " Error in reading CHRINFO: different number of SNP            1           2"}}) {
        header_map(b.text, b.nsnp);
        EXPECT_EQ(kx::test::stop_message([&] { read_map_file(cx); }), b.stop) << b.text;
    }
}

TEST_F(MarkerSelection, OldMapWithoutNamesSortsByChromosomeAndPositionOnly) {
    write_file("chr.txt", "1 3 50\n2 1 70\n3 1 60\n");
    cx.opt.input.map_file = "chr.txt";
    cx.opt.input.map_given = true;
    cx.genotypes.nsnp = 3;
    ASSERT_FALSE(kx::test::run_captured([&] { read_chrinfo_file(cx); }).stopped);
    EXPECT_EQ(column(1), (std::vector<i4>{1, 2, 3}));  // no sort flag: the indices as given
    cx.opt.input.sort_chrinfo = true;
    ASSERT_FALSE(kx::test::run_captured([&] { read_chrinfo_file(cx); }).stopped);
    EXPECT_EQ(column(1), (std::vector<i4>{3, 2, 1}));
    EXPECT_EQ(cx.genotypes.snp_names.size(), 0);
    cx.genotypes.nsnp = 2;
    EXPECT_EQ(kx::test::stop_message([&] { read_chrinfo_file(cx); }),
              " Error in reading CHRINFO: different number of SNP            3           2");
    write_file("chr.txt", "1 3 50\n9 1 70\n");
    EXPECT_EQ(kx::test::stop_message([&] { read_chrinfo_file(cx); }), " Error in reading CHRINFO: SNP id > # SNP           9           2");
    write_file("chr.txt", "0 3 50\n1 1 70\n");
    EXPECT_EQ(kx::test::stop_message([&] { read_chrinfo_file(cx); }), " SNP index equal 0, and should be > 0");
}

TEST_F(MarkerSelection, IncludeAndExcludeListsMergeAndWipeTheirMarkers) {
    // Markers on chromosomes 1, 1, 2, 3, 29; includeCHR 1 2 with excludeCHR 2 30.
    data({{0, 1, 2, 1, 0}, {2, 1, 0, 1, 2}}, {1, 1, 2, 3, 29});
    auto& q = cx.opt.qc;
    q.use_includeCHR = q.use_excludeCHR = true;
    q.includeCHR = {1, 2};
    q.excludeCHR = {2, 30};
    marker_status_t ms(5, 0);
    const std::string out = kx::test::captured([&] {
        include_chromosomes(cx);
        exclude_chromosomes(ms, cx);
    });
    std::vector<i4> expected_list{2, 30};
    for (i4 c = 3; c <= 29; ++c) expected_list.push_back(c);
    EXPECT_EQ(cx.genotypes.excluded_chr, expected_list);
    EXPECT_EQ(std::vector<int>(ms.begin(), ms.end()), (std::vector<int>{0, 0, 4, 4, 4}));
    for (i4 i = 1; i <= 2; ++i)
        for (i4 j = 3; j <= 5; ++j) EXPECT_EQ(kx::test::genotype(cx, i, j), 5.0);
    EXPECT_EQ(kx::test::genotype(cx, 2, 1), 2.0);
    EXPECT_NE(out.find(" Excluded 3 SNPs from 29 chromosomes: 2 30 3 4"), std::string::npos) << out;
    // Without a map: refused.
    cx.opt.input.map_given = false;
    EXPECT_EQ(kx::test::stop_message([&] { exclude_chromosomes(ms, cx); }),
              " Map file not given, no information to exclude SNPs");
}

TEST_F(MarkerSelection, HardyWeinbergComparesTheHeterozygoteShareOfCalledGenotypes) {
    // p = 0.5 on every marker (expected share 0.5).  Marker 1: 30 of 100 called are
    // heterozygous (removed); marker 2: 36 of 100 (kept, |0.36 - 0.5| = 0.14); marker 3: 36
    // heterozygotes among 72 called and 28 missing (kept: share 0.5, where dividing by
    // all animals would give 0.36 - still kept - so marker 4 shows the difference: 47
    // of 70 called, 30 missing: 0.671 removed, 0.47 of all animals would be kept);
    // marker 5 holds 0.9999 for the heterozygotes (real contents: none counted, removed);
    // marker 6 is on chromosome 30, the sex chromosome (never tested).
    const i4 n = 100;
    std::vector<std::vector<r8>> g(n, std::vector<r8>(6, 0.0));
    for (i4 i = 0; i < n; ++i) {
        auto& r = g[static_cast<std::size_t>(i)];
        r[0] = i < 30 ? 1 : (i % 2 ? 0 : 2);
        r[1] = i < 36 ? 1 : (i % 2 ? 0 : 2);
        r[2] = i < 36 ? 1 : (i < 72 ? (i % 2 ? 0 : 2) : 5);
        r[3] = i < 47 ? 1 : (i < 70 ? (i % 2 ? 0 : 2) : 5);
        r[4] = i < 50 ? 0.9999 : (i % 2 ? 0 : 2);
        r[5] = i % 2 ? 0 : 2;
    }
    for (bool transposed : {false, true}) {
        data(g, {1, 1, 1, 1, 1, 30}, transposed);
        cx.opt.qc.sex_chr = 30;
        marker_status_t ms(6, 0);
        const Vec<r8> p(6, 0.5);
        const std::string out = kx::test::captured([&] { check_hwe(p, ms, cx); });
        EXPECT_EQ(std::vector<int>(ms.begin(), ms.end()), (std::vector<int>{6, 0, 0, 6, 6, 0})) << transposed;
        EXPECT_NE(out.find(" Quality control - HWE SNPs removed: 3"), std::string::npos) << out;
        EXPECT_NE(out.find("    SNPs from sex chr were MASKED for checks on Parentage conflicts or HWE: 1\n"
                           "    SNPs from sex chr with no flags: 1"),
                  std::string::npos)
            << out;
        for (i4 i = 1; i <= n; ++i) {
            EXPECT_EQ(kx::test::genotype(cx, i, 1), 5.0);
            EXPECT_EQ(kx::test::genotype(cx, i, 6), g[static_cast<std::size_t>(i - 1)][5]);
        }
    }
    // An earlier flag is kept.
    data(g, {1, 1, 1, 1, 1, 1});
    marker_status_t ms(6, 0);
    ms(1) = 2;
    (void)kx::test::captured([&] { check_hwe(Vec<r8>(6, 0.5), ms, cx); });
    EXPECT_EQ(ms(1), 2);
    EXPECT_EQ(ms(6), 6);  // not masked without sex_chr: all homozygous, removed
}

TEST_F(MarkerSelection, SexChromosomeMaskAddsAndRemovesOneHundred) {
    data({{0, 1, 2, 1}}, {1, 29, 30, 31});
    cx.opt.qc.sex_chr = 30;
    marker_status_t ms(4, 0);
    ms(3) = 2;
    std::string out = kx::test::captured([&] { mask_sex_chromosomes(ms, 's', cx); });
    EXPECT_EQ(std::vector<int>(ms.begin(), ms.end()), (std::vector<int>{0, 0, 102, 100}));
    EXPECT_NE(out.find("MASKED for checks on Parentage conflicts or HWE: 2\n    SNPs from sex chr with no flags: 1\n"),
              std::string::npos);
    (void)kx::test::captured([&] { mask_sex_chromosomes(ms, 'x', cx); });
    out = kx::test::captured([&] { mask_sex_chromosomes(ms, 'u', cx); });
    EXPECT_EQ(std::vector<int>(ms.begin(), ms.end()), (std::vector<int>{0, 0, 2, 0}));
    EXPECT_NE(out.find("UNMASKED for checks on Parentage conflicts or HWE: 2"), std::string::npos);
    cx.opt.qc.sex_chr = 0;
    out = kx::test::captured([&] { mask_sex_chromosomes(ms, 's', cx); });
    EXPECT_NE(out.find("    No sex Chromosome information is available !!"), std::string::npos);
    EXPECT_EQ(kx::test::captured([&] { mask_sex_chromosomes(ms, 'u', cx); }), "");
}

TEST_F(MarkerSelection, ExcludedSamplesGetStatusFour) {
    data(std::vector<std::vector<r8>>(8, std::vector<r8>{1}), {1});
    cx.opt.qc.excludeSample = {3, 7};
    const std::string out = kx::test::captured([&] { exclude_samples(cx); });
    EXPECT_NE(out.find(" Excluded samples from analysis: 2"), std::string::npos);
    std::vector<i4> st(cx.genotypes.animal_status.begin(), cx.genotypes.animal_status.end());
    EXPECT_EQ(st, (std::vector<i4>{0, 0, 4, 0, 0, 0, 4, 0}));
    cx.opt.qc.excludeSample = {9};
    EXPECT_NE(kx::test::stop_message([&] { exclude_samples(cx); }), "<no stop>");
}

}  // namespace
