// File, channel and environment utilities; small numerics; extended line reader; lambda.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "params/fileutil.hpp"
#include "params/lambda.hpp"
#include "params/params.hpp"
#include "common/descriptor_limit.hpp"
#include "params/fixtures/params_test_util.hpp"

using namespace kx;
using namespace kx::params;
using fio::list_text;

namespace {
// Small helpers for files, channels, environment paths, text and numbers are run on inputs whose
// results can be worked out by hand. The file tests write short files by bare name, which works
// because the scratch directory is the working directory while they run. The extended reader and
// lambda tests depend on call order, since successive calls move on through one file. Lambda also
// keeps its switches in a state shared by the process, so its test resets that state at the start
// and at the end.
class FileUtil : public kx::test::ScratchDir {
protected:
    // The channel is left open on purpose; the fixture closes all channels before it removes the
    // directory.
    static void open_old(int unit, const std::string& name) {
        io::OpenOpts o;
        o.status = io::Status::Old;
        io::open(unit, name, o);
    }
};

// Sets an environment variable for the scope of one test.
class EnvVar {
public:
    // A null value unsets the variable. The old value is copied before the change because setenv
    // may invalidate the pointer from getenv, and had_ keeps an unset variable apart from an empty
    // one.
    EnvVar(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        if (old) old_ = old, had_ = true;
        if (value) setenv(name, value, 1); else unsetenv(name);
    }
    // Locals are destroyed in reverse order, so two guards on one name unwind correctly: the later
    // one restores the earlier one's value, which then restores the original.
    ~EnvVar() {
        if (had_) setenv(name_, old_.c_str(), 1); else unsetenv(name_);
    }

private:
    // The pointer is kept, not the text, so the name must outlive the guard; string literals do.
    const char* name_;
    std::string old_;
    bool had_ = false;
};
}  // namespace

TEST_F(FileUtil, FreeUnit) {
    for (const char* f : {"a", "b", "c"}) write_file(f, "x\n");
    open_old(10, "a");
    open_old(11, "b");
    EXPECT_EQ(free_unit(), 12);
    open_old(10000, "c");
    // With the last argument true the search runs down from the upper bound: 10000 is taken, so
    // 9999 is returned. An empty range, 20 to 10, gives -1.
    EXPECT_EQ(free_unit(10, 10000, true), 9999);
    EXPECT_EQ(free_unit(20, 10), -1);
}

TEST_F(FileUtil, CountWordsRecordRewinds) {
    write_file("w", "  a  bb c \nx y\n");
    open_old(30, "w");
    EXPECT_EQ(count_words_record(30), 3);
    // The second argument skips records: after one, "x y" has two words. The next read still
    // returns the first record, so the channel was rewound. Skipping more records than the file
    // holds stops.
    EXPECT_EQ(count_words_record(30, 1), 2);
    std::string line;
    ASSERT_EQ(io::read_line(30, line), io::ReadStatus::Ok);
    EXPECT_EQ(line, "  a  bb c ");
    EXPECT_EQ(kx::test::stop_of([&] { count_words_record(30, 5); }).substr(0, 2), "1|");
}

TEST_F(FileUtil, CountFileRecords) {
    write_file("r3", "a\nb\nc");
    write_file("r0", "");
    // The last record counts even without a newline. A missing file gives 0 just like an empty
    // one, so a caller who must tell them apart needs try_count_file_records.
    EXPECT_EQ(count_file_records("r3"), 3);
    EXPECT_EQ(count_file_records("r0"), 0);
    EXPECT_EQ(count_file_records("missing"), 0);
}

