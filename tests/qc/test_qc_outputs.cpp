// ZETQON's outputs and options under hostile cases: an output that cannot be made (a
// directory at its name, a folder that is not there) ends the run with status 1 naming it,
// and its dry run is refused naming it; two outputs of one run that name one file are
// refused before anything is written; a link or a directory at the name of the identity
// result; numeric option values beyond their range; a script file with CR LF line ends.  One table; each case runs the program in a fresh folder of its own
// within the test's scratch folder.  Besides the table: each option that brings outputs
// makes exactly the files that the output table declares for it; the built program ended by
// a signal while it writes leaves no temporary behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/descriptor_limit.hpp"
#include "common/kx_test.hpp"
#include "params/cmdargs.hpp"
#include "qc/detail/qc_options.hpp"
#include "qc/fixtures/zetqon_run.hpp"
#include "qc/qc_args.hpp"
#include "util/atomic_file.hpp"


namespace {

namespace fs = std::filesystem;

using kx::test::run_zetqon;

std::string file_text(const std::string& name) { return kx::test::slurp(name); }

/// The fixture: five animals on ten markers (animal 4 repeats animal 1 on its called
/// markers), their map and XrefID file, a pedigree in which animal 5's sire (animal 2) is
/// the opposite homozygote at markers 1 to 3, and a marker file without identical animals.
const std::map<std::string, std::string>& inputs() {
    static const std::map<std::string, std::string> files = {
        {"geno.txt",
         "  ANIMAL01 0120120120\n  ANIMAL02 2221110005\n  ANIMAL03 1111111111\n"
         "    ANIM04 0120125120\n  ANIMAL05 0000000000\n"},
        {"distinct.txt", "  ANIMAL01 0120120120\n  ANIMAL02 2221110005\n  ANIMAL03 1111111111\n"},
        {"map.txt", "1 1 100\n2 1 200\n3 1 50\n4 2 10\n5 2 5\n6 2 30\n7 3 1\n8 3 2\n9 3 3\n10 3 4\n"},
        {"xref.txt", "101 ANIMAL01\n102 ANIMAL02\n103 ANIMAL03\n104 ANIM04\n105 ANIMAL05\n"},
        {"ped.txt", "ANIMAL01 0 0\nANIMAL02 0 0\nANIMAL03 ANIMAL01 ANIMAL02\nANIM04 0 0\nANIMAL05 ANIMAL02 0\n"},
    };
    return files;
}

using kx::test::folder;

bool has_line(const std::string& out, const std::string& line) {
    return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

class QcOutputs : public kx::test::ScratchDir {
protected:
    /// A folder of its own for one case, under the test's folder, as the working folder, with
    /// the fixture's inputs in it.
    void enter_case_folder(const std::string& name) {
        const fs::path here = dir_ / name;
        fs::create_directory(here);
        fs::current_path(here);
        for (const auto& [file, text] : inputs()) write_file(file, text);
    }
};

/// The names in the working folder.
std::set<std::string> names_here() {
    std::set<std::string> names;
    for (const auto& [name, text] : folder()) names.insert(name);
    return names;
}

/// The fixture's inputs and the names of more.
std::set<std::string> inputs_and(std::initializer_list<std::string> more) {
    std::set<std::string> names(more);
    for (const auto& [name, text] : inputs()) names.insert(name);
    return names;
}

/// The exit status of the process pid once it has ended (-1 when it did not exit).
int exit_status(pid_t pid) {
    int ws = 0;
    if (waitpid(pid, &ws, 0) != pid) return -1;
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

TEST_F(QcOutputs, HostileOutputsAndOptionValues) {
    struct Case {
        std::string what;
        std::function<void()> setup;  // files of the case beside the fixture
        std::vector<std::string> args;
        int status;
        std::vector<std::string> lines;  // whole lines of the screen
        bool refused = false;            // refused before anything was written: the folder as it was
        std::function<void()> after = [] {};
        std::vector<std::string> absent = {};  // lines the screen must not hold
        std::string matched = {};              // a pattern a line of the screen matches
    };
    const auto nothing = [] {};
    const auto mkdir = [](const char* name) { return [name] { fs::create_directory(name); }; };
    const std::vector<std::string> geno = {"--snpfile", "geno.txt", "--no-save-log"};
    const auto with = [](std::vector<std::string> a, std::initializer_list<std::string> more) {
        a.insert(a.end(), more);
        return a;
    };
    const std::string unwritten = "ERROR: This output could not be written: ";
    const std::string could_not = "the run could not write this output.";
    // 4,080 bytes naming "st" in the case's folder: a name the system takes, while its
    // temporary's name (24 bytes more) would pass the system's limit of a name.
    const std::string long_status = [] {
        std::string n;
        while (n.size() < 4078) n += "./";
        return n + "st";
    }();
    const std::string no_clean = "  The option --save-clean is not given: no clean file is written.";
    const auto earlier = std::make_shared<std::string>();  // a file of an earlier run, as it was
    const std::string shared = "; two outputs must not share a file.";
    // A call-rate output stopped the run: nothing after it is written.
    const auto stopped_before_status = [] {
        EXPECT_FALSE(fs::exists("zetqon.status"));
        EXPECT_FALSE(fs::exists("geno.txt_clean"));
        EXPECT_FALSE(fs::exists("geno.txt_SNPs_removed"));
    };
    const auto channel_refusal = [](const std::string& name) {
        return " ERROR: cannot open file \"" + name + "\" on channel [0-9]+: it is a directory";
    };
    std::vector<Case> cases = {
        // ---- a directory at the name of an output
        // The call-rate files and the low call-rate log stop the run at their open.
        {"marker call-rate file at a directory",
         mkdir("callrate"),
         with(geno, {"--outcallrate", "--save-clean"}),
         1,
         {"   Marker call rate            = \"callrate\""},
         false,
         [stopped_before_status] {
             stopped_before_status();
             EXPECT_FALSE(fs::exists("callrate_a"));
             EXPECT_FALSE(fs::exists("Gen_call_rate"));
         },
         {"   [Warning] The file \"callrate\" cannot be created: it is a directory; it is not written."},
         channel_refusal("callrate")},
        {"animal call-rate file at a directory",
         mkdir("callrate_a"),
         with(geno, {"--outcallrate", "--save-clean"}),
         1,
         {"   Animal call rate file       = \"callrate_a\""},
         false,
         [stopped_before_status] {
             stopped_before_status();
             EXPECT_TRUE(fs::is_regular_file("callrate"));  // written before it
             EXPECT_FALSE(fs::exists("Gen_call_rate"));
         },
         {"   [Warning] The file \"callrate_a\" cannot be created: it is a directory; it is not written."},
         channel_refusal("callrate_a")},
        {"low call-rate log at a directory",
         mkdir("Gen_call_rate"),
         with(geno, {"--save-clean"}),
         1,
         {"   Log for low call-rate       = \"Gen_call_rate\""},
         false,
         stopped_before_status,
         {"   [Warning] The file \"Gen_call_rate\" cannot be created: it is a directory; it is not written."},
         channel_refusal("Gen_call_rate")},
        {"marker list at a directory",
         mkdir("Subset_markers_used_in_identity_checks"),
         with(geno, {"--check-identity", "--random-markers-identity", "5", "--save-markers-identity"}),
         1,
         {"   [Warning] The file \"Subset_markers_used_in_identity_checks\" cannot be created: it is a directory; it is "
          "not written.",
          unwritten + "\"Subset_markers_used_in_identity_checks\""}},
        {"conflict report at a directory",
         mkdir("Gen_conflicts"),
         with(geno, {"--pedfile", "ped.txt", "--no-save-status"}),
         1,
         {"   Number of conflict pairs    = 1", unwritten + "\"Gen_conflicts\""},
         false,
         [] { EXPECT_FALSE(fs::exists("zetqon.status")); }},
        {"marker error rates at a directory",
         mkdir("SNP_Mendelian_error_rate"),
         with(geno, {"--pedfile", "ped.txt", "--out_snp_exclusion_error_rate"}),
         1,
         {unwritten + "\"SNP_Mendelian_error_rate\""},
         false,
         [] { EXPECT_TRUE(fs::exists("Gen_conflicts")); }},  // the run went on
        {"identity result at a directory, pairs found",
         mkdir("Identical_genotypes"),
         with(geno, {"--check-identity"}),
         1,
         {"The result file \"Identical_genotypes\" cannot be created: it is a directory.", "Program halted."},
         false,
         [] { EXPECT_TRUE(fs::is_directory("Identical_genotypes")); }},

        // ---- a dry run: an output the run could not open is refused, each one named, before
        // the dry run's steps and with nothing made; the run itself then fails on it
        {"dry run: status file in a folder that does not exist",
         nothing,
         with(geno, {"--save-status", "nodir/st.txt", "--dry-run"}),
         1,
         {"ERROR: --save-status nodir/st.txt : its folder \"nodir\" does not exist; " + could_not},
         true},
        {"status file in a folder that does not exist",
         nothing,
         with(geno, {"--save-status", "nodir/st.txt"}),
         1,
         {unwritten + "\"nodir/st.txt\""}},
        {"dry run: a link at the status file's name into a folder that does not exist",
         [] { fs::create_symlink("nodir/st.txt", "st.lnk"); },
         with(geno, {"--save-status", "st.lnk", "--dry-run"}),
         1,
         {"ERROR: --save-status st.lnk : its folder \"nodir\" does not exist; " + could_not},
         true},
        {"a link at the status file's name into a folder that does not exist",
         [] { fs::create_symlink("nodir/st.txt", "st.lnk"); },
         with(geno, {"--save-status", "st.lnk"}),
         1,
         {unwritten + "\"st.lnk\""}},
        {"dry run: a link at the log's name to a directory",
         [] {
             fs::create_directory("d");
             fs::create_symlink("d", "run.log");
         },
         {"--snpfile", "geno.txt", "--save-log", "run.log", "--dry-run"},
         1,
         {"ERROR: --save-log run.log : it is a directory; " + could_not},
         true},
        {"a link at the log's name to a directory",
         [] {
             fs::create_directory("d");
             fs::create_symlink("d", "run.log");
         },
         {"--snpfile", "geno.txt", "--save-log", "run.log"},
         1,
         {},
         false,
         [] {},
         {},
         channel_refusal("run.log")},
        {"dry run: a file where the log's folder would be",
         nothing,
         {"--snpfile", "geno.txt", "--save-log", "geno.txt/run.log", "--dry-run"},
         1,
         {"ERROR: --save-log geno.txt/run.log : \"geno.txt\" is not a folder; " + could_not},
         true},
        // A name the system cannot look at, or whose temporary's name it could not take: the
        // run and the dry run refuse it alike, with the system's reason, before anything.
        {"dry run: a loop of links at the status file's name",
         [] {
             fs::create_symlink("loop2", "loop1");
             fs::create_symlink("loop1", "loop2");
         },
         with(geno, {"--save-status", "loop1", "--dry-run"}),
         1,
         {"ERROR: --save-status loop1 : Too many levels of symbolic links."},
         true},
        {"a loop of links at the status file's name",
         [] {
             fs::create_symlink("loop2", "loop1");
             fs::create_symlink("loop1", "loop2");
         },
         with(geno, {"--save-status", "loop1"}),
         1,
         {"ERROR: --save-status loop1 : Too many levels of symbolic links."},
         true},
        {"dry run: a status name whose temporary's name would be too long",
         nothing,
         with(geno, {"--save-status", long_status, "--dry-run"}),
         1,
         {"ERROR: --save-status " + long_status + " : File name too long."},
         true},
        {"a status name whose temporary's name would be too long",
         nothing,
         with(geno, {"--save-status", long_status}),
         1,
         {"ERROR: --save-status " + long_status + " : File name too long."},
         true},
        {"dry run: two outputs at directories, both named",
         [] {
             fs::create_directory("zetqon.log");
             fs::create_directory("hwe.count");
         },
         {"--snpfile", "geno.txt", "--save-clean", "--dry-run"},
         1,
         {"ERROR: --save-log zetqon.log : it is a directory; " + could_not,
          "ERROR: the result file hwe.count : it is a directory; " + could_not},
         true},
        // A dangling link in a folder that is there, and a device, can be written.
        {"dry run: outputs that can be opened",
         [] { fs::create_symlink("new.status", "st.lnk"); },
         {"--snpfile", "geno.txt", "--save-status", "st.lnk", "--save-log", "/dev/null", "--save-clean", ".out",
          "--dry-run"},
         0,
         {"  (Dry run) Done."},
         true},

        // ---- two outputs in one file: refused, nothing written
        {"log and status",
         nothing,
         {"--snpfile", "geno.txt", "--save-log", "X", "--save-status", "X"},
         1,
         {"ERROR: --save-status X : Same file as the output of --save-log X" + shared},
         true},
        {"status and clean marker file",
         nothing,
         with(geno, {"--save-status", "geno.txt_clean", "--save-clean"}),
         1,
         {"ERROR: --save-clean geno.txt_clean : Same file as the output of --save-status geno.txt_clean" + shared},
         true},
        {"log and frequency file",
         nothing,
         {"--snpfile", "geno.txt", "--save-log", "freqdata.count"},
         1,
         {"ERROR: the result file freqdata.count : Same file as the output of --save-log freqdata.count" + shared},
         true},
        {"status and identity result",
         nothing,
         with(geno, {"--check-identity", "--save-status", "Identical_genotypes"}),
         1,
         {"ERROR: --check-identity Identical_genotypes : Same file as the output of --save-status "
          "Identical_genotypes" +
          shared},
         true},
        // The clean XrefID file of geno.txt_SNPs with the suffix _removed is the list of removed markers.
        {"clean XrefID file and removed-marker list",
         [] { write_file("geno.txt_SNPs", inputs().at("xref.txt")); },
         with(geno, {"--xrefid", "geno.txt_SNPs", "--save-clean", "_removed"}),
         1,
         {"ERROR: --save-clean geno.txt_SNPs_removed : Same file as the output of --save-clean geno.txt_SNPs_removed" +
          shared},
         true},
        {"status through a link to an older frequency file",
         [] {
             write_file("freqdata.count", "old\n");
             fs::create_symlink("freqdata.count", "f.lnk");
         },
         with(geno, {"--save-status", "f.lnk"}),
         1,
         {"ERROR: the result file freqdata.count : Same file as the output of --save-status f.lnk" + shared},
         true},
        {"status through a dangling link to the log's name",
         [] { fs::create_symlink("out.st", "dl"); },
         {"--snpfile", "geno.txt", "--save-log", "out.st", "--save-status", "dl"},
         1,
         {"ERROR: --save-status dl : Same file as the output of --save-log out.st" + shared},
         true},
        {"status and conflict report, ./ form",
         nothing,
         with(geno, {"--pedfile", "ped.txt", "--save-status", "./Gen_conflicts"}),
         1,
         {"ERROR: the result file Gen_conflicts : Same file as the output of --save-status ./Gen_conflicts" + shared},
         true},
        {"log and loop picture of a pedigree alone",
         nothing,
         {"--pedfile", "ped.txt", "--save-log", "qc_pedigree_loop.dot"},
         1,
         {"ERROR: the pedigree-loop file qc_pedigree_loop.dot : Same file as the output of --save-log "
          "qc_pedigree_loop.dot" +
          shared},
         true},
        // A device holds no file to lose: several outputs may go to it.
        {"log and status to the null device",
         nothing,
         {"--snpfile", "geno.txt", "--save-log", "/dev/null", "--save-status", "/dev/null"},
         0,
         {"Done."}},
        // Names of outputs this run does not make are free.
        {"status at the call-rate name without --outcallrate",
         nothing,
         with(geno, {"--save-status", "callrate"}),
         0,
         {"Done."},
         false,
         [] { EXPECT_NE(file_text("callrate").find("MARKER_STATUS\n"), std::string::npos); }},
        {"status at the conflict-report name without a pedigree",
         nothing,
         with(geno, {"--save-status", "Gen_conflicts"}),
         0,
         {"Done."}},

        // Only the outputs this run writes are checked against its inputs: a run given
        // frequencies counts none, so the frequency file of an earlier run may be read back.
        {"the frequency file of an earlier run as the MAF file",
         [earlier] {
             EXPECT_EQ(run_zetqon({"--snpfile", "geno.txt", "--no-save-log", "--no-save-status"}).status, 0);
             *earlier = file_text("freqdata.count");
         },
         with(geno, {"--xrefid", "xref.txt", "--maffile", "freqdata.count", "--save-status", "st2"}),
         0,
         {"Done."},
         false,
         [earlier] {
             EXPECT_EQ(file_text("freqdata.count"), *earlier);
             EXPECT_NE(file_text("st2").find("NUMBER_OF_GENOTYPES 5\n"), std::string::npos);
         }},
        {"a MAF file at the call-rate name without --outcallrate",
         [earlier] {
             EXPECT_EQ(run_zetqon({"--snpfile", "geno.txt", "--no-save-log", "--no-save-status"}).status, 0);
             fs::rename("freqdata.count", "callrate");
             *earlier = file_text("callrate");
         },
         with(geno, {"--maffile", "callrate"}),
         0,
         {"Done."},
         false,
         [earlier] { EXPECT_EQ(file_text("callrate"), *earlier); }},
        {"a MAF file at the call-rate name with --outcallrate",
         [] { write_file("callrate", "1 0.5\n"); },
         with(geno, {"--maffile", "callrate", "--outcallrate"}),
         1,
         {"ERROR: the result file callrate : Same file as the input of --maffile callrate; an output must not "
          "replace an input."},
         true},
        // A dry run checks the names of the outputs the same run without --dry-run writes.
        {"an output that replaces an input",
         nothing,
         with(geno, {"--xrefid", "xref.txt", "--save-status", "xref.txt"}),
         1,
         {"ERROR: --save-status xref.txt : Same file as the input of --xrefid xref.txt; an output must not replace "
          "an input."},
         true},
        {"an output that replaces an input, dry run",
         nothing,
         with(geno, {"--xrefid", "xref.txt", "--save-status", "xref.txt", "--dry-run"}),
         1,
         {"ERROR: --save-status xref.txt : Same file as the input of --xrefid xref.txt; an output must not replace "
          "an input."},
         true},
        {"the log at an input's name, dry run",
         nothing,
         {"--snpfile", "geno.txt", "--mapfile", "map.txt", "--save-log", "map.txt", "--dry-run"},
         1,
         {"ERROR: --save-log map.txt : Same file as the input of --mapfile map.txt; an output must not replace an "
          "input."},
         true},
        {"status and conflict report, dry run",
         nothing,
         with(geno, {"--pedfile", "ped.txt", "--save-status", "Gen_conflicts", "--dry-run"}),
         1,
         {"ERROR: the result file Gen_conflicts : Same file as the output of --save-status Gen_conflicts" + shared},
         true},
        {"a dry run at names its run does not write",
         nothing,
         with(geno, {"--save-status", "callrate", "--save-log", "Gen_conflicts", "--dry-run"}),
         0,
         {"  (Dry run) Done."},
         true},

        // ---- a run on a status file writes its clean files only with --save-clean
        {"status file read without --save-clean",
         [] { EXPECT_EQ(run_zetqon({"--snpfile", "geno.txt", "--no-save-log"}).status, 0); },
         {"--statfile", "zetqon.status", "--snpfile", "geno.txt", "--no-save-log"},
         0,
         {">>> Diagnosis", no_clean, "Done."},
         true},
        {"status file read without --save-clean, halting on warnings",
         [] { EXPECT_EQ(run_zetqon({"--snpfile", "geno.txt", "--no-save-log"}).status, 0); },
         {"--statfile", "zetqon.status", "--snpfile", "geno.txt", "--no-save-log", "--halt-on-warning"},
         1,
         {no_clean, "Program halted."},
         true},
        {"status file read with --save-clean",
         [] { EXPECT_EQ(run_zetqon({"--snpfile", "geno.txt", "--no-save-log"}).status, 0); },
         {"--statfile", "zetqon.status", "--snpfile", "geno.txt", "--no-save-log", "--save-clean"},
         0,
         {"Done."},
         false,
         [] { EXPECT_TRUE(fs::exists("geno.txt_clean")); },
         {no_clean}},

        // ---- a link or a directory at the identity result's name
        {"identity result through a link",
         [] {
             write_file("t", "T\n");
             fs::create_symlink("t", "Identical_genotypes");
         },
         with(geno, {"--check-identity"}),
         0,
         {"   [Warning] See the file \"Identical_genotypes\" for details."},
         false,
         [] {
             EXPECT_TRUE(fs::is_symlink("Identical_genotypes"));
             EXPECT_EQ(file_text("t"),
                       "GenID1 GenID2 OrigID1 OrigID2 #match #compared ratio \n"
                       "1 4 ANIMAL01 ANIM04 9 9 1.00000\n");
         }},
        {"no pair: an older link goes, its target stays",
         [] {
             write_file("t", "T\n");
             fs::create_symlink("t", "Identical_genotypes");
         },
         {"--snpfile", "distinct.txt", "--no-save-log", "--check-identity"},
         0,
         {"   number of identical pairs   = 0"},
         false,
         [] {
             EXPECT_FALSE(fs::exists(fs::symlink_status("Identical_genotypes")));
             EXPECT_EQ(file_text("t"), "T\n");
         }},
        {"no pair: a directory stays",
         mkdir("Identical_genotypes"),
         {"--snpfile", "distinct.txt", "--no-save-log", "--check-identity"},
         0,
         {"   [Warning] \"Identical_genotypes\" is not a regular file; it is left as it is.", "Done."},
         false,
         [] { EXPECT_TRUE(fs::is_directory("Identical_genotypes")); }},
        {"no pair: an older result file goes",
         [] { write_file("Identical_genotypes", "old\n"); },
         {"--snpfile", "distinct.txt", "--no-save-log", "--check-identity"},
         0,
         {"Done."},
         false,
         [] { EXPECT_FALSE(fs::exists("Identical_genotypes")); }},

        // ---- numeric values beyond their range: the option's own message
        // A refusal names the value given and the limit it breaks.
        {"header lines past the integer range",
         nothing,
         with(geno, {"--snpfile-header", "99999999999"}),
         1,
         {"ERROR: --snpfile-header 99999999999 : invalid value or out of range; header>2147483647"},
         true},
        {"header lines infinite",
         nothing,
         with(geno, {"--snpfile-header", "inf"}),
         1,
         {"ERROR: --snpfile-header inf : invalid value or out of range; header>2147483647"},
         true},
        {"second heritability bound out of range",
         nothing,
         with(geno, {"--bound-h2gc", "0.97", "1"}),
         1,
         {"ERROR: --bound-h2gc 1 : invalid value or out of range; 0<h2gc<1.0"},
         true},
        {"second heritability bound out of range, one word",
         nothing,
         with(geno, {"--bound-h2gc", "0.5,2"}),
         1,
         {"ERROR: --bound-h2gc 2 : invalid value or out of range; 0<h2gc<1.0"},
         true},
        // A real value is compared with its range as given, not as single precision rounds it.
        {"HWE p-value just below 1",
         nothing,
         with(geno, {"--hwep", "0.99999999", "--no-save-status"}),
         0,
         {"Done."}},
        {"call rate just above 1",
         nothing,
         with(geno, {"--crm", "1.00000001"}),
         1,
         {"ERROR: --crm 1.00000001 : invalid value or out of range; 0<crm<=1"},
         true},
        {"header lines not a number",
         nothing,
         with(geno, {"--snpfile-header", "nan"}),
         1,
         {"ERROR: --snpfile-header nan : invalid value or out of range; header<1"},
         true},
        {"header lines negative",
         nothing,
         with(geno, {"--snpfile-header", "-3"}),
         1,
         {"ERROR: --snpfile-header -3 : invalid value or out of range; header<1"},
         true},
        {"random markers past the integer range",
         nothing,
         with(geno, {"--check-identity", "--random-markers-identity", "3000000000"}),
         1,
         {"ERROR: --random-markers-identity 3000000000 : invalid value or out of range; N<=2147483647"},
         true},
        {"random markers infinite",
         nothing,
         with(geno, {"--check-identity", "--random-markers-identity", "inf"}),
         1,
         {"ERROR: --random-markers-identity inf : invalid value or out of range; N<=2147483647"},
         true},
        {"random markers negative",
         nothing,
         with(geno, {"--check-identity", "--random-markers-identity", "-1"}),
         1,
         {"ERROR: --random-markers-identity -1 : invalid value or out of range; 0<=N"},
         true},
        {"parent-progeny evaluations 1e10",
         nothing,
         with(geno, {"--number_parent_progeny_evaluations", "1e10"}),
         1,
         {"ERROR: --number_parent_progeny_evaluations 1e10 : invalid value or out of range; "
          "number_parent_progeny_evaluations<=2147483647"},
         true},
        {"parent-progeny evaluations not a number",
         nothing,
         with(geno, {"--number_parent_progeny_evaluations", "nan"}),
         1,
         {"ERROR: --number_parent_progeny_evaluations nan : invalid value or out of range; "
          "0<number_parent_progeny_evaluations"},
         true},
        {"Hardy-Weinberg threshold infinite",
         nothing,
         with(geno, {"--hwe", "inf"}),
         1,
         {"ERROR: --hwe inf : invalid value or out of range; 0<hwe"},
         true},
        {"call rate not a number",
         nothing,
         with(geno, {"--crm", "nan"}),
         1,
         {"ERROR: --crm nan : invalid value or out of range; 0<crm<=1"},
         true},
        {"skipped chromosome the smallest integer",
         nothing,
         with(geno, {"--mapfile", "map.txt", "--skip-chr", "-2147483648"}),
         0,
         {"Done."},
         false,
         [] {
             EXPECT_NE(
                 file_text("zetqon.status").find("#    flag 0 = Skipped              :          0 markers (skipped)\n"),
                 std::string::npos);
         }},
        {"largest integer header count",
         nothing,
         with(geno, {"--snpfile-header", "2147483520", "--dry-run"}),
         0,
         {"            Skip the first 2147483520 header lines."}},

        // ---- a script with CR LF line ends reads as with LF
        {"script with CR LF",
         [] { write_file("s.txt", "--snpfile geno.txt\r\n--no-save-log\r\n--save-status s.status\r\n"); },
         {"--script", "s.txt"},
         0,
         {"Done."},
         false,
         [] {
             EXPECT_NE(file_text("s.status").find("NUMBER_OF_GENOTYPES 5\n"), std::string::npos);
             EXPECT_FALSE(fs::exists("s.status\r"));
         }},
    };
    // ---- a file name that is empty or blank names no file: refused as a missing name, before
    // anything is written (no file of a made-up name)
    const std::vector<std::pair<std::vector<std::string>, std::string>> no_name = {
        {{"--snpfile", ""}, "ERROR: --snpfile : No marker file supplied."},
        {{"--marker", " "}, "ERROR: --marker : No marker file supplied."},
        {with(geno, {"--xrefid", ""}), "ERROR: --xrefid : No XrefID file supplied."},
        {with(geno, {"--mapfile", " "}), "ERROR: --mapfile : No map file supplied."},
        {with(geno, {"--ffile", ""}), "ERROR: --ffile : No maf file supplied."},
        {with(geno, {"--pedfile", ""}), "ERROR: --pedfile : No pedigree file supplied."},
        {with(geno, {"--statfile", ""}), "ERROR: --statfile : No QC file supplied."},
        {with(geno, {"--exclude-marker-list", ""}), "ERROR: --exclude-marker-list : No marker-list file supplied."},
        {with(geno, {"--skip-marker-list", " "}), "ERROR: --skip-marker-list : No marker-list file supplied."},
        {with(geno, {"--exclude-animal-list", ""}), "ERROR: --exclude-animal-list : No animal-list file supplied."},
        {with(geno, {"--skip-animal-list", ""}), "ERROR: --skip-animal-list : No animal-list file supplied."},
        {with(geno, {"--check-identity", ""}), "ERROR: --check-identity : No marker file supplied."},
        {with(geno, {"--fixed-markers-identity", " "}), "ERROR: --fixed-markers-identity : No file name supplied."},
        {{"--snpfile", "geno.txt", "--save-log", ""}, "ERROR: --save-log : No name of log file supplied."},
        {with(geno, {"--save-status", ""}), "ERROR: --save-status : No name of status file supplied."},
        {with(geno, {"--save-status", " "}), "ERROR: --save-status : No name of status file supplied."},
        {{"--script", ""}, "ERROR: --script : No script file supplied."},
        // QC items likewise (a script's --qc "$ITEMS" with ITEMS unset): not every check off
        {with(geno, {"--qc", ""}), "ERROR: --qc : No QC-items supplied."},
        {with(geno, {"--qc", " "}), "ERROR: --qc : No QC-items supplied."},
        {with(geno, {"--qc", "crm", ""}), "ERROR: --qc : No QC-items supplied."},
        {with(geno, {"--qc", ","}), "ERROR: --qc : No QC-items supplied."},
    };
    // ---- a word of a numeric option that is not a number: refused naming the word and the
    // option, never read as 0 (all markers, no header line, ...); with the option's range
    // message where the range refuses 0 too, as "not a number" where 0 would pass
    const std::vector<std::pair<std::vector<std::string>, std::string>> not_numbers = {
        {with(geno, {"--snpfile-header", "3x"}), "ERROR: --snpfile-header 3x : invalid value or out of range; header<1"},
        {with(geno, {"--check-identity", "--random-markers-identity", "50abc"}),
         "ERROR: --random-markers-identity 50abc : invalid value; not a number"},
        {with(geno, {"--check-identity", "--random-markers-identity", "abc"}),
         "ERROR: --random-markers-identity abc : invalid value; not a number"},
        {with(geno, {"--check-identity", "--num-markers-identity", ""}),
         "ERROR: --num-markers-identity  : invalid value; not a number"},
        {with(geno, {"--number_parent_progeny_evaluations", "1e"}),
         "ERROR: --number_parent_progeny_evaluations 1e : invalid value or out of range; "
         "0<number_parent_progeny_evaluations"},
        {with(geno, {"--crm", "0.9x"}), "ERROR: --crm 0.9x : invalid value or out of range; 0<crm<=1"},
        {with(geno, {"--callrateanim", ""}), "ERROR: --callrateanim  : invalid value or out of range; 0<cra<=1"},
        {with(geno, {"--maf", "abc"}), "ERROR: --maf abc : invalid value or out of range; 0<maf<=0.5"},
        {with(geno, {"--hwe", "x"}), "ERROR: --hwe x : invalid value or out of range; 0<hwe"},
        {with(geno, {"--hwep", "1e-"}), "ERROR: --hwep 1e- : invalid value or out of range; 0<hwep<1.0"},
        {with(geno, {"--threshold-identity", "0.99.9"}),
         "ERROR: --threshold-identity 0.99.9 : invalid value or out of range; 0<threshold<1"},
        {with(geno, {"--exclusion_threshold", "one"}),
         "ERROR: --exclusion_threshold one : invalid value or out of range; 0<exclusion_threashold<1.0"},
        {with(geno, {"--exclusion-threshold-snp", "5%"}),
         "ERROR: --exclusion-threshold-snp 5% : invalid value or out of range; 0<exclusion_threashold_snp<1.0"},
        {with(geno, {"--bound-h2gc", ""}), "ERROR: --bound-h2gc  : invalid values for heritability"},
        {with(geno, {"--bound-h2gc", "0.5", "x"}), "ERROR: --bound-h2gc x : invalid values for heritability"},
        {with(geno, {"--sex-chr", ""}), "ERROR: --sex-chr  : Invalid chromosome number. Integer value only."},
        {with(geno, {"--mapfile", "map.txt", "--exclude-chr", "1", " "}),
         "ERROR: --exclude-chr   : Invalid chromosome number. Integer value only."},
        {with(geno, {"--mapfile", "map.txt", "--skip-chr", "X"}),
         "ERROR: --skip-chr X : Invalid chromosome number. Integer value only."},
        {with(geno, {"--cleanup-marker-flags", ""}),
         "ERROR: --cleanup-marker-flags  : Invalid flag code. Integer values or \"all\" only."},
        {with(geno, {"--cleanup-animal-flags", "2", ","}),
         "ERROR: --cleanup-animal-flags , : Invalid flag code. Integer values or \"all\" only."},
        {with(geno, {"--ped-position", ""}), "ERROR: --ped-position  : invalid position specifi" "cation."},
        {with(geno, {"--gzip-level", "6x"}), "ERROR: --gzip-level 6x : the invalid level."},
        {with(geno, {"--num-threads", "2x"}), "ERROR: --num-threads 2x : the number of threads invalid."},
        {with(geno, {"--ped-depth", "x"}), "ERROR: --ped-depth x : Pedigree depth invalid."},
        {with(geno, {"--debug", "1x"}), "ERROR: --debug 1x : invalid debug level."},
    };
    // Every numeric row with the words abc, 3x, an empty word and 1e: its own text after the
    // word (the range of each row that refuses 0).
    const std::vector<std::pair<std::string, std::string>> numeric_rows = {
        {"--snpfile-header", " : invalid value or out of range; header<1"},
        {"--crm", " : invalid value or out of range; 0<crm<=1"},
        {"--cra", " : invalid value or out of range; 0<cra<=1"},
        {"--minfreq", " : invalid value or out of range; 0<maf<=0.5"},
        {"--hwe", " : invalid value or out of range; 0<hwe"},
        {"--hwep", " : invalid value or out of range; 0<hwep<1.0"},
        {"--threshold-identity", " : invalid value or out of range; 0<threshold<1"},
        {"--num-markers-identity", " : invalid value; not a number"},
        {"--number-parent-progeny-evaluations",
         " : invalid value or out of range; 0<number_parent_progeny_evaluations"},
        {"--exclusion-threshold", " : invalid value or out of range; 0<exclusion_threashold<1.0"},
        {"--exclusion_threshold_snp", " : invalid value or out of range; 0<exclusion_threashold_snp<1.0"},
    };
    std::vector<std::pair<std::vector<std::string>, std::string>> numeric_words;
    for (const auto& [option, text] : numeric_rows)
        for (const std::string word : {"abc", "3x", "", "1e"})
            numeric_words.push_back({with(geno, {option, word}), "ERROR: " + option + " " + word + text});
    for (const auto* list : {&no_name, &not_numbers, &std::as_const(numeric_words)})
        for (const auto& [args, line] : *list) {
            std::string what;
            for (const std::string& a : args) what += " \"" + a + "\"";
            cases.push_back({what, nothing, args, 1, {line}, true});
        }
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.what);
        enter_case_folder("case" + std::to_string(k));
        c.setup();
        const std::map<std::string, std::string> before = folder();
        const kx::test::ZetqonRun r = run_zetqon(c.args);
        EXPECT_EQ(r.status, c.status) << r.out;
        for (const std::string& line : c.lines) EXPECT_TRUE(has_line(r.out, line)) << line << "\n" << r.out;
        for (const std::string& line : c.absent) EXPECT_FALSE(has_line(r.out, line)) << line << "\n" << r.out;
        if (!c.matched.empty()) {
            const std::regex pattern(c.matched);
            std::istringstream lines(r.out);
            bool found = false;
            for (std::string line; std::getline(lines, line);) found = found || std::regex_match(line, pattern);
            EXPECT_TRUE(found) << c.matched << "\n" << r.out;
        }
        for (const auto& [name, text] : inputs()) EXPECT_EQ(file_text(name), text) << name;
        if (c.refused) {
            EXPECT_EQ(folder(), before);
        }
        c.after();
        kx::io::close_all();
        fs::current_path(dir_);
    }
}

/// The outputs the parsed options declare (qc_run_outputs): their names.
std::set<std::string> declared_outputs(const std::vector<std::string>& args, kx::qc::qc_context& s) {
    kx::params::set_command_args(args);
    (void)kx::test::captured([&] {
        kx::qc::qc_register_options(s);
        kx::qc::qc_get_cmdarg(s);
        kx::qc::qc_check_cmdarg(s);
    });
    std::set<std::string> v;
    for (const kx::qc::qc_run_output& o : kx::qc::qc_run_outputs(s)) v.insert(o.name);
    return v;
}

/// The names of the folder that a run made or changed.
std::set<std::string> made_since(const std::map<std::string, std::string>& before) {
    std::set<std::string> v;
    for (const auto& [name, text] : folder()) {
        const auto at = before.find(name);
        if (at == before.end() || at->second != text) v.insert(name);
    }
    return v;
}

// Each option that brings outputs, run on the fixture: the files the run made are exactly
// the outputs that the output table declares for these options (the list the checks of the
// outputs' names read), and the outputs of the option's row are among them.  Every such row
// of the option table has its case here, and so has the re-reading run.
TEST_F(QcOutputs, EachOutputOptionMakesTheDeclaredFiles) {
    using kx::qc::detail::kOptionRows;
    using kx::qc::detail::qc_output;
    const std::vector<std::string> geno = {"--snpfile", "geno.txt", "--no-save-log"};
    const auto with = [](std::vector<std::string> a, std::initializer_list<std::string> more) {
        a.insert(a.end(), more);
        return a;
    };
    // By the first spelling of the row; the files expected are named here too, by hand.
    const std::map<std::string, std::pair<std::vector<std::string>, std::set<std::string>>> cases = {
        {"--marker",
         {{"--snpfile", "geno.txt"},
          {"zetqon.log", "zetqon.status", "freqdata.count", "hwe.count", "freqdata.count.after.clean",
           "Gen_call_rate"}}},
        {"--ped",
         {with(geno, {"--pedfile", "ped.txt", "--no-save-status"}),
          {"freqdata.count", "hwe.count", "freqdata.count.after.clean", "Gen_call_rate", "Gen_conflicts",
           "qc_pedigree_loop.dot"}}},
        {"--qc",
         {with(geno, {"--pedfile", "ped.txt", "--qc", "h2gc", "--no-save-status"}),
          {"freqdata.count", "hwe.count", "freqdata.count.after.clean", "Gen_call_rate", "qc_pedigree_loop.dot",
           "h2_gc_test", "dorvikm.ord"}}},
        {"--check-identity",
         {with(geno, {"--check-identity", "--no-save-status"}),
          {"freqdata.count", "hwe.count", "freqdata.count.after.clean", "Gen_call_rate", "Identical_genotypes"}}},
        {"--save-markers-identity",
         {with(geno, {"--check-identity", "--random-markers-identity", "5", "--save-markers-identity",
                      "--no-save-status"}),
          {"freqdata.count", "hwe.count", "freqdata.count.after.clean", "Gen_call_rate", "Identical_genotypes",
           "Subset_markers_used_in_identity_checks"}}},
        {"--outcallrate",
         {with(geno, {"--outcallrate", "--no-save-status"}),
          {"freqdata.count", "hwe.count", "freqdata.count.after.clean", "Gen_call_rate", "callrate", "callrate_a"}}},
        {"--outparent_progeny",
         {with(geno, {"--pedfile", "ped.txt", "--outparent-progeny", "--no-save-status"}),
          {"freqdata.count", "hwe.count", "freqdata.count.after.clean", "Gen_call_rate", "Gen_conflicts",
           "qc_pedigree_loop.dot", "Gen_conflicts_all"}}},
        {"--out_snp_exclusion_error_rate",
         {with(geno, {"--pedfile", "ped.txt", "--out-snp-exclusion-error-rate", "--no-save-status"}),
          {"freqdata.count", "hwe.count", "freqdata.count.after.clean", "Gen_call_rate", "Gen_conflicts",
           "qc_pedigree_loop.dot", "SNP_Mendelian_error_rate"}}},
        {"--save-log",
         {{"--snpfile", "geno.txt", "--save-log", "run.log", "--no-save-status", "--maffile", "freq.txt"},
          {"run.log", "hwe.count", "freqdata.count.after.clean", "Gen_call_rate"}}},
        {"--save-status",
         {with(geno, {"--save-status", "st.txt"}),
          {"st.txt", "freqdata.count", "hwe.count", "freqdata.count.after.clean", "Gen_call_rate"}}},
        {"--save-clean",
         {with(geno, {"--mapfile", "map.txt", "--xrefid", "xref.txt", "--save-clean", "--no-save-status"}),
          {"freqdata.count", "hwe.count", "freqdata.count.after.clean", "Gen_call_rate", "geno.txt_clean",
           "geno.txt_SNPs_removed", "geno.txt_Animals_removed", "map.txt_clean", "xref.txt_clean"}}},
        {"re-reading run",
         {{"--statfile", "old.status", "--snpfile", "geno.txt", "--mapfile", "map.txt", "--save-clean"},
          {"zetqon.log", "geno.txt_clean", "geno.txt_SNPs_removed", "geno.txt_Animals_removed", "map.txt_clean"}}},
    };
    std::size_t k = 0;
    const auto run_case = [&](const std::string& what, const std::vector<std::string>& args,
                              const std::set<std::string>& expected, kx::qc::qc_context& s) {
        SCOPED_TRACE(what);
        enter_case_folder("made" + std::to_string(k++));
        write_file("freq.txt", "1 0.5\n2 0.5\n3 0.5\n4 0.5\n5 0.5\n6 0.5\n7 0.5\n8 0.5\n9 0.5\n10 0.5\n");
        // A status file for the re-reading run; the rest of that run's files go.
        ASSERT_EQ(run_zetqon({"--snpfile", "geno.txt", "--no-save-log", "--save-status", "old.status"}).status, 0);
        for (const auto& [name, text] : folder())
            if (!inputs().contains(name) && name != "freq.txt" && name != "old.status") fs::remove(name);
        const std::map<std::string, std::string> before = folder();
        const std::set<std::string> declared = declared_outputs(args, s);
        const kx::test::ZetqonRun r = run_zetqon(args);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(made_since(before), declared);
        EXPECT_EQ(declared, expected);
        kx::io::close_all();
        fs::current_path(dir_);
    };
    for (const auto& row : kOptionRows) {
        if (row.outputs.empty()) continue;
        const auto c = cases.find(std::string(row.names[0]));
        ASSERT_NE(c, cases.end()) << row.names[0] << " brings outputs: give it a case";
        kx::qc::qc_context s;
        run_case(c->first, c->second.first, c->second.second, s);
        for (std::size_t o = 0; o < kx::qc::detail::qc_output_count; ++o)
            if (row.outputs.contains(static_cast<qc_output>(o))) {
                const std::string name = kx::qc::detail::output_name(s, static_cast<qc_output>(o));
                EXPECT_TRUE(c->second.second.contains(name)) << row.names[0] << " brings " << name;
            }
    }
    const auto& reread = cases.at("re-reading run");
    kx::qc::qc_context s;
    run_case("re-reading run", reread.first, reread.second, s);
}

// A directory at the name of each output of a run that writes them all: its dry run is
// refused first, naming the output, with nothing made; then the run itself ends with
// status 1 and names the output.  A result file that cannot be created is warned of, the run
// goes on and its closing line names it; the status file likewise; the clean files and the
// identity result stop the run with their diagnosis; the log, the call-rate files, the low
// call-rate log and the solver's ordering file stop it when they are opened, with the
// channel layer's message, and no status or clean file is written after them.  Every row of
// the output table has its case.
/// A run that writes every output of the output table, on the fixture with xn.txt and pn.txt
/// (write_every_outputs_inputs).
const std::vector<std::string> every_output = {
    "--snpfile", "geno.txt", "--xrefid", "xn.txt", "--pedfile", "pn.txt", "--mapfile", "map.txt", "--qc", "crm",
    "cra", "maf", "mono", "hwe", "par", "h2gc", "--check-identity", "--random-markers-identity", "5",
    "--save-markers-identity", "--save-clean", "--outcallrate", "--outparent_progeny",
    "--out_snp_exclusion_error_rate", "--number_parent_progeny_evaluations", "1"};

/// The XrefID file and integer pedigree of every_output.
void write_every_outputs_inputs() {
    kx::test::spit("xn.txt", "1 ANIMAL01\n2 ANIMAL02\n3 ANIMAL03\n4 ANIM04\n5 ANIMAL05\n");
    kx::test::spit("pn.txt", "1 0 0\n2 0 0\n3 1 2\n4 0 0\n5 2 0\n");
}

TEST_F(QcOutputs, ADirectoryAtEachOutputsName) {
    using kx::qc::detail::qc_output;
    const std::vector<std::string>& every = every_output;
    const auto warned = [](const std::string& name, const std::string& consequence = "it is not written.") {
        return std::vector<std::string>{"   [Warning] The file \"" + name + "\" cannot be created: it is a directory; " +
                                            consequence,
                                        "ERROR: This output could not be written: \"" + name + "\""};
    };
    const auto halted = [](const std::string& diagnosis) {
        return std::vector<std::string>{diagnosis, "Program halted."};
    };
    const auto not_opened = [](const std::string& name) {
        return std::vector<std::string>{"ERROR: cannot open file \"" + name + "\" on channel", ": it is a directory\n"};
    };
    const std::string check = "Check the permission or disk space.";
    const std::string result = "the result file ";
    // The output as the dry run's refusal names it; each a part of a line of the run's screen.
    const std::map<qc_output, std::pair<std::string, std::vector<std::string>>> cases = {
        {qc_output::log, {"--save-log zetqon.log", not_opened("zetqon.log")}},
        {qc_output::status,
         {"--save-status zetqon.status",
          {"  ERROR: The file \"zetqon.status\" is not opened: it is a directory\n",
           "ERROR: This output could not be written: \"zetqon.status\""}}},
        {qc_output::clean_markers,
         {"--save-clean geno.txt_clean",
          halted("The SNP clean file \"geno.txt_clean\" cannot be opened: it is a directory.")}},
        {qc_output::removed_markers,
         {"--save-clean geno.txt_SNPs_removed",
          halted("The removed-marker report file \"geno.txt_SNPs_removed\" cannot be opened: it is a directory.")}},
        {qc_output::removed_animals,
         {"--save-clean geno.txt_Animals_removed",
          halted("The removed-animal report file \"geno.txt_Animals_removed\" cannot be opened: it is a directory.")}},
        {qc_output::clean_map,
         {"--save-clean map.txt_clean", halted("The map clean file \"map.txt_clean\" cannot be opened: it is a directory.")}},
        {qc_output::clean_xrefid,
         {"--save-clean xn.txt_clean",
          halted("The XrefID clean file \"xn.txt_clean\" cannot be opened: it is a directory.")}},
        {qc_output::identity,
         {"--check-identity Identical_genotypes",
          halted("The result file \"Identical_genotypes\" cannot be created: it is a directory.")}},
        {qc_output::identity_markers,
         {"--save-markers-identity Subset_markers_used_in_identity_checks",
          warned("Subset_markers_used_in_identity_checks")}},
        {qc_output::frequencies, {result + "freqdata.count", warned("freqdata.count")}},
        {qc_output::hwe, {result + "hwe.count", warned("hwe.count")}},
        {qc_output::recalculated_frequencies,
         {result + "freqdata.count.after.clean", warned("freqdata.count.after.clean")}},
        {qc_output::marker_call_rate, {result + "callrate", not_opened("callrate")}},
        {qc_output::animal_call_rate, {result + "callrate_a", not_opened("callrate_a")}},
        {qc_output::low_call_rate, {result + "Gen_call_rate", not_opened("Gen_call_rate")}},
        {qc_output::marker_errors, {result + "SNP_Mendelian_error_rate", warned("SNP_Mendelian_error_rate")}},
        {qc_output::conflicts, {result + "Gen_conflicts", warned("Gen_conflicts")}},
        {qc_output::all_conflicts, {result + "Gen_conflicts_all", warned("Gen_conflicts_all")}},
        {qc_output::h2gc, {result + "h2_gc_test", warned("h2_gc_test")}},
        {qc_output::ordering, {"the ordering file dorvikm.ord", not_opened("dorvikm.ord")}},
        {qc_output::loop_picture,
         {"the pedigree-loop file qc_pedigree_loop.dot", warned("qc_pedigree_loop.dot", "no picture of the loops.")}},
    };
    std::vector<std::string> dry_every = every;
    dry_every.push_back("--dry-run");
    for (const kx::qc::detail::qc_output_row& row : kx::qc::detail::kOutputRows) {
        const auto c = cases.find(row.id);
        ASSERT_NE(c, cases.end()) << row.role << ": give the output a case";
        enter_case_folder("dir" + std::to_string(static_cast<int>(row.id)));
        write_every_outputs_inputs();
        kx::qc::qc_context s;
        const std::set<std::string> declared = declared_outputs(every, s);
        const std::string name = kx::qc::detail::output_name(s, row.id);
        SCOPED_TRACE(name);
        EXPECT_TRUE(declared.contains(name));
        fs::create_directory(name);
        const std::map<std::string, std::string> before = folder();
        const kx::test::ZetqonRun dry = run_zetqon(dry_every);
        EXPECT_EQ(dry.status, 1) << dry.out;
        const std::string refusal = "ERROR: " + c->second.first + " : it is a directory; the run could not write this output.";
        EXPECT_TRUE(has_line(dry.out, refusal)) << refusal << "\n" << dry.out;
        EXPECT_EQ(dry.out.find("(Dry run)"), std::string::npos) << dry.out;  // refused before its steps
        EXPECT_EQ(folder(), before);
        kx::io::close_all();
        const kx::test::ZetqonRun r = run_zetqon(every);
        EXPECT_EQ(r.status, 1) << r.out;
        for (const std::string& part : c->second.second)
            EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
        EXPECT_EQ(r.out.find("contact the developer"), std::string::npos) << r.out;
        if (c->second.second.front().starts_with("ERROR: cannot open file")) {  // stopped there
            EXPECT_FALSE(fs::exists("zetqon.status"));
            EXPECT_FALSE(fs::exists("geno.txt_clean"));
        }
        EXPECT_TRUE(fs::is_directory(name));
        kx::io::close_all();
        fs::current_path(dir_);
    }
}

/// The names in the folder that are the writer's temporaries (or the channel layer's
/// scratch files), as the writer's header tells them.
std::vector<std::string> partial_files() {
    std::vector<std::string> v;
    for (const fs::directory_entry& e : fs::directory_iterator("."))
        if (kx::io::is_temporary_name(e.path().filename().string())) v.push_back(e.path().filename());
    return v;
}

// A run ended by SIGINT, SIGTERM, SIGHUP, SIGQUIT or SIGPIPE while it writes its outputs:
// the built program is started, stopped by the signal as soon as one of its temporaries is
// there, and must end by that signal (a shell's 128 + n) with no temporary left and the
// older outputs whole.
// A hard link to an input at the name of each output of a run that writes them all: an output
// its step opens in place (the log, line by line; the solver's ordering file, read and
// written) would change the input, and the run and its dry run refuse it before anything is
// written, naming the input; an output written whole replaces the name, not the input, and
// the run goes as without the link.  So the checks take each output as its step opens it.
// Every row of the output table has its case.
// An output whose open fails and that the run reports by a status of its own (the status file,
// the clean files, a result file warned of, the identity result): the run's message names it
// and gives the reason, the one its dry run gives.  A directory at the name, a link at the
// name into a folder that does not exist, and a name in a folder that does not exist (where
// the options give the name).
TEST_F(QcOutputs, AnOutputThatCannotBeOpenedIsReportedWithItsReason) {
    struct Output {
        std::string role;
        bool fixed_name;  // one name whatever the case: no name in a missing folder
        std::function<std::string(const std::string&)> name;  // the output's name with the case's tail
        std::function<std::vector<std::string>(const std::string&)> args;  // the run with that tail
        std::function<std::string(const std::string& name, const std::string& why)> said;
    };
    const auto clean = [](const std::string& what) {
        return [what](const std::string& name, const std::string& why) {
            return "The " + what + " \"" + name + "\" cannot be opened: " + why + ".";
        };
    };
    const std::vector<Output> outputs = {
        {"--save-status", false, [](const std::string& t) { return "st" + t; },
         [](const std::string& t) { return std::vector<std::string>{"--snpfile", "geno.txt", "--save-status", "st" + t}; },
         [](const std::string& name, const std::string& why) {
             return "  ERROR: The file \"" + name + "\" is not opened: " + why;
         }},
        {"--save-clean", false, [](const std::string& t) { return "geno.txt" + t; },
         [](const std::string& t) { return std::vector<std::string>{"--snpfile", "geno.txt", "--save-clean", t}; },
         clean("SNP clean file")},
        {"--save-clean", false, [](const std::string& t) { return "geno.txt" + t + ".gz"; },
         [](const std::string& t) { return std::vector<std::string>{"--snpfile", "geno.txt.gz", "--save-clean", t}; },
         clean("SNP clean file")},
        {"--save-clean", false, [](const std::string& t) { return "map.txt" + t; },
         [](const std::string& t) {
             return std::vector<std::string>{"--snpfile", "geno.txt", "--mapfile", "map.txt", "--save-clean", t};
         },
         clean("map clean file")},
        {"the result file", true, [](const std::string&) { return std::string("hwe.count"); },
         [](const std::string&) { return std::vector<std::string>{"--snpfile", "geno.txt"}; },
         [](const std::string& name, const std::string& why) {
             return "   [Warning] The file \"" + name + "\" cannot be created: " + why + "; it is not written.";
         }},
        {"--check-identity", true, [](const std::string&) { return std::string("Identical_genotypes"); },
         [](const std::string&) { return std::vector<std::string>{"--snpfile", "geno.txt", "--check-identity"}; },
         [](const std::string& name, const std::string& why) {
             return "The result file \"" + name + "\" cannot be created: " + why + ".";
         }},
    };
    enum class Kind { directory, link_into_missing_folder, in_missing_folder };
    int folder_number = 0;
    for (const Output& o : outputs)
        for (const Kind kind : {Kind::directory, Kind::link_into_missing_folder, Kind::in_missing_folder}) {
            if (kind == Kind::in_missing_folder && o.fixed_name) continue;
            const std::string tail = kind == Kind::directory                  ? "_dir"
                                     : kind == Kind::link_into_missing_folder ? "_link"
                                                                              : "_nodir/x";
            const std::string name = o.name(tail);
            SCOPED_TRACE(name);
            enter_case_folder("open" + std::to_string(folder_number++));
            kx::test::write_gzip_file("geno.txt.gz", inputs().at("geno.txt"));
            std::string why;
            if (kind == Kind::directory) {
                fs::create_directory(name);
                why = "it is a directory";
            } else if (kind == Kind::link_into_missing_folder) {
                fs::create_symlink("nodir/target", name);
                why = "its folder \"nodir\" does not exist";
            } else {
                const std::string missing = name.substr(0, name.find('/'));
                why = "its folder \"" + missing + "\" does not exist";
                // The clean marker file of the same suffix, written before the map's, has its folder.
                if (missing != "geno.txt_nodir") fs::create_directory("geno.txt_nodir");
            }
            std::vector<std::string> args = o.args(tail);
            args.push_back("--no-save-log");
            const kx::test::ZetqonRun r = run_zetqon(args);
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_TRUE(has_line(r.out, o.said(name, why))) << o.said(name, why) << "\n" << r.out;
            for (const auto& [file, text] : inputs()) EXPECT_EQ(file_text(file), text) << file;
            args.push_back("--dry-run");
            const kx::test::ZetqonRun d = run_zetqon(args);
            const std::string refusal = "ERROR: " + o.role + " " + name + " : " + why + "; the run could not write this output.";
            EXPECT_TRUE(has_line(d.out, refusal)) << refusal << "\n" << d.out;
            kx::io::close_all();
            fs::current_path(dir_);
        }
}

// The built program with few descriptors, from the fewest it starts with up: a run that
// cannot open a file stops naming the file with the system's reason, "Too many open files",
// and loses nothing (its inputs as they were, no temporary left, every output it leaves as the
// run without the limit writes it); with enough, it runs as without the limit.  A checking run
// with every step and its log, a run on a status file and one on a gzip marker file.
TEST_F(QcOutputs, FewDescriptorsNameTheFileAndTheReasonAndLoseNothing) {
    if (!fs::exists(std::string(KX_BINARY_DIR) + "/zetqon")) GTEST_SKIP() << "zetqon not built";
    if (!kx::test::descriptor_limits_testable()) GTEST_SKIP() << "the sanitizers need descriptors of their own";
    const std::vector<std::vector<std::string>> runs = {
        {"--snpfile", "geno.txt", "--xrefid", "xn.txt", "--pedfile", "pn.txt", "--mapfile", "map.txt", "--qc", "crm",
         "cra", "maf", "mono", "hwe", "par", "h2gc", "--check-identity", "--save-clean", "--outcallrate",
         "--save-status", "st.txt"},
        {"--statfile", "st0.txt", "--snpfile", "geno.txt", "--mapfile", "map.txt", "--xrefid", "xref.txt",
         "--save-clean", "--no-save-log"},
        {"--snpfile", "geno.txt.gz", "--mapfile", "map.txt", "--save-clean", "--no-save-log"},
    };
    // The case's inputs: the fixture's, the integer pedigree, a status file and the gzip marker file.
    const auto write_inputs = [] {
        write_every_outputs_inputs();
        kx::test::write_gzip_file("geno.txt.gz", inputs().at("geno.txt"));
        ASSERT_EQ(run_zetqon({"--snpfile", "geno.txt", "--save-status", "st0.txt", "--no-save-log"}).status, 0);
        for (const char* f : {"freqdata.count", "hwe.count", "freqdata.count.after.clean", "Gen_call_rate"})
            fs::remove(f);
    };
    // Without the date line of the status file.
    const auto undated = [](const std::string& text) {
        return std::regex_replace(text, std::regex("\n# [A-Z][a-z]{2} [0-9]+, [0-9]{4} [0-9:]+\n"), "\n");
    };
    int case_number = 0;
    for (const std::vector<std::string>& args : runs) {
        SCOPED_TRACE(args[1]);
        enter_case_folder("limit" + std::to_string(case_number++));
        write_inputs();
        const std::map<std::string, std::string> given = folder();
        const kx::test::ZetqonRun whole = kx::test::spawn_zetqon_with_open_files(args, 1024);
        ASSERT_EQ(whole.status, 0) << whole.out;
        const std::map<std::string, std::string> written = folder();
        int failed = 0;
        for (rlim_t limit = 4; limit <= 14; ++limit) {
            SCOPED_TRACE("descriptors: " + std::to_string(limit));
            enter_case_folder("limit" + std::to_string(case_number++));
            write_inputs();
            const std::map<std::string, std::string> before = folder();
            const kx::test::ZetqonRun r = kx::test::spawn_zetqon_with_open_files(args, limit);
            for (const auto& [name, text] : folder()) {
                EXPECT_FALSE(kx::io::is_temporary_name(name)) << name;
                if (name == "spawn.out") continue;
                if (given.contains(name)) {
                    EXPECT_EQ(text, before.at(name)) << name;  // an input
                } else if (name != "zetqon.log") {
                    ASSERT_TRUE(written.contains(name)) << name;
                    EXPECT_EQ(undated(text), undated(written.at(name))) << name;  // whole, or not there
                }
            }
            if (r.status == 0) continue;
            ++failed;
            EXPECT_EQ(r.status, 1) << r.out;
            // A line gives the reason and names a file of the run.
            bool named = false;
            std::istringstream lines(r.out);
            for (std::string line; std::getline(lines, line);) {
                if (line.find("Too many open files") == std::string::npos) continue;
                for (const auto& [name, text] : written)
                    if (name != "spawn.out" && (line.find("\"" + name + "\"") != std::string::npos ||
                                                line.find("= " + name + ":") != std::string::npos))
                        named = true;
            }
            EXPECT_TRUE(named) << r.out;
        }
        EXPECT_GT(failed, 0);
        fs::current_path(dir_);
    }
}

TEST_F(QcOutputs, AHardLinkToAnInputAtEachOutputsName) {
    using kx::qc::detail::qc_output;
    const std::set<qc_output> in_place = {qc_output::log, qc_output::ordering};
    enter_case_folder("unlinked");
    write_every_outputs_inputs();
    ASSERT_EQ(run_zetqon(every_output).status, 0);
    kx::io::close_all();
    std::vector<std::string> dry_every = every_output;
    dry_every.push_back("--dry-run");
    for (const kx::qc::detail::qc_output_row& row : kx::qc::detail::kOutputRows) {
        enter_case_folder("link" + std::to_string(static_cast<int>(row.id)));
        write_every_outputs_inputs();
        kx::qc::qc_context s;
        (void)declared_outputs(every_output, s);
        const std::string name = kx::qc::detail::output_name(s, row.id);
        SCOPED_TRACE(name);
        fs::create_hard_link("map.txt", name);
        const std::map<std::string, std::string> before = folder();
        const std::string refusal = "ERROR: " + std::string(row.role) + " " + name +
                                    " : Same file as the input of --mapfile map.txt; an output must not replace an input.";
        for (const bool dry : {true, false}) {
            SCOPED_TRACE(dry ? "dry run" : "run");
            const kx::test::ZetqonRun r = run_zetqon(dry ? dry_every : every_output);
            kx::io::close_all();
            EXPECT_EQ(file_text("map.txt"), inputs().at("map.txt"));
            if (in_place.contains(row.id)) {
                EXPECT_EQ(r.status, 1) << r.out;
                EXPECT_TRUE(has_line(r.out, refusal)) << refusal << "\n" << r.out;
                EXPECT_EQ(folder(), before);
            } else {
                EXPECT_EQ(r.status, 0) << r.out;
                EXPECT_EQ(r.out.find("Same file as the input"), std::string::npos) << r.out;
            }
        }
        if (!in_place.contains(row.id)) {
            EXPECT_EQ(fs::hard_link_count("map.txt"), 1u);
            // The file as written without the link (the status file's date line aside).
            const auto undated = [&](std::string t) {
                if (row.id == qc_output::status) t.erase(t.find('\n') + 1, t.find('\n', t.find('\n') + 1) - t.find('\n'));
                return t;
            };
            EXPECT_EQ(undated(file_text(name)), undated(kx::test::slurp(dir_ / "unlinked" / name)));
        }
        fs::current_path(dir_);
    }
}

TEST_F(QcOutputs, ASignalLeavesNoPartialFile) {
    const std::string exe = std::string(KX_BINARY_DIR) + "/zetqon";
    if (!fs::exists(exe)) GTEST_SKIP() << "zetqon not built";
    // 1,500 animals on 12,000 markers: the clean marker file is 18 MB, long enough to write
    // that a temporary is seen before the run ends.
    {
        std::string text;
        std::uint32_t x = 12345;
        for (int a = 1; a <= 1500; ++a) {
            text += "ANIMAL" + std::to_string(100000 + a) + " ";
            for (int j = 0; j < 12000; ++j) {
                x = x * 1664525u + 1013904223u;
                text.push_back(static_cast<char>('0' + (x >> 16) % 3));
            }
            text.push_back('\n');
        }
        write_file("big.txt", text);
    }
    struct rlimit core {};
    getrlimit(RLIMIT_CORE, &core);
    const struct rlimit no_core {0, core.rlim_max};
    setrlimit(RLIMIT_CORE, &no_core);  // SIGQUIT: no core file (the child inherits the limit)
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        SCOPED_TRACE("signal " + std::to_string(sig));
        // Older outputs, which must stay whole: either as they were or a complete new file.
        write_file("big.txt_clean", "old clean\n");
        write_file("zetqon.status", "old status\n");
        // The child starts with the signal at its default action, whatever this process has.
        sigset_t dfl;
        sigemptyset(&dfl);
        sigaddset(&dfl, sig);
        const pid_t pid =
            kx::test::start_zetqon({"--snpfile", "big.txt", "--save-clean", "--no-save-log"}, "spawn.out", &dfl);
        ASSERT_GT(pid, 0);
        int ws = 0;
        bool seen = false, ended = false;
        for (;;) {
            const pid_t w = waitpid(pid, &ws, WNOHANG);
            if (w == pid) {
                ended = true;
                break;
            }
            if (!partial_files().empty()) {
                seen = true;
                break;
            }
            usleep(200);
        }
        if (!ended) {
            kill(pid, sig);
            ASSERT_EQ(waitpid(pid, &ws, 0), pid);
        }
        ASSERT_TRUE(seen) << "the run ended before any temporary was seen: " << file_text("spawn.out");
        EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == sig) << "wait status " << ws;
        EXPECT_EQ(partial_files(), std::vector<std::string>());
        const std::string clean = file_text("big.txt_clean"), status = file_text("zetqon.status");
        EXPECT_TRUE(clean == "old clean\n" || (std::count(clean.begin(), clean.end(), '\n') == 1500 && clean.back() == '\n'))
            << clean.size();
        EXPECT_TRUE(status == "old status\n" || status.find("ANIMAL_STATUS\n") != std::string::npos);
    }
    setrlimit(RLIMIT_CORE, &core);
}

