// Whole-program runs of kalderix on the small hand-checkable case (tests/app/data/small).
// Expected output files come from tests/app/data/reference.py, an independent plain-Python
// evaluation of the same model.
#include <gtest/gtest.h>

#include <functional>

#include "app/fixtures/run_files.hpp"
#include "common/small_fs.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using kx::test::app::contains_line;
using kx::test::app::lines_of;
using kx::test::app::slurp;
using kx::test::app::spit;

namespace {

// KX_TEST_DATA and KX_BINARY_DIR are string macros that the build must define. The data folder is
// a read-only source here: each Case works on its own copy, and the expected_1 to expected_3
// folders are read in place.
const fs::path kSmall = fs::path(KX_TEST_DATA) / "small";
const std::string kBinary = std::string(KX_BINARY_DIR) + "/kalderix";

// Replaces every occurrence of a. The search resumes after the inserted text, so b may contain a,
// as when a line is replaced by itself plus blank lines; searching from p again would never end. a
// must not be empty, because an empty string is found at every position.
std::string replace_all(std::string s, const std::string& a, const std::string& b) {
    for (std::size_t p = s.find(a); p != std::string::npos; p = s.find(a, p + b.size())) s.replace(p, a.size(), b);
    return s;
}

// status keeps -1 unless the shell that run() starts exits normally, so it cannot be mistaken for
// an exit code of 0 to 255. out holds standard output and standard error merged in one stream.
struct RunResult {
    int status = -1;
    std::string out;
};

// A scratch copy of the small case in a unique directory.
class Case {
public:
    // Passing another base puts the whole case, including its tmp folder, on a different file
    // system; the full-disk test relies on this.
    explicit Case(const fs::path& base = fs::temp_directory_path()) {
        // The process number keeps apart test programs running side by side, and the counter keeps
        // apart the cases of one process: process 4711 makes kx_app_run_4711_0, then
        // kx_app_run_4711_1.
        static std::atomic<int> seq{0};
        dir_ = base / ("kx_app_run_" + std::to_string(::getpid()) + "_" + std::to_string(seq++));
        // A killed run can leave its folder behind, and process numbers come round again. Without
        // this removal, copy_file would fail on the first file already there.
        fs::remove_all(dir_);
        // Creates dir_ and tmp in one call. run() hands tmp to the program as TMPPATH, so tests
        // can check that it is empty again afterwards.
        fs::create_directories(dir_ / "tmp");
        // Subfolders such as expected_1 are not regular files and are skipped, so no expected
        // output can be taken for one that the program wrote.
        for (auto& e : fs::directory_iterator(kSmall))
            if (e.is_regular_file()) fs::copy_file(e.path(), dir_ / e.path().filename());
        // The options are held in memory, apart from the parameter file, until run() joins the
        // two. Changing the copied options.txt in dir_ therefore has no effect on a run.
        options_ = slurp(kSmall / "options.txt");
    }
    // The outputs vanish with the Case, so they must be read while it lives. Pass a Case by
    // reference: a copy would share dir_, and its destructor would delete the folder under the
    // original.
    ~Case() { fs::remove_all(dir_); }
    const fs::path& dir() const { return dir_; }
    std::string& options() { return options_; }
    // Drops every line of the key and appends the new line at the end, so a changed option also
    // moves behind the others. The line is taken as given, without a check that it names the same
    // key. Nothing reaches the disk before run().
    void set_option(const std::string& key, const std::string& line) {
        std::vector<std::string> ls = lines_of(options_);
        std::string o;
        // The blank after the key makes this a match of the whole word: key "end" removes "OPTION
        // end 1" but would leave an option whose name merely begins with "end". The second test
        // catches an option that stands without values.
        for (auto& l : ls)
            if (l.rfind("OPTION " + key + " ", 0) != 0 && l != "OPTION " + key) o += l + "\n";
        // An empty line means removal alone, which is how drop_option works.
        if (!line.empty()) o += line + "\n";
        options_ = o;
    }
    void drop_option(const std::string& key) { set_option(key, ""); }
    // Changes every occurrence of a in a file of the scratch copy. Use set_option for options:
    // run() writes kalderix.par anew, so an edit of that file would be lost.
    void edit(const std::string& file, const std::string& a, const std::string& b) {
        const std::string s = slurp(dir_ / file);
        // An edit that matches nothing would leave the case as it was, and the test would then
        // judge an unchanged run. The assertion leaves edit() but not its caller, so the run still
        // follows, with the failure already recorded.
        ASSERT_NE(s.find(a), std::string::npos) << file << ": " << a;
        spit(dir_ / file, replace_all(s, a, b));
    }
    // Writes the parameter file, calls before, then starts the program and waits for it. The order
    // matters to a caller whose hook uses up the disk: the parameter file must already be stored
    // by then. It can be called again on one Case, with the outputs of the earlier run still in
    // place.
    RunResult run(const std::string& args = "kalderix.par", const std::function<void()>& before = {}) {
        spit(dir_ / "kalderix.par", slurp(kSmall / "kalderix.par") + options_);
        if (before) before();
        // The cd lets the relative file names in the options find the scratch copies. Input from
        // /dev/null makes a program that asks for something meet end of file instead of hanging
        // the test. The paths stand in single quotes, so they must not contain one themselves;
        // args is left unquoted so that it can hold several arguments.
        const std::string cmd = "cd '" + dir_.string() + "' && TMPPATH='" + (dir_ / "tmp").string() + "' '" +
                                kBinary + "' " + args + " </dev/null 2>&1";
        RunResult r;
        FILE* p = ::popen(cmd.c_str(), "r");
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
        // The pipe is read to its end before this wait. Waiting first could block for good, with
        // the program stuck on a full pipe and the test stuck on the program.
        const int st = ::pclose(p);
        // pclose gives a wait status, not an exit code, so it has to be unpacked; an exit code of
        // 1 would otherwise not compare equal to 1.
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return r;
    }
    std::string file(const std::string& name) const { return slurp(dir_ / name); }
    bool has(const std::string& name) const { return fs::exists(dir_ / name); }

private:
    fs::path dir_;
    std::string options_;
};

// Text equality, or, where the last digit of a printed number differs, equality of every
// number to within one unit of its last place; layouts (line lengths) must agree exactly.
void expect_same_file(const std::string& got, const std::string& want, const std::string& name) {
    // The common case ends here. What follows allows for a last printed digit that rounds
    // differently, and for nothing else.
    if (got == want) return;
    const auto g = lines_of(got), w = lines_of(want);
    ASSERT_EQ(g.size(), w.size()) << name;
    for (std::size_t i = 0; i < g.size(); ++i) {
        // Splitting into words below loses the column positions, so a shifted or widened field has
        // to be caught here by the length of the line.
        ASSERT_EQ(g[i].size(), w[i].size()) << name << " line " << i + 1 << "\n" << g[i] << "\n" << w[i];
        std::stringstream a(g[i]), b(w[i]);
        std::string x, y;
        while (a >> x) {
            ASSERT_TRUE(static_cast<bool>(b >> y)) << name;
            if (x == y) continue;
            char* e1;
            char* e2;
            const double vx = std::strtod(x.c_str(), &e1), vy = std::strtod(y.c_str(), &e2);
            // Both words must be numbers to their last character. A label such as COW_A therefore
            // gets no tolerance: it either matched as text above or fails here.
            ASSERT_TRUE(*e1 == 0 && *e2 == 0) << name << " line " << i + 1 << ": " << x << " vs " << y;
            const auto dot = y.find('.');
            // The unit of the last place comes from the expected text: "0.5000" has 6 characters
            // with the point at index 1, so 6 - 1 - 1 = 4 decimals and a unit of 0.0001. A number
            // without a point gets a unit of 1.
            const double ulp = dot == std::string::npos ? 1.0 : std::pow(10.0, -static_cast<double>(y.size() - dot - 1));
            // The extra hundredth absorbs binary rounding: the difference of two neighbours such
            // as 0.0947 and 0.0948 may come out slightly above 0.0001. Two units apart still
            // fails.
            EXPECT_LE(std::fabs(vx - vy), 1.01 * ulp) << name << " line " << i + 1 << ": " << x << " vs " << y;
        }
    }
}

// The order counts: EachAccuracyKind compares the first six, so a new file that holds EBVs and
// accuracies must go among them and that loop's bound must grow with it. The numbers in the daily
// names are the effects of the case's two daily_var options.
const char* kOutputs[] = {"solutions_timepoints",        "solutions_cumulative",         "solutions_user",
                          "solutions_timepoints_funcebv", "solutions_cumulative_funcebv", "solutions_user_funcebv",
                          "daily_variances_2_3",         "daily_h2_2_3",                 "daily_variances_group_2_3",
                          "daily_h2_group_2_3",          "daily_variances_4_5",          "daily_h2_4_5",
                          "daily_variances_group_4_5",   "daily_h2_group_4_5"};

}  // namespace

