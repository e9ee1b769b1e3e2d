// Files written whole at the channel layer: a write open that replaces or creates a file
// writes a temporary that a normal close renames onto the name; a stop, an exception or a
// discard before that close leaves the earlier file byte for byte and no temporary.  Files
// written in place (appended, opened Old, the default read-write open, logs) stay as
// written, and a file being read is never touched.  (Ending signals: test_atomic_file.cpp.)
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/kx_test.hpp"
#include "util/atomic_file.hpp"
#include "util/whole_file.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

using namespace kx;
namespace fs = std::filesystem;
using test::slurp;
using test::spit;

namespace {

using test::names_in;

std::vector<std::string> temporaries_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const std::string& n : names_in(dir))
        if (io::is_temporary_name(n)) out.push_back(n);
    return out;
}

const std::string kEarlier = "the earlier file\nof two lines\n";

// How the write ends: closed; given up; an exception or a stop unwinding past the owner of
// the channel; a stop or an orderly end of the run (status 0) with the channel left to the
// stop report.
enum class End { Close, Discard, Exception, Stop, StopReport, OrderlyReport };

struct Case {
    const char* what;
    io::OpenOpts opts;
    bool earlier;   // a file of that name is there before
    End end;
    bool whole;     // written through a temporary (else in place)
    std::string after;  // the file afterwards ("-": no file)
};

// The writer: an owner of the channel writes two lines (probe looks at the folder between
// them), then ends as the case says.
void write_and_end(const std::string& file, const Case& c, const std::function<void()>& probe) {
    io::Unit u = io::Unit::open_free(file, c.opts);
    fio::write(u, "(A)", "new first");
    io::flush(u);
    probe();
    fio::write(u, "(A)", "new second");
    switch (c.end) {
        case End::Close: u.close(); break;
        case End::Discard: io::discard(u.release()); break;
        case End::Exception: throw std::logic_error("the writer failed");
        case End::Stop: stop(" ERROR: the writer stops");
        case End::StopReport: (void)u.release(); stop(" ERROR: the writer stops");
        case End::OrderlyReport: (void)u.release(); stop_ok();
    }
}

const io::OpenOpts kReplace{.status = io::Status::Replace, .action = io::Action::Write};
const io::OpenOpts kReplaceRw{.status = io::Status::Replace};
const io::OpenOpts kNew{.status = io::Status::New, .action = io::Action::Write};
const io::OpenOpts kUnknownWrite{.status = io::Status::Unknown, .action = io::Action::Write};
const io::OpenOpts kUnknownRw{.status = io::Status::Unknown};
const io::OpenOpts kAppend{.status = io::Status::Unknown, .action = io::Action::Write, .append = true};
const io::OpenOpts kOld{.status = io::Status::Old, .action = io::Action::Write};
const io::OpenOpts kLog{.status = io::Status::Replace, .action = io::Action::Write, .line_flush = true};
const io::OpenOpts kInPlace{.status = io::Status::Replace, .in_place = true};

const std::string kNewText = "new first\nnew second\n";

const std::vector<Case> kCases = {
    // Replacing writes: the new file at a normal close, the earlier one otherwise.
    {"replace, closed", kReplace, true, End::Close, true, kNewText},
    {"replace read-write, closed", kReplaceRw, true, End::Close, true, kNewText},
    {"replace, discarded", kReplace, true, End::Discard, true, kEarlier},
    {"replace, an exception", kReplace, true, End::Exception, true, kEarlier},
    {"replace, a stop", kReplace, true, End::Stop, true, kEarlier},
    {"replace read-write, a stop", kReplaceRw, true, End::Stop, true, kEarlier},
    {"replace, a stop report", kReplace, true, End::StopReport, true, kEarlier},
    {"replace, the report of an orderly end", kReplace, true, End::OrderlyReport, true, kNewText},
    {"replace, no earlier file, a stop", kReplace, false, End::Stop, true, "-"},
    {"new, closed", kNew, false, End::Close, true, kNewText},
    {"new, an exception", kNew, false, End::Exception, true, "-"},
    {"unknown for writing, no earlier file, closed", kUnknownWrite, false, End::Close, true, kNewText},
    {"unknown for writing, no earlier file, a stop", kUnknownWrite, false, End::Stop, true, "-"},
    // Written in place: as written, whatever ends the write.
    {"appended, a stop", kAppend, true, End::Stop, false, kEarlier + kNewText},
    {"appended, a stop report", kAppend, true, End::StopReport, false, kEarlier + kNewText},
    {"appended, an exception", kAppend, true, End::Exception, false, kEarlier + kNewText},
    {"old, a stop (rewritten from the start, ended after the last line)", kOld, true, End::Stop, false, kNewText},
    {"default read-write open, a stop", kUnknownRw, true, End::Stop, false, kNewText},
    {"a log, a stop", kLog, true, End::Stop, false, kNewText},
    {"in place by request, discarded", kInPlace, true, End::Discard, false, kNewText},
};

class IoWhole : public test::ScratchDir {};

TEST_F(IoWhole, AReplacingWriteEndsWholeOrLeavesTheEarlierFile) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string f = "out.txt";
        fs::remove(f);
        if (c.earlier) spit(f, kEarlier);
        // A file being read meanwhile, by the same run: never touched.
        spit("input.txt", "input\n");
        io::Unit in = io::Unit::open_free("input.txt", {.status = io::Status::Old, .action = io::Action::Read});
        std::string line;
        ASSERT_EQ(io::read_line(in, line), io::ReadStatus::Ok);
        // While the write is under way, a file written whole is a temporary and the name
        // holds the earlier file (or none).
        bool seen_whole = false;
        std::string under_way;
        const test::Run r = test::run_captured([&] {
            try {
                write_and_end(f, c, [&] {
                    seen_whole = !temporaries_in(".").empty();
                    under_way = fs::exists(f) ? slurp(f) : std::string("-");
                });
            } catch (const std::logic_error& e) {
                EXPECT_EQ(std::string(e.what()), "the writer failed");
            }
        });
        if (c.whole) {
            EXPECT_EQ(under_way, c.earlier ? kEarlier : "-");
        }
        EXPECT_EQ(seen_whole, c.whole);
        EXPECT_EQ(r.stopped, c.end == End::Stop || c.end == End::StopReport || c.end == End::OrderlyReport);
        EXPECT_EQ(fs::exists(f) ? slurp(f) : std::string("-"), c.after);
        EXPECT_EQ(temporaries_in("."), std::vector<std::string>());
        EXPECT_EQ(slurp("input.txt"), "input\n");
        if (!r.stopped) {
            EXPECT_TRUE(io::is_open(in));
            EXPECT_EQ(io::read_line(in, line), io::ReadStatus::End);
        }
        EXPECT_EQ(io::unit_of(f), io::NO_UNIT);
    }
}

