// The command line of ZETQON: the option table, the script file, the combination checks,
// the help and version texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/kx_test.hpp"
#include "params/cmdargs.hpp"
#include "qc/detail/qc_options.hpp"
#include "qc/qc_args.hpp"

namespace {

using namespace kx::qc;
using kx::i4;
using Captured = kx::test::Run;
using kx::test::run_captured;

class QcArgs : public kx::test::ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        write_file("m.txt", "A 012\n");
        write_file("m.txt.gz", "x");
        write_file("map.txt", "1 1 1\n");
        write_file("list.txt", "1\n");
        write_file("list2.txt", "2\n");
        write_file("ped.txt", "A 0 0\n");
    }
    /// Parses args into a fresh record (with the combination checks when check is set).
    Captured parse(std::vector<std::string> args, qc_context& s, bool check = false) {
        kx::params::set_command_args(std::move(args));
        return run_captured([&] {
            qc_register_options(s);
            qc_get_cmdarg(s);
            if (check) qc_check_cmdarg(s);
        });
    }
};

TEST_F(QcArgs, ValidCommandLines) {
    {
        qc_context s;
        const Captured r = parse({"--snpfile", "m.txt", "--crm", "0.95", "--qc", "crm,maf", "hwe", "--sex-chr", "30,31",
                             "32", "--num-threads", "3", "--cleanup-marker-flags", "1,2", "--gzip-level", "6"},
                            s);
        ASSERT_FALSE(r.stopped) << r.out;
        EXPECT_TRUE(s.marker_file_given);
        EXPECT_EQ(s.marker_file, "m.txt");
        EXPECT_EQ(s.crm_threshold, static_cast<double>(0.95f));
        EXPECT_TRUE(s.qc_crm && s.qc_maf && s.qc_hwe);
        EXPECT_FALSE(s.qc_mono || s.qc_cra || s.qc_par);
        EXPECT_EQ(s.sex_chromosomes.vec(), (std::vector<i4>{30, 31, 32}));
        EXPECT_EQ(s.n_sex_chromosomes, 3);
        EXPECT_EQ(s.num_threads, 3);
        EXPECT_EQ(s.cleanup_marker_flags[0], -1);
        EXPECT_EQ(s.cleanup_marker_flags[2], 0);
        EXPECT_EQ(s.gzip_level, 6);
        EXPECT_NE(r.out.find("Options from the command-line:\n    --snpfile m.txt\n    --qc crm,maf hwe\n"
                             "    --crm 0.95\n"),
                  std::string::npos)
            << r.out;
    }
    {
        // Table order: --no-qc wins over --qc all; par keeps h2gc; --dry-run after --save-log.
        qc_context s;
        parse({"--qc", "all", "--no-qc", "--save-log", "run.log", "--dry-run", "--snpfile", "m.txt"}, s);
        EXPECT_FALSE(s.qc_crm || s.qc_maf || s.qc_mono || s.qc_cra || s.qc_hwe || s.qc_par || s.qc_h2gc);
        EXPECT_EQ(s.log_channel, -1);
        EXPECT_EQ(s.log_file, "run.log");
        qc_context t;
        t.qc_h2gc = true;
        parse({"--qc", "par"}, t);
        EXPECT_TRUE(t.qc_par && t.qc_h2gc);
        EXPECT_FALSE(t.qc_crm || t.qc_maf || t.qc_mono || t.qc_cra || t.qc_hwe);
    }
    {
        qc_context s;
        parse({"--marker", "m.txt", "--snpfile", "map.txt", "--snpfile-header", "2.7", "--bound-h2gc", "0.3,0.6,0.9",
               "--random-markers-identity", "0", "--check-identity", "--statfile", "list.txt", "--no-save-status",
               "--num-threads", "all", "--ped-position", "2,3", "1", "--upg", "zero+negative"},
              s);
        EXPECT_EQ(s.marker_file, "m.txt");  // the first name of a row wins
        EXPECT_EQ(s.marker_header_lines, 2);
        EXPECT_EQ(s.h2gc_bounds[0], static_cast<double>(0.3f));
        EXPECT_EQ(s.h2gc_bounds[1], static_cast<double>(0.6f));
        EXPECT_EQ(s.identity_random_markers, 0);
        EXPECT_TRUE(s.check_identity);
        EXPECT_TRUE(s.identity_marker_file.empty());
        // The status file to read survives --no-save-status; only the output is turned off.
        EXPECT_TRUE(s.status_file_given);
        EXPECT_EQ(s.status_input_file, "list.txt");
        EXPECT_FALSE(s.save_status);
        EXPECT_GE(s.num_threads, 1);
        EXPECT_EQ(s.pedigree_columns, (std::array<i4, 3>{2, 3, 1}));
        EXPECT_EQ(s.upg_rule, "zero+negat");
    }
    {
        qc_context s;
        parse({"--bound-h2gc", "0.5"}, s);
        EXPECT_EQ(s.h2gc_bounds[0], 0.5);
        EXPECT_EQ(s.h2gc_bounds[1], 0.0);
    }
}

