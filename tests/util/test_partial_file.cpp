// Files written under a temporary name: the target appears only when complete, and a
// failed or abandoned write leaves an old target intact and no partial file behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/kx_test.hpp"
#include "common/small_fs.hpp"
#include "util/io.hpp"
#include "util/partial_file.hpp"
#include "util/stop.hpp"

using namespace kx;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, so a missing target fails the comparisons
// with its old text.
std::string slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}
// Counts regular files directly in the folder; a partial file left behind shows up as one too
// many.
std::size_t entries(const fs::path& dir) {
    std::size_t n = 0;
    for (auto& e : fs::directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
    return n;
}

TEST(PartialFile, CommitPutsTheFileInPlaceAndDiscardLeavesTheOldOne) {
    test::TempDir d;
    const std::string target = d.file("out.txt");
    {
        // The unnamed stream is destroyed at the end of the statement, so the old content is on
        // disk before PartialFile starts.
        std::ofstream(target) << "old\n";
    }
    {
        io::PartialFile f(target);
        ASSERT_TRUE(f.ok());
        io::write_text(f.unit(), "new line");
        EXPECT_EQ(slurp(target), "old\n");  // not yet in place
        EXPECT_EQ(entries(d.path()), 2u);
    }  // abandoned: removed
    EXPECT_EQ(slurp(target), "old\n");
    EXPECT_EQ(entries(d.path()), 1u);
    {
        io::PartialFile f(target, {.form = io::Form::Unformatted});
        ASSERT_TRUE(f.ok());
        io::write_record(f.unit(), std::int32_t{7});
        EXPECT_TRUE(f.commit());
        EXPECT_FALSE(io::is_open(f.unit()));
    }
    // One unformatted record: a 4-byte length marker, the 4-byte integer and a closing marker, 12
    // bytes in all.
    EXPECT_EQ(fs::file_size(target), 12u);
    EXPECT_EQ(entries(d.path()), 1u);
}

TEST(PartialFile, AFolderThatCannotBeWrittenGivesNoOwner) {
    io::PartialFile f("/nonexistent-folder-kx/out.bin");
    EXPECT_FALSE(f.ok());
    // Without an owner, commit must report failure and not claim that a file was put in place.
    EXPECT_FALSE(f.commit());
}

TEST(PartialFile, FullDiskAtCloseFailsTheCommitAndKeepsTheOldTarget) {
    test::SmallFs small(64);
    if (!small.ok()) GTEST_SKIP() << "cannot mount a small file system here";
    const std::string target = small.file("t.bin");
    {
        std::ofstream(target) << "previous";
    }
    io::PartialFile f(target, {.form = io::Form::Unformatted});
    ASSERT_TRUE(f.ok());
    const std::vector<double> big(100000, 1.0);  // 800 kB into 64 kB
    // A full disk may show up as a stop during the write or only when commit closes the file, and
    // either route counts as a failure.
    bool stopped = false;
    try {
        io::write_record(f.unit(), big);
        stopped = !f.commit();
    } catch (const StopError&) {
        stopped = true;
        // f is still alive when the folder is counted below, so the partial file has to be removed
        // here and not left to the destructor. On the other route the failed commit must have
        // removed it itself.
        f.discard();
    }
    EXPECT_TRUE(stopped);
    EXPECT_EQ(slurp(target), "previous");
    EXPECT_EQ(entries(small.path()), 1u);
}

}  // namespace
