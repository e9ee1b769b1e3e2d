// ApyGi files: exact sizes, bitwise round trips in every version, a file written by a
// Fortran compiler's own records, the optional Scale block and the version detection.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "common/fuzz_seed.hpp"
#include "common/kx_test.hpp"
#include "common/small_fs.hpp"
#include "genomic/apy/apy.hpp"
#include "util/atomic_file.hpp"

using namespace kx;
using kx::apy::record;
using kx::test::captured;
using kx::test::run_captured;

namespace {

// Builds the record most file tests save and compare: two core and three non-core animals, small
// enough for file sizes to be stated exactly. Values such as 11.25 and -1.5 have exact binary
// forms, so round trips can be compared without a tolerance.
record blocks_2x3() {
    record a;
    a.nCore = 2;
    a.nNoncore = 3;
    a.Gpp = Mat<r8>(2, 2, 0.0);
    a.Gpy = Mat<r8>(2, 3);
    a.gyy = Vec<r8>(3);
    // Each value tells its own place, so swapped rows or columns show up: Gpy(1, 1) is 11.25,
    // Gpy(2, 1) is 12.25 and Gpy(1, 2) is 21.25.
    for (i4 j = 1; j <= 3; ++j)
        for (i4 i = 1; i <= 2; ++i) a.Gpy(i, j) = i + 10 * j + 0.25;
    // Only the lower triangle of Gpp gets values. Gpp(1, 2) keeps the 0.0 from its construction,
    // and expect_same does not look at it.
    a.Gpp(1, 1) = 4.0; a.Gpp(2, 1) = -1.5; a.Gpp(2, 2) = 3.0;
    a.gyy(1) = 0.5; a.gyy(2) = 0.75; a.gyy(3) = 1.25;
    a.sumG_all = 1; a.sumA_all = 2; a.da = 3; a.oa = 4; a.dg = 5; a.og = 6;
    return a;
}

// Prepares the target of a read. The reader stops when the sizes in the file differ from those in
// the record, so both counts must be set beforehand. The blocks start at zero, so matching values
// can only come from the file.
record empty_like(const record& a) {
    record b;
    b.nCore = a.nCore;
    b.nNoncore = a.nNoncore;
    b.Gpp = Mat<r8>(a.nCore, a.nCore, 0.0);
    b.Gpy = Mat<r8>(a.nCore, a.nNoncore, 0.0);
    b.gyy = Vec<r8>(a.nNoncore, 0.0);
    return b;
}

// Compares with exact equality. Gpp is checked on its lower triangle only, and of the six totals
// just sumG_all and og, the first and the last that blocks_2x3 sets.
void expect_same(const record& a, const record& b) {
    for (i4 j = 1; j <= a.nCore; ++j)
        for (i4 i = j; i <= a.nCore; ++i) EXPECT_EQ(b.Gpp(i, j), a.Gpp(i, j));
    EXPECT_EQ(b.Gpy, a.Gpy);
    EXPECT_EQ(b.gyy, a.gyy);
    EXPECT_EQ(b.sumG_all, a.sumG_all);
    EXPECT_EQ(b.og, a.og);
}

}  // namespace

