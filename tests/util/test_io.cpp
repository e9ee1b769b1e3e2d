// Channels, text lines, unformatted records, byte streams and stops.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "util/fio.hpp"
#include "util/io.hpp"
#include "common/kx_test.hpp"
#include "util/stop.hpp"

using namespace kx;
using io::ReadStatus;
using test::slurp;
using test::spit;
namespace fs = std::filesystem;

namespace {

// Gives each test an empty directory of its own and puts the shared channel state back afterwards,
// so that tests can reuse channel numbers and file names.
class IoTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/kx_io_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        // Channels are closed before the directory goes, also those a failed test left open, since
        // they outlive the test.
        io::close_all();
        // The subrecord limit is global. Without this, a test that lowers it to 8 would change the
        // records written by later ones.
        io::detail::set_max_subrecord(2147483639);
        std::error_code ec;
        // The form with an error code does not throw, so a failed removal cannot break the
        // teardown.
        fs::remove_all(dir_, ec);
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string dir_;
};

io::OpenOpts opts(io::Status st, io::Form form = io::Form::Formatted, io::Access acc = io::Access::Sequential) {
    io::OpenOpts o;
    o.status = st;
    o.form = form;
    o.access = acc;
    return o;
}

// "status|message|stdout" of f, which must stop.
std::string stop_of(const std::function<void()>& f) {
    const kx::test::Run r = kx::test::run_captured([&] {
        f();
        // Reached only when f returns without a stop; it brings buffered text into the captured
        // output.
        io::flush(io::STDOUT);
    });
    return (r.stopped ? std::to_string(r.status) + "|" + r.stop : std::string("<no stop>")) + "|" + r.out;
}

}  // namespace

