/*
 * Checks the owner of an I/O channel through its whole life: opening, moving, releasing, closing
 * and unwinding. Real files in a temporary directory show what each ending leaves on disk. The
 * channel numbers used here must be free when a test begins, and the checks after each owner's end
 * show that they are free again.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "common/kx_test.hpp"
#include "util/fio.hpp"
#include "util/units.hpp"

using namespace kx;

TEST(Unit, ClosesOnScopeExitAndTakesFreeNumbers) {
    kx::test::TempDir dir;
    int first = io::NO_UNIT;
    {
        // The search runs over 60 to 70 and takes the lowest free number, so the second owner gets
        // 61 while the first holds 60.
        io::Unit a = io::Unit::open_free(dir.file("a.txt"), {}, 60, 70);
        io::Unit b = io::Unit::open_free(dir.file("b.txt"), {}, 60, 70);
        // Keeps the plain number, which outlives the owner and can be checked after the block.
        first = a;
        EXPECT_EQ(a.get(), 60);
        EXPECT_EQ(b.get(), 61);
        fio::write(a, "(A)", "one");
        EXPECT_TRUE(io::is_open(60));
    }
    EXPECT_EQ(first, 60);
    EXPECT_FALSE(io::is_open(60));
    EXPECT_FALSE(io::is_open(61));
    EXPECT_TRUE(io::exists(dir.file("a.txt")));
}

TEST(Unit, MovesReleasesAndDeletes) {
    kx::test::TempDir dir;
    io::Unit a = io::Unit::open_fixed(62, dir.file("c.txt"));
    // The move hands over the channel and leaves the source empty, so one owner is left to close
    // it.
    io::Unit b = std::move(a);
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), 62);
    b.delete_on_close();
    b.close();
    EXPECT_FALSE(io::is_open(62));
    EXPECT_FALSE(io::exists(dir.file("c.txt")));
    io::Unit c = io::Unit::open_fixed(63, dir.file("d.txt"));
    // After release the owner no longer closes the channel; the caller must, as the last line
    // does.
    const int u = c.release();
    EXPECT_FALSE(c);
    EXPECT_TRUE(io::is_open(u));
    io::close(u);
}

TEST(Unit, FailedOpenWithStatusLeavesTheOwnerEmpty) {
    int st = 0;
    io::OpenOpts o;
    o.status = io::Status::Old;
    // With a place for the status, a failed open is reported there and returns an empty owner, so
    // the test goes on to its checks.
    o.iostat = &st;
    io::Unit a = io::Unit::open_free("/nonexistent/dir/x.txt", o);
    EXPECT_FALSE(a);
    EXPECT_NE(st, 0);
}

TEST(Unit, GivesUpItsChannelWhileUnwinding) {
    // A stop unwinding past the owners: a file written in place stays as written, a file
    // written whole keeps its earlier content.
    kx::test::TempDir dir;
    kx::test::spit(dir.file("w.txt"), "earlier\n");
    const auto r = kx::test::run_captured([&] {
        io::Unit a = io::Unit::open_fixed(64, dir.file("e.txt"));
        fio::write(a, "(A)", "kept");
        // Opened as a replacement, this file keeps "earlier" because the stop unwinds past the
        // owner before a normal end. The file on channel 64 is written in place and keeps its
        // line.
        io::Unit w = io::Unit::open_fixed(65, dir.file("w.txt"), {.status = io::Status::Replace});
        fio::write(w, "(A)", "unfinished");
        stop(" ERROR: stop with an owned channel");
    });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.out, " ERROR: stop with an owned channel\n");
    EXPECT_FALSE(io::is_open(64));
    EXPECT_FALSE(io::is_open(65));
    EXPECT_EQ(kx::test::slurp(dir.file("e.txt")), "kept\n");
    EXPECT_EQ(kx::test::slurp(dir.file("w.txt")), "earlier\n");
    // An owner made while an exception is under way (in a destructor, say) and ended
    // normally still closes its file as written.
    struct Late {
        std::string file;
        ~Late() {
            // The exception is already under way when this owner is made, so that alone must not
            // count as a reason to drop the text. What matters is whether unwinding began during
            // the owner's own life, as it did for channel 65 above.
            io::Unit u = io::Unit::open_fixed(66, file, {.status = io::Status::Replace});
            fio::write(u, "(A)", "late");
        }
    };
    try {
        Late late{dir.file("late.txt")};
        throw std::logic_error("unwinding");
    } catch (const std::logic_error&) {
    }
    EXPECT_EQ(kx::test::slurp(dir.file("late.txt")), "late\n");
}
