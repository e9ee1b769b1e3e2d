// Files written whole: the file appears only when complete; a failure (full disk, a
// folder that does not exist) removes the temporary, keeps an existing file, and comes
// back as a stop or a status naming the file.  The temporary is a new file that no link
// planted beside the output redirects; links are followed to the file they name; a pipe
// is written for writing only; an ending signal leaves no temporary behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/kx_test.hpp"
#include "common/record_file.hpp"
#include "common/small_fs.hpp"
#include "util/atomic_file.hpp"
#include "util/whole_file.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"

extern char** environ;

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
    fs::create_directories(dir.file("sub"));
    fs::create_directories(dir.file("x/y"));
    put_bytes(dir.file("x/a.txt"), "x\n");
    fs::create_directory_symlink(dir.file("x/y"), dir.file("via"));  // "via/.." is x, not the folder
    const std::string dangling = dir.file("out.lnk"), second = dir.file("out2.lnk");
    fs::create_symlink("out.txt", dangling);  // relative, to a file not made yet
    fs::create_symlink(dangling, second);     // a chain ending in it
    struct Case {
        std::string x, y;
        bool same;
    };
    const std::vector<Case> cases = {
        {a, a, true},
        {a, dir.file("./a.txt"), true},
        {a, dir.file("sub/../a.txt"), true},
        {a, dir.file("via/../a.txt"), false},  // ".." of a linked folder: the system's to resolve
        {dir.file("x/a.txt"), dir.file("via/../a.txt"), true},
        {dir.file("via/../new.txt"), dir.file("x/new.txt"), true},  // not there yet: the same place
        {a + "  ", a, true},                  // trailing blanks are not part of a name
        {link, a, true},                      // a link names its target
        {a, b, false},
        {dir.file("none.txt"), dir.file("./none.txt"), true},
        {dir.file("none.txt"), a, false},
        {"", a, false},
        {dangling, dir.file("out.txt"), true},  // a dangling link names the file a write would make
        {second, dir.file("./out.txt"), true},
        {dangling, second, true},
        {dangling, dir.file("none.txt"), false},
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
        EXPECT_NE(p.written_name(), f);
        put_bytes(p.written_name(), "new\n");
        EXPECT_EQ(file_bytes(f), "old\n");
        EXPECT_EQ(p.place(), "");
    }
    EXPECT_EQ(file_bytes(f), "new\n");
    {
        io::AtomicPath p(f);
        put_bytes(p.written_name(), "never\n");
    }  // not placed: removed
    EXPECT_EQ(file_bytes(f), "new\n");
    EXPECT_EQ(listing(dir.path().string()), "own.bin ");
    // A link is followed, a device written in place.
    const std::string link = dir.file("own.lnk");
    fs::create_symlink(f, link);
    {
        io::AtomicPath p(link);
        put_bytes(p.written_name(), "through\n");
        EXPECT_EQ(p.place(), "");
    }
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(file_bytes(f), "through\n");
    io::AtomicPath dev("/dev/null");
    EXPECT_FALSE(dev.temporary());
    EXPECT_EQ(dev.written_name(), "/dev/null");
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

// ---- the temporary, links, directories and long names -----------------------------------