TEST_F(IoTest, TableQueriesAndNames) {
    EXPECT_TRUE(io::is_open(io::STDOUT));
    EXPECT_TRUE(io::is_open(io::STDIN));
    EXPECT_FALSE(io::is_open(40));
    // The default name fort.40 is relative, so the test moves into its directory to keep the file
    // there.
    fs::current_path(dir_);
    io::open(40, "", opts(io::Status::Replace));  // no name: fort.40
    EXPECT_TRUE(io::is_open(40));
    EXPECT_EQ(io::name_of(40), "fort.40");
    EXPECT_EQ(io::unit_of(path("fort.40")), 40);
    // Different spellings of a path lead to the same channel: the absolute name above and
    // "./fort.40" both give 40.
    EXPECT_EQ(io::unit_of("./fort.40"), 40);
    EXPECT_EQ(io::unit_of("other"), io::NO_UNIT);
    EXPECT_EQ(io::free_unit(40, 42), 41);
    // With true the search runs down from the upper end: 40 is taken, so 39 is returned and not
    // 38.
    EXPECT_EQ(io::free_unit(38, 40, true), 39);
    EXPECT_EQ(io::free_unit(40, 40), io::NO_UNIT);
    int a = io::new_unit(), b = io::open_new(path("x"), opts(io::Status::Replace));
    // Channels numbered by the library are negative and so cannot collide with the positive ones a
    // caller picks.
    EXPECT_LT(a, 0);
    EXPECT_LT(b, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(io::free_unit(-100000, 10000), -100000);
    fio::write(b, "(A)", "hello");
    // Five letters and the line end make 6 bytes, even though the channel is still open.
    EXPECT_EQ(io::file_size(path("x")), 6);  // buffered data counts
    io::close(b);
    EXPECT_TRUE(io::exists(path("x")));
    // The second argument deletes the file on closing, whereas the close of b above keeps its
    // file.
    io::close(40, true);
    EXPECT_FALSE(io::exists(path("fort.40")));
    EXPECT_EQ(io::file_size(path("none")), -1);
    // Leaves the directory before the teardown removes it; otherwise the process would be left in
    // a directory that no longer exists.
    fs::current_path("/tmp");
}

// records() holds only for unformatted sequential channels, while stream() depends on the access
// alone, whatever the form.
TEST_F(IoTest, KindOfAChannelWithoutTouchingIt) {
    struct Case { io::Form form; io::Access access; io::Action action; bool records, stream; };
    const Case cases[] = {
        {io::Form::Formatted, io::Access::Sequential, io::Action::ReadWrite, false, false},
        {io::Form::Unformatted, io::Access::Sequential, io::Action::Write, true, false},
        {io::Form::Unformatted, io::Access::Stream, io::Action::ReadWrite, false, true},
        {io::Form::Formatted, io::Access::Stream, io::Action::Read, false, true},
    };
    int k = 0;
    for (const Case& c : cases) {
        const std::string file = path("kind" + std::to_string(++k));
        // The file has to exist first because it is opened with status Old.
        spit(file, "");
        io::open(40, file, {.status = io::Status::Old, .form = c.form, .access = c.access, .action = c.action});
        const io::ChannelKind kind = io::kind_of(40);
        EXPECT_TRUE(kind.open) << k;
        EXPECT_EQ(kind.form, c.form) << k;
        EXPECT_EQ(kind.access, c.access) << k;
        EXPECT_EQ(kind.action, c.action) << k;
        EXPECT_EQ(kind.records(), c.records) << k;
        EXPECT_EQ(kind.stream(), c.stream) << k;
        io::close(40);
    }
    // Asking about a closed channel is allowed: it answers "not open" and does not stop.
    const io::ChannelKind none = io::kind_of(40);
    EXPECT_FALSE(none.open);
    EXPECT_FALSE(none.records());
    EXPECT_FALSE(none.stream());
    const io::ChannelKind out = io::kind_of(io::STDOUT);
    EXPECT_TRUE(out.open);
    EXPECT_EQ(out.form, io::Form::Formatted);
    EXPECT_EQ(out.action, io::Action::Write);
}

TEST_F(IoTest, OpenStatusRules) {
    int st = 0;
    io::OpenOpts o = opts(io::Status::Old);
    // With iostat set, a failed open returns a code and leaves the channel closed instead of
    // stopping the program.
    o.iostat = &st;
    EXPECT_NE(io::open(20, path("missing"), o), 0);
    EXPECT_NE(st, 0);
    EXPECT_FALSE(io::is_open(20));
    spit(path("there"), "old text\n");
    o.status = io::Status::New;
    EXPECT_NE(io::open(20, path("there"), o), 0);
    // Without iostat a failure stops with a message.
    std::string r = stop_of([&] { io::open(20, path("missing"), opts(io::Status::Old)); });
    EXPECT_EQ(r.substr(0, 2), "1|");
    EXPECT_NE(r.find("missing"), std::string::npos);
    // Replace starts empty; the same file cannot be open on two channels.
    io::open(21, path("there"), opts(io::Status::Replace));
    // The size is that of the new, still empty content, not of the old text.
    EXPECT_EQ(io::file_size(path("there")), 0);
    o.status = io::Status::Unknown;
    // o still carries iostat from above, so the refusal comes back as a code. The file is held by
    // channel 21.
    EXPECT_NE(io::open(22, path("there"), o), 0);
    // Reopening a channel closes the file it had.
    io::open(21, path("second"), opts(io::Status::Replace));
    // Channel 21 now belongs to "second", so "there" has no channel any more.
    EXPECT_EQ(io::unit_of(path("there")), io::NO_UNIT);
}

TEST_F(IoTest, ReadingAnUnconnectedChannelStops) {
    std::string line;
    // The message appears twice in the expected text: once as the text of the stop and once as the
    // line printed on standard output.
    EXPECT_EQ(stop_of([&] { io::read_line(77, line); }),
              "1| ERROR: read on channel 77, which is not connected to a file| ERROR: read on channel 77, which is not "
              "connected to a file\n");
    // The failed read must not create a file under the default name either.
    EXPECT_FALSE(io::exists("fort.77"));
}

TEST_F(IoTest, TextLinesAndFreeFormatAcrossLines) {
    // CR is data; a last line without '\n' still counts.
    spit(path("t"), "1 2\n\n  3,\n4 5 6 extra\nname/1 9\r\nlast");
    io::open(30, path("t"), opts(io::Status::Old));
    std::vector<int> v(4);
    EXPECT_EQ(fio::read_list(30, v), ReadStatus::Ok);  // from as many lines as needed
    // The four numbers come from four lines: 1 and 2, an empty line, 3, and the 4 that starts "4 5
    // 6 extra".
    EXPECT_EQ(v, (std::vector<int>{1, 2, 3, 4}));
    std::string id, line;
    int k = 0;
    EXPECT_EQ(fio::read_list(30, id, k), ReadStatus::Ok);  // rest of "4 5 6 extra" skipped
    EXPECT_EQ(id, "name/1");
    // The carriage return after the 9 does not spoil the number, though a plain line read keeps
    // it, as the end of this test shows.
    EXPECT_EQ(k, 9);
    EXPECT_EQ(io::read_line(30, line), ReadStatus::Ok);
    EXPECT_EQ(line, "last");
    EXPECT_EQ(io::read_line(30, line), ReadStatus::End);
    EXPECT_EQ(fio::read_list(30, k), ReadStatus::End);
    io::rewind(30);
    EXPECT_EQ(io::read_line(30, line), ReadStatus::Ok);
    EXPECT_EQ(line, "1 2");
    // After "1 2" this passes the empty second line, so the next read gets the third.
    EXPECT_EQ(fio::read_list(30), ReadStatus::Ok);  // no items: passes one line
    EXPECT_EQ(io::read_line(30, line), ReadStatus::Ok);
    EXPECT_EQ(line, "  3,");
    io::rewind(30);
    for (int i = 0; i < 4; ++i) io::read_line(30, line);
    EXPECT_EQ(io::read_line(30, line), ReadStatus::Ok);
    EXPECT_EQ(line, "name/1 9\r");
}

TEST_F(IoTest, BlocksOfWholeLinesMatchLineReads) {
    // Blocks end at line ends whatever the byte count asked; the last line gets its '\n';
    // CR and empty lines are data; a line read after a block continues where it ended.
    const std::string body = "1 2\n\n  3,\nname/1 9\r\n" + std::string(3000, 'x') + "\nlast";
    spit(path("t"), body);
    // The counts run from less than the shortest line with text to more than the whole file; the
    // result must be the same for all of them.
    for (std::size_t bytes : {1u, 5u, 7u, 100u, 5000u}) {
        io::open(30, path("t"), opts(io::Status::Old));
        std::string text;
        while (io::read_lines(30, text, bytes) == ReadStatus::Ok) ASSERT_EQ(text.back(), '\n');
        // read_lines adds to the text it is given, so after the loop the text holds the whole file
        // plus the line end that "last" lacked.
        EXPECT_EQ(text, body + "\n") << bytes;
        io::close(30);
    }
    io::open(30, path("t"), opts(io::Status::Old));
    std::string text, line;
    // The first two lines take 5 bytes, so byte 6 falls in the third line and the block runs on to
    // its end, 10 bytes in all.
    EXPECT_EQ(io::read_lines(30, text, 6), ReadStatus::Ok);
    EXPECT_EQ(text, "1 2\n\n  3,\n");
    EXPECT_EQ(io::read_line(30, line), ReadStatus::Ok);
    EXPECT_EQ(line, "name/1 9\r");
    io::close(30);
    spit(path("e"), "");
    io::open(32, path("e"), opts(io::Status::Old));
    EXPECT_EQ(io::read_lines(32, text, 10), ReadStatus::End);

    io::open(31, path("o"), opts(io::Status::Replace));
    fio::write_na(31, "(A)", "head ");
    io::write_lines(31, "a\nb\n");  // continues the pending line
    // An empty block writes nothing, not even a line end.
    io::write_lines(31, "");
    // "c" has no line end of its own; closing the channel supplies it.
    io::write_text(31, "c");
    io::close(31);
    EXPECT_EQ(slurp(path("o")), "head a\nb\nc\n");
}

TEST_F(IoTest, WritesReplaceAndNonAdvancingOnFiles) {
    spit(path("o"), "a much longer old content\nsecond line\n");
    io::open(31, path("o"), opts(io::Status::Unknown));
    // The line stays open, so the formatted 5 lands on it and gives "x=  5".
    fio::write_na(31, "(A)", "x=");
    fio::write(31, "(I3)", 5);
    fio::write_list(31, "n", 2);
    io::close(31);
    EXPECT_EQ(slurp(path("o")), "x=  5\n n           2\n");  // nothing of the old file remains
    // Status Old keeps the file at opening, yet the first write replaces its content all the same.
    io::open(31, path("o"), opts(io::Status::Old));
    fio::write_na(31, "(A)", "pending");
    io::close(31);  // a pending line is ended on close
    EXPECT_EQ(slurp(path("o")), "pending\n");
}

TEST_F(IoTest, RecordsRoundTripAndShortReads) {
    io::open(10, path("r"), opts(io::Status::Replace, io::Form::Unformatted));
    std::vector<double> x{1.5, -2.25, 1e300};
    Vec<std::int32_t> iv{7, 8};
    // 4 bytes for the integer and 3 * 8 for the doubles give a record of 28 bytes, 0x1c in the
    // markers checked below.
    io::write_record(10, std::int32_t{3}, x);
    // 8 bytes of integers, 4 for the logical and 3 characters make 15; text is neither padded nor
    // preceded by its length.
    io::write_record(10, iv, true, std::string("abc"));
    io::write_record(10);
    io::rewind(10);
    std::int32_t n = 0;
    std::vector<double> y(3);
    EXPECT_EQ(io::read_record(10, n, y), ReadStatus::Ok);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(y, x);
    Vec<std::int32_t> jv(2);
    std::int32_t flag = 0;
    // The string must have its full length before the read, since the length decides how many
    // bytes are taken.
    std::string s(3, ' ');
    EXPECT_EQ(io::read_record(10, jv, flag, s), ReadStatus::Ok);
    EXPECT_EQ(jv, iv);
    EXPECT_EQ(flag, -1);  // true is all bits set
    EXPECT_EQ(s, "abc");
    EXPECT_EQ(io::read_record(10, n), ReadStatus::Error);  // the empty record is too short
    // The failed read has still used up the empty record, so the end of the file comes next.
    EXPECT_EQ(io::read_record(10, n), ReadStatus::End);
    io::close(10);
    // Framing: 4-byte little-endian lengths before and after each record.
    std::string raw = slurp(path("r"));
    // Each record carries two 4-byte markers, so the empty one takes 8 bytes.
    ASSERT_EQ(raw.size(), (4 + 28 + 4) + (4 + 15 + 4) + 8u);
    EXPECT_EQ(raw.substr(0, 4), std::string("\x1c\0\0\0", 4));
    // The closing marker follows the opening one and the data: 4 + 28 = 32.
    EXPECT_EQ(raw.substr(32, 4), std::string("\x1c\0\0\0", 4));
    // A record cut short by the end of the file is an error, not a silent success.
    spit(path("cut"), raw.substr(0, 20));
    io::open(11, path("cut"), opts(io::Status::Old, io::Form::Unformatted));
    // The marker promises 28 bytes, but only 16 follow it in the 20 that were kept.
    EXPECT_EQ(io::read_record(11, n, y), ReadStatus::Error);
}

// A length marker is only a claim: it has to be compared with what the file still holds before
// memory is taken for it.
TEST_F(IoTest, WholeRecordLongerThanTheFileIsRefusedBeforeAllocating) {
    auto marker = [](std::int32_t m) { return std::string(reinterpret_cast<const char*>(&m), 4); };
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"8-byte file asking for 2 GiB", marker(2147483639) + "abcd"},
        {"negative head (more follows) asking for 2 GiB", marker(-2147483639) + "abcd"},
        {"record of 100 bytes cut at 50", marker(100) + std::string(50, 'x')},
        {"data present, closing marker missing", marker(8) + std::string(8, 'y')},
    };
    for (const Case& c : cases) {
        spit(path("short"), c.bytes);
        io::open(12, path("short"), opts(io::Status::Old, io::Form::Unformatted));
        std::vector<char> raw;
        EXPECT_EQ(io::read_record_raw(12, raw), ReadStatus::Error) << c.what;
        // The small capacity shows that the length was checked first; an allocation made ahead of
        // the check would have left room for the claimed size.
        EXPECT_LT(raw.capacity(), 1024u) << c.what;  // nothing was taken for the missing data
        io::close(12);
    }
    // A record that is all there reads whole, also when it is split into subrecords.
    io::detail::set_max_subrecord(8);
    io::open(13, path("whole"), opts(io::Status::Replace, io::Form::Unformatted));
    const std::vector<std::int32_t> v{1, 2, 3, 4, 5};
    io::write_record(13, v);
    io::rewind(13);
    std::vector<char> raw;
    EXPECT_EQ(io::read_record_raw(13, raw), ReadStatus::Ok);
    // The caller sees 20 joined bytes; the markers between the pieces of 8, 8 and 4 are left out.
    ASSERT_EQ(raw.size(), 20u);
    EXPECT_EQ(std::memcmp(raw.data(), v.data(), 20), 0);
}

