// The genotype-side writers on a full disk: status 2 (the documented "cannot be created"),
// no part file left, an existing file of that name intact.  And a folder given to the
// packed reader is an open failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "common/small_fs.hpp"
#include "fixtures/gfile_test_util.hpp"
#include "genomic/gfile/gfile.hpp"
#include "genomic/gfile/gfile_plink.hpp"

using namespace kx;
using namespace kx::gfile;

namespace {

TEST(GfileWritersFullDisk, StatusTwoAndTheOldFileKept) {
    kx::test::SmallFs fs(16);
    if (!fs.ok()) GTEST_SKIP() << "cannot mount a small file system here";
    // 2000 animals by 100 markers: 50 KB packed, 50 KB as .bed rows.
    const i4 nanim = 2000, nsnp = 100;
    Mat<u4> m((nsnp - 1) / 16 + 1, nanim, 0x5555u);
    struct Writer {
        const char* what;
        std::function<i4(const std::string&)> write;
    };
    const Writer writers[] = {
        {"packed 32", [&](const std::string& f) { i4 st = -9; write_packed_genotype_file32(f, nsnp, m, st); return st; }},
        {"packed 64",
         [&](const std::string& f) {
             Mat<u8> w((nsnp - 1) / 32 + 1, nanim, 0x5555u);
             i4 st = -9;
             write_packed_genotype_file64(f, nsnp, w, st);
             return st;
         }},
        {".bed", [&](const std::string& f) { i4 st = -9; bed_write_packed32(nsnp, nanim, m, true, f, st); return st; }},
        {".fam", [](const std::string& f) { return write_numbered_fam(3000, f); }},
        {".bim", [](const std::string& f) { return write_numbered_bim(3000, f); }},
        {".map", [](const std::string& f) { return write_numbered_map(3000, f); }},
    };
    const std::string f = fs.file("out");
    for (const Writer& w : writers) {
        kx::test::put_file(f, "previous\n");
        EXPECT_EQ(w.write(f), 2) << w.what;
        EXPECT_EQ(kx::test::get_file(f), "previous\n") << w.what;
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(fs.path())) ++files;
        EXPECT_EQ(files, 1u) << w.what;
    }
    // A small file still fits, and replaces the old one.
    EXPECT_EQ(write_numbered_fam(2, f), 0);
    EXPECT_EQ(kx::test::get_file(f), "1 1 0 0 0 0 \n1 2 0 0 0 0 \n");
}

TEST(GfilePackedReader, AFolderIsAnOpenFailure) {
    kx::test::FileDir d;
    Mat<u4> m(2, 5, 7u);
    for (i4 n : {1, 4, 17, 100}) {
        i4 st = -9;
        read_packed_genotype_file32(d.d.path().string(), n, m, st);
        EXPECT_EQ(st, 2) << n;
        Mat<u8> w(2, 5, 7u);
        read_packed_genotype_file64(d.d.path().string(), n, w, st);
        EXPECT_EQ(st, 2) << n;
    }
    EXPECT_EQ(m, Mat<u4>(2, 5, 7u));
}

}  // namespace