// A file that cannot be opened is told from an empty one, and the reason of the failed open
// is the channel layer's: the file is missing, a folder, or no descriptor is left.
TEST_F(FileUtil, AFileThatCannotBeOpenedIsNotCountedAsEmpty) {
    write_file("r2", "a\nb\n");
    write_file("r0", "");
    std::filesystem::create_directory("folder");
    EXPECT_EQ(try_count_file_records("r2"), std::optional<int>(2));
    EXPECT_EQ(try_count_file_records("r0"), std::optional<int>(0));
    struct Case {
        const char* what;
        const char* file;
        bool no_descriptor_left;
        const char* reason;
    };
    const Case cases[] = {
        {"missing", "missing", false, "the file does not exist"},
        {"a folder", "folder", false, "it is a directory"},
        {"no descriptor left", "r2", true, "Too many open files"},
        {"no descriptor left, trailing blanks", "r2  ", true, "Too many open files"},
    };
    for (const Case& c : cases) {
        // Cases that need the descriptor limit are passed over where it cannot be tested.
        if (c.no_descriptor_left && !kx::test::descriptor_limits_testable()) continue;
        // Starting from 0 makes sure that an empty result comes from the call.
        std::optional<int> n = 0;
        {
            // The limit ends with this block, before the checks. By then r2 could be opened again,
            // so the reason read below must be the one kept from the failed open.
            std::optional<kx::test::DescriptorLimit> limit;
            if (c.no_descriptor_left) limit.emplace(0);
            ASSERT_TRUE(!limit || limit->ok()) << c.what;
            n = try_count_file_records(c.file);
        }
        EXPECT_FALSE(n.has_value()) << c.what;
        EXPECT_EQ(io::open_failure_reason(c.file), c.reason) << c.what;
        // The part before the first blank is the name; without a blank, find gives npos and substr
        // keeps it all.
        const std::string name = std::string(c.file).substr(0, std::string(c.file).find(' '));
        EXPECT_EQ(kx::test::stop_of([&] { io::stop_not_opened("cannot open the list " + name, c.file); }),
                  "1|cannot open the list " + name + ": " + c.reason)
            << c.what;
        EXPECT_EQ(count_file_records(c.file), c.no_descriptor_left ? 2 : 0) << c.what;  // the limit is gone
    }
}

TEST_F(FileUtil, ReadIntList) {
    write_file("l", "5\n7 8\nx\n9\n");
    std::array<i4, 10> v{};
    v.fill(-1);
    int n = 0, st = 9;
    // Reading ends at the first record that is not an integer: 5 and 7 are stored, x ends the
    // list, and 9 is not reached. This still gives status 0; a file that cannot be found gives -1.
    read_int_list("l", v, n, st);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(v[0], 5);
    EXPECT_EQ(v[1], 7);  // the rest of the record is dropped
    EXPECT_EQ(v[2], -1);
    read_int_list("nofile", v, n, st);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(st, -1);
    write_file("d", "2.5\n");
    std::array<r8, 3> d{};
    // The real-valued variant also accepts integers alone, so 2.5 ends the list at once.
    read_int_list_r8("d", d, n, st);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(st, 0);
}

TEST_F(FileUtil, DeleteFile) {
    int st = 9;
    delete_file("none", st);
    EXPECT_EQ(st, -1);
    write_file("open", "x");
    open_old(44, "open");
    // A file still open on a channel is refused with status 1 and stays on disk; -1 means that
    // there was nothing to delete.
    delete_file("open", st);
    EXPECT_EQ(st, 1);
    EXPECT_TRUE(io::exists("open"));
    write_file("gone", "x");
    delete_file("gone", st);
    EXPECT_EQ(st, 0);
    EXPECT_FALSE(io::exists("gone"));
}

TEST(Env, PathSeparatorAndJoin) {
    {
        // All three variables are fixed so that the settings of the machine running the test
        // cannot sway the result.
        EnvVar p("PATH", "C:\\bin"), w("windir", nullptr), h("HOME", nullptr);
        EXPECT_EQ(path_separator(), '\\');
        EXPECT_EQ(join_path("data", "x"), "data\\x");
    }
    EnvVar p("PATH", ""), w("windir", ""), h("HOME", "/home/u");
    EXPECT_EQ(path_separator(), '/');
    EXPECT_EQ(join_path("", "x"), "x");
    // A directory of just "/" gets a further separator, whereas "data/" does not. An empty
    // directory adds none, which keeps the name relative.
    EXPECT_EQ(join_path("/", "x"), "//x");
    EXPECT_EQ(join_path("data", "x.txt"), "data/x.txt");
    EXPECT_EQ(join_path("data/", "x.txt"), "data/x.txt");
    EXPECT_EQ(join_path("data//", "x"), "data//x");
}