TEST_F(IoTest, LongRecordsAreSplitIntoSubrecords) {
    io::detail::set_max_subrecord(8);  // as over 2 GiB, scaled down
    io::open(10, path("s"), opts(io::Status::Replace, io::Form::Unformatted));
    std::vector<std::int32_t> v{1, 2, 3, 4, 5};  // 20 bytes: 8 + 8 + 4
    io::write_record(10, v);
    io::write_record(10, std::int32_t{9});
    io::close(10);
    std::string raw = slurp(path("s"));
    // Reads the 4-byte marker at a byte offset. The pieces take 16, 16 and 12 bytes with their
    // markers, so the heads are at 0, 16 and 32 and the tails at 12, 28 and 40.
    auto marker = [&](std::size_t at) {
        std::int32_t m;
        std::memcpy(&m, raw.data() + at, 4);
        return m;
    };
    // head -8 (more follows), tail 8; head -8, tail -8 (continued); head 4, tail -4.
    EXPECT_EQ(marker(0), -8);
    EXPECT_EQ(marker(12), 8);
    EXPECT_EQ(marker(16), -8);
    EXPECT_EQ(marker(28), -8);
    EXPECT_EQ(marker(32), 4);
    EXPECT_EQ(marker(40), -4);
    // Reading goes by the signs of the markers and not by the limit, so a file written with a
    // limit of 8 reads back under the normal one.
    io::detail::set_max_subrecord(2147483639);
    io::open(10, path("s"), opts(io::Status::Old, io::Form::Unformatted));
    std::vector<std::int32_t> w(5);
    std::int32_t k = 0;
    EXPECT_EQ(io::read_record(10, w), ReadStatus::Ok);
    EXPECT_EQ(w, v);
    EXPECT_EQ(io::read_record(10, k), ReadStatus::Ok);
    // The second record is found only if the first read has passed all three pieces.
    EXPECT_EQ(k, 9);
}

