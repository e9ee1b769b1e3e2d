/*
 * Checks how a thread count is chosen from the amount of work and a rule, and how a scoped cap
 * lowers the OpenMP maximum. The tests fix that maximum first, so the expected counts do not
 * depend on the machine. One test opens a real parallel region to see what a count of one means to
 * OpenMP.
 */
#include <gtest/gtest.h>

#include <omp.h>

#include "util/threads.hpp"

using namespace kx;

namespace {
// Runs the body with the OpenMP maximum set to n, then restores it.
template <class F>
void with_max_threads(int n, F body) {
    const int saved = omp_get_max_threads();
    omp_set_num_threads(n);
    body();
    omp_set_num_threads(saved);
}
}  // namespace

TEST(ThreadsFor, SerialBelowTheLimitThenTheMaximumCappedByShares) {
    with_max_threads(4, [] {
        struct Case { i8 work; ThreadRule rule; int want; };
        // The default rule turns parallel at 32768. With 100 per thread, work of 250 gives 250 /
        // 100 = 2 threads, and 1000 would give 10 but is held to the maximum of 4. The shifted
        // value needs more than 32 bits.
        for (const Case& c : {Case{0, {}, 1}, Case{32767, {}, 1}, Case{32768, {}, 4}, Case{i8{1} << 40, {}, 4},
                              Case{99, {100, 0}, 1}, Case{100, {100, 0}, 4}, Case{250, {100, 100}, 2},
                              Case{100, {100, 100}, 1}, Case{1000, {100, 100}, 4}, Case{5, {0, 0}, 4}}) {
            EXPECT_EQ(threads_for(c.work, c.rule), c.want) << c.work << " " << c.rule.serial_below << " " << c.rule.per_thread;
        }
    });
}

TEST(ThreadsFor, AnAskedCountTakesThePlaceOfTheMaximum) {
    with_max_threads(4, [] {
        struct Case { i8 work; ThreadRule rule; int want; };
        // An asked count may exceed the maximum, as 6 does over 4, while zero or a negative count
        // means none was asked. The serial limit still comes first: 9 is below 10 and gives 1.
        // Shares still bind: 1000 / 100 = 10 holds down a request for 16.
        for (const Case& c : {Case{5, {0, 0, 2}, 2}, Case{5, {0, 0, 6}, 6}, Case{5, {0, 0, 1}, 1},
                              Case{5, {0, 0, 0}, 4}, Case{5, {0, 0, -3}, 4}, Case{9, {10, 0, 6}, 1},
                              Case{250, {100, 100, 8}, 2}, Case{1000, {100, 100, 3}, 3}, Case{1000, {100, 100, 16}, 10}}) {
            EXPECT_EQ(threads_for(c.work, c.rule), c.want)
                << c.work << " " << c.rule.serial_below << " " << c.rule.per_thread << " " << c.rule.cap;
        }
    });
}

TEST(ThreadsFor, ATeamOfOneIsNotAnActiveRegion) {
    with_max_threads(3, [] {
        // Both start at values the checks reject, so the region must have run and set them.
        bool active = true;
        int team = 0;
#pragma omp parallel num_threads(threads_for(10))
        {
#pragma omp master
            {
                active = omp_in_parallel() != 0;
                team = omp_get_num_threads();
            }
        }
        EXPECT_FALSE(active);
        EXPECT_EQ(team, 1);
    });
}

TEST(ThreadCap, LowersForItsLifetimeOnly) {
    with_max_threads(4, [] {
        {
            // The inner block ends the cap's lifetime, and the maximum must be back at 4 right
            // after it.
            ThreadCap cap(1);
            EXPECT_EQ(omp_get_max_threads(), 1);
        }
        EXPECT_EQ(omp_get_max_threads(), 4);
        {
            ThreadCap cap(8);  // never raises
            EXPECT_EQ(omp_get_max_threads(), 4);
        }
        EXPECT_EQ(omp_get_max_threads(), 4);
    });
}