namespace {

using test::names_in;
using Names = std::vector<std::string>;

/// Sets the umask while it lives.
struct Umask {
    explicit Umask(mode_t m) : old(::umask(m)) {}
    ~Umask() { ::umask(old); }
    mode_t old;
};

bool is_alnum(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

TEST(AtomicFile, TheTemporaryIsANewFileWithTheUmasksMode) {
    // A name not there: the first write makes the file with the umask's mode, the second
    // replaces it and keeps that mode.
    const std::string marker = ".kx-partial.";
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
        test::TempDir dir;
        const std::string f = dir.file("out.txt");
        std::vector<std::string> seen;
        mode_t mode = 0;
        nlink_t links = 0;
        {
            Umask um(mask);
            for (int k = 0; k < 2; ++k)
                io::write_file_whole(f, io::OpenOpts{}, [&](int u) {
                    io::write_text(u, "new");
                    for (const std::string& n : names_in(dir.path().string())) {
                        if (n == "out.txt") continue;
                        seen.push_back(n);
                        struct stat st;
                        ASSERT_EQ(::lstat(dir.file(n).c_str(), &st), 0);
                        ASSERT_TRUE(S_ISREG(st.st_mode)) << n;
                        mode = st.st_mode & 07777;
                        links = st.st_nlink;
                    }
                });
        }
        ASSERT_EQ(seen.size(), 2u) << "mask " << mask;
        for (const std::string& n : seen) {
            // "out.txt.kx-partial." and 12 letters or digits, not the process number.
            ASSERT_EQ(n.rfind("out.txt" + marker, 0), 0u) << n;
            const std::string rnd = n.substr(std::string("out.txt").size() + marker.size());
            EXPECT_EQ(rnd.size(), 12u) << n;
            EXPECT_TRUE(is_alnum(rnd)) << n;
            EXPECT_NE(rnd, std::to_string(::getpid()));
        }
        EXPECT_NE(seen[0], seen[1]);
        EXPECT_EQ(mode, 0666 & ~mask) << "mask " << mask;
        EXPECT_EQ(links, 1u);
        EXPECT_EQ(file_bytes(f), "new\n");
        struct stat st;
        ASSERT_EQ(::stat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);  // the placed file is the temporary
        EXPECT_EQ(names_in(dir.path().string()), Names{"out.txt"});
    }
}

TEST(AtomicFile, AReplacedFileKeepsItsPermissionBitsAndGroup) {
    // Under a umask that would give 0644, the file a write replaces keeps its permission
    // bits, from the temporary's creation on (a private file is never readable by others
    // while it is written), in every writer form; and its group, where the process may give
    // it (root may give any; another user one of its own groups).
    // A group besides the process's own: one of its supplementary groups (which any user may
    // give a file it owns), else, for root, any other.
    gid_t group = ::getgid();
    {
        std::vector<gid_t> groups(static_cast<std::size_t>(std::max(0, ::getgroups(0, nullptr))));
        const int n = ::getgroups(static_cast<int>(groups.size()), groups.data());
        for (int i = 0; i < n; ++i)
            if (groups[static_cast<std::size_t>(i)] != ::getgid()) group = groups[static_cast<std::size_t>(i)];
        if (group == ::getgid() && ::geteuid() == 0) group = ::getgid() + 4321;
    }
    if (group == ::getgid()) std::printf("the process has no group besides its own: the group is not checked\n");
    struct Form {
        const char* name;
        std::function<void(const std::string&, const std::function<void()>&)> write;
    };
    const std::vector<Form> forms = {
        {"channel", [](const std::string& f, const std::function<void()>& look) {
             const int u = io::open_new(f, {.status = io::Status::Replace, .action = io::Action::Write});
             io::write_text(u, "new");
             look();
             io::close(u);
         }},
        {"written whole", [](const std::string& f, const std::function<void()>& look) {
             io::write_file_whole(f, io::OpenOpts{}, [&](int u) {
                 io::write_text(u, "new");
                 look();
             });
         }},
        {"the writer's descriptor", [](const std::string& f, const std::function<void()>& look) {
             io::AtomicPath p(f);
             const int fd = p.release_fd();
             ASSERT_EQ(::write(fd, "new\n", 4), 4);
             look();
             ASSERT_EQ(::close(fd), 0);
             ASSERT_EQ(p.place(), "");
         }},
    };
    Umask um(022);
    for (const Form& form : forms)
        for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0444}, mode_t{0751}}) {
            SCOPED_TRACE(std::string(form.name) + ", mode " + std::to_string(mode));
            test::TempDir dir;
            const std::string f = dir.file("ebv.txt");
            put_bytes(f, "old\n");
            ASSERT_EQ(::chmod(f.c_str(), mode), 0);
            ASSERT_EQ(::chown(f.c_str(), static_cast<uid_t>(-1), group), 0);
            mode_t while_written = 0;
            form.write(f, [&] {
                for (const std::string& n : names_in(dir.path().string())) {
                    struct stat st;
                    if (io::is_temporary_name(n) && ::stat(dir.file(n).c_str(), &st) == 0) while_written = st.st_mode & 07777;
                }
            });
            struct stat st;
            ASSERT_EQ(::stat(f.c_str(), &st), 0);
            EXPECT_EQ(file_bytes(f), "new\n");
            EXPECT_EQ(st.st_mode & 07777, mode);
            EXPECT_EQ(while_written, mode);
            EXPECT_EQ(st.st_gid, group);
            EXPECT_EQ(names_in(dir.path().string()), Names{"ebv.txt"});
        }
}

TEST(AtomicFile, LinksPlantedAtGuessableNamesDoNotRedirectTheWrite) {
    // Every writer form, with links planted at the names an attacker could guess (the
    // process number, the marker alone, a few counts) to an input and to a file not there.
    struct Form {
        const char* name;
        std::function<void(const std::string&)> write;
    };
    const std::vector<Form> forms = {
        {"whole", [](const std::string& f) { io::write_file_whole(f, io::OpenOpts{}, [](int u) { io::write_text(u, "status"); }); }},
        {"status form",
         [](const std::string& f) {
             std::string why;
             EXPECT_TRUE(io::try_write_file_whole(f, io::OpenOpts{}, [](int u) { io::write_text(u, "status"); }, &why))
                 << why;
         }},
        {"own writer",
         [](const std::string& f) {
             io::AtomicPath p(f);
             ASSERT_TRUE(p.ok()) << p.error();
             const int fd = p.release_fd();
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::write(fd, "status\n", 7), 7);
             ASSERT_EQ(::close(fd), 0);
             EXPECT_EQ(p.place(), "");
         }},
    };
    for (const Form& form : forms) {
        test::TempDir dir;
        const std::string input = dir.file("g.xref"), absent = dir.file("made.by.link"), out = dir.file("out.status");
        put_bytes(input, "the input\n");
        const std::string pid = std::to_string(::getpid());
        const std::vector<std::string> planted = {out + ".kx-partial." + pid, out + ".kx-partial", out + ".kx-partial.",
                                                  out + ".kx-partial.0", out + ".kx-partial.1",
                                                  out + ".kx-partial." + std::to_string(::getpid() + 1)};
        for (std::size_t k = 0; k < planted.size(); ++k) fs::create_symlink(k % 2 == 0 ? input : absent, planted[k]);
        form.write(out);
        EXPECT_EQ(file_bytes(input), "the input\n") << form.name;
        EXPECT_FALSE(fs::exists(absent)) << form.name;
        EXPECT_FALSE(fs::is_symlink(out)) << form.name;
        EXPECT_EQ(file_bytes(out), "status\n") << form.name;
        for (std::size_t k = 0; k < planted.size(); ++k) {
            EXPECT_TRUE(fs::is_symlink(planted[k])) << planted[k];
            EXPECT_EQ(fs::read_symlink(planted[k]).string(), k % 2 == 0 ? input : absent);
        }
        EXPECT_EQ(names_in(dir.path().string()).size(), planted.size() + 2) << form.name;  // nothing else made
    }
}

