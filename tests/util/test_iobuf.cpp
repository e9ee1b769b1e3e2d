/*
 * Drives a block-buffered store of 4-byte words through kx::iobuf, where an operation code and a
 * unit number select the action, and checks returned data, status values and the bytes left on
 * disk. Written words gather into blocks, rewind writes out the partly filled last one, and reads
 * then run across block borders. The fixture gives each test its own folder, but calls that pass
 * no state share one default table of unit records, so units have to be closed between tests.
 * Stops and printed messages are captured with run and compared as text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include <unistd.h>

#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/iobuf.hpp"
#include "util/stop.hpp"
#include "util/fixtures/test_hash_support.hpp"

using kx::i4;
namespace fs = std::filesystem;

namespace {

using kx::test::run;

// The blocks of a file: the count records, read independently of the module (4-byte
// length markers around every record).
std::vector<i4> block_counts(const std::string& file) {
    // Records alternate between a count and its data, so is_count flips after each one and only
    // the count's first 4 bytes are kept. A missing leading marker ends the loop, which makes an
    // empty file give an empty list. The bytes must already be on disk, hence the kx::io::flush
    // calls in tests that look at a file still open.
    std::ifstream in(file, std::ios::binary);
    std::vector<i4> counts;
    bool is_count = true;
    for (;;) {
        i4 len;
        if (!in.read(reinterpret_cast<char*>(&len), 4)) break;
        std::vector<char> rec(static_cast<std::size_t>(len));
        in.read(rec.data(), len);
        i4 tail;
        in.read(reinterpret_cast<char*>(&tail), 4);
        if (is_count) {
            i4 n;
            std::memcpy(&n, rec.data(), 4);
            counts.push_back(n);
        }
        is_count = !is_count;
    }
    return counts;
}

class Iobuf : public testing::Test {
protected:
    // The process id and the test name together keep test programs running at the same time out of
    // each other's folders.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kx_iobuf_" + std::to_string(::getpid()) + "_" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // Closing goes through run because some tests leave these units closed or never open them,
        // and a stop or message from that must not end the test. It comes before remove_all so
        // that no unit still holds a file in the folder, and it leaves the default table ready for
        // tests that expect an unopened unit.
        for (i4 u : {71, 72, 73}) run([&] { kx::iobuf(kx::iob_close, u); });
        fs::remove_all(dir_);
    }
    std::string path(const std::string& n) const { return (dir_ / n).string(); }
    fs::path dir_;
};

// Consecutive values make a lost, repeated or shifted word visible: the words from position 1001
// on must equal iota_vec(n, 1001).
std::vector<i4> iota_vec(int n, int from = 1) {
    std::vector<i4> v(n);
    std::iota(v.begin(), v.end(), from);
    return v;
}

}  // namespace

TEST_F(Iobuf, BlocksAndReadsAcrossThem) {
    const std::string f = path("a.bin");
    kx::iobuf(kx::iob_open, 71, std::nullopt, nullptr, std::nullopt, f);
    auto words = iota_vec(2500);
    // Starting from a nonzero value proves that the call itself stores the 0; the later status
    // checks rely on the same trick.
    i4 st = 9;
    // The pieces of 700 and 1800 words do not line up with blocks of 1024, so the second write has
    // to fill up the first block, write a full one and leave 2500 - 2048 = 452 words in the
    // buffer.
    kx::iobuf(kx::iob_write, 71, std::span<i4>(words.data(), 700), &st);
    kx::iobuf(kx::iob_write, 71, std::span<i4>(words.data() + 700, 1800), &st);
    EXPECT_EQ(st, 0);
    kx::iobuf(kx::iob_rewind, 71);
    // Rewind hands the last 452 words to the channel, and the flush then makes them visible to the
    // separate stream that block_counts opens.
    kx::io::flush(71);
    EXPECT_EQ(block_counts(f), (std::vector<i4>{1024, 1024, 452}));

    std::vector<i4> a(1000), b(1000), c(500);
    kx::iobuf(kx::iob_read, 71, a, &st);
    EXPECT_EQ(st, 0);
    // Words 1001 to 2000 cross the border after word 1024, and the next read crosses the one after
    // word 2048, so a request may be served from two blocks.
    kx::iobuf(kx::iob_read, 71, b, &st);
    EXPECT_EQ(st, 0);
    kx::iobuf(kx::iob_read, 71, c, &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(a, iota_vec(1000, 1));
    EXPECT_EQ(b, iota_vec(1000, 1001));
    EXPECT_EQ(c, iota_vec(500, 2001));
    // Nothing is left after 2500 words. The read reports a negative status and must leave the
    // target as it was, which the -7 filling shows.
    std::vector<i4> d(100, -7);
    kx::iobuf(kx::iob_read, 71, d, &st);
    EXPECT_LT(st, 0);
    EXPECT_EQ(d, std::vector<i4>(100, -7));
    // Rewind and read again.
    kx::iobuf(kx::iob_rewind, 71);
    std::vector<i4> all(2500);
    kx::iobuf(kx::iob_read, 71, all, &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(all, words);
}

TEST_F(Iobuf, MemoryMode) {
    const std::string f = path("m.bin");
    // With blocks of 10, the 25 words make two full blocks and leave 5 in the buffer, so iob_mem
    // has to join words from the file with words not yet written.
    kx::iobuf(kx::iob_open, 72, std::nullopt, nullptr, 10, f);
    auto words = iota_vec(25);
    kx::iobuf(kx::iob_write, 72, words);
    kx::iobuf(kx::iob_mem, 72);
    // State 2 marks a unit whose data is held in memory. The file is cut down to a single block
    // with count 0, so from here on the reads can only be served from the memory copy.
    EXPECT_EQ(kx::iobuf_unit_record(72).state, 2);
    EXPECT_EQ(kx::iobuf_unit_record(72).memory, words);
    EXPECT_EQ(block_counts(f), (std::vector<i4>{0}));
    i4 st = 5;
    std::vector<i4> a(20);
    kx::iobuf(kx::iob_read, 72, a, &st);
    EXPECT_EQ(st, 0);
    // Only 5 of the 25 words remain, one fewer than asked for. The request fails as a whole with
    // -1 instead of handing over a part, so b keeps its 42s.
    std::vector<i4> b(6, 42);
    kx::iobuf(kx::iob_read, 72, b, &st);
    EXPECT_EQ(st, -1);
    EXPECT_EQ(b, std::vector<i4>(6, 42));
    kx::iobuf(kx::iob_rewind, 72);
    std::vector<i4> c(25);
    kx::iobuf(kx::iob_read, 72, c, &st);
    EXPECT_EQ(c, words);
    // Once the data is in memory the unit accepts neither a second iob_mem nor a write; both stop
    // with the unit number in the text.
    EXPECT_EQ(run([&] { kx::iobuf(kx::iob_mem, 72); }).stop, kx::fio::list_text("iobuf: data already on memory:", 72));
    EXPECT_EQ(run([&] { kx::iobuf(kx::iob_write, 72, c); }).stop, kx::fio::list_text("iobuf: unit not writable:", 72));
}

TEST_F(Iobuf, CloseDropsUnflushedWordsAndDeleteRemovesTheFile) {
    const std::string f = path("c.bin");
    kx::iobuf(kx::iob_open, 73, std::nullopt, nullptr, std::nullopt, f);
    auto words = iota_vec(100);
    kx::iobuf(kx::iob_write, 73, words);
    kx::iobuf(kx::iob_close, 73);
    // 100 words never fill a block of the default size, and close does not write out the buffer,
    // so the file stays at 0 bytes. A caller who wants to keep the tail must rewind first.
    EXPECT_EQ(fs::file_size(f), 0u);
    kx::iobuf(kx::iob_open, 73, std::nullopt, nullptr, std::nullopt, f);
    kx::iobuf(kx::iob_delete, 73);
    EXPECT_FALSE(fs::exists(f));
}

TEST_F(Iobuf, LongerBlocksThanTheReaderBufferGrowIt) {
    const std::string f = path("g.bin");
    kx::iobuf(kx::iob_open, 71, std::nullopt, nullptr, 4096, f);
    auto words = iota_vec(5000);
    kx::iobuf(kx::iob_write, 71, words);
    kx::iobuf(kx::iob_close, 71);  // the last 904 words are dropped: one full block remains
    // The block size given at open sizes the buffer but does not limit what can be read: the
    // stored block of 4096 words is longer than 16, so the buffer has to grow to the count found
    // in the file.
    kx::iobuf(kx::iob_open, 71, std::nullopt, nullptr, 16, f);
    std::vector<i4> r(4096);
    i4 st = 3;
    kx::iobuf(kx::iob_read, 71, r, &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(r, iota_vec(4096));
}

TEST_F(Iobuf, VectorForms) {
    const std::string f = path("v.bin");
    kx::iobuf(kx::iob_open, 72, std::nullopt, nullptr, std::nullopt, f);
    std::vector<double> x{1.5, -0.0, 1e300};
    std::vector<i4> k{7, -8};
    kx::iobuf_r8(kx::iob_write, 72, x);
    kx::iobuf_i4(kx::iob_write, 72, k);
    kx::iobuf(kx::iob_rewind, 72);
    kx::io::flush(72);
    // Three doubles take 6 words and two integers take 2, so both kinds share one block of 8 words
    // and must be read back in the order they were written.
    EXPECT_EQ(block_counts(f), (std::vector<i4>{8}));
    std::vector<double> y(3);
    std::vector<i4> m(2);
    i4 st = 1;
    kx::iobuf_r8(kx::iob_read, 72, y, &st);
    kx::iobuf_i4(kx::iob_read, 72, m, &st);
    EXPECT_EQ(st, 0);
    // Comparing the 24 raw bytes also catches a lost sign on -0.0, which == would accept as equal
    // to 0.0.
    EXPECT_EQ(std::memcmp(x.data(), y.data(), 24), 0);
    EXPECT_EQ(m, k);
    // The typed forms carry data, so other operation codes are refused with a printed message and
    // not with a stop.
    auto c = run([&] { kx::iobuf_r8(kx::iob_rewind, 72, y); });
    EXPECT_EQ(c.out, kx::fio::list_text("IOBUF with present real8 vector limited to", " iob_write and iob_read operations") + "\n");
    c = run([&] { kx::iobuf_i4(kx::iob_close, 72, m); });
    EXPECT_EQ(c.out, kx::fio::list_text("IOBUF with present integer vector limited to", " iob_write and iob_read operations") + "\n");
}

TEST_F(Iobuf, Checks) {
    // Both limits are exclusive, so 0 and 90000 are the nearest values refused on either side of
    // the range 1 to 89999.
    EXPECT_EQ(run([] { kx::iobuf(kx::iob_rewind, 0); }).stop,
              kx::fio::list_text("iobuf: un= ", 0, " must be > 0 and < ", 90000));
    EXPECT_EQ(run([] { kx::iobuf(kx::iob_rewind, 90000); }).stop,
              kx::fio::list_text("iobuf: un= ", 90000, " must be > 0 and < ", 90000));
    // Reading a unit that is not open only prints a message and sets the status to 0, while
    // writing to one stops. Callers therefore cannot tell from the status alone that a read
    // delivered nothing. Both cases need unit 73 to be closed, so they run before the open further
    // down.
    auto c = run([] {
        i4 st = 4;
        std::vector<i4> v(3);
        kx::iobuf(kx::iob_read, 73, v, &st);
        EXPECT_EQ(st, 0);
    });
    EXPECT_EQ(c.out, kx::fio::list_text("iobuf: unit ", 73, " not opened") + "\n");
    c = run([] {
        std::vector<i4> v(3);
        kx::iobuf(kx::iob_write, 73, v);
    });
    EXPECT_EQ(c.stop, kx::fio::list_text("iobuf: unit not opened:", 73));
    kx::iobuf(kx::iob_open, 73, std::nullopt, nullptr, std::nullopt, path("x.bin"));
    EXPECT_EQ(run([] { kx::iobuf(kx::iob_write, 73); }).out, kx::fio::list_text("iobuff: data variable missing") + "\n");
    c = run([] { kx::iobuf(8, 73); });
    EXPECT_EQ(c.stop, kx::fio::list_text("iobuf: parameter should be one of: ", "iob_open, iob_write, iob_rewind, iob_read") +
                          "\n" + kx::fio::list_text("        iob_close, iob_delete or iob_mem"));
}

TEST_F(Iobuf, OwnStateKeepsItsUnitRecords) {
    kx::iobuf_state own;
    // The state is the last parameter, which is why the optional ones before it are spelled out.
    // Each call on this unit has to pass own again, or it would look in the default table.
    kx::iobuf(kx::iob_open, 72, std::nullopt, nullptr, 16, path("own.bin"), own);
    auto words = iota_vec(40);
    i4 st = 9;
    kx::iobuf_i4(kx::iob_write, 72, words, &st, own);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(kx::iobuf_unit_record(72, own).state, 1);
    EXPECT_EQ(kx::iobuf_unit_record(72, own).buffer_size, 16);
    EXPECT_EQ(kx::iobuf_unit_record(72).state, 0);  // the default table never saw the unit
    // 40 words in blocks of 16 leave 8 in the buffer; rewind writes them out, otherwise the read
    // below would come up short.
    kx::iobuf(kx::iob_rewind, 72, std::nullopt, nullptr, std::nullopt, std::nullopt, own);
    std::vector<i4> back(40, 0);
    kx::iobuf_i4(kx::iob_read, 72, back, &st, own);
    EXPECT_EQ(back, words);
    // TearDown closes units in the default table only, so a unit opened in own has to be closed
    // here.
    kx::iobuf(kx::iob_close, 72, std::nullopt, nullptr, std::nullopt, std::nullopt, own);
}
