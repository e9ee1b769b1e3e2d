// APY blocks of A22 written to block files, and the utilities that reshape them: the
// records against the in-memory blocks (bitwise), the same files on one and several
// threads, the channel tests, and failures that keep the sources and leave no output.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/fuzz_seed.hpp"
#include "common/kx_test.hpp"
#include "hinverse/a22_blocks.hpp"
#include "hinverse/fixtures/ped_cases.hpp"
#include "util/io.hpp"

using namespace kx;
using namespace kx::hinverse;
using io::ReadStatus;
using test::hinv::make_case;
using test::hinv::PedCase;

namespace {

// Tests run in a scratch directory, so the short relative names they open, check with exists() and
// delete do not meet files of another test.
class BlockFiles : public test::ScratchDir {
protected:
    // ReadWrite is the default because the tests rewind the channel a routine has just written and
    // read the records back through it.
    static int open_seq(const std::string& name, io::Action action = io::Action::ReadWrite) {
        return io::open_new(name, {.status = io::Status::Unknown, .form = io::Form::Unformatted, .action = action});
    }
    /// Keeps a record file as a seed of the block-file fuzz target: two leading bytes give
    /// its record count and values per record.
    static void keep_blocks_seed(const std::string& name, i4 nrec, i4 nval, const std::string& file) {
        // The file is read by name and not through its channel, so the caller has to flush the
        // channel first; otherwise records still in the buffer would be missing from the seed.
        std::ifstream f(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(f)), {});
        // The record count is stored less one and the value count as it is: a file of 4 records
        // with 10 values gets the leading bytes 3 and 10.
        test::keep_seed_bytes("fuzz_hinverse_blocks", name,
                              std::string{static_cast<char>(nrec - 1), static_cast<char>(nval)} + bytes);
    }
    /// Closes a channel whose buffered writes cannot reach the device.
    static void drop(int u) {
        // Closing flushes what is left in the buffer, and on a full device that raises StopError.
        // Swallowing it here lets the test go on to its next channel.
        try {
            io::close(u);
        } catch (const StopError&) {
        }
    }
    // With serial_below at 0 no problem size lies below the limit, so the small cases of these
    // tests do not fall under the serial rule when several threads are asked for.
    static hinverse_context threaded() {
        hinverse_context ctx;
        ctx.column_rule.serial_below = 0;
        return ctx;
    }
    /// The in-memory blocks of a case (the reference of the file contents).
    static void memory_blocks(const PedCase& c, Mat<r8>& App, Mat<r8>& Apy, Vec<r8>& ayy) {
        // The outputs are resized here, so callers pass empty objects. One thread and verbosity 0
        // make this a quiet serial reference. The ASSERT at the end leaves only this helper, not
        // the calling test.
        App = Mat<r8>(c.ncore, c.ncore);
        Apy = Mat<r8>(c.ncore, c.nnoncore());
        ayy = Vec<r8>(c.nnoncore());
        // Starting from -1 makes a call that never sets its status fail the check for 0.
        i4 s = -1;
        COMPUTE_APYBLOCK_A22_EX(c.ngen(), c.ncore, c.iperm, c.genid, c.ped, c.F, c.nmf, c.gamma, App, ayy, Apy, s,
                                nullptr, nullptr, 1, 0);
        ASSERT_EQ(s, 0);
    }
    /// Records (k, g, values) of an A22pp or A22py file, by k.
    static std::map<i4, std::pair<i4, std::vector<r8>>> per_animal(int u, i4 nval) {
        // Keyed by k because several threads may write the records in any order. A repeated k
        // replaces the earlier entry, so callers compare the map size with the expected count to
        // notice lost or doubled records.
        std::map<i4, std::pair<i4, std::vector<r8>>> m;
        io::rewind(u);
        while (true) {
            i4 k = 0, g = 0;
            std::vector<r8> v(static_cast<std::size_t>(nval));
            const ReadStatus st = io::read_record(u, k, g, v);
            // End of file and a failed read both end the loop; a file cut short shows up as a map
            // that is too small.
            if (st != ReadStatus::Ok) break;
            m[k] = {g, v};
        }
        return m;
    }
    // Each record is taken as a plain run of 8-byte values in file order, with no leading integers
    // split off. It rewinds first, so it can be called repeatedly on one channel.
    static std::vector<std::vector<r8>> raw_records(int u) {
        std::vector<std::vector<r8>> out;
        io::rewind(u);
        std::vector<char> bytes;
        while (io::read_record_raw(u, bytes) == ReadStatus::Ok) {
            std::vector<r8> v(bytes.size() / 8);
            // A record of length zero still counts: it is returned as an empty vector, and the
            // copy is skipped because both pointers may then be null.
            if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * 8);
            out.push_back(v);
        }
        return out;
    }
    /// Block b of the split of 10 non-core columns over 3 channels, column by column.
    static std::vector<r8> block_of(const Mat<r8>& Apy, i4 b) {
        // 10 / 3 gives 3 columns per channel and the last one also takes the remainder: 1:3, 4:6
        // and 7:10. The fourth entry is one past the end. The table holds for 10 columns and 3
        // channels only.
        const i4 starts[] = {1, 4, 7, 11};
        std::vector<r8> v;
        for (i4 j = starts[b - 1]; j < starts[b]; ++j)
            for (i4 k = 1; k <= Apy.rows(); ++k) v.push_back(Apy(k, j));
        return v;
    }
    // The row numbers are written exactly as listed, so a test can shuffle, omit, repeat or
    // overshoot them to build good and bad inputs.
    static void write_rows(int u, i4 nrec, i4 nval, const std::vector<i4>& order) {
        for (i4 i : order) {
            std::vector<r8> v(static_cast<std::size_t>(nval));
            // Each value carries its own address: value 7 of row 3 is 307. A misplaced row or
            // column therefore shows directly in the number.
            for (i4 j = 1; j <= nval; ++j) v[static_cast<std::size_t>(j - 1)] = 100.0 * i + j;
            // The second integer is the negated row number, so a reader that placed rows by it
            // instead of the first would not get a valid index.
            io::write_record(u, i, -i, v);
        }
        (void)nrec;
    }
};