TEST_F(IoTest, ReadsFileWrittenByFortranProgram) {
    // Written by: write(10) 5; write(10) a(5); write(10) x(3), y, s (real(8), real(4),
    // character*10); write(10) (empty); write(10) (i*i, i=1,1000)
    io::open(10, std::string(KX_TEST_DATA) + "/gf_records.bin", [] {
        auto o = opts(io::Status::Old, io::Form::Unformatted);
        // The file belongs to the test data, so it is opened for reading only.
        o.action = io::Action::Read;
        return o;
    }());
    std::int32_t n = 0;
    EXPECT_EQ(io::read_record(10, n), ReadStatus::Ok);
    EXPECT_EQ(n, 5);
    std::vector<std::int32_t> a(5);
    EXPECT_EQ(io::read_record(10, a), ReadStatus::Ok);
    // The lowest 32-bit value is written as a difference because 2147483648 does not fit an int
    // literal.
    EXPECT_EQ(a, (std::vector<std::int32_t>{1, -2, 3, 2147483647, -2147483647 - 1}));
    std::vector<double> x(3);
    float y = 0;
    std::string s(10, '?');
    EXPECT_EQ(io::read_record(10, x, y, s), ReadStatus::Ok);
    EXPECT_EQ(x, (std::vector<double>{1.5, -0.1, 1e300}));
    EXPECT_EQ(y, 0.1f);
    // A character*10 value is padded with blanks, and they are part of the record.
    EXPECT_EQ(s, "abc       ");
    std::vector<char> raw;
    EXPECT_EQ(io::read_record_raw(10, raw), ReadStatus::Ok);
    // An empty record reads as Ok when the whole record is asked for; asking for a number there
    // would be an error.
    EXPECT_TRUE(raw.empty());
    EXPECT_EQ(io::read_record_raw(10, raw), ReadStatus::Ok);
    ASSERT_EQ(raw.size(), 4000u);
    std::int32_t last;
    std::memcpy(&last, raw.data() + 3996, 4);
    // The last of the 1000 integers starts at 999 * 4 = 3996 and is 1000 * 1000.
    EXPECT_EQ(last, 1000000);
    EXPECT_EQ(io::skip_record(10), ReadStatus::End);
}