TEST(Env, TempDirectory) {
    // A blank TMPPATH is passed over as if unset, and TEMP is taken ahead of TMP.
    EnvVar a("TMPPATH", "   "), b("TEMP", "/tmp"), c("TMP", "/other");
    EXPECT_EQ(temp_directory(), "/tmp");
    EnvVar d("TEMP", nullptr), e("TMP", nullptr), f("TMPPATH", nullptr);
    EXPECT_EQ(temp_directory(), "");
}

TEST(Text, SplitStringAndCase) {
    std::array<std::string, 4> w;
    EXPECT_EQ(split_string("a,b,,c", w, ','), 4);
    EXPECT_EQ(w, (std::array<std::string, 4>{"a", "b", "", "c"}));
    std::array<std::string, 3> v;
    // With the default separator the result is not a word count: two words in three slots return
    // 3, with the last slot empty.
    EXPECT_EQ(split_string("a b", v), 3);
    EXPECT_EQ(v, (std::array<std::string, 3>{"a", "b", ""}));
    EXPECT_EQ(to_upper("abc-Z1\xc3\xa9"), "ABC-Z1\xc3\xa9");
    EXPECT_EQ(to_lower("Ab1"), "ab1");
}

TEST(Numeric, ReciprocalFactors) {
    std::array<r8, 4> f{};
    // The first rate is taken off in full, by half, by half and not at all: 1/(1 - 0.5) = 2, then
    // 1/(1 - 0.25) = 4/3 twice, then 1. A second rate of 0.2 takes a further 0.05 off the first
    // two denominators.
    reciprocal_factors4(0.5, 0, 0, 0, f);
    EXPECT_DOUBLE_EQ(f[0], 2.0);
    EXPECT_DOUBLE_EQ(f[1], 4.0 / 3.0);
    EXPECT_DOUBLE_EQ(f[2], 4.0 / 3.0);
    EXPECT_DOUBLE_EQ(f[3], 1.0);
    reciprocal_factors4(0.5, 0.2, 0, 0, f);
    EXPECT_DOUBLE_EQ(f[0], 1 / 0.45);
    EXPECT_DOUBLE_EQ(f[1], 1 / 0.7);
}

TEST(Numeric, ElapsedMeanVarianceRatio) {
    // The counter wrapped at 1000: (1000 - 100 + 40) / 10 = 94 seconds. Without a wrap, (100 - 40)
    // / 10 = 6.
    EXPECT_DOUBLE_EQ(elapsed_seconds(100, 40, 10, 1000), 94.0);
    EXPECT_DOUBLE_EQ(elapsed_seconds(40, 100, 10, 1000), 6.0);
    const std::array<r8, 3> x{1, 2, 6};
    EXPECT_DOUBLE_EQ(mean_r8(x), 3.0);
    // The divisor is n - 1: (4 + 1 + 9) / 2 = 7. A single value therefore gives NaN, while the
    // mean of nothing is 0.
    EXPECT_DOUBLE_EQ(variance_r8(x), 7.0);
    const std::array<r8, 1> one{5};
    EXPECT_TRUE(std::isnan(variance_r8(one)));
    EXPECT_EQ(mean_r8({}), 0.0);
    EXPECT_NEAR(half_root_ratio(1, 1), 0.5 * std::sqrt(1.5), 1e-15);
    EXPECT_TRUE(std::isinf(half_root_ratio(1, 0)));
}

TEST(Numeric, SwapOrder) {
    const i4 p = 2, q = 3;
    Mat<r8> a(6, 6);
    for (i8 j = 1; j <= 6; ++j)
        for (i8 i = 1; i <= 6; ++i) a(i, j) = 10.0 * static_cast<double>(i) + static_cast<double>(j);
    Mat<r8> b = a;
    // Rows and columns move alike: 0-based index r + 3s goes to s + 2r, so 1 goes to 2 and 3 to 1.
    // Passing false undoes it exactly.
    swap_order_r8(p, q, b, true);
    // 0-based A(1,0) (trait 2 of effect 1) goes to T(2,0); A(3,3) to T(1,1).
    EXPECT_EQ(b(3, 1), a(2, 1));
    EXPECT_EQ(b(2, 2), a(4, 4));
    swap_order_r8(p, q, b, false);
    EXPECT_EQ(b, a);
    Mat<r4> c(6, 6, 1.5f);
    swap_order_r4(p, q, c, true);
    EXPECT_EQ(c(6, 6), 1.5f);
}