// GTEST_SKIP returns from the function it stands in, so this must be used directly in a test body.
// It comes first there, before a scratch folder is made.
#define KX_NEED_BINARY() \
    if (!fs::exists(kBinary)) GTEST_SKIP() << "kalderix is not built"

TEST(KalderixRun, VersionOnly) {
    KX_NEED_BINARY();
    Case c;
    // The flag stands behind another argument, so it must be noticed in any case before that file
    // is needed. The comparison covers the whole output, including the blank before the line end,
    // so no banner may be printed.
    const RunResult r = c.run("somefile --version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "KALDERIX 1.05 \n");
}

TEST(KalderixRun, FullCaseMatchesReference) {
    KX_NEED_BINARY();
    Case c;
    const RunResult r = c.run();
    ASSERT_EQ(r.status, 0) << r.out;
    const fs::path exp = kSmall / "expected_1";
    for (const char* f : kOutputs) {
        // Stops at the first missing file and prints the program's log, which is more use than a
        // comparison with nothing.
        ASSERT_TRUE(c.has(f)) << f << "\n" << r.out;
        expect_same_file(c.file(f), slurp(exp / f), f);
    }
    // Log: the coefficient lines, heritabilities (each time point's on its own line),
    // cumulative coefficients and the option echoes.
    for (const auto& l : lines_of(slurp(exp / "log_lines"))) EXPECT_TRUE(contains_line(r.out, l)) << "[" << l << "]\n" << r.out;
    // These lines are matched whole, with their leading blanks and column widths. The count of 16
    // kept solutions is 2 included effects x 4 levels x 2 traits.
    for (const char* l : {" * Include effects to calculate EBV    2  3",
                          " * Read pevs from file  pev.txt",
                          " * Calculate EBV accuracies for effects    2  3",
                          " * Acctype = reliability",
                          " * Values used to standardize timepoints     0.00   10.00",
                          " * Calculate EBV for specific timepoints     0.00    5.00   10.00",
                          " * Calculate cumulative EBV between      1.00    3.00",
                          " * Cumulative legendre coefficients     1.00    0.50",
                          " * Use external inbreeding coefficients from file  inb.txt",
                          " Weights for trait group 1 2     1.00   -1.00",
                          " Weights for trait group 2     2.00    0.00",
                          "* Store daily variances and h2 for effects  2  3",
                          "* Store daily variances and h2 for effects  4  5",
                          " * store solutions file with the original code ",
                          " Read external inbreeding coefficients",
                          " * Solutions read from solutions: 32; kept for the included effects: 16",
                          " Timepoint coefficients", " Timepoint variances", " Timepoint h2",
                          " Weighted timepoint variances for trait group 1_2",
                          " Weighted cumulative h2 for trait group 2_0", " Users h2"})
        EXPECT_TRUE(contains_line(r.out, l)) << "[" << l << "]\n" << r.out;
    // What follows these two banners is not fixed by the test, so they are searched for as part of
    // a line instead of being matched whole.
    EXPECT_NE(r.out.find(" * START JOB (KALDER): "), std::string::npos);
    EXPECT_NE(r.out.find(" * FINISHED: "), std::string::npos);
    // The filtered-solutions scratch file is gone, and no fixed-name scratch was made.
    EXPECT_FALSE(c.has("fort.31"));
    // TMPPATH points here, so a scratch file that outlives the run would show up.
    EXPECT_TRUE(fs::is_empty(c.dir() / "tmp"));
}

TEST(KalderixRun, BlankLinesWithCarriageReturns) {
    KX_NEED_BINARY();
    // A blank line of a file with carriage-return line ends is skipped, as a blank line is,
    // in the solution file and in the external inbreeding file.
    Case c;
    // Adds one line holding just a carriage return and one with a blank and a tab before it. If
    // either were counted as a solution, the log below would say more than 32; if either were
    // judged as data, the run would stop.
    c.edit("solutions", "2 1 1 HERD_X 30.0\n", "2 1 1 HERD_X 30.0\n\r\n \t\r\n");
    // Here the blank lines stand both before and after the entry, and the entry itself ends in a
    // carriage return, which must not become part of the coefficient.
    c.edit("inb.txt", "3 0.25\n", "\r\n3 0.25\r\n\r\n");
    const RunResult r = c.run();
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains_line(r.out, " * Solutions read from solutions: 32; kept for the included effects: 16")) << r.out;
    const fs::path exp = kSmall / "expected_1";
    for (const char* f : kOutputs) expect_same_file(c.file(f), slurp(exp / f), f);
}

