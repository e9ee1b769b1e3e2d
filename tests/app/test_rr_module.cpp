// The library module rr_ebv_functions on the small case of tests/app/data/small: results
// against the files of the independent Python reference (which the program's own output
// files equal, see test_kalderix_run.cpp) and against its module heritabilities.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/rr_ebv_functions.hpp"
#include "common/kx_test.hpp"
#include "params/params.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"

namespace fs = std::filesystem;
using namespace kx;
namespace rm = kx::rr_ebv_functions;

namespace {

const fs::path kSmall = fs::path(KX_TEST_DATA) / "small";

// Splits each line on white space and keeps blank lines as empty rows, so the row index stays
// equal to the line's position in the file, counted from 0. A file that cannot be opened gives no
// rows.
std::vector<std::vector<std::string>> rows_of(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::vector<std::string>> rows;
    std::string l;
    while (std::getline(in, l)) {
        std::stringstream ss(l);
        std::vector<std::string> w;
        std::string x;
        while (ss >> x) w.push_back(x);
        rows.push_back(w);
    }
    return rows;
}

// The small case's model: 2 traits; effect 1 fixed (2 levels), 2-3 the animal random
// regression (4 levels), 4-5 the permanent environment (3 levels, diagonal).
void small_model() {
    auto& m = params::model();
    // The model is one process-wide object, so it is reset first; otherwise values left by an
    // earlier test would stay in fields not set below.
    params::reset_parameter_data(m);
    m.ntrait = 2;
    m.neff = 5;
    m.nlevels = Vec<i4>{2, 4, 4, 3, 3};
    // The first effect of a correlated group carries the group's size and the other effect carries
    // 0: effect 2 heads the pair 2-3, and effect 4 the pair 4-5.
    m.ncorr = Vec<i4>{0, 2, 0, 2, 0};
    m.eff_type = Vec<i4>{0, 1, 1, 1, 1};
    m.rand_type = Vec<i4>{1, 3, 1, 2, 1};
    m.r_matrix = Mat<r8>(2, 2);
    m.r_matrix(1, 1) = 5;
    m.r_matrix(2, 2) = 4;
    m.r_matrix(1, 2) = m.r_matrix(2, 1) = 1;
    // One zero-filled block per effect, each of the maximum size. Only the leading 4 x 4 part (2
    // traits x 2 effects) of blocks 2 and 4 is filled below, at the heads of the two pairs.
    m.g_blocks.assign(5, Mat<r8>(params::maxcorr, params::maxcorr, 0.0));
    const double ga[4][4] = {{4, 1, 1, 0.5}, {1, 3, 0.2, 0.6}, {1, 0.2, 2, 0.3}, {0.5, 0.6, 0.3, 1}};
    const double gp[4][4] = {{2, 0.3, 0, 0}, {0.3, 1.5, 0, 0}, {0, 0, 0.5, 0.1}, {0, 0, 0.1, 0.4}};
    for (int i = 1; i <= 4; ++i)
        for (int j = 1; j <= 4; ++j) {
            m.g(2, i, j) = ga[i - 1][j - 1];
            m.g(4, i, j) = gp[i - 1][j - 1];
        }
    m.allocated = true;
}

// The module's inputs for the small case; kinds chosen by the caller.
void small_inputs(bool tp, bool cum, bool user, bool groups) {
    small_model();
    // Replacing the whole state drops earlier trait groups, which append_trait_group would
    // otherwise add to. A kind that is not asked for stays unset and gets no output columns.
    auto& s = rm::state();
    s = rm::module_state{};
    s.include_effects = {2, 3};
    s.mintime = 0;
    s.maxtime = 10;
    if (tp) s.timepoints = std::vector<r8>{0, 5, 10};
    if (cum) {
        s.cum_from = 1;
        s.cum_to = 3;
    }
    if (user) s.user_coeff = std::vector<r8>{1, 0.5};
    // Genetic plus permanent-environment covariance, element by element: entry (1,1) is 4 + 2 = 6
    // and entry (1,2) is 1 + 0.3 = 1.3. This reads the model's blocks, so small_model must have
    // run before.
    s.total_covar = Mat<r8>(4, 4, 0.0);
    for (int i = 1; i <= 4; ++i)
        for (int j = 1; j <= 4; ++j) s.total_covar(i, j) = params::model().g(2, i, j) + params::model().g(4, i, j);
    // One fewer than the 4 levels of effects 2 and 3, so results are compared for three animals
    // only.
    s.nanim = 3;
    s.inbreeding = Vec<r8>{0.0, 0.0, 0.25};
    if (groups) {
        // Group 1 is trait 1 minus trait 2; group 2 is twice trait 2, which multiplies its
        // variances by 4 but leaves its heritability alone. The words need named vectors because
        // the call rewrites the first one; the second argument is the word count.
        std::vector<std::string> w1{"1_2", "1", "-1"}, w2{"2", "2.0"};
        rm::append_trait_group(w1, 3);
        rm::append_trait_group(w2, 2);
    }
}

// Takes the last word of each row after the heading. Nothing is reordered, so the file's order
// becomes the order of the 1-based solution vector.
Vec<r8> small_solutions() {
    std::vector<r8> v;
    auto rows = rows_of(kSmall / "solutions");
    for (std::size_t i = 1; i < rows.size(); ++i) v.push_back(std::stod(rows[i].back()));
    return Vec<r8>::from(v);
}

// Keys are the leading words joined by blanks. A "tp" row has three key words, such as "tp 1 5"
// for trait 1 at time 5; the other kinds have two, such as "cum 2". The remaining words are the
// values.
std::map<std::string, std::vector<double>> module_h2() {
    std::map<std::string, std::vector<double>> r;
    for (auto& w : rows_of(kSmall / "expected_module_h2")) {
        std::vector<double> v;
        for (std::size_t k = w[0] == "tp" ? 3 : 2; k < w.size(); ++k) v.push_back(std::stod(w[k]));
        r[w[0] + " " + w[1] + (w[0] == "tp" ? " " + w[2] : "")] = v;
    }
    return r;
}

// Compares column `col` of ebv/rel (rows 1..3) with EBV/accuracy pair `pair` of an expected
// trait (or group) file whose head has `head` words.
void expect_columns(const rm::Array3& ebv, const rm::Array3& rel, i8 col, const fs::path& file, int head, int pair,
                    int per_animal, int within) {
    auto rows = rows_of(file);
    for (int a = 1; a <= 3; ++a) {
        // Files have no heading and hold per_animal rows for each animal. With two rows per
        // animal, animal 2 and within 1 give index (2 - 1) * 2 + 1 - 1 = 2, the third row.
        const auto& w = rows[static_cast<std::size_t>((a - 1) * per_animal + within - 1)];
        // Pairs follow the head words side by side: with head 4, pair 1 is read from words 6 and
        // 7, counted from 0.
        const double e = std::stod(w[static_cast<std::size_t>(head + 2 * pair)]);
        const double r = std::stod(w[static_cast<std::size_t>(head + 2 * pair + 1)]);
        EXPECT_NEAR(ebv(a, col, 1), e, 1.5e-8) << file.filename() << " animal " << a << " column " << col;
        // The tolerance is just over half a unit of the fourth decimal, wider than the one for the
        // breeding values.
        EXPECT_NEAR(rel(a, col, 1), r, 5.01e-5) << file.filename() << " animal " << a << " column " << col;
    }
}

}  // namespace

