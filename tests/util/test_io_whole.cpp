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

TEST_F(IoWhole, NoOutputReplacesAnInputNorMixesWithTheScreen) {
    // Each case makes its files and reads what the run reads, then opens the output as the
    // programs do (a replacing write; the writer's own form, io::AtomicPath, too).  A refused
    // name gives io::output_refusal's reason, and leaves the input and every earlier file as
    // they were, and no temporary; an accepted one is written.
    const std::string kInput = "the input\n";
    struct NameCase {
        const char* what;
        std::function<void()> setup;
        const char* output;
        int stream = 0;       // standard output (1) or error (2) goes to "screen.txt" during the open
        bool read_back = false;
        const char* refused;  // the reason; nullptr: the output is written
        const char* written_to = nullptr;  // where the data lands when written (default: the output)
    };
    io::Unit open_input;
    const auto input = [&] { spit("in.txt", kInput); };
    const std::string by_link = "it is the file \"in.txt\", an input of this run; an output must not replace an input";
    const std::vector<NameCase> cases = {
        {"a link to an input still open",
         [&] { input(); read_through("in.txt", &open_input); fs::create_symlink("in.txt", "out.txt"); }, "out.txt", 0,
         false, "the file is already open on channel"},
        {"a link to an input read and closed", [&] { input(); read_through("in.txt"); fs::create_symlink("in.txt", "out.txt"); },
         "out.txt", 0, false, by_link.c_str()},
        {"a chain of links to an input", [&] {
             input(); read_through("in.txt"); fs::create_symlink("in.txt", "l1"); fs::create_symlink("l1", "out.txt"); },
         "out.txt", 0, false, by_link.c_str()},
        {"a hard link to an input", [&] { input(); read_through("in.txt"); fs::create_hard_link("in.txt", "out.txt"); },
         "out.txt", 0, false, by_link.c_str()},
        {"an input read through a link, written by the name the link leads to",
         [&] { input(); fs::create_symlink("in.txt", "alias.txt"); read_through("alias.txt"); }, "in.txt", 0, false,
         "it is the file \"alias.txt\", an input of this run; an output must not replace an input"},
        {"an input that a reader outside the channels noted",
         [&] { input(); io::note_input("in.txt"); fs::create_symlink("in.txt", "out.txt"); }, "out.txt", 0, false,
         by_link.c_str()},
        {"an input written again by the name it was read by", [&] { input(); read_through("in.txt"); }, "in.txt", 0, false,
         nullptr},
        {"an input read through a linked folder, written by its own name",
         [&] { fs::create_directory("sub"); spit("sub/in.txt", kInput); fs::create_directory_symlink("sub", "alias");
               read_through("alias/in.txt"); }, "sub/in.txt", 0, false, nullptr},
        {"a link to a file the run wrote and read back", [&] {
             io::write_file_whole("mine.txt", io::OpenOpts{}, [](int u) { io::write_text(u, "mine"); });
             read_through("mine.txt"); fs::create_symlink("mine.txt", "out.txt"); }, "out.txt", 0, false, nullptr,
         "mine.txt"},
        {"a link to where an input was, removed since", [&] {
             input(); read_through("in.txt"); fs::remove("in.txt"); fs::create_symlink("in.txt", "out.txt"); },
         "out.txt", 0, false, nullptr, "in.txt"},
        {"the file standard output goes to, by its own name", [&] { spit("screen.txt", "screen\n"); }, "screen.txt", 1,
         false, "standard output goes to this file"},
        {"a link to the file standard output goes to", [&] { spit("screen.txt", "screen\n");
             fs::create_symlink("screen.txt", "out.txt"); }, "out.txt", 1, false, "standard output goes to this file"},
        {"the file standard error goes to", [&] { spit("screen.txt", "screen\n"); }, "screen.txt", 2, false,
         "standard error goes to this file"},
        {"standard output named as the stream", [&] { spit("screen.txt", "screen\n"); }, "/dev/stdout", 1, false, nullptr,
         "screen.txt"},
        {"a pipe where the file is read back", [&] { ASSERT_EQ(::mkfifo("out.txt", 0600), 0); }, "out.txt", 0, true,
         "it is not a regular file, and the run reads it back"},
        {"a link to a regular file where the file is read back", [&] { spit("target.txt", "earlier\n");
             fs::create_symlink("target.txt", "out.txt"); }, "out.txt", 0, true, nullptr, "target.txt"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
        io::forget_run_files();
        c.setup();
        std::map<std::string, std::string> before;
        for (const std::string& n : names_in("."))
            if (fs::is_regular_file(fs::symlink_status(n))) before[n] = slurp(n);
        int st = 0;
        std::string reason, writer_error;
        {
            std::unique_ptr<Redirected> r = c.stream ? std::make_unique<Redirected>(c.stream, "screen.txt") : nullptr;
            reason = io::output_refusal(c.output, {.read_back = c.read_back}).text;
            if (c.refused && !c.read_back) {  // (the writer's form writes a pipe in place: it waits for a reader)
                const io::AtomicPath w(c.output);
                writer_error = w.ok() ? "<opened>" : w.error();
            }
            const int u = io::new_unit();
            io::open(u, c.output, {.status = io::Status::Replace, .action = io::Action::Write, .iostat = &st,
                                    .read_back = c.read_back});
            if (st == 0) {
                io::write_text(u, "new");
                io::close(u);
            }
        }
        open_input.close();
        if (c.refused) {
            EXPECT_NE(st, 0);
            if (std::string(c.refused).starts_with("the file is already open")) {
                EXPECT_EQ(reason, by_link);  // not open any more, it is still an input
            } else {
                EXPECT_EQ(reason, c.refused);
                if (!c.read_back) {
                    EXPECT_EQ(writer_error, c.refused);
                }
            }
            for (const auto& [n, text] : before) EXPECT_EQ(slurp(n), text) << n;
        } else {
            EXPECT_EQ(st, 0);
            EXPECT_EQ(reason, "");
            const std::string at = c.written_to ? c.written_to : c.output;
            EXPECT_EQ(slurp(at), (c.stream ? before[at] : std::string()) + "new\n") << at;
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