// Whole numbers are read exactly over the whole 32-bit range (past 2^24, where a single-
// precision value would round), a number's fraction dropped where the option takes any
// number, an integer word where it takes only that.
TEST_F(QcArgs, WholeNumbersAreReadExactly) {
    struct Case {
        std::vector<std::string> args;
        i4 qc_context::* field;
        i4 expected;
    };
    const std::vector<Case> cases = {
        {{"--snpfile-header", "16777217"}, &qc_context::marker_header_lines, 16777217},
        {{"--snpfile-header", "2147483647"}, &qc_context::marker_header_lines, 2147483647},
        {{"--snpfile-header", "2147483647.9"}, &qc_context::marker_header_lines, 2147483647},
        {{"--snpfile-header", "2.99999999"}, &qc_context::marker_header_lines, 2},
        {{"--snpfile-header", "1e3"}, &qc_context::marker_header_lines, 1000},
        {{"--random-markers-identity", "16777219"}, &qc_context::identity_random_markers, 16777219},
        {{"--random-markers-identity", "0.99999999"}, &qc_context::identity_random_markers, 0},
        {{"--number-parent-progeny-evaluations", "33554433"}, &qc_context::min_parent_progeny_pairs, 33554433},
        {{"--debug", "16777217"}, &qc_context::debug_level, 16777217},
        {{"--debug", "-2147483648"}, &qc_context::debug_level, -2147483647 - 1},
        {{"--ped-depth", "16777217"}, &qc_context::pedigree_depth, 16777217},
        {{"--sex-chr", "16777217"}, &qc_context::n_sex_chromosomes, 1},
    };
    for (const auto& c : cases) {
        qc_context s;
        const Captured r = parse(c.args, s);
        ASSERT_FALSE(r.stopped) << c.args[0] << " " << c.args[1] << ": " << r.stop;
        EXPECT_EQ(s.*c.field, c.expected) << c.args[0] << " " << c.args[1];
    }
    qc_context t;
    parse({"--sex-chr", "16777217,-16777219"}, t);
    EXPECT_EQ(t.sex_chromosomes.vec(), (std::vector<i4>{16777217, -16777219}));
    // An integer word takes no fraction, and none past the 32-bit range.
    for (const std::vector<std::string>& a : {std::vector<std::string>{"--debug", "3.0"},
                                              std::vector<std::string>{"--debug", "2147483648"},
                                              std::vector<std::string>{"--gzip-level", "16777217"}}) {
        qc_context u;
        EXPECT_TRUE(parse(a, u).stopped) << a[0] << " " << a[1];
    }
}