TEST_F(BlockFiles, OneFileVariantHoldsTheBlocksOnOneAndFourThreads) {
    // 30 genotyped animals with 11 in the core leave 19 non-core, so A22pp is 11 x 11 and A22py is
    // 11 x 19.
    const PedCase c = make_case(80, 10, 30, 11, test::test_seed("BlockFiles"), 0);
    Mat<r8> App, Apy;
    Vec<r8> ayy;
    memory_blocks(c, App, Apy, ayy);
    for (i4 threads : {1, 4}) {
        const std::string t = std::to_string(threads);
        // The thread count is part of each file name, which keeps the files of the two rounds
        // apart while the channels of the first are still open.
        const int pp = open_seq("pp" + t), py = open_seq("py" + t), dg = open_seq("dg" + t);
        hinverse_context ctx = threaded();
        i4 status = -1;
        r8 md = 0, mo = 0;
        const std::string out = test::captured([&] {
            COMPUTE_APYBLOCK_A22_ONEPYFILE_EX(c.ngen(), c.ncore, c.iperm, c.genid, c.ped, c.F, 0, c.gamma, pp, py, dg,
                                              status, &md, &mo, threads, 1, ctx);
        });
        ASSERT_EQ(status, 0);
        const int team = threads;
        // The whole text is compared, so the line on the remaining elements must appear: it
        // belongs to the two statistics, which are requested here through md and mo.
        EXPECT_EQ(out, " configuration = standard with files\n Number of threads = " + std::to_string(team) +
                           "\n Building A22pp and A22py\n Computing remaining elements just for statistics\n");
        const auto P = per_animal(pp, c.ncore), Y = per_animal(py, c.nnoncore());
        ASSERT_EQ(P.size(), static_cast<std::size_t>(c.ncore));
        ASSERT_EQ(Y.size(), static_cast<std::size_t>(c.ncore));
        // Record k carries the core position k, then the genotyped index iperm(k), then column k
        // of App or row k of Apy. The values are compared exactly, since both routes must do the
        // same arithmetic whatever the thread count.
        for (i4 k = 1; k <= c.ncore; ++k) {
            EXPECT_EQ(P.at(k).first, c.iperm(k));
            EXPECT_EQ(Y.at(k).first, c.iperm(k));
            for (i4 j = 1; j <= c.ncore; ++j) EXPECT_EQ(P.at(k).second[j - 1], App(j, k));
            for (i4 j = 1; j <= c.nnoncore(); ++j) EXPECT_EQ(Y.at(k).second[j - 1], Apy(k, j));
        }
        // The diagonal file has one single-value record per non-core animal. It is compared by
        // position, so unlike the two block files its order must be that of the non-core animals
        // on four threads too.
        const auto D = raw_records(dg);
        ASSERT_EQ(D.size(), static_cast<std::size_t>(c.nnoncore()));
        for (i4 j = 1; j <= c.nnoncore(); ++j) EXPECT_EQ(D[j - 1], std::vector<r8>{ayy(j)});
        r8 md2 = 0, mo2 = 0;
        // The statistics cover the full genotyped matrix, including non-core elements that are not
        // stored in the block files, so they are checked against the dense A22. A small tolerance
        // allows for a different order of summation.
        Mat<r8> A22(c.ngen(), c.ngen());
        COMPUTE_DENSE_A22_EX(c.ngen(), c.genid, c.ped, c.F, 0, c.gamma, A22, status, &md2, &mo2, 1, 0);
        EXPECT_NEAR(md, md2, 1e-13);
        EXPECT_NEAR(mo, mo2, 1e-13);
    }
}

