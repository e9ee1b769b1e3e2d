// Parameter-file reader: real-shaped files and a table of broken ones.
#include <gtest/gtest.h>

#include <utility>

#include <iostream>
#include <sstream>
#include <vector>

#include "params/cmdargs.hpp"
#include "params/params.hpp"
#include "common/descriptor_limit.hpp"
#include "params/fixtures/params_test_util.hpp"

using namespace kx;
using namespace kx::params;
using fio::list_text;

namespace {

// The tests cut broken variants out of this text with replace, which edits the first match, so
// adding lines here can move an edit to another section. It mixes the forms the reader has to
// accept: comments after values and between keyword and value, extra words after a keyword, the
// short type "cro", an empty FILE line, and a repeated OPTION.
const char* const kTwoTrait = R"(# two-trait model with two random groups
DATAFILE
data.txt
NUMBER_OF_TRAITS
2
NUMBER_OF_EFFECTS
4
   # a comment between keyword and value lines
OBSERVATION(S)
5 6
WEIGHT(S)
7
EFFECTS: POSITIONS_IN_DATAFILE NUMBER_OF_LEVELS TYPE_OF_EFFECT [EFFECT NESTED]
1 1 3 cross
2 2 10 cov 8 0
3 3 100 cross    # animal
3 3 100 cro
RANDOM_RESIDUAL VALUES
10 2
2 20
RANDOM_GROUP
2
RANDOM_TYPE
diagonal
FILE

(CO)VARIANCES
1 0.5
0.5 2
RANDOM_GROUP
3 4
RANDOM_TYPE
add_animal
FILE
ped.txt
(CO)VARIANCES
4 1 2 0.5
1 5 0.5 1
2 0.5 3 0.2
0.5 1 0.2 6
OPTION solutionfile sol.txt
OPTION minmaxrr 1 365 # days
OPTION acctype rel
OPTION acctype acc
)";

// The smallest useful model: effect line "1 5 cov 7" means data position 1, 5 levels, covariable,
// nested position 7. The line under WEIGHT(S) is left blank on purpose. The text ends without an
// OPTION line so that a test can append its own ending.
const char* const kOneTrait = R"(DATAFILE
data.txt
NUMBER_OF_TRAITS
1
NUMBER_OF_EFFECTS
2
OBSERVATION(S)
3
WEIGHT(S)

EFFECTS:
1 5 cov 7
2 20 cross
RANDOM_RESIDUAL
2.5
RANDOM_GROUP
2
RANDOM_TYPE
add_animal
FILE
ped.txt
(CO)VARIANCES
1.5
)";

// Changes the first occurrence of from and leaves later ones alone. If from is absent, the
// expectation records a failure showing the text sought, and s comes back unchanged. A case whose
// search text no longer matches is therefore reported instead of quietly testing the intact file.
std::string replace(std::string s, const std::string& from, const std::string& to) {
    auto p = s.find(from);
    EXPECT_NE(p, std::string::npos) << from;
    if (p != std::string::npos) s.replace(p, from.size(), to);
    return s;
}

// Gives each test a scratch directory with the files the models name. A test then takes one of two
// paths: read() for a text that must be accepted, fails() for one that must stop the reader.
class Reader : public kx::test::ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        // A skip raised in the base SetUp returns from that function alone, so this one has to
        // leave by itself before it writes anything.
        if (IsSkipped()) return;
        // Both models name data.txt and ped.txt, and the reader stops when a named file does not
        // exist. Without these two, a valid text would end in a missing-file message.
        write_file("data.txt", "1 2 3\n");
        write_file("ped.txt", "1 0 0\n");
    }
    // Writes the text under the given name, runs the reader on it with standard output captured,
    // and hands back the filled structure. The captured output is dropped, so a test about printed
    // text calls the reader itself.
    parameter_data read(const std::string& text, const std::string& name = "p.par") {
        write_file(name, text);
        parameter_data pd;
        kx::test::stdout_of([&] { read_parameter_file(pd, name, 0); });
        return pd;
    }
    // Returns the text of the stop, which the callers compare with "1|" followed by the message.
    // The half-filled structure is discarded because these cases look at the message alone.
    std::string fails(const std::string& text) {
        write_file("p.par", text);
        parameter_data pd;
        return kx::test::stop_of([&] { read_parameter_file(pd, std::string("p.par"), 0); });
    }
};

}  // namespace