TEST(RrModule, EquationPositionOffsets) {
    auto& m = params::model();
    params::reset_parameter_data(m);
    m.ntrait = 2;
    m.neff = 2;
    m.nlevels = Vec<i4>{3, 5};
    // The state is replaced after each change of the model, so nothing kept from earlier level
    // counts can enter the positions.
    rm::state() = rm::module_state{};
    EXPECT_EQ(rm::equation_position(1, 1, 1), 1);
    // Traits run fastest within a level: (3 - 1) * 2 + 2 = 6. Effect 1 thus fills positions 1 to
    // 6, effect 2 starts at 7, and its last equation is 6 + (5 - 1) * 2 + 2 = 16.
    EXPECT_EQ(rm::equation_position(1, 3, 2), 6);
    EXPECT_EQ(rm::equation_position(2, 1, 1), 7);
    EXPECT_EQ(rm::equation_position(2, 5, 2), 16);
    // 64-bit offsets: 3 traits x 1e9 levels in effect 1.
    m.ntrait = 3;
    m.nlevels = Vec<i4>{1000000000, 5};
    rm::state() = rm::module_state{};
    EXPECT_EQ(rm::equation_position(2, 1, 1), 3000000001LL);
}

TEST(RrModule, AppendTraitGroupRewritesWordAndPads) {
    // The model must be set first, because its two traits are the range against which the group's
    // trait numbers are checked.
    small_model();
    rm::state() = rm::module_state{};
    std::vector<std::string> w{"1_2", "0.5", "0.5"};
    rm::append_trait_group(w, 3);
    EXPECT_EQ(w[0], "1 2");
    std::vector<std::string> v{"2", "1.0"};
    rm::append_trait_group(v, 2);
    const auto& g = rm::state().groups;
    EXPECT_EQ(g.ngroups(), 2);
    EXPECT_EQ(g.maxgt(), 2);
    EXPECT_EQ(g.traits(2, 1), 2);
    // The table is as wide as the largest group, and a shorter group is filled up with trait
    // number 0.
    EXPECT_EQ(g.traits(2, 2), 0);
    EXPECT_EQ(g.weights(1, 2), 0.5);
    // Trait 3 is outside the two-trait model. The next case names one trait but gives two weights.
    std::vector<std::string> bad{"1_3", "1", "1"};
    EXPECT_THROW(rm::append_trait_group(bad, 3), StopError);
    std::vector<std::string> few{"1", "1", "1"};
    EXPECT_THROW(rm::append_trait_group(few, 3), StopError);
}

