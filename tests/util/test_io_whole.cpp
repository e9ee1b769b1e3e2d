// Files written whole at the channel layer: a write open that replaces or creates a file
// writes a temporary that a normal close renames onto the name; a stop, an exception or a
// discard before that close leaves the earlier file byte for byte and no temporary.  Files
// written in place (appended, opened Old, the default read-write open, logs) stay as
// written, and a file being read is never touched.  (Ending signals: test_atomic_file.cpp.)
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/kx_test.hpp"
#include "util/atomic_file.hpp"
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

}  // namespace
