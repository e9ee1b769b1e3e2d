// Model summary: the two-trait example against a layout worked out by hand, and the
// checks that stop the run.
#include <gtest/gtest.h>

#include <cmath>

#include "params/params.hpp"
#include "params/fixtures/params_test_util.hpp"

using namespace kx;
using namespace kx::params;

namespace {

// s filled with blanks up to (column - 1) characters: the next text starts in column.
std::string at(std::string s, std::size_t column) {
    // Columns count from 1, so column 30 leaves 29 characters. The same call also shortens: a text
    // longer than column - 1 would lose its end, so a heading must fit before its column.
    s.resize(column - 1, ' ');
    return s;
}

// A model built in memory: two traits, effects 1 (cross), 2 (covariable nested in 8),
// 3 and 4 cross; R = [[10,2],[2,20]]; effect 2 diagonal with [[1,.5],[.5,2]]; effects
// 3 and 4 correlated (add_animal, ped.txt) with a 4x4 block.
parameter_data example() {
    // This is the model of the two-trait parameter file filled in by hand, so the summary can be
    // tested without the reader. Each caller gets its own copy to change.
    parameter_data pd;
    pd.parfile = "p.par";
    pd.datafile = "data.txt";
    pd.ntrait = 2;
    pd.neff = 4;
    pd.obs_pos = {5, 6};
    pd.weight_pos = {7, 7};
    pd.eff_pos.resize(4, 2);
    pd.nested_pos.resize(4, 2, 0);
    // Effects 3 and 4 both use data column 3, hence position 3 for effect 4.
    for (int e = 1; e <= 4; ++e)
        for (int t = 1; t <= 2; ++t) pd.eff_pos(e, t) = e == 4 ? 3 : e;
    pd.nested_pos(2, 1) = 8;
    pd.nlevels = {3, 10, 100, 100};
    pd.eff_type = {0, 1, 0, 0};
    pd.rand_type = {1, 2, 3, 1};
    // The group of effects 3 and 4 is recorded as 2 at effect 3. Effect 4 keeps 0 and so starts no
    // group of its own.
    pd.ncorr = {0, 1, 2, 0};
    pd.rand_file = {"", "", "ped.txt", ""};
    pd.r_matrix.resize(2, 2);
    pd.r_matrix(1, 1) = 10, pd.r_matrix(1, 2) = 2, pd.r_matrix(2, 1) = 2, pd.r_matrix(2, 2) = 20;
    // Blocks are given to all four effects at full size and filled with zeros, so the assignments
    // below can write to any place up to maxcorr.
    pd.g_blocks.assign(4, Mat<r8>(maxcorr, maxcorr, 0.0));
    pd.g(2, 1, 1) = 1, pd.g(2, 1, 2) = 0.5, pd.g(2, 2, 1) = 0.5, pd.g(2, 2, 2) = 2;
    const double b[4][4] = {{4, 1, 2, 0.5}, {1, 5, 0.5, 1}, {2, 0.5, 3, 0.2}, {0.5, 1, 0.2, 6}};
    // The array counts from 0 and the block from 1. Rows run over traits within effects, so row 3
    // of the block is effect 4, trait 1.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) pd.g(3, i + 1, j + 1) = b[i][j];
    pd.allocated = true;
    return pd;
}

std::string join(const std::vector<std::string>& lines) {
    std::string s;
    // The last line gets a line break too, so an empty string at the end of a list stands for a
    // blank line in the output.
    for (const auto& l : lines) s += l + "\n";
    return s;
}

// The summary keeps state between calls, including a request to leave out the matrices. It is
// reset on both sides of a test, or a quiet run would change the layout seen by the next one.
class Summary : public testing::Test {
protected:
    void SetUp() override {
        summary() = summary_state{};
    }
    void TearDown() override { summary() = summary_state{}; }
};

}  // namespace

