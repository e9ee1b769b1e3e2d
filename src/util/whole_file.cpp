// Channels written whole with an explicit commit.
#include "util/whole_file.hpp"

#include "util/text.hpp"

namespace kx::io {

AtomicFile::AtomicFile(std::string file, OpenOpts opts, int unit) : file_(std::string(text::trim(file))) {
    opts.status = Status::Replace;
    opts.append = false;
    opts.line_flush = false;
    opts.in_place = false;
    const int u = unit == NO_UNIT ? new_unit() : unit;
    // After a failed open unit_ stays NO_UNIT, so ok() is false and the destructor has nothing to
    // discard.
    if (open(u, file_, opts) == 0) unit_ = u;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() noexcept {
    const int u = std::exchange(unit_, NO_UNIT);
    if (u != NO_UNIT) io::discard(u);
}

std::string AtomicFile::try_commit() {
    if (unit_ == NO_UNIT) return "cannot write " + file() + ": the file was not created";
    // Emptied before the close, so that the destructor does not discard a channel already passed
    // to close().
    const int u = std::exchange(unit_, NO_UNIT);
    try {
        close(u);
    } catch (const StopError& e) {
        const std::string msg = e.what();
        // An empty result means success to commit() and try_write_file_whole, so a stop without
        // text gets a message here.
        return msg.empty() ? "write failed: " + file() : msg;
    }
    return {};
}

void AtomicFile::commit() {
    const std::string msg = try_commit();
    if (!msg.empty()) stop(msg);
}

}  // namespace kx::io
