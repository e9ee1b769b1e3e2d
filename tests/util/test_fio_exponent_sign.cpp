// Free-format and fixed-field reads of reals whose exponent carries a minus sign.
#include <gtest/gtest.h>

#include "util/fio.hpp"

// Reads each text twice, as a free-format item and as a real field without implied decimals, and
// expects the same value.
TEST(FioReadExponentSign, NegativeAndPositiveExponents) {
    struct C { const char* text; double want; };
    for (C c : {C{"2.5e-01", 0.25}, C{"2.5E-01", 0.25}, C{"25e-1", 2.5}, C{"2.5d-01", 0.25}, C{"2.5e+01", 25.0},
                C{"-1.0e-3", -0.001}, C{"1.5-3", 0.0015}}) {
        // No case wants -1, so a reader that reports Ok without storing still fails.
        double v = -1;
        EXPECT_EQ(kx::fio::read_list_str(c.text, v), kx::io::ReadStatus::Ok) << c.text;
        EXPECT_DOUBLE_EQ(v, c.want) << c.text;
        double w = -1;
        EXPECT_EQ(kx::fio::read_real_field(c.text, 0, w), kx::io::ReadStatus::Ok) << c.text;
        EXPECT_DOUBLE_EQ(w, c.want) << c.text;
    }
    double v = 0;
    // A second sign after the exponent letter is an error.
    EXPECT_EQ(kx::fio::read_list_str("2.5e--1", v), kx::io::ReadStatus::Error);
}
