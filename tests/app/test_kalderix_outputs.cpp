// Whole-program runs of kalderix: every output appears whole or not at all.  A run that
// stops keeps the earlier files it had not finished; a run killed by SIGTERM at any moment
// leaves each output absent, as it was, or as a complete run writes it, and no temporary;
// scratch names planted in the temporary folder cannot stop a run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/fixtures/kalderix_case.hpp"
#include "app/fixtures/run_files.hpp"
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
struct Folder {
    fs::path dir;
    explicit Folder(const fs::path& from) {
        static std::atomic<int> seq{0};
        dir = fs::temp_directory_path() / ("kx_app_outputs_" + std::to_string(::getpid()) + "_" + std::to_string(seq++));
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const auto& e : fs::directory_iterator(from))
            if (e.is_regular_file()) fs::copy_file(e.path(), dir / e.path().filename());
        fs::create_directories(dir / "tmp");
    }
    ~Folder() { fs::remove_all(dir); }
    std::string file(const std::string& name) const { return slurp(dir / name); }
};

// kalderix started in f with its output in f/run.out; its process number.  The command
// runs through the shell when shell is given (its text, "$KX" standing for the program).
pid_t start(const Folder& f, const std::string& shell = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("TMPPATH=", 0) != 0) env.emplace_back(*e);
    env.push_back("TMPPATH=" + (f.dir / "tmp").string());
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
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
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
    EXPECT_EQ(temporaries_in(f.dir / "tmp"), std::vector<std::string>());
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
            for (const fs::path& d : {f.dir, f.dir / "tmp"})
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
        EXPECT_EQ(temporaries_in(f.dir / "tmp"), std::vector<std::string>());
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
    for (const auto& e : fs::directory_iterator(f.dir / "tmp")) {
        EXPECT_TRUE(fs::is_symlink(e.symlink_status())) << e.path();
        ++links;
    }
    EXPECT_EQ(links, 18);
    for (const std::string& o : kOutputs) EXPECT_TRUE(fs::exists(f.dir / o)) << o;
}

TEST(KalderixOutputs, AnOutputThatWouldLoseDataIsRefusedBeforeTheRunWritesIt) {
    KX_NEED_BINARY();
    // Each case sets a name up in a copy of the examples, through the shell that then runs
    // kalderix: the run ends with status 1 and the case's message, within a minute, every
    // input as it was, and no output made: the folder holds the inputs, run.out and what the
    // shell made, nothing else (the check of the names comes before the first write; a name
    // that leads to a file still open is refused at its open, before any EBV line).
    struct Case {
        const char* what;
        const char* shell;    // "$KX kalderix.par" and what comes before it
        const char* message;  // the last line of the run's output
        const char* made;     // the name the shell makes ("": only links)
    };
    const std::vector<Case> cases = {
        {"a link to the solution file", "ln -s solutions solutions_user; \"$KX\" kalderix.par",
         "ERROR: cannot write output file solutions_user: it is the file \"solutions\", an input of this run; an output "
         "must not replace an input", "solutions_user"},
        {"a hard link to the solution file", "ln solutions solutions_cumulative; \"$KX\" kalderix.par",
         "ERROR: cannot write output file solutions_cumulative: it is the file \"solutions\", an input of this run; an "
         "output must not replace an input", "solutions_cumulative"},
        {"a link to the prediction-error file, open when the output is opened",
         "ln -s pev_pec_korv solutions_timepoints; \"$KX\" kalderix.par",
         " ERROR: cannot open file \"solutions_timepoints\" on channel 12: the file is already open on channel 10 "
         "(\"pev_pec_korv\")", "solutions_timepoints"},
        {"standard output sent to a trait-group file", "\"$KX\" kalderix.par > solutions_timepoints_funcebv",
         "ERROR: cannot write output file solutions_timepoints_funcebv: standard output goes to this file",
         "solutions_timepoints_funcebv"},
        {"a pipe at an EBV file that the trait groups read back", "mkfifo solutions_timepoints; \"$KX\" kalderix.par",
         "ERROR: cannot write output file solutions_timepoints: it is not a regular file, and the run reads it back",
         "solutions_timepoints"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder f(kExamples);
        std::map<std::string, std::string> inputs;
        for (const auto& e : fs::directory_iterator(f.dir))
            if (e.is_regular_file()) inputs[e.path().filename().string()] = f.file(e.path().filename().string());
        const pid_t pid = start(f, c.shell);
        ASSERT_GT(pid, 0);
        int ws = 0;
        bool ended = false;
        for (int i = 0; i < 600 && !ended; ++i) {
            ended = ::waitpid(pid, &ws, WNOHANG) == pid;
            if (!ended) ::usleep(100000);
        }
        if (!ended) {
            ::kill(pid, SIGKILL);
            ws = wait_for(pid);
            ADD_FAILURE() << "the run did not end within a minute";
        }
        EXPECT_EQ(exit_code(ws), 1);
        // The run's output: in run.out, or in the file standard output went to.
        const std::string out = f.file(f.file("run.out").empty() ? "solutions_timepoints_funcebv" : "run.out");
        const std::vector<std::string> lines = lines_of(out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.message);
        for (const auto& [name, text] : inputs) EXPECT_EQ(f.file(name), text) << name;
        for (const auto& e : fs::directory_iterator(f.dir)) {
            const std::string n = e.path().filename().string();
            EXPECT_TRUE(inputs.count(n) || n == "run.out" || n == "tmp" || n == c.made) << n << " was made";
        }
    }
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