// Covers the two kinds that the case's own options do not use; those ask for reliability and are
// compared with expected_1 in the full run. The number of the kind selects the folder of expected
// files.
TEST(KalderixRun, EachAccuracyKind) {
    KX_NEED_BINARY();
    for (int kind : {2, 3}) {
        Case c;
        c.set_option("acctype", kind == 2 ? "OPTION acctype acc" : "OPTION acctype BIF");
        const RunResult r = c.run();
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(contains_line(r.out, kind == 2 ? " * Acctype = accuracy" : " * Acctype = BIF accuracy"));
        const fs::path exp = kSmall / ("expected_" + std::to_string(kind));
        // Stops after the six EBV files; the daily files of these runs are not compared.
        for (int i = 0; i < 6; ++i) expect_same_file(c.file(kOutputs[i]), slurp(exp / kOutputs[i]), kOutputs[i]);
    }
}

TEST(KalderixRun, LayoutWithoutOriginalIds) {
    KX_NEED_BINARY();
    // Without origID: solution file without the ID column; two time points give the
    // 90-character line of three 10-column integers and two EBV/accuracy pairs.
    Case c;
    c.drop_option("origID");
    c.set_option("timepoint", "OPTION timepoint 0 10");
    std::string sol;
    for (auto& l : lines_of(c.file("solutions"))) {
        std::stringstream ss(l);
        std::string a, b, d, id, v;
        ss >> a >> b >> d >> id >> v;
        // Takes the fourth word out of a solution line: "1 2 1 COW_A 1.0" becomes "1 2 1 1.0". A
        // line of fewer than five words leaves v empty and passes through unchanged.
        sol += (v.empty() ? l : a + " " + b + " " + d + " " + v) + "\n";
    }
    spit(c.dir() / "solutions", sol);
    const RunResult r = c.run();
    ASSERT_EQ(r.status, 0) << r.out;
    const auto tl = lines_of(c.file("solutions_timepoints"));
    // Three animals x 2 traits give 6 lines; the group file has 6 as well, from 3 animals x 2
    // trait groups.
    ASSERT_EQ(tl.size(), 6u);
    for (auto& l : tl) EXPECT_EQ(l.size(), 90u) << l;
    EXPECT_EQ(tl[0].substr(0, 30), "         1         2         1");
    // An EBV takes 21 columns and its accuracy 9, so a pair takes 30. The first pair fills columns
    // 30 to 59, and 30 + 2 x 30 gives the length of 90.
    EXPECT_EQ(tl[0].substr(30, 21), "           0.09473431");
    EXPECT_EQ(tl[0].substr(51, 9), "   0.5000");
    const auto gl = lines_of(c.file("solutions_timepoints_funcebv"));
    ASSERT_EQ(gl.size(), 6u);
    // The group label widens the head from 30 to 53 columns, and the same two pairs follow: 53 +
    // 60 = 113.
    for (auto& l : gl) EXPECT_EQ(l.size(), 113u) << l;
    EXPECT_EQ(gl[0].substr(0, 53), "1_2                                       2         1");
    const auto cl = lines_of(c.file("solutions_cumulative"));
    ASSERT_EQ(cl.size(), 6u);
    // One cumulative pair after the head: 30 + 30.
    EXPECT_EQ(cl[0].size(), 60u);
}

