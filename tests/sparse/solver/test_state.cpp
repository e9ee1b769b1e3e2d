// Solver state: defaults, set rules, constraints, error texts and small routines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/kx_test.hpp"
#include "sparse/solver/kolt.hpp"

using namespace kx;
using namespace kx::kolt;

// The state starts with its reset still pending, so the first kolt_get_iparm call has to fill in
// the defaults before it reads slot 13. That is why first_call must be false afterwards and every
// later check sees default values.
TEST(KoltState, FirstCallResetsAndDefaults) {
    kolt_state st;
    i8 v = 0;
    EXPECT_EQ(kolt_get_iparm(13, nullptr, &v, st), 0);
    EXPECT_EQ(v, 1);
    EXPECT_FALSE(st.first_call);
    struct { i4 k; i8 v; } cases[] = {{1, 1}, {2, 0}, {10, 256}, {11, 256}, {12, 2147483647}, {15, 1},
                                       {16, 8192}, {17, 256}, {19, 2}, {20, 2}, {21, 3}, {23, 1}, {48, -1},
                                       {90, 1}, {41, 0}};
    for (auto c : cases) EXPECT_EQ(st.iparm(c.k), c.v) << c.k;
    EXPECT_EQ(st.rparm(10), 1e-10);
    EXPECT_EQ(st.rparm(11), 1e-10);
    EXPECT_EQ(st.rparm(12), 1.0);
    // Either output pointer may be null. Slot 12 holds the largest 4-byte integer, so it still
    // fits the narrow output unchanged.
    i4 v4 = 0;
    kolt_get_iparm(12, &v4, nullptr, st);
    EXPECT_EQ(v4, 2147483647);
}

TEST(KoltState, SetRules) {
    kolt_state st;
    // Each row writes v to slot k, then reads slot, which may be a different one: writing 0 to
    // slot 10 leaves 256 there but also turns slot 3 to 1. A value the rules refuse still returns
    // 0, so only the stored result shows what happened.
    struct { i4 k; i8 v; i4 slot; i8 expect; } cases[] = {
        {10, 0, 10, 256},    {10, 0, 3, 1},     {10, 64, 10, 64},  {3, 0, 3, 0},   {3, 5, 3, 1},
        {4, -3, 4, 0},       {4, 7, 4, 7},      {13, 6, 13, 1},    {13, 7, 13, 1}, {13, 10, 13, 1},
        {13, 11, 13, 11},    {13, 0, 13, 0},    {19, 3, 19, 2},    {19, 1, 19, 1}, {1, 30, 1, 1},
        {2, 1, 2, 0},        {5, 1, 5, 0},      {40, 9, 40, 0},    {11, 1, 11, 256}, {12, 2, 12, 2},
        {23, -4, 23, -4},    {29, -1, 29, -1},  {30, 1, 30, 0},    {37, 2, 37, 2},  {14, -1, 14, 0},
    };
    for (auto c : cases) {
        // Resetting for each row keeps side effects, such as slot 10 changing slot 3, out of the
        // rows that follow.
        kolt_reset_defaults(st);
        EXPECT_EQ(kolt_set_iparm(c.k, std::nullopt, c.v, st), 0);
        EXPECT_EQ(st.iparm(c.slot), c.expect) << "set " << c.k << " to " << c.v;
    }
    // Order matters here: slot 3 accepts 0 after a plain reset, but once slot 10 has been set to 0
    // it stays at 1.
    kolt_reset_defaults(st);
    kolt_set_iparm(10, 0, std::nullopt, st);
    kolt_set_iparm(3, 0, std::nullopt, st);
    EXPECT_EQ(st.iparm(3), 1);
    // Slots are numbered from 1 to 128. An index outside that range, or a call with neither value
    // given, returns 22.
    EXPECT_EQ(kolt_set_iparm(129, 1, std::nullopt, st), 22);
    EXPECT_EQ(kolt_set_iparm(0, 1, std::nullopt, st), 22);
    EXPECT_EQ(kolt_set_iparm(13, std::nullopt, std::nullopt, st), 22);
    // value8 wins over value4
    kolt_set_iparm(13, 2, 3, st);
    EXPECT_EQ(st.iparm(13), 3);
    // Real rules
    EXPECT_EQ(kolt_set_rparm(10, -1.0, st), 0);
    EXPECT_EQ(st.rparm(10), 1e-10);
    kolt_set_rparm(10, std::numeric_limits<double>::quiet_NaN(), st);
    EXPECT_EQ(st.rparm(10), 1e-10);
    EXPECT_EQ(kolt_set_rparm(5, 3.0, st), 0);
    EXPECT_EQ(st.rparm(5), 0.0);
    kolt_set_rparm(12, 2.5, st);
    EXPECT_EQ(st.rparm(12), 2.5);
    // The -7 is a marker: a failed read must leave the caller's output as it was.
    r8 r = -7;
    EXPECT_EQ(kolt_get_rparm(129, r, st), 22);
    EXPECT_EQ(r, -7);
    // A value above 32 bits is cut to its low half in a 4-byte output.
    st.iparm(45) = (i8{1} << 32) + 5;
    i4 v4 = 0;
    kolt_get_iparm(45, &v4, nullptr, st);
    EXPECT_EQ(v4, 5);
}

