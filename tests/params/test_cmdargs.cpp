// Command-line registry and look-ups; version lines; model copy and packing.
#include <gtest/gtest.h>

#include <array>

#include "params/cmdargs.hpp"
#include "params/lambda.hpp"
#include "params/params.hpp"
#include "params/version.hpp"
#include "params/fixtures/params_test_util.hpp"

using namespace kx;
using namespace kx::params;
using fio::list_text;

namespace {
// Arguments are set through set_command_args, option names enter a registry through register_arg,
// and the tests then read them back as values, validation stops and help text. The argument list
// and the default registry are shared by the whole process, so the fixture clears the registry
// before and after each test and empties the list afterwards. Stops and printed lines are captured
// and compared as exact text. The version and model tests do without the fixture because they
// touch neither; the model test packs a parameter set into flat vectors, then copies and resets
// it.
class CmdArgs : public testing::Test {
protected:
    void SetUp() override {
        command_args() = command_args_state{};
    }
    void TearDown() override {
        command_args() = command_args_state{};
        set_command_args({});
    }
};
}  // namespace

TEST_F(CmdArgs, NoArguments) {
    set_command_args({});
    EXPECT_EQ(find_command_arg("--version"), 0);
    EXPECT_EQ(get_arg_values("--maf"), -1);
    EXPECT_EQ(kx::test::stop_of([] { check_command_args(); }), "<no stop>");
}

// Nine arguments, numbered from 1. The value -2 does not end the list of --skip-chr although it
// starts with a dash, so that option has the three values 1, -2 and 3.
TEST_F(CmdArgs, ValuesUpToTheNextOption) {
    set_command_args({" --maf", "0.05", "--crm", "--skip-chr", "1", "-2", "3", "--maf", "9"});
    std::array<i4, 2> ints{};
    std::array<std::string, 2> words;
    // The first --maf wins here, with its leading blank ignored: the value is 0.05 from argument
    // 2, not the 9 after the second --maf.
    EXPECT_EQ(get_arg_values("--maf", ints, words), 1);
    EXPECT_EQ(words[0], "0.05");
    EXPECT_EQ(ints[0], 0);
    EXPECT_EQ(words[1], "");
    EXPECT_EQ(get_arg_values("--crm", ints, words), 0);
    // The result is the number of values present, not the number stored. With two slots and three
    // values it returns 3, so a caller must compare it with its list size before indexing.
    EXPECT_EQ(get_arg_values("--skip-chr", ints, words), 3);  // counted beyond the lists
    EXPECT_EQ(ints, (std::array<i4, 2>{1, -2}));
    EXPECT_EQ(find_command_arg("--maf"), 8);  // the leading blank of argument 1 counts here
    EXPECT_EQ(find_command_arg("--crm"), 3);
    bool found = false;
    std::string v = "untouched";
    // A missing name leaves the output string as it was, so a caller can preset a default.
    get_arg_value("--nothere", found, &v);
    EXPECT_FALSE(found);
    EXPECT_EQ(v, "untouched");
    // Unlike get_arg_values, which finds no value for --crm, this look-up hands back the next
    // argument even when that is itself an option.
    get_arg_value("--crm", found, &v);
    EXPECT_TRUE(found);
    EXPECT_EQ(v, "--skip-chr");
    get_arg_value("9", found, &v);
    EXPECT_TRUE(found);
    EXPECT_EQ(v, "");  // last argument
}

// The unregistered 0.05 passes, but -2 is refused until it is registered, although get_arg_values
// accepts it as a value.
TEST_F(CmdArgs, CheckAgainstTheRegistry) {
    set_command_args({"--maf", "0.05", "-2"});
    register_arg("--maf");
    EXPECT_EQ(kx::test::stop_of([] { check_command_args(); }), "1|" + list_text("Command argument NOT valid: -2"));
    register_arg("-2");
    EXPECT_EQ(kx::test::stop_of([] { check_command_args(); }), "<no stop>");
}

