// Scratch channels, the block plan, and the tagged block file (read back by the APY
// module's own ApyGi reader, and record by record).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/fuzz_seed.hpp"
#include "common/kx_test.hpp"
#include "genomic/apy/apy.hpp"
#include "hinverse/scratch.hpp"
#include "util/io.hpp"

using namespace kx;
using namespace kx::hinverse;
using io::ReadStatus;

namespace {

// The expected sizes fit mem * 131072 / ncore rounded up: 131072 / 1000 gives 132, and mem 100
// gives 13108. A core larger than that product still gets size 1, and the largest mem gives
// 2147483647 rather than an overflow. The counts fit (nnoncore - 1) / block_size + 1 with
// truncating division: 4999 / 132 + 1 = 38. With no noncore animals this yields 1 for size 132 but
// 0 for size 1, so the two zero cases differ.
TEST(ApyBlockPlan, BlockSizesAndCounts) {
    struct Case {
        i4 mem, ncore, nnoncore, nblocks, block_size;
    };
    for (const Case& c : {Case{1, 1000, 5000, 38, 132}, Case{100, 1000, 5000, 1, 13108}, Case{1, 1000, 264, 2, 132},
                          Case{1, 1000, 0, 1, 132}, Case{1, 200000, 0, 0, 1}, Case{1, 200000, 7, 7, 1},
                          Case{2147483647, 1, 3, 1, 2147483647}}) {
        i4 nb = -1, bs = -1;
        apy_block_plan(c.mem, c.ncore, c.nnoncore, nb, &bs);
        EXPECT_EQ(nb, c.nblocks) << c.mem << " " << c.ncore << " " << c.nnoncore;
        EXPECT_EQ(bs, c.block_size) << c.mem << " " << c.ncore << " " << c.nnoncore;
    }
    // The block size is an optional output, so a caller that needs just the count can leave the
    // pointer out.
    i4 nb = -1;
    apy_block_plan(1, 1000, 5000, nb);
    EXPECT_EQ(nb, 38);
}

class Scratch : public test::ScratchDir {
protected:
    // Writes bare doubles at the channel's current position, so successive calls append and no
    // record marks separate them.
    static void put(int u, const std::vector<r8>& v) { io::stream_write(u, v.data(), v.size() * sizeof(r8)); }
    // Collects the raw payload of the records in file order. The loop ends at the first status
    // other than Ok, so a read error shortens the list just as the end of the file does.
    static std::vector<std::vector<char>> records(const std::string& file) {
        const int u = io::open_new(file, {.status = io::Status::Old, .form = io::Form::Unformatted,
                                          .action = io::Action::Read});
        std::vector<std::vector<char>> out;
        std::vector<char> r;
        while (io::read_record_raw(u, r) == ReadStatus::Ok) out.push_back(r);
        io::close(u);
        return out;
    }
    // Expects a record made of whole doubles, because the copy takes the full record length. An
    // empty record gives an empty vector without touching memcpy.
    static std::vector<r8> doubles(const std::vector<char>& r) {
        std::vector<r8> v(r.size() / 8);
        if (!v.empty()) std::memcpy(v.data(), r.data(), r.size());
        return v;
    }
    /// pp 3 x 3, py 2 columns of 3, yy 2 on fresh scratch channels.
    void fill(int& pp, int& py, Vec<i4>& yy) {
        // The vector is sized before the call because one channel is opened per element, and a
        // single yy channel is wanted here.
        yy = Vec<i4>(1);
        open_block_channels(pp, py, yy);
        // The square block is symmetric, so reading it by rows or by columns gives the same
        // matrix. Its lower triangle by columns is 1 2 3, 5 6, 9.
        put(pp, {1, 2, 3, 2, 5, 6, 3, 6, 9});
        put(py, {0.5, 0.25, 0.125, -1, -2, -3});
        put(yy(1), {7.5, 8.5});
    }
};

TEST_F(Scratch, ChannelsAreDistinctUniqueFilesRemovedOnClose) {
    int a = 0, b = 0;
    Vec<i4> more(2);
    open_block_channels(a, b, more);
    const std::vector<int> units{a, b, more(1), more(2)};
    std::vector<std::string> names;
    for (int u : units) {
        ASSERT_TRUE(io::is_open(u));
        names.push_back(io::name_of(u));
        EXPECT_EQ(names.back().find("fort."), std::string::npos);
        EXPECT_TRUE(std::filesystem::exists(names.back()));
    }
    // std::unique drops only adjacent equals, so the names are sorted first. Reaching the end
    // means that no two channels share a file.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::current_path()));  // nothing here
    // Streams of doubles: written, rewound, read back.
    put(a, {1.5, 2.5});
    // After writing, the position is behind the last double, so without the rewind the read would
    // find nothing.
    rewind_block_channels(a, b, more);
    r8 x[2];
    ASSERT_EQ(io::stream_read(a, x, sizeof x), ReadStatus::Ok);
    EXPECT_EQ(x[1], 2.5);
    // Given numbers are used as they are.
    int c = 9001, d = 9002;
    Vec<i4> none;
    open_block_channels(c, d, none, false);
    EXPECT_EQ(c, 9001);
    EXPECT_TRUE(io::is_open(9002));
    close_block_channels(a, b, more, false);
    close_block_channels(c, d, none, true);
    // Closing alone removes the files of the first four channels, although their close call passed
    // false as its last argument.
    for (const std::string& n : names) EXPECT_FALSE(std::filesystem::exists(n)) << n;
    EXPECT_FALSE(io::is_open(a));
}

TEST_F(Scratch, TaggedBlockFileReadsBackAsApyBlocks) {
    int pp = 0, py = 0;
    Vec<i4> yy;
    fill(pp, py, yy);
    // Tag and scale keep their defaults, which the checks below show to be "APYGI " and 1.0.
    tagged_block_header h;
    h.ncore = 3;
    h.nnoncore = 2;
    i4 status = -1;
    write_tagged_block_file(h, pp, py, yy(1), "out.apygi", status);
    ASSERT_EQ(status, 0);
    // The pp stream (nine doubles) as a seed of the block readers: 3 records, 2 values.
    io::flush(pp);
    std::ifstream raw(io::name_of(pp), std::ios::binary);
    // The braces build a string of the two characters 2 and 1, which go ahead of the stream's
    // bytes. Parentheses would pick the constructor taking a count and a character.
    test::keep_seed_bytes("fuzz_hinverse_blocks", "stream_pp", std::string{2, 1} + std::string((std::istreambuf_iterator<char>(raw)), {}));
    const auto R = records("out.apygi");
    // Eleven records: the tag, the counts with the scale, two py columns, three pp columns and one
    // yy record, plus one further record ahead of each of these three groups.
    ASSERT_EQ(R.size(), 11u);
    EXPECT_EQ(std::string(R[0].begin(), R[0].end()), "APYGI ");
    // Two 4-byte counts and one 8-byte scale make the 16 bytes.
    EXPECT_EQ(R[1].size(), 16u);
    EXPECT_EQ(doubles(R[6]), (std::vector<r8>{1, 2, 3}));  // the square block from its diagonal down
    EXPECT_EQ(doubles(R[7]), (std::vector<r8>{5, 6}));
    EXPECT_EQ(doubles(R[8]), (std::vector<r8>{9}));
    // The APY module's reader of version-1 files takes it (the scale section is optional).
    apy::apy a;
    // The reader is given an object whose counts and arrays already have the size of the file's
    // blocks.
    a.nGen = 5;
    a.nCore = 3;
    a.nNoncore = 2;
    a.Gpp = Mat<r8>(3, 3);
    a.Gpy = Mat<r8>(3, 2);
    a.gyy = Vec<r8>(2);
    r8 tau = 0;
    apy::readApyGblocks_v1(a, "out.apygi", true, 1.0, true, &tau);
    EXPECT_EQ(a.nCore, 3);
    EXPECT_EQ(a.nNoncore, 2);
    EXPECT_EQ(tau, 1.0);
    // Element (3,2) comes from the second pp record {5, 6}, which starts at row 2, so its second
    // value belongs to row 3.
    EXPECT_EQ(a.Gpp(3, 2), 6.0);
    EXPECT_EQ(a.Gpy(3, 1), 0.125);
    EXPECT_EQ(a.Gpy(1, 2), -1.0);
    EXPECT_EQ(a.gyy(2), 8.5);
    EXPECT_TRUE(io::is_open(pp));  // kept without del
}

TEST_F(Scratch, ScaleHalvesEveryValueAndDeleteClosesTheInputs) {
    int pp = 0, py = 0;
    Vec<i4> yy;
    fill(pp, py, yy);
    tagged_block_header h;
    h.tag_file = "BLOCKS";
    h.ncore = 3;
    h.nnoncore = 2;
    h.scale = 0.5;
    i4 status = -1;
    // The last argument asks for the input channels to be closed once the file is written.
    write_tagged_block_file(h, pp, py, yy(1), "half", status, true);
    ASSERT_EQ(status, 0);
    const auto R = records("half");
    EXPECT_EQ(std::string(R[0].begin(), R[0].end()), "BLOCKS");
    i4 counts[2];
    r8 s;
    std::memcpy(counts, R[1].data(), 8);
    std::memcpy(&s, R[1].data() + 8, 8);
    EXPECT_EQ(counts[0], 3);
    EXPECT_EQ(counts[1], 2);
    EXPECT_EQ(s, 0.5);
    // The first py column 0.5, 0.25, 0.125 times 0.5. The last record is yy, 7.5 and 8.5, halved
    // in the same way.
    EXPECT_EQ(doubles(R[3]), (std::vector<r8>{0.25, 0.125, 0.0625}));
    EXPECT_EQ(doubles(R[10]), (std::vector<r8>{3.75, 4.25}));
    EXPECT_FALSE(io::is_open(pp));
    EXPECT_FALSE(io::is_open(yy(1)));
}

// Here the inputs carry record marks: py has one record per column, while yy keeps both values in
// one record.
TEST_F(Scratch, SequentialInputChannelsAreAcceptedToo) {
    const int pp = io::open_new("pp", {.status = io::Status::Replace, .form = io::Form::Unformatted});
    const int py = io::open_new("py", {.status = io::Status::Replace, .form = io::Form::Unformatted});
    const int yy = io::open_new("yy", {.status = io::Status::Replace, .form = io::Form::Unformatted});
    io::write_record(pp, std::vector<r8>{4.0});
    io::write_record(py, std::vector<r8>{1.0});
    io::write_record(py, std::vector<r8>{2.0});
    io::write_record(yy, std::vector<r8>{3.0, 5.0});
    tagged_block_header h;
    h.ncore = 1;
    h.nnoncore = 2;
    i4 status = -1;
    write_tagged_block_file(h, pp, py, yy, "seq", status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(doubles(records("seq").back()), (std::vector<r8>{3.0, 5.0}));
}

TEST_F(Scratch, FailuresLeaveNoOutputAndKeepTheInputs) {
    int pp = 0, py = 0;
    Vec<i4> yy;
    fill(pp, py, yy);
    {
        // The inner braces destroy the stream, so the text is on disk before the writer is asked
        // to replace the file.
        std::ofstream("kept") << "an older file";
    }
    tagged_block_header h;
    h.ncore = 3;
    h.nnoncore = 3;  // py holds only two columns
    i4 status = -1;
    // Delete is requested, yet a failed write must leave the inputs open and the older file as it
    // was. Status 1 reports input or counts that do not fit.
    write_tagged_block_file(h, pp, py, yy(1), "kept", status, true);
    EXPECT_EQ(status, 1);
    std::ifstream f("kept");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "an older file");
    EXPECT_TRUE(io::is_open(pp));
    EXPECT_TRUE(io::is_open(py));
    // One directory entry means that "kept" stands alone, with no partial output beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 1);
    for (auto [nc, ny] : {std::pair{0, 2}, std::pair{3, 0}, std::pair{-1, 1}}) {
        h.ncore = nc;
        h.nnoncore = ny;
        write_tagged_block_file(h, pp, py, yy(1), "x", status);
        EXPECT_EQ(status, 1);
    }
    // With valid counts again, the next two failures come from the output name: a file already
    // open on a unit, then a missing folder. Both give status 2.
    h.ncore = 3;
    h.nnoncore = 2;
    const int open = io::open_new("busy", {.status = io::Status::Replace});
    write_tagged_block_file(h, pp, py, yy(1), "busy", status);
    EXPECT_EQ(status, 2);
    io::close(open);
    write_tagged_block_file(h, pp, py, yy(1), "no-such-folder/x", status);
    EXPECT_EQ(status, 2);
}

}  // namespace
