// Files written under a temporary name and renamed when complete.
#include "util/atomic_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace kx::io {

namespace {

namespace fs = std::filesystem;

std::string without_trailing_blanks(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Where the data of file goes: a symbolic link is followed to its target.
std::string target_of(const std::string& file) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(file, ec))) return file;
    const fs::path t = fs::weakly_canonical(fs::path(file), ec);
    return ec ? file : t.string();
}

// An existing name that is not a regular file (a device, a pipe) cannot be replaced by a
// rename: it is written in place.
bool written_in_place(const std::string& target) {
    std::error_code ec;
    const fs::file_status s = fs::status(target, ec);
    return !ec && fs::exists(s) && !fs::is_regular_file(s);
}

}  // namespace

AtomicFile::AtomicFile(std::string file, OpenOpts opts, int unit) : file_(without_trailing_blanks(std::move(file))) {
    target_ = target_of(file_);
    if (!written_in_place(target_)) tmp_ = target_ + ".kx-partial." + std::to_string(::getpid());
    opts.status = Status::Replace;
    opts.append = false;
    const std::string name = tmp_.empty() ? target_ : tmp_;
    const int u = unit == NO_UNIT ? new_unit() : unit;
    try {
        const int rc = open(u, name, opts);
        if (rc == 0) unit_ = u;
    } catch (const StopError& e) {
        if (!tmp_.empty()) remove_file(tmp_);
        stop(named(e.what()));
    }
    if (unit_ == NO_UNIT && !tmp_.empty()) remove_file(tmp_);
}

AtomicFile::~AtomicFile() { discard(); }

std::string AtomicFile::named(std::string msg) const {
    if (tmp_.empty()) return msg;
    for (std::size_t at = msg.find(tmp_); at != std::string::npos; at = msg.find(tmp_, at + file_.size()))
        msg.replace(at, tmp_.size(), file_);
    return msg;
}

void AtomicFile::discard() noexcept {
    const int u = unit_;
    unit_ = NO_UNIT;
    try {
        // A deleting close neither flushes nor reports: nothing of the failure is left.
        if (u != NO_UNIT) close(u, !tmp_.empty());
    } catch (...) {
    }
    if (!tmp_.empty()) remove_file(tmp_);
}

std::string AtomicFile::try_commit() {
    if (unit_ == NO_UNIT) return named("cannot write " + file_ + ": the file was not created");
    const int u = unit_;
    unit_ = NO_UNIT;
    try {
        close(u);
    } catch (const StopError& e) {
        if (!tmp_.empty()) remove_file(tmp_);
        const std::string msg = named(e.what());
        return msg.empty() ? "write failed: " + file_ : msg;
    }
    if (tmp_.empty()) return {};
    if (::rename(tmp_.c_str(), target_.c_str()) != 0) {
        const int err = errno;
        remove_file(tmp_);
        return " ERROR: cannot put file \"" + file_ + "\" in place: " + std::strerror(err);
    }
    return {};
}

void AtomicFile::commit() {
    const std::string msg = try_commit();
    if (!msg.empty()) stop(msg);
}

}  // namespace kx::io