TEST_F(CmdArgs, OwnRegistryAndSwitchesStayApart) {
    set_command_args({"--maf", "0.05"});
    // A registry of its own isolates the names but not the arguments: both checks below read the
    // same list, and the default registry still refuses --maf.
    command_args_state own;
    register_arg("--maf", {}, own);
    EXPECT_EQ(kx::test::stop_of([&] { check_command_args(own); }), "<no stop>");
    EXPECT_TRUE(command_args().arg_names.empty());
    EXPECT_EQ(kx::test::stop_of([] { check_command_args(); }), "1|" + list_text("Command argument NOT valid: --maf"));
    // the lambda file switch: an own state that is off does nothing, whatever the default says
    lambda_state off;
    std::vector<r4> y{1.0f, 2.0f};
    apply_lambda(y, 0, off);
    EXPECT_EQ(y, (std::vector<r4>{1.0f, 2.0f}));
}

// The digit that starts a text is its section, the part up to the colon is printed after the
// option name, and the rest is the description. Entries are numbered from 1 in order of
// registration, and one whose section differs from the digit asked for prints nothing.
TEST_F(CmdArgs, ShowDoc) {
    register_arg("--snpfile", "1 mfile:  marker file");
    register_arg("--remove", "2 :* remove unqualified markers in subsequent QC steps");
    register_arg("--long", ">3x:  only in the long help");
    // The width counts from after the indent of 8: "--snpfile mfile" takes 15 characters, so 15
    // blanks fill it to 30.
    EXPECT_EQ(kx::test::stdout_of([] { show_doc(1, '1', 30); }),
              std::string(8, ' ') + "--snpfile mfile" + std::string(15, ' ') + "  marker file\n");
    EXPECT_EQ(kx::test::stdout_of([] { show_doc(1, '2', 30); }), "");
    EXPECT_EQ(kx::test::stdout_of([] { show_doc(2, '2', 20); }),
              std::string(8, ' ') + "--remove " + std::string(11, ' ') + "* remove unqualified markers in subsequent QC steps\n");
    EXPECT_EQ(kx::test::stdout_of([] { show_doc(3, '3', 20); }), "");
    // A text starting with > is printed when the last argument asks for the long help.
    EXPECT_EQ(kx::test::stdout_of([] { show_doc(3, '3', 20, true); }),
              std::string(8, ' ') + "--long x" + std::string(12, ' ') + "  only in the long help\n");
    // Width 16 leaves one blank after the 15 characters. At 15 no blank would fit, and that stops
    // instead of running the columns together.
    EXPECT_EQ(kx::test::stdout_of([] { show_doc(1, '1', 16); }),
              std::string(8, ' ') + "--snpfile mfile" + " " + "  marker file\n");
    EXPECT_EQ(kx::test::stop_of([] { show_doc(1, '1', 15); }),
              "1|" + list_text("ERROR: show_doc() too small buffer; increase w."));
}

// The count limits the output to the first two of three words; the option name and the words are
// trimmed.
TEST_F(CmdArgs, EchoOptionValues) {
    const std::array<std::string, 3> w{"  a ", "b", "c"};
    EXPECT_EQ(kx::test::stdout_of([&] { echo_option_values(" --opt ", 2, w); }), "    --opt a b\n");
    EXPECT_EQ(kx::test::stdout_of([&] { echo_option_values("--opt", 0, w); }), "    --opt\n");
}

TEST(Version, Lines) {
    EXPECT_EQ(kx::test::stdout_of([] { print_version_line("KALDERIX        ", "1.05    "); }), "KALDERIX 1.05\n");
    // A blank date still adds its separating blank, while an omitted one adds nothing.
    EXPECT_EQ(kx::test::stdout_of([] { print_version_line("KALDERIX", "1.05", "   "); }), "KALDERIX 1.05 \n");
    EXPECT_EQ(kx::test::stdout_of([] { print_version_line("KALDERIX", "1.05", "2026-12-16"); }), "KALDERIX 1.05 2026-12-16\n");
    const std::string c = kx::test::stdout_of([] { print_compiler_info(); });
    EXPECT_NE(c.find("\nCompiled on "), std::string::npos);
}