TEST_F(BlockFiles, MultiFileBlocksSplitTheNonCoreColumnsAndMatchMakeBlockFiles) {
    const PedCase c = make_case(70, 8, 21, 11, test::test_seed("BlockFiles") + 3, 2);  // 10 non-core
    // block_of has the split of 10 columns built in, so another count would make its reference
    // wrong.
    ASSERT_EQ(c.nnoncore(), 10);
    Mat<r8> App, Apy;
    Vec<r8> ayy;
    memory_blocks(c, App, Apy, ayy);
    for (i4 threads : {1, 3}) {
        const std::string t = std::to_string(threads);
        const int pp = open_seq("pp" + t), dg = open_seq("dg" + t);
        Vec<i4> py{open_seq("b1" + t), open_seq("b2" + t), open_seq("b3" + t)};
        hinverse_context ctx = threaded();
        i4 status = -1;
        const std::string out = test::captured([&] {
            COMPUTE_APYBLOCK_A22_MULTIPYFILE_EX(c.ngen(), c.ncore, c.iperm, c.genid, c.ped, c.F, c.nmf, c.gamma, pp,
                                                py, dg, status, nullptr, nullptr, threads, 1, ctx);
        });
        ASSERT_EQ(status, 0);
        // The buffer has one row per core animal and as many columns as the widest block: blocks
        // of 3, 3 and 4 columns give 11 x 4.
        EXPECT_NE(out.find(" Building A22py with 3 blocks; buffer size 11 x 4\n"), std::string::npos) << out;
        // Null pointers are passed for both statistics, so the pass over the remaining elements,
        // and its message, must be absent.
        EXPECT_EQ(out.find("statistics"), std::string::npos);
        // The non-core columns give Apy from the other side: equal to rounding.
        for (i4 b = 1; b <= 3; ++b) {
            const auto R = raw_records(py(b));
            // A block is one single record holding all its columns, not one record per animal as
            // in the one-file form.
            ASSERT_EQ(R.size(), 1u);
            const std::vector<r8> want = block_of(Apy, b);
            ASSERT_EQ(R[0].size(), want.size());
            for (std::size_t e = 0; e < want.size(); ++e) EXPECT_NEAR(R[0][e], want[e], 1e-14) << "block " << b;
        }
        // The A22pp file, turned into a square matrix, is App (records in any order).
        const int sq = open_seq("sq" + t);
        // The last argument keeps the source; left out, a successful conversion would delete the
        // A22pp file.
        EXPECT_EQ(convert_block_file(c.ncore, pp, sq, false), block_file_ok);
        const auto S = raw_records(sq);
        ASSERT_EQ(S.size(), 1u);
        // The square file is one record in the storage order of the matrix, so it can be compared
        // with the raw vector of App, exactly.
        EXPECT_EQ(S[0], App.vec());
    }
    // The one-file A22py file cut by make_block_files gives the same block records.
    const int pp = open_seq("ppo"), py = open_seq("pyo"), dg = open_seq("dgo");
    i4 status = -1;
    COMPUTE_APYBLOCK_A22_ONEPYFILE_EX(c.ngen(), c.ncore, c.iperm, c.genid, c.ped, c.F, c.nmf, c.gamma, pp, py, dg,
                                      status, nullptr, nullptr, 1, 0);
    ASSERT_EQ(status, 0);
    Vec<i4> cut{open_seq("c1"), open_seq("c2"), open_seq("c3")};
    // The one-file rows are regrouped into the same three column ranges, so the block records can
    // be compared with the same reference as above.
    test::captured([&] { EXPECT_EQ(make_block_files(c.ncore, c.nnoncore(), py, cut), block_file_ok); });
    // Its rows come from the core columns, as the in-memory blocks do: equal bit for bit.
    for (i4 b = 1; b <= 3; ++b) {
        const auto R = raw_records(cut(b));
        ASSERT_EQ(R.size(), 1u);
        EXPECT_EQ(R[0], block_of(Apy, b)) << "block " << b;
    }
}

