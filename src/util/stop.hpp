// Fatal stops.
//
// A fatal input or state error ends the run with a text on standard output.  Library
// code calls kx::stop(), which throws kx::StopError carrying the text; nothing is
// printed or closed at the point of the throw, so a caller that can recover may catch
// it.  The top-level catcher (kx::run_main, or a test helper) calls kx::report_stop():
// it ends a pending line on standard output, prints the text, closes every channel
// (scratch files are deleted, others kept; at a fatal stop a file still being written whole
// is given up, its earlier content kept, see util/io.hpp) and maps the stop to its exit
// status (1; an orderly early end such as "--version" throws with status 0).
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kx {

class StopError : public std::runtime_error {
public:
    /// text: what is printed (lines joined by line ends); printed: false for a silent end.
    StopError(std::string text, int status, bool printed = true)
        : std::runtime_error(std::move(text)), status_(status), printed_(printed) {}
    int status() const { return status_; }
    /// Whether the report prints the text (a line end follows it).
    bool printed() const { return printed_; }

private:
    int status_;
    bool printed_;
};

/// Throws StopError(msg, 1); the report prints msg verbatim, then a line end.
[[noreturn]] void stop(std::string_view msg);
/// Same, the report printing each line in turn.
[[noreturn]] void stop_lines(std::initializer_list<std::string_view> lines);
/// Ends the run normally (status 0); the report prints msg if it is not empty.
[[noreturn]] void stop_ok(std::string_view msg = {});
/// Stop for a routine that is declared but not built: "<name> not yet implemented".
[[noreturn]] void not_yet_implemented(std::string_view routine);

/// Flushes standard output.  0 when everything written to it so far reached it; else the
/// error number of its first write that failed (kept from then on: what was written there is
/// lost, and a later flush that finds only the stream's error mark still gives the system's
/// reason).  Every flush of standard output goes through here.
int flush_standard_output() noexcept;
/// Notes that a write to standard output failed with err (the first such number is kept).
void standard_output_failed(int err) noexcept;

/// Hooks of a stop report, installed by the channel layer: before_print ends a pending
/// non-advancing line on standard output; after_print closes every channel; give_up,
/// called instead of after_print at a fatal stop (status not 0, or out of memory), closes
/// every channel giving up the files not yet written whole.  Any may be null (a null
/// give_up: after_print serves).
struct StopHooks {
    void (*before_print)() = nullptr;
    void (*after_print)() = nullptr;
    void (*give_up)() = nullptr;
    /// At the orderly end of run_main's body: what it wrote to standard output is flushed,
    /// checked (a write that failed there stops, so that it is not taken for a success).
    void (*at_end)() = nullptr;
};
/// The process default hooks (those the channel layer installs).
StopHooks& stop_hooks();

/// What a top-level catcher does with a stop: ends a pending line on standard output,
/// prints the text (when e.printed()), flushes and closes every channel.
void report_stop(const StopError& e, const StopHooks& hooks);
inline void report_stop(const StopError& e) { report_stop(e, stop_hooks()); }

void set_stop_hooks(void (*before_print)(), void (*after_print)(), StopHooks& hooks);
inline void set_stop_hooks(void (*before_print)(), void (*after_print)()) {
    set_stop_hooks(before_print, after_print, stop_hooks());
}

/// Runs body() and maps StopError (after report_stop with hooks) to its status,
/// std::bad_alloc to a message and 1.  Every orderly end is checked by hooks.at_end: when
/// body() returns, before its status is taken, and after the report of an orderly stop (status
/// 0: help, a version line); a stop of at_end is reported as any other and gives its status.
int run_main(const std::function<int()>& body, const StopHooks& hooks);
inline int run_main(const std::function<int()>& body) { return run_main(body, stop_hooks()); }
/// Same, first storing the command line for the argument queries (kx::platform).
int run_main(int argc, char** argv, const std::function<int()>& body);

}  // namespace kx
