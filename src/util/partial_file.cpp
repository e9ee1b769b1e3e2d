/*
 * Builds a file beside its target and swaps it in with a rename, so readers of the target's name
 * see the old content or the complete new one. unit_ carries the state: a channel while the
 * temporary file is open, NO_UNIT once commit() or discard() has taken it, after which both do
 * nothing.
 */
#include "util/partial_file.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "util/stop.hpp"

namespace kx::io {

namespace {
// Shared by all owners in the process, so two threads writing the same target get different names.
std::atomic<long long> next_temporary{0};
}  // namespace

PartialFile::PartialFile(std::string target, OpenOpts opts) : target_(std::move(target)) {
    for (int attempt = 0; attempt < 100 && unit_ == NO_UNIT; ++attempt) {
        temp_ = target_ + ".kx-partial-" + std::to_string(getpid()) + "-" + std::to_string(++next_temporary);
        if (exists(temp_)) continue;
        int iostat = 0;
        opts.status = Status::New;
        opts.iostat = &iostat;
        const int u = open_new(temp_, opts);
        if (u != NO_UNIT && iostat == 0) unit_ = u;
        // Success leaves here too, as iostat is then 0.
        if (iostat != EEXIST) break;  // anything but a name taken meanwhile will not get better
    }
    if (unit_ == NO_UNIT) temp_.clear();
}

PartialFile::~PartialFile() { discard(); }

bool PartialFile::commit() {
    if (unit_ == NO_UNIT) return false;
    const int u = unit_;
    // Cleared before the close, so that the destructor does not close the channel again if close()
    // throws.
    unit_ = NO_UNIT;
    try {
        close(u);
    } catch (const StopError&) {
        remove_file(temp_);
        return false;
    }
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
        remove_file(temp_);
        return false;
    }
    return true;
}

void PartialFile::discard() noexcept {
    if (unit_ == NO_UNIT) return;
    const int u = unit_;
    unit_ = NO_UNIT;
    try {
        close(u, true);
        remove_file(temp_);
    } catch (...) {
    }
}

}  // namespace kx::io