TEST_F(IoWhole, AFileWrittenWholeIsItsChannelsWhileOpen) {
    spit("out.bin", kEarlier);
    const int u = io::new_unit();
    io::open(u, "out.bin", {.status = io::Status::Replace, .form = io::Form::Unformatted});
    io::write_record(u, std::int32_t{7}, std::int32_t{8});
    // The channel layer's queries go to what is written: its size, the channel of the name,
    // a second writer refused; the name itself keeps the earlier file until the close.
    EXPECT_EQ(io::file_size("out.bin"), 16);
    EXPECT_EQ(io::unit_of("out.bin"), u);
    EXPECT_EQ(io::unit_of("./out.bin"), u);
    EXPECT_TRUE(io::exists("out.bin"));
    int st = 0;
    EXPECT_NE(io::open(io::new_unit(), "out.bin", {.status = io::Status::Old, .action = io::Action::Read, .iostat = &st}),
              0);
    EXPECT_EQ(slurp("out.bin"), kEarlier);
    // Read back through its own channel, then rewritten shorter: the file ends after it.
    io::rewind(u);
    std::int32_t a = 0, b = 0;
    ASSERT_EQ(io::read_record(u, a, b), io::ReadStatus::Ok);
    EXPECT_EQ(a + b, 15);
    io::rewind(u);
    io::write_record(u, std::int32_t{9});
    io::close(u);
    EXPECT_EQ(slurp("out.bin"), std::string("\4\0\0\0\x09\0\0\0\4\0\0\0", 12));
    EXPECT_EQ(names_in("."), std::vector<std::string>{"out.bin"});
    // A name not there yet is there from the open on, for the channel layer.
    const int v = io::new_unit();
    io::open(v, "made.txt", {.status = io::Status::New, .action = io::Action::Write});
    EXPECT_TRUE(io::exists("made.txt"));
    EXPECT_FALSE(fs::exists("made.txt"));
    EXPECT_EQ(io::unit_of("made.txt"), v);
    io::close(v);
    EXPECT_TRUE(fs::exists("made.txt"));
}

TEST_F(IoWhole, ADeletingCloseLeavesNoFileOfTheName) {
    // A replacing channel closed with deletion: neither the new file nor the earlier one it
    // replaced (as an in-place write would have left none).
    spit("gone.txt", kEarlier);
    io::Unit u = io::Unit::open_free("gone.txt", kReplace);
    fio::write(u, "(A)", "x");
    u.delete_on_close();
    u.close();
    EXPECT_EQ(names_in("."), std::vector<std::string>());
}

TEST_F(IoWhole, LinksAreWrittenThroughAndTheRenameKeepsThem) {
    spit("target.txt", kEarlier);
    fs::create_symlink("target.txt", "link.txt");
    fs::create_symlink("new_target.txt", "dangling.txt");
    for (const char* name : {"link.txt", "dangling.txt"}) {
        io::Unit u = io::Unit::open_free(name, kReplace);
        fio::write(u, "(A)", name);
        u.close();
        EXPECT_TRUE(fs::is_symlink(name)) << name;
        EXPECT_EQ(slurp(name), std::string(name) + "\n");
    }
    EXPECT_EQ(slurp("target.txt"), "link.txt\n");
    EXPECT_EQ(names_in("."), (std::vector<std::string>{"dangling.txt", "link.txt", "new_target.txt", "target.txt"}));
}

TEST_F(IoWhole, AnEndFileCutsWhatFollows) {
    for (const io::OpenOpts& o : {kReplaceRw, kUnknownRw}) {
        io::Unit u = io::Unit::open_free("cut.bin", {.status = o.status, .form = io::Form::Unformatted,
                                                      .access = io::Access::Stream});
        io::stream_write(u, "abcdef", 6);
        io::rewind(u);
        io::stream_write(u, "XY", 2);
        io::end_file(u);
        EXPECT_EQ(io::file_size("cut.bin"), 2);
        u.close();
        EXPECT_EQ(slurp("cut.bin"), "XY");
    }
}

TEST(IoFileKinds, OneNotionOfAFilesKind) {
    test::TempDir dir;
    const std::string reg = dir.file("r.txt"), sub = dir.file("sub"), link = dir.file("l"), dangling = dir.file("d"),
                      loop = dir.file("loop");
    spit(reg, "x");
    fs::create_directory(sub);
    fs::create_symlink(reg, link);
    fs::create_symlink(dir.file("none"), dangling);
    fs::create_symlink(loop, loop);
    struct Kind {
        std::string name;
        io::FileKind kind;
        int err;
    };
    const std::vector<Kind> kinds = {
        {reg, io::FileKind::Regular, 0},      {link, io::FileKind::Regular, 0},  {sub, io::FileKind::Directory, 0},
        {"/dev/null", io::FileKind::Special, 0}, {dangling, io::FileKind::None, ENOENT},
        {dir.file("none"), io::FileKind::None, ENOENT}, {loop, io::FileKind::None, ELOOP}, {"", io::FileKind::None, ENOENT},
    };
    for (const Kind& k : kinds) {
        int err = -1;
        EXPECT_EQ(io::file_kind(k.name, &err), k.kind) << k.name;
        EXPECT_EQ(err, k.err) << k.name;
    }
    EXPECT_EQ(io::link_destination(link), reg);
    EXPECT_EQ(io::link_destination(dangling), dir.file("none"));
    EXPECT_EQ(io::link_destination(reg), reg);
    int err = 0;
    EXPECT_EQ(io::link_destination(loop, &err), "");
    EXPECT_EQ(err, ELOOP);
}