TEST(KalderixRun, AbsentOptionsRemoveOutputs) {
    KX_NEED_BINARY();
    Case c;
    c.drop_option("timepoint");
    c.drop_option("cumulative");
    c.drop_option("trait_group");
    c.drop_option("daily_var");
    c.drop_option("include_pev");
    c.drop_option("minmaxrr");
    // The stale files are planted to tell removal from not writing. The first two belong to
    // options that are now absent, and the run must delete them; a file that was never there would
    // prove nothing.
    spit(c.dir() / "solutions_timepoints", "stale\n");
    spit(c.dir() / "solutions_cumulative", "stale\n");
    spit(c.dir() / "solutions_user_funcebv", "stale group file\n");
    const RunResult r = c.run();
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(c.has("solutions_timepoints"));
    EXPECT_FALSE(c.has("solutions_cumulative"));
    EXPECT_TRUE(c.has("solutions_user"));
    EXPECT_EQ(c.file("solutions_user_funcebv"), "stale group file\n");  // untouched without trait groups
    // EBVs only: head, ID and one EBV.
    const auto ul = lines_of(c.file("solutions_user"));
    ASSERT_EQ(ul.size(), 6u);
    EXPECT_EQ(ul[0], "         1         2         1 COW_A           1.25000000");
}

TEST(KalderixRun, DailyEffectWithoutGroupWarnsAndWritesZeros) {
    KX_NEED_BINARY();
    // Effect 3 is the second effect of the group that begins at 2: it begins no group, so its
    // files have the bare stems and every variance and heritability 0, one line per day 0..10.
    Case c;
    c.set_option("daily_var", "OPTION daily_var 3");
    const RunResult r = c.run();
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains_line(r.out, " WARNING: OPTION daily_var: effect 3 begins no random group, so its daily "
                                     "variances and h2 are all 0"))
        << r.out;
    EXPECT_TRUE(contains_line(r.out, "* Store daily variances and h2 for effects")) << r.out;
    for (const char* f : {"daily_variances", "daily_h2", "daily_variances_group", "daily_h2_group"}) {
        ASSERT_TRUE(c.has(f)) << f;
        const auto lines = lines_of(c.file(f));
        ASSERT_EQ(lines.size(), 11u) << f;
        for (std::size_t d = 0; d < lines.size(); ++d) {
            std::stringstream ss(lines[d]);
            long day = -1;
            double t = 0, v = 0;
            ss >> day >> t;
            EXPECT_EQ(day, static_cast<long>(d)) << f;
            // Days 0 to 10 are mapped onto -1 to 1: day 0 gives -1, day 5 gives 0 and day 7 gives
            // 0.4. The tolerance leaves room for the decimals of the printed number.
            EXPECT_NEAR(t, -1.0 + 0.2 * static_cast<double>(d), 1e-8) << f;  // (day - 5) / 5
            int n = 0;
            for (; ss >> v; ++n) EXPECT_EQ(v, 0.0) << f << " line " << d + 1;
            // Without this, a line that held no values at all would pass the loop above, which
            // checks just the values it finds.
            EXPECT_GT(n, 0) << f;
        }
    }
    // With a group that it begins, no warning.
    Case g;
    // A fresh Case brings back the original daily_var options, whose effects 2 and 4 each begin a
    // group. Part of the message is enough, since no effect number may appear with it.
    EXPECT_EQ(g.run().out.find("begins no random group"), std::string::npos);
}