// Outputs that would lose data, with the built program: a data file's own name where the
// shell sends standard output is refused before anything is written (the screen holds the
// refusal, no other file is made, the inputs stay); named as the stream, the outputs share
// the screen's lines.
TEST_F(QcOutputs, StandardOutputSentToAnOutputsName) {
    const std::string exe = std::string(KX_BINARY_DIR) + "/zetqon";
    if (!fs::exists(exe)) GTEST_SKIP() << "zetqon not built";
    struct Case {
        std::vector<std::string> args;
        std::string screen;  // the file standard output goes to
        int status;
        std::string last;    // the screen's last line
        std::string among = "\nANIMAL_STATUS\n";  // of a sound run: a line of the output it sent to the screen
    };
    const std::vector<std::string> geno = {"--snpfile", "geno.txt", "--xrefid", "xref.txt"};
    const auto with = [](std::vector<std::string> a, std::initializer_list<std::string> more) {
        a.insert(a.end(), more);
        return a;
    };
    const std::vector<Case> cases = {
        {with(geno, {"--save-clean"}), "geno.txt_clean", 1,
         "ERROR: --save-clean geno.txt_clean : standard output goes to this file."},
        {with(geno, {"--no-save-log"}), "zetqon.status", 1,
         "ERROR: --save-status zetqon.status : standard output goes to this file."},
        {with(geno, {"--save-log", "run.log"}), "run.log", 1,
         "ERROR: --save-log run.log : standard output goes to this file."},
        {with(geno, {"--no-save-log", "--save-status", "/dev/stdout"}), "screen.txt", 0, "Done."},
        // The stream's name spelled otherwise is the stream: the log's lines among the screen's.
        {with(geno, {"--save-log", "/dev//stdout"}), "screen.txt", 0, "Done.", "\nCommand line option:\n"},
        {with(geno, {"--no-save-log", "--save-status", "/dev/./stdout"}), "screen.txt", 0, "Done."},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.screen);
        enter_case_folder("stdout" + std::to_string(k));
        const pid_t pid = kx::test::start_zetqon(c.args, c.screen);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(exit_status(pid), c.status);
        const std::string screen = file_text(c.screen);
        ASSERT_FALSE(screen.empty());
        const std::string last = screen.substr(screen.rfind('\n', screen.size() - 2) + 1);
        EXPECT_EQ(last, c.last + "\n");
        for (const auto& [name, text] : inputs()) EXPECT_EQ(file_text(name), text) << name;
        if (c.status != 0) {
            EXPECT_EQ(names_here(), inputs_and({c.screen}));
        } else {
            EXPECT_NE(screen.find(c.among), std::string::npos);  // the status or the log among the screen's lines
        }
        fs::current_path(dir_);
    }
}