TEST_F(Reader, TwoTraitsTwoGroups) {
    const parameter_data pd = read(kTwoTrait);
    EXPECT_EQ(pd.parfile, "p.par");
    EXPECT_EQ(pd.datafile, "data.txt");
    // The counts are asserted, not just expected, because the indexed reads below rely on two
    // traits and four effects.
    ASSERT_EQ(pd.ntrait, 2);
    ASSERT_EQ(pd.neff, 4);
    EXPECT_EQ(pd.obs_pos, (Vec<i4>{5, 6}));
    // The file gives the single weight position 7, and the reader spreads it over both traits.
    EXPECT_EQ(pd.weight_pos, (Vec<i4>{7, 7}));
    EXPECT_EQ(pd.nlevels, (Vec<i4>{3, 10, 100, 100}));
    // Code 0 is a cross-classified effect and 1 a covariable. The fourth line says "cro" and still
    // yields 0, while "crs" is refused in the table of broken files.
    EXPECT_EQ(pd.eff_type, (Vec<i4>{0, 1, 0, 0}));
    EXPECT_EQ(pd.eff_pos(2, 1), 2);
    // Effect 2 reads "2 2 10 cov 8 0": two positions, 10 levels, the type, then one nested
    // position per trait. That gives 8 for trait 1 and 0, meaning not nested, for trait 2. Effect
    // 1 has no nested numbers and reads as 0 too.
    EXPECT_EQ(pd.nested_pos(2, 1), 8);
    EXPECT_EQ(pd.nested_pos(2, 2), 0);
    EXPECT_EQ(pd.nested_pos(1, 1), 0);
    // The size of a group is stored at its first effect. Group "2" gives 1 at effect 2, group "3
    // 4" gives 2 at effect 3, and effect 4 keeps 0 although it belongs to that group.
    EXPECT_EQ(pd.ncorr, (Vec<i4>{0, 1, 2, 0}));
    // Here diagonal is 2 and add_animal is 3. The value 1 stands at effects that do not start a
    // group, so effect 4 has it as well.
    EXPECT_EQ(pd.rand_type, (Vec<i4>{1, 2, 3, 1}));
    EXPECT_EQ(pd.rand_file(2), "");
    EXPECT_EQ(pd.rand_file(3), "ped.txt");
    EXPECT_EQ(pd.effect_tag(4), "matrix");
    EXPECT_EQ(pd.r_matrix(1, 2), 2.0);
    EXPECT_EQ(pd.r_matrix(2, 2), 20.0);
    // Only effects given (co)variances hold a block; the others read as zeros.
    EXPECT_TRUE(pd.g_blocks[0].empty());
    // g_blocks counts from 0 while the first argument of g counts from 1: index 3 is effect 4,
    // whose (co)variances are held in the block of effect 3.
    EXPECT_TRUE(pd.g_blocks[3].empty());
    EXPECT_FALSE(pd.g_blocks[2].empty());
    // Reading through the const structure gives 0.0 for effect 1 even though its block is empty,
    // so callers need not test for a block first.
    EXPECT_EQ(std::as_const(pd).g(1, 1, 1), 0.0);
    EXPECT_EQ(pd.g(2, 2, 1), 0.5);
    // The 4x4 block of effects 3 and 4 sits at effect 3, rows (e3,t1) (e3,t2) (e4,t1) (e4,t2).
    EXPECT_EQ(pd.g(3, 1, 1), 4.0);
    EXPECT_EQ(pd.g(3, 3, 1), 2.0);
    EXPECT_EQ(pd.g(3, 4, 3), 0.2);
    EXPECT_EQ(pd.g(3, 4, 4), 6.0);
    // The group fills 2 effects times 2 traits = 4 rows. A read beyond them gives zero.
    EXPECT_EQ(pd.g(3, 5, 5), 0.0);
    EXPECT_EQ(pd.g(4, 1, 1), 0.0);
    // The reader leaves its files open when it returns. The unit of a group file is the base plus
    // the first effect of the group, so ped.txt of group "3 4" is on base + 3.
    EXPECT_TRUE(io::is_open(parfile_unit));
    EXPECT_TRUE(io::is_open(group_file_unit_base + 3));
    EXPECT_FALSE(io::is_open(group_file_unit_base + 2));  // diagonal: no file
}