TEST(AtomicFile, ATemporaryReplacedBeforeTheRenameIsNotMoved) {
    test::TempDir dir;
    const std::string input = dir.file("g.xref"), out = dir.file("out.status");
    put_bytes(input, "the input\n");
    put_bytes(out, "old\n");
    io::AtomicPath p(out);
    ASSERT_TRUE(p.temporary());
    const int fd = p.release_fd();
    ASSERT_EQ(::write(fd, "new\n", 4), 4);
    ::close(fd);
    // Someone who read the folder swaps the temporary for a link to an input.
    fs::remove(p.written_name());
    fs::create_symlink(input, p.written_name());
    EXPECT_EQ(p.place(), " ERROR: cannot put file \"" + out + "\" in place: its temporary file was replaced");
    EXPECT_EQ(file_bytes(out), "old\n");
    EXPECT_FALSE(fs::is_symlink(out));
    EXPECT_EQ(file_bytes(input), "the input\n");
}

TEST(AtomicFile, LinksAreFollowedToTheFileTheyName) {
    // Each case: links to make (name, target as written), the output's name, the file that
    // must then hold the data.  Relative targets are taken against the link's folder.
    struct Link {
        std::string name, target;
    };
    struct Case {
        const char* what;
        std::vector<Link> links;
        std::string out, holder;
    };
    const std::vector<Case> cases = {
        {"dangling absolute", {{"l", "@/made.txt"}}, "l", "made.txt"},
        {"dangling relative", {{"sub/l", "../made.txt"}}, "sub/l", "made.txt"},
        {"dangling relative in its folder", {{"sub/l", "made.txt"}}, "sub/l", "sub/made.txt"},
        {"chain", {{"l1", "l2"}, {"l2", "sub/l3"}, {"sub/l3", "made.txt"}}, "l1", "sub/made.txt"},
        {"chain to an existing file", {{"l1", "sub/l2"}, {"sub/l2", "../old.txt"}}, "l1", "old.txt"},
        {"through a linked folder", {{"lsub", "sub/deep"}, {"sub/deep/l", "../made.txt"}}, "lsub/l", "sub/made.txt"},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        const std::string root = dir.path().string() + "/";
        fs::create_directories(root + "sub/deep");
        put_bytes(root + "old.txt", "old\n");
        for (const Link& l : c.links) {
            std::string t = l.target;
            if (t[0] == '@') t = root + t.substr(2);
            fs::create_symlink(t, root + l.name);
        }
        std::string why;
        EXPECT_TRUE(io::try_write_file_whole(root + c.out, io::OpenOpts{}, [](int u) { io::write_text(u, "data"); }, &why))
            << c.what << ": " << why;
        EXPECT_EQ(file_bytes(root + c.holder), "data\n") << c.what;
        EXPECT_FALSE(fs::is_symlink(root + c.holder)) << c.what;
        for (const Link& l : c.links) EXPECT_TRUE(fs::is_symlink(root + l.name)) << c.what << ": " << l.name;
        for (const std::string& d : {root, root + "sub/", root + "sub/deep/"})
            for (const std::string& n : names_in(d)) EXPECT_EQ(n.find("kx-partial"), std::string::npos) << c.what << ": " << n;
    }
}

TEST(AtomicFile, ALinkLoopOrATooDeepChainIsAFailureNamingTheFile) {
    test::TempDir dir;
    const std::string a = dir.file("a"), b = dir.file("b");
    fs::create_symlink(b, a);
    fs::create_symlink(a, b);
    // 41 links in a row, the last dangling: one more than any chain followed.
    const auto d = [&](int k) { return dir.file(std::string("d").append(std::to_string(k))); };
    for (int k = 0; k < 41; ++k) fs::create_symlink(d(k + 1), d(k));
    const std::string deep = d(0);
    for (const std::string& f : {a, deep}) {
        const std::string msg = test::stop_message([&] { io::write_file_whole(f, io::OpenOpts{}, [](int) {}, 456); });
        EXPECT_EQ(msg, " ERROR: cannot open file \"" + f + "\" on channel 456: " + std::strerror(ELOOP)) << msg;
        std::string why;
        EXPECT_FALSE(io::try_write_file_whole(f, io::OpenOpts{}, [](int) {}, &why));
        EXPECT_EQ(why, "cannot create " + f);
    }
    EXPECT_FALSE(fs::exists(d(41)));
    EXPECT_TRUE(fs::is_symlink(a) && fs::is_symlink(b));
}

