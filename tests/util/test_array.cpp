#include <gtest/gtest.h>

#include <vector>

#include "util/array.hpp"

using namespace kx;

TEST(VecGenerate, RunningStateInIndexOrderWithAnyLowerBound) {
    // prefix sums of 1, 2, 3, ... indexed 0..4: the generator keeps a running total
    i8 total = 0;
    std::vector<i8> seen;
    auto v = Vec<i8>::generate(5, [&](i8 i) { seen.push_back(i); return total += i + 1; }, 0);
    EXPECT_EQ(v.lb(), 0);
    EXPECT_EQ(v.ub(), 4);
    EXPECT_EQ(seen, (std::vector<i8>{0, 1, 2, 3, 4}));
    const i8 want[] = {1, 3, 6, 10, 15};
    for (i8 i = 0; i <= 4; ++i) EXPECT_EQ(v(i), want[i]);
}

TEST(VecGenerate, EmptyAndNegativeLengthsAndConversion) {
    int calls = 0;
    auto e = Vec<i4>::generate(0, [&](i8) { return ++calls; });
    auto neg = Vec<i4>::generate(-3, [&](i8) { return ++calls; });
    EXPECT_TRUE(e.empty());
    EXPECT_TRUE(neg.empty());
    EXPECT_EQ(calls, 0);
    // the generator's value is converted to the entry type; the result equals a filled Vec
    auto half = Vec<r8>::generate(4, [](i8 i) { return static_cast<i4>(i) * 2; });
    Vec<r8> want(4);
    for (i8 i = 1; i <= 4; ++i) want(i) = 2.0 * static_cast<r8>(i);
    EXPECT_EQ(half, want);
}