TEST_F(Reader, OneTraitNestedCovariableAndEmptyWeights) {
    const parameter_data pd = read(kOneTrait);
    // A blank line after WEIGHT(S) is a valid answer, no weights, and is stored as position 0.
    EXPECT_EQ(pd.weight_pos, (Vec<i4>{0}));
    EXPECT_EQ(pd.eff_type, (Vec<i4>{1, 0}));
    EXPECT_EQ(pd.nested_pos(1, 1), 7);
    EXPECT_EQ(pd.nlevels(1), 5);
    EXPECT_EQ(pd.g(2, 1, 1), 1.5);
    EXPECT_EQ(pd.rand_type(2), 3);
}

TEST_F(Reader, NameFromTheCommandLineUnlessItIsAnOption) {
    write_file("q.par", kOneTrait);
    // The argument list is shared by the whole process, so the test empties it again at the end;
    // otherwise a later test that gives no name could pick up q.par.
    set_command_args({"q.par"});
    parameter_data pd;
    const std::string out = kx::test::stdout_of([&] { read_parameter_file(pd); });
    // The name taken from the command line is echoed between line breaks, and this is the complete
    // output of the call.
    EXPECT_EQ(out, "\n" + list_text("q.par") + "\n");
    EXPECT_EQ(pd.ntrait, 1);
    set_command_args({});
}

TEST_F(Reader, GroupsAfterTheOptionsAreNeitherReadNorCounted) {
    // The appended group names effect 1, which has no group in the model. If the reader went on
    // past the OPTION line, ncorr(1) would become 1.
    const std::string t = std::string(kOneTrait) + "OPTION x 1\nRANDOM_GROUP\n1\n";
    const parameter_data pd = read(t);
    EXPECT_EQ(pd.ncorr(1), 0);
}

// One row of the table: a label shown on failure, the complete text of the parameter file, and the
// expected message without the leading "1|".
struct Broken {
    const char* what;
    std::string text;
    std::string message;
};

