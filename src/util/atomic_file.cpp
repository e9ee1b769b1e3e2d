// Files written under a temporary name and renamed when complete.
#include "util/atomic_file.hpp"

#include <sys/stat.h>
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

AtomicPath::AtomicPath(std::string file) : file_(without_trailing_blanks(std::move(file))) {
    target_ = target_of(file_);
    if (!written_in_place(target_)) tmp_ = target_ + ".kx-partial." + std::to_string(::getpid());
}

AtomicPath::~AtomicPath() { discard(); }

std::string AtomicPath::named(std::string msg) const {
    if (tmp_.empty()) return msg;
    for (std::size_t at = msg.find(tmp_); at != std::string::npos; at = msg.find(tmp_, at + file_.size()))
        msg.replace(at, tmp_.size(), file_);
    return msg;
}

void AtomicPath::discard() noexcept {
    if (tmp_.empty()) return;
    try {
        remove_file(tmp_);
    } catch (...) {
    }
}

std::string AtomicPath::place() {
    if (tmp_.empty()) return {};
    if (::rename(tmp_.c_str(), target_.c_str()) != 0) {
        const int err = errno;
        remove_file(tmp_);
        return " ERROR: cannot put file \"" + file_ + "\" in place: " + std::strerror(err);
    }
    tmp_.clear();  // placed: nothing left to remove
    return {};
}

bool same_file(std::string_view a, std::string_view b) {
    const std::string x = without_trailing_blanks(std::string(a)), y = without_trailing_blanks(std::string(b));
    if (x.empty() || y.empty()) return false;
    struct stat sx, sy;
    if (::stat(x.c_str(), &sx) == 0 && ::stat(y.c_str(), &sy) == 0) return sx.st_dev == sy.st_dev && sx.st_ino == sy.st_ino;
    std::error_code ex, ey;
    const fs::path px = fs::weakly_canonical(fs::absolute(fs::path(x), ex), ex);
    const fs::path py = fs::weakly_canonical(fs::absolute(fs::path(y), ey), ey);
    return !ex && !ey && px == py;
}

AtomicFile::AtomicFile(std::string file, OpenOpts opts, int unit) : path_(std::move(file)) {
    opts.status = Status::Replace;
    opts.append = false;
    const int u = unit == NO_UNIT ? new_unit() : unit;
    try {
        const int rc = open(u, path_.path(), opts);
        if (rc == 0) {
            unit_ = u;
            show_name(u, path_.file());
        }
    } catch (const StopError& e) {
        const std::string msg = named(e.what());
        path_.discard();
        stop(msg);
    }
    if (unit_ == NO_UNIT) path_.discard();
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() noexcept {
    const int u = unit_;
    unit_ = NO_UNIT;
    try {
        // A deleting close neither flushes nor reports: nothing of the failure is left.
        if (u != NO_UNIT) close(u, path_.temporary());
    } catch (...) {
    }
    path_.discard();
}

std::string AtomicFile::try_commit() {
    if (unit_ == NO_UNIT) return named("cannot write " + file() + ": the file was not created");
    const int u = unit_;
    unit_ = NO_UNIT;
    try {
        close(u);
    } catch (const StopError& e) {
        path_.discard();
        const std::string msg = named(e.what());
        return msg.empty() ? "write failed: " + file() : msg;
    }
    return path_.place();
}

void AtomicFile::commit() {
    const std::string msg = try_commit();
    if (!msg.empty()) stop(msg);
}

}  // namespace kx::io
