// XrefID look-up: line numbers of a small file worked by hand, repeated IDs adding up, a
// file open before the call, a second load, the refused cases, and the table kept under the
// context's storage settings.
#include <gtest/gtest.h>

#include <string>

#include "genomic/grm/fixtures/grm_test_util.hpp"
#include "genomic/setup/grm_forms.hpp"
#include "storage/sparsem.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"

using namespace kx;
using namespace kx::grm;

namespace {

class XrefLookup : public test::GrmTest {
protected:
    void SetUp() override {
        test::GrmTest::SetUp();
        cx->ped.ped = Mat<i4>(10, 4, 0);
        cx->opt.input.xref_file = "g.txt_XrefID";
    }
};

TEST_F(XrefLookup, LineNumbersByHand) {
    write_file("g.txt_XrefID", "7 HOL7\n3 HOL3\n9   X9\n7 again\n");
    for (int round = 0; round < 2; ++round) {  // a second load gives the same table
        xrefid_lookup_switch("ON", *cx);
        EXPECT_EQ(xrefid_lookup(3, *cx), 2);
        EXPECT_EQ(xrefid_lookup(9, *cx), 3);
        EXPECT_EQ(xrefid_lookup(7, *cx), 1 + 4);  // listed twice: the line numbers add up
        EXPECT_EQ(xrefid_lookup(5, *cx), 0);
        EXPECT_EQ(xrefid_lookup(11, *cx), 0);
        EXPECT_EQ(xrefid_lookup(-1, *cx), 0);
    }
    xrefid_lookup_switch("OFF", *cx);
    EXPECT_EQ(test::stop_message([&] { xrefid_lookup(3, *cx); }), " Structure sparse_hashm not ready; probably sorted");
}

TEST_F(XrefLookup, LoadingEndsAtAWordAndKeepsAnOpenFile) {
    write_file("g.txt_XrefID", "4 a\n2 b\nxx c\n6 d\n");
    io::OpenOpts o;
    o.action = io::Action::Read;
    const int u = io::open_new("g.txt_XrefID", o);
    std::string line;
    io::read_line(u, line);
    io::read_line(u, line);
    xrefid_lookup_switch("ON", *cx);
    EXPECT_EQ(xrefid_lookup(4, *cx), 1);
    EXPECT_EQ(xrefid_lookup(2, *cx), 2);
    EXPECT_EQ(xrefid_lookup(6, *cx), 0);  // after the word "xx"
    ASSERT_TRUE(io::is_open(u));
    ASSERT_EQ(io::read_line(u, line), io::ReadStatus::Ok);
    EXPECT_EQ(line, "4 a");  // rewound
    io::close(u);
}

// The table grows by the rules of the context's storage settings; the process default block
// is neither read nor changed (a fresh block before any table: no power-of-two rounding,
// growth 1.5, fill limit 0.9).
TEST_F(XrefLookup, TableUnderTheContextsStorageSettings) {
    write_file("g.txt_XrefID", "7 a\n3 b\n");
    sparsem::storage_settings& process = sparsem::settings();
    const sparsem::storage_settings saved = process;
    process = sparsem::storage_settings{};
    cx->storage = sparsem::storage_settings{};
    xrefid_lookup_switch("ON", *cx);
    EXPECT_EQ(xrefid_lookup(3, *cx), 2);
    EXPECT_EQ(process.hash_pow2, sparsem::storage_settings{}.hash_pow2);
    EXPECT_EQ(process.hash_growth, 1.5f);
    EXPECT_EQ(process.hash_fill_limit, 0.9f);
    EXPECT_EQ(cx->storage.hash_growth, 2.0f);  // the table's own block took the rules of its set-up
    EXPECT_EQ(cx->storage.hash_fill_limit, 0.8f);
    process = saved;
}

TEST_F(XrefLookup, RefusedFiles) {
    write_file("g.txt_XrefID", "4 a\n0 b\n");
    EXPECT_EQ(test::stop_message([&] { xrefid_lookup_switch("ON", *cx); }),
              " Error: animal ID           0 at or below 0 at line           2 of file g.txt_XrefID");
    cx->opt.input.xref_file = "missing_XrefID";
    EXPECT_TRUE(test::run_captured([&] { xrefid_lookup_switch("ON", *cx); }).stopped);
}

}  // namespace