TEST(RrModule, BasisUnderModuleNames) {
    double x = 0.5;
    // Works in place, mapping the range onto -1 to 1: 2 * (0.5 - 0) / (4 - 0) - 1 = -0.75, which
    // is exact in binary.
    rm::funcebv_standardize(x, 0, 4);
    EXPECT_EQ(x, -0.75);
    rm::funcebv_legendre(x, 1);
    // The factor agrees with the square root of 1.5 (1.22474487...) to about seven digits only.
    // EXPECT_DOUBLE_EQ allows 4 units in the last place, so a root taken in full double precision
    // would fail here.
    EXPECT_DOUBLE_EQ(x, 1.2247449159622192 * -0.75);
    EXPECT_EQ(rm::fact(5), 120.0);
}

TEST(RrModule, TraitValuesEachKindInItsOwnColumns) {
    small_inputs(true, true, true, false);
    rm::Array3 ebv, rel;
    Mat<r8> h2;
    Vec<r8> pv;
    const Vec<r8> sol = small_solutions();
    const std::string pev = (kSmall / "pev.txt").string();
    rm::funcebv_driver(sol, ebv, rel, pev, h2, pv);
    // 2 traits x (3 time points + cumulative + user) columns.
    ASSERT_EQ(ebv.extent(2), 10);
    // The first dimension runs from 0 to 3; the comparisons below use rows 1 to 3, the animals.
    ASSERT_EQ(ebv.lbound1(), 0);
    ASSERT_EQ(ebv.extent(1), 4);
    const fs::path exp = kSmall / "expected_1";
    for (int t = 1; t <= 2; ++t) {
        // Time points run fastest within a trait, so trait 2 at the third point is column (2 - 1)
        // * 3 + 3 = 6. Cumulative values follow in columns 7 and 8, user values in 9 and 10.
        for (int j = 1; j <= 3; ++j)
            expect_columns(ebv, rel, (t - 1) * 3 + j, exp / "solutions_timepoints", 4, j - 1, 2, t);
        expect_columns(ebv, rel, 6 + t, exp / "solutions_cumulative", 4, 0, 2, t);
        expect_columns(ebv, rel, 8 + t, exp / "solutions_user", 4, 0, 2, t);
    }
    auto want = module_h2();
    // These strings form part of the map keys, so they must be spelled as in the expected file.
    const char* pts[] = {"0", "5", "10"};
    for (int t = 1; t <= 2; ++t) {
        for (int j = 1; j <= 3; ++j)
            EXPECT_NEAR(h2(1, (t - 1) * 3 + j), want["tp " + std::to_string(t) + " " + pts[j - 1]][0], 1e-10);
        // Cumulative and user rows hold the variance first and the heritability second, while a
        // time point's heritability is its first value.
        EXPECT_NEAR(pv(6 + t), want["cum " + std::to_string(t)][0], 1e-9);
        EXPECT_NEAR(h2(1, 6 + t), want["cum " + std::to_string(t)][1], 1e-10);
        EXPECT_NEAR(pv(8 + t), want["user " + std::to_string(t)][0], 1e-9);
        EXPECT_NEAR(h2(1, 8 + t), want["user " + std::to_string(t)][1], 1e-10);
    }
    EXPECT_EQ(h2(2, 7), 0.0);
    // Called a second time in the same run: the same results.
    rm::Array3 ebv2, rel2;
    // The state is not reset, and h2 and pv arrive filled from the first call, so leftovers of
    // either would show as a difference.
    rm::funcebv_driver(sol, ebv2, rel2, pev, h2, pv);
    EXPECT_EQ(ebv2(3, 7, 1), ebv(3, 7, 1));
    EXPECT_EQ(rel2(2, 10, 1), rel(2, 10, 1));
}