TEST_F(IoTest, StreamsWithPositions) {
    // Written by a Fortran program: 7_4, 2.5d0, 'xyz', then byte 2 set to 1.
    io::OpenOpts o = opts(io::Status::Old, io::Form::Unformatted, io::Access::Stream);
    o.action = io::Action::Read;
    io::open(12, std::string(KX_TEST_DATA) + "/gf_stream.bin", o);
    std::int32_t i = 0;
    double d = 0;
    char t[3];
    EXPECT_EQ(io::stream_read(12, &i, 4), ReadStatus::Ok);
    // The second byte of a little-endian integer counts 256, so setting it to 1 turns 7 into 263.
    EXPECT_EQ(i, 7 + 256);
    // Positions count from 1: after bytes 1 to 4 the next one is 5.
    EXPECT_EQ(io::stream_pos(12), 5);
    // The integer takes bytes 1 to 4 and the double 5 to 12, so the text starts at 13.
    EXPECT_EQ(io::stream_read(12, t, 3, 13), ReadStatus::Ok);
    EXPECT_EQ(std::string(t, 3), "xyz");
    EXPECT_EQ(io::stream_read(12, &d, 8, 5), ReadStatus::Ok);
    EXPECT_EQ(d, 2.5);
    // Only the 3 bytes of text are left from position 13, fewer than the 8 asked for.
    EXPECT_EQ(io::stream_read(12, &d, 8, 13), ReadStatus::End);  // short
    // Fixed-size slots written, set back to the first byte, read at offsets.
    io::open(31, "", opts(io::Status::Scratch, io::Form::Unformatted, io::Access::Stream));
    std::string scratch = io::name_of(31);
    EXPECT_TRUE(io::exists(scratch));
    for (std::int32_t k = 0; k < 5; ++k) {
        std::int32_t slot[5] = {k, k, k, k, k};
        io::stream_write(31, slot, sizeof slot);
    }
    std::int32_t slot[5];
    // Each slot takes 20 bytes, so slot k starts at 1 + 20 * k; k = 3 gives position 61.
    EXPECT_EQ(io::stream_read(31, slot, 20, 1 + 20 * 3), ReadStatus::Ok);
    EXPECT_EQ(slot[4], 3);
    std::int32_t nine = 9;
    // Writing at a position replaces just these 4 bytes.
    io::stream_write(31, &nine, 4, 1);
    EXPECT_EQ(io::stream_read(31, slot, 4, 1), ReadStatus::Ok);
    EXPECT_EQ(slot[0], 9);
    io::close(31);
    EXPECT_FALSE(io::exists(scratch));  // scratch files go on close
}