TEST_F(Summary, TwoTraitExampleLayout) {
    parameter_data pd = example();
    const std::string out = kx::test::stdout_of([&] { print_parameter_summary(pd, "model of the test"); });
    // Numbers of the random blocks take 12 characters and show four significant digits: 3 blanks,
    // "1.000" and 4 blanks, or 2 blanks, "0.5000" and 4 blanks. The residual matrix shows five
    // digits, as in "10.000".
    const std::string g_1 = "   1.000    ", g_05 = "  0.5000    ", g_2 = "   2.000    ";
    // The block of effects 3 and 4 is listed with the trait changing fastest: (1,3), (2,3), (1,4),
    // (2,4). The pedigree name is printed padded to 250 characters, which is 7 for "ped.txt" plus
    // 243 blanks.
    const std::vector<std::string> expected = {
        "     model of the test",
        "",
        at(" Parameter file:", 30) + "p.par",
        at(" Data file:", 30) + "data.txt",
        at(" Number of Traits", 30) + " 2",
        at(" Number of Effects", 30) + " 4",
        at(" Position of Observations", 30) + "  5  6",
        at(" Position of Weights ", 30) + "  7  7",
        at(" Value of Missing Trait/Observation", 40) + "       0",
        "",
        "EFFECTS",
        at(at(" #  type", 25) + "position (2)", 45) + "levels   [positions for nested]",
        "    1  " + at("cross-classified", 20) + "    1    1         3",
        "    2  " + at("covariable", 20) + "    2    2        10     8   0",
        "    3  " + at("cross-classified", 20) + "    3    3       100",
        "    4  " + at("cross-classified", 20) + "    3    3       100",
        "",
        " Residual (co)variance Matrix",
        "  10.000      2.0000    ",
        "  2.0000      20.000    ",
        "",
        at(" Random Effect(s)", 20) + "  2",
        at(" Type of Random Effect:", 30) + "diagonal",
        " trait   effect    (CO)VARIANCES",
        "  1       2  " + g_1 + g_05,
        "  2       2  " + g_05 + g_2,
        "",
        at(" correlated random effects", 30) + "  3  4",
        at(" Type of Random Effect:", 30) + "additive animal",
        at(" Pedigree File:", 30) + "ped.txt" + std::string(243, ' '),
        " trait   effect    (CO)VARIANCES",
        "  1       3     4.000       1.000       2.000      0.5000    ",
        "  2       3     1.000       5.000      0.5000       1.000    ",
        "  1       4     2.000      0.5000       3.000      0.2000    ",
        "  2       4    0.5000       1.000      0.2000       6.000    ",
        "",
        " REMARKS",
        "  (1) Weight position 0 means no weights utilized",
        "  (2) Effect positions of 0 for some effects and traits means that such",
        "      effects are missing for specified traits",
        "",
    };
    EXPECT_EQ(out, join(expected));
}

TEST_F(Summary, QuietSkipsTheMatricesForGood) {
    parameter_data pd = example();
    // The third argument asks for the short form: the headings stay and one line replaces each
    // matrix.
    const std::string out = kx::test::stdout_of([&] { print_parameter_summary(pd, "t", 1); });
    EXPECT_NE(out.find(" Residual (co)variance Matrix\n Residual matrix skipped from log\n"), std::string::npos);
    EXPECT_NE(out.find(" trait   effect    (CO)VARIANCES\n G Matrix skipped from log\n"), std::string::npos);
    // This call does not ask for the short form and gets it all the same, because the earlier
    // request is kept in the shared state.
    const std::string again = kx::test::stdout_of([&] { print_parameter_summary(pd, "t"); });
    EXPECT_NE(again.find("Residual matrix skipped from log"), std::string::npos);
}

TEST_F(Summary, ChecksStopTheRun) {
    // The change is a plain function pointer, so the lambdas in the table cannot capture and work
    // on the model passed to them.
    struct Case {
        const char* what;
        void (*change)(parameter_data&);
        std::string message;
    };
    // A difference of 0.00000001 already counts as not symmetric. The indefinite cases have
    // negative determinants: 1 * 1 - 2 * 2 = -3 for R and 1 * 2 - 3 * 3 = -7 for G. A NaN on the
    // diagonal fails the symmetry test because it is not equal even to itself, whereas an infinite
    // diagonal passes it and fails as not positive definite.
    const Case cases[] = {
        {"R not symmetric", [](parameter_data& p) { p.r_matrix(2, 1) = 2.00000001; }, " R Matrix not symmetric"},
        {"R indefinite",
         [](parameter_data& p) {
             p.r_matrix(1, 1) = 1, p.r_matrix(2, 2) = 1;
         },
         " R  Matrix not positive definite"},
        {"G not symmetric", [](parameter_data& p) { p.g(3, 4, 1) = 0.6; }, " G Matrix not symmetric"},
        {"G indefinite", [](parameter_data& p) { p.g(2, 1, 2) = p.g(2, 2, 1) = 3; }, " G  Matrix not positive definite"},
        {"unknown random type", [](parameter_data& p) { p.rand_type(2) = 18; }, " unknown RANDOM-TYPE"},
        // A value that is not finite is named first, with its block; the check's own text follows.
        {"R off-diagonal NaN", [](parameter_data& p) { p.r_matrix(2, 1) = std::nan(""); },
         " ERROR: the residual (co)variance matrix holds a value that is not finite (NaN) in row 2, column 1\n"
         " R Matrix not symmetric"},
        {"R diagonal NaN", [](parameter_data& p) { p.r_matrix(2, 2) = std::nan(""); },
         " ERROR: the residual (co)variance matrix holds a value that is not finite (NaN) in row 2, column 2\n"
         " R Matrix not symmetric"},
        {"G diagonal infinite", [](parameter_data& p) { p.g(2, 1, 1) = HUGE_VAL; },
         " ERROR: the (co)variance matrix of random effect 2 holds a value that is not finite (+Infinity) in row 1, "
         "column 1\n G  Matrix not positive definite"},
        {"G pair of minus infinities",
         [](parameter_data& p) { p.g(2, 1, 2) = p.g(2, 2, 1) = -HUGE_VAL; },
         " ERROR: the (co)variance matrix of random effect 2 holds a value that is not finite (-Infinity) in row 2, "
         "column 1\n G  Matrix not positive definite"},
    };
    for (const auto& c : cases) {
        // A fresh model per case keeps one damaged value from reaching the next case.
        parameter_data pd = example();
        c.change(pd);
        EXPECT_EQ(kx::test::stop_of([&] { print_parameter_summary(pd, "t"); }), "1|" + c.message) << c.what;
    }
}