TEST(AtomicFile, ADirectoryIsNeverAnOutput) {
    test::TempDir dir;
    const std::string d = dir.file("Gen_conflicts"), link = dir.file("to_dir");
    fs::create_directory(d);
    fs::create_symlink(d, link);
    for (const std::string& f : {d, link}) {
        const std::string msg = test::stop_message([&] { io::write_file_whole(f, io::OpenOpts{}, [](int) {}, 456); });
        EXPECT_EQ(msg, " ERROR: cannot open file \"" + f + "\" on channel 456: it is a directory");
        std::string why;
        EXPECT_FALSE(io::try_write_file_whole(f, io::OpenOpts{}, [](int u) { io::write_text(u, "x"); }, &why));
        EXPECT_EQ(why, "cannot create " + f);
        int st = 0;
        io::AtomicFile af(f, io::OpenOpts{.iostat = &st});
        EXPECT_FALSE(af.ok());
        EXPECT_EQ(st, EISDIR);
        io::AtomicPath p(f);
        EXPECT_FALSE(p.ok());
        EXPECT_EQ(p.error(), "it is a directory");
        EXPECT_EQ(p.release_fd(), -1);
    }
    EXPECT_TRUE(fs::is_directory(d));
    EXPECT_TRUE(fs::is_empty(d));
    EXPECT_EQ(names_in(dir.path().string()), (Names{"Gen_conflicts", "to_dir"}));
}

TEST(AtomicFile, NamesUpToTheLimitAreWrittenAndPlaced) {
    test::TempDir dir;
    const long limit = ::pathconf(dir.path().c_str(), _PC_NAME_MAX);
    if (limit != 255) GTEST_SKIP() << "the folder's name limit is " << limit << ", not 255";
    std::string accented;
    for (int k = 0; k < 125; ++k) accented += "\xc3\xa9";  // 250 bytes of two-byte letters
    struct Case {
        std::string name;
        bool old;  // a file of that name is there before
    };
    const std::vector<Case> cases = {
        {std::string(240, 'n'), false}, {std::string(250, 'n'), false}, {std::string(250, 'o'), true},
        {std::string(255, 'n'), true},  {accented, false},
    };
    for (const Case& c : cases) {
        const std::string f = dir.file(c.name);
        if (c.old) put_bytes(f, "old\n");
        std::string why;
        EXPECT_TRUE(io::try_write_file_whole(f, io::OpenOpts{}, [](int u) { io::write_text(u, "long"); }, &why))
            << c.name.size() << ": " << why;
        EXPECT_EQ(file_bytes(f), "long\n") << c.name.size();
        fs::remove(f);
        EXPECT_TRUE(fs::is_empty(dir.path())) << names_in(dir.path().string())[0];
    }
    // One byte over the limit: no such file can be, and the message names it.
    const std::string over = dir.file(std::string(256, 'n'));
    const std::string msg = test::stop_message([&] { io::write_file_whole(over, io::OpenOpts{}, [](int) {}, 456); });
    EXPECT_EQ(msg, " ERROR: cannot open file \"" + over + "\" on channel 456: " + std::strerror(ENAMETOOLONG));
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(AtomicFile, DevicesAreWrittenInPlaceForWritingOnly) {
    if (!fs::exists("/dev/null")) GTEST_SKIP() << "no /dev/null";
    io::AtomicPath p("/dev/null");
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_FALSE(p.temporary());
    const int fd = p.release_fd();
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, O_WRONLY);
    EXPECT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
    EXPECT_EQ(p.place(), "");
    // The channel layer's own open of a device for writing.
    const int u = io::new_unit();
    io::open(u, "/dev/null", io::OpenOpts{.status = io::Status::Replace, .action = io::Action::Write});
    io::write_text(u, "gone");
    io::close(u);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

}  // namespace

// ---- cases in a process of their own: pipes and ending signals ---------------------------
//
// A case that a signal ends, or whose pipe's reader goes away, runs in a child: this test
// program started again with KX_ATOMIC_CHILD naming the case.  The case's body runs before
// the tests would, and ends the process.  The child writes a byte on its "ready" pipe once
// its files are open (then any message), and waits for a byte on its "go" pipe.  Each child
// sets an alarm as a guard, so a fault that would make it wait for ever ends it instead.

namespace {

constexpr int kGuardSeconds = 120;

int env_int(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::atoi(v) : -1;
}

void tell(int fd, const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
    }
}