TEST_F(IoTest, StopEndsPendingLineClosesChannelsAndExitsOne) {
    // A file written in place stays as written; one written whole that the stop finds
    // unfinished is given up, its earlier content kept.
    io::open(40, path("kept"), opts(io::Status::Unknown));
    fio::write(40, "(A)", "data");
    spit(path("replaced"), "earlier\n");
    io::open(42, path("replaced"), opts(io::Status::Replace));
    fio::write(42, "(A)", "unfinished");
    io::open(41, "", opts(io::Status::Scratch));
    std::string scratch = io::name_of(41);
    testing::internal::CaptureStdout();
    int rc = run_main([] {
        // This line is left open on purpose: the stop has to end it before printing its message on
        // a line of its own.
        fio::write_na(io::STDOUT, "(A)", " progress ...");
        stop(" ERROR: something is wrong");
        // Never reached, as stop does not return; it gives the lambda its int result.
        return 0;
    });
    // Buffered text must be written out before the capture ends, or it would be missing from the
    // comparison.
    io::flush(io::STDOUT);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " progress ...\n ERROR: something is wrong\n");
    // run_main turns the stop into exit code 1 and returns it, so the test itself goes on.
    EXPECT_EQ(rc, 1);
    EXPECT_FALSE(io::is_open(40));
    EXPECT_FALSE(io::is_open(41));
    EXPECT_FALSE(io::is_open(42));
    EXPECT_EQ(slurp(path("kept")), "data\n");
    EXPECT_EQ(slurp(path("replaced")), "earlier\n");
    // Only "kept" and "replaced" may remain in the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);  // no temporary left
    EXPECT_FALSE(io::exists(scratch));
    testing::internal::CaptureStdout();
    // stop_ok also ends the run early and prints its text, but gives exit code 0.
    EXPECT_EQ(run_main([] { stop_ok("KALDERIX 1.0"); return 0; }), 0);
    EXPECT_EQ(run_main([] { return 0; }), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "KALDERIX 1.0\n");
}