// Standard output closed (a shell's ">&-"): an output named as that stream, or linked to its
// name, is refused before anything is written, a dry run fails on its lines, and the stop's
// message, which standard output cannot take, is on standard error.
TEST_F(QcOutputs, AStopWithStandardOutputClosedIsOnStandardError) {
    const std::string exe = std::string(KX_BINARY_DIR) + "/zetqon";
    if (!fs::exists(exe)) GTEST_SKIP() << "zetqon not built";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<std::string> geno = {"--snpfile", "geno.txt", "--xrefid", "xref.txt"};
    const auto with = [](std::vector<std::string> a, std::initializer_list<std::string> more) {
        a.insert(a.end(), more);
        return a;
    };
    const std::vector<Case> cases = {
        {with(geno, {"--save-log", "/dev/stdout"}),
         "ERROR: --save-log /dev/stdout : standard output is not open for writing."},
        {with(geno, {"--no-save-log", "--save-status", "/dev/stdout"}),
         "ERROR: --save-status /dev/stdout : standard output is not open for writing."},
        {with(geno, {"--no-save-log", "--save-status", "screen.lnk"}),
         "ERROR: --save-status screen.lnk : standard output is not open for writing."},
        // A dry run writes only to standard output: it ends as the run does when that cannot be
        // written, never with status 0.
        {with(geno, {"--dry-run"}), " ERROR: write failed on channel 6 (standard output): Bad file descriptor"},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.message);
        enter_case_folder("closed" + std::to_string(k));
        fs::create_symlink("/dev/stdout", "screen.lnk");
        const pid_t pid = kx::test::start_zetqon(c.args, "", nullptr, "err.txt");
        ASSERT_GT(pid, 0);
        EXPECT_EQ(exit_status(pid), 1);
        EXPECT_EQ(file_text("err.txt"), c.message + "\n");
        for (const auto& [name, text] : inputs()) EXPECT_EQ(file_text(name), text) << name;
        EXPECT_EQ(names_here(), inputs_and({"err.txt", "screen.lnk"}));
        fs::current_path(dir_);
    }
}

