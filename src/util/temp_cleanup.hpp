// Temporary files removed when the process is ended by a signal.
//
// A run stopped by SIGINT, SIGTERM or SIGHUP removes the temporary files it made (the
// half-written files of util/atomic_file, the scratch files of the channel layer), then
// ends by that same signal, so a shell sees the conventional status 128 + n.  Files are
// registered while they exist and unregistered once they are gone or renamed.
//
// The handler is installed once, when the first file is registered, and only for a signal
// whose action is then the default: a signal ignored at start (nohup) stays ignored, and a
// handler someone else set is left alone.  It is async-signal-safe: the registry is a
// fixed table of slots claimed with atomic operations, and the handler only unlinks the
// names (no allocation, no lock).  A process made by fork() without exec() never removes
// its parent's files.  When every slot is taken a file is simply not registered (a signal
// then leaves it behind, as before).
//
// Thread safety: registering and unregistering may be done from any thread.
#pragma once

#include <signal.h>

#include <string>

namespace kx::io {

/// Registers path, a file this process has just made, for removal should a signal end the
/// process.  Returns the slot to unregister it by, or -1 when it could not be registered.
int register_temporary(const std::string& path) noexcept;
/// Forgets a slot (no effect for -1).  Call it after the file is removed or renamed.
void unregister_temporary(int slot) noexcept;

/// Holds SIGINT, SIGTERM and SIGHUP off the calling thread while it lives, so that a file
/// made and then registered is never left between the two steps by a signal; the signals
/// held are delivered when it goes away.
class ExitSignalHold {
public:
    ExitSignalHold() noexcept;
    ~ExitSignalHold();
    ExitSignalHold(const ExitSignalHold&) = delete;
    ExitSignalHold& operator=(const ExitSignalHold&) = delete;

private:
    sigset_t old_;
};

}  // namespace kx::io
