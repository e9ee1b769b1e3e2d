#include "util/stop.hpp"

#include "util/platform.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <new>

namespace kx {
StopHooks& stop_hooks() {
    static StopHooks h;
    return h;
}

namespace {

std::atomic<int> g_stdout_lost{0};  // the error number of the first write to standard output that failed

}  // namespace

void standard_output_failed(int err) noexcept {
    int none = 0;
    g_stdout_lost.compare_exchange_strong(none, err != 0 ? err : EIO);
}

int flush_standard_output() noexcept {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) standard_output_failed(errno);
    return g_stdout_lost.load();
}

namespace {

// A line of the report on standard output; where standard output cannot take it (closed,
// or a file that cannot be written), on standard error, so that a stop is never silent.
void emit(std::string_view line) {
    (void)flush_standard_output();
    std::clearerr(stdout);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return;
    standard_output_failed(errno);
    std::clearerr(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Descriptors 0, 1 and 2 are held from the start: one the process was started without
// (a shell's ">&-") is opened on /dev/null for reading, so that no file the run opens gets
// its number (the screen's lines would go into it) and a write to it fails, as to a closed
// descriptor.
[[gnu::constructor]] void hold_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int got = ::open("/dev/null", O_RDONLY);
        if (got >= 0 && got != fd) {
            ::dup2(got, fd);
            ::close(got);
        }
    }
}

/// Ends a pending line, prints (when there is something to print), closes the channels
/// (giving up what a fatal stop left unfinished).
void report(std::string_view text, bool print, bool fatal, const StopHooks& hooks) {
    if (auto f = hooks.before_print) f();
    if (print) emit(text);
    (void)flush_standard_output();
    // A channel that fails to close stops in turn: its text is printed as well and the
    // closing goes on with the channels left (a bounded number of rounds).
    if (auto f = fatal && hooks.give_up ? hooks.give_up : hooks.after_print) {
        for (int round = 0; round < 16; ++round) {
            try {
                f();
                break;
            } catch (const StopError& e) {
                if (auto g = hooks.before_print) g();
                if (e.printed()) emit(e.what());
                (void)flush_standard_output();
            }
        }
    }
    (void)flush_standard_output();
}
}  // namespace

void set_stop_hooks(void (*before_print)(), void (*after_print)(), StopHooks& hooks) {
    hooks.before_print = before_print;
    hooks.after_print = after_print;
}

void stop(std::string_view msg) { throw StopError(std::string(msg), 1); }

void stop_lines(std::initializer_list<std::string_view> lines) {
    std::string all;
    bool first = true;
    for (auto l : lines) {
        if (!first) all += '\n';
        all += l;
        first = false;
    }
    throw StopError(std::move(all), 1);
}

void stop_ok(std::string_view msg) { throw StopError(std::string(msg), 0, !msg.empty()); }

void not_yet_implemented(std::string_view routine) {
    stop(std::string(routine) + " not yet implemented");
}

void report_stop(const StopError& e, const StopHooks& hooks) { report(e.what(), e.printed(), e.status() != 0, hooks); }

int run_main(const std::function<int()>& body, const StopHooks& hooks) {
    try {
        try {
            const int status = body();
            if (auto f = hooks.at_end) f();
            return status;
        } catch (const StopError& e) {
            if (e.status() != 0) throw;
            // An orderly stop (help, a version line): reported, then checked as any orderly end.
            report_stop(e, hooks);
            if (auto f = hooks.at_end) f();
            return e.status();
        }
    } catch (const StopError& e) {
        report_stop(e, hooks);
        return e.status();
    } catch (const std::bad_alloc&) {
        report(" ERROR: out of memory", true, true, hooks);
        return 1;
    }
}

int run_main(int argc, char** argv, const std::function<int()>& body) {
    platform::set_args(argc, argv);
    return run_main(body);
}

}  // namespace kx