// Help and the version line are orderly ends like a run's: what they write must reach standard
// output, or the program ends with status 1 and the system's reason on standard error.
TEST_F(QcOutputs, HelpAndVersionAreCheckedAtTheirEnd) {
    const std::string exe = std::string(KX_BINARY_DIR) + "/zetqon";
    if (!fs::exists(exe)) GTEST_SKIP() << "zetqon not built";
    const struct {
        const char* out;  // standard output: "" closed
        int status;
        std::string err;
    } outs[] = {
        {"", 1, " ERROR: write failed on channel 6 (standard output): Bad file descriptor\n"},
        {"/dev/full", 1, " ERROR: write failed on channel 6 (standard output): No space left on device\n"},
        {"screen.txt", 0, ""},
    };
    int k = 0;
    for (const char* option : {"--help", "--long-help", "--version"}) {
        for (const auto& o : outs) {
            SCOPED_TRACE(std::string(option) + " to \"" + o.out + "\"");
            enter_case_folder("end" + std::to_string(k++));
            const pid_t pid = kx::test::start_zetqon({option}, o.out, nullptr, "err.txt");
            ASSERT_GT(pid, 0);
            EXPECT_EQ(exit_status(pid), o.status);
            EXPECT_EQ(file_text("err.txt"), o.err);
            if (o.status == 0) {
                EXPECT_FALSE(file_text("screen.txt").empty());
            }
            fs::current_path(dir_);
        }
    }
}