TEST_F(Reader, BrokenFilesStopWithTheirMessages) {
    const std::string base = kTwoTrait;
    const std::string one = kOneTrait;
    // Builds a file that is valid up to its random group: 36 traits and two effects in one group
    // need a block of 36 * 2 = 72 rows, the number the message must name.
    std::string traits36 = "DATAFILE\ndata.txt\nNUMBER_OF_TRAITS\n36\nNUMBER_OF_EFFECTS\n2\nOBSERVATION(S)\n";
    for (int t = 1; t <= 36; ++t) traits36 += "1 ";
    traits36 += "\nWEIGHT(S)\n\nEFFECTS:\n";
    for (int e = 1; e <= 2; ++e) {
        // An effect line starts with one data position per trait, here 36 times column 2, followed
        // by the level count and the type.
        for (int t = 1; t <= 36; ++t) traits36 += "2 ";
        traits36 += "10 cross\n";
    }
    traits36 += "RANDOM_RESIDUAL\n";
    // The residual matrix needs 36 * 36 = 1296 numbers. A matrix of ones is good enough, since the
    // reader takes the values without testing for positive definiteness.
    for (int i = 0; i < 36 * 36; ++i) traits36 += "1 ";
    // A block of 72 rows would need 5184 values and gets a single 1. Expecting the maxcorr message
    // and not a read error shows that the size is judged before the values.
    traits36 += "\nRANDOM_GROUP\n1 2\nRANDOM_TYPE\ndiagonal\nFILE\n\n(CO)VARIANCES\n1\n";
    // Raised when fewer groups are read than were counted. The stray line "7" after the first
    // block ends the reading with one of the two groups done.
    const std::string mismatch =
        "ERROR: The program could not read all RANDOM_GROUP in the parameter file - \n"
        "       just read the first 1 random effect(s) only.\n"
        "       There may be a mismatch between the number of effects in a RANDOM_GROUP\n"
        "       and the order of (CO)VARIANCES. Please make sure that all the correlated\n"
        "       effects are specified in each RANDOM_GROUP.";

    // Most rows change one place in the two-trait model. Search texts carry neighbouring words
    // where a keyword is not unique: "FILE" alone would match inside DATAFILE, so the row uses
    // "FILE\nped.txt". Unknown type words are printed padded to 40 characters, hence 3 + 37 blanks
    // for "crs" and 13 + 27 for "add_an_upgXYZ".
    const std::vector<Broken> cases = {
        {"empty", "", list_text("INPUT FILE EMPTY")},
        {"only comments", "# a\n  # b\n", list_text("INPUT FILE EMPTY")},
        {"no DATAFILE", replace(base, "DATAFILE\n", "DATA_FILE\n"), list_text("DATAFILE not found")},
        {"no data file", replace(base, "data.txt", "nodata.txt"),
         list_text("There is no such data file: ", "nodata.txt")},
        {"end after DATAFILE", "DATAFILE\n",
         list_text("ERROR: end of the parameter file: the values of section ", "DATAFILE", " are missing")},
        {"TAB in a later line", replace(base, "5 6", "5\t6"),
         "\n" + list_text(" TAB was found, Use spaces to separeate columns in file: \"p.par\"") + "\n" +
             list_text(" Convert to TAB to spaces, e.g. \"expand file > newfile\"")},
        {"carriage returns", replace(base, "DATAFILE\n", "DATAFILE\r\n"),
         "\n" + list_text(" Mac old newline format detected in file: \"p.par\"") + "\n" +
             list_text(" Convert it to Unix newline format, e.g. \"flip -u <file>\"")},
        {"no NUMBER_OF_TRAITS", replace(base, "NUMBER_OF_TRAITS", "NUMBER_TRAITS"),
         list_text("NUMBER_OF_TRAITS not found")},
        {"ntrait 0", replace(base, "TRAITS\n2", "TRAITS\n0"),
         list_text("ERROR: NUMBER_OF_TRAITS must lie between 1 and 70, found ", 0)},
        {"ntrait 71", replace(base, "TRAITS\n2", "TRAITS\n71"),
         list_text("ERROR: NUMBER_OF_TRAITS must lie between 1 and 70, found ", 71)},
        {"ntrait not a number", replace(base, "TRAITS\n2", "TRAITS\ntwo"),
         list_text("ERROR: a whole number is expected in section ", "NUMBER_OF_TRAITS", ", found \"", "two", "\"")},
        {"neff 0", replace(base, "EFFECTS\n4", "EFFECTS\n0"),
         list_text("ERROR: NUMBER_OF_EFFECTS must be at least 1, found ", 0)},
        {"no NUMBER_OF_EFFECTS", replace(base, "NUMBER_OF_EFFECTS", "NUMBER_EFFECTS"),
         list_text("NUMBER_OF_EFFECTS not found")},
        {"no OBSERVATION(S)", replace(base, "OBSERVATION(S)", "OBSERVATIONS"), list_text(" OBSERVATION(S) not found")},
        {"observation count", replace(base, "5 6\n", "5\n"), list_text(2, " numbers expected after OBSERVATION(S)")},
        {"observation word", replace(base, "5 6\n", "5 6x\n"),
         list_text("ERROR: a whole number is expected in section ", "OBSERVATION(S)", ", found \"", "6x", "\"")},
        {"no WEIGHT(S)", replace(base, "WEIGHT(S)", "WEIGHTS"), list_text(" WEIGHT(S) not found")},
        {"weight count", replace(base, "WEIGHT(S)\n7", "WEIGHT(S)\n7 7 7"),
         list_text("Values for WEIGHT can be 'empty line' (no weight), a single number (same weight for all lines)") +
             "\n" + list_text("or 'ntrait' numbers (different weights for each trait)")},
        {"no EFFECTS:", replace(base, "EFFECTS: POS", "EFFECTS POS"), list_text(" EFFECTS: not found")},
        {"effect count", replace(base, "2 2 10 cov 8 0", "2 2 10"),
         list_text("too few or too many numbers for effect ", 2, ". Was ", 3)},
        {"effect type", replace(base, "1 1 3 cross", "1 1 3 crs"),
         list_text("Unknown type of effect: ", "crs" + std::string(37, ' '))},
        {"effect level word", replace(base, "1 1 3 cross", "1 1 3.5 cross"),
         list_text("ERROR: a whole number is expected in section ", "EFFECTS:", ", found \"", "3.5", "\"")},
        {"end inside EFFECTS:", base.substr(0, base.find("3 3 100 cross")),
         list_text("ERROR: end of the parameter file: the values of section ", "EFFECTS:", " are missing")},
        {"no RANDOM_RESIDUAL", replace(base, "RANDOM_RESIDUAL VALUES", "RESIDUAL"),
         list_text(" RANDOM_RESIDUAL not found")},
        {"residual unreadable", replace(base, "2 20\n", "2 x\n"), list_text("error reading RANDOM_RESIDUAL variances")},
        {"residual comment", replace(base, "10 2\n2 20\n", "10 2 # c\n2 20\n"),
         list_text("error reading RANDOM_RESIDUAL variances")},
        {"group count", replace(base, "RANDOM_GROUP\n2\n", "RANDOM_GROUP\n1 2 3 4 5\n"),
         list_text("line after RANDOM_GROUP has too few or too many numbers")},
        {"group range", replace(base, "3 4\nRANDOM_TYPE", "4 5\nRANDOM_TYPE"),
         list_text("number ", std::vector<int>{4, 5}, " after RANDOM_GROUP out of range")},
        {"group not consecutive", replace(base, "RANDOM_GROUP\n3 4", "RANDOM_GROUP\n2 4"),
         list_text(" correlated effects:", std::vector<int>{2, 4}, " should be consecutive")},
        {"groups overlap", replace(base, "RANDOM_GROUP\n3 4", "RANDOM_GROUP\n2 3"),
         list_text("ERROR: random effect ", 2, " of RANDOM_GROUP", std::vector<int>{2, 3},
                   " is already in the random group of effect ", 2)},
        {"no RANDOM_TYPE", replace(base, "RANDOM_TYPE\nadd_animal", "TYPE\nadd_animal"),
         list_text(" RANDOM_TYPE not found")},
        {"add_an_mf", replace(base, "add_animal", "add_an_mf"),
         list_text("add_an_mf is not well implemented") + "\n" + list_text("use add_an_meta instead")},
        {"unknown random type", replace(base, "add_animal", "add_an_upgXYZ"),
         list_text("unknown RANDOM-TYPE: ", "add_an_upgXYZ" + std::string(27, ' ')) + "\n" +
             list_text(" Should be diagonal, AR(1), add_animal, add_sire", " add_an_upg, add_an_upginb, add_an_usym, ") +
             "\n" + list_text(" add_an_metafounders, add_an_bees, add_an_bees_inb,") + "\n" +
             list_text(" add_an_auto, add_an_exact,") + "\n" + list_text(" user_file, user_file_inv, or par_domin")},
        {"no FILE", replace(base, "FILE\nped.txt", "FILES\nped.txt"),
         list_text(" FILE for random effect ", 3, " not found")},
        {"group file missing", replace(base, "ped.txt", "noped.txt"),
         " Error in the FILE statement:\n\n There is no such pedigree/user-supplied file: noped.txt"},
        {"no (CO)VARIANCES", replace(base, "(CO)VARIANCES\n4 1", "COVARIANCES\n4 1"),
         list_text(" (CO)VARIANCES not found")},
        {"block unreadable", replace(base, "0.5 1 0.2 6", "0.5 1 0.2"),
         list_text("error reading variances for effect ", 3)},
        {"block too large", traits36, list_text("maxcorr should be increased to at least ", 72)},
        {"stray line between groups", replace(base, "0.5 2\nRANDOM_GROUP", "0.5 2\n7\nRANDOM_GROUP"), mismatch},
    };
    // A mismatch does not end the loop, so one run reports every row that differs, by its label.
    for (const auto& c : cases) EXPECT_EQ(fails(c.text), "1|" + c.message) << c.what;
}