TEST(IoFileKinds, TheStreamsByEveryNameTheSystemTakesToThem) {
    // Standard output and error named as streams, the folder spelled any way the system takes
    // to it, or through links; other names of the same folder's files, and other folders'
    // files of those names, are not the streams.
    test::TempDir dir;
    fs::create_symlink("/dev/stdout", dir.file("out.lnk"));
    fs::create_symlink(dir.file("out.lnk"), dir.file("chain.lnk"));
    fs::create_symlink("/dev", dir.file("devices"));
    spit(dir.file("stdout"), "a file\n");
    struct stat s1, s2;
    ASSERT_EQ(::fstat(1, &s1), 0);
    ASSERT_EQ(::fstat(2, &s2), 0);
    const int err = s1.st_dev == s2.st_dev && s1.st_ino == s2.st_ino ? 1 : 2;  // one file: standard output
    struct Name {
        std::string name;
        int stream;
    };
    const std::vector<Name> names = {
        {"/dev/stdout", 1},          {"/dev//stdout", 1},     {"/dev/./stdout", 1},
        {"//dev/stdout", 1},         {"/dev/../dev/stdout", 1}, {"/dev/stdout  ", 1},
        {"/dev/fd/1", 1},            {"/proc/self/fd/1", 1},  {"/proc/self/fd//1", 1},
        {"/dev/stderr", err},        {"/dev/fd/2", err},      {"/proc/self/fd/2", err},
        {dir.file("out.lnk"), 1},    {dir.file("chain.lnk"), 1}, {dir.file("devices") + "/stdout", 1},
        {dir.file("stdout"), 0},     {"/dev/null", 0},        {"/dev/fd/3", 0},
        {"/dev/stdin", 0},           {"", 0},
    };
    for (const Name& n : names) EXPECT_EQ(io::standard_stream(n.name), n.stream) << n.name;
}

TEST(IoFileKinds, TemporaryNamesAreToldApart) {
    struct Name {
        std::string name;
        bool temporary;
    };
    const std::vector<Name> names = {
        {"out.txt.kx-partial.aB3dE5fG7hJ9", true},
        {"/some/dir/g.txt_clean.gz.kx-partial.000000000000", true},
        {".kx-partial.ZZZZZZZZZZZZ", true},
        {"kx_scratch_3990_12_aB3dE5fG7hJ9", true},
        {"/tmp/kx_scratch_1_1_abcdefghijkl", true},
        {"out.txt.kx-partial.aB3dE5fG7hJ", false},     // 11 characters
        {"out.txt.kx-partial.aB3dE5fG7hJ9x", false},   // 13
        {"out.txt.kx-partial.aB3dE5fG7h-9", false},
        {"out.txt.kx-partial", false},
        {"out.txt", false},
        {"kx_scratch_3990_12_2", false},  // the old, guessable scheme
        {"kx_scratch_x_12_aB3dE5fG7hJ9", false},
        {"kx_scratch_3990_aB3dE5fG7hJ9", false},
        {"my_kx_scratch_1_1_abcdefghijkl", false},
        {"", false},
    };
    for (const Name& n : names) EXPECT_EQ(io::is_temporary_name(n.name), n.temporary) << n.name;
}