TEST_F(BlockFiles, FewerNonCoreAnimalsThanChannelsAndNoneAtAll) {
    // 10 genotyped animals with 7 in the core leave 3 non-core, fewer than the 5 channels opened
    // below.
    const PedCase c = make_case(40, 6, 10, 7, 21, 0);  // 3 non-core
    const int pp = open_seq("pp"), dg = open_seq("dg");
    Vec<i4> py(5);
    for (i4 b = 1; b <= 5; ++b) py(b) = open_seq("b" + std::to_string(b));
    i4 status = -1;
    test::captured([&] {
        COMPUTE_APYBLOCK_A22_MULTIPYFILE_EX(c.ngen(), c.ncore, c.iperm, c.genid, c.ped, c.F, 0, c.gamma, pp, py, dg,
                                            status, nullptr, nullptr, 1, 1);
    });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(raw_records(py(1)).size(), 1u);
    // 3 / 5 is 0 columns per channel, and then the first channel takes everything: 7 core rows by
    // 3 columns, 21 values. The other channels stay without a record.
    EXPECT_EQ(raw_records(py(1))[0].size(), static_cast<std::size_t>(7 * 3));
    for (i4 b = 2; b <= 5; ++b) EXPECT_TRUE(raw_records(py(b)).empty());

    // All 6 genotyped animals are core, so A22py has 6 rows and no columns, and there is no
    // diagonal to write.
    const PedCase all = make_case(30, 5, 6, 6, 22, 0);  // no non-core animal
    const int pp2 = open_seq("pp2"), py2 = open_seq("py2"), dg2 = open_seq("dg2");
    Vec<i4> blocks{open_seq("x1"), open_seq("x2")};
    const int pp3 = open_seq("pp3"), dg3 = open_seq("dg3");
    std::string out;
    out = test::captured([&] {
        COMPUTE_APYBLOCK_A22_ONEPYFILE_EX(all.ngen(), 6, all.iperm, all.genid, all.ped, all.F, 0, all.gamma, pp2, py2,
                                          dg2, status, nullptr, nullptr, 1, 0);
        COMPUTE_APYBLOCK_A22_MULTIPYFILE_EX(all.ngen(), 6, all.iperm, all.genid, all.ped, all.F, 0, all.gamma, pp3,
                                            blocks, dg3, status, nullptr, nullptr, 1, 1);
    });
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(raw_records(dg2).empty());
    io::rewind(py2);
    std::vector<char> rec;
    ASSERT_EQ(io::read_record_raw(py2, rec), ReadStatus::Ok);
    // Each row record is still written with its k and g, 4 bytes each, and no values after them.
    EXPECT_EQ(rec.size(), 8u);  // the two integers only
    // The block form writes one record of length zero to the first channel and nothing to the
    // second. A reader that expects one record from the first channel still finds it.
    ASSERT_EQ(raw_records(blocks(1)).size(), 1u);
    EXPECT_TRUE(raw_records(blocks(1))[0].empty());
    EXPECT_TRUE(raw_records(blocks(2)).empty());
    EXPECT_NE(out.find("buffer size 6 x 0"), std::string::npos);
}