TEST(ApyFiles, SizesAndRoundTrips) {
    kx::test::TempDir dir;
    const record a = blocks_2x3();
    const std::string f1 = dir.file("ApyGi"), f2 = dir.file("ApyGi2"), ft = dir.file("ApyGi.txt");
    captured([&] {
        // No version is passed here, and the file is detected as version 1 further down, so that
        // is the default of the binary writer.
        apy_save_apygi(a, f1, true, "(*(X,f0.12))", 1.0);
        apy_save_apygi(a, f2, true, "(*(X,f0.12))", 1.0, 2);
        apy_save_apygi(a, ft, false, "(*(X,f0.12))", 1.0, 1);
    });
    kx::test::keep_seed("fuzz_apy_files", "apygi_v1", f1);
    kx::test::keep_seed("fuzz_apy_files", "apygi_v2", f2);
    kx::test::keep_seed("fuzz_apy_files", "apygi_text", ft);
    EXPECT_EQ(std::filesystem::file_size(f1), 294u);
    EXPECT_EQ(std::filesystem::file_size(f2), 190u);
    // The computed size leaves out the optional Scale block, which takes 70 bytes in version 1 and
    // 54 in version 2: 294 - 70 = 224 and 190 - 54 = 136.
    EXPECT_EQ(apy::apy_apygi_size(2, 3), 294.0 - 70.0);
    EXPECT_EQ(apy::apy_apygi_size(2, 3, 2), 190.0 - 54.0);
    // After a successful save only the final names may remain; a leftover temporary file in the
    // directory would fail here.
    for (const auto& p : std::filesystem::directory_iterator(dir.path()))
        EXPECT_FALSE(kx::io::is_temporary_name(p.path().string())) << p.path();
    EXPECT_EQ(apy::apy_detect_apygi_version(f1), 1);
    EXPECT_EQ(apy::apy_detect_apygi_version(f2), 2);
    // Zero stands for "no binary version recognised": a text file and a path that does not exist
    // both give it.
    EXPECT_EQ(apy::apy_detect_apygi_version(ft), 0);
    EXPECT_EQ(apy::apy_detect_apygi_version(dir.file("none")), 0);
    // Version 0 lets the reader detect the version itself, which works for the two binary files.
    // Detection returns 0 for the text file, so its version 1 has to be given.
    for (const auto& [file, binary, version] : {std::tuple{f1, true, 0}, {f2, true, 0}, {ft, false, 1}}) {
        record b = empty_like(a);
        const std::string out = captured([&] { apy::readApyGBlocks(b, file, binary, 1.0, version); });
        EXPECT_NE(out.find(" ApyGi file version = "), std::string::npos);
        expect_same(a, b);
    }
    std::ifstream t(ft);
    std::string line;
    std::getline(t, line);
    EXPECT_EQ(line, "APYGI ");
    std::getline(t, line);
    std::getline(t, line);
    std::getline(t, line);
    // The fourth line is the first column of Gpy, 11.25 and 12.25, so the text form goes column by
    // column. The X of the format puts the one blank before each number.
    EXPECT_EQ(line, " 11.250000000000 12.250000000000");
}

TEST(ApyFiles, ReadsACompilerWrittenFileAndTheTauNote) {
    record b = empty_like(blocks_2x3());
    // Starts at zero, so the 1.5 checked below must have been set by the read.
    r8 ftau = 0;
    const std::string out = captured(
        [&] { apy::readApyGBlocks(b, std::string(KX_TEST_DATA) + "/apygi/apygi_v1_fortran.bin", true, 2.0, 0, true, &ftau); });
    expect_same(blocks_2x3(), b);
    EXPECT_EQ(ftau, 1.5);
    EXPECT_NE(out.find(" * NOTE: Tau was already applied to the Apy G-inverse on saving this file: (tau=  1.5000)"),
              std::string::npos) << out;
    // The final tau is the product of the caller's tau and the one stored in the file: 2.0 x 1.5 =
    // 3.0.
    EXPECT_NE(out.find(" *       so the final tau should be   3.0000."), std::string::npos);
}

TEST(ApyFiles, ScaleBlockOptionalAndFailures) {
    kx::test::TempDir dir;
    const record a = blocks_2x3();
    const std::string f2 = dir.file("ApyGi");
    captured([&] { apy_save_apygi(a, f2, true, "", 1.0, 2); });
    // The Scale block is the tail of the file. Cutting its 54 bytes leaves 136, which is still a
    // complete version 2 file.
    std::filesystem::resize_file(f2, 190 - 54);
    record b = empty_like(a);
    // A value that is not in the file: if it survives the read, the reader leaves the total alone
    // when the Scale block is absent.
    b.sumG_all = 77.0;
    captured([&] { apy::readApyGBlocks(b, f2, true, 1.0); });
    EXPECT_EQ(b.gyy, a.gyy);
    EXPECT_EQ(b.sumG_all, 77.0);
    // A refused text request leaves the existing file as it was.
    const auto r = run_captured([&] { apy_save_apygi(a, f2, false, "", 1.0, 2); });
    EXPECT_EQ(r.stop, " ApyGi v2 should be in binary; no text.");
    EXPECT_EQ(std::filesystem::file_size(f2), 190u - 54u);
    // Sizes differing from the record, a truncated file, version 3.
    record c = empty_like(a);
    // Only the count changes, while the blocks keep their three columns, so the reader has to
    // notice the mismatch with the 3 stored in the file.
    c.nNoncore = 4;
    EXPECT_TRUE(run_captured([&] { apy::readApyGBlocks(c, f2, true, 1.0); }).stopped);
    // 60 bytes are fewer than the 136 that the blocks need, so the cut cannot be taken for a
    // missing Scale block. The sizes in d are right, which leaves the content as the only reason
    // to stop.
    std::filesystem::resize_file(f2, 60);
    record d = empty_like(a);
    EXPECT_EQ(run_captured([&] { apy::readApyGBlocks(d, f2, true, 1.0); }).stop,
              " ERROR: readApyGblocks_v2() invalid file content\n file: " + f2);
    EXPECT_NE(run_captured([&] { apy_save_apygi(a, f2, true, "", 1.0, 3); }).out.find("Apy v3 only available in Unix systems"),
              std::string::npos);
    EXPECT_NE(run_captured([&] { apy::readApyGBlocks(d, dir.file("missing"), true, 1.0, 1); }).out.find("file not found"),
              std::string::npos);
}