TEST(IoFileKinds, PlantedScratchNamesDoNotStopTheRun) {
    // Links named as the scratch files were once named (process, channel, count) to an
    // input: every scratch open still succeeds, makes a file of its own, and leaves the links
    // and the input as they were.
    test::TempDir dir;
    const std::string input = dir.file("input.txt");
    spit(input, "the input\n");
    const char* old = std::getenv("TMPPATH");
    const std::string saved = old ? old : "";
    ::setenv("TMPPATH", dir.path().c_str(), 1);
    std::vector<std::string> planted;
    for (int unit = 10; unit <= 15; ++unit)
        for (int k = 1; k <= 3; ++k) {
            planted.push_back(dir.file("kx_scratch_" + std::to_string(::getpid()) + "_" + std::to_string(unit) + "_" +
                                       std::to_string(k)));
            fs::create_symlink(input, planted.back());
        }
    std::vector<std::string> made;
    for (int unit = 10; unit <= 15; ++unit)
        for (int k = 1; k <= 3; ++k) {
            io::open(unit, "", {.status = io::Status::Scratch, .form = io::Form::Unformatted, .access = io::Access::Stream});
            const std::string name = io::name_of(unit);
            made.push_back(name);
            EXPECT_TRUE(io::is_temporary_name(name)) << name;
            EXPECT_EQ(fs::path(name).parent_path(), dir.path());
            struct stat st;
            ASSERT_EQ(::lstat(name.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
            io::stream_write(unit, "scratch", 7);
            io::close(unit);
            EXPECT_FALSE(fs::exists(name));
        }
    if (old)
        ::setenv("TMPPATH", saved.c_str(), 1);
    else
        ::unsetenv("TMPPATH");
    std::sort(made.begin(), made.end());
    EXPECT_EQ(std::unique(made.begin(), made.end()), made.end());
    EXPECT_EQ(slurp(input), "the input\n");
    for (const std::string& p : planted) EXPECT_TRUE(fs::is_symlink(p)) << p;
    EXPECT_EQ(names_in(dir.path()).size(), planted.size() + 1);
}

// ---- names that would lose data ------------------------------------------------------------

// Reads file to its end through a channel of its own, then closes it (keep: left open).
void read_through(const std::string& file, io::Unit* keep = nullptr) {
    io::Unit u = io::Unit::open_free(file, {.status = io::Status::Old, .action = io::Action::Read});
    std::string line;
    while (io::read_line(u, line) == io::ReadStatus::Ok) {
    }
    if (keep) *keep = std::move(u);
}

// Descriptor fd (1 or 2) on file for the life of the object, as a shell's redirection sets
// it; the test's own stream back afterwards.
class Redirected {
public:
    Redirected(int fd, const std::string& file) : fd_(fd), saved_(::dup(fd)) {
        std::fflush(stdout);
        std::fflush(stderr);
        const int f = ::open(file.c_str(), O_WRONLY | O_APPEND);
        ::dup2(f, fd_);
        ::close(f);
    }
    ~Redirected() {
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(saved_, fd_);
        ::close(saved_);
    }
    Redirected(const Redirected&) = delete;
    Redirected& operator=(const Redirected&) = delete;

private:
    int fd_, saved_;
};

// The forms in which the programs write a file: each asks the one rule of the run's files.
struct WriteForm {
    const char* what;
    io::OpenOpts opts;  // a channel's open (unused by the writer's own form)
    bool whole;         // written whole (a temporary renamed onto the name); else in place
    bool appends;       // what was there stays before the new line
    bool writer;        // the writer's own form (io::AtomicPath), not a channel
};
const std::vector<WriteForm> kWriteForms = {
    {"replaced", kReplace, true, false, false},
    {"the writer's own form", {}, true, false, true},
    {"appended", kAppend, false, true, false},
    {"a log", kLog, false, false, false},
    {"in place", kInPlace, false, false, false},
    {"read and written (the default open)", kUnknownRw, false, false, false},
};

// Writes "new" as a line at name in form f (read_back, over_loaded: as the case says); "" when
// written, else the message of the refusal (of the open, the first write or the rename).
std::string write_new(const std::string& name, const WriteForm& f, bool read_back, bool over_loaded) {
    if (f.writer) {
        io::AtomicPath w(name, {.read_back = read_back, .over_loaded = over_loaded});
        if (!w.ok()) return w.error();
        const int fd = w.release_fd();
        const bool wrote = ::write(fd, "new\n", 4) == 4;
        ::close(fd);
        if (!wrote) return "<write failed>";
        return w.place();
    }
    io::OpenOpts o = f.opts;
    o.read_back = read_back;
    o.over_loaded = over_loaded;
    try {
        io::Unit u = io::Unit::open_free(name, o);
        io::write_text(u, "new");
        u.close();
    } catch (const StopError& e) {
        return e.what();
    }
    return {};
}

TEST_F(IoWhole, NoOutputIsAnInputNorMixesWithTheScreen) {
    // Each case makes its files and reads what the run reads, then writes the output in every
    // form the programs use.  A refused write gives the rule's reason (io::output_refusal) at
    // the end of its message, and leaves the input, every earlier file and no temporary; an
    // accepted one is written.  The rule: an output is never an input, by the name it was read
    // by or by its file; written whole, a hard link at the name loses nothing (the rename
    // replaces the entry), in place it would change the input.
    const std::string kInput = "the input\n";
    struct NameCase {
        const char* what;
        std::function<void()> setup;
        const char* output;
        const char* refused_whole;     // the reason when written whole; nullptr: written
        const char* refused_in_place;  // the reason when written in place
        int stream = 0;                // standard output (1) or error (2) goes to "screen.txt"
        bool read_back = false;
        bool over_loaded = false;
        const char* written_to = nullptr;  // where the data lands when written (default: the output)
    };
    const auto input = [&] { spit("in.txt", kInput); };
    const char* by_link = "it is the file \"in.txt\", an input of this run; an output must not replace an input";
    const char* by_name = "it is an input of this run; an output must not replace an input";
    const char* screen = "standard output goes to this file";
    const std::string unreadable_bits =
        ::geteuid() == 0 ? std::string() : "its permission bits (200) would be kept and do not let the run read it back";
    const std::vector<NameCase> cases = {
        {"a link to an input read and closed",
         [&] { input(); read_through("in.txt"); fs::create_symlink("in.txt", "out.txt"); }, "out.txt", by_link, by_link},
        {"a chain of links to an input", [&] {
             input(); read_through("in.txt"); fs::create_symlink("in.txt", "l1"); fs::create_symlink("l1", "out.txt"); },
         "out.txt", by_link, by_link},
        {"a hard link to an input", [&] { input(); read_through("in.txt"); fs::create_hard_link("in.txt", "out.txt"); },
         "out.txt", nullptr, by_link},
        {"a link to a hard link of an input", [&] {
             input(); read_through("in.txt"); fs::create_hard_link("in.txt", "h.txt"); fs::create_symlink("h.txt", "out.txt"); },
         "out.txt", by_link, by_link},
        {"an input read through a link, written by the name the link leads to",
         [&] { input(); fs::create_symlink("in.txt", "alias.txt"); read_through("alias.txt"); }, "in.txt",
         "it is the file \"alias.txt\", an input of this run; an output must not replace an input",
         "it is the file \"alias.txt\", an input of this run; an output must not replace an input"},
        {"an input that a reader outside the channels noted",
         [&] { input(); io::note_input("in.txt"); fs::create_symlink("in.txt", "out.txt"); }, "out.txt", by_link, by_link},
        {"an input the run will read, noted before", [&] { input(); io::note_input("in.txt"); }, "./in.txt",
         "it is the file \"in.txt\", an input of this run; an output must not replace an input",
         "it is the file \"in.txt\", an input of this run; an output must not replace an input"},
        {"an input written by the name it was read by", [&] { input(); read_through("in.txt"); }, "in.txt", by_name,
         by_name},
        {"a file saved over the one loaded from that name", [&] { input(); read_through("in.txt"); }, "in.txt", nullptr,
         nullptr, 0, false, true},
        {"a file saved over the one loaded, through another input's link", [&] {
             input(); read_through("in.txt"); spit("b.txt", "b\n"); read_through("b.txt"); fs::create_symlink("b.txt", "l.txt");
             read_through("l.txt"); }, "l.txt", "it is the file \"b.txt\", an input of this run; an output must not replace an input",
         "it is the file \"b.txt\", an input of this run; an output must not replace an input", 0, false, true},
        {"an input read through a linked folder, written under the folder's own name", [&] {
             fs::create_directory("sub"); spit("sub/in.txt", kInput); fs::create_directory_symlink("sub", "alias");
             read_through("alias/in.txt"); }, "sub/in.txt",
         "it is the file \"alias/in.txt\", an input of this run; an output must not replace an input",
         "it is the file \"alias/in.txt\", an input of this run; an output must not replace an input"},
        {"an input read through a linked folder and \"..\", then linked to", [&] {
             fs::create_directories("real/deep"); spit("real/in.txt", kInput); fs::create_directory_symlink("real/deep", "data");
             read_through("data/../in.txt"); fs::create_symlink("real/in.txt", "out.txt"); }, "out.txt",
         "it is the file \"data/../in.txt\", an input of this run; an output must not replace an input",
         "it is the file \"data/../in.txt\", an input of this run; an output must not replace an input"},
        {"a link to a file the run wrote and read back", [&] {
             io::write_file_whole("mine.txt", io::OpenOpts{}, [](int u) { io::write_text(u, "mine"); });
             read_through("mine.txt"); fs::create_symlink("mine.txt", "out.txt"); }, "out.txt", nullptr, nullptr, 0,
         false, false, "mine.txt"},
        {"a link to where an input was, removed since", [&] {
             input(); read_through("in.txt"); fs::remove("in.txt"); fs::create_symlink("in.txt", "out.txt"); },
         "out.txt", by_link, by_link},
        {"a link to an input removed and saved again since (another file at its name)", [&] {
             input(); read_through("in.txt"); fs::remove("in.txt"); spit("in.txt", "saved again\n");
             fs::create_symlink("in.txt", "out.txt"); }, "out.txt", by_link, by_link},
        {"the file standard output goes to, by its own name", [&] { spit("screen.txt", "screen\n"); }, "screen.txt",
         screen, screen, 1},
        {"a link to the file standard output goes to", [&] { spit("screen.txt", "screen\n");
             fs::create_symlink("screen.txt", "out.txt"); }, "out.txt", screen, screen, 1},
        {"the file standard error goes to", [&] { spit("screen.txt", "screen\n"); }, "screen.txt",
         "standard error goes to this file", "standard error goes to this file", 2},
        {"standard output named as the stream", [&] { spit("screen.txt", "screen\n"); }, "/dev/stdout", nullptr,
         nullptr, 1, false, false, "screen.txt"},
        {"standard output named as the stream, the folder spelled with \"//\"", [&] { spit("screen.txt", "screen\n"); },
         "/dev//stdout", nullptr, nullptr, 1, false, false, "screen.txt"},
        {"standard output named as the stream, the folder spelled with \".\"", [&] { spit("screen.txt", "screen\n"); },
         "/dev/./stdout", nullptr, nullptr, 1, false, false, "screen.txt"},
        {"a link to the stream's name", [&] { spit("screen.txt", "screen\n"); fs::create_symlink("/dev/stdout", "out.txt"); },
         "out.txt", nullptr, nullptr, 1, false, false, "screen.txt"},
        {"a pipe where the file is read back", [&] { ASSERT_EQ(::mkfifo("out.txt", 0600), 0); }, "out.txt",
         "it is not a regular file, and the run reads it back", "it is not a regular file, and the run reads it back", 0,
         true},
        {"a link to a regular file where the file is read back", [&] { spit("target.txt", "earlier\n");
             fs::create_symlink("target.txt", "out.txt"); }, "out.txt", nullptr, nullptr, 0, true, false, "target.txt"},
        {"a file its owner may not read where the file is read back (refused unless run as root)", [&] {
             spit("out.txt", "earlier\n"); ASSERT_EQ(::chmod("out.txt", 0200), 0); }, "out.txt",
         unreadable_bits.empty() ? nullptr : unreadable_bits.c_str(), unreadable_bits.empty() ? nullptr : unreadable_bits.c_str(), 0,
         true},
    };
    for (const NameCase& c : cases)
        for (const WriteForm& f : kWriteForms) {
            SCOPED_TRACE(std::string(c.what) + "; " + f.what);
            for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
            io::forget_run_files();
            c.setup();
            std::map<std::string, std::string> before;
            for (const std::string& n : names_in("."))
                if (fs::is_regular_file(fs::symlink_status(n)) && ::access(n.c_str(), R_OK) == 0) before[n] = slurp(n);
            const char* refused = f.whole ? c.refused_whole : c.refused_in_place;
            std::string message, reason;
            {
                std::unique_ptr<Redirected> r = c.stream ? std::make_unique<Redirected>(c.stream, "screen.txt") : nullptr;
                reason = io::output_refusal(c.output, {.in_place = !f.whole, .read_back = c.read_back,
                                                       .over_loaded = c.over_loaded}).text;
                message = write_new(c.output, f, c.read_back, c.over_loaded);
            }
            if (refused) {
                EXPECT_EQ(reason, refused);
                EXPECT_TRUE(message.ends_with(refused)) << message;
                for (const auto& [n, text] : before) EXPECT_EQ(slurp(n), text) << n;
            } else {
                EXPECT_EQ(reason, "");
                EXPECT_EQ(message, "");
                const std::string at = c.written_to ? c.written_to : c.output;
                EXPECT_EQ(slurp(at), (f.appends || c.stream ? before[at] : std::string()) + "new\n") << at;
                for (const auto& [n, text] : before) {
                    if (n != at) {
                        EXPECT_EQ(slurp(n), text) << n;
                    }
                }
            }
            EXPECT_EQ(temporaries_in("."), std::vector<std::string>());
        }
    io::forget_run_files();
}

using test::DeepFolder;

TEST_F(IoWhole, ARecordThatCannotBeLookedUpAgainStillCounts) {
    // The records hold what the run read by descriptors and look no name up again: an input
    // stays an input however long the absolute name of its folder, when that folder is renamed,
    // and when the input itself is renamed onto the name an output's link leads to.  A name the
    // system cannot look at is refused with its reason, and nothing is written.
    const std::string long_folder = [] {
        std::string f;
        for (int k = 0; k < 20; ++k) f += DeepFolder::kLevel + "/";
        return f + std::string(55, 'e') + "/";  // with "in.txt", 4,082 bytes: a relative name the
                                                // system takes, an absolute name past its limit
    }();
    const auto by = [](const std::string& input) {
        return "it is the file \"" + input + "\", an input of this run; an output must not replace an input";
    };
    const std::string too_long = std::strerror(ENAMETOOLONG);
    struct Deep {
        const char* what;
        int levels;  // the case runs this deep below a folder of its own
        std::function<void()> setup;
        std::string output;
        std::string refused_whole, refused_in_place;  // "": written
        std::string written_to;                       // where the data lands when written ("": the output)
    };
    const std::vector<Deep> cases = {
        {"a link to an input, in a folder whose absolute name is past the system's limit", 21,
         [] { spit("in.txt", "the input\n"); read_through("in.txt"); fs::create_symlink("in.txt", "out.txt"); },
         "out.txt", by("in.txt"), by("in.txt"), ""},
        {"a hard link of an input, in that folder", 21,
         [] { spit("in.txt", "the input\n"); read_through("in.txt"); fs::create_hard_link("in.txt", "out.txt"); },
         "out.txt", "", by("in.txt"), ""},
        {"a hard link of an input read by a long relative name", 0,
         [&] {
             fs::create_directories(long_folder);
             spit(long_folder + "in.txt", "the input\n");
             read_through(long_folder + "in.txt");
             fs::create_hard_link(long_folder + "in.txt", "out.txt");
         },
         "out.txt", "", by(long_folder + "in.txt"), ""},
        {"a link to an input, the run's folder renamed since it was read", 1,
         [] {
             spit("in.txt", "the input\n");
             read_through("in.txt");
             ASSERT_EQ(::rename(("../" + DeepFolder::kLevel).c_str(), "../renamed"), 0);
             ASSERT_EQ(::mkdir(("../" + DeepFolder::kLevel).c_str(), 0700), 0);  // for the chain's removal
             fs::create_symlink("in.txt", "out.txt");
         },
         "out.txt", by("in.txt"), by("in.txt"), ""},
        {"a link to the name an input was renamed to since it was read", 0,
         [] { spit("a.txt", "the input\n"); read_through("a.txt"); fs::rename("a.txt", "b.txt");
              fs::create_symlink("b.txt", "out.txt"); },
         "out.txt", by("a.txt"), by("a.txt"), ""},
        {"a hard link of an input renamed since it was read", 0,
         [] { spit("a.txt", "the input\n"); read_through("a.txt"); fs::rename("a.txt", "b.txt");
              fs::create_hard_link("b.txt", "out.txt"); },
         "out.txt", "", by("a.txt"), ""},
        {"a name longer than the system takes", 0, [] {}, std::string(), too_long, too_long, ""},
    };
    const fs::path top = fs::current_path();
    for (const Deep& c : cases)
        for (const WriteForm& f : kWriteForms) {
            SCOPED_TRACE(std::string(c.what) + "; " + f.what);
            fs::current_path(top);
            for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
            fs::create_directory("case");
            fs::current_path("case");
            io::forget_run_files();
            {
                DeepFolder deep(c.levels);
                c.setup();
                // Past the system's limit: "./" over and over before the name.
                std::string output = c.output;
                if (output.empty()) {
                    for (int k = 0; k < 2100; ++k) output += "./";
                    output += "out.txt";
                }
                std::map<std::string, std::string> before;
                const std::vector<std::string> names = names_in(".");
                for (const std::string& n : names)
                    if (fs::is_regular_file(fs::symlink_status(n))) before[n] = slurp(n);
                const std::string& refused = f.whole ? c.refused_whole : c.refused_in_place;
                EXPECT_EQ(io::output_refusal(output, {.in_place = !f.whole}).text, refused);
                const std::string message = write_new(output, f, false, false);
                if (!refused.empty()) {
                    EXPECT_TRUE(message.ends_with(refused)) << message;
                    for (const auto& [n, text] : before) EXPECT_EQ(slurp(n), text) << n;
                    EXPECT_EQ(names_in("."), names);  // nothing made
                } else {
                    EXPECT_EQ(message, "");
                    const std::string at = c.written_to.empty() ? output : c.written_to;
                    EXPECT_EQ(slurp(at), (f.appends ? before[at] : std::string()) + "new\n");
                    for (const auto& [n, text] : before) {
                        if (n != at && !fs::equivalent(n, at)) {
                            EXPECT_EQ(slurp(n), text) << n;
                        }
                    }
                }
                EXPECT_EQ(temporaries_in("."), std::vector<std::string>());
                io::forget_run_files();
            }
        }
    fs::current_path(top);
    io::forget_run_files();
}

TEST_F(IoWhole, AnInputStillOpenIsNoOutput) {
    // A link at the output's name leads to the input's entry: every form is refused as a file
    // already open.  A hard link is another entry of the input's file: written whole, the
    // rename replaces that entry and the open input keeps what it holds, so the write goes
    // through (the data where the link was, the input intact, and the input may be opened
    // again while it goes); written in place it would change the open input, and is refused.
    for (const bool hard : {false, true}) {
        io::forget_run_files();
        for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
        spit("in.txt", "the input\n");
        io::Unit open_input;
        read_through("in.txt", &open_input);
        if (hard)
            fs::create_hard_link("in.txt", "out.txt");
        else
            fs::create_symlink("in.txt", "out.txt");
        for (const WriteForm& f : kWriteForms) {
            if (f.writer) continue;  // the writer has no channels; the rule refuses it as an input (above)
            SCOPED_TRACE(std::string(hard ? "a hard link; " : "a link; ") + f.what);
            const int unit = io::new_unit();
            std::string message;
            try {
                io::open(unit, "out.txt", f.opts);
                io::write_text(unit, "new");
                // The channel written whole holds its temporary: the input is read again beside it.
                if (hard && f.whole) read_through("in.txt");
                io::close(unit);
            } catch (const StopError& e) {
                message = e.what();
            }
            if (hard && f.whole) {
                EXPECT_EQ(message, "");
                EXPECT_EQ(slurp("out.txt"), "new\n");
                fs::remove("out.txt");
                fs::create_hard_link("in.txt", "out.txt");
            } else {
                EXPECT_EQ(message, " ERROR: cannot open file \"out.txt\" on channel " + std::to_string(unit) +
                                       ": the file is already open on channel " +
                                       std::to_string(static_cast<int>(open_input)) + " (\"in.txt\")");
                EXPECT_FALSE(io::is_open(unit));
            }
            EXPECT_EQ(slurp("in.txt"), "the input\n");
            std::string line;
            EXPECT_EQ(io::read_line(open_input, line), io::ReadStatus::End);  // still open, where it was
        }
    }
    io::forget_run_files();
}

// What a second process puts at the name between an open's lookup and checks and its open.
enum class Swap { None, Link, HardLink, OtherFile };
Swap g_swap = Swap::None;
// Each is made beside the name and renamed onto it, as a swap goes (the earlier file's number
// is free only once the new file has one).
void swap_at(const std::string& name) {
    const char* next = "swapped.tmp";
    switch (g_swap) {
        case Swap::None: return;
        case Swap::Link: fs::create_symlink("in.txt", next); break;
        case Swap::HardLink: fs::create_hard_link("in.txt", next); break;
        case Swap::OtherFile: {  // made by the system's calls: no channel of this process
            const int fd = ::open(next, O_WRONLY | O_CREAT | O_EXCL, 0644);
            ASSERT_EQ(::write(fd, "another file\n", 13), 13);
            ::close(fd);
            break;
        }
    }
    fs::rename(next, name);
}

TEST_F(IoWhole, AnOpenInPlaceOpensTheFileItChecked) {
    // A file written in place is opened after its name was looked up and checked.  Whatever is
    // put at the name in between (a link or a hard link to an input, another file) is refused
    // by that open, naming the file, and neither it nor the input is changed: the open follows
    // nothing the lookup did not see and empties only the file that was checked.
    struct InPlace {
        const char* what;
        io::OpenOpts opts;
        bool earlier;  // the output's name holds a file at the lookup
    };
    const std::vector<InPlace> forms = {
        {"a log", kLog, true},          {"a log, made new", kLog, false},
        {"appended", kAppend, true},    {"appended, made new", kAppend, false},
        {"old", kOld, true},            {"default read-write open", kUnknownRw, true},
        {"default read-write open, made new", kUnknownRw, false},
        {"in place by request", kInPlace, true},
    };
    const struct {
        Swap swap;
        const char* text;  // what the refusal says
    } swaps[] = {
        {Swap::Link, "it is the file \"in.txt\", an input of this run; an output must not replace an input (put at "
                     "this name after it was looked up; nothing was written)"},
        {Swap::HardLink, "it is the file \"in.txt\", an input of this run; an output must not replace an input "
                         "(put at this name after it was looked up; nothing was written)"},
        {Swap::OtherFile, "it was replaced after it was looked up (another file or a link put at this name); nothing "
                          "was written"},
    };
    io::detail::set_before_open(&swap_at);
    for (const InPlace& f : forms) {
        for (const auto& sw : swaps) {
            SCOPED_TRACE(std::string(f.what) + ", swap " + std::to_string(static_cast<int>(sw.swap)));
            io::forget_run_files();
            for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
            spit("in.txt", "the input\n");
            read_through("in.txt");
            if (f.earlier) spit("out.txt", kEarlier);
            int status = 0;
            io::OpenOpts o = f.opts;
            o.iostat = &status;
            const int unit = io::new_unit();
            g_swap = sw.swap;
            io::open(unit, "out.txt", o);
            g_swap = Swap::None;
            EXPECT_NE(status, 0);
            EXPECT_FALSE(io::is_open(unit));
            EXPECT_EQ(io::last_open_failure().file, "out.txt");
            EXPECT_EQ(io::last_open_failure().why, sw.text);
            EXPECT_EQ(slurp("in.txt"), "the input\n");
            if (sw.swap == Swap::OtherFile) {
                EXPECT_EQ(slurp("out.txt"), "another file\n");
            }
            EXPECT_TRUE(temporaries_in(".").empty());
        }
        // Nothing put there: the open writes the file it checked.
        io::forget_run_files();
        fs::remove("out.txt");
        if (f.earlier) spit("out.txt", kEarlier);
        {
            io::Unit u = io::Unit::open_free("out.txt", f.opts);
            io::write_text(u, "new");
            u.close();
        }
        const bool kept = f.earlier && f.opts.append;
        EXPECT_EQ(slurp("out.txt"), kept ? kEarlier + "new\n" : std::string("new\n")) << f.what;
    }
    // A read: the file read is the one looked up, or none.
    spit("r.txt", "looked up\n");
    g_swap = Swap::OtherFile;
    int status = 0;
    const int unit = io::new_unit();
    io::open(unit, "r.txt", {.status = io::Status::Old, .action = io::Action::Read, .iostat = &status});
    g_swap = Swap::None;
    EXPECT_NE(status, 0);
    EXPECT_EQ(io::last_open_failure().why, "it was replaced after it was looked up (another file or a link put at "
                                           "this name)");
    io::detail::set_before_open(nullptr);
    io::forget_run_files();
}

TEST_F(IoWhole, ANameIsOpenedWithoutItsTrailingBlanksAsItIsLookedUp) {
    // Trailing blanks are not part of a name: a read, an append and an open to read and write
    // of "c.txt  " all go to "c.txt", and a file whose name ends in blanks is never touched
    // (the lookup said "c.txt" is not there: its open must not make or empty another file).
    spit("c.txt ", "ends in a blank\n");
    const auto read_all = [](const std::string& name, int* status) {
        io::Unit u = io::Unit::open_free(name, {.status = io::Status::Old, .action = io::Action::Read, .iostat = status});
        std::string text, line;
        if (*status != 0) return text;
        while (io::read_line(u, line) == io::ReadStatus::Ok) text += line + "\n";
        return text;
    };
    int status = 0;
    read_all("c.txt  ", &status);
    EXPECT_EQ(status, ENOENT);  // "c.txt" is not there
    {
        io::Unit u = io::Unit::open_free("c.txt  ", kAppend);
        io::write_text(u, "appended");
        u.close();
    }
    EXPECT_EQ(slurp("c.txt"), "appended\n");
    EXPECT_EQ(read_all("c.txt  ", &status), "appended\n");
    EXPECT_EQ(status, 0);
    {
        io::Unit u = io::Unit::open_free("c.txt   ", kUnknownRw);
        std::string line;
        ASSERT_EQ(io::read_line(u, line), io::ReadStatus::Ok);
        EXPECT_EQ(line, "appended");
        io::write_text(u, "written");
        u.close();
    }
    EXPECT_EQ(slurp("c.txt"), "appended\nwritten\n");
    {
        io::Unit u = io::Unit::open_free("d.txt ", kUnknownRw);  // not there: made
        io::write_text(u, "made");
        u.close();
    }
    EXPECT_EQ(slurp("d.txt"), "made\n");
    EXPECT_FALSE(fs::exists("d.txt "));
    EXPECT_EQ(slurp("c.txt "), "ends in a blank\n");
    io::forget_run_files();
}

// The first of up to 64 new files (make(k) makes the k-th and gives its name) that the system
// gave the number of a removed file, old; "" when none got it.
std::string given_number(const io::FileId& old, const std::function<std::string(int)>& make) {
    for (int k = 0; k < 64; ++k)
        if (const std::string n = make(k); io::file_id(n) == old) return n;
    return {};
}

TEST_F(IoWhole, ARemovedInputKeepsItsNumberSoAFileMadeAfterIsNotThatInput) {
    // The system gives a removed file's number to the next file made.  The run holds what it
    // read, so no file made while it goes takes an input's number, and a file the run never
    // read is not refused as the input.  Fails when a record lapses because the input's name
    // is gone, or when the records know inputs by a number another file may take.
    io::forget_run_files();
    spit("in.txt", "the input\n");
    read_through("in.txt");
    const io::FileId old = io::file_id("in.txt");
    fs::remove("in.txt");
    const std::string other = given_number(old, [](int k) {
        const std::string n = "other" + std::to_string(k) + ".txt";
        spit(n, "other\n");
        return n;
    });
    EXPECT_EQ(other, "") << "a new file took the number of an input the run read";
    fs::create_symlink("other0.txt", "out.txt");
    for (const WriteForm& f : kWriteForms) {
        SCOPED_TRACE(f.what);
        spit("other0.txt", "other\n");
        EXPECT_EQ(write_new("out.txt", f, false, false), "");
        EXPECT_EQ(slurp("other0.txt"), f.appends ? "other\nnew\n" : "new\n");
    }
    // Forgotten, the records hold nothing: the system may give the number again.
    io::forget_run_files();
}

TEST_F(IoWhole, ARemovedInputsFolderKeepsItsNumberSoAFolderMadeAfterIsAnotherFolder) {
    // The same for folders: an input's folder removed; no folder made while the run goes takes
    // its number, and a file of the input's last name in a new folder is not the input's name.
    io::forget_run_files();
    fs::create_directory("d");
    spit("d/in.txt", "the input\n");
    read_through("d/in.txt");
    const io::FileId old = io::file_id("d");
    fs::remove_all("d");
    const std::string other = given_number(old, [](int k) {
        const std::string n = "e" + std::to_string(k);
        fs::create_directory(n);
        return n;
    });
    EXPECT_EQ(other, "") << "a new folder took the number of an input's folder";
    for (const WriteForm& f : kWriteForms) {
        SCOPED_TRACE(f.what);
        EXPECT_EQ(write_new("e0/in.txt", f, false, false), "");
        EXPECT_EQ(slurp("e0/in.txt"), f.appends ? "new\nnew\n" : "new\n");
        fs::remove("e0/in.txt");
        spit("e0/in.txt", "new\n");
    }
    io::forget_run_files();
}

TEST_F(IoWhole, AFileWrittenWholeIsAskedAgainWhenPutInPlace) {
    // The output's name is let through at the open; an input read meanwhile through a link at
    // that name is not replaced at the rename: the earlier file stays and no temporary is left.
    const std::string reason = "it is the file \"in.txt\", an input of this run; an output must not replace an input";
    for (const bool writer : {false, true}) {
        SCOPED_TRACE(writer ? "the writer's own form" : "a channel");
        io::forget_run_files();
        for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
        spit("in.txt", "the input\n");
        fs::create_symlink("in.txt", "out.txt");
        if (writer) {
            io::AtomicPath w("out.txt");
            ASSERT_TRUE(w.ok()) << w.error();
            const int fd = w.release_fd();
            ASSERT_EQ(::write(fd, "new\n", 4), 4);
            ::close(fd);
            read_through("in.txt");
            EXPECT_EQ(w.place(), " ERROR: cannot put file \"out.txt\" in place: " + reason);
        } else {
            const int u = io::new_unit();
            io::open(u, "out.txt", kReplace);
            io::write_text(u, "new");
            io::note_input("in.txt");  // read meanwhile outside the channels (a channel may not open it: it is open here)
            test::expect_stop([&] { io::close(u); }, " ERROR: cannot put file \"out.txt\" in place: " + reason);
        }
        EXPECT_EQ(slurp("in.txt"), "the input\n");
        EXPECT_TRUE(fs::is_symlink("out.txt"));
        EXPECT_EQ(temporaries_in("."), std::vector<std::string>());
    }
    io::forget_run_files();
}

TEST_F(IoWhole, AnOpenToReadAndWriteIsAnOutputAtItsFirstWrite) {
    // The default open (to read and write) of a hard link to an input reads it freely; only
    // its first write is refused.  A file such a channel read first is an input itself.
    io::forget_run_files();
    spit("in.txt", "the input\n");
    read_through("in.txt");
    fs::create_hard_link("in.txt", "h.txt");
    {
        io::Unit u = io::Unit::open_free("h.txt", kUnknownRw);
        std::string line;
        ASSERT_EQ(io::read_line(u, line), io::ReadStatus::Ok);
        EXPECT_EQ(line, "the input");
        u.close();
    }
    const int u = io::new_unit();
    io::open(u, "h.txt", kUnknownRw);
    test::expect_stop([&] { io::write_text(u, "new"); },
                      " ERROR: cannot write file \"h.txt\" on channel " + std::to_string(u) +
                          ": it is the file \"in.txt\", an input of this run; an output must not replace an input");
    EXPECT_EQ(slurp("in.txt"), "the input\n");
    // Read through the channel, then written: its own file is an input.
    spit("work.txt", "work\n");
    const int w = io::new_unit();
    io::open(w, "work.txt", kUnknownRw);
    std::string line;
    ASSERT_EQ(io::read_line(w, line), io::ReadStatus::Ok);
    io::rewind(w);
    test::expect_stop([&] { io::write_text(w, "new"); },
                      " ERROR: cannot write file \"work.txt\" on channel " + std::to_string(w) +
                          ": it is an input of this run; an output must not replace an input");
    EXPECT_EQ(slurp("work.txt"), "work\n");
    // Written first, then read back: the run's own work file.
    const int k = io::new_unit();
    io::open(k, "scratch.txt", kUnknownRw);
    io::write_text(k, "mine");
    io::rewind(k);
    ASSERT_EQ(io::read_line(k, line), io::ReadStatus::Ok);
    io::write_text(k, "more");
    io::close(k);
    EXPECT_EQ(slurp("scratch.txt"), "mine\nmore\n");
    io::forget_run_files();
}

TEST_F(IoWhole, ARefusedOutputStopsNamingBothFiles) {
    io::forget_run_files();
    spit("solutions", "1 1 1 0.5\n");
    read_through("solutions");
    fs::create_symlink("solutions", "solutions_user");
    test::expect_stop(
        [] { io::open(77, "solutions_user", {.status = io::Status::Replace, .action = io::Action::Write}); },
        " ERROR: cannot open file \"solutions_user\" on channel 77: it is the file \"solutions\", an input of this "
        "run; an output must not replace an input");
    EXPECT_EQ(slurp("solutions"), "1 1 1 0.5\n");
    io::forget_run_files();
}

}  // namespace
