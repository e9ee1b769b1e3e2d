// Temporary files removed when the process is ended by a signal.
//
// A run ended by SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE (a reader of its output that
// went away) or SIGABRT (an exception no one caught, which ends the run through abort())
// removes the temporary files it made (the half-written files of util/atomic_file, which the
// channel layer's replacing writes use too, and its scratch files), then ends by that same
// signal, so a shell sees the conventional status 128 + n.
//
// The handler is installed once, when the first slot is claimed, and only for a signal whose
// action is then the default: a signal ignored at start (nohup's SIGHUP, an ignored SIGPIPE,
// whose writes then fail with EPIPE) stays ignored, and a handler someone else set is left
// alone.  It is async-signal-safe: the registry is a fixed table of slots changed with atomic
// operations, and the handler only looks at files and unlinks them (no allocation, no lock).
// A process made by fork() without exec() never removes its parent's files.  When every slot
// is taken a file is simply not registered (a signal then leaves it behind).
//
// A slot lives through these states:
//
//   Free --claim_temporary--> Pending --temporary_made--> Live --unregister--> Free
//                                \--unregister (the file was not made)--> Free
//
// A file is claimed before it is created, under its final name, and made Live with its
// device and inode once the exclusive create succeeded.  The handler removes a Live file
// only when the name still holds that same file (a file someone put there after ours went
// is never removed), and never touches a Pending name: the create may have failed because
// the name was someone else's.  Instead it waits until the slot leaves Pending, which its
// creator does within one open() call (the creator holds the signals off its own thread
// meanwhile, ExitSignalHold, so the handler can only be running on another thread).  A
// create begun after the handler started finds the process ending and is not made.  So
// whatever thread takes the signal, a file created is removed and a file not created by
// this process is left alone.  What remains: a create that takes longer than the handler
// waits (kPendingWaitSeconds, as on a hung network folder) leaves its file, and a file
// planted at a temporary's name in the instant between the handler's look and its unlink
// would be removed; the names hold 12 random letters and digits, so such a file can only
// come from someone who read the folder at that instant.
//
// Thread safety: claiming, marking and unregistering may be done from any thread.
#pragma once

#include <signal.h>

#include <string>

#include "util/run_files.hpp"

namespace kx::io {

/// Claims a slot for a file this process is about to create under path (not there yet: the
/// handler leaves it alone until temporary_made).  Returns the slot, or -1 when none could
/// be claimed; -2 when the process is ending by a signal (then make no file).
int claim_temporary(const std::string& path) noexcept;
/// The file of slot was created: from now on it is removed should a signal end the process
/// while the name holds that file (id, as the create made it).  No effect for a negative slot.
void temporary_made(int slot, const FileId& id) noexcept;
/// Forgets a slot (no effect for a negative one).  Call it after the file is removed or
/// renamed, or when it was not made.
void unregister_temporary(int slot) noexcept;
/// When the handler of an ending signal is at work (on another thread), waits for the end of
/// the process (at most half a minute), so that a failure the handler caused (a temporary
/// it removed, a create it refused) is not reported, nor ends the process, first.  Returns
/// at once otherwise.
void wait_if_ending() noexcept;

/// Holds the ending signals (those above) off the calling thread while it lives, so that a
/// file is never left between its create and its slot's update by a signal taken on this
/// thread; the signals held are delivered when it goes away.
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