TEST(KoltState, SetAllRoundTripAndOrder) {
    kolt_state st;
    kolt_set_iparm(10, 64, std::nullopt, st);
    kolt_set_iparm(13, 4, std::nullopt, st);
    // Written directly because kolt_set_iparm leaves slot 1 at its default; the bulk round trip
    // must still preserve the 20.
    st.iparm(1) = 20;
    st.iparm(44) = 99;
    std::vector<i4> i4v(128);
    std::vector<i8> i8v(128);
    std::vector<r8> rv(128);
    kolt_get_all_params(i4v.data(), rv.data(), i8v.data(), st);
    const Vec<i8> before = st.iparm;
    kolt_set_all_params(i4v.data(), rv.data(), i8v.data(), nullptr, st);
    EXPECT_EQ(st.iparm, before);
    // ivec8 wins over ivec4
    i4v[12] = 2;
    i8v[12] = 3;
    kolt_set_all_params(i4v.data(), nullptr, i8v.data(), nullptr, st);
    EXPECT_EQ(st.iparm(13), 3);
    // Filling with 7 reveals which entries kolt_default_params writes. The arrays count from 0, so
    // di[9] is slot 10 and dr[11] is slot 12.
    std::vector<i8> di(128, 7);
    std::vector<r8> dr(128, 7.0);
    kolt_default_params(0, di.data(), dr.data());
    EXPECT_EQ(di[0], 1);
    EXPECT_EQ(di[9], 256);
    EXPECT_EQ(di[5], 7);  // n = 0 clears nothing
    EXPECT_EQ(dr[11], 1.0);
}

TEST(KoltState, Constraints) {
    kolt_state st;
    std::vector<i4> c = {0, -1, 0};
    EXPECT_EQ(kolt_set_constraints(3, c, st), 3);  // pending reset then status 1
    // Slot 1 holds the solver status. Setting constraints is refused with 3 at status 1 and 10 and
    // works at 20, while reading them back needs 30.
    st.iparm(1) = 10;
    EXPECT_EQ(kolt_set_constraints(3, c, st), 3);
    st.iparm(1) = 20;
    st.iparm(41) = 3;
    // A cycle of three differs from its inverse, so mixing up the two directions would put the
    // flag at position 3 instead of 1.
    st.iperm = Vec<i4>{3, 1, 2};
    st.iszero = Vec<i4>(3, 0);
    EXPECT_EQ(kolt_set_constraints(4, c, st), 4);  // n above neq
    EXPECT_EQ(kolt_set_constraints(3, c, st), 0);
    EXPECT_EQ((*st.iszero)(1), -1);  // input 2 sits at factor position 1
    EXPECT_EQ(st.iparm(2), 1);
    // The 9s make sure that a match with c comes from the call, which must also map the flags back
    // to input order.
    std::vector<i4> out(3, 9);
    EXPECT_EQ(kolt_get_constraints(3, out, st), 3);
    st.iparm(1) = 30;
    EXPECT_EQ(kolt_get_constraints(3, out, st), 0);
    EXPECT_EQ(out, c);
}