std::string read_all(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

/// 1 MiB of numbered lines of 16 bytes: more than a pipe holds.
std::string mebibyte() {
    std::string s;
    char line[17];
    for (int k = 0; k < 65536; ++k) {
        std::snprintf(line, sizeof line, "%015d\n", k);
        s += line;
    }
    return s;
}

// The child of a signal case: an output under way through an AtomicFile, one through its
// own descriptor, a replacing write of the channel layer, and a scratch file (in the case's
// folder, by TMPPATH); committed on "go".  With "pipe", after "go" it writes to its standard
// output (a pipe whose reader is gone) before committing, so the write ends it by SIGPIPE,
// or, with SIGPIPE ignored, fails with a stop whose report gives the files up (status 1).
[[noreturn]] void temporaries_child(const std::string& dir, int ready, int go, bool pipe) {
    const int status = kx::run_main([&] {
        io::AtomicFile a(dir + "/a.txt", io::OpenOpts{});
        io::write_text(a.unit(), "new a");
        io::flush(a.unit());
        io::AtomicPath b(dir + "/b.bin");
        const int fd = b.release_fd();
        if (fd < 0 || ::write(fd, "new b\n", 6) != 6) ::_exit(3);
        const int c = io::open_new(dir + "/c.txt", io::OpenOpts{.status = io::Status::Replace, .action = io::Action::Write});
        io::write_text(c, "new c");
        io::flush(c);
        const int s = io::open_new("", io::OpenOpts{.status = io::Status::Scratch, .form = io::Form::Unformatted,
                                                    .access = io::Access::Stream});
        io::stream_write(s, "x", 1);
        io::flush(s);
        tell(ready, "r");
        char g;
        if (::read(go, &g, 1) != 1) ::_exit(2);
        if (pipe) {
            const std::string line(1000, 'p');
            for (int k = 0; k < 10000; ++k) io::write_text(io::STDOUT, line);
            io::flush(io::STDOUT);
        }
        a.commit();
        ::close(fd);
        if (!b.place().empty()) ::_exit(4);
        io::close(c);
        io::close(s);
        return 0;
    });
    ::_exit(status);
}

// The child of the "any thread" case: three threads make temporaries in a loop (through
// AtomicPath, the channel layer's replacing writes and its scratch files, placed or given
// up in turn) and a fourth idles; "ready" once each writer has made a round.  It waits for
// the signal that ends it.
[[noreturn]] void threads_child(const std::string& dir, int ready) {
    std::atomic<int> rounds{0};
    auto writer = [&](int t) {
        const std::string mine = dir + "/t" + std::to_string(t) + ".txt";
        for (long k = 0;; ++k) {
            if (k % 3 == 0) {
                io::AtomicPath p(mine);
                const int fd = p.release_fd();
                if (fd >= 0) {
                    (void)::write(fd, "x\n", 2);
                    ::close(fd);
                }
                if (k % 2 == 0) (void)p.place();
            } else {
                const bool scratch = k % 3 == 2;
                const int u = io::open_new(scratch ? std::string() : mine,
                                           {.status = scratch ? io::Status::Scratch : io::Status::Replace,
                                            .action = io::Action::ReadWrite});
                io::write_text(u, "y");
                if (k % 2 == 0)
                    io::close(u);
                else
                    io::discard(u);
            }
            if (k == 0) rounds.fetch_add(1);
        }
    };
    std::vector<std::thread> team;
    for (int t = 0; t < 3; ++t) team.emplace_back(writer, t);
    team.emplace_back([] {
        for (;;) ::pause();
    });
    while (rounds.load() < 3) std::this_thread::yield();
    tell(ready, "r");
    for (;;) ::pause();
}

// The child of the standard-output case: its standard output is a regular file holding a
// first line; it writes screen lines, a log on "/dev/stdout" (line-flushed, as the quality
// log), a whole file on "/proc/self/fd/1" and a channel on the file's own name, in turns.
[[noreturn]] void stdout_child(const std::string& dir) {
    const int status = kx::run_main([&] {
        const std::string own = dir + "/out.txt";
        const int log = io::open_new("/dev/stdout", {.status = io::Status::Replace, .action = io::Action::Write,
                                                     .line_flush = true});
        io::write_text(io::STDOUT, "screen 1");
        io::write_text(log, "log 1");
        io::write_file_whole("/proc/self/fd/1", io::OpenOpts{}, [](int u) { io::write_text(u, "status 1"); });
        io::write_text(io::STDOUT, "screen 2");
        // The file's own name is refused: its data would be mixed with the screen's lines.
        int ios = 0;
        const int same = io::open_new(own, {.status = io::Status::Replace, .action = io::Action::Write, .iostat = &ios});
        const io::AtomicPath whole(own);
        io::write_text(io::STDOUT, std::string("own name: ") + (same == io::NO_UNIT && ios != 0 ? "refused" : "opened") +
                                       ", " + (whole.ok() ? "opened" : whole.error()));
        io::write_text(log, "log 2");
        io::AtomicPath gz("/dev/fd/1");  // a writer of its own descriptor
        const int fd = gz.release_fd();
        if (fd < 0 || ::write(fd, "descriptor 1\n", 13) != 13) ::_exit(3);
        ::close(fd);
        io::write_text(io::STDOUT, "screen 3");
        io::close(log);
        io::write_text(io::STDOUT, "screen 4");
        return 0;
    });
    std::fflush(stdout);
    ::_exit(status);
}

// The child of the uncaught case: an exception no one catches ends the process through
// abort() with two files being written whole.
[[noreturn]] void uncaught_child(const std::string& dir) {
    const int u = io::open_new(dir + "/c.txt", {.status = io::Status::Replace, .action = io::Action::Write});
    io::write_text(u, "new c");
    io::flush(u);
    io::AtomicPath b(dir + "/b.bin");
    throw std::logic_error("no one catches this");
}

// The child of the exit case: a file written whole still open when the process exits
// normally is put in place, as a close would.
[[noreturn]] void exit_child(const std::string& dir) {
    const int u = io::open_new(dir + "/left_open.txt", {.status = io::Status::Replace, .action = io::Action::Write});
    io::write_text(u, "closed at exit");
    std::exit(0);
}

// The child of a pipe case: 1 MiB written to the pipe dir/f, through the whole-file writer,
// through a channel opened as the log is, or through /dev/stdout made the pipe.  Exit 0 when
// the write reported success, 1 with the message on "ready" when it reported a failure.
[[noreturn]] void pipe_child(const std::string& dir, const std::string& way, int ready) {
    const std::string fifo = dir + "/f", data = mebibyte();
    bool ok = false;
    std::string why;
    try {
        if (way == "channel") {
            const int u = io::new_unit();
            io::open(u, fifo, io::OpenOpts{.status = io::Status::Replace, .action = io::Action::Write});
            tell(ready, "r");
            io::write_lines(u, data);
            io::close(u);
            ok = true;
        } else {
            std::string target = fifo;
            if (way == "stdout") {
                const int fd = ::open(fifo.c_str(), O_WRONLY);
                if (fd < 0 || ::dup2(fd, 1) < 0) ::_exit(3);
                ::close(fd);
                target = "/dev/stdout";
            }
            ok = io::try_write_file_whole(target, io::OpenOpts{}, [&](int u) {
                tell(ready, "r");
                io::write_lines(u, data);
            }, &why);
        }
    } catch (const StopError& e) {
        why = e.what();
    }
    tell(ready, why);
    ::_exit(ok ? 0 : 1);
}

const bool kChildCase = [] {
    const char* what = std::getenv("KX_ATOMIC_CHILD");
    if (!what) return false;
    ::alarm(kGuardSeconds);
    const std::string dir = std::getenv("KX_ATOMIC_DIR"), w = what;
    if (w == "temporaries" || w == "temporaries, pipe")
        temporaries_child(dir, env_int("KX_ATOMIC_READY"), env_int("KX_ATOMIC_GO"), w != "temporaries");
    if (w == "threads") threads_child(dir, env_int("KX_ATOMIC_READY"));
    if (w == "standard output") stdout_child(dir);
    if (w == "exit") exit_child(dir);
    if (w == "uncaught") uncaught_child(dir);
    pipe_child(dir, w, env_int("KX_ATOMIC_READY"));
}();

/// A child running the case what with folder dir (ignored: a signal it starts with
/// ignored; out: a descriptor made its standard output); the test's ends of its pipes.  It
/// makes no core file (SIGQUIT).
struct Child {
    pid_t pid = -1;
    int ready = -1, go = -1;

    Child(const std::string& what, const std::string& dir, int ignored = 0, int out = -1) {
        int r[2], g[2];  // the test's ends are closed on exec, the child's kept
        if (::pipe2(r, O_CLOEXEC) != 0) return;
        if (::pipe2(g, O_CLOEXEC) != 0) {
            ::close(r[0]);
            ::close(r[1]);
            return;
        }
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.push_back("KX_ATOMIC_CHILD=" + what);
        env.push_back("KX_ATOMIC_DIR=" + dir);
        env.push_back("KX_ATOMIC_READY=" + std::to_string(r[1]));
        env.push_back("KX_ATOMIC_GO=" + std::to_string(g[0]));
        env.push_back("TMPPATH=" + dir);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string exe = fs::read_symlink("/proc/self/exe").string();
        char* argv[] = {exe.data(), nullptr};
        pid = ::fork();
        if (pid == 0) {
            ::fcntl(r[1], F_SETFD, 0);
            ::fcntl(g[0], F_SETFD, 0);
            if (out >= 0) ::dup2(out, 1);
            const struct rlimit no_core {0, 0};
            ::setrlimit(RLIMIT_CORE, &no_core);
            for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGABRT})
                ::signal(sig, sig == ignored ? SIG_IGN : SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execve(exe.c_str(), argv, envp.data());
            ::_exit(127);
        }
        ::close(r[1]);
        ::close(g[0]);
        ready = r[0];
        go = g[1];
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid > 0 && ready >= 0) {
            ::kill(pid, SIGKILL);
            wait();
        }
    }

    /// Waits for its end: the status of waitpid.
    int wait() {
        if (ready >= 0) ::close(ready);
        if (go >= 0) ::close(go);
        ready = go = -1;
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        return st;
    }
};

