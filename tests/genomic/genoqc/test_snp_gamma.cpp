// The genotype set-up for metafounder Gamma: genotyped and non-genotyped codes worked by
// hand, the recodings, the refused XrefID files and the line checks of the marker file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "genomic/genoqc/fixtures/geno_fixtures.hpp"
#include "genomic/setup/genoqc_forms.hpp"
#include "util/io.hpp"

using namespace kx;
using namespace kx::grm;

namespace {

// Writes small pedigree, marker and XrefID files, runs SETUP_GENOMIC_GAMMA on them with its output
// captured, and checks the arrays left in the context, the printed text or the stop message. The
// helper run() makes a new context for each call, so a test can run several inputs without
// carrying arrays or options over. Options must be set after the context is made and before the
// set-up starts; the QMSim test therefore repeats those steps itself instead of calling run().
class SnpGamma : public test::GrmTest {
protected:
    /// A pedigree of n unrelated animals, the XrefID and marker files; runs the set-up.
    test::Run run(i4 n, const std::string& xref, const std::string& markers) {
        // Codes run from 1 to n in line order with both parents 0, so n is also the largest ID
        // that XrefID may hold.
        std::string ped;
        for (i4 a = 1; a <= n; ++a) ped += std::to_string(a) + " 0 0\n";
        write_file("ped.txt", ped);
        write_file("g.txt", markers);
        write_file("g.txt_XrefID", xref);
        cx = std::make_unique<genomic_context>(model);
        cx->opt.input.snp_file = "g.txt";
        io::OpenOpts o;
        o.action = io::Action::Read;
        const int u = io::open_new("ped.txt", o);
        // A stop comes back in the result, so the unit is closed below whether or not the set-up
        // finished.
        auto r = test::run_captured([&] { SETUP_GENOMIC_GAMMA(u, *cx); });
        io::close(u);
        return r;
    }
    static std::vector<i4> values(const Vec<i4>& v) {
        std::vector<i4> out;
        for (i4 i = 1; i <= v.size(); ++i) out.push_back(v(i));
        return out;
    }
};

TEST_F(SnpGamma, GenotypedAndOtherAnimalsWorkedByHand) {
    const auto r = run(10, "4 HOL4\n9 HOL9\n", "HOL4 0120\nHOL9 2215\n");
    ASSERT_FALSE(r.stopped) << r.stop;
    EXPECT_EQ(values(cx->ped.genid), (std::vector<i4>{4, 9}));
    EXPECT_EQ(values(cx->ped.nongenid), (std::vector<i4>{1, 2, 3, 5, 6, 7, 8, 10}));
    // Animal 9 is the second entry of genid, and column 4 gives 2; animal 5 has no genotype and
    // gives 0.
    EXPECT_EQ(cx->ped.ped(9, 4), 2);
    EXPECT_EQ(cx->ped.ped(5, 4), 0);
    // The first index is the genotype row, not the animal code: row 2 is HOL9 with 2215, whose
    // fourth code is 5.
    EXPECT_EQ(test::genotype(*cx, 2, 4), 5.0);
    EXPECT_EQ(test::genotype(*cx, 1, 2), 1.0);
    EXPECT_EQ(cx->genotypes.animal_status.size(), 2);
    EXPECT_EQ(cx->genotypes.allele_freq.size(), 4);
    EXPECT_NE(r.out.find(" Number of Genotyped Animals: 2\n number of non genotyped animals           8\n\n"
                         " Reading SNP file\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("    Number of Genotyped animals: 2\n    Reading SNP file elapsed time: "), std::string::npos);
}

TEST_F(SnpGamma, QmsimCodesBecomeOne) {
    auto r = run(3, "1\n2\n", "a 0123405\nb 0000000\n");
    EXPECT_EQ(r.stop, " Genotypes should only contain 0, 1, 2 and 5");  // 3 and 4 without a recoding
    // Only the pedigree is written again; g.txt and its XrefID file remain from the refused run,
    // so the recoding is tested on the same input.
    std::string ped = "1 0 0\n2 0 0\n3 0 0\n";
    write_file("ped.txt", ped);
    cx = std::make_unique<genomic_context>(model);
    cx->opt.input.snp_file = "g.txt";
    // The option belongs to the context just made; set on the earlier one it would be lost.
    cx->opt.qc.QMSim = true;
    io::OpenOpts o;
    o.action = io::Action::Read;
    const int u = io::open_new("ped.txt", o);
    r = test::run_captured([&] { SETUP_GENOMIC_GAMMA(u, *cx); });
    io::close(u);
    ASSERT_FALSE(r.stopped) << r.stop;
    std::vector<r8> row;
    for (i4 j = 1; j <= 7; ++j) row.push_back(test::genotype(*cx, 1, j));
    // Of 0123405, the codes 3 and 4 become 1, while 5 stays 5.
    EXPECT_EQ(row, (std::vector<r8>{0, 1, 2, 1, 1, 0, 5}));
}

TEST_F(SnpGamma, RefusedFiles) {
    const struct {
        i4 n;
        const char* xref;
        const char* markers;
        const char* stop;  // nullptr: accepted
    } cases[] = {
        {3, "3\n", "a 012\n", nullptr},  // the last pedigree code
        {3, "4\n", "a 012\n",
         " ERROR: ID in XrefID is bigger than the number of animals in pedigree.\n"
         "        Inconsistent ID between pedigree and XrefID."},
        {3, "1\n0\n", "a 012\nb 012\n", " ERROR: ID in XrefID at or below 0:           0 at line           2"},
        {3, "1\n2\n", "a 012\nb 012\nc 012\n", "ERROR: lines mismatch: snp_file and XrefID"},
        {3, "1\n2\n", "a 012\n", "ERROR: lines mismatch: snp_file and XrefID"},  // shorter: reported
    };
    for (const auto& c : cases) {
        const auto r = run(c.n, c.xref, c.markers);
        // An accepted case has no text to compare, so it must leave the loop before the null
        // pointer reaches the comparison.
        if (!c.stop) {
            EXPECT_FALSE(r.stopped) << c.xref << r.stop;
            continue;
        }
        EXPECT_EQ(r.stop, c.stop) << c.xref;
    }
    // The same ID on lines 3 and 7.
    const auto r = run(9, "1\n2\n5\n3\n4\n6\n5\n", "a 01\nb 01\nc 01\nd 01\ne 01\nf 01\ng 01\n");
    // The later line, 7, is printed before the earlier one, 3. The count of 7 includes the repeat,
    // and the run stops only after this report.
    EXPECT_NE(r.out.find(" Genotype repeated - level: 5 - # of genotypes: 7 3\n Number of Genotyped Animals: 7\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.stop, " duplicated genotypes           1");
}

TEST_F(SnpGamma, RealContentsAsRead) {
    const auto r = run(2, "2\n1\n", "x 2.001.50\ny 0.250.00\n");
    ASSERT_FALSE(r.stopped) << r.stop;
    EXPECT_NE(r.out.find("CAUTION Real values"), std::string::npos);
    EXPECT_NE(r.out.find("    Format: whole double-precision\n"), std::string::npos);
    // Each value takes four characters, so 2.001.50 splits into 2.00 and 1.50. Row 1 is the first
    // marker line, although XrefID gives it animal 2.
    EXPECT_EQ(test::genotype(*cx, 1, 2), 1.5);
    EXPECT_EQ(test::genotype(*cx, 2, 1), 0.25);
    EXPECT_EQ(cx->opt.qc.verify_parentage, 0);
    EXPECT_FALSE(cx->opt.qc.use_hwe);
}

}  // namespace
