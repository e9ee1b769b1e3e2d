// Whole-program runs of kalderix: every output appears whole or not at all.  A run that
// stops keeps the earlier files it had not finished; a run killed by SIGTERM at any moment
// leaves each output absent, as it was, or as a complete run writes it, and no temporary;
// scratch names planted in the temporary folder cannot stop a run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/fixtures/kalderix_case.hpp"
#include "app/fixtures/run_files.hpp"
#include "common/kx_test.hpp"
#include "common/descriptor_limit.hpp"
#include "util/atomic_file.hpp"

extern char** environ;

namespace fs = std::filesystem;
using kx::test::app::contains_line;
using kx::test::app::lines_of;
using kx::test::app::slurp;
using kx::test::app::spit;

namespace {

const std::string kBinary = std::string(KX_BINARY_DIR) + "/kalderix";
const fs::path kExamples = fs::path(KX_SOURCE_DIR) / "examples";

#define KX_NEED_BINARY() \
    if (!fs::exists(kBinary)) GTEST_SKIP() << "kalderix is not built"

// Every output of a run on the examples and on the generated case.
const std::vector<std::string> kOutputs = {
    "solutions_timepoints",         "solutions_cumulative",         "solutions_user",
    "solutions_timepoints_funcebv", "solutions_cumulative_funcebv", "solutions_user_funcebv",
    "daily_variances_2_3_4",        "daily_h2_2_3_4",               "daily_variances_group_2_3_4",
    "daily_h2_group_2_3_4",         "daily_variances_5_6_7",        "daily_h2_5_6_7",
    "daily_variances_group_5_6_7",  "daily_h2_group_5_6_7"};

std::vector<std::string> temporaries_in(const fs::path& dir) {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(dir))
        if (kx::io::is_temporary_name(e.path().filename().string())) v.push_back(e.path().filename().string());
    return v;
}

// A copy of a case in a folder of its own, with a temporary folder (TMPPATH) inside it.
// When deep, the copy is in a chain of folders below it whose absolute name is past the
// system's limit, and the test's working folder is that folder (dir is "." then) until the
// copy goes: the test and the run name every file there by a short relative name.
struct Folder {
    fs::path top, dir, was;
    std::optional<kx::test::DeepFolder> deep;
    explicit Folder(const fs::path& from, bool deep_folder = false) {
        static std::atomic<int> seq{0};
        top = fs::temp_directory_path() /
              ("kx_app_outputs_" + std::to_string(::getpid()) + "_" + std::to_string(seq++));
        fs::remove_all(top);
        fs::create_directories(top);
        fs::create_directories(tmp());
        dir = top;
        if (deep_folder) {
            was = fs::current_path();
            fs::current_path(top);
            deep.emplace(21);
            dir = ".";
        }
        for (const auto& e : fs::directory_iterator(from))
            if (e.is_regular_file()) fs::copy_file(e.path(), dir / e.path().filename());
    }
    ~Folder() {
        if (deep) {
            deep.reset();
            fs::current_path(was);
        }
        fs::remove_all(top);
    }
    fs::path tmp() const { return top / "tmp"; }
    std::string file(const std::string& name) const { return slurp(dir / name); }
};

// The user a test runs kalderix as where the tests run as root (who may read any file).
constexpr uid_t kNobody = 65534;

