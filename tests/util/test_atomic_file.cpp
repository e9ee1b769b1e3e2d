// Files written whole: the file appears only when complete; a failure (full disk, a
// folder that does not exist) removes the temporary, keeps an existing file, and comes
// back as a stop or a status naming the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/kx_test.hpp"
#include "common/record_file.hpp"
#include "common/small_fs.hpp"
#include "util/atomic_file.hpp"
#include "util/io.hpp"

using namespace kx;
namespace fs = std::filesystem;

namespace {

using kx::test::file_bytes;
using kx::test::put_bytes;

/// Names in a folder (to see that no temporary is left).
std::string listing(const std::string& dir) {
    std::string out;
    for (const auto& e : fs::directory_iterator(dir)) out += e.path().filename().string() + " ";
    return out;
}

const std::string kNoSpace = "No space left on device";

TEST(AtomicFile, WritesWholeAndReplacesOnlyWhenComplete) {
    test::TempDir dir;
    const std::string f = dir.file("out.txt");
    put_bytes(f, "old content\n");
    io::write_file_whole(f, io::OpenOpts{}, [&](int u) {
        io::write_text(u, "first");
        EXPECT_EQ(file_bytes(f), "old content\n");  // still the old file while writing
        io::write_text(u, "second");
    });
    EXPECT_EQ(file_bytes(f), "first\nsecond\n");
    EXPECT_EQ(listing(dir.path().string()), "out.txt ");
    // Binary records on a fixed channel, a trailing blank in the name.
    io::write_file_whole(f + " ", io::OpenOpts{.form = io::Form::Unformatted},
                         [](int u) { io::write_record(u, std::int32_t{7}); }, 456);
    EXPECT_EQ(fs::file_size(f), 12u);
    EXPECT_FALSE(io::is_open(456));
}

TEST(AtomicFile, AStopInsideTheWriterKeepsTheOldFile) {
    test::TempDir dir;
    const std::string f = dir.file("keep.txt");
    put_bytes(f, "old\n");
    const std::string msg = test::stop_message([&] {
        io::write_file_whole(f, io::OpenOpts{}, [](int u) {
            io::write_text(u, "new");
            stop("ERROR: the writer gave up");
        });
    });
    EXPECT_EQ(msg, "ERROR: the writer gave up");
    EXPECT_EQ(file_bytes(f), "old\n");
    EXPECT_EQ(listing(dir.path().string()), "keep.txt ");
    // The status form reports the same, without a stop.
    std::string why;
    EXPECT_FALSE(io::try_write_file_whole(f, io::OpenOpts{}, [](int) { stop("ERROR: no"); }, &why));
    EXPECT_EQ(why, "ERROR: no");
    EXPECT_EQ(file_bytes(f), "old\n");
    // A folder that does not exist: nothing is created, the message names the file.
    const std::string g = dir.file("none/x.txt");
    EXPECT_FALSE(io::try_write_file_whole(g, io::OpenOpts{}, [](int u) { io::write_text(u, "x"); }, &why));
    EXPECT_NE(why.find(g), std::string::npos) << why;
    EXPECT_EQ(why.find("partial"), std::string::npos) << why;
    const std::string m = test::stop_message([&] { io::write_file_whole(g, io::OpenOpts{}, [](int) {}); });
    EXPECT_NE(m.find("\"" + g + "\""), std::string::npos) << m;
    EXPECT_EQ(m.find("partial"), std::string::npos) << m;
}

TEST(AtomicFile, LinksAreWrittenThroughAndDevicesInPlace) {
    test::TempDir dir;
    const std::string real = dir.file("real.txt"), link = dir.file("link.txt");
    put_bytes(real, "old\n");
    fs::create_symlink(real, link);
    io::write_file_whole(link, io::OpenOpts{}, [](int u) { io::write_text(u, "through"); });
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(file_bytes(real), "through\n");
    if (fs::exists("/dev/null")) {
        io::write_file_whole("/dev/null", io::OpenOpts{}, [](int u) { io::write_text(u, "gone"); });
        EXPECT_TRUE(fs::is_character_file("/dev/null"));
    }
    if (fs::exists("/dev/full")) {
        std::string why;
        EXPECT_FALSE(io::try_write_file_whole("/dev/full", io::OpenOpts{}, [](int u) { io::write_text(u, "x"); }, &why));
        EXPECT_NE(why.find("(/dev/full): " + kNoSpace), std::string::npos) << why;
        EXPECT_TRUE(fs::is_character_file("/dev/full"));
    }
}

TEST(AtomicFile, FullDiskRemovesThePartFileAndKeepsTheOldOne) {
    test::SmallFs fs_(16);
    if (!fs_.ok()) GTEST_SKIP() << "cannot mount a small file system here";
    const std::string f = fs_.file("state.bin");
    put_bytes(f, "the previous content\n");
    const std::string block(4000, 'z');
    auto fill = [&](int u) {
        for (int i = 0; i < 10; ++i) io::write_record(u, block);
    };
    // The failure shows at the close (the data fits the channel's buffer) ...
    const std::string msg =
        test::stop_message([&] { io::write_file_whole(f, io::OpenOpts{.form = io::Form::Unformatted}, fill); });
    EXPECT_NE(msg.find("(" + f + "): " + kNoSpace), std::string::npos) << msg;
    EXPECT_EQ(file_bytes(f), "the previous content\n");
    EXPECT_EQ(listing(fs_.path()), "state.bin ");
    // ... or at a write, when more than the buffer is written.
    std::string why;
    auto big = [&](int u) {
        for (int i = 0; i < 400; ++i) io::write_record(u, block);
    };
    EXPECT_FALSE(io::try_write_file_whole(f, io::OpenOpts{.form = io::Form::Unformatted}, big, &why));
    EXPECT_NE(why.find("(" + f + "): " + kNoSpace), std::string::npos) << why;
    EXPECT_EQ(file_bytes(f), "the previous content\n");
    EXPECT_EQ(listing(fs_.path()), "state.bin ");
}

}  // namespace

