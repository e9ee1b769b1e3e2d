// Clocks and platform queries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "util/clock.hpp"
#include "util/platform.hpp"
#include "util/stop.hpp"

using namespace kx;

TEST(Clock, DateAndTimeTexts) {
    std::string d = clk::date_text(), t = clk::time_text();
    // Fixed widths make the positions below valid: year in characters 0 to 3 and month in 4 and 5
    // of the date, hour in 0 and 1 of the time, with the point at 6.
    ASSERT_EQ(d.size(), 8u);
    ASSERT_EQ(t.size(), 10u);
    EXPECT_EQ(d.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(t[6], '.');
    EXPECT_GE(std::stoi(d.substr(0, 4)), 2000);
    EXPECT_LE(std::stoi(d.substr(4, 2)), 12);
    EXPECT_LT(std::stoi(t.substr(0, 2)), 24);
    EXPECT_EQ(clk::tick_rate(), 1000);
    EXPECT_EQ(clk::tick_max(), 2147483647);
    EXPECT_GE(clk::tick_count(), 0);
    EXPECT_GE(clk::cpu_seconds(), 0.0);
    double w0 = clk::wall_seconds();
    EXPECT_GE(clk::wall_seconds(), w0);
    clk::KeyedTimer timer;
    // The key "sta" must give exactly zero, while the other key may give any time that is not
    // negative.
    EXPECT_EQ(timer("sta"), 0.0);
    EXPECT_GE(timer("x"), 0.0);
}

TEST(Platform, ArgumentsAndEnvironment) {
    char a0[] = "prog", a1[] = "--version", a2[] = "x y";
    char* argv[] = {a0, a1, a2};
    // The program name is passed but not counted, so three entries give a count of 2, and index 3
    // lies past the end and reads as empty.
    platform::set_args(3, argv);
    EXPECT_EQ(platform::arg_count(), 2);
    EXPECT_EQ(platform::arg(1), "--version");
    EXPECT_EQ(platform::arg(3), "");
    // Arguments are joined by one blank without quotes, so the blank inside "x y" looks like a
    // separator.
    EXPECT_EQ(platform::command_line(), "--version x y");

    // A backslash in PATH is enough for the backslash answer, even with a slash path beside it.
    setenv("PATH", "C:\\bin;/usr/bin", 1);
    EXPECT_EQ(platform::path_separator(), '\\');
    std::string old_path = "/usr/bin";
    setenv("PATH", "nothing", 1);
    unsetenv("windir");
    setenv("HOME", "/root", 1);
    EXPECT_EQ(platform::path_separator(), '/');
    setenv("PATH", old_path.c_str(), 1);

    unsetenv("TMPPATH");
    setenv("TEMP", "/t1", 1);
    setenv("TMP", "/t2", 1);
    // With TEMP and TMP both set, TEMP wins. TMPPATH then goes before both, and with none of the
    // three the result is empty.
    EXPECT_EQ(platform::temp_dir(), "/t1");
    setenv("TMPPATH", "/t0", 1);
    EXPECT_EQ(platform::temp_dir(), "/t0");
    unsetenv("TMPPATH");
    unsetenv("TEMP");
    unsetenv("TMP");
    EXPECT_EQ(platform::temp_dir(), "");
    EXPECT_EQ(platform::env("KX_SURELY_UNSET_VARIABLE"), "");

    EXPECT_GE(platform::num_procs(), 1);
    EXPECT_GT(platform::cache_size(1), 0);
    EXPECT_GE(platform::cache_size(2), platform::cache_size(1));
}

TEST(Platform, RunMainStoresTheCommandLine) {
    char a0[] = "prog", a1[] = "par.txt";
    char* argv[] = {a0, a1};
    // The body returns 0 only if the arguments were stored before it ran. The count below shows
    // that they stay stored after run_main returns.
    EXPECT_EQ(kx::run_main(2, argv, [] { return platform::arg(1) == "par.txt" ? 0 : 2; }), 0);
    EXPECT_EQ(platform::arg_count(), 1);
}

TEST(Platform, ResizeHugeFillsAndReplaces) {
    // A small matrix and one above the huge-page threshold (16 MB of doubles) come out
    // 1-based, of the asked shape and filled; a second call replaces the first.
    struct Case { kx::i8 rows, cols; double v; };
    // 2048 x 1024 doubles take 16,777,216 bytes. The case without rows must still keep its 4
    // columns.
    for (const Case c : {Case{3, 2, 5.0}, Case{2048, 1024, -1.5}, Case{0, 4, 1.0}}) {
        // Starts with another shape and value, so that anything left from the old matrix would
        // show.
        kx::Mat<double> m(7, 7, 9.0);
        platform::resize_huge(m, c.rows, c.cols, c.v);
        ASSERT_EQ(m.rows(), c.rows);
        ASSERT_EQ(m.cols(), c.cols);
        EXPECT_EQ(m.lb1(), 1);
        EXPECT_EQ(m.lb2(), 1);
        // The assertion ends the test at the first wrong element instead of reporting up to two
        // million of them.
        for (double x : m.vec()) ASSERT_EQ(x, c.v);
    }
    // The advice alone on a region not from the allocator is harmless.
    platform::advise_huge_pages(nullptr, std::size_t{64} << 20);
}