/// The temporaries in a folder, as the writer's header tells them.
std::string partials(const std::string& dir) {
    std::string out;
    for (const std::string& n : names_in(dir))
        if (io::is_temporary_name(n)) out += n + " ";
    return out;
}

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGABRT};

TEST(AtomicFileSignals, AnEndingSignalRemovesTheTemporariesAndEndsByTheSignal) {
    for (const int sig : kEndingSignals) {
        test::TempDir dir;
        const std::string d = dir.path().string();
        put_bytes(d + "/a.txt", "old a\n");
        put_bytes(d + "/c.txt", "old c\n");
        Child ch("temporaries", d);
        ASSERT_GT(ch.pid, 0);
        char c;
        ASSERT_EQ(::read(ch.ready, &c, 1), 1) << "signal " << sig;
        // Under way: three temporaries and a scratch file.
        const std::string under_way = partials(d);
        EXPECT_EQ(std::count(under_way.begin(), under_way.end(), ' '), 4) << under_way;
        ASSERT_EQ(::kill(ch.pid, sig), 0);
        const int st = ch.wait();
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << "signal " << sig << ", status " << st;
        EXPECT_EQ(names_in(d), (Names{"a.txt", "c.txt"})) << "signal " << sig;
        EXPECT_EQ(file_bytes(d + "/a.txt"), "old a\n");
        EXPECT_EQ(file_bytes(d + "/c.txt"), "old c\n");
    }
}

