// The levelled message writer and the free channel finder.
#include <gtest/gtest.h>

#include <string>

#include "common/kx_test.hpp"
#include "util/io.hpp"
#include "util/message.hpp"

namespace {

using kx::i4;
using kx::test::captured;

class Message : public kx::test::ScratchDir {};

TEST_F(Message, Writer) {
    EXPECT_EQ(captured([] { kx::io::qc_message("text", 0, -1, 2, 2); }), "");
    EXPECT_EQ(captured([] { kx::io::qc_message("text   ", 1, -1, 1, 1); }), "\ntext\n\n");
    const int log = kx::io::open_new("log.txt", {kx::io::Status::Replace});
    EXPECT_EQ(captured([&] { kx::io::qc_message("a", 0, log, 1); }), "");
    kx::io::close(log);
    EXPECT_EQ(kx::test::slurp("log.txt"), "\na\n");
    // A log channel that is not open is passed over.
    EXPECT_EQ(captured([] { kx::io::qc_message("b", 1, 777); }), "b\n");
}

TEST(MessageChannels, FreeUnit) {
    const i4 u = kx::io::qc_free_unit();
    EXPECT_GE(u, 10);
    EXPECT_LE(u, 1000);
    EXPECT_GE(kx::io::qc_free_unit(500), 500);
    EXPECT_GE(kx::io::qc_free_unit(500, 700), 700);
    EXPECT_EQ(kx::io::qc_free_unit(1001), -1);
}

}  // namespace