// A real value is checked as given (in double precision) and held in single precision; a
// value that rounds onto a bound its range leaves out is held as the next single-precision
// number inside.
TEST_F(QcArgs, RealsAreCheckedAsGiven) {
    const double below_one = static_cast<double>(std::nextafter(1.0f, 0.0f));
    qc_context s;
    ASSERT_FALSE(parse({"--hwep", "0.99999999", "--bound-h2gc", "0.99999999", "0.3", "--crm", "0.999999999",
                        "--threshold-identity", "0.95"},
                       s)
                     .stopped);
    EXPECT_EQ(s.hwe_p_threshold, below_one);
    EXPECT_EQ(s.h2gc_bounds[0], below_one);
    EXPECT_EQ(s.h2gc_bounds[1], static_cast<double>(0.3f));
    EXPECT_EQ(s.crm_threshold, 1.0);  // 1 is in the range
    EXPECT_EQ(s.identity_threshold, static_cast<double>(0.95f));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> refused = {
        {{"--maf", "0.500000001"}, "ERROR: --maf 0.500000001 : invalid value or out of range; 0<maf<=0.5"},
        {{"--cra", "1.00000001"}, "ERROR: --cra 1.00000001 : invalid value or out of range; 0<cra<=1"},
        {{"--hwe", "1e39"}, "ERROR: --hwe 1e39 : invalid value or out of range; 0<hwe"},
        {{"--bound-h2gc", "0.3", "1.00000001"}, "ERROR: --bound-h2gc 1.00000001 : invalid value or out of range; 0<h2gc<1.0"},
    };
    for (const Case& c : refused) {
        qc_context u;
        EXPECT_EQ(parse(c.args, u).stop, c.message);
    }
}

TEST_F(QcArgs, ValuesAreKeptWhole) {
    const std::string long_name(100, 'f');
    write_file(long_name, "A 0\n");
    qc_context s;
    const Captured r = parse({"--snpfile", long_name, "--save-clean"}, s, true);
    ASSERT_FALSE(r.stopped) << r.out;
    EXPECT_EQ(s.marker_file, long_name);
    EXPECT_EQ(s.clean_marker_file, long_name + "_clean");
    std::vector<std::string> many{"--skip-chr"};
    for (int c = 1; c <= 20; ++c) many.push_back(std::to_string(c));
    qc_context t;
    parse(many, t);
    EXPECT_EQ(t.n_skip_chromosomes, 20);  // no cut at 16 values
}

TEST_F(QcArgs, UnknownOptionsWarn) {
    qc_context s;
    const Captured r = parse({"--snpfile", "m.txt", "--no-such-option", "1", "--check-parentage"}, s);
    EXPECT_FALSE(r.stopped);
    EXPECT_NE(r.out.find("   [Warning] Unknown option ignored: --no-such-option\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("   [Warning] Unknown option ignored: --check-parentage\n"), std::string::npos);
    // Further spellings, off spellings and options the help does not show are known.
    qc_context k;
    const Captured q = parse({"--chrinfo", "map.txt", "--no-trio", "--duo", "--ped-depth", "2", "--no-save-clean"}, k);
    EXPECT_FALSE(q.stopped) << q.out;
    EXPECT_EQ(q.out.find("Unknown option"), std::string::npos) << q.out;
}

TEST_F(QcArgs, InvalidCommandLines) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--snpfile"}, "ERROR: --snpfile : No marker file supplied."},
        {{"--marker", "nofile"}, "ERROR: --marker nofile : Marker file not found."},
        {{"--snpfile-header", "0"}, "ERROR: --snpfile-header 0 : invalid value or out of range; header<1"},
        {{"--crm", "abc"}, "ERROR: --crm abc : invalid value or out of range; 0<crm<=1"},
        {{"--callrate", "1.5"}, "ERROR: --callrate 1.5 : invalid value or out of range; 0<crm<=1"},
        {{"--maf", "0.6"}, "ERROR: --maf 0.6 : invalid value or out of range; 0<maf<=0.5"},
        {{"--hwep", "1"}, "ERROR: --hwep 1 : invalid value or out of range; 0<hwep<1.0"},
        {{"--qc", "crm,xyz"}, "ERROR: --qc xyz : unknown QC item"},
        {{"--qc"}, "ERROR: --qc : No QC-items supplied."},
        {{"--threshold-identity", "1"}, "ERROR: --threshold-identity 1 : invalid value or out of range; 0<threshold<1"},
        {{"--random-markers-identity", "-1"}, "ERROR: --random-markers-identity -1 : invalid value or out of range; 0<=N"},
        {{"--sex-chr", "1,x"}, "ERROR: --sex-chr 1,x : Invalid chromosome number. Integer value only."},
        {{"--cleanup-animal-flags", "5"}, "ERROR: --cleanup-animal-flags 5 : Invalid flag code. The value should be >=1 and <=4"},
        {{"--cleanup-marker-flags", "a"}, "ERROR: --cleanup-marker-flags a : Invalid flag code. Integer values or \"all\" only."},
        {{"--marker-storage", "bytes"}, "ERROR: bytes : Illegal stotage type."},
        {{"--num-threads", "0"}, "ERROR: --num-threads 0 : the number of threads invalid."},
        {{"--num-threads", "-2"}, "ERROR: --num-threads -2 : the number of threads invalid."},
        {{"--num-threads"}, "ERROR: --num-threads : No threads supplied."},
        {{"--gzip-level", "10"}, "ERROR: --gzip-level 10 : the invalid level."},
        {{"--ped-position", "1,2"}, "ERROR: --ped-position : three positions must be specified."},
        {{"--ped-position", "1,1,3"}, "ERROR: --ped-position : all positions should be different."},
        {{"--upg", "none"}, "ERROR: none : invalid keyword for UPG definition."},
        {{"--save-log"}, "ERROR: --save-log : No name of log file supplied."},
        {{"--exclude-marker-list", "list.txt", "--skip-marker-list", "list.txt"},
         "ERROR: --skip-marker-list list.txt : Same as the \"excluded marker\" file."},
        {{"--debug", "x"}, "ERROR: --debug x : invalid debug level."},
        {{"--script"}, "ERROR: --script : No script file supplied."},
        {{"--script", "none.txt"}, "ERROR: --script none.txt : Script file not found."},
    };
    for (const auto& c : cases) {
        qc_context s;
        const Captured r = parse(c.args, s);
        EXPECT_TRUE(r.stopped) << c.message;
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.stop, c.message);
    }
}