TEST_F(Reader, MissingParameterFile) {
    parameter_data pd;
    EXPECT_EQ(kx::test::stop_of([&] { read_parameter_file(pd, std::string("nofile.par"), 0); }),
              "1|" + list_text("There is no such parameter file.", "\"nofile.par\""));
}

// The parameter file is the first file a run opens: with no descriptor left its open stops
// naming the file, with the system's reason, not as a missing file.
TEST_F(Reader, AParameterFileThatCannotBeOpenedStopsWithTheReason) {
    if (!kx::test::descriptor_limits_testable()) GTEST_SKIP() << "the sanitizers need descriptors of their own";
    // The file has to exist and be written before the limit applies, so that the open can fail for
    // lack of descriptors alone.
    write_file("p.par", "DATAFILE\ndata.txt\n");
    parameter_data pd;
    const std::string stop = kx::test::stop_of([&] {
        // The limit lives inside the lambda, which keeps it to the call under test and away from
        // the file written above.
        kx::test::DescriptorLimit limit(0);
        // A fatal assertion returns from the lambda, not from the test; the checks on the stop
        // text still run afterwards.
        ASSERT_TRUE(limit.ok());
        read_parameter_file(pd, std::string("p.par"), 0);
    });
    // The start, the quoted name and the system's reason are checked one by one, which leaves the
    // wording between them free.
    EXPECT_TRUE(stop.starts_with("1|")) << stop;
    EXPECT_NE(stop.find("\"p.par\""), std::string::npos) << stop;
    EXPECT_TRUE(stop.ends_with(": Too many open files")) << stop;
}