TEST(RrModule, GroupValuesCumulativeAndUser) {
    small_inputs(false, true, true, true);
    rm::Array3 ebv, rel;
    Mat<r8> h2;
    Vec<r8> pv;
    rm::funcebv_driver(small_solutions(), ebv, rel, (kSmall / "pev.txt").string(), h2, pv);
    ASSERT_EQ(ebv.extent(2), 4);  // 2 groups x (cumulative, user)
    const fs::path exp = kSmall / "expected_1";
    // Columns are ordered by kind and then by group: cumulative in 1 and 2, user in 3 and 4. The
    // expected files have one row per group within each animal.
    for (int g = 1; g <= 2; ++g) {
        expect_columns(ebv, rel, g, exp / "solutions_cumulative_funcebv", 4, 0, 2, g);
        expect_columns(ebv, rel, 2 + g, exp / "solutions_user_funcebv", 4, 0, 2, g);
    }
    auto want = module_h2();
    for (int g = 1; g <= 2; ++g) {
        EXPECT_NEAR(pv(g), want["cum_group " + std::to_string(g)][0], 1e-9);
        EXPECT_NEAR(h2(1, g), want["cum_group " + std::to_string(g)][1], 1e-10);
        EXPECT_NEAR(pv(2 + g), want["user_group " + std::to_string(g)][0], 1e-9);
        EXPECT_NEAR(h2(1, 2 + g), want["user_group " + std::to_string(g)][1], 1e-10);
    }
    // A one-trait group of weight 2 on trait 2: its heritability equals trait 2's.
    EXPECT_NEAR(h2(1, 2), want["cum 2"][1], 1e-12);
}

TEST(RrModule, AContextOfItsOwnGivesTheSameValuesAndLeavesTheDefaultsAlone) {
    small_inputs(false, true, true, true);
    params::parameter_data model;
    // The copy and the context must be made before the defaults are emptied, since small_inputs
    // writes only to the defaults.
    params::copy_parameter_data(params::model(), model);
    rm::rr_ebv_context cx{model, rm::state()};
    // The process defaults are emptied: the computation must not read them.
    params::reset_parameter_data(params::model());
    rm::state() = rm::module_state{};
    rm::Array3 ebv, rel;
    Mat<r8> h2;
    Vec<r8> pv;
    (void)kx::test::captured(
        [&] { rm::funcebv_driver(small_solutions(), ebv, rel, (kSmall / "pev.txt").string(), h2, pv, cx); });
    ASSERT_EQ(ebv.extent(2), 4);
    const fs::path exp = kSmall / "expected_1";
    for (int g = 1; g <= 2; ++g) {
        expect_columns(ebv, rel, g, exp / "solutions_cumulative_funcebv", 4, 0, 2, g);
        expect_columns(ebv, rel, 2 + g, exp / "solutions_user_funcebv", 4, 0, 2, g);
    }
    // The driver records the number of included effects in the state it is given; the default one
    // still holds 0 after the run.
    EXPECT_EQ(cx.state.ninc, 2);
    EXPECT_EQ(rm::state().ninc, 0);
    EXPECT_TRUE(rm::state().tables.cumulative.var.empty());
    EXPECT_EQ(params::model().ntrait, 0);
}