// A rerun replaces each output whole and keeps the permission bits an analyst gave it (a
// status file kept private, a clean file for the group); a new file gets the umask's mode.
TEST_F(QcOutputs, ARerunKeepsEachOutputsPermissionBits) {
    for (const auto& [name, text] : inputs()) write_file(name, text);
    const std::vector<std::string> args = {"--snpfile", "geno.txt", "--xrefid", "xref.txt", "--save-clean"};
    ASSERT_EQ(run_zetqon(args).status, 0);
    const std::map<std::string, mode_t> modes = {
        {"zetqon.status", 0600}, {"freqdata.count", 0600}, {"geno.txt_clean", 0640}, {"zetqon.log", 0640}};
    for (const auto& [name, mode] : modes) ASSERT_EQ(::chmod(name.c_str(), mode), 0) << name;
    fs::remove("hwe.count");
    const std::map<std::string, std::string> earlier = folder();
    ASSERT_EQ(run_zetqon(args).status, 0);
    const mode_t mask = ::umask(022);
    ::umask(mask);
    for (const auto& [name, text] : earlier) {
        struct stat st;
        ASSERT_EQ(::stat(name.c_str(), &st), 0) << name;
        const auto it = modes.find(name);
        if (it != modes.end()) {
            EXPECT_EQ(st.st_mode & 07777, it->second) << name;
        }
    }
    struct stat st;
    ASSERT_EQ(::stat("hwe.count", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
}

}  // namespace