TEST_F(BlockFiles, ChannelsThatFailTheirTestGiveStatusTwoAndNothingWritten) {
    const PedCase c = make_case(30, 5, 8, 4, 31, 0);
    const int pp = open_seq("pp"), py = open_seq("py"), dg = open_seq("dg");
    const int text = io::open_new("text", {.status = io::Status::Replace});
    // One 4-byte integer plus 8 bytes of record framing makes the 12 bytes checked at the end of
    // the test.
    io::write_record(pp, 1);  // not to be touched by a refused call
    io::close(pp);
    // The same file is reopened for reading only, so it is a valid unformatted channel that fails
    // for its action alone.
    const int ro = io::open_new("pp", {.status = io::Status::Old, .form = io::Form::Unformatted,
                                       .action = io::Action::Read});
    const int stream = io::open_new("st", {.status = io::Status::Replace, .form = io::Form::Unformatted,
                                           .access = io::Access::Stream});
    struct Case {
        int pp, py, dg;
    };
    const int pp2 = open_seq("pp2");
    // In order: the diagonal shares the A22pp channel, A22py shares it, a formatted channel, a
    // read-only one, a stream where sequential records are needed, and a number that was not
    // opened here.
    for (const Case& k : {Case{pp2, py, pp2}, Case{pp2, pp2, dg}, Case{text, py, dg}, Case{ro, py, dg},
                          Case{pp2, stream, dg}, Case{pp2, py, 999}}) {
        i4 status = -1;
        COMPUTE_APYBLOCK_A22_ONEPYFILE_EX(c.ngen(), c.ncore, c.iperm, c.genid, c.ped, c.F, 0, c.gamma, k.pp, k.py, k.dg,
                                          status, nullptr, nullptr, 1, 0);
        EXPECT_EQ(status, 2);
        // The stream channel is tried as the A22py file of the one-file form only; the other cases
        // must be refused by both forms.
        if (k.py != stream) {
            COMPUTE_APYBLOCK_A22_MULTIPYFILE_EX(c.ngen(), c.ncore, c.iperm, c.genid, c.ped, c.F, 0, c.gamma, k.pp,
                                                Vec<i4>{k.py}, k.dg, status, nullptr, nullptr, 1, 0);
            EXPECT_EQ(status, 2);
        }
    }
    i4 status = -1;
    // An empty list of block channels is refused with the same status as an unusable channel.
    COMPUTE_APYBLOCK_A22_MULTIPYFILE_EX(c.ngen(), c.ncore, c.iperm, c.genid, c.ped, c.F, 0, c.gamma, pp2, Vec<i4>{},
                                        dg, status, nullptr, nullptr, 1, 0);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(std::filesystem::file_size("pp"), 12u);
    EXPECT_EQ(std::filesystem::file_size("dg"), 0u);
}

TEST_F(BlockFiles, AWriteThatFailsGivesStatusThreeAndDoesNotStop) {
    // Linux gives this device, where every write fails for lack of space; other systems may not
    // have it, and the test is then skipped.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const PedCase c = make_case(40, 6, 14, 6, 41, 0);
    for (i4 threads : {1, 3}) {
        const int pp = open_seq("pp"), py = open_seq("py");
        const int full = io::open_new("/dev/full", {.status = io::Status::Old, .form = io::Form::Unformatted,
                                                    .action = io::Action::Write});
        hinverse_context ctx = threaded();
        i4 status = -1;
        // The failure must come back as a status and not as a stop, also when it happens inside a
        // team of threads. The full device stands in for the diagonal file first and for a block
        // file in the second call.
        const test::Run r = test::run_captured([&] {
            COMPUTE_APYBLOCK_A22_ONEPYFILE_EX(c.ngen(), c.ncore, c.iperm, c.genid, c.ped, c.F, 0, c.gamma, pp, py, full,
                                              status, nullptr, nullptr, threads, 0, ctx);
        });
        EXPECT_FALSE(r.stopped);
        EXPECT_EQ(status, 3);
        // The failed data may still be in the buffer, so a plain close could stop the test. The
        // second call gets a fresh channel on the device.
        drop(full);
        const int full2 = io::open_new("/dev/full", {.status = io::Status::Old, .form = io::Form::Unformatted,
                                                     .action = io::Action::Write});
        const test::Run r2 = test::run_captured([&] {
            COMPUTE_APYBLOCK_A22_MULTIPYFILE_EX(c.ngen(), c.ncore, c.iperm, c.genid, c.ped, c.F, 0, c.gamma, pp,
                                                Vec<i4>{full2}, open_seq("dg"), status, nullptr, nullptr, threads, 1,
                                                ctx);
        });
        EXPECT_FALSE(r2.stopped);
        EXPECT_EQ(status, 3);
        // Verbosity is 1 in this call, and the message has to name the file that could not be
        // written.
        EXPECT_NE(r2.out.find("/dev/full"), std::string::npos) << r2.out;
        drop(full2);
        // The next round opens pp, py and dg again under the same names, so no channel may stay
        // open on them.
        io::close_all();
    }
}