TEST_F(QcArgs, CombinationChecks) {
    struct Case {
        std::vector<std::string> args;
        std::string message;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {{}, "ERROR: No pedigree nor marker files are specified."},
        {{"--pedfile", "ped.txt", "--statfile", "list.txt"}, "ERROR: No marker files is specified."},
        {{"--snpfile", "m.txt", "--exclude-chr", "1"},
         "ERROR: Map file is not supplied but it is required to exclude the markers on specific chromosomes."},
        {{"--snpfile", "m.txt", "--qc", "h2gc"},
         "ERROR: No pedigree files is specified for testing heritability of gene content (h2gc)."},
        {{"--snpfile", "m.txt", "--fixed-markers-identity", "list.txt", "--random-markers-identity", "3"},
         "ERROR: The subset of markers should be defined either by file or by random sampling. Must not use both."},
        {{"--snpfile", "m.txt", "--mapfile", "map.txt", "--exclude-chr", "1"}, ""},
        {{"--pedfile", "ped.txt"}, ""},
    };
    for (const auto& c : cases) {
        qc_context s;
        const Captured r = parse(c.args, s, true);
        if (c.message.empty()) {
            EXPECT_FALSE(r.stopped) << r.stop;
        } else {
            EXPECT_EQ(r.stop, c.message);
            EXPECT_EQ(r.status, 1);
        }
    }
    qc_context s;
    parse({"--snpfile", "m.txt.gz", "--mapfile", "map.txt", "--save-clean", "_ok"}, s, true);
    EXPECT_EQ(s.clean_marker_file, "m.txt_ok.gz");
    EXPECT_EQ(s.removed_markers_file, "m.txt.gz_SNPs_removed");
    EXPECT_EQ(s.removed_animals_file, "m.txt.gz_Animals_removed");
    EXPECT_EQ(s.clean_map_file, "map.txt_ok");
    qc_context t;
    const Captured r = parse({"--snpfile", "m.txt", "--statfile", "list.txt"}, t, true);
    EXPECT_NE(r.out.find("NOTE: The option --qcfile is specified. All quality-control will be skipped.\n"
                         "      Just read the QC file and write clean files.\n"),
              std::string::npos);
}

