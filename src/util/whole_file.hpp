// Channels written whole with an explicit commit: the file appears complete, or not at all.
//
// AtomicFile is a replacing channel of the channel layer (util/io.hpp: its data goes to a
// temporary beside the file, renamed onto the name by the one writer, util/atomic_file.hpp)
// whose owner says when the file is complete; write_file_whole and try_write_file_whole write
// a file in one piece through such a channel.  Nothing here throws from a destructor: an
// AtomicFile that goes away uncommitted (a stop unwinding the stack, say) closes its channel
// without a check and removes the temporary.
// Thread safety: as the channel table (see io.hpp); one AtomicFile belongs to one thread.
#pragma once

#include <string>
#include <utility>

#include "util/io.hpp"
#include "util/stop.hpp"

namespace kx::io {

/// A channel written whole: the file appears at commit(), complete, or not at all.
class AtomicFile {
public:
    /// Opens file on channel unit (NO_UNIT: a number from new_unit()) for a replacing
    /// write (the channel layer's: a temporary beside it), with opts' form, access and
    /// action (its status is always "replace", never appending nor line-flushed).  A
    /// trailing blank of the name is not part of it.  When it cannot be created: with
    /// opts.iostat set, ok() is false and *opts.iostat != 0; otherwise the run stops naming
    /// the file.
    AtomicFile(std::string file, OpenOpts opts, int unit = NO_UNIT);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool ok() const { return unit_ != NO_UNIT; }
    int unit() const { return unit_; }
    /// The file's name (the one the data ends up under).
    const std::string& file() const { return file_; }

    /// Closes the channel (checked) and puts the file in place.  On failure the temporary
    /// is removed, an existing file is left as it was, and the run stops naming the file.
    void commit();
    /// The same, returning the failure's text instead of stopping ("" when the file is in
    /// place).
    std::string try_commit();
    /// Gives up: the channel is closed without a check and the temporary removed.
    void discard() noexcept;
    /// msg as the channel layer's messages name the file (never its temporary): unchanged.
    std::string named(std::string msg) const { return msg; }

private:
    std::string file_;
    int unit_ = NO_UNIT;
};

/// Writes file in one piece: body(unit) writes through the channel, then the file is put
/// in place.  Any failure (opening the temporary, a write, the close, the rename) removes
/// the temporary, keeps an existing file as it was, and stops naming the file.
template <class Body>
void write_file_whole(const std::string& file, OpenOpts opts, Body&& body, int unit = NO_UNIT) {
    opts.iostat = nullptr;
    AtomicFile f(file, opts, unit);
    try {
        body(f.unit());
    } catch (const StopError& e) {
        const std::string msg = f.named(e.what());
        f.discard();
        stop(msg);
    }
    f.commit();
}

/// The same as a status: true when the file is in place; false when it could not be
/// written (then *why, when given, holds the reason and nothing of it is left behind).
/// A stop that body raises is taken as that failure.
template <class Body>
bool try_write_file_whole(const std::string& file, OpenOpts opts, Body&& body, std::string* why = nullptr,
                          int unit = NO_UNIT) {
    int st = 0;
    opts.iostat = &st;
    AtomicFile f(file, opts, unit);
    std::string msg;
    if (!f.ok()) {
        msg = "cannot create " + file;
    } else {
        try {
            body(f.unit());
            msg = f.try_commit();
        } catch (const StopError& e) {
            msg = f.named(e.what());
            f.discard();
        }
    }
    if (why) *why = msg;
    return msg.empty();
}

}  // namespace kx::io
