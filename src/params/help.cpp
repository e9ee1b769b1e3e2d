// Help texts and the parameter-file template.  The texts are UTF-8 and written byte for
// byte; each line is written with its own kind of layout (see LineKind).
#include "params/help.hpp"

#include <initializer_list>
#include <string_view>
#include <vector>

#include "params/cmdargs.hpp"
#include "params/detail/common.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"

namespace kx::params {

namespace {

// Answers the help words on the command line with fixed texts and then ends the run.
// show_help_main and show_help_gibbs hand the first help word, a banner, an intro and their own
// entry table to answer, which picks the genomic help, the solver's help or the parameter-file
// template. Help lines pass through a few small writers, one for each layout, so indents and marks
// are set in one place. The genomic help prints the sections held in command_args(), which must be
// filled before it is asked for. Without a help word both solver routines return and the run goes
// on.
constexpr int out = io::STDOUT;

// Line layouts, held as run-time format texts.
const std::string kOptionFmt = "(2x,'*',x,a)";
// Indents deepen with the level: the option text starts in column 5 after its star, a description
// in column 9 and a value in column 13 after its dot.
const std::string kDescFmt = "(8x,a)";
// The format itself supplies the dot and the blank, so a value text must come without them; the
// overload of entry for help_entry strips them for that reason.
const std::string kValueFmt = "(10x,'.',x,a)";

void blank() { fio::print(); }
// Used for banner rows, intro lines and section titles, which take neither the option star nor the
// description indent.
void text(std::string_view s) { fio::print(std::string(s)); }
void option(std::string_view s) { fio::write(out, kOptionFmt, std::string(s)); }
void desc(std::string_view s) { fio::write(out, kDescFmt, std::string(s)); }
void value(std::string_view s) { fio::write(out, kValueFmt, std::string(s)); }

// One help entry: the option line, then description ('D') and value ('V') lines.
struct Line {
    // Only 'V' is tested: a line with another kind is written as a description, so a mistyped
    // letter shows up as a wrong indent and not as an error.
    char kind;
    // Not owned: the tables point at string literals, which last for the whole run. A pointer into
    // a temporary string would dangle once the table is built.
    const char* text;
};
struct Entry {
    const char* option;
    // Written in the order given; with an empty list the option line would be followed directly by
    // the blank line.
    std::vector<Line> lines;
};

// Ends with one blank line that sets the entry off from the next. The overload for help_entry
// further down gives the same look to entries whose lines come as one string.
void entry(const Entry& e) {
    option(e.option);
    // The conditional chooses the writer function itself, which is then called with the text.
    for (const Line& l : e.lines) (l.kind == 'V' ? value : desc)(l.text);
    blank();
}

// The rows of stars take their length from the middle line, so they fit the name passed in: the 16
// characters of "*   KORVANE+   *" get 16 stars. The length is counted in bytes, so a name with
// multi-byte UTF-8 characters would get rows longer than it looks.
void banner(std::string_view middle) {
    const std::string row(middle.size(), '*');
    text(row);
    text(middle);
    text(row);
}

// Documentation addresses of the help trailer.  No public address is settled, so they
// name a reserved domain that can never lead a reader to somebody else's site; a site
// publishing the pages sets them here.
constexpr std::string_view kProgramsPage = "https://korvane.example/programs";
constexpr std::string_view kManualPage = "https://korvane.example/manual";

// Closes both the solver help and the genomic help. It borrows the option and description layouts,
// so the closing block looks like one more entry, but no blank line follows it.
void trailer() {
    option("More information:");
    desc(std::string("Application program details: ") + std::string(kProgramsPage));
    desc(std::string("KORVANE family manual: ") + std::string(kManualPage));
}

// The order is fixed: the banner between blank lines, the intro lines as they stand, the entries,
// then the trailer. Intro and table are only read during the call, so the brace lists written by
// the callers live long enough.
void print_help(std::string_view name_line, std::initializer_list<const char*> intro, const std::vector<Entry>& entries) {
    blank();
    banner(name_line);
    blank();
    for (const char* l : intro) text(l);
    blank();
    for (const Entry& e : entries) entry(e);
    trailer();
}

// The first help word among the arguments ("" when none).
std::string help_request() {
    const int n = command_arg_count();
    // Arguments are numbered from 1, so the loop runs up to and including n.
    for (int i = 1; i <= n; ++i) {
        const std::string arg = command_arg(i);
        // Only the first 128 characters count and trailing blanks are dropped. The comparison that
        // follows is exact and case-sensitive: "--help" matches, "--HELP" and "--helpme" do not.
        const std::string_view a = detail::rtrim(detail::head(arg, 128));
        // The first match in argument order wins, so "--show-template --help" writes the template.
        // The view a looks into arg, which ends with this pass of the loop, so the result is
        // returned as a string of its own.
        if (a == "--help" || a == "--help-genomic" || a == "--show-template") return std::string(a);
    }
    // The empty string is what answer takes as "no help asked for".
    return {};
}

// The table for show_help_main, built at the first call and kept for the rest of the run, so the
// returned reference stays valid. Entries are printed in the order listed. Defaults named in the
// texts are plain words with no link to the values a solver uses, so a changed default must be
// edited here as well.
const std::vector<Entry>& main_entries() {
    static const std::vector<Entry> e = {
        {"OPTION SNP_file snp", {{'D', "Specify the SNP file name to use genotype data."}}},
        {"OPTION method VCE (default BLUP with korvane options)",
         {{'D', "Run quendrel for variance component estimation (default running korvane)"}}},
        {"OPTION conv_crit 1d-12", {{'D', "Convergence criterion (default 1d-10)"}}},
        {"OPTION maxrounds 1000",
         {{'D', "Maximum rounds (default 5000)."},
          {'D', "When maxrounds=0, calculates BLUP without iterating REML and some statistics"}}},
        {"OPTION EM-REML 10", {{'D', "Run EM-REML (POMVARK) for first 10 rounds (default 0)."}}},
        {"OPTION use_kolt",
         {{'D', "Run the program with KOLT (modified DORVIK). The computing time can be dramatically improved."}}},
        {"OPTION tol 1d-12",
         {{'D', "Tolerance (or precision) (default 1d-14) for positive definite matrix and g-inverse subroutines."},
          {'D', "Convergence may be much faster by changing this value."}}},
        {"OPTION sol se", {{'D', "Store solutions and those standard errors."}}},
        {"OPTION origID", {{'D', "Store solutions with original IDs."}}},
        {"OPTION store_pev_pec 6",
         {{'D', "Store triangular matrices of standard errors and its covariances for correlated random effects"},
          {'D', "such as direct-maternal effects and random-regression effects in “pev_pec_korv”."}}},
        {"OPTION store_pev_pec 6 full",
         {{'D', "Store full PEV/PEC matrix for correlated random effects for each trait in ebv_pev_trait_effect"}}},
        {"OPTION store_pev_pec 6 all",
         {{'D', "Store full PEV/PEC matrix for correlated random effects for each trait in ebv_pev_trait_effect"}}},
        {"OPTION store_pev_pec 6 geno",
         {{'D', "Store PEV/PEC matrix for correlated random effects for genotyped individuals for each trait in "
                "ebv_pev_trait_effect"}}},
        {"OPTION residual", {{'D', "y-hat and residuals will be included in “yhat_residual”."}}},
        {"OPTION missing -999", {{'D', "Specify the missing value (default 0) in integer."}}},
        {"OPTION constant_var 5 1 2 ...",
         {{'D', "5: effect number"},
          {'D', "1: first trait number"},
          {'D', "2: second trait number"},
          {'D', "implying the covariance between traits 1 and 2 for effect 5."}}},
    };
    return e;
}

// The table for show_help_gibbs, kept in the same way as main_entries. It also has 'V' lines,
// under OPTION prior, where they explain the parts of the structure written on the line above
// them.
const std::vector<Entry>& gibbs_entries() {
    // Shared by the four fixed_var entries, so one edit changes them all.
    static const char* const known = "This assumes that (co)variances in the parameter file are known.";
    // Shared by the two "solution all" entries, which store every sample.
    static const char* const huge =
        "Caution: this option will create a huge output solution file when you run many rounds and/or use a "
        "large model.";
    // Initialised after known and huge, because it copies those two pointers.
    static const std::vector<Entry> e = {
        {"OPTION SNP_file snp", {{'D', "Specify the SNP file name to use genotype data."}}},
        {"OPTION cat 0 0 2 5",
         {{'D', "“0” indicate that the first and second traits are linear."},
          {'D', "“2” and “5” indicate that the third and fourth traits are categorical with 2 (binary) and 5 "
                "categories."}}},
        {"OPTION fixed_var all",
         {{'D', "Store all samples for solutions in all_solutions and posterior means and SD for all effects in "
                "final_solutions"},
          {'D', known}}},
        {"OPTION fixed_var all 1 2 3",
         {{'D', "Store all samples for solutions in all_solutions and posterior means and SD for 1, 2, and 3 "
                "effects in final_solutions"},
          {'D', known}}},
        {"OPTION fixed_var mean",
         {{'D', "Only posterior means and SD for solutions are calculated for all effects in final_solutions"},
          {'D', known}}},
        {"OPTION fixed_var mean 1 2 3",
         {{'D', "Only posterior means and SD for solutions are calculated for effects 1, 2, and 3 in "
                "final_solutions"},
          {'D', known}}},
        {"OPTION solution all",
         {{'D', "Store all samples for solutions in all_solutions and posterior means and SD for all effects."},
          {'D', huge}}},
        {"OPTION solution all 1 2 3",
         {{'D', "Store all samples for solutions in all_solutions and posterior means and SD for 1, 2, and 3 "
                "effects."},
          {'D', huge}}},
        {"OPTION solution mean",
         {{'D', "Only posterior means and SD for solutions are calculated for all effects in final_solutions "
                "while sampling (co)variances."}}},
        {"OPTION solution mean 1 2 3",
         {{'D', "Only posterior means and SD for solutions are calculated for effects 1, 2, and 3 in "
                "final_solutions while sampling (co)variances."}}},
        {"OPTION origID", {{'D', "Store solutions with original IDs."}}},
        {"OPTION save_halfway_samples 5000",
         {{'D', "The program saves every “5000” samples to restart or recover the job right after the last saved "
                "samples."},
          {'D', "It is useful when the program accidentally stopped."}}},
        {"OPTION cont 10000",
         {{'D', "10000 is the number of samples run previously. The user can restart the program from the last "
                "run."},
          {'D', "This option requires binary_final_solutions, gibbs_samples, and fort.99 files."},
          {'D', "When using this option, all output files will be replaced by new ones."},
          {'D', "Before running with this option, all files should be backed up."}}},
        {"OPTION prior 5 2 -1 5 ",
         {{'D', "Degree of belief for all random effects should be specified using the following structure:"},
          {'D', "OPTION prior eff1 db1 eff2 db2 … effn dbn -1 dbres"},
          {'V', "effx: effect number"},
          {'V', "dbx degree of belief for this random effect"},
          {'V', "The number after -1 corresponds to the degree of belief of the residual variance."}}},
        {"OPTION seed 123 -432", {{'D', "Two seeds for a random number generator can be specified."}}},
        {"OPTION thresholds 0.0 1.0 2.0", {{'D', "Set the fixed thresholds. No need to set 0 for binary traits."}}},
        {"OPTION residual 1",
         {{'D', "Set the residual variance = 1 for categorical traits."},
          {'D', "For binary traits, the residual variance is automatically set to 1, so no need to use this "
                "option."}}},
        {"OPTION pos_def x.x",
         {{'D', "Specify checking pos-def for fixed effects where x.x is a tolerance (default=1d-08)."}}},
        {"OPTION censored 1 0",
         {{'D', "Negative values for the categorical trait in the data set indicate censored records."},
          {'D', "“1 0” determines that the first categorical trait is censored and the second uncensored."}}},
        {"OPTION external_halfway_script name n",
         {{'D', "The program  will stop every n iterations, write samples of variances, unknowns and thresholds, "
                "wait for external process name to run and then restart."},
          {'D', "This is useful to compute diagnostics from samples without storing them or modifying the "
                "program."}}},
        {"OPTION save_halfway_samples n",
         {{'D', "The program saves intermediate samples every n rounds"},
          {'D', "The program can restart the sampling form the last round where the intermediate files were "
                "saved."},
          {'D', "To restart, add OPTION cont 1 to your parameter file and run dravolt+ again."},
          {'D', "Input 3 numbers (samples, burn-in, and interval) according to save_halfway_samples.txt."}}},
    };
    return e;
}

// An entry of the genomic help: its lines split at '\n', ". " starting a value line.
void entry(const help_entry& e) {
    option(e.option);
    // The loop takes one line at a time off the front of rest. For the text "Weights\n. 1 first\n.
    // 2 second" it writes "Weights" as a description, then "1 first" and "2 second" as values.
    std::string_view rest = e.lines;
    for (;;) {
        const std::size_t end = rest.find('\n');
        // When no line end is left, end is npos and substr gives the whole remainder, which is
        // then the last line.
        const std::string_view l = rest.substr(0, end);
        // Both characters of the mark are removed because kValueFmt writes them again. A line that
        // starts with a dot but no blank after it stays whole and becomes a description.
        if (l.starts_with(". "))
            value(l.substr(2));
        else
            desc(l);
        // The test comes after the writing so that the last line is not lost. An entry with empty
        // lines therefore still writes one empty description line, and so does a line end at the
        // very end of the text.
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    blank();
}

// The template goes out as one item with its line ends inside it, so the plain (a) format is
// enough.
void print_template() { fio::write(out, "(a)", parameter_template()); }

// Answers a help word common to the solvers; returns when there is none.
void answer(const std::string& req, std::string_view banner_line, std::initializer_list<const char*> intro,
            const std::vector<Entry>& entries) {
    // This is the one way back to the caller; with a help word the routine ends the run.
    if (req.empty()) return;
    // show_help_genomic stops the run itself, so the tests below see only "--help" and
    // "--show-template".
    if (req == "--help-genomic") show_help_genomic();
    if (req == "--help")
        print_help(banner_line, intro, entries);
    else
        print_template();
    // Without this stop the solver would go on to its normal work after printing the help.
    kx::stop_ok();
}

}  // namespace

std::string parameter_template() {
    // The size must agree with the list: more than 24 texts would not compile, while fewer would
    // leave null pointers at the end that the loop below reads as text. Change the number along
    // with the list.
    static const char* const pieces[24] = {
        "# A template for korvane family programs",
        "DATAFILE", "", "NUMBER_OF_TRAITS", "", "NUMBER_OF_EFFECTS", "", "OBSERVATION(S)", "", "WEIGHT(S)", "",
        "EFFECTS: POSITIONS_IN_DATAFILE NUMBER_OF_LEVELS TYPE_OF_EFFECT [EFFECT NESTED]", "",
        "RANDOM_RESIDUAL VALUES", "", "RANDOM_GROUP", "", "RANDOM_TYPE", "", "FILE", "", "(CO)VARIANCES", "",
        "#OPTION"};
    std::string t;
    // Trailing blanks are dropped and each piece, the last included, gets its own line end; an
    // empty piece becomes the empty line below a keyword.
    for (const char* p : pieces) t += std::string(detail::rtrim(p)) + "\n";
    return t;
}

// The arguments are evaluated before answer looks at the help word, so the table is built even in
// a run without one.
void show_help_main() {
    answer(help_request(), "*   KORVANE+   *",
           {"Computation of variance components, solutions, and s.e.",
            "Default behavior avoids variance components estimation",
            "For help about genomics, use korvane+ --help-genomic",
            "For showing a template parameter file, use korvane+ --show-template",
            "(better to use listova to generate a parameter file suitable for your data)"},
           main_entries());
}

// Takes the same path as show_help_main with the sampler's banner, intro and table. Call it before
// real work begins, since a help word ends the run here.
void show_help_gibbs() {
    answer(help_request(), "*   DRAVOLT+   *",
           {"Gibbs sampler for mixed threshold-linear models involving multiple categorical and linear variables.",
            "Thresholds and variances can be estimated or assumed.",
            "For help about genomics, use dravolt+ --help-genomic",
            "For showing a template parameter file, use korvane+ --show-template",
            "(better to use listova to generate a parameter file suitable for your data)"},
           gibbs_entries());
}

// Has no table of its own: when no sections were entered, only the banner, the introduction line
// and the trailer appear. It must end in kx::stop_ok, since it is declared [[noreturn]] and its
// callers count on not getting control back.
void show_help_genomic() {
    blank();
    banner("*   Genomic options   *");
    blank();
    text("Options for the genomic library, dalcrow, and brevint");
    blank();
    for (const help_section& s : command_args().genomic_help) {
        text(s.title);
        // The one section with extra lines, recognised by its exact title; if the title is worded
        // differently where it is entered, these lines are no longer printed.
        if (s.title == "Options for H") {
            text("Options include different weights to create GimA22i as:");
            desc("tau inv(alpha G + beta A22 + gamma I + delta) - omega inv(A22)");
        }
        blank();
        for (const help_entry& e : s.entries) entry(e);
    }
    trailer();
    kx::stop_ok();
}

// Here plain "--help" leads to the genomic text, while in answer it gives the solver's own help.
// "--help-genomic" does not match, because the whole argument is compared.
void check_genomic_help() {
    const int n = command_arg_count();
    for (int i = 1; i <= n; ++i) {
        const std::string arg = command_arg(i);
        // show_help_genomic does not return, so the first match ends both the loop and the run.
        if (detail::rtrim(detail::head(arg, 128)) == "--help") show_help_genomic();
    }
}

}  // namespace kx::params