TEST_F(QcArgs, ScriptFileThenCommandLine) {
    const std::string name(40, 's');  // longer than any cut a script field once had
    write_file(name + ".txt", "A 0\n");
    write_file("opts.txt", "--crm 0.8\n--snpfile " + name + ".txt\n--sex-chr 1,2 3\n--bogus 1\n");
    qc_context s;
    const Captured r = parse({"--script", "opts.txt", "--crm", "0.95"}, s);
    ASSERT_FALSE(r.stopped) << r.out;
    EXPECT_EQ(s.crm_threshold, static_cast<double>(0.95f));
    EXPECT_EQ(s.marker_file, name + ".txt");
    EXPECT_EQ(s.sex_chromosomes.vec(), (std::vector<i4>{1, 2, 3}));
    EXPECT_NE(r.out.find("Options from the script file: opts.txt\n    --snpfile " + name +
                         ".txt\n    --crm 0.8\n    --sex-chr 1,2 3\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("   [Warning] Unknown option ignored: --bogus\n"
                         "The above options may be overwritten by the command-line options.\n\n"
                         "Options from the command-line:\n    --crm 0.95\n"),
              std::string::npos)
        << r.out;
}

TEST_F(QcArgs, HelpAndVersion) {
    qc_context s;
    Captured r = parse({"--help"}, s);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, 36), " usage: zetqon [options]\n\n Options:\n");
    EXPECT_NE(r.out.find("\n   --qc {items}                  * quality control; see --long-help for details\n"),
              std::string::npos);
    EXPECT_EQ(r.out.find("--trio"), std::string::npos);  // long help only
    EXPECT_EQ(r.out.find("--check-parentage"), std::string::npos);  // not an option of the parser
    EXPECT_EQ(r.out.find("--save-dot"), std::string::npos);
    qc_context l;
    r = parse({"--long-help"}, l);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\n   --qc {items}                            * quality control"), std::string::npos);
    EXPECT_NE(r.out.find("\n   --trio                                    Mendelian check"), std::string::npos);
    EXPECT_NE(r.out.find("\n   --debug n                                 set debug level"), std::string::npos);
    EXPECT_NE(r.out.find("    crm        call rate for markers:            0.900\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("               abs(observed -  expected heterozygotes):      0.150\n"), std::string::npos);
    EXPECT_NE(r.out.find("    mono       monomorphic markers:             0 or 1\n"), std::string::npos);
    EXPECT_NE(r.out.find("               # of markers needed:                100\n"), std::string::npos);
    EXPECT_NE(r.out.find("    identity of genotypes:                       0.990\n"), std::string::npos);
    // Every option the help shows is one the parser takes.
    for (const auto& n : l.registry.arg_names) {
        const std::string name = n.substr(0, n.find(' '));
        bool known = false;
        for (auto k : qc_option_names()) known = known || k == name;
        EXPECT_TRUE(known) << name;
    }
    qc_context v;
    r = parse({"--version", "--snpfile"}, v);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, 25), " Supporting zlib version ");
    EXPECT_NE(r.out.find("\n Supporting multithreading with OpenMP.\n"), std::string::npos);
}

// A captured help text; the fixtures hold the first group's title as "@GROUP1@", which is
// put back here as the program prints it.
std::string file_text(const std::string& name) {
    std::ifstream f(std::string(KX_TEST_DATA) + "/help/" + name, std::ios::binary);
    std::ostringstream text;
    text << f.rdbuf();
    std::string t = text.str();
    const std::string mark = "@GROUP1@";
    if (const auto at = t.find(mark); at != std::string::npos)
        t.replace(at, mark.size(), std::string("Source file specifi").append("cation"));
    return t;
}

// Both help texts, byte for byte, as the program printed them before the option table
// became their one source.
TEST_F(QcArgs, HelpTextsAsCaptured) {
    const std::string help = file_text("help.txt");
    const std::string long_help = file_text("long_help.txt");
    ASSERT_FALSE(help.empty());
    ASSERT_FALSE(long_help.empty());
    qc_context s;
    Captured r = parse({"--help"}, s);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, help);
    qc_context l;
    r = parse({"--long-help"}, l);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, long_help);
}

// The names the parser looks up are the table's spellings and nothing else: each row is
// read, and no name outside the table is.
TEST_F(QcArgs, ParserReadsTheTable) {
    std::set<std::string> looked_up = {"--help", "--long-help", "--version", "--script"};  // read before the rest
    qc_context s;
    i4 count = -1;
    const ArgLookup record = [&](std::string_view option) {
        looked_up.emplace(option);
        return ArgValues{};
    };
    QC_GET_CMDARG_KERNEL(s, record, count);
    EXPECT_EQ(count, 0);
    const auto names = qc_option_names();
    const std::set<std::string> table(names.begin(), names.end());
    EXPECT_EQ(table.size(), names.size());  // no spelling twice
    EXPECT_EQ(looked_up, table);
    EXPECT_TRUE(table.contains("--no-check-format"));
    EXPECT_TRUE(table.contains("--random-markers-identity"));
}

