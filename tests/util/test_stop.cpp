#include <gtest/gtest.h>

#include "util/stop.hpp"
#include "common/kx_test.hpp"

TEST(Stop, PrintsMessageAndMapsToStatusOne) {
    testing::internal::CaptureStdout();
    int rc = kx::run_main([] () -> int { kx::stop(" ERROR: bad input"); });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " ERROR: bad input\n");
    EXPECT_EQ(rc, 1);
}

TEST(Stop, OrderlyEndIsStatusZero) {
    testing::internal::CaptureStdout();
    int rc = kx::run_main([] () -> int { kx::stop_ok("KALDERIX 1.0"); });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "KALDERIX 1.0\n");
    EXPECT_EQ(rc, 0);
}

TEST(Stop, NotYetImplementedNamesRoutine) {
    const kx::test::Run r = kx::test::run_captured([] { kx::not_yet_implemented("solve_foo"); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.stop, "solve_foo not yet implemented");
    EXPECT_EQ(r.status, 1);
}

namespace {
int g_before = 0, g_after = 0;
}  // namespace

TEST(Stop, ReportUsesThePassedHooksOnly) {
    kx::StopHooks own;
    kx::set_stop_hooks([] { ++g_before; }, [] { ++g_after; }, own);
    const kx::StopHooks before = kx::stop_hooks();
    testing::internal::CaptureStdout();
    const int rc = kx::run_main([]() -> int { kx::stop("own hooks"); }, own);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "own hooks\n");
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(g_before, 1);
    EXPECT_EQ(g_after, 1);
    EXPECT_EQ(kx::stop_hooks().before_print, before.before_print);
    EXPECT_EQ(kx::stop_hooks().after_print, before.after_print);
}
