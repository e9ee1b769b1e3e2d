// Help texts and the parameter-file template, byte for byte.
#include <gtest/gtest.h>

#include <sstream>

#include "params/cmdargs.hpp"
#include "params/help.hpp"
#include "params/fixtures/params_test_util.hpp"

using namespace kx;
using namespace kx::params;

namespace {

// Runs the help printers in-process and compares what they write with literal texts. A helper
// installs an argument list, calls one printer under a stop catcher and hands back the captured
// output plus the stop status, so a printer that ends the program and one that simply returns can
// both be tested. The main and template texts are compared whole, the genomic text through made-up
// registry entries, and the Gibbs text by selected pieces. Arguments and registry are shared state
// that outlives a call, so they are put back after use.
const char* const kMainHelp = R"(
 ****************
 *   KORVANE+   *
 ****************

 Computation of variance components, solutions, and s.e.
 Default behavior avoids variance components estimation
 For help about genomics, use korvane+ --help-genomic
 For showing a template parameter file, use korvane+ --show-template
 (better to use listova to generate a parameter file suitable for your data)

  * OPTION SNP_file snp
        Specify the SNP file name to use genotype data.

  * OPTION method VCE (default BLUP with korvane options)
        Run quendrel for variance component estimation (default running korvane)

  * OPTION conv_crit 1d-12
        Convergence criterion (default 1d-10)

  * OPTION maxrounds 1000
        Maximum rounds (default 5000).
        When maxrounds=0, calculates BLUP without iterating REML and some statistics

  * OPTION EM-REML 10
        Run EM-REML (POMVARK) for first 10 rounds (default 0).

  * OPTION use_kolt
        Run the program with KOLT (modified DORVIK). The computing time can be dramatically improved.

  * OPTION tol 1d-12
        Tolerance (or precision) (default 1d-14) for positive definite matrix and g-inverse subroutines.
        Convergence may be much faster by changing this value.

  * OPTION sol se
        Store solutions and those standard errors.

  * OPTION origID
        Store solutions with original IDs.

  * OPTION store_pev_pec 6
        Store triangular matrices of standard errors and its covariances for correlated random effects
        such as direct-maternal effects and random-regression effects in “pev_pec_korv”.

  * OPTION store_pev_pec 6 full
        Store full PEV/PEC matrix for correlated random effects for each trait in ebv_pev_trait_effect

  * OPTION store_pev_pec 6 all
        Store full PEV/PEC matrix for correlated random effects for each trait in ebv_pev_trait_effect

  * OPTION store_pev_pec 6 geno
        Store PEV/PEC matrix for correlated random effects for genotyped individuals for each trait in ebv_pev_trait_effect

  * OPTION residual
        y-hat and residuals will be included in “yhat_residual”.

  * OPTION missing -999
        Specify the missing value (default 0) in integer.

  * OPTION constant_var 5 1 2 ...
        5: effect number
        1: first trait number
        2: second trait number
        implying the covariance between traits 1 and 2 for effect 5.

  * More information:
        Application program details: https://korvane.example/programs
        KORVANE family manual: https://korvane.example/manual
)";

// Unlike kMainHelp, the text starts on the line of the opening delimiter, so the expected output
// has no leading newline. It ends with an empty line after #OPTION.
const char* const kTemplate = R"(# A template for korvane family programs
DATAFILE

NUMBER_OF_TRAITS

NUMBER_OF_EFFECTS

OBSERVATION(S)

WEIGHT(S)

EFFECTS: POSITIONS_IN_DATAFILE NUMBER_OF_LEVELS TYPE_OF_EFFECT [EFFECT NESTED]

RANDOM_RESIDUAL VALUES

RANDOM_GROUP

RANDOM_TYPE

FILE

(CO)VARIANCES

#OPTION

)";

// Output and stop status of f with the given arguments.
std::string run(std::vector<std::string> args, void (*f)(), int* status) {
    // The printers take no parameters and find their arguments in shared state, so the list has to
    // be installed before the call.
    set_command_args(std::move(args));
    std::string out;
    // stop_of yields "status|message", or "<no stop>" when f returned normally. "0|" thus becomes
    // 0, while a plain return becomes -1, which keeps it apart from a successful stop.
    const std::string r = kx::test::stop_of(f, &out);
    *status = r == "<no stop>" ? -1 : std::stoi(r.substr(0, r.find('|')));
    // Emptied again so that the next caller does not inherit this request.
    set_command_args({});
    return out;
}

// getline drops the newlines and adds no entry for a final one, but a leading empty line does
// become entry 0.
std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