TEST(ApyFiles, ElementsDiagonalAndTriplets) {
    kx::test::TempDir dir;
    record a = blocks_2x3();
    a.nGen = 5;
    // The flag -1 marks core animals: here 2 and 4, in agreement with nCore = 2, while 1, 3 and 5
    // are non-core. perm and iperm are given their length before apy_make_permutation fills them.
    a.is_proven = Vec<i4>{0, -1, 0, -1, 0};
    a.perm = Vec<i4>(5);
    a.iperm = Vec<i4>(5);
    captured([&] { apy::apy_make_permutation(a); });
    apy::apy_full_diagonal(a);
    for (i4 i = 1; i <= 5; ++i) {
        // diag_full is indexed by the original animal number, as apy_get_element is, and not by
        // the position in APY order.
        EXPECT_EQ(a.diag_full(i), apy::apy_get_element(i, i, a));
        for (i4 j = 1; j <= 5; ++j) EXPECT_EQ(apy::apy_get_element(i, j, a), apy::apy_get_element(j, i, a));
    }
    EXPECT_EQ(apy::apy_get_element(1, 3, a), 0.0);  // two non-core animals
    EXPECT_EQ(run_captured([&] { apy::apy_get_element(0, 1, a); }).stop, "ERROR: G index out of range:       0       1");
    const std::string fb = dir.file("Gi"), ft = dir.file("Gi.txt"), fk = dir.file("Gb");
    const std::string out = captured([&] {
        apy::apy_save_elements(a, fb, true, "", 1);
        apy::apy_save_elements(a, ft, false, "(2(i0,x),f0.12)");
        apy::apy_save_elements_by_blocks(a, fk, true, "");
    });
    // Gpp counts its lower triangle, 2 x 3 / 2 = 3, Gpy all 2 x 3 = 6, and Gyy only its diagonal,
    // 3.
    EXPECT_NE(out.find("   saved elements in Gpp, Gpy, and Gyy =          3          6          3"), std::string::npos) << out;
    // One triangle of a 5 x 5 matrix has 15 elements. The three pairs of non-core animals are zero
    // by structure and are not written, which leaves 12 elements of 24 bytes.
    EXPECT_EQ(std::filesystem::file_size(fb), 12u * 24u);
    EXPECT_EQ(std::filesystem::file_size(fk), 12u * 24u);
    std::ifstream t(ft);
    std::string line;
    int n = 0;
    while (std::getline(t, line)) {
        ++n;
        std::istringstream s(line);
        i4 i = 0, j = 0;
        r8 v = 0;
        s >> i >> j >> v;
        // Each pair is written with the smaller original number first, even when the core animal
        // has the larger one, as for animals 1 and 2.
        EXPECT_LE(i, j);
        EXPECT_NEAR(v, apy::apy_get_element(i, j, a), 1e-12);
    }
    EXPECT_EQ(n, 12);
}