TEST_F(BlockFiles, MakeBlockFilesProgressLines) {
    const int in = open_seq("in");
    // The rows are written out of order on purpose: the result has to follow the row number in
    // each record and not its position in the file.
    write_rows(in, 4, 10, {3, 1, 4, 2});
    io::flush(in);
    keep_blocks_seed("rows_4x10", 4, 10, "in");
    Vec<i4> out{open_seq("o1"), open_seq("o2"), open_seq("o3")};
    std::string lines = test::captured([&] { EXPECT_EQ(make_block_files(4, 10, in, out), block_file_ok); });
    // One line per output channel, with the same split as the block writer: 10 / 3 is 3, and the
    // last range runs on to 10.
    EXPECT_EQ(lines,
              "Making a block file: round 1 range=1:3\nMaking a block file: round 2 range=4:6\n"
              "Making a block file: round 3 range=7:10\n");
    const auto last = raw_records(out(3));
    ASSERT_EQ(last.size(), 1u);
    // Rows 1..4 in place whatever the record order; values 7..10 of each row, column by column.
    std::vector<r8> want;
    for (i4 j = 7; j <= 10; ++j)
        for (i4 i = 1; i <= 4; ++i) want.push_back(100.0 * i + j);
    EXPECT_EQ(last[0], want);

    const int in2 = open_seq("in2");
    write_rows(in2, 3, 2, {1, 2, 3});
    Vec<i4> out2{open_seq("p1"), open_seq("p2"), open_seq("p3")};
    lines = test::captured([&] { EXPECT_EQ(make_block_files(3, 2, in2, out2), block_file_ok); });
    // 2 columns over 3 channels give 0 each, so the first takes 1:2. The others print the empty
    // range 3:2, whose start lies one past its end, and get no record.
    EXPECT_EQ(lines,
              "Making a block file: round 1 range=1:2\nMaking a block file: round 2 range=3:2\n"
              "Making a block file: round 3 range=3:2\n");
    EXPECT_EQ(raw_records(out2(1)).size(), 1u);
    EXPECT_TRUE(raw_records(out2(2)).empty());
    // Without output channels there is nothing to do: the call succeeds and prints no round.
    EXPECT_EQ(test::captured([&] { EXPECT_EQ(make_block_files(3, 2, in2, Vec<i4>{}), block_file_ok); }), "");
}

TEST_F(BlockFiles, MakeBlockFilesRefusesBadInputAndRemovesItsOutputs) {
    struct Case {
        std::vector<i4> rows;
        i4 nval_written;
        i4 want;
    };
    // With 3 rows of 6 values expected: row 5 lies outside 1..3, row 2 comes twice, one record is
    // missing, and the records hold 5 values where 6 are read.
    for (const Case& k : {Case{{1, 2, 5}, 6, block_file_bad_index}, Case{{1, 2, 2}, 6, block_file_bad_index},
                          Case{{1, 2}, 6, block_file_read_failed}, Case{{1, 2, 3}, 5, block_file_read_failed}}) {
        const int in = open_seq("in");
        write_rows(in, 3, k.nval_written, k.rows);
        Vec<i4> out{open_seq("o1"), open_seq("o2")};
        test::captured([&] { EXPECT_EQ(make_block_files(3, 6, in, out), k.want); });
        EXPECT_FALSE(std::filesystem::exists("o1"));
        EXPECT_FALSE(std::filesystem::exists("o2"));
        // A refused input stays open and is left to the caller, while both outputs are removed so
        // that no partial block can be taken for a finished one.
        EXPECT_TRUE(io::is_open(in));
        // Closed with deletion, so the next case starts from an empty file of the same name.
        io::close(in, true);
    }
}