TEST(KalderixRun, NonFiniteAccuraciesAreCounted) {
    KX_NEED_BINARY();
    Case c;
    // A zero vector makes the genetic variance of the user EBV zero for every trait and group, so
    // each accuracy would need a division by zero. The run must still end with status 0 and report
    // how many it met.
    c.set_option("user_coeff", "OPTION user_coeff 0 0");
    const RunResult r = c.run();
    ASSERT_EQ(r.status, 0) << r.out;
    // Six trait lines and six group lines of the user file have V = 0.
    EXPECT_TRUE(contains_line(r.out, " WARNING: 12 accuracies are not finite numbers (zero genetic variance, or a "
                                     "prediction-error variance above (1 + F) times it)"))
        << r.out;
}

namespace {
// One way to make a run stop. setup is a plain function pointer, so its lambdas can capture
// nothing and must do everything through the Case. It is called before run(), in time for both
// file edits and option changes.
struct FatalCase {
    const char* name;
    void (*setup)(Case&);
    const char* message;  // a whole line of the log
};

const FatalCase kFatal[] = {
    {"no include_effects", [](Case& c) { c.drop_option("include_effects"); },
     "ERROR: OPTION include_effects is missing: it names the effects whose solutions are the random-regression "
     "coefficients"},
    {"first effect without pedigree", [](Case& c) { c.set_option("include_effects", "OPTION include_effects 4 5"); },
     "ERROR: effect 4 (the first of OPTION include_effects) has no pedigree file open: it must be the first effect "
     "of a random group that is not of the diagonal type"},
    {"group larger than ninc", [](Case& c) { c.set_option("include_effects", "OPTION include_effects 2"); },
     "ERROR: the random group of effect 2 has 2 effects, more than the 1 effects of OPTION include_effects"},
    {"effect out of range", [](Case& c) { c.set_option("include_effects", "OPTION include_effects 2 9"); },
     "ERROR: OPTION include_effects: effect 9 is outside 1..5"},
    {"user_coeff length", [](Case& c) { c.set_option("user_coeff", "OPTION user_coeff 1 0 0"); },
     "ERROR: OPTION user_coeff has 3 values; it needs one per effect of OPTION include_effects (2)"},
    {"trait out of range", [](Case& c) { c.set_option("trait_group", "OPTION trait_group 1_3 1 1"); },
     "ERROR: OPTION trait_group: trait 3 is outside 1..2"},
    {"too few trait numbers", [](Case& c) { c.set_option("trait_group", "OPTION trait_group 1 0.5 0.5"); },
     "ERROR: OPTION trait_group 1 0.5 0.5: 1 trait and 2 weights; the traits need one weight each after the trait "
     "list"},
    {"too few weights", [](Case& c) { c.set_option("trait_group", "OPTION trait_group 1_2 0.5"); },
     "ERROR: OPTION trait_group 1_2 0.5: 2 traits and 1 weight; the traits need one weight each after the trait list"},
    {"trait number not an integer", [](Case& c) { c.set_option("trait_group", "OPTION trait_group 1_x 0.5 0.5"); },
     "ERROR: OPTION trait_group: \"x\" is not an integer"},
    {"daily effect out of range", [](Case& c) { c.set_option("daily_var", "OPTION daily_var 7"); },
     "ERROR: OPTION daily_var: effect 7 is outside 1..5"},
    {"end with values", [](Case& c) { c.set_option("end", "OPTION end 1"); },
     "ERROR: OPTION end with values is not supported: it would read the options again without end"},
    {"point and timepoint", [](Case& c) { c.set_option("point", "OPTION point 3"); },
     "ERROR: OPTION point and OPTION timepoint are two names of one list; give only one of them"},
    {"no minmaxrr", [](Case& c) { c.drop_option("minmaxrr"); c.drop_option("cumulative"); },
     "ERROR: OPTION minmaxrr (a time range whose maximum is above its minimum) is needed to standardize the time "
     "points and days"},
    {"not a number", [](Case& c) { c.set_option("minmaxrr", "OPTION minmaxrr 0 ten"); },
     "ERROR: OPTION minmaxrr: \"ten\" is not a number"},
    {"wrong acctype", [](Case& c) { c.set_option("acctype", "OPTION acctype Rel"); }, " wrong argument acctype"},
    {"cumulative outside range", [](Case& c) { c.set_option("cumulative", "OPTION cumulative 1 11"); },
     " Cumulative values outside of minmax range"},
    {"unreadable solution", [](Case& c) { c.edit("solutions", "1 2 2 COW_B", "1 2 x COW_B"); },
     "ERROR: solution file solutions, line 8: cannot be read (trait, effect and level are integers, the solution a "
     "number)"},
    {"null value in solution", [](Case& c) { c.edit("solutions", "2 2 2 COW_B 0.75", "2,,2 COW_B 0.75"); },
     "ERROR: solution file solutions, line 9: holds an empty (null) value"},
    {"repeat count in solution", [](Case& c) { c.edit("solutions", "2 2 2 COW_B 0.75", "2 2 2 COW_B 2*0.75"); },
     "ERROR: solution file solutions, line 9: holds a repeat count or slash (\"2*0.75\")"},
    {"short solution line", [](Case& c) { c.edit("solutions", "2 2 2 COW_B 0.75", "2 2 2 COW_B"); },
     "ERROR: solution file solutions, line 9: holds 4 values, 5 are needed (trait, effect, level, original ID, "
     "solution)"},
    {"solution out of order", [](Case& c) { c.edit("solutions", "2 3 3 COW_C -1.0\n", ""); },
     "ERROR: solution file solutions, line 19: the solution of trait 1, effect 3, level 4 stands where trait 2, "
     "effect 3, level 3 is expected (the included effects must be listed in the order of include_effects, each with "
     "levels 1..4 and traits 1..2 in ascending order)"},
    // A solution missing in the first effect: the file departs from its order there, though
    // the solutions are taken animal by animal and the first one found out of place is a
    // solution of the second effect (line 14).
    {"solution missing in the first effect", [](Case& c) { c.edit("solutions", "1 2 2 COW_B 0.25\n", ""); },
     "ERROR: solution file solutions, line 8: the solution of trait 2, effect 2, level 2 stands where trait 1, "
     "effect 2, level 2 is expected (the included effects must be listed in the order of include_effects, each with "
     "levels 1..4 and traits 1..2 in ascending order)"},
    {"solution of a wrong level after a blank line", [](Case& c) {
         c.edit("solutions", "2 1 1 HERD_X 30.0\n", "2 1 1 HERD_X 30.0\n\n");
         c.edit("solutions", "1 3 2 COW_B -0.125", "1 3 5 COW_B -0.125");
     },
     "ERROR: solution file solutions, line 17: the solution of trait 1, effect 3, level 5 stands where trait 1, "
     "effect 3, level 2 is expected (the included effects must be listed in the order of include_effects, each with "
     "levels 1..4 and traits 1..2 in ascending order)"},
    {"solutions missing", [](Case& c) {
         // Removes both traits of effect 3 completely, so no remaining line stands out of place.
         // The gap shows up as a solution that never came, which is why this message names no
         // line.
         std::string s;
         for (auto& l : lines_of(c.file("solutions")))
             if (l.rfind("1 3 ", 0) != 0 && l.rfind("2 3 ", 0) != 0) s += l + "\n";
         spit(c.dir() / "solutions", s);
     },
     "ERROR: solution file solutions holds no solution for effect 3, level 1, trait 1 (the included effects need "
     "every level 1..4 and every trait, in the order of include_effects)"},
    {"inbreeding ID out of range", [](Case& c) { c.edit("inb.txt", "3 0.25", "3 0.25\n9 0.1"); },
     "ERROR: external inbreeding file inb.txt, line 2: ID 9 is outside 1..4"},
    {"unreadable inbreeding line", [](Case& c) { c.edit("inb.txt", "3 0.25", "ID F\n3 0.25"); },
     "ERROR: external inbreeding file inb.txt, line 1: cannot be read (expected renumbered ID, coefficient)"},
    {"pev entry for another animal", [](Case& c) { c.edit("pev.txt", "2 3.2", "3 3.2"); },
     "ERROR: prediction-error file pev.txt: entry 2 is for level 3, expected 2 (one entry per animal, in animal "
     "order)"},
    {"pev file too short", [](Case& c) { c.edit("pev.txt", "3 1.0 0.1 0.2 0.05 0.9\n  0.03 0.15 0.7 0.04 0.5\n", ""); },
     "ERROR: prediction-error file pev.txt ends before the entry of animal 3"},
    {"more animals than levels", [](Case& c) {
         // The pedigree goes from 3 animals to 5, while the effect keeps its 4 levels.
         c.edit("ped.txt", "3 1 2 0 0 0 0 0 0 COW_C\n",
                "3 1 2 0 0 0 0 0 0 COW_C\n5 1 2 0 0 0 0 0 0 COW_D\n6 1 2 0 0 0 0 0 0 COW_E\n");
     },
     "ERROR: the file ped.txt of effect 2 has 5 animals, more than the 4 levels of the effect"},
    {"missing solution file", [](Case& c) { c.set_option("solutionfile", "OPTION solutionfile nosuch"); },
     "ERROR: cannot open solution file nosuch: the file does not exist"},
    {"empty solution file", [](Case& c) { spit(c.dir() / "solutions", ""); },
     "ERROR: solution file solutions is empty"},
    {"missing inbreeding file", [](Case& c) {
         c.set_option("readExternalInbreeding", "OPTION readExternalInbreeding nosuch.txt");
     },
     "ERROR: cannot open external inbreeding file nosuch.txt: the file does not exist"},
    {"missing pev file", [](Case& c) { c.set_option("pevfile", "OPTION pevfile nosuch"); },
     "ERROR: cannot open prediction-error file nosuch: the file does not exist"},
    {"EBV too wide for its field", [](Case& c) { c.edit("solutions", "1 2 1 COW_A 1.0", "1 2 1 COW_A 1.0e12"); },
     "ERROR: file solutions_timepoints, line 1: the EBV \"********************\" is not a number (too wide for its "
     "field?)"},
    // Prediction-error entries must be whole: no slash, null value or repeat count, and
    // nothing left over on an entry's last line.
    {"pev entry cut by a slash", [](Case& c) { c.edit("pev.txt", "2 3.2 0.8", "2 /\n3.2 0.8"); },
     "ERROR: prediction-error file pev.txt, line 2: the entry of animal 2 holds a repeat count or slash (\"/\")"},
    {"pev entry with a null repeat", [](Case& c) { c.edit("pev.txt", "2 3.2 0.8", "2 21*\n3.2 0.8"); },
     "ERROR: prediction-error file pev.txt, line 2: the entry of animal 2 holds a repeat count or slash (\"21*\")"},
    {"pev entry with a null value", [](Case& c) { c.edit("pev.txt", "2 3.2 0.8", "2 3.2,,0.8"); },
     "ERROR: prediction-error file pev.txt, line 2: the entry of animal 2 holds an empty (null) value"},
    {"pev entry with a value too many", [](Case& c) { c.edit("pev.txt", "2 3.2 0.8", "2 3.2 0.1 0.8"); },
     "ERROR: prediction-error file pev.txt, line 2: values are left over after the entry of animal 2 (10 values "
     "follow the level)"},
    // Numbers that do not fit, that are not finite, or that cannot be looped over.
    {"level beyond an integer", [](Case& c) { c.edit("solutions", "1 2 1 COW_A 1.0", "1 2 4294967297 COW_A 1.0"); },
     "ERROR: solution file solutions, line 6: cannot be read (trait, effect and level are integers, the solution a "
     "number)"},
    {"solution not finite", [](Case& c) { c.edit("solutions", "1 2 1 COW_A 1.0", "1 2 1 COW_A NaN"); },
     "ERROR: solution file solutions, line 6: the solution \"NaN\" is not a finite number"},
    {"extra column in a solution line", [](Case& c) { c.edit("solutions", "1 2 1 COW_A 1.0", "1 2 1 COW_A 1.0 0.5"); },
     "ERROR: solution file solutions, line 6: holds 6 values, 5 are expected (trait, effect, level, original ID, "
     "solution)"},
    {"time point not finite", [](Case& c) { c.set_option("timepoint", "OPTION timepoint 0 inf 10"); },
     "ERROR: OPTION timepoint: \"inf\" is not a finite number"},
    {"user vector not finite", [](Case& c) { c.set_option("user_coeff", "OPTION user_coeff 1 nan"); },
     "ERROR: OPTION user_coeff: \"nan\" is not a finite number"},
    {"daily days beyond the day column", [](Case& c) { c.set_option("minmaxrr", "OPTION minmaxrr 0 1e9"); c.drop_option("cumulative"); },
     "ERROR: OPTION minmaxrr: the days 0..1000000000 of OPTION daily_var do not fit the day column (-999..9999)"},
    {"cumulative range without end", [](Case& c) {
         // The wide minmaxrr keeps the cumulative range inside it, so the run does not stop for a
         // value outside the range. daily_var is dropped because its days would not fit the day
         // column either, as in the entry above. What remains is a range too long to count in 32
         // bits.
         c.set_option("minmaxrr", "OPTION minmaxrr -1e30 1e30");
         c.set_option("cumulative", "OPTION cumulative -1e30 5");
         c.drop_option("daily_var");
     },
     "ERROR: OPTION cumulative: the range -1e+30 5 holds more than 2147483647 days"},
    {"trait group without weights", [](Case& c) { c.set_option("trait_group", "OPTION trait_group 1_2"); },
     "ERROR: OPTION trait_group 1_2: the traits need one weight each after the trait list"},
    {"directory as pev file", [](Case& c) { fs::remove(c.dir() / "pev.txt"); fs::create_directory(c.dir() / "pev.txt"); },
     "ERROR: cannot open prediction-error file pev.txt: it is a directory"},
    {"directory as field file", [](Case& c) {
         // The name still exists afterwards, so a test for existence alone would not notice that
         // it cannot be read as a file.
         fs::remove(c.dir() / "lstova.fields");
         fs::create_directory(c.dir() / "lstova.fields");
     },
     "No field file found: lstova.fields: it is a directory"},
};
}  // namespace

