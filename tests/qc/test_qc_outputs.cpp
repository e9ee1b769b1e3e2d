// ZETQON's outputs and options under hostile cases: an output that cannot be made (a
// directory at its name) ends the run with status 1 naming it; two outputs of one run that
// name one file are refused before anything is written; a link or a directory at the name
// of the identity result; numeric option values beyond their range; a script file with
// CR LF line ends.  One table; each case runs the program in a fresh folder of its own
// within the test's scratch folder.  Besides the table: the built program ended by a signal
// while it writes leaves no temporary behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/kx_test.hpp"
#include "qc/fixtures/zetqon_run.hpp"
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

/// Every entry of the folder: a file with its bytes, a directory, or a link with its target.
std::map<std::string, std::string> folder() {
    std::map<std::string, std::string> v;
    for (const fs::directory_entry& e : fs::directory_iterator(".")) {
        const std::string name = e.path().filename().string();
        if (e.is_symlink())
            v[name] = "link to " + fs::read_symlink(e.path()).string();
        else if (e.is_directory())
            v[name] = "directory";
        else
            v[name] = file_text(name);
    }
    return v;
}

bool has_line(const std::string& out, const std::string& line) {
    return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

class QcOutputs : public kx::test::ScratchDir {};

TEST_F(QcOutputs, HostileOutputsAndOptionValues) {
    struct Case {
        std::string what;
        std::function<void()> setup;  // files of the case beside the fixture
        std::vector<std::string> args;
        int status;
        std::vector<std::string> lines;  // whole lines of the screen
        bool refused = false;            // refused before anything was written: the folder as it was
        std::function<void()> after = [] {};
    };
    const auto nothing = [] {};
    const auto mkdir = [](const char* name) { return [name] { fs::create_directory(name); }; };
    const std::vector<std::string> geno = {"--snpfile", "geno.txt", "--no-save-log"};
    const auto with = [](std::vector<std::string> a, std::initializer_list<std::string> more) {
        a.insert(a.end(), more);
        return a;
    };
    const std::string unwritten = "ERROR: This output could not be written: ";
    const std::string shared = "; two outputs must not share a file.";
    const std::vector<Case> cases = {
        // ---- a directory at the name of an output
        {"marker list at a directory",
         mkdir("Subset_markers_used_in_identity_checks"),
         with(geno, {"--check-identity", "--random-markers-identity", "5", "--save-markers-identity"}),
         1,
         {"   [Warning] The file \"Subset_markers_used_in_identity_checks\" cannot be created; it is not written.",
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
         {"The result file \"Identical_genotypes\" cannot be created.", "Program halted."},
         false,
         [] { EXPECT_TRUE(fs::is_directory("Identical_genotypes")); }},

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
        {"header lines past the integer range",
         nothing,
         with(geno, {"--snpfile-header", "99999999999"}),
         1,
         {"ERROR: --snpfile-header 99999999999 : invalid value or out of range; header<1"},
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
         {"ERROR: --random-markers-identity 3000000000 : invalid value or out of range; 0<=N"},
         true},
        {"random markers infinite",
         nothing,
         with(geno, {"--check-identity", "--random-markers-identity", "inf"}),
         1,
         {"ERROR: --random-markers-identity inf : invalid value or out of range; 0<=N"},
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
          "0<number_parent_progeny_evaluations"},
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
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.what);
        const fs::path here = dir_ / ("case" + std::to_string(k));
        fs::create_directory(here);
        fs::current_path(here);
        for (const auto& [name, text] : inputs()) write_file(name, text);
        c.setup();
        const std::map<std::string, std::string> before = folder();
        const kx::test::ZetqonRun r = run_zetqon(c.args);
        EXPECT_EQ(r.status, c.status) << r.out;
        for (const std::string& line : c.lines) EXPECT_TRUE(has_line(r.out, line)) << line << "\n" << r.out;
        for (const auto& [name, text] : inputs()) EXPECT_EQ(file_text(name), text) << name;
        if (c.refused) {
            EXPECT_EQ(folder(), before);
        }
        c.after();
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

}  // namespace
