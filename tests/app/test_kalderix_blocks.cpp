// Whole-program runs of kalderix on a generated case larger than one block of lines and
// animals: the files do not depend on the number of threads, and a fault deep in a file
// stops the run with the message of its line, every file the run had not closed left as it
// was before the run (files closed before the stop stay as written).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/fixtures/kalderix_case.hpp"
#include "app/fixtures/run_files.hpp"
#include "util/atomic_file.hpp"

namespace fs = std::filesystem;
using kx::test::app::contains_line;
using kx::test::app::lines_of;
using kx::test::app::slurp;

namespace {

const std::string kBinary = std::string(KX_BINARY_DIR) + "/kalderix";
constexpr long kAnimals = 18000;  // more than one block of animals, lines of the solution file several blocks

void write_lines(const fs::path& p, const std::vector<std::string>& lines) {
    std::ofstream out(p, std::ios::binary);
    for (const auto& l : lines) out << l << '\n';
}

// The generated case in a unique directory, made once per process (removed at its end)
// and copied per run.
const fs::path& generated() {
    struct Dir {
        fs::path path = fs::temp_directory_path() / ("kx_app_blocks_" + std::to_string(::getpid()));
        Dir() {
            fs::remove_all(path);
            kx::test::app::write_kalderix_case(path.string(), kAnimals);
        }
        ~Dir() { fs::remove_all(path); }
    };
    static const Dir dir;
    return dir.path;
}

struct CaseRun {
    fs::path dir;
    int status = -1;
    std::string out;
    ~CaseRun() { fs::remove_all(dir); }
    std::string file(const std::string& name) const { return slurp(dir / name); }
};

// Copies the case, lets edit change it, runs kalderix on a team of threads threads.
// env: more variables for the run ("NAME=value ...").
void run(CaseRun& r, int threads, const std::function<void(const fs::path&)>& edit = {}, const std::string& env = {}) {
    static std::atomic<int> seq{0};
    r.dir = generated().string() + "_run" + std::to_string(seq++);
    fs::remove_all(r.dir);
    fs::copy(generated(), r.dir);
    if (edit) edit(r.dir);
    const std::string cmd = "cd '" + r.dir.string() + "' && " + env + " OMP_DYNAMIC=false OMP_NUM_THREADS=" +
                            std::to_string(threads) + " '" + kBinary + "' kalderix.par </dev/null 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Replaces line k (1-based) of a file.
void set_line(const fs::path& file, std::size_t k, const std::string& text) {
    auto lines = lines_of(slurp(file));
    ASSERT_LE(k, lines.size());
    lines[k - 1] = text;
    write_lines(file, lines);
}

const char* kFiles[] = {"solutions_timepoints", "solutions_cumulative", "solutions_user",
                        "solutions_timepoints_funcebv", "solutions_cumulative_funcebv", "solutions_user_funcebv",
                        "daily_variances_2_3_4", "daily_h2_group_5_6_7"};

}  // namespace

#define KX_NEED_BINARY() \
    if (!fs::exists(kBinary)) GTEST_SKIP() << "kalderix is not built"

TEST(KalderixBlocks, FilesDoNotDependOnTheThreads) {
    KX_NEED_BINARY();
    CaseRun one, three, reread;
    run(one, 1);
    run(three, 3);
    // With a file in the way of the trait-group lines made beside the EBV files, the
    // trait-group pass reads the EBV files back itself: the same files, and that file kept.
    run(reread, 3, [](const fs::path& d) { kx::test::app::spit(d / "solutions_cumulative_funcebv.part", "mine\n"); });
    ASSERT_EQ(one.status, 0) << one.out;
    ASSERT_EQ(three.status, 0) << three.out;
    ASSERT_EQ(reread.status, 0) << reread.out;
    for (const char* f : kFiles) {
        const std::string a = one.file(f);
        EXPECT_FALSE(a.empty()) << f;
        EXPECT_TRUE(a == three.file(f)) << f;
        EXPECT_TRUE(a == reread.file(f)) << f;
    }
    EXPECT_EQ(reread.file("solutions_cumulative_funcebv.part"), "mine\n");
    for (const CaseRun* r : {&one, &three})
        for (const auto& e : fs::directory_iterator(r->dir))
            EXPECT_FALSE(kx::io::is_temporary_name(e.path().string())) << e.path();
    // One line per animal and trait, and per animal and group (two groups).
    EXPECT_EQ(lines_of(one.file("solutions_timepoints")).size(), static_cast<std::size_t>(2 * kAnimals));
    EXPECT_EQ(lines_of(one.file("solutions_user_funcebv")).size(), static_cast<std::size_t>(2 * kAnimals));
}

namespace {
struct DeepFault {
    const char* name;
    std::function<void(const fs::path&)> edit;
    std::string message;    // a whole line of the log
    bool ebv_closed;        // the stop comes after the EBV pass closed the EBV files (they are
                            // whole); else they were given up (the case has none before)
};

// Sets the solution of effect 2 (the first coefficient), level `animal`, trait 1 to value.
void set_solution(const fs::path& d, long animal, const std::string& value) {
    auto lines = lines_of(slurp(d / "solutions"));
    const std::string head = "1 2 " + std::to_string(animal) + " ";
    bool done = false;
    for (auto& l : lines)
        if (l.rfind(head, 0) == 0) {
            l = head + l.substr(head.size(), l.find(' ', head.size()) - head.size()) + " " + value;
            done = true;
        }
    ASSERT_TRUE(done);
    write_lines(d / "solutions", lines);
}

// An entry of the prediction-error file spans three lines (level and 8 values, 8, 5).
constexpr std::size_t pev_line(long animal, int k) { return static_cast<std::size_t>(3 * (animal - 1) + k); }

const DeepFault kDeep[] = {
    {"unreadable solution line",
     [](const fs::path& d) { set_line(d / "solutions", 150000, "1 2 x DE100000007 0.5"); },
     "ERROR: solution file solutions, line 150000: cannot be read (trait, effect and level are integers, the "
     "solution a number)",
     false},
    {"pev entry for another level",
     [](const fs::path& d) {
         auto lines = lines_of(slurp(d / "pev_pec_korv"));
         std::string& l = lines[pev_line(17000, 1) - 1];
         ASSERT_EQ(l.rfind("17000 ", 0), 0u) << l;
         l.replace(0, 5, "17001");
         write_lines(d / "pev_pec_korv", lines);
     },
     "ERROR: prediction-error file pev_pec_korv: entry 17000 is for level 17001, expected 17000 (one entry per "
     "animal, in animal order)",
     false},
    {"pev entry with a slash",
     [](const fs::path& d) {
         auto lines = lines_of(slurp(d / "pev_pec_korv"));
         lines[pev_line(16500, 2) - 1] += " /";
         write_lines(d / "pev_pec_korv", lines);
     },
     "ERROR: prediction-error file pev_pec_korv, line " + std::to_string(pev_line(16500, 2)) +
         ": the entry of animal 16500 holds a repeat count or slash (\"/\")",
     false},
    {"EBV too wide for its field, read back",
     [](const fs::path& d) { set_solution(d, 17000, "1.0e12"); },
     "ERROR: file solutions_timepoints, line 33999: the EBV \"********************\" is not a number (too wide "
     "for its field?)",
     true},
    // The cumulated EBV (a sum over 301 days) is too wide, the time-point and user ones are not.
    {"cumulated EBV too wide for its field, read back",
     [](const fs::path& d) { set_solution(d, 12345, "3.0e9"); },
     "ERROR: file solutions_cumulative, line 24689: cannot read the EBV (a value too wide for its field?)",
     true},
    {"pev entry for another level, early",
     [](const fs::path& d) {
         auto lines = lines_of(slurp(d / "pev_pec_korv"));
         lines[pev_line(100, 1) - 1].replace(0, 3, "101");
         write_lines(d / "pev_pec_korv", lines);
     },
     "ERROR: prediction-error file pev_pec_korv: entry 100 is for level 101, expected 100 (one entry per animal, in "
     "animal order)",
     false},
};
}  // namespace

class KalderixDeepFault : public ::testing::TestWithParam<DeepFault> {};

TEST_P(KalderixDeepFault, StopsNamingTheLine) {
    KX_NEED_BINARY();
    const DeepFault& f = GetParam();
    const std::string old = "a trait-group file of an earlier run\n";
    const char* groups[] = {"solutions_timepoints_funcebv", "solutions_cumulative_funcebv", "solutions_user_funcebv"};
    // 1 and 3 threads; then 3 threads with a file in the way of the trait-group lines made
    // beside the EBV files, so that the trait-group pass reads the EBV files back itself.
    for (int threads : {1, 3, -3}) {
        CaseRun r;
        run(r, std::abs(threads), [&](const fs::path& d) {
            f.edit(d);
            for (const char* g : groups) kx::test::app::spit(d / g, old);
            if (threads < 0) kx::test::app::spit(d / "solutions_user_funcebv.part", "mine\n");
        });
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(contains_line(r.out, f.message))
            << "[" << f.message << "]\n" << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
        for (const char* e : {"solutions_timepoints", "solutions_cumulative", "solutions_user"}) {
            if (f.ebv_closed)
                EXPECT_EQ(lines_of(r.file(e)).size(), static_cast<std::size_t>(2 * kAnimals)) << e;
            else
                EXPECT_FALSE(fs::exists(r.dir / e)) << e << " was left unfinished";
        }
        for (const char* g : groups) EXPECT_EQ(r.file(g), old) << g << " was touched, " << threads << " threads";
        for (const auto& e : fs::directory_iterator(r.dir))
            EXPECT_FALSE(kx::io::is_temporary_name(e.path().string())) << e.path();
    }
}

INSTANTIATE_TEST_SUITE_P(Messages, KalderixDeepFault, ::testing::ValuesIn(kDeep), [](const auto& info) { return kx::test::app::case_name(info.param.name); });

// The original IDs are read on a thread of their own beside the animal count and the
// solution filter.  The log and the first stop must be those of the steps run one after the
// other (IDs first), and no scratch file may be left behind whichever side stops.
namespace {
struct OverlapCase {
    const char* name;
    bool bad_ids;        // an unreadable line in the pedigree file of the original IDs
    bool bad_solutions;  // an unreadable line deep in the solution file
    bool no_solutions;   // no solution file at all
    std::string message;
};

// (This message is written list-directed: a leading blank, the line number in its field.)
const std::string kIdsFault =
    " ERROR: pedigree file ped_ids.txt, line            5 : nine integers and the original ID expected";
const std::string kSolFault =
    "ERROR: solution file solutions, line 150000: cannot be read (trait, effect and level are integers, the solution "
    "a number)";

const OverlapCase kOverlap[] = {
    {"ids and solutions faulty", true, true, false, kIdsFault},
    {"ids faulty", true, false, false, kIdsFault},
    {"solutions faulty", false, true, false, kSolFault},
    {"no solution file", false, false, true, "ERROR: cannot open solution file solutions: the file does not exist"},
};
}  // namespace

class KalderixIdsBesideFilter : public ::testing::TestWithParam<OverlapCase> {};

TEST_P(KalderixIdsBesideFilter, FirstStopAndLogAsInOrder) {
    KX_NEED_BINARY();
    const OverlapCase& c = GetParam();
    CaseRun r;
    run(
        r, 3,
        [&](const fs::path& d) {
            // The IDs come from a pedigree file of their own, so that the model's pedigree stays sound.
            fs::copy_file(d / "ped.txt", d / "ped_ids.txt");
            auto fields = slurp(d / "lstova.fields");
            const auto at = fields.rfind("ped.txt");
            ASSERT_NE(at, std::string::npos);
            fields.replace(at, 7, "ped_ids.txt");
            kx::test::app::spit(d / "lstova.fields", fields);
            if (c.bad_ids) set_line(d / "ped_ids.txt", 5, "5 1000002 x");
            if (c.bad_solutions) set_line(d / "solutions", 150000, "1 2 x DE100000007 0.5");
            if (c.no_solutions) fs::remove(d / "solutions");
            fs::create_directory(d / "tmp");
        },
        "TMPDIR=tmp");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains_line(r.out, c.message)) << "[" << c.message << "]\n" << r.out;
    if (c.message != kSolFault) {
        EXPECT_FALSE(contains_line(r.out, kSolFault)) << r.out;
    }
    // The ID reader's lines are all in the log, in order, before the stop.
    const std::string ids = " Reading original IDs information\n  Reading the field file: lstova.fields\n"
                            "  Reading the table file: lstova.tables\n  Reading the pedigree file\n";
    const auto at = r.out.find(ids);
    EXPECT_NE(at, std::string::npos) << r.out;
    EXPECT_LT(at, r.out.find(c.message)) << r.out;
    EXPECT_TRUE(fs::is_empty(r.dir / "tmp")) << "a scratch file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Stops, KalderixIdsBesideFilter, ::testing::ValuesIn(kOverlap),
                         [](const auto& info) { return kx::test::app::case_name(info.param.name); });