class KalderixFatal : public ::testing::TestWithParam<FatalCase> {};

// A stop must be orderly: exactly status 1, which a crash would not give, the full message as a
// line of its own, and no scratch file left, although the run ended early.
TEST_P(KalderixFatal, StopsWithMessageAndStatus1) {
    KX_NEED_BINARY();
    const FatalCase& fc = GetParam();
    Case c;
    fc.setup(c);
    const RunResult r = c.run();
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains_line(r.out, fc.message)) << "[" << fc.message << "]\n" << r.out;
    EXPECT_FALSE(c.has("fort.31"));
    EXPECT_TRUE(fs::is_empty(c.dir() / "tmp")) << "scratch file left behind";
}

// gtest accepts only letters, digits and underscores in these names and needs each to be unique,
// so the free-text name goes through case_name. Two entries must not end up with the same result.
INSTANTIATE_TEST_SUITE_P(Messages, KalderixFatal, ::testing::ValuesIn(kFatal), [](const auto& info) { return kx::test::app::case_name(info.param.name); });

// A run whose folder fills up stops with status 1, naming the file it could not write and
// the reason, and never prints its finish banner.
TEST(KalderixFullDisk, StopsNamingTheFileItCannotWrite) {
    KX_NEED_BINARY();
    kx::test::SmallFs small(1024);
    if (!small.ok()) GTEST_SKIP() << "cannot mount a small file system here";
    // Declared after small, so it is destroyed first: the scratch folder is removed while the file
    // system is still there.
    Case c(small.path());
    const RunResult r = c.run("kalderix.par", [&] {
        // Fill what is left, so that the program's first output cannot be stored.
        std::FILE* f = std::fopen(small.file("filler").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const std::string block(4096, 'f');
        // The flush after each block sends it to the file system at once. Without it, a block
        // could sit in the buffer and the lack of space would show up later than the loop looks
        // for it. The loop ends at the first write or flush that fails.
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
        }
        std::fclose(f);
    });
    EXPECT_EQ(r.status, 1) << r.out;
    // The channel number and the file name are left open between the two searched parts; the
    // reason after them is the system's own text for a full disk.
    EXPECT_NE(r.out.find(" ERROR: write failed on channel "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("): No space left on device"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("* FINISHED"), std::string::npos) << r.out;
}