TEST(AtomicFileSignals, ASignalIgnoredAtStartStaysIgnored) {
    for (const int sig : {SIGHUP, SIGPIPE}) {
        test::TempDir dir;
        const std::string d = dir.path().string();
        put_bytes(d + "/a.txt", "old a\n");
        Child ch("temporaries", d, sig);
        ASSERT_GT(ch.pid, 0);
        char c;
        ASSERT_EQ(::read(ch.ready, &c, 1), 1);
        ASSERT_EQ(::kill(ch.pid, sig), 0);  // an ignored signal is discarded when sent
        ASSERT_EQ(::write(ch.go, "g", 1), 1);
        const int st = ch.wait();
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "signal " << sig << ", status " << st;
        EXPECT_EQ(names_in(d), (Names{"a.txt", "b.bin", "c.txt"}));
        EXPECT_EQ(file_bytes(d + "/a.txt"), "new a\n");
        EXPECT_EQ(file_bytes(d + "/b.bin"), "new b\n");
        EXPECT_EQ(file_bytes(d + "/c.txt"), "new c\n");
    }
}

TEST(AtomicFileSignals, AWriteToAClosedPipeEndsTheRunWithoutTemporaries) {
    // The child's standard output is a pipe whose reader goes away while its temporaries are
    // open: by default the write ends it by SIGPIPE; with SIGPIPE ignored the write fails,
    // and the stop's report gives the files up.  Either way the older files stay and no
    // temporary is left.
    for (const int ignored : {0, SIGPIPE}) {
        test::TempDir dir;
        const std::string d = dir.path().string();
        put_bytes(d + "/a.txt", "old a\n");
        int p[2];
        ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
        Child ch("temporaries, pipe", d, ignored, p[1]);
        ::close(p[1]);
        ASSERT_GT(ch.pid, 0);
        char c;
        ASSERT_EQ(::read(ch.ready, &c, 1), 1);
        ::close(p[0]);  // the reader goes away
        ASSERT_EQ(::write(ch.go, "g", 1), 1);
        const int st = ch.wait();
        if (ignored == 0)
            EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGPIPE) << "status " << st;
        else
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << "status " << st;
        EXPECT_EQ(names_in(d), Names{"a.txt"}) << "ignored " << ignored;
        EXPECT_EQ(file_bytes(d + "/a.txt"), "old a\n");
    }
}

TEST(AtomicFileSignals, ASignalTakenByAnyThreadLeavesNoTemporary) {
    // Rounds of a child whose threads make temporaries in a loop, ended by a signal sent to
    // the process (taken by whichever thread does not hold it off) after a random pause.
    // Files planted under temporary-like names are never removed.
    const unsigned seed = test::test_seed("AtomicFileSignals");
    std::mt19937 rng(seed);
    test::TempDir dir;
    const std::string d = dir.path().string();
    const Names planted = {"t0.txt.kx-partial.AAAAAAAAAAAA", "t1.txt.kx-partial.000000000000",
                           "kx_scratch_1_1_AAAAAAAAAAAA"};
    for (const std::string& n : planted) put_bytes(d + "/" + n, "planted\n");
    constexpr int kRounds = 200;
    int left = 0, ended = 0;
    std::string first;
    for (int round = 0; round < kRounds; ++round) {
        const int sig = kEndingSignals[round % 6];
        Child ch("threads", d);
        ASSERT_GT(ch.pid, 0);
        char c;
        ASSERT_EQ(::read(ch.ready, &c, 1), 1) << "round " << round;
        const struct timespec pause {0, static_cast<long>(rng() % 3000000)};
        ::nanosleep(&pause, nullptr);
        ASSERT_EQ(::kill(ch.pid, sig), 0);
        const int st = ch.wait();
        ended += WIFSIGNALED(st) && WTERMSIG(st) == sig;
        const std::string now = partials(d);
        std::string extra;
        for (const std::string& n : names_in(d))
            if (io::is_temporary_name(n) && std::find(planted.begin(), planted.end(), n) == planted.end()) extra += n + " ";
        if (!extra.empty()) {
            ++left;
            if (first.empty()) first = "round " + std::to_string(round) + ", signal " + std::to_string(sig) + ": " + extra;
            for (const auto& e : fs::directory_iterator(d))
                if (extra.find(e.path().filename().string()) != std::string::npos) fs::remove(e.path());
        }
        for (const std::string& n : planted) ASSERT_EQ(file_bytes(d + "/" + n), "planted\n") << n;
    }
    EXPECT_EQ(ended, kRounds);
    EXPECT_EQ(left, 0) << "rounds that left a temporary; the first: " << first;
}