// A file cut short stops with the reader's message and names the file, in every form; so do
// sizes that differ from the record.
TEST(ApyFiles, TruncatedFileIsNamed) {
    kx::test::TempDir dir;
    const record a = blocks_2x3();
    struct Form {
        std::string name;
        bool binary;
        i4 version;
        const char* which;
    } forms[] = {{"v1.bin", true, 1, "readApyGblocks_v1()"},
                 {"v1.txt", false, 1, "readApyGblocks_v1()"},
                 {"v2.bin", true, 2, "readApyGblocks_v2()"}};
    for (const Form& f : forms) {
        const std::string file = dir.file(f.name);
        captured([&] { apy_save_apygi(a, file, f.binary, "(*(X,f0.12))", 1.0, f.version); });
        // Half of a binary file is 147 bytes in version 1 and 95 in version 2, both short of the
        // 224 and 136 that the blocks need. The cut therefore cannot pass as a file without its
        // Scale block.
        std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
        record b = empty_like(a);
        const auto r = run_captured([&] { apy::readApyGBlocks(b, file, f.binary, 1.0, f.version); });
        EXPECT_EQ(r.stop, std::string(" ERROR: ") + f.which + " invalid file content\n file: " + file) << f.name;
    }
    const std::string file = dir.file("v2.bin");
    captured([&] { apy_save_apygi(a, file, true, "", 1.0, 2); });
    record c = empty_like(a);
    c.nCore = 3;
    const auto r = run_captured([&] { apy::readApyGBlocks(c, file, true, 1.0); });
    // Only the first line of the message is compared in full; the file name is looked for
    // separately in the text that follows.
    EXPECT_EQ(r.stop.substr(0, r.stop.find('\n')), " ERROR: readApyGblocks_v2() file content incompatible with XrefID");
    EXPECT_NE(r.stop.find(" file: " + file), std::string::npos);
}

namespace {

TEST(ApyFilesFullDisk, EveryWriterStopsCatchablyAndKeepsTheOldFile) {
    kx::test::SmallFs fs(16);
    if (!fs.ok()) GTEST_SKIP() << "cannot mount a small file system here";
    // 50 core and 60 other animals: Gpy alone takes 24 KB.
    record a;
    a.nCore = 50;
    a.nNoncore = 60;
    a.nGen = 110;
    a.Gpp = Mat<r8>(50, 50, 1.0);
    a.Gpy = Mat<r8>(50, 60, 0.5);
    a.gyy = Vec<r8>(60, 2.0);
    a.perm = Vec<i4>(110);
    a.iperm = Vec<i4>(110);
    // The identity permutation makes animals 1 to 50 the core. The element writers need it,
    // because they list elements by original animal number.
    for (i4 i = 1; i <= 110; ++i) a.perm(i) = a.iperm(i) = i;
    const std::string f = fs.file("ApyGi");
    const std::string before = "the previous file\n";
    // The temporary stream is closed at the end of this statement, so the old content is on disk
    // before the first save starts.
    std::ofstream(f) << before;
    // Runs one writer that must fail, then checks that the old file is unchanged and stands alone
    // in the directory. The old content is written just once, so each check also relies on the one
    // before having kept it.
    auto check = [&](const char* what, const std::function<void()>& save) {
        const std::string msg = kx::test::stop_message(save);
        // The message has to carry the name the caller asked for, not that of a temporary file.
        EXPECT_NE(msg.find("(" + f + "): No space left on device"), std::string::npos) << what << ": " << msg;
        std::ifstream in(f);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line + "\n", before) << what;
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(fs.path())) ++files;
        EXPECT_EQ(files, 1u) << what;
    };
    check("v1 binary", [&] { apy::apy_save_apygi(a, f, true, "(*(X,f0.12))", 1.0, 1); });
    check("v1 text", [&] { apy::apy_save_apygi(a, f, false, "(*(X,f0.12))", 1.0, 1); });
    check("v2", [&] { apy::apy_save_apygi(a, f, true, "(*(X,f0.12))", 1.0, 2); });
    // There are 1275 + 3000 + 60 = 4335 elements, and each takes 36 characters in this format, so
    // the output is far larger than Gpy alone.
    check("elements", [&] { apy::apy_save_elements(a, f, false, "(2I8,F20.12)"); });
    check("elements by blocks", [&] { apy::apy_save_elements_by_blocks(a, f, true, ""); });
}

}  // namespace