// kalderix started in f with its output in f/run.out; its process number.  The command
// runs through the shell when shell is given (its text, "$KX" standing for the program),
// as the user (and group) `as` when it is not 0.
pid_t start(const Folder& f, const std::string& shell = {}, uid_t as = 0) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("TMPPATH=", 0) != 0) env.emplace_back(*e);
    env.push_back("TMPPATH=" + f.tmp().string());
    env.push_back("KX=" + kBinary);
    env.push_back("OMP_NUM_THREADS=3");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = shell.empty() ? kBinary : std::string("/bin/sh"), par = "kalderix.par", c = "-c", text = shell;
    std::vector<char*> argv = shell.empty() ? std::vector<char*>{exe.data(), par.data(), nullptr}
                                            : std::vector<char*>{exe.data(), c.data(), text.data(), nullptr};
    const std::string dir = f.dir.string(), out = (f.dir / "run.out").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
        ::close_range(3, ~0U, 0);  // the run holds standard input, output and error only, as from a shell
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (as != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(as) != 0 || ::setuid(as) != 0)) ::_exit(127);
        ::execve(exe.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

int wait_for(pid_t pid) {
    int ws = 0;
    while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    return ws;
}

int exit_code(int ws) { return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1; }

// The wait status of a run that should end within a minute; one that does not is killed.
int wait_a_minute(pid_t pid) {
    int ws = 0;
    for (int i = 0; i < 600; ++i) {
        if (::waitpid(pid, &ws, WNOHANG) == pid) return ws;
        ::usleep(100000);
    }
    ::kill(pid, SIGKILL);
    ws = wait_for(pid);
    ADD_FAILURE() << "the run did not end within a minute";
    return ws;
}

// What a folder holds, name by name: the kind of each entry and, for a regular file, its
// bytes, mode and inode; for a symbolic link, its target (not followed: a link to
// /dev/stdout leads to the test's own output).
struct Held {
    fs::file_type type = fs::file_type::none;
    std::string text;
    mode_t mode = 0;
    ino_t ino = 0;
};
using Snapshot = std::map<std::string, Held>;

Snapshot snapshot(const fs::path& dir) {
    Snapshot m;
    for (const auto& e : fs::directory_iterator(dir)) {
        Held& h = m[e.path().filename().string()];
        h.type = e.symlink_status().type();
        if (h.type == fs::file_type::symlink) h.text = fs::read_symlink(e.path()).string();
        if (h.type != fs::file_type::regular) continue;
        h.text = slurp(e.path());
        struct stat st;
        if (::lstat(e.path().c_str(), &st) == 0) {
            h.mode = st.st_mode & 07777;
            h.ino = st.st_ino;
        }
    }
    return m;
}

// Runs the shell commands setup in f (none when empty); what the folder then holds.
Snapshot set_up(const Folder& f, const std::string& setup) {
    if (!setup.empty()) {
        EXPECT_EQ(exit_code(wait_for(start(f, setup))), 0) << setup << ": " << f.file("run.out");
    }
    return snapshot(f.dir);
}

// Every name of before is as it was (bytes and mode), and nothing is there that was not,
// but the names of `besides`; the temporary folder is empty.
void expect_nothing_made(const Folder& f, const Snapshot& before, const std::set<std::string>& besides) {
    const Snapshot now = snapshot(f.dir);
    for (const auto& [name, was] : before) {
        if (besides.count(name)) continue;
        const auto it = now.find(name);
        if (it == now.end()) {
            ADD_FAILURE() << name << " went";
            continue;
        }
        EXPECT_EQ(it->second.type, was.type) << name;
        EXPECT_TRUE(it->second.text == was.text) << name << " changed";
        EXPECT_EQ(it->second.mode, was.mode) << name;
    }
    for (const auto& [name, held] : now) EXPECT_TRUE(before.count(name) || besides.count(name)) << name << " was made";
    EXPECT_TRUE(fs::is_empty(f.tmp()));
}

// Gives dir and everything in it to the user and group uid (links themselves).
void own_to(const fs::path& dir, uid_t uid) {
    ASSERT_EQ(::lchown(dir.c_str(), uid, uid), 0);
    for (const auto& e : fs::recursive_directory_iterator(dir)) ASSERT_EQ(::lchown(e.path().c_str(), uid, uid), 0);
}

}  // namespace

TEST(KalderixOutputs, AStoppedRunKeepsTheTraitGroupFilesOfTheEarlierRun) {
    KX_NEED_BINARY();
    Folder f(kExamples);
    ASSERT_EQ(exit_code(wait_for(start(f))), 0) << f.file("run.out");
    std::map<std::string, std::string> earlier;
    for (const std::string& o : kOutputs) earlier[o] = f.file(o);
    // The first animal solution (trait 1, effect 2, level 1) too wide for the EBV field.
    auto lines = lines_of(f.file("solutions"));
    bool set = false;
    for (std::string& l : lines)
        if (!set && l.rfind("1 2 1 ", 0) == 0) {
            l = l.substr(0, l.rfind(' ')) + " 1.0e14";
            set = true;
        }
    ASSERT_TRUE(set);
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    spit(f.dir / "solutions", text);
    EXPECT_EQ(exit_code(wait_for(start(f))), 1);
    const std::string out = f.file("run.out");
    EXPECT_TRUE(contains_line(out, "ERROR: file solutions_timepoints, line 1: the EBV \"********************\" is not "
                                   "a number (too wide for its field?)"))
        << out;
    // The trait-group files, not finished, are those of the earlier run, byte for byte; the
    // EBV files were closed before the stop and hold this run's lines.
    for (const char* g : {"solutions_timepoints_funcebv", "solutions_cumulative_funcebv", "solutions_user_funcebv"})
        EXPECT_TRUE(f.file(g) == earlier[g]) << g;
    EXPECT_NE(f.file("solutions_timepoints"), earlier["solutions_timepoints"]);
    EXPECT_NE(f.file("solutions_timepoints").find("********************"), std::string::npos);
    EXPECT_EQ(temporaries_in(f.dir), std::vector<std::string>());
    EXPECT_EQ(temporaries_in(f.tmp()), std::vector<std::string>());
}