TEST(KoltState, ResetFreesArrays) {
    kolt_state st;
    st.ensure_init();
    st.perm = Vec<i4>(3);
    // An array of length zero still counts as present, so the reset must drop it too.
    st.BSUB = Vec<i4>();
    st.ELNZ = Vec<r8>(4);
    st.iparm(1) = 30;
    kolt_reset_defaults(st);
    EXPECT_FALSE(st.perm || st.BSUB || st.ELNZ);
    EXPECT_EQ(st.status(), 1);
}

TEST(KoltErrors, Texts) {
    // Every text is exactly 60 characters, padded with blanks: 23 letters and signs here plus 37
    // blanks.
    EXPECT_EQ(kolt_error_text(0), "Completed successfully." + std::string(37, ' '));
    const std::string t3 = kolt_error_text(3);
    EXPECT_EQ(t3, "Invalid step of operation: ordering>symfac>numfac>sol>spinv.");
    EXPECT_EQ(t3.size(), 60u);
    const std::string pre = "Unknown error --- please contact the author; code=";
    EXPECT_EQ(kolt_error_text(18), pre + "18" + std::string(8, ' '));
    EXPECT_EQ(kolt_error_text(-1), pre + "-1" + std::string(8, ' '));
    // The prefix takes 50 characters, leaving 10 for the code, so the 11 characters of -2147483648
    // lose their last digit. The value is written as a subtraction because 2147483648 does not fit
    // a 4-byte int.
    EXPECT_EQ(kolt_error_text(-2147483647 - 1), pre + "-214748364");
    for (i4 c : {0, 1, 23, 42, 91, 92, 1000}) EXPECT_EQ(kolt_error_text(c).size(), 60u);
    EXPECT_EQ(kolt_error_text(23).substr(0, 41), "A trouble in KOLTPAK: unknwon task code. ");
    // Trailing blanks of the message are dropped, and the text for the code follows on its own
    // line only when a code is passed.
    auto r = test::run_captured([] { kolt_print_error("bad thing   ", 5); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.out, "bad thing\nERROR: Size mismatch.\n");
    r = test::run_captured([] { kolt_print_error("only"); });
    EXPECT_EQ(r.out, "only\n");
}

TEST(KoltSmall, ApplyConstraintsAndBlocks) {
    // 3x3 upper pattern: (1,1) (1,2) (1,3) (2,2) (2,3) (3,3); equation 2 flagged.
    std::vector<i4> ia = {1, 4, 6, 7}, ja = {1, 2, 3, 2, 3, 3};
    std::vector<r8> a = {4, 1, 1, 5, 2, 6}, rhs = {1, 2, 3};
    std::vector<i4> fl = {0, -1, 0};
    kolt_state st;
    EXPECT_EQ(kolt_apply_constraints<i4>(3, ia.data(), ja.data(), a.data(), fl.data(), 1.0, rhs.data(), st), 0);
    // Flagging equation 2 clears its row and column, (1,2) and (2,3), sets the diagonal (2,2) to 1
    // and zeroes its right-hand side. Other entries keep their values.
    EXPECT_EQ(a, (std::vector<r8>{4, 0, 1, 1.0, 0, 6}));
    EXPECT_EQ(rhs, (std::vector<r8>{1, 0, 3}));
    EXPECT_EQ(st.iparm(2), 0);  // no factor laid out: state untouched

    PanelBlock pb;
    kolt_panel_block_init(10, 4, 2, 2, 5, pb);
    EXPECT_TRUE(pb.packed);
    EXPECT_EQ(pb.diagpos, (Vec<i4>{1, 6, 9, 12}));
    // The same pb is reused, so the positions from the packed call must be overwritten with zeros,
    // not left behind.
    kolt_panel_block_init(10, 4, 0, 2, 5, pb);
    EXPECT_FALSE(pb.packed);
    EXPECT_EQ(pb.diagpos, (Vec<i4>{0, 0, 0, 0}));

    // Record 1 holds its own indices, record 2 only refers to record 1 from position 2, and record
    // 3 is untouched. Freeing must leave all three in the same empty state.
    Vec<RowIndices> rec(3);
    rec(1).count = 3;
    rec(1).idx = Vec<i4>{1, 2, 3};
    rec(2).count = 2;
    rec(2).owner = 1;
    rec(2).start = 2;
    kolt_free_blocks(3, rec);
    for (i4 r = 1; r <= 3; ++r) EXPECT_TRUE(rec(r).count == 0 && rec(r).owner == 0 && !rec(r).idx);
}