TEST_F(Summary, EdgeLayouts) {
    parameter_data pd = example();
    pd.r_matrix(2, 1) = pd.r_matrix(1, 2) = 0;
    pd.r_matrix(2, 2) = 0;  // a zero row and column pass the test
    pd.eff_type(1) = 2;
    // With 0 for trait 1 the nested positions are left out altogether, although trait 2 has 9.
    pd.nested_pos(2, 1) = 0;
    pd.nested_pos(2, 2) = 9;  // only the first trait decides
    std::string out = kx::test::stdout_of([&] { print_parameter_summary(pd, "t"); });
    EXPECT_NE(out.find("\n    1  " + at("???", 20) + "    1    1         3\n"), std::string::npos);
    EXPECT_NE(out.find("\n    2  " + at("covariable", 20) + "    2    2        10\n"), std::string::npos);

    parameter_data big;
    big.parfile = "p";
    big.datafile = "d";
    // 25 traits are more than the 20 positions that fit on one line of the summary.
    big.ntrait = 25;
    // A count of 100 needs three digits in a field of two, which is printed as "**".
    big.neff = 100;
    big.obs_pos.resize(25, 1);
    big.weight_pos.resize(25, 0);
    big.eff_pos.resize(100, 25, 1);
    big.nested_pos.resize(100, 25, 0);
    big.nlevels.resize(100, 1);
    big.eff_type.resize(100, 0);
    big.rand_type.resize(100, 1);
    big.ncorr.resize(100, 0);
    big.rand_file.resize(100);
    big.r_matrix.resize(25, 25, 0.0);
    // The identity matrix gets past the symmetry and definiteness checks, so the run reaches the
    // end of the summary.
    for (int i = 1; i <= 25; ++i) big.r_matrix(i, i) = 1;
    big.g_blocks.assign(100, Mat<r8>(maxcorr, maxcorr, 0.0));
    out = kx::test::stdout_of([&] { print_parameter_summary(big, "t", 1); });
    EXPECT_NE(out.find(at(" Number of Effects", 30) + "**\n"), std::string::npos);
    // Each position takes three characters. The first line holds 20 of them, and the remaining 5
    // follow on a second line that repeats the heading.
    std::string obs20;
    for (int i = 0; i < 20; ++i) obs20 += "  1";
    EXPECT_NE(out.find(at(" Position of Observations", 30) + obs20 + "\n" + at(" Position of Observations", 30) +
                       "  1  1  1  1  1\n"),
              std::string::npos);
}

TEST_F(Summary, SameWeights) {
    parameter_data pd = example();
    EXPECT_EQ(kx::test::stdout_of([&] { check_same_weights(pd); }), " This program uses same weight for all traits\n");
    // Weight positions 7 and 8 differ between the traits, which turns the accepted model into one
    // that stops the run.
    pd.weight_pos(2) = 8;
    EXPECT_EQ(kx::test::stop_of([&] { check_same_weights(pd); }),
              "1| This program does not support separate weights per each trait\n"
              " Use a single weight or the same weight for all of them");
}