TEST(KalderixOutputs, AKilledRunLeavesEachOutputWholeOrAsItWas) {
    KX_NEED_BINARY();
    // The generated case (18,000 animals, all options): a complete run first.
    const fs::path gen = fs::temp_directory_path() / ("kx_app_outputs_case_" + std::to_string(::getpid()));
    kx::test::app::write_kalderix_case(gen.string(), 18000);
    std::map<std::string, std::string> complete;
    {
        Folder f(gen);
        ASSERT_EQ(exit_code(wait_for(start(f))), 0) << f.file("run.out");
        for (const std::string& o : kOutputs) {
            complete[o] = f.file(o);
            ASSERT_FALSE(complete[o].empty()) << o;
        }
    }
    // Killed at eight moments: when the k-th temporary of the run is first seen; every other
    // run with older files of every output name in place.
    for (int k = 1; k <= 8; ++k) {
        SCOPED_TRACE("at the temporary " + std::to_string(k));
        Folder f(gen);
        const bool older = k % 2 == 0;
        if (older)
            for (const std::string& o : kOutputs) spit(f.dir / o, "an older " + o + "\n");
        const pid_t pid = start(f);
        ASSERT_GT(pid, 0);
        std::set<std::string> seen;
        int ws = 0;
        bool ended = false;
        while (static_cast<int>(seen.size()) < k) {
            if (::waitpid(pid, &ws, WNOHANG) == pid) {
                ended = true;
                break;
            }
            for (const fs::path& d : {f.dir, f.tmp()})
                for (const std::string& t : temporaries_in(d)) seen.insert(t);
            ::usleep(100);
        }
        if (!ended) {
            ::kill(pid, SIGTERM);
            ws = wait_for(pid);
        }
        EXPECT_TRUE((WIFSIGNALED(ws) && WTERMSIG(ws) == SIGTERM) || exit_code(ws) == 0) << "wait status " << ws;
        for (const std::string& o : kOutputs) {
            if (!fs::exists(f.dir / o)) {
                EXPECT_FALSE(older) << o << " went";
                continue;
            }
            const std::string now = f.file(o);
            EXPECT_TRUE(now == complete[o] || (older && now == "an older " + o + "\n"))
                << o << ": " << now.size() << " bytes, neither complete nor as it was";
        }
        EXPECT_EQ(temporaries_in(f.dir), std::vector<std::string>());
        EXPECT_EQ(temporaries_in(f.tmp()), std::vector<std::string>());
    }
    fs::remove_all(gen);
}

TEST(KalderixOutputs, ScratchNamesPlantedInTheTemporaryFolderDoNotStopARun) {
    KX_NEED_BINARY();
    // Links named as the scratch files once were (process, channel, count), made by the
    // shell that then becomes kalderix, to the parameter file: the run ends normally, the
    // links and the parameter file stay as they were.
    Folder f(kExamples);
    const std::string par = f.file("kalderix.par");
    const pid_t pid = start(f,
                            "for u in 10 11 12 13 14 15; do for n in 1 2 3; do "
                            "ln -s \"$PWD/kalderix.par\" \"$TMPPATH/kx_scratch_$$_${u}_${n}\"; done; done; "
                            "exec \"$KX\" kalderix.par");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(exit_code(wait_for(pid)), 0) << f.file("run.out");
    EXPECT_EQ(f.file("kalderix.par"), par);
    int links = 0;
    for (const auto& e : fs::directory_iterator(f.tmp())) {
        EXPECT_TRUE(fs::is_symlink(e.symlink_status())) << e.path();
        ++links;
    }
    EXPECT_EQ(links, 18);
    for (const std::string& o : kOutputs) EXPECT_TRUE(fs::exists(f.dir / o)) << o;
}