TEST(RrModule, RefusedInputs) {
    struct C {
        const char* what;
        // A plain function pointer accepts only lambdas without captures, so each setup acts
        // through the process-wide state.
        void (*setup)();
        const char* message;
    };
    // Each setup changes inputs that already ask for cumulative and user values. The first also
    // drops user_coeff, whose two values would not match a single included effect; the second
    // makes maxtime equal to mintime.
    const C cases[] = {
        {"group larger than ninc", [] { rm::state().include_effects = {2}; rm::state().user_coeff.reset(); },
         "ERROR: rr_ebv_functions: the random group of effect 2 has 2 coefficients, more than the 1 of include_effects"},
        {"no time range", [] { rm::state().maxtime = 0; },
         "ERROR: rr_ebv_functions: maxtime must be above mintime when time points or cumulative values are asked for"},
        {"user vector length", [] { rm::state().user_coeff = std::vector<r8>{1, 2, 3}; },
         "ERROR: rr_ebv_functions: user_coeff has 3 values; it needs 2"},
        {"groups with time points", [] {
             rm::state().timepoints = std::vector<r8>{5};
             std::vector<std::string> w{"1", "1"};
             rm::append_trait_group(w, 2);
         },
         " funcebv not implemented for timepoints"},
        {"missing pev file", [] {},
         "ERROR: rr_ebv_functions: cannot open the prediction-error file no_such_file: the file does not exist"},
    };
    for (const C& c : cases) {
        // Inputs are rebuilt for every case, so one setup's change does not reach the next.
        small_inputs(false, true, true, false);
        c.setup();
        rm::Array3 ebv, rel;
        Mat<r8> h2;
        Vec<r8> pv;
        // The missing file is chosen by the case's label, so that text must stay the same here and
        // in the table.
        const std::string pev = std::string(c.what) == "missing pev file" ? "no_such_file" : (kSmall / "pev.txt").string();
        const kx::test::Run r = kx::test::run_captured([&] { rm::funcebv_driver(small_solutions(), ebv, rel, pev, h2, pv); });
        if (!r.stopped) {
            ADD_FAILURE() << c.what;
            continue;
        }
        EXPECT_EQ(r.stop, c.message) << c.what;
        EXPECT_EQ(r.status, 1);
    }
}

TEST(RrModule, PevRecordForAnotherAnimalStops) {
    // The process number keeps test processes running at once out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("kx_rr_module_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        // The inner block closes the stream, so the text is on file before the driver reads it.
        std::ofstream o(dir / "pev.txt");
        // A record is a level followed by the ten values of a 4 x 4 upper triangle, row by row;
        // the first holds half the genetic covariances. The second record names level 3 where
        // level 2 is due.
        o << "1 2 0.5 0.5 0.25 1.5 0.1 0.3 1 0.15 0.5\n3 3.2 0.8 0.8 0.4 2.4 0.16 0.48 1.6 0.24 0.8\n";
    }
    small_inputs(false, true, false, false);
    rm::Array3 ebv, rel;
    Mat<r8> h2;
    Vec<r8> pv;
    const std::string pev = (dir / "pev.txt").string();
    const kx::test::Run r = kx::test::run_captured([&] { rm::funcebv_driver(small_solutions(), ebv, rel, pev, h2, pv); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.stop, "ERROR: prediction-error file " + pev +
                          ": entry 2 is for level 3, expected 2 (one entry per animal, in animal order)");
    fs::remove_all(dir);
}