TEST_F(FileUtil, ExtendedLineReader) {
    write_file("e", "1 2 # three\n# skipped\n5\t6\na b c d\n12 1.5e3 abc 3x\n");
    std::array<i4, 4> ints{};
    std::array<std::string, 4> w;
    int n = 0;
    open_old(31, "e");
    read_line_words_ext(31, ints, w, n);
    EXPECT_EQ(n, 2);
    // A tab does not separate words by default, so the record after the comment is one word.
    read_line_words_ext(31, ints, w, n);  // comment line skipped
    EXPECT_EQ(n, 1);
    EXPECT_EQ(w[0], "5\t6");
    io::rewind(31);
    read_line_words_ext_plain(31, ints, w, n);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(w[2], "#");
    // The plain reader treats the comment line as an ordinary record, so this call is needed to
    // step past it.
    read_line_words_ext_plain(31, ints, w, n);
    read_line_words_ext(31, ints, w, n, false, true, true);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(ints[1], 6);
    std::array<i4, 3> i3{};
    std::array<std::string, 3> w3;
    // Four words for three slots: these flags drop the fourth quietly, whereas numsx with its
    // defaults stops on the same text.
    read_line_words_ext(31, i3, w3, n, false, false);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(w3[2], "c");
    std::array<bool, 4> num{};
    // The integers alone do not show what was numeric: 1.5e3 is flagged numeric but gives 1, and
    // 3x gives 3 without being flagged.
    read_line_words_ext(31, ints, w, n, false, true, false, num);
    EXPECT_EQ(num, (std::array<bool, 4>{true, true, false, false}));
    EXPECT_EQ(ints, (std::array<i4, 4>{12, 1, 0, 3}));
    // End of file is reported as -1 and leaves the words of the previous record in place.
    read_line_words_ext(31, ints, w, n);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(w[0], "12");
    EXPECT_EQ(kx::test::stop_of([&] { numsx("a b c d", i3, w3, n); }),
              "1|" + list_text("Error in numsx splitting string starting: ") + "\n" + list_text("a b c d") + "\n" +
                  list_text("into m:", 3, "items"));
}

TEST_F(FileUtil, Lambda) {
    auto& s = lambda();
    s = lambda_state{};
    std::array<r4, 2> y{3.0f, 0.0f};
    apply_lambda(y, 0);  // off: nothing at all
    EXPECT_EQ(y[0], 3.0f);

    const double groups[] = {2.0, 5.0, 4.0, 1.0};
    std::string bytes(sizeof groups, '\0');
    std::memcpy(bytes.data(), groups, sizeof groups);  // little-endian platform
    write_file("lambda", bytes);
    s.use_lambda = true;
    s.link_function = "product   ";
    kx::test::stdout_of([] { io_lambda(); });
    EXPECT_TRUE(s.lambda_exists);
    // Each call uses up one double per element of its vector. The first takes 2 and 5, giving 3 *
    // 2 = 6 and leaving 0 at 0; the identity call takes 4 and 1 and puts 4 in place of the NaN.
    // The third finds no records.
    kx::test::stdout_of([&] { apply_lambda(y, 0); });
    EXPECT_EQ(y[0], 6.0f);
    EXPECT_EQ(y[1], 0.0f);
    std::array<r4, 2> z{std::nanf(""), 1.0f};
    kx::test::stdout_of([&] { apply_lambda_identity(z, 0); });
    EXPECT_EQ(z[0], 4.0f);
    EXPECT_EQ(z[1], 1.0f);
    EXPECT_EQ(kx::test::stop_of([&] { apply_lambda(y, 0); }), "1|" + list_text("file lambda run out of records"));
    // The link name is checked before reading, so this message appears although the file has
    // already run out.
    s.link_function = "Identity";
    EXPECT_EQ(kx::test::stop_of([&] { apply_lambda(y, 0); }),
              "1|" + list_text("link function not available: ", "Identity  "));
    s = lambda_state{};
}
