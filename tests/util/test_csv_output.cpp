/*
 * Pins down the exact text of CSV output. Conversions of single values are compared directly as
 * strings from csv_field, while separators and record ends are checked by letting csv_write fill a
 * temporary file through a channel and reading it back. The flag after a value decides whether the
 * record ends there.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/kx_test.hpp"
#include "util/csv_output.hpp"
#include "util/io.hpp"

using kx::i4;
using kx::r4;
using kx::r8;
namespace fs = std::filesystem;

namespace {

// Runs body on a fresh channel and returns the file's content.
template <class F>
std::string written(F body) {
    // The process id keeps test programs running side by side apart. Calls within one process
    // share the name, so body must not call written again.
    const fs::path f = fs::temp_directory_path() / ("kx_csv_" + std::to_string(::getpid()) + ".csv");
    const int u = kx::io::new_unit();
    kx::io::open(u, f.string(), {.status = kx::io::Status::Replace});
    body(u);
    kx::io::close(u);
    std::string text = kx::test::slurp(f);
    fs::remove(f);
    return text;
}

}  // namespace

TEST(Csv, NumberFields) {
    EXPECT_EQ(written([](int u) {
                  kx::csv_write(u, i4{7}, false);
                  kx::csv_write(u, i4{-12}, false);
                  kx::csv_write(u, i4{0}, true);
              }),
              "7,-12,0\n");
    struct Case { std::string got, want; };
    // Singles carry six significant digits and doubles twelve. 1234567 and 0.01 switch to exponent
    // form. Integers have ten columns: -999999999 just fits, -1000000000 needs eleven and becomes
    // asterisks.
    const Case cases[] = {
        {kx::csv_field(1.5f), "1.50000"},
        {kx::csv_field(1.5), "1.50000000000"},
        {kx::csv_field(0.5f), "0.500000"},
        {kx::csv_field(123456.0f), "123456."},
        {kx::csv_field(1234567.0f), "0.123457E+07"},
        {kx::csv_field(0.01f), "0.100000E-01"},
        {kx::csv_field(0.0f), "0.00000"},
        {kx::csv_field(-2.25), "-2.25000000000"},
        {kx::csv_field(i4{-1000000000}), "**********"},
        {kx::csv_field(i4{-999999999}), "-999999999"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Csv, TextFields) {
    // Inner quotes are doubled and the whole is quoted, so three characters become seven.
    EXPECT_EQ(kx::csv_field("\"x\""), "\"\"\"x\"\"\"");
    EXPECT_EQ(kx::csv_field("\"x\"").size(), 7u);
    EXPECT_EQ(kx::csv_field("\"\""), std::string(6, '"'));
    // Trailing blanks are dropped and leading ones kept.
    EXPECT_EQ(kx::csv_field("ab        "), "\"ab\"");
    EXPECT_EQ(kx::csv_field("  lead"), "\"  lead\"");
    EXPECT_EQ(kx::csv_field("   "), "\"\"");
    EXPECT_EQ(written([](int u) {
                  kx::csv_write(u, "a,b", false);
                  kx::csv_write(u, 2.5, true);
              }),
              "\"a,b\",2.50000000000\n");
}

TEST(Csv, VectorsMatricesAndRecordEnds) {
    EXPECT_EQ(written([](int u) {
                  const std::vector<i4> one{5};
                  // The false flag leaves the record open, so the next vector continues the same
                  // line.
                  kx::csv_write(u, std::span<const i4>(one), false);
                  const std::vector<r4> v{1.0f, 2.0f};
                  kx::csv_write(u, std::span<const r4>(v));
                  const std::vector<std::string> t{"p ", "q"};
                  kx::csv_write(u, std::span<const std::string>(t));
                  kx::csv_write(u, std::span<const r8>());  // nothing
              }),
              "5,1.00000,2.00000\n\"p\",\"q\"\n");
    kx::Mat<i4> a(3, 2);
    for (int j = 1; j <= 2; ++j)
        for (int i = 1; i <= 3; ++i) a(i, j) = 10 * i + j;
    // Each matrix column becomes one record: column 1 gives 11,21,31.
    EXPECT_EQ(written([&](int u) { kx::csv_write(u, a); }), "11,21,31\n12,22,32\n");
    EXPECT_EQ(written([](int u) { kx::csv_write(u, kx::Mat<r8>(0, 3)); }), "");
    kx::Mat<std::string> s(1, 2, "x");
    EXPECT_EQ(written([&](int u) { kx::csv_write(u, s); }), "\"x\"\n\"x\"\n");
    EXPECT_EQ(written([](int u) {
                  kx::csv_write(u, i4{1}, false);
                  // Ending an open record keeps its trailing comma; a second end gives an empty
                  // line.
                  kx::csv_end_record(u);
                  kx::csv_end_record(u);
              }),
              "1,\n\n");
}
