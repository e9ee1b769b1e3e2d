// Timers A and B of the genomic module (one stopwatch shared with the APY and A22 code) and
// the default seeds of the xorshift generators.
#include <gtest/gtest.h>

#include <cstdint>

#include "genomic/grm/fixtures/grm_test_util.hpp"
#include "util/clock.hpp"

using namespace kx;
using namespace kx::grm;

namespace {

TEST(GenomicTimers, StartReadRestartAndKeys) {
    params::parameter_data pd;
    genomic_context cx(pd);
    gtimer_start("sta", cx);
    r8 s = -1;
    EXPECT_LT(gtimer_elapsed("sto", &s, cx), 1.0);
    EXPECT_GE(s, 0.0);
    // A start 1500 ticks (1.5 s) back: the reading measures from it, and keeps it.
    cx.stopwatch.start_count = clk::tick_count() - 1500;
    const std::int32_t start = cx.stopwatch.start_count;
    EXPECT_GE(gtimer_elapsed("stop", nullptr, cx), 1.5);
    EXPECT_LT(gtimer_elapsed("stop", nullptr, cx), 30.0);
    EXPECT_EQ(cx.stopwatch.start_count, start);
    // Another key leaves a started timer alone; "beg" restarts it and gives 0.
    gtimer_start("xyz", cx);
    EXPECT_EQ(cx.stopwatch.start_count, start);
    s = -1;
    EXPECT_EQ(gtimer_elapsed("beginning", &s, cx), 0.0);
    EXPECT_EQ(s, 0.0);
    EXPECT_NE(cx.stopwatch.start_count, start);
    // Timer B is its own.
    cx.setup_stopwatch.start_count = 77;
    gtimer_start("start", cx);
    EXPECT_EQ(cx.setup_stopwatch.start_count, 77);
    gtimer2_start("start", cx);
    EXPECT_NE(cx.setup_stopwatch.start_count, 77);
    EXPECT_LT(gtimer2_elapsed("stop", nullptr, cx), 1.0);
}

TEST(GenomicTimers, AFreshTimerReadsNearZero) {
    params::parameter_data pd;
    genomic_context cx(pd);
    EXPECT_LT(gtimer_elapsed("stop", nullptr, cx), 1.0);
    EXPECT_NE(cx.stopwatch.start_count, 0);
}

TEST(GenomicTimers, OneWrapOfTheCounter) {
    const std::int32_t max = 2147483647;
    EXPECT_DOUBLE_EQ(clk::stopwatch_seconds(max - 10, 5, 1000, max), 15.0 / 1000.0);
    EXPECT_DOUBLE_EQ(clk::stopwatch_seconds(100, 2100, 1000, max), 2.0);
}

TEST(GenomicTimers, TheApyAndA22CodeUseTheContextsStopwatch) {
    params::parameter_data pd;
    genomic_context cx(pd);
    cx.stopwatch.start_count = 1;
    apy::apy_timer_start("start", cx.stopwatch);
    const std::int32_t after_apy = cx.stopwatch.start_count;
    EXPECT_NE(after_apy, 1);
    cx.stopwatch.start_count = clk::tick_count() - 2000;
    EXPECT_GE(a22::a22_timer("stop", cx.stopwatch), 2.0);
    r8 s = 0;
    apy::apy_timer_stop("stop", &s, cx.stopwatch);
    EXPECT_GE(s, 2.0);
    EXPECT_GE(gtimer_elapsed("stop", nullptr, cx), 2.0);
}

TEST(XorshiftSeeds, PublishedDefaults) {
    i4 s = 0;
    xorshift32_seed(s);
    EXPECT_EQ(static_cast<std::uint32_t>(s), 2463534242u);
    i4 x = 0, y = 0, z = 0, w = 0;
    xorshift128_seeds(x, y, z, w);
    EXPECT_EQ(x, 123456789);
    EXPECT_EQ(y, 362436069);
    EXPECT_EQ(z, 521288629);
    EXPECT_EQ(w, 88675123);
}

}  // namespace