TEST(KalderixOutputs, AnOutputThatWouldLoseDataIsRefusedBeforeTheRunWritesIt) {
    KX_NEED_BINARY();
    // Each case sets names up in a copy of the examples (setup), then runs kalderix through
    // the shell (run): the run ends with status 1 and the case's message within a minute,
    // every name the setup left as it was, and no output made: the folder then holds what
    // the setup left, run.out and what the run's shell made, nothing else (the inputs of the
    // run, also those it reads only after its first output, are all known before it).  Some
    // run in a folder whose absolute name is past the system's limit, with bare names: the
    // run holds its inputs there as anywhere else.
    struct Case {
        const char* what;
        const char* setup;    // shell commands run before ("": none)
        const char* run;      // "$KX" kalderix.par and what the shell does around it
        const char* message;  // the last line of the run's output
        const char* output;   // the file that output goes to
        bool deep = false;    // the copy of the examples in a folder past the limit
    };
    const std::vector<Case> cases = {
        {"a link to the solution file", "ln -s solutions solutions_user", "\"$KX\" kalderix.par",
         "ERROR: cannot write output file solutions_user: it is the file \"solutions\", an input of this run; an output "
         "must not replace an input", "run.out"},
        {"a link at an EBV file to the prediction-error file, read by the EBV pass",
         "ln -s pev_pec_korv solutions_timepoints", "\"$KX\" kalderix.par",
         "ERROR: cannot write output file solutions_timepoints: it is the file \"pev_pec_korv\", an input of this run; "
         "an output must not replace an input", "run.out"},
        {"a link at a daily file to the prediction-error file", "ln -s pev_pec_korv daily_h2_2_3_4",
         "\"$KX\" kalderix.par",
         "ERROR: cannot write output file daily_h2_2_3_4: it is the file \"pev_pec_korv\", an input of this run; an "
         "output must not replace an input", "run.out"},
        {"a link at a daily file to the pedigree file, open all through the run", "ln -s ped.txt daily_h2_2_3_4",
         "\"$KX\" kalderix.par",
         "ERROR: cannot write output file daily_h2_2_3_4: it is the file \"ped.txt\", an input of this run; an output "
         "must not replace an input", "run.out"},
        {"a link at a trait-group file to the parameter file, open all through the run",
         "ln -s kalderix.par solutions_user_funcebv", "\"$KX\" kalderix.par",
         "ERROR: cannot write output file solutions_user_funcebv: it is the file \"kalderix.par\", an input of this "
         "run; an output must not replace an input", "run.out"},
        {"a link to the solution file in a folder past the limit", "ln -s solutions solutions_timepoints",
         "\"$KX\" kalderix.par",
         "ERROR: cannot write output file solutions_timepoints: it is the file \"solutions\", an input of this run; "
         "an output must not replace an input", "run.out", true},
        {"a link at a trait-group daily file to the prediction-error file",
         "ln -s pev_pec_korv daily_variances_group_2_3_4", "\"$KX\" kalderix.par",
         "ERROR: cannot write output file daily_variances_group_2_3_4: it is the file \"pev_pec_korv\", an input of this "
         "run; an output must not replace an input", "run.out"},
        {"the solution file named as an EBV file",
         "mv solutions solutions_timepoints; echo \"OPTION solutionfile solutions_timepoints\" >> kalderix.par",
         "\"$KX\" kalderix.par",
         "ERROR: cannot write output file solutions_timepoints: it is an input of this run; an output must not replace "
         "an input", "run.out"},
        {"the solution file named as an EBV file in a folder past the limit",
         "mv solutions solutions_timepoints; echo \"OPTION solutionfile solutions_timepoints\" >> kalderix.par",
         "\"$KX\" kalderix.par",
         "ERROR: cannot write output file solutions_timepoints: it is an input of this run; an output must not replace "
         "an input", "run.out", true},
        {"the solution file named as an EBV file through its folder",
         "mv solutions solutions_timepoints; echo \"OPTION solutionfile ./solutions_timepoints\" >> kalderix.par",
         "\"$KX\" kalderix.par",
         "ERROR: cannot write output file solutions_timepoints: it is the file \"./solutions_timepoints\", an input of "
         "this run; an output must not replace an input", "run.out"},
        {"the prediction-error file named as an EBV file",
         "mv pev_pec_korv solutions_cumulative; echo \"OPTION pevfile solutions_cumulative\" >> kalderix.par",
         "\"$KX\" kalderix.par",
         "ERROR: cannot write output file solutions_cumulative: it is an input of this run; an output must not replace "
         "an input", "run.out"},
        {"standard output sent to a trait-group file", "", "\"$KX\" kalderix.par > solutions_timepoints_funcebv",
         "ERROR: cannot write output file solutions_timepoints_funcebv: standard output goes to this file",
         "solutions_timepoints_funcebv"},
        {"a pipe at an EBV file that the trait groups read back", "mkfifo solutions_timepoints", "\"$KX\" kalderix.par",
         "ERROR: cannot write output file solutions_timepoints: it is not a regular file, and the run reads it back",
         "run.out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder f(kExamples, c.deep);
        const Snapshot before = set_up(f, c.setup);
        EXPECT_EQ(exit_code(wait_a_minute(start(f, c.run))), 1);
        const std::vector<std::string> lines = lines_of(f.file(c.output));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.message);
        expect_nothing_made(f, before, {"run.out", c.output});
    }
}

