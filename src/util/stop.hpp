// Fatal stops.
//
// A fatal input or state error writes its text on standard output and ends the run.
// Library code calls kx::stop(); it prints, closes every channel (scratch files are
// deleted, others kept) and throws kx::StopError, which each program's main turns
// into exit status 1 through kx::run_main().  An orderly early end (for example
// "--version") throws with status 0.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kx {

class StopError : public std::runtime_error {
public:
    StopError(std::string msg, int status) : std::runtime_error(std::move(msg)), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

/// Prints msg (verbatim, then a line end) on standard output, flushes, closes all
/// channels and throws StopError(msg, 1).
[[noreturn]] void stop(std::string_view msg);
/// Same, printing each line in turn.
[[noreturn]] void stop_lines(std::initializer_list<std::string_view> lines);
/// Ends the run normally (status 0) after closing all channels; prints msg if not empty.
[[noreturn]] void stop_ok(std::string_view msg = {});
/// Stop for a routine that is declared but not built: "<name> not yet implemented".
[[noreturn]] void not_yet_implemented(std::string_view routine);

/// Hooks installed by the channel layer: before_print ends a pending non-advancing
/// line on standard output; after_print closes every channel.  Either may be null.
void set_stop_hooks(void (*before_print)(), void (*after_print)());

/// Runs body() and maps StopError to its status, std::bad_alloc to a message and 1.
int run_main(const std::function<int()>& body);
/// Same, first storing the command line for the argument queries (kx::platform).
int run_main(int argc, char** argv, const std::function<int()>& body);

}  // namespace kx