TEST_F(Reader, CountRandomGroupsStopsAtTheFirstOption) {
    // Five of these lines contain the word RANDOM_GROUP and the expected count is 3, so a plain
    // search for the word would give the wrong number.
    write_file("g.txt", "RANDOM_GROUP\n\n#RANDOM_GROUP\n  RANDOM_GROUP,x\nRANDOM_GROUPS\nOPTIONS\nRANDOM_GROUP\n");
    io::OpenOpts o;
    o.status = io::Status::Old;
    io::open(77, "g.txt", o);
    EXPECT_EQ(count_random_groups(77), 3);
    std::string line;
    // The reader needs the unit back at its first line after counting. Reading a line here shows
    // where the count left it.
    ASSERT_EQ(io::read_line(77, line), io::ReadStatus::Ok);
    EXPECT_EQ(line, "RANDOM_GROUP");  // rewound afterwards
}

TEST_F(Reader, AnOptionAsFirstArgumentMakesTheReaderAsk) {
    write_file("q.par", kOneTrait);
    set_command_args({"--version-not"});
    std::istringstream answer("q.par\n");
    // The reader asks on standard input, so cin is pointed at a prepared answer. The old buffer is
    // kept because both string streams die with this test, and cin must not be left pointing into
    // one of them.
    auto* old = std::cin.rdbuf(answer.rdbuf());
    parameter_data pd;
    const std::string out = kx::test::stdout_of([&] { read_parameter_file(pd, std::nullopt, 0); });
    // The prompt has no line break, and the name typed in is not echoed.
    EXPECT_EQ(out, " name of parameter file?");
    EXPECT_EQ(pd.parfile, "q.par");
    // With no answer to read, the reader must stop and not ask again. The comparison covers the
    // first two characters, so the wording of that message is left open.
    std::istringstream nothing("");
    std::cin.rdbuf(nothing.rdbuf());
    parameter_data pd2;
    EXPECT_EQ(kx::test::stop_of([&] { read_parameter_file(pd2, std::nullopt, 0); }).substr(0, 2), "1|");
    std::cin.rdbuf(old);
    set_command_args({});
}