TEST(KalderixOutputs, AStopWithStandardOutputClosedIsReportedOnStandardError) {
    KX_NEED_BINARY();
    // An EBV file linked to standard output, the run started with it closed: the log cannot
    // be written (its first block goes at the time-point tables, before any output), and the
    // stop that says so goes to standard error.  Nothing is made.
    Folder f(kExamples);
    const Snapshot before = set_up(f, "ln -s /dev/stdout solutions_user");
    EXPECT_EQ(exit_code(wait_a_minute(start(f, "\"$KX\" kalderix.par >&- 2>err.txt"))), 1);
    EXPECT_EQ(lines_of(f.file("err.txt")),
              std::vector<std::string>{" ERROR: write failed on channel 6 (standard output): Bad file descriptor"});
    EXPECT_EQ(f.file("run.out"), "");
    expect_nothing_made(f, before, {"run.out", "err.txt"});
}

TEST(KalderixOutputs, TheVersionLineIsCheckedAtItsEnd) {
    KX_NEED_BINARY();
    // "--version" is an orderly end: its line must reach standard output, or the program ends
    // with status 1 and the system's own reason on standard error.
    const struct {
        const char* to;
        const char* reason;
    } cases[] = {{">&-", "Bad file descriptor"}, {">/dev/full", "No space left on device"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        Folder f(kExamples);
        EXPECT_EQ(exit_code(wait_a_minute(start(f, std::string("\"$KX\" --version ") + c.to + " 2>err.txt"))), 1);
        EXPECT_EQ(lines_of(f.file("err.txt")),
                  std::vector<std::string>{std::string(" ERROR: write failed on channel 6 (standard output): ") +
                                           c.reason});
    }
}

TEST(KalderixOutputs, AHardLinkAtAnOutputNameOrAFolderPastTheLimitChangesNoOutput) {
    KX_NEED_BINARY();
    // A file written whole replaces its name's entry, not the file behind it: a hard link at
    // an output name to an input leaves the input as it was, also an input the run still has
    // open on a channel then (the parameter file, the pedigree file, the prediction-error file
    // in the EBV pass), and the output becomes a file of its own, as a run without the link
    // writes it.  A run in a folder whose absolute name is past the system's limit, with bare
    // names, writes what it writes in a short one.
    Folder plain(kExamples);
    ASSERT_EQ(exit_code(wait_for(start(plain))), 0) << plain.file("run.out");
    struct Case {
        const char* output;
        const char* input;  // nullptr: no link
        bool deep = false;
    };
    const std::vector<Case> cases = {{"solutions_user", "solutions"},
                                     {"solutions_timepoints", "solutions"},
                                     {"daily_h2_2_3_4", "pev_pec_korv"},
                                     {"solutions_cumulative_funcebv", "lstova.tables"},
                                     {"daily_h2_2_3_4", "ped.txt"},
                                     {"solutions_timepoints_funcebv", "kalderix.par"},
                                     {"daily_variances_group_5_6_7", "kalderix.par"},
                                     {"solutions_cumulative", "pev_pec_korv"},
                                     // opened with the EBV pass, while the trait-group pass opens the input again
                                     {"solutions_user_funcebv", "pev_pec_korv"},
                                     {"", nullptr, true},
                                     {"daily_h2_group_2_3_4", "ped.txt", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE((c.input ? std::string(c.output) + " linked to " + c.input : std::string("no link")) +
                     (c.deep ? ", in a folder past the limit" : ""));
        Folder f(kExamples, c.deep);
        const std::string input = c.input ? f.file(c.input) : std::string();
        if (c.input) {
            ASSERT_EQ(::link((f.dir / c.input).c_str(), (f.dir / c.output).c_str()), 0);
        }
        EXPECT_EQ(exit_code(wait_a_minute(start(f))), 0) << f.file("run.out");
        for (const std::string& o : kOutputs) EXPECT_TRUE(f.file(o) == plain.file(o)) << o;
        if (!c.input) continue;
        EXPECT_EQ(f.file(c.input), input);
        struct stat in, out;
        ASSERT_EQ(::lstat((f.dir / c.input).c_str(), &in), 0);
        ASSERT_EQ(::lstat((f.dir / c.output).c_str(), &out), 0);
        EXPECT_EQ(in.st_nlink, 1u);
        EXPECT_TRUE(S_ISREG(out.st_mode));
        EXPECT_EQ(out.st_nlink, 1u);
        EXPECT_NE(in.st_ino, out.st_ino);
    }
}

TEST(KalderixOutputs, AFileTheTraitGroupsReadBackThatItsOwnerCannotReadIsRefusedBeforeTheRunWritesIt) {
    KX_NEED_BINARY();
    // A rerun after an earlier run, as a user other than root (who reads any file): the new
    // file keeps the mode of the one it replaces, so an EBV file that the trait groups read
    // back must let its owner read it, else the run stops before its first output, every file
    // as the earlier run left it, modes too.  A file that is not read back is replaced, keeps
    // its mode and holds what the earlier run wrote (the same inputs), as every other output.
    struct Case {
        const char* what;
        const char* setup;  // shell commands after the earlier run ("": none)
        const char* file;
        mode_t mode;
        const char* message;  // "": the run ends normally
    };
    const std::vector<Case> cases = {
        {"an EBV file no one may read", "", "solutions_timepoints", 0000,
         "ERROR: cannot write output file solutions_timepoints: its permission bits (000) would be kept and do not let "
         "the run read it back"},
        {"an EBV file its owner may only write", "", "solutions_user", 0200,
         "ERROR: cannot write output file solutions_user: its permission bits (200) would be kept and do not let the "
         "run read it back"},
        {"an EBV file only the group may read", "", "solutions_cumulative", 0040,
         "ERROR: cannot write output file solutions_cumulative: its permission bits (040) would be kept and do not let "
         "the run read it back"},
        {"a daily file no one may read", "", "daily_h2_2_3_4", 0000, ""},
        {"an EBV file no one may read, without trait groups", "sed -i /trait_group/d kalderix.par",
         "solutions_timepoints", 0000, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder f(kExamples);
        ASSERT_EQ(exit_code(wait_a_minute(start(f, std::string(c.setup) + "\n\"$KX\" kalderix.par"))), 0)
            << f.file("run.out");
        const Snapshot before = snapshot(f.dir);
        const std::string file = (f.dir / c.file).string();
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        const uid_t as = ::geteuid() == 0 ? kNobody : 0;
        if (as != 0) own_to(f.dir, as);
        const int ws = wait_a_minute(start(f, {}, as));
        ASSERT_NE(exit_code(ws), 127) << "kalderix cannot be run as user " << as;
        struct stat st;
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        ASSERT_EQ(::chmod(file.c_str(), before.at(c.file).mode), 0);  // to read it (and compare its mode)
        const std::vector<std::string> lines = lines_of(f.file("run.out"));
        ASSERT_FALSE(lines.empty());
        if (c.message[0] == '\0') {
            // Replaced (a new file), with the bytes of the earlier run's: the inputs are the same.
            EXPECT_EQ(exit_code(ws), 0) << f.file("run.out");
            EXPECT_NE(st.st_ino, before.at(c.file).ino);
        } else {
            EXPECT_EQ(exit_code(ws), 1);
            EXPECT_EQ(lines.back(), c.message);
            EXPECT_EQ(st.st_ino, before.at(c.file).ino);
        }
        expect_nothing_made(f, before, {"run.out"});
    }
}

TEST(KalderixOutputs, AFileThatCannotBeOpenedForWantOfDescriptorsStopsTheRunNamingItAndTheReason) {
    KX_NEED_BINARY();
    // At each limit on open descriptors, from the lowest at which the program starts to the
    // first at which it runs through, a run on the examples stops at the file it cannot open,
    // naming it, with the system's reason and status 1: never as a missing, empty or short
    // file.  Its inputs stay as they were and no temporary is left (an output closed before
    // the stop stays as written).  The stops that name a file by the program's own message,
    // and a file of each kind the run opens, are each met at some limit.
    if (!kx::test::descriptor_limits_testable()) GTEST_SKIP() << "the sanitizers need descriptors of their own";
    const std::vector<std::string> expected = {
        "\"ped.txt\"",  // opened with the parameter file
        "No field file found: lstova.fields: Too many open files",
        "kx_scratch_",  // the scratch stream of the filtered solutions
        "\"solutions_cumulative\"",
        "ERROR: cannot open EBV file solutions_user: Too many open files",  // read back by the trait groups
        "\"solutions_user_funcebv\"",
    };
    // The files a sound run reads and writes, one of which each stop names.
    Folder sound(kExamples);
    ASSERT_EQ(exit_code(wait_for(start(sound))), 0) << sound.file("run.out");
    std::vector<std::string> files = {"kx_scratch_"};
    for (const auto& [name, held] : snapshot(sound.dir))
        if (held.type == fs::file_type::regular && name != "run.out") files.push_back(name);
    std::set<std::string> met;
    bool through = false;
    for (int limit = 3; limit <= 64 && !through; ++limit) {
        SCOPED_TRACE("ulimit -n " + std::to_string(limit));
        Folder f(kExamples);
        const Snapshot before = snapshot(f.dir);
        const int code =
            exit_code(wait_a_minute(start(f, "ulimit -n " + std::to_string(limit) + " && exec \"$KX\" kalderix.par")));
        const std::string out = f.file("run.out");
        if (code == 127 && out.find("error while loading shared libraries") != std::string::npos) continue;
        through = code == 0;
        if (!through) {
            EXPECT_EQ(code, 1) << out;
            std::vector<std::string> lines = lines_of(out);
            while (!lines.empty() && lines.back().find_first_not_of(' ') == std::string::npos) lines.pop_back();
            ASSERT_FALSE(lines.empty());
            const std::string& stop = lines.back();
            EXPECT_TRUE(stop.ends_with(": Too many open files")) << out;
            EXPECT_TRUE(std::any_of(files.begin(), files.end(),
                                    [&](const std::string& n) { return stop.find(n) != std::string::npos; }))
                << stop;
            for (const std::string& e : expected)
                if (stop.find(e) != std::string::npos) met.insert(e);
        }
        const Snapshot now = snapshot(f.dir);
        for (const auto& [name, was] : before) {
            const auto it = now.find(name);
            EXPECT_TRUE(it != now.end() && it->second.text == was.text) << name << " changed";
        }
        EXPECT_EQ(temporaries_in(f.dir), std::vector<std::string>());
        EXPECT_TRUE(fs::is_empty(f.tmp()));
    }
    EXPECT_TRUE(through) << "no run went through";
    for (const std::string& e : expected) EXPECT_TRUE(met.count(e)) << "no stop names " << e;
}

TEST(KalderixOutputs, ARerunKeepsEachOutputsPermissionBits) {
    KX_NEED_BINARY();
    // An analyst keeps the EBVs private (600) or for the group (640); a rerun replaces the
    // files with the same bits.  A file the run makes new gets the umask's mode.
    Folder f(kExamples);
    ASSERT_EQ(exit_code(wait_for(start(f))), 0) << f.file("run.out");
    const std::map<std::string, mode_t> modes = {{"solutions_timepoints", 0600}, {"solutions_user", 0640},
                                                 {"solutions_timepoints_funcebv", 0600}, {"daily_h2_2_3_4", 0640}};
    for (const auto& [name, mode] : modes) ASSERT_EQ(::chmod((f.dir / name).c_str(), mode), 0) << name;
    fs::remove(f.dir / "solutions_cumulative");
    const mode_t mask = ::umask(022);
    ::umask(mask);
    ASSERT_EQ(exit_code(wait_for(start(f))), 0) << f.file("run.out");
    for (const std::string& o : kOutputs) {
        struct stat st;
        ASSERT_EQ(::stat((f.dir / o).c_str(), &st), 0) << o;
        const auto it = modes.find(o);
        EXPECT_EQ(st.st_mode & 07777, it != modes.end() ? it->second : (0666 & ~mask)) << o;
    }
}