TEST_F(BlockFiles, MergeKeepsTheOrderAndDeletesSourcesOnlyWhenAskedAndComplete) {
    // Record r is filled with r + 0.5, so every source starts at 1.5 and its end can be told from
    // the start of the next one.
    auto source = [&](const std::string& name, i4 records, i4 nval) {
        const int u = open_seq(name);
        for (i4 r = 1; r <= records; ++r) io::write_record(u, std::vector<r8>(static_cast<std::size_t>(nval), r + 0.5));
        return u;
    };
    Vec<i4> src{source("s1", 2, 4), source("s2", 3, 4)};
    const int out = open_seq("merged");
    EXPECT_EQ(merge_block_files(4, 0, src, out, false), block_file_ok);
    const auto R = raw_records(out);
    ASSERT_EQ(R.size(), 5u);
    // Records 2 and 3 of the result straddle the join: 2.5 is the last of s1 and 1.5 the first of
    // s2.
    EXPECT_EQ(R[1], std::vector<r8>(4, 2.5));
    EXPECT_EQ(R[2], std::vector<r8>(4, 1.5));
    EXPECT_TRUE(std::filesystem::exists("s1"));
    // Default: every source, one without records included, closed with deletion.
    const int empty = open_seq("s3");
    EXPECT_EQ(merge_block_files(4, 0, Vec<i4>{src(1), src(2), empty}, out), block_file_ok);
    // The second merge writes to the same output channel and must replace its contents: 5 records
    // again, not 10.
    EXPECT_EQ(raw_records(out).size(), 5u);
    for (const char* s : {"s1", "s2", "s3"}) EXPECT_FALSE(std::filesystem::exists(s)) << s;
    // A short record in the second source: the sources stay, the output goes.
    Vec<i4> bad{source("t1", 2, 4), source("t2", 1, 3)};
    const int out2 = open_seq("merged2");
    // The first source reads well and the failure comes only in the second. Sources may therefore
    // be deleted only after all of them have been copied, or t1 would be lost here.
    EXPECT_EQ(merge_block_files(4, 0, bad, out2), block_file_read_failed);
    EXPECT_TRUE(std::filesystem::exists("t1"));
    EXPECT_TRUE(std::filesystem::exists("t2"));
    EXPECT_FALSE(std::filesystem::exists("merged2"));
    // An output that is also a source is refused, since writing the result would destroy records
    // still to be read.
    EXPECT_EQ(merge_block_files(4, 0, bad, bad(1)), block_file_bad_channels);
}

TEST_F(BlockFiles, ConvertBuildsTheSquareMatrixAndAShortInputWritesNothing) {
    const int in = open_seq("pp");
    // Only rows 3 and 1 of 3 are present, so column 2 of the square matrix cannot be filled.
    write_rows(in, 3, 3, {3, 1});
    const int out = open_seq("square");
    std::string warn = test::captured([&] { EXPECT_EQ(convert_block_file(3, in, out), block_file_read_failed); });
    EXPECT_EQ(warn, "WARNING: conversion might be failed.\n");
    EXPECT_TRUE(std::filesystem::exists("pp"));
    EXPECT_FALSE(std::filesystem::exists("square"));
    // Complete input: columns placed by their index; the source deleted by default.
    write_rows(in, 3, 3, {2});
    io::flush(in);
    keep_blocks_seed("square_3", 3, 3, "pp");
    const int out2 = open_seq("square2");
    EXPECT_EQ(convert_block_file(3, in, out2), block_file_ok);
    EXPECT_FALSE(std::filesystem::exists("pp"));
    const auto R = raw_records(out2);
    ASSERT_EQ(R.size(), 1u);
    std::vector<r8> want;
    // Record k becomes column k, so the second column reads 201, 202, 203 although its record was
    // written last.
    for (i4 k = 1; k <= 3; ++k)
        for (i4 j = 1; j <= 3; ++j) want.push_back(100.0 * k + j);
    EXPECT_EQ(R[0], want);
    // An index outside 1..n is refused.
    const int in3 = open_seq("pp3");
    // Both records have the right length and number; only the index 3 is beyond n = 2.
    write_rows(in3, 2, 2, {1, 3});
    EXPECT_EQ(convert_block_file(2, in3, open_seq("square3"), false), block_file_bad_index);
    EXPECT_TRUE(std::filesystem::exists("pp3"));
    EXPECT_FALSE(std::filesystem::exists("square3"));
}

}  // namespace
