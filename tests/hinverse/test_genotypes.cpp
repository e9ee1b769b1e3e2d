// Genotype input for the APY blocks (marker text and its .bed twin), allele frequencies,
// the denominator scale factors against hand sums, and the tuning coefficients.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "common/kx_test.hpp"
#include "genomic/gfile/gfile_kind.hpp"
#include "genomic/gpack/gpack.hpp"
#include "hinverse/genotypes.hpp"

using namespace kx;
using namespace kx::hinverse;

namespace {

// Five animals, 18 markers (two words per animal); 5 is missing.
const std::vector<std::string> kRows = {
    "A001 012012012012012012", "A002 222222222222222222", "A003 111111111111111111",
    "A004 000000000000000000", "A005 210521052105210521",
};
constexpr i4 kSnp = 18, kAnim = 5;

std::string write_markers(const test::TempDir& d, const std::vector<std::string>& rows, const char* name = "m.txt") {
    const std::string f = d.file(name);
    std::ofstream out(f);
    for (const std::string& r : rows) out << r << "\n";
    return f;
}

/// Genotype values of the rows (5 missing).
i4 value(i4 animal, i4 marker) { return kRows[static_cast<std::size_t>(animal - 1)][static_cast<std::size_t>(4 + marker)] - '0'; }

Mat<gpack::w32> read(const std::string& f, i4& status, i4 nsnp = kSnp) {
    Mat<gpack::w32> g(2, kAnim, 0);
    read_genotypes_for_apy(f, nsnp, kAnim, g, status);
    return g;
}

TEST(Genotypes, TextAndBedGiveTheSamePackedMatrix) {
    test::TempDir d;
    const std::string txt = write_markers(d, kRows), bed = d.file("m.bed");
    i4 st = -9;
    gfile::text_to_bed(txt, bed, st);
    ASSERT_EQ(st, 0);
    i4 s1 = -9, s2 = -9;
    const Mat<gpack::w32> a = read(txt, s1), b = read(bed, s2);
    EXPECT_EQ(s1, 0);
    EXPECT_EQ(s2, 0);
    EXPECT_EQ(a, b);
    // Codes: 1 for genotype 2, 2 for 0, 3 for 1, 0 missing; low bits first.
    const i4 code_of[6] = {2, 3, 1, 0, 0, 0};
    for (i4 i = 1; i <= kAnim; ++i)
        for (i4 j = 1; j <= kSnp; ++j) {
            const gpack::w32 w = a((j - 1) / 16 + 1, i);
            EXPECT_EQ(static_cast<i4>((w >> (2 * ((j - 1) % 16))) & 3u), code_of[value(i, j)]) << i << "," << j;
        }
}

TEST(Genotypes, ReaderStatuses) {
    test::TempDir d;
    i4 st = -9;
    // One genotype too many on the first line: layout refused, matrix untouched.
    const std::string longer = write_markers(d, {"A001 0120120120120120120", "A002 0120120120120120120"}, "l.txt");
    Mat<gpack::w32> g = read(longer, st);
    EXPECT_EQ(st, 1);
    EXPECT_EQ(g, Mat<gpack::w32>(2, kAnim, 0));
    // Real gene contents.
    const std::string real = write_markers(d, {"A001 1.00 0.50 2.00", "A002 0.25 1.75 0.00"}, "r.txt");
    read(real, st, 3);
    EXPECT_EQ(st, 1);
    // A short line later in the file: the text reader fails.
    const std::string broken = write_markers(d, {kRows[0], "A002 0120"}, "b.txt");
    read(broken, st);
    EXPECT_EQ(st, 2);
    // Missing file: not a genotype file of either kind; a damaged .bed fails its reader.
    read(d.file("none.bed"), st);
    EXPECT_EQ(st, -1);
    {
        std::ofstream(d.file("x.bed"), std::ios::binary) << std::string("\x6c\x1b\x01\x00", 4);
    }
    read(d.file("x.bed"), st);
    EXPECT_EQ(st, 11);
    read(d.file("nothing"), st);
    EXPECT_EQ(st, -1);
}

TEST(Genotypes, FrequenciesAndScaleFactorsAgainstHandSums) {
    test::TempDir d;
    i4 st = -9;
    const Mat<gpack::w32> g = read(write_markers(d, kRows), st);
    ASSERT_EQ(st, 0);
    Vec<r8> freq;
    allele_frequencies_packed32(kSnp, g, freq, st);
    ASSERT_EQ(st, 0);
    std::vector<r8> p(kSnp + 1);
    for (i4 j = 1; j <= kSnp; ++j) {
        r8 sum = 0;
        i4 called = 0;
        for (i4 i = 1; i <= kAnim; ++i)
            if (value(i, j) <= 2) {
                sum += value(i, j);
                ++called;
            }
        p[j] = sum / (2.0 * called);
        EXPECT_EQ(freq(j), p[j]) << j;
    }
    r8 sum2pq = 0, mean_d = 0;
    Vec<r8> scale;
    denominator_scale_factors(kSnp, kAnim, g, freq, sum2pq, scale, st, &mean_d);
    ASSERT_EQ(st, 0);
    r8 want_sum = 0;
    for (i4 j = 1; j <= kSnp; ++j) want_sum += 2.0 * p[j] * (1.0 - p[j]);
    EXPECT_NEAR(sum2pq, want_sum, 1e-14);
    r8 total = 0;
    for (i4 i = 1; i <= kAnim; ++i) {
        r8 di = 0;  // over the markers the animal carries a genotype of
        for (i4 j = 1; j <= kSnp; ++j)
            if (value(i, j) <= 2) di += 2.0 * p[j] * (1.0 - p[j]);
        total += di;
        EXPECT_NEAR(scale(i), std::sqrt(want_sum / di), 1e-13) << i;
    }
    EXPECT_EQ(scale(1), 1.0);  // no missing genotype: d = sum2pq
    EXPECT_NEAR(mean_d, total / kAnim, 1e-13);
}

TEST(Genotypes, FrequenciesOfUniformMarkers) {
    Mat<gpack::w32> g(1, 3, 0);
    // Marker 1 all code 1 (genotype 2), marker 2 all code 2, marker 3 all code 3, marker 4 missing.
    for (i4 i = 1; i <= 3; ++i) g(1, i) = 1u | (2u << 2) | (3u << 4);
    Vec<r8> freq;
    i4 st = -9;
    allele_frequencies_packed32(4, g, freq, st);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(freq, (Vec<r8>{1.0, 0.0, 0.5, 0.0}));
}

TEST(Genotypes, TuningCoefficients) {
    struct Case {
        i4 mode, n;
        r8 xd, xo, yd, yo, alpha, beta;
    };
    const Case cases[] = {
        {2, 10, 1.1, 0.1, 1.05, 0.05, -0.05, 1.0},
        {1, 10, 1.5, 0.5, 0, 0, -0.5, 1.0},
        {3, 1, 1.2, 0.3, 1.0, 0.0, 1.0 - 1.2, 1.0},
        {4, 4, 1.0, 0.2, 1.1, 0.1, ((0.1 * 3 + 1.1) * 4) / 16.0 - ((0.2 * 3 + 1.0) * 4) / 16.0, 1.0},
        {0, 5, 3, 2, 1, 0, 0.0, 1.0},
        {2, 5, 0.4, 0.4, 1, 0, 0.0, 1.0},  // no spread to scale: no adjustment
    };
    for (const Case& c : cases) {
        r8 a = -1, b = -1;
        tuning_coefficients(c.mode, c.n, c.xd, c.xo, c.yd, c.yo, a, b);
        EXPECT_NEAR(a, c.alpha, 1e-15) << c.mode;
        EXPECT_NEAR(b, c.beta, 1e-15) << c.mode;
    }
}

}  // namespace
