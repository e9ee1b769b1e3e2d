// OPTION look-ups on the open parameter file.
#include <gtest/gtest.h>

#include <array>

#include "params/params.hpp"
#include "params/fixtures/params_test_util.hpp"

using namespace kx;
using namespace kx::params;
using fio::list_text;

namespace {
// Puts small parameter files on the unit the option look-ups read and checks which line a key
// finds, how its values are split and what is left in the caller's arrays. A look-up returns the
// number of values, 0 for a bare key and -1 for an absent one. The file position matters between
// calls: a normal look-up starts from the top, while a resumed one goes on after the last match.
class Options : public kx::test::ScratchDir {
protected:
    void open_par(const std::string& text) {
        write_file("o.par", text);
        io::OpenOpts o;
        o.status = io::Status::Old;
        o.action = io::Action::Read;
        io::open(parfile_unit, "o.par", o);
    }
};

// Holds near misses beside real entries: a lower-case "option", a key in other case, commented-out
// lines, "timepoint" containing "point", and acctype given twice.
const char* const kOptions = R"(DATAFILE
data.txt
(CO)VARIANCES
1 2 3
OPTION solutionfile
option solutionfile sol
OPTION SolutionFile sol
   OPTION acctype acc
OPTION minmaxrr 1 365 # days
OPTION timepoint 1 365#days
# OPTION point 9
#OPTION point 9
OPTION point 1 a 3
OPTION daily 1,365
OPTION big 1234567890123
OPTION real 0.1
OPTION acctype rel
OPTION pairb 4 5 6 7
)";
}  // namespace

TEST_F(Options, LookUps) {
    open_par(kOptions);
    // Marker values, so that slots cleared by a look-up differ from slots left alone.
    std::array<r4, 4> x{9, 9, 9, 9};
    std::array<std::string, 4> w{"q", "q", "q", "q"};

    // The first matching line wins; it has no value, so the count is 0 and the old contents are
    // cleared.
    EXPECT_EQ(get_option("solutionfile", x, w), 0);
    EXPECT_EQ(w[0], "");
    EXPECT_EQ(x[0], 0.0f);

    // Leading blanks before OPTION are accepted, and this line comes before the other acctype
    // entry.
    EXPECT_EQ(get_option("acctype", x, w), 1);
    EXPECT_EQ(w[0], "acc");

    EXPECT_EQ(get_option("minmaxrr", x, w), 2);
    EXPECT_EQ(x[0], 1.0f);
    EXPECT_EQ(x[1], 365.0f);
    EXPECT_EQ(w[2], "");

    // A "#" ends the values even without a blank before it: "365#days" gives "365".
    EXPECT_EQ(get_option("timepoint", x, w), 2);
    EXPECT_EQ(w[1], "365");

    // Neither the commented lines with 9 nor "timepoint" may match; the word "a" reads as 0.
    EXPECT_EQ(get_option("point", x, w), 3);
    EXPECT_EQ(w[1], "a");
    EXPECT_EQ(x[0], 1.0f);
    EXPECT_EQ(x[1], 0.0f);
    EXPECT_EQ(x[2], 3.0f);

    EXPECT_EQ(get_option("daily", x, w), 1);
    EXPECT_EQ(w[0], "1,365");

    std::string out;
    testing::internal::CaptureStdout();
    EXPECT_EQ(get_option("big", x, w), 1);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(x[0], 123456789012.0f);  // the first 12 digits only
    EXPECT_NE(out.find("Warning"), std::string::npos);

    // New markers, because an absent key must leave both arrays as they were.
    x.fill(7);
    w.fill("z");
    EXPECT_EQ(get_option("nothere", x, w), -1);
    EXPECT_EQ(x[0], 7.0f);  // untouched
    EXPECT_EQ(w[0], "z");
}

