// A file may be open on two channels at once when both are read-only, or when it is a device.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "util/io.hpp"
#include "util/stop.hpp"

TEST(IoSharedRead, TwoReadOnlyChannelsOnOneFile) {
    namespace fs = std::filesystem;
    const fs::path p = fs::temp_directory_path() / ("kx_io_shared_" + std::to_string(::getpid()) + ".txt");
    { std::ofstream(p) << "a\nb\n"; }
    kx::io::OpenOpts ro{.status = kx::io::Status::Old, .action = kx::io::Action::Read};
    kx::io::open(61, p.string(), ro);
    kx::io::open(62, p.string(), ro);
    std::string l1, l2;
    ASSERT_EQ(kx::io::read_line(61, l1), kx::io::ReadStatus::Ok);
    ASSERT_EQ(kx::io::read_line(62, l2), kx::io::ReadStatus::Ok);
    EXPECT_EQ(l1, "a");
    EXPECT_EQ(l2, "a");
    ASSERT_EQ(kx::io::read_line(61, l1), kx::io::ReadStatus::Ok);
    EXPECT_EQ(l1, "b");
    // A writing connection of the same file is still refused.
    int ios = 0;
    kx::io::OpenOpts rw{.status = kx::io::Status::Old, .action = kx::io::Action::ReadWrite, .iostat = &ios};
    kx::io::open(63, p.string(), rw);
    EXPECT_NE(ios, 0);
    kx::io::close(61);
    kx::io::close(62);
    fs::remove(p);
}

TEST(IoSharedRead, TwoWritingChannelsOnADeviceButNotOnAFile) {
    namespace fs = std::filesystem;
    int ios = 0;
    kx::io::OpenOpts w{.status = kx::io::Status::Replace, .action = kx::io::Action::Write, .iostat = &ios};
    // Two outputs sent to the null device: nothing is there to lose.
    ASSERT_EQ(kx::io::open(64, "/dev/null", w), 0);
    EXPECT_EQ(kx::io::open(65, "/dev/null", w), 0);
    kx::io::write_text(64, "one");
    kx::io::write_text(65, "two");
    kx::io::close(64);
    kx::io::close(65);
    // Two writers of one regular file would each lose the other's lines: refused.
    const fs::path p = fs::temp_directory_path() / ("kx_io_shared_w_" + std::to_string(::getpid()) + ".txt");
    ASSERT_EQ(kx::io::open(66, p.string(), w), 0);
    EXPECT_NE(kx::io::open(67, p.string(), w), 0);
    EXPECT_FALSE(kx::io::is_open(67));
    kx::io::close(66);
    fs::remove(p);
}