TEST(AtomicFileStdout, TheProcesssStandardOutputAsAnOutputName) {
    // Standard output on a regular file: every name of the stream (/dev/stdout,
    // /proc/self/fd/1, /dev/fd/1) is written through descriptor 1, in the order written,
    // after what the file held, nothing overwritten; the file's own name is refused.
    test::TempDir dir;
    const std::string d = dir.path().string(), out = d + "/out.txt";
    put_bytes(out, "before the run\n");
    const int fd = ::open(out.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Child ch("standard output", d, 0, fd);
    ::close(fd);
    ASSERT_GT(ch.pid, 0);
    const int st = ch.wait();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
    EXPECT_EQ(file_bytes(out),
              "before the run\nscreen 1\nlog 1\nstatus 1\nscreen 2\n"
              "own name: refused, standard output goes to this file\nlog 2\ndescriptor 1\nscreen 3\nscreen 4\n");
    EXPECT_EQ(names_in(d), Names{"out.txt"});
}

TEST(AtomicFileExit, AnExceptionNoOneCatchesLeavesTheEarlierFiles) {
    test::TempDir dir;
    const std::string d = dir.path().string();
    put_bytes(d + "/c.txt", "old c\n");
    Child ch("uncaught", d);
    ASSERT_GT(ch.pid, 0);
    const int st = ch.wait();
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGABRT) << "status " << st;
    EXPECT_EQ(names_in(d), Names{"c.txt"});
    EXPECT_EQ(file_bytes(d + "/c.txt"), "old c\n");
}

TEST(AtomicFileExit, AFileStillOpenAtANormalExitIsPutInPlace) {
    test::TempDir dir;
    const std::string d = dir.path().string();
    put_bytes(d + "/left_open.txt", "old\n");
    Child ch("exit", d);
    ASSERT_GT(ch.pid, 0);
    const int st = ch.wait();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
    EXPECT_EQ(file_bytes(d + "/left_open.txt"), "closed at exit\n");
    EXPECT_EQ(names_in(d), Names{"left_open.txt"});
}

TEST(AtomicFilePipes, APipeGetsAllTheDataOrTheWriteFails) {
    // reads: the test reads the pipe to its end; otherwise it opens the pipe, lets the
    // child open it for writing, and closes it unread.  With SIGPIPE ignored the write
    // fails naming the pipe; by default the child ends by SIGPIPE, as any writer would.
    struct Case {
        const char* way;
        bool reads;
        int ignored;     // SIGPIPE or 0
        int exit_code;   // -1: ended by SIGPIPE
    };
    const std::vector<Case> cases = {
        {"whole", true, 0, 0},       {"channel", true, 0, 0},     {"stdout", true, 0, 0},
        {"whole", false, SIGPIPE, 1}, {"channel", false, SIGPIPE, 1}, {"whole", false, 0, -1},
    };
    const std::string data = mebibyte();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.way) + (c.reads ? ", read" : ", closed unread"));
        test::TempDir dir;
        const std::string d = dir.path().string(), fifo = d + "/f";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // Opened before the child: its open for writing neither waits nor meets no reader.
        int rd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(rd, 0);
        Child ch(c.way, d, c.ignored);
        ASSERT_GT(ch.pid, 0);
        char r;
        const bool opened = ::read(ch.ready, &r, 1) == 1;
        EXPECT_TRUE(opened);
        std::string got;
        if (opened && c.reads) {
            ::fcntl(rd, F_SETFL, ::fcntl(rd, F_GETFL) & ~O_NONBLOCK);
            got = read_all(rd);
        }
        ::close(rd);
        const std::string why = read_all(ch.ready);
        const int st = ch.wait();
        if (c.exit_code < 0) {
            EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGPIPE) << "status " << st;
            continue;
        }
        ASSERT_TRUE(WIFEXITED(st)) << "status " << st;
        EXPECT_EQ(WEXITSTATUS(st), c.exit_code) << why;
        if (c.reads) {
            EXPECT_EQ(got.size(), data.size());
            EXPECT_TRUE(got == data);
        } else {
            EXPECT_NE(why.find("(" + fifo + "): " + std::strerror(EPIPE)), std::string::npos) << why;
        }
        EXPECT_EQ(names_in(d), Names{"f"});
        EXPECT_TRUE(fs::is_fifo(fifo));
    }
}

}  // namespace
