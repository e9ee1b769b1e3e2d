// Writes that cannot reach the disk stop the run naming the file and the reason, whether
// the failure shows at a write, at a flush, or only when the file is closed.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "common/kx_test.hpp"
#include "common/small_fs.hpp"
#include "util/io.hpp"
#include "util/units.hpp"

using namespace kx;

namespace {

const std::string kNoSpace = "No space left on device";

std::string fill_lines(int unit, int lines) {
    return test::stop_message([&] {
        const std::string row(99, 'x');
        for (int i = 0; i < lines; ++i) io::write_text(unit, row);
        io::close(unit);
    });
}

TEST(FullDisk, DeviceThatIsAlwaysFullFailsAtCloseNotSilently) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // A few lines stay in the buffer until the close: the close must report the failure.
    io::open(71, "/dev/full", {.status = io::Status::Replace, .action = io::Action::Write});
    EXPECT_EQ(fill_lines(71, 3), " ERROR: write failed on channel 71 (/dev/full): " + kNoSpace);
    EXPECT_FALSE(io::is_open(71));
    // Enough lines to overflow the buffer fail at a write.
    io::open(72, "/dev/full", {.status = io::Status::Replace, .action = io::Action::Write});
    EXPECT_EQ(fill_lines(72, 30000), " ERROR: write failed on channel 72 (/dev/full): " + kNoSpace);
    // An explicit flush is checked too.
    io::open(73, "/dev/full", {.status = io::Status::Replace, .action = io::Action::Write});
    io::write_text(73, "one line");
    try {  // (not under output capture: that flushes every stream itself)
        io::flush(73);
        ADD_FAILURE() << "flush did not stop";
    } catch (const StopError& e) {
        EXPECT_EQ(std::string(e.what()), " ERROR: write failed on channel 73 (/dev/full): " + kNoSpace);
    }
    // A failure met by a flush of every stream elsewhere is still reported, at the close.
    EXPECT_EQ(test::stop_message([] { io::close(73); }).rfind(" ERROR: write failed on channel 73 (/dev/full): ", 0), 0u);
}

TEST(FullDisk, TryCloseAndAnOwnersDestructorReportWithoutThrowing) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const io::OpenOpts w{.status = io::Status::Replace, .action = io::Action::Write};
    io::open(77, "/dev/full", w);
    io::write_text(77, "one line");
    EXPECT_EQ(io::try_close(77), ENOSPC);
    EXPECT_FALSE(io::is_open(77));
    EXPECT_EQ(io::try_close(77), 0);  // not connected: nothing to do
    // An owner left to its destructor closes its channel and does not throw.
    EXPECT_NO_THROW({
        io::Unit u = io::Unit::open_fixed(78, "/dev/full", w);
        io::write_text(u, "one line");
    });
    EXPECT_FALSE(io::is_open(78));
    // close() called by the writer itself still stops on the failure.
    io::Unit v = io::Unit::open_fixed(79, "/dev/full", w);
    io::write_text(v, "one line");
    try {  // (not under output capture: that flushes every stream itself)
        v.close();
        ADD_FAILURE() << "close did not stop";
    } catch (const StopError& e) {
        EXPECT_EQ(std::string(e.what()), " ERROR: write failed on channel 79 (/dev/full): " + kNoSpace);
    }
    EXPECT_FALSE(io::is_open(79));
}

TEST(FullDisk, SmallFileSystemStopsWithTheFileName) {
    test::SmallFs fs(64);
    if (!fs.ok()) GTEST_SKIP() << "cannot mount a small file system here";
    const std::string f = fs.file("big.txt");
    io::open(74, f, {.status = io::Status::Replace, .action = io::Action::Write});
    EXPECT_EQ(fill_lines(74, 5000), " ERROR: write failed on channel 74 (" + f + "): " + kNoSpace);
    // The tail that did not fit is not mistaken for a short file: a small file still closes fine.
    std::filesystem::remove(f);
    const std::string g = fs.file("small.txt");
    io::open(75, g, {.status = io::Status::Replace, .action = io::Action::Write});
    EXPECT_EQ(fill_lines(75, 10), "<no stop>");
    EXPECT_EQ(std::filesystem::file_size(g), 1000u);
}

TEST(FullDisk, ScratchStreamReadBackAfterAFailedFlushStops) {
    test::SmallFs fs(64);
    if (!fs.ok()) GTEST_SKIP() << "cannot mount a small file system here";
    const std::string f = fs.file("stream.bin");
    io::open(76, f, {.status = io::Status::Replace, .form = io::Form::Unformatted, .access = io::Access::Stream});
    const std::string block(8000, 'y');
    const std::string msg = test::stop_message([&] {
        for (int i = 0; i < 20; ++i) io::stream_write(76, block.data(), block.size());
        char b[8];
        (void)io::stream_read(76, b, sizeof b, 1);
        io::close(76);
    });
    EXPECT_EQ(msg, " ERROR: write failed on channel 76 (" + f + "): " + kNoSpace);
}

}  // namespace