TEST_F(Options, ResumeReadsRepeatedKeysLineByLine) {
    open_par(kOptions);
    std::array<std::string, 2> w;
    EXPECT_EQ(get_option("acctype", {}, w), 1);
    EXPECT_EQ(w[0], "acc");
    EXPECT_EQ(get_option("acctype", {}, w), 1);  // without resume: the first line again
    EXPECT_EQ(w[0], "acc");
    // Goes on after the line found last, so it reaches "rel"; a further resumed call finds nothing
    // and returns -1.
    EXPECT_EQ(get_option("acctype", {}, w, true), 1);
    EXPECT_EQ(w[0], "rel");
    EXPECT_EQ(get_option("acctype", {}, w, true), -1);
}

TEST_F(Options, DoubleValuesCarrySinglePrecision) {
    open_par(kOptions);
    std::array<r8, 2> x{};
    EXPECT_EQ(get_option_r8("real", x), 1);
    // The value passes through single precision, so the double holds the nearest float to 0.1 and
    // exact comparison is right.
    EXPECT_EQ(x[0], 0.10000000149011612);
}

TEST_F(Options, Pair) {
    open_par(kOptions);
    std::array<r4, 3> x{};
    std::array<std::string, 3> w;
    // The count is 4 although the arrays hold three values, so it can exceed what was stored.
    EXPECT_EQ(get_option_pair("paira", "pairb", x, w), 4);
    EXPECT_EQ(x[2], 6.0f);
    EXPECT_EQ(w[0], "4");
    // With neither key present the arrays are cleared, unlike get_option, which leaves them
    // untouched.
    EXPECT_EQ(get_option_pair("none1", "none2", x, w), -1);
    EXPECT_EQ(x[0], 0.0f);
    EXPECT_EQ(w[0], "");
    EXPECT_EQ(kx::test::stop_of([&] { get_option_pair("acctype", "pairb", x, w); }),
              "1|" + list_text("Both options were set acctype and pairb"));
}

TEST_F(Options, LongModelLinesDoNotBreakLookUps) {
    std::string t = "(CO)VARIANCES\n";
    // Builds one line of 3000 characters that the search must pass before it reaches the option.
    for (int i = 0; i < 1500; ++i) t += "1 ";
    t += "\nOPTION k 5\n";
    open_par(t);
    std::array<r4, 1> x{};
    EXPECT_EQ(get_option("k", x), 1);
    EXPECT_EQ(x[0], 5.0f);
}

TEST_F(Options, CheckOptionNames) {
    open_par("OPTION acctype rel\nOPTION minmaxrr 1 2\n");
    const std::array<std::string, 2> valid{"acctype", "minmaxrr"};
    EXPECT_EQ(kx::test::stop_of([&] { check_option_names(valid); }), "<no stop>");
    // The key is not cut at "#", so "acctype#x" counts as an unknown name, whereas option values
    // do end there.
    open_par("OPTION acctype#x rel\n");
    EXPECT_EQ(kx::test::stop_of([&] { check_option_names(valid); }),
              "1|\n ***** OPTION NOT valid for this program !!!! \n       \"acctype#x\"\n"
              "       Check for typing errors (e.g. upper/lower cases) in the key");
    open_par("OPTION acctype rel\n");  // the stop closed every channel
    std::array<std::string, 1> w;
    EXPECT_EQ(get_option("acctype", {}, w), 1);
    EXPECT_EQ(w[0], "rel");
}

TEST(Nums2, SplitsAndReadsTwelveCharacterNumbers) {
    std::array<r4, 4> v{};
    std::array<std::string, 4> w;
    // Numbers are read from the first 12 characters of a word, and text that is no number gives 0.
    EXPECT_EQ(nums2(" 1.5e2 abc 12345678901234 -2", v, w), 4);
    EXPECT_EQ(v[0], 150.0f);
    EXPECT_EQ(v[1], 0.0f);
    EXPECT_EQ(v[2], 123456789012.0f);
    EXPECT_EQ(v[3], -2.0f);
    EXPECT_EQ(w[1], "abc");
    std::array<r4, 1> one{};
    // Two words do not fit one slot, so splitting stops instead of dropping the second.
    EXPECT_EQ(kx::test::stop_of([&] { nums2("a b", one, {}); }),
              "1|" + list_text("Error in nums2 splitting string starting: ") + "\n" + list_text("a b") + "\n" +
                  list_text("into m:", 1, "items"));
}
