// Genotype text layout: columns, counts and widths worked out by hand from the layout rules,
// the refused lines with their messages, the read formats, the code check and recodings.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/fuzz_seed.hpp"
#include "genomic/grm/fixtures/grm_test_util.hpp"
#include "genomic/setup/genoqc_forms.hpp"
#include "util/io.hpp"

using namespace kx;
using namespace kx::grm;

namespace {

// Tests call scan, which writes the text to g.txt, opens it as a unit and runs the checked or
// unchecked layout scan with output and stop captured. Results come back two ways: through the
// members n, col, width and lines, and through the shared context cx, where a scan also changes
// options and the real-genotype flag.
class SnpText : public test::GrmTest {
protected:
    /// Scans a file of text; returns the run (output, stop) and the results.
    test::Run scan(const std::string& text, bool unchecked = false, bool tolerate = false) {
        write_file("g.txt", text);
        // The counter makes the seed name differ for each scan of a test; without it the texts of
        // one test would all be kept under one name.
        test::keep_seed("fuzz_genomic_snp_text", std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + std::to_string(seeds++), "g.txt");
        const int u = io::open_new("g.txt");
        const std::optional<bool> tol = tolerate ? std::optional<bool>(false) : std::nullopt;  // present is enough
        auto r = test::run_captured([&] {
            if (unchecked)
                lines = detect_snp_layout_unchecked(u, n, col, width, std::nullopt, tol, *cx);
            else
                lines = detect_snp_layout(u, n, col, width, std::nullopt, tol, *cx);
        });
        // Reached after a refused text too, since run_captured reports the stop in r instead of
        // letting it leave the helper. The unit is therefore closed before the next scan rewrites
        // g.txt.
        io::close(u);
        return r;
    }
    // No test expects -99, so a result that the first scan leaves unset shows up. The values
    // persist between scans of one test.
    i4 n = -99, col = -99, width = -99, lines = -99;
    int seeds = 0;
};

// Positions count from 1: in "A  12.0010.0001.50" the values start at col 4, and 15 characters of
// width 5 give nsnp 3.
struct LayoutCase {
    const char* text;
    i4 nsnp, col;
    bool real;
};

TEST_F(SnpText, ColumnsAndCountsWorkedByHand) {
    const LayoutCase cases[] = {
        {"HOL001   121112120001\n804B     121202011100\n", 12, 10, false},
        {"  WW9 0125\n  X1a 2210\n", 4, 7, false},
        {"HOL001   2.001.000.00\n", 3, 10, true},
        {"A  12.0010.0001.50\nB  00.0002.0001.00\n", 3, 4, true},  // width 5
        {"", 0, 0, false},
    };
    // The empty text runs last on purpose of order: the case before leaves 3, 4 and the real flag
    // set, so its zeros and false must come from its own scan.
    for (const auto& c : cases) {
        const auto r = scan(c.text);
        ASSERT_FALSE(r.stopped) << c.text << r.stop;
        EXPECT_EQ(n, c.nsnp) << c.text;
        EXPECT_EQ(col, c.col) << c.text;
        EXPECT_EQ(cx->genotypes.real_genotypes, c.real) << c.text;
    }
}

TEST_F(SnpText, RealFileTurnsOffParentageAndHwe) {
    // Switched on first, so the false checked below can come only from the scan.
    cx->opt.qc.use_hwe = true;
    const auto r = scan("HOL001   2.001.000.00\nX        0.001.002.00\n");
    // A value such as 2.00 takes 4 columns, so the 12 characters after the ID hold 3 values.
    EXPECT_EQ(width, 4);
    EXPECT_EQ(cx->opt.qc.verify_parentage, 0);
    EXPECT_FALSE(cx->opt.qc.use_hwe);
    EXPECT_NE(r.out.find(" * CAUTION Real values for SNP content were found - Under Testing !!! *"), std::string::npos);
    // This relies on the check above: with no caution at all, npos + 1 wraps to 0, the second
    // search also finds nothing, and this line would pass.
    EXPECT_EQ(r.out.find("CAUTION", r.out.find("CAUTION") + 1), std::string::npos);  // first line only
    // A later scan of an integer file clears the real flag.
    scan("A 012\n");
    EXPECT_FALSE(cx->genotypes.real_genotypes);
}

TEST_F(SnpText, RefusedLines) {
    const struct {
        const char* text;
        const char* first;
    } cases[] = {
        {"A 0120\n\nB 0121\n", " Error: no animal ID found at line           2"},
        {"A\t0120\n", " Error: no delimiter spaces found at line           1"},
        {"A 0\n", " Error: no genotypes found at line           1"},
        {"A 2.00\n", " Error reading SNP file. \".\" was found but not real SNPs at line           1"},
    };
    for (const auto& c : cases) {
        const auto r = scan(c.text);
        ASSERT_TRUE(r.stopped) << c.text;
        // Compares the first line of the stop text; when there is no newline, find gives npos and
        // substr returns the whole text.
        EXPECT_EQ(r.stop.substr(0, r.stop.find('\n')), c.first) << c.text;
    }
    EXPECT_NE(scan("A\t0120\n").stop.find("\n Tab character is not allowed as a separator. Replace it with a space."),
              std::string::npos);
}

TEST_F(SnpText, ShiftedLineGivesTheWrongFormatBlock) {
    // The genotypes start in column 6 on the first line and column 7 on the second, with 4 markers
    // on both.
    auto r = scan("A1   0120\nB2    0121\n");
    ASSERT_TRUE(r.stopped);
    EXPECT_EQ(r.stop.substr(0, r.stop.find("\n\n")),
              "Genotype file with wrong format !!!\n"
              " First gentoype SNP pos is: 6 numbers of SNP: 4\n"
              " SNP pos at genotype: 2 is: 7 numbers of SNP: 4");
    EXPECT_NE(r.stop.find("  WW9     1.001.000.001.002.001.001.002.000.002.002.001.00\n"), std::string::npos);
    r = scan("A1   0120\nB2    0121\n", false, true);  // tolerated
    EXPECT_FALSE(r.stopped);
    // A tolerated shift leaves the start of the second line in col, not the 6 of the first.
    EXPECT_EQ(col, 7);
    // The unchecked scan still refuses a changed count: both strings start in column 6, but hold 4
    // and 5 markers.
    r = scan("A1   0120\nB2   01210\n", true);
    EXPECT_EQ(r.stop, "Genotype file with wrong format or different numbers of SNP !!!\n"
                      " First gentoype SNP pos is: 6 numbers of SNP: 4\n"
                      " SNP pos at genotype: 2 is: 6 numbers of SNP: 5");
}

TEST_F(SnpText, LineLimitsOfTheBuffer) {
    // The limit applies to the whole line, ID and blanks included, not to the markers alone, so 10
    // lets short texts reach it.
    cx->opt.input.maxsnp = 10;
    scan("AB 0120121\n");  // 10 columns: the string reaches the buffer's end
    // No stop is checked here: the failure travels as a count of -1, which build_snp_formats later
    // turns into a stop.
    EXPECT_EQ(n, -1);
    scan("AB 012012\n");  // 9 columns
    EXPECT_EQ(n, 6);
    scan("A 1.002.00\n");  // 10 columns
    // Real values may fill all 10 columns: two of width 4 in columns 3 to 10.
    EXPECT_EQ(n, 2);
    // Real values past the buffer are refused rather than dropped.
    EXPECT_EQ(scan("AB 1.002.000.001.00\n").stop, " Error: real genotypes go past column \"maxsnp\" at line           1");
    // A genotype string after column 250 is refused, not read past the buffer.
    cx->opt.input.maxsnp = 400000;
    // One ID character and 260 blanks put the string in column 262, past 250 though far below
    // maxsnp.
    const auto r = scan("A" + std::string(260, ' ') + "0120\n");
    EXPECT_TRUE(r.stopped);
}

TEST_F(SnpText, FormatsAndLayoutLines) {
    std::string f1, f2, f3, f4, f5, f6;
    cx->genotypes.nsnp = 3;
    cx->genotypes.real_genotypes = true;
    auto r = test::run_captured([&] { build_snp_formats(10, f1, f2, f3, 4, &f4, &f5, &f6, *cx); });
    // Position 10 leaves 9 leading columns, skipped with 9x or read with a9. The repeat count is
    // the maxsnp limit, not the 3 markers, and 13 characters plus 37 blanks fill the fixed length
    // of 50.
    EXPECT_EQ(f1, std::string("(9x,400000i1)").append(37, ' '));
    EXPECT_EQ(f2.substr(0, 14), "(a9,400000i1) ");
    EXPECT_EQ(f3.substr(0, 5), "(a9) ");
    EXPECT_EQ(f4.substr(0, 16), "(9x,400000f4.2) ");
    EXPECT_EQ(f5.substr(0, 16), "(a9,400000f4.2) ");
    EXPECT_EQ(f6, f3);
    EXPECT_EQ(f1.size(), 50u);
    // With real genotypes the report shows the f4.2 format instead of f1, again at full length: 15
    // characters plus 35 blanks.
    EXPECT_EQ(r.out, "    Column position in file for the first marker: 10\n"
                     "    Format to read SNP file: (9x,400000f4.2)" + std::string(35, ' ') + "\n"
                     "    Number of SNPs: 3\n");
    cx->genotypes.real_genotypes = false;
    // This form reports the count passed in, 7, although nsnp in the context is still 3.
    r = test::run_captured([&] { build_snp_formats_n(10, f1, f2, f3, 0, nullptr, nullptr, nullptr, 7, *cx); });
    EXPECT_NE(r.out.find("    Number of SNPs: 7\n"), std::string::npos);
    cx->genotypes.nsnp = -1;
    r = test::run_captured([&] { build_snp_formats(10, f1, f2, f3, 0, nullptr, nullptr, nullptr, *cx); });
    EXPECT_EQ(r.stop, "Number of SNPs greater than \"maxsnp\": 400000, or error in reading SNP file");
}

TEST_F(SnpText, CodesAndRecodings) {
    EXPECT_FALSE(test::run_captured([&] { check_genotype_codes(std::vector<i4>{}, *cx); }).stopped);
    EXPECT_FALSE(test::run_captured([&] { check_genotype_codes(std::vector<i4>{0, 1, 2, 5}, *cx); }).stopped);
    // Codes 3 and 4 are refused here, so data holding them has to be recoded before the check.
    for (i4 bad : {-1, 3, 4, 6})
        EXPECT_EQ(test::run_captured([&] { check_genotype_codes(std::vector<i4>{0, bad}, *cx); }).stop,
                  " Genotypes should only contain 0, 1, 2 and 5");
    // Counting does not stop on bad codes: 3 and -2 are passed over and 0, 5 and 2 are counted.
    EXPECT_EQ(count_valid_genotype_codes(std::vector<i4>{0, 3, 5, -2, 2}, *cx), 3);
    i4 nm = -1;
    check_genotype_codes_count(std::vector<i4>{5, 0, 5}, &nm, *cx);
    // The count is of missing codes: two fives among the three values.
    EXPECT_EQ(nm, 2);
    check_genotype_codes_i1(std::vector<std::int8_t>{5, 1}, &nm, *cx);
    EXPECT_EQ(nm, 1);
    // The smallest 8-bit value must be refused like other negatives, and a null count pointer must
    // not prevent the check.
    EXPECT_TRUE(test::run_captured([&] { check_genotype_codes_i1(std::vector<std::int8_t>{-128}, nullptr, *cx); }).stopped);
    std::vector<i4> a{0, 3, 4, 2, 5}, q = a;
    // The two recodings treat 3 and 4 differently: this one makes them missing (5), the next makes
    // them heterozygous (1). Codes 0, 2 and 5 stay as they are.
    recode_missing_aipl(a);
    recode_qmsim(q);
    EXPECT_EQ(a, (std::vector<i4>{0, 5, 5, 2, 5}));
    EXPECT_EQ(q, (std::vector<i4>{0, 1, 1, 2, 5}));
    std::vector<std::int8_t> b{3, 4, 1};
    recode_missing_aipl_i1(b);
    EXPECT_EQ(b, (std::vector<std::int8_t>{5, 5, 1}));
}

}  // namespace