// Every row with a help entry is shown by the help under the spelling the row names
// (long-help-only rows by --long-help only); the rows without one are these few; an off
// spelling is the row's name with "--no-".
TEST_F(QcArgs, HelpShowsTheTable) {
    qc_context s;
    const std::string help = parse({"--help"}, s).out;
    qc_context l;
    const std::string long_help = parse({"--long-help"}, l).out;
    std::set<std::string> not_shown;
    for (const auto& row : kx::qc::detail::kOptionRows) {
        const std::string name(row.names[row.shown]);
        ASSERT_FALSE(name.empty());
        if (!row.off.empty()) {
            EXPECT_EQ(row.off, "--no-" + std::string(row.names[0].substr(2)));
        }
        if (row.help.empty()) {
            not_shown.insert(name);
            continue;
        }
        const std::string line = "\n   " + name + " ";
        EXPECT_NE(long_help.find(line), std::string::npos) << name;
        EXPECT_EQ(help.find(line) != std::string::npos, row.help.front() != '>') << name;
    }
    EXPECT_EQ(not_shown, (std::set<std::string>{"--hwep", "--duo", "--bound-h2gc", "--ped-depth"}));
}

}  // namespace

namespace {

// An input option's name with trailing blanks is the name without them, as the channel layer
// opens it: that name is checked, stored and read, and a file whose name has the blanks is
// never looked at.  Every input option of the table (and --script) with each spelling, and
// a file beside it named with the spelling's blanks: none, a directory (the checks once took
// it for the input: "Not a regular file") or a file of other content; with the input itself
// there, or not (then "not found", whatever the file with the blanks is).
TEST_F(QcArgs, AnInputsNameIsOneNameWithoutItsTrailingBlanks) {
    struct Input {
        std::string option, not_found;
        std::string qc_context::* field;
    };
    std::vector<Input> inputs;
    for (const auto& row : kx::qc::detail::kOptionRows)
        if (row.form == kx::qc::detail::qc_form::file || row.form == kx::qc::detail::qc_form::file_optional)
            inputs.push_back({std::string(row.names[0]), std::string(row.not_found), row.text});
    ASSERT_EQ(inputs.size(), 12u);  // the marker, XrefID, map, MAF, pedigree and QC files, 4 lists, 2 identity files
    inputs.push_back({"--script", " : Script file not found.", &qc_context::script_file});
    enum class Beside { nothing, directory, other_file };
    struct Spelling {
        std::string blanks;
        Beside beside;
    };
    const std::vector<Spelling> spellings = {{"", Beside::nothing},       {" ", Beside::nothing},
                                             {" ", Beside::directory},    {"   ", Beside::directory},
                                             {" ", Beside::other_file},   {"  ", Beside::other_file}};
    int folder = 0;
    for (const Input& in : inputs)
        for (const Spelling& sp : spellings)
            for (const bool there : {true, false}) {
                SCOPED_TRACE(in.option + " \"in.txt" + sp.blanks + "\", beside: " +
                             std::to_string(static_cast<int>(sp.beside)) + (there ? "" : ", input not there"));
                const std::string dir = "case" + std::to_string(folder++);
                std::filesystem::create_directory(dir);
                std::filesystem::current_path(dir);
                if (there) write_file("in.txt", "A 012\n");
                const std::string spelled = "in.txt" + sp.blanks;
                if (sp.beside == Beside::directory) std::filesystem::create_directory(spelled);
                if (sp.beside == Beside::other_file) write_file(spelled, "not the input\n");
                qc_context s;
                const Captured r = parse({in.option, spelled}, s);
                if (there) {
                    EXPECT_FALSE(r.stopped) << r.stop;
                    EXPECT_EQ(s.*in.field, "in.txt");
                } else {
                    EXPECT_EQ(r.stop, "ERROR: " + in.option + " " + spelled + in.not_found);
                }
                std::filesystem::current_path("..");
            }
}

}  // namespace
