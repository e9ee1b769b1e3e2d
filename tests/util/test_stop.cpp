/*
 * Runs bodies through run_main and checks what a stop leaves behind: the text on standard output,
 * the returned status and the hooks called. The early tests capture output inside the test
 * process. The last one forks, because it replaces descriptors 1 and 2 and needs the exit status
 * of a real process. There the parent waits for the child before it reads the child's standard
 * error from a file.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/kx_test.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"

TEST(Stop, PrintsMessageAndMapsToStatusOne) {
    testing::internal::CaptureStdout();
    // The explicit int return type is needed: the lambda has no return statement, so its type
    // would otherwise be deduced as void.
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
// At namespace scope the two hook lambdas can count without capturing anything.
int g_before = 0, g_after = 0;
}  // namespace

TEST(Stop, ReportUsesThePassedHooksOnly) {
    kx::StopHooks own;
    kx::set_stop_hooks([] { ++g_before; }, [] { ++g_after; }, own);
    // Read before the run, so that the last two checks show run_main with its own hooks left the
    // shared ones as they were.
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

// Every orderly end checks that what it wrote to standard output got there: a program's help
// or version line sent to a full disk or a closed descriptor ends with status 1 and the
// system's reason on standard error, however the text was written and flushed.
class StopEnd : public kx::test::ScratchDir {};

TEST_F(StopEnd, AnOrderlyEndWhoseOutputIsLostFailsWithTheSystemsReason) {
    struct Body {
        const char* what;
        int (*run)();
    };
    // Four ways to reach an orderly end, each run against both outputs below, which makes eight
    // children.
    const Body bodies[] = {
        {"lines, then the body returns", [] { kx::io::write_text(kx::io::STDOUT, "a version line"); return 0; }},
        {"lines flushed on the way, then the body returns", [] {
             kx::io::write_text(kx::io::STDOUT, "a version line");
             (void)kx::flush_standard_output();  // the failure met here, its reason kept for the end
             return 0;
         }},
        {"lines, then an orderly stop", []() -> int {
             kx::io::write_text(kx::io::STDOUT, "help text");
             kx::stop_ok();
         }},
        {"an orderly stop with its own text", []() -> int { kx::stop_ok("Program stops by request."); }},
    };
    const struct {
        const char* what;
        int flags;  // how descriptor 1 is opened: /dev/full for writing, or read only (a closed descriptor as held)
        const char* reason;
    } outs[] = {
        {"a full disk", O_WRONLY, "No space left on device"},
        {"closed", O_RDONLY, "Bad file descriptor"},
    };
    for (const Body& b : bodies) {
        for (const auto& out : outs) {
            SCOPED_TRACE(std::string(b.what) + ", standard output " + out.what);
            // Text still buffered at the fork would be copied into the child and could be written
            // a second time from there.
            std::fflush(stdout);
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                // Writing to /dev/full fails for lack of space. Writing to a descriptor opened
                // read only fails as a bad descriptor, the same error a closed one gives.
                const int to = ::open(out.flags == O_WRONLY ? "/dev/full" : "/dev/null", out.flags);
                const int err = ::open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
                // Status 3 keeps a failed setup apart from the expected status 1. The child leaves
                // by _exit so that it never returns into the test runner.
                if (to < 0 || err < 0 || ::dup2(to, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(3);
                ::_exit(kx::run_main(b.run));
            }
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            // The exit status has a meaning only after a normal exit, not after death by a signal.
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 1);
            const std::string err = kx::test::slurp("err.txt");
            // Takes the last line with its newline: the search starts before the final newline, so
            // "a\nb\n" gives "b\n". With a single line rfind returns npos, and npos + 1 wraps to
            // 0, which keeps the whole text.
            const std::string last = err.substr(err.rfind('\n', err.size() - 2) + 1);
            EXPECT_EQ(last, std::string(" ERROR: write failed on channel 6 (standard output): ") + out.reason + "\n");
        }
    }
}
