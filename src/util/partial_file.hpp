// A file written under a temporary name and put in place only when it is complete.
//
// The temporary file sits beside the target ("<target>.kx-partial-<pid>-<n>"), is opened
// as a new file (never an existing one) on a free channel, and receives every write.
// commit() closes it, checking the last flush and the close, and renames it over the
// target.  A file that is not committed is closed and removed when the owner goes (the
// destructor never throws), so a failed write leaves neither a partial file nor a
// damaged old file of the target's name.
//
// Writes go through the channel layer as usual: a failing write stops (throws
// kx::StopError); a caller that returns a status catches it and lets the owner go.
// Thread safety: one owner belongs to one thread.
#pragma once

#include <string>

#include "util/io.hpp"

namespace kx::io {

class PartialFile {
public:
    /// Opens the temporary file for target with opts (its status is set to New here);
    /// ok() tells whether that worked.
    PartialFile(std::string target, OpenOpts opts = {});
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    bool ok() const { return unit_ != NO_UNIT; }
    /// The channel of the temporary file (NO_UNIT when it did not open).
    int unit() const { return unit_; }
    const std::string& target() const { return target_; }
    const std::string& temporary() const { return temp_; }
    /// Closes the temporary file and renames it to the target; false (and the temporary
    /// file removed, the target untouched) when the close or the rename failed.
    bool commit();
    /// Closes and removes the temporary file (no effect after commit).
    void discard() noexcept;

private:
    std::string target_, temp_;
    int unit_ = NO_UNIT;
};

}  // namespace kx::io
