// Files written whole or not at all.
//
// A writer that replaces a file writes a temporary file beside it (same folder, so the
// last step is a rename on one file system), checks every write and the close, and only
// then renames the temporary onto the file's name.  Until then an existing file of that
// name keeps its content; on any failure the temporary is removed.  A name that is a
// symbolic link is written through (the link's target is replaced); a name that is not
// a regular file (a device, a pipe) is written in place, with the same checks.
//
// Messages: a failing write, close or rename stops (or reports, in the status forms) with
// the channel layer's text, naming the file, not the temporary.  Nothing here throws
// from a destructor: an AtomicFile that goes away uncommitted (a stop unwinding the
// stack, say) closes its channel without a check and removes the temporary.
// Thread safety: as the channel table (see io.hpp); one AtomicFile belongs to one thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "util/io.hpp"
#include "util/stop.hpp"

namespace kx::io {

/// The naming half of a whole-file write, for a writer that opens the file itself (a
/// compressed stream, say): path() is where to write (the temporary, or the file itself
/// when it is written in place), place() puts it where it belongs.  A path never placed
/// is removed when the object goes away.
class AtomicPath {
public:
    /// A trailing blank of file is not part of the name.
    explicit AtomicPath(std::string file);
    ~AtomicPath();
    AtomicPath(const AtomicPath&) = delete;
    AtomicPath& operator=(const AtomicPath&) = delete;

    /// The file's name (the one the data ends up under).
    const std::string& file() const { return file_; }
    /// Where the data is written until it is placed.
    const std::string& path() const { return tmp_.empty() ? target_ : tmp_; }
    /// True while the data goes to a temporary not yet placed (false for a file written
    /// in place).
    bool temporary() const { return !tmp_.empty(); }
    /// Renames the temporary onto the file (nothing to do when written in place): "" when
    /// the file is in place, otherwise the failure's text naming the file (the temporary
    /// is then removed and an existing file keeps its content).
    std::string place();
    /// Gives up: the temporary is removed (a file written in place stays as written).
    void discard() noexcept;
    /// msg with the temporary's name replaced by the file's.
    std::string named(std::string msg) const;

private:
    std::string file_;    // the name the caller gave (without a trailing blank)
    std::string target_;  // where the data goes: the file, or a link's target
    std::string tmp_;     // the temporary ("" when written in place)
};

/// True when a and b name one file: the same device and inode where both exist (links
/// followed), otherwise the same absolute path after resolving "." and "..".  Trailing
/// blanks are not part of the names.
bool same_file(std::string_view a, std::string_view b);

class AtomicFile {
public:
    /// Creates the temporary of file on channel unit (NO_UNIT: a number from new_unit()),
    /// with opts' form, access and action (its status is always "replace").  A trailing
    /// blank of the name is not part of it.  When it cannot be created: with opts.iostat
    /// set, ok() is false and *opts.iostat != 0; otherwise the run stops naming the file.
    AtomicFile(std::string file, OpenOpts opts, int unit = NO_UNIT);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool ok() const { return unit_ != NO_UNIT; }
    int unit() const { return unit_; }
    /// The file's name (the one the data ends up under).
    const std::string& file() const { return path_.file(); }

    /// Closes the channel (checked) and puts the file in place.  On failure the temporary
    /// is removed, an existing file is left as it was, and the run stops naming the file.
    void commit();
    /// The same, returning the failure's text instead of stopping ("" when the file is in
    /// place).
    std::string try_commit();
    /// Gives up: the channel is closed without a check and the temporary removed.
    void discard() noexcept;
    /// msg with the temporary's name replaced by the file's.
    std::string named(std::string msg) const { return path_.named(std::move(msg)); }

private:
    AtomicPath path_;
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