// No set-up or tear-down happens here, so a test that changes shared state must restore it itself.
class Help : public testing::Test {};

}  // namespace

TEST_F(Help, MainHelpIsExact) {
    int st = 0;
    // The unknown word "x" is passed over, so a request need not be the first argument.
    EXPECT_EQ(run({"x", "--help"}, show_help_main, &st), kMainHelp);
    EXPECT_EQ(st, 0);
}

TEST_F(Help, TemplateIsExactAndTheFirstWordDecides) {
    int st = 0;
    // Both words are requests on their own; the earlier one wins and the help text is not printed
    // as well.
    EXPECT_EQ(run({"--show-template", "--help"}, show_help_main, &st), kTemplate);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(run({"--show-template"}, show_help_gibbs, &st), kTemplate);
}

TEST_F(Help, NoRequestReturnsSilently) {
    int st = 0;
    // Near misses: no arguments, a file name, wrong case, a leading blank, and a 136-character
    // word that merely begins with --help. Matching is therefore exact, without trimming, case
    // folding or prefixes.
    for (const std::vector<std::string>& a :
         {std::vector<std::string>{}, {"p.par"}, {"--HELP"}, {" --help"}, {"--help" + std::string(130, 'x')}}) {
        EXPECT_EQ(run(a, show_help_main, &st), "");
        EXPECT_EQ(st, -1);
        EXPECT_EQ(run(a, check_genomic_help, &st), "");
    }
}

// The genomic help prints the sections the genomic module entered in the registry (its
// full text is tested with the module's key tables): the frame, the titles, the
// introduction of "Options for H", description and value lines.
TEST_F(Help, GenomicHelpFrame) {
    // A reference to the live registry, so the assignment below changes what the printers see. The
    // copy is written back at the end; the EXPECT checks in between do not leave the test early.
    command_args_state& reg = command_args();
    const std::vector<help_section> saved = reg.genomic_help;
    // Text lines starting with "." are indented by ten blanks and the others by eight, as ". 1:
    // one" and "First line" show. The second title also brings an introduction that is not part of
    // the entry.
    reg.genomic_help = {{"Options for input file", {{"OPTION a x", "First line\n. 1: one\n. 2: two\nLast line"}}},
                        {"Options for H", {{"OPTION b", "Only line"}, {"OPTION c y", ". value only"}}}};
    int st = 0;
    const std::string g = run({"--help-genomic", "--help"}, show_help_main, &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(g, "\n ***********************\n *   Genomic options   *\n ***********************\n\n"
                 " Options for the genomic library, dalcrow, and brevint\n\n"
                 " Options for input file\n\n"
                 "  * OPTION a x\n        First line\n          . 1: one\n          . 2: two\n        Last line\n\n"
                 " Options for H\n Options include different weights to create GimA22i as:\n"
                 "        tau inv(alpha G + beta A22 + gamma I + delta) - omega inv(A22)\n\n"
                 "  * OPTION b\n        Only line\n\n"
                 "  * OPTION c y\n          . value only\n\n"
                 "  * More information:\n"
                 "        Application program details: https://korvane.example/programs\n"
                 "        KORVANE family manual: https://korvane.example/manual\n");
    // Here a plain --help selects the genomic text, whereas show_help_main answers it with the
    // main help.
    EXPECT_EQ(run({"a", "--help"}, check_genomic_help, &st), g);
    EXPECT_EQ(run({"--help-genomic"}, show_help_gibbs, &st), g);
    reg.genomic_help = saved;
}

TEST_F(Help, GibbsHelp) {
    int st = 0;
    const std::string g = run({"--help"}, show_help_gibbs, &st);
    EXPECT_EQ(st, 0);
    const auto l = lines_of(g);
    EXPECT_EQ(l[2], " *   DRAVOLT+   *");
    EXPECT_EQ(l[1], " ****************");
    // Pins the blank after "prior 5 2 -1 5" and the deeper indent of the value line.
    EXPECT_NE(g.find("  * OPTION prior 5 2 -1 5 \n"
                     "        Degree of belief for all random effects should be specified using the following "
                     "structure:\n"
                     "        OPTION prior eff1 db1 eff2 db2 … effn dbn -1 dbres\n"
                     "          . effx: effect number\n"),
              std::string::npos);
    EXPECT_NE(g.find("        The program  will stop every n iterations"), std::string::npos);
    int entries = 0;
    // rfind with position 0 tests for a prefix, so the more deeply indented "OPTION prior eff1"
    // inside a description is not counted as an entry.
    for (const auto& x : l)
        if (x.rfind("  * OPTION ", 0) == 0) ++entries;
    EXPECT_EQ(entries, 21);
}
