// A file may be open on two channels at once when both are read-only.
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