// The largest trait count the reader accepts must also fit the longest effect line it
// implies: a nested covariable of 70 traits has 2 * 70 + 2 words.
TEST_F(Reader, SeventyTraitsWithANestedCovariable) {
    // 70 is the upper bound named in the reader's own message, and 69 is the value just below it.
    for (const int nt : {69, 70}) {
        std::string t = "DATAFILE\ndata.txt\nNUMBER_OF_TRAITS\n" + std::to_string(nt) +
                        "\nNUMBER_OF_EFFECTS\n2\nOBSERVATION(S)\n";
        for (int i = 1; i <= nt; ++i) t += std::to_string(i) + " ";
        t += "\nWEIGHT(S)\n\nEFFECTS:\n";
        // The three groups of positions start at 101, 201 and 301, so a value stored in the wrong
        // place shows at once. With 70 traits the last ones are 170, 270 and 370.
        for (int i = 1; i <= nt; ++i) t += std::to_string(100 + i) + " ";
        t += "5 cov";
        for (int i = 1; i <= nt; ++i) t.append(" ").append(std::to_string(200 + i));
        t += "\n";
        for (int i = 1; i <= nt; ++i) t += std::to_string(300 + i) + " ";
        t += "9 cross\nRANDOM_RESIDUAL\n";
        for (int i = 1; i <= nt; ++i) {
            // The diagonal is 2 here and 3 in the random block below, so swapped matrices would
            // not pass.
            for (int j = 1; j <= nt; ++j) t += i == j ? "2 " : "0 ";
            t += "\n";
        }
        t += "RANDOM_GROUP\n2\nRANDOM_TYPE\ndiagonal\nFILE\n\n(CO)VARIANCES\n";
        for (int i = 1; i <= nt; ++i) {
            for (int j = 1; j <= nt; ++j) t += i == j ? "3 " : "0 ";
            t += "\n";
        }
        const parameter_data pd = read(t);
        ASSERT_EQ(pd.ntrait, nt);
        EXPECT_EQ(pd.obs_pos(nt), nt);
        EXPECT_EQ(pd.eff_type, (Vec<i4>{1, 0}));
        EXPECT_EQ(pd.nlevels, (Vec<i4>{5, 9}));
        EXPECT_EQ(pd.eff_pos(1, nt), 100 + nt);
        EXPECT_EQ(pd.nested_pos(1, 1), 201);
        EXPECT_EQ(pd.nested_pos(1, nt), 200 + nt);
        EXPECT_EQ(pd.eff_pos(2, nt), 300 + nt);
        EXPECT_EQ(pd.r_matrix(nt, nt), 2.0);
        EXPECT_EQ(pd.g(2, nt, nt), 3.0);
        // The far corner of the first row is zero, which a block read with a wrong row length
        // would be likely to miss.
        EXPECT_EQ(pd.g(2, 1, nt), 0.0);
    }
}