namespace {

TEST(AtomicFile, SameFileByDeviceAndInodeOrByPath) {
    test::TempDir dir;
    const std::string a = dir.file("a.txt"), b = dir.file("b.txt"), link = dir.file("a.lnk");
    put_bytes(a, "a\n");
    put_bytes(b, "b\n");
    fs::create_symlink(a, link);
    struct Case {
        std::string x, y;
        bool same;
    };
    const std::vector<Case> cases = {
        {a, a, true},
        {a, dir.file("./a.txt"), true},
        {a, dir.file("sub/../a.txt"), true},  // resolved as a path: "sub" need not exist
        {a + "  ", a, true},                  // trailing blanks are not part of a name
        {link, a, true},                      // a link names its target
        {a, b, false},
        {dir.file("none.txt"), dir.file("./none.txt"), true},
        {dir.file("none.txt"), a, false},
        {"", a, false},
    };
    for (const auto& c : cases) EXPECT_EQ(io::same_file(c.x, c.y), c.same) << c.x << " | " << c.y;
}

TEST(AtomicFile, AWriterOfItsOwnPlacesOrDiscards) {
    test::TempDir dir;
    const std::string f = dir.file("own.bin");
    put_bytes(f, "old\n");
    {
        io::AtomicPath p(f);
        EXPECT_TRUE(p.temporary());
        EXPECT_NE(p.path(), f);
        put_bytes(p.path(), "new\n");
        EXPECT_EQ(file_bytes(f), "old\n");
        EXPECT_EQ(p.place(), "");
    }
    EXPECT_EQ(file_bytes(f), "new\n");
    {
        io::AtomicPath p(f);
        put_bytes(p.path(), "never\n");
    }  // not placed: removed
    EXPECT_EQ(file_bytes(f), "new\n");
    EXPECT_EQ(listing(dir.path().string()), "own.bin ");
    // A link is followed, a device written in place.
    const std::string link = dir.file("own.lnk");
    fs::create_symlink(f, link);
    {
        io::AtomicPath p(link);
        put_bytes(p.path(), "through\n");
        EXPECT_EQ(p.place(), "");
    }
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(file_bytes(f), "through\n");
    io::AtomicPath dev("/dev/null");
    EXPECT_FALSE(dev.temporary());
    EXPECT_EQ(dev.path(), "/dev/null");
}

TEST(AtomicFile, AWriteFailureNamesTheFileAskedFor) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const int u = io::new_unit();
    io::open(u, "/dev/full", io::OpenOpts{.status = io::Status::Old, .action = io::Action::Write});
    io::show_name(u, "asked.status");
    io::write_text(u, std::string(100000, 'x'));
    const std::string msg = test::stop_message([&] { io::close(u); });
    EXPECT_NE(msg.find("write failed on channel " + std::to_string(u) + " (asked.status): "), std::string::npos) << msg;
    EXPECT_EQ(msg.find("/dev/full"), std::string::npos) << msg;
}

}  // namespace