TEST(Model, PackCopyReset) {
    parameter_data pd;
    i4 isize = -1, rsize = -1;
    // Null vectors ask for the sizes alone. An empty model still needs four integers: ntrait,
    // neff, miss_code and the per-trait weight flag.
    pack_parameter_data(pd, &isize, &rsize, nullptr, nullptr);
    EXPECT_EQ(isize, 4);
    EXPECT_EQ(rsize, 0);

    pd.ntrait = 2;
    pd.neff = 3;
    pd.miss_code = 0;
    pd.obs_pos = {5, 6};
    pd.weight_pos = {7, 8};
    pd.eff_pos.resize(3, 2);
    pd.nested_pos.resize(3, 2, 0);
    for (int e = 1; e <= 3; ++e)
        for (int t = 1; t <= 2; ++t) pd.eff_pos(e, t) = 10 * e + t;
    pd.nested_pos(2, 2) = 9;
    pd.nlevels = {4, 5, 6};
    pd.eff_type = {0, 1, 0};
    pd.ncorr = {0, 2, 0};
    pd.r_matrix.resize(2, 2);
    pd.r_matrix(1, 1) = 1, pd.r_matrix(2, 1) = 2, pd.r_matrix(1, 2) = 3, pd.r_matrix(2, 2) = 4;
    pd.extra_matrix.resize(2, 2, 0.5);
    std::vector<i4> ib;
    std::vector<r8> rb;
    pack_parameter_data(pd, &isize, &rsize, &ib, &rb);
    // Two traits with two positions and two times three effect entries give 16, three lists over
    // three effects give 9, and the header 4: 29 integers. The two 2 x 2 matrices give 8 reals.
    EXPECT_EQ(isize, 2 * 4 * 2 + 9 + 4);
    EXPECT_EQ(rsize, 8);
    const std::vector<i4> expect_i = {2, 3, 0, 0, 5, 6, 7, 8,  // weights of both traits
                                      11, 21, 31, 12, 22, 32,  // eff_pos trait by trait
                                      0, 0, 0, 0, 9, 0,        // nested_pos
                                      4, 5, 6, 0, 1, 0, 0, 2, 0};
    EXPECT_EQ(ib, expect_i);
    EXPECT_EQ(rb, (std::vector<r8>{1, 2, 3, 4, 0.5, 0.5, 0.5, 0.5}));

    // The flag in the fourth integer tells which weights were packed: trait_weight_pos takes the
    // two slots that weight_pos held before.
    pd.per_trait_weights = true;
    pd.trait_weight_pos = Vec<i4>{3, 4};
    pack_parameter_data(pd, nullptr, nullptr, &ib, nullptr);
    EXPECT_EQ(ib[3], 1);
    EXPECT_EQ(ib[6], 3);
    EXPECT_EQ(ib[7], 4);

    parameter_record rec;
    copy_parameter_data(pd, rec);
    EXPECT_EQ(rec.eff_pos, pd.eff_pos);
    ASSERT_TRUE(rec.trait_weight_pos.has_value());
    parameter_data without;
    without.ntrait = 1;
    // Copying into a used record must clear the optional weights, or those of the previous model
    // would survive.
    copy_parameter_data(without, rec);
    EXPECT_FALSE(rec.trait_weight_pos.has_value());  // absent stays absent
    EXPECT_EQ(rec.ntrait, 1);
    reset_parameter_data(rec);
    EXPECT_EQ(rec.ntrait, 0);
    EXPECT_TRUE(rec.obs_pos.empty());
}
