// Files written under a temporary name and renamed when complete.
#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "util/temp_cleanup.hpp"

namespace kx::io {

namespace {

namespace fs = std::filesystem;

constexpr int kMaxLinks = 40;           // links followed in one chain, as the system does
constexpr std::size_t kRandomPart = 12;  // letters and digits of a temporary's name
constexpr std::string_view kMarker = ".kx-partial.";

std::string without_trailing_blanks(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Where the data of a file goes, or why it cannot go anywhere.
struct Where {
    std::string target;   // the name to write: the file, or the last target of its links
    bool in_place = false;
    int err = 0;          // nonzero: no output (why says what)
    std::string why;
};

Where at(std::string target, bool in_place = false) {
    Where w;
    w.target = std::move(target);
    w.in_place = in_place;
    return w;
}

Where failed(int err, std::string why = {}) {
    Where w;
    w.err = err;
    w.why = why.empty() ? std::string(std::strerror(err)) : std::move(why);
    return w;
}

// A name that the system opens as it is (links followed, the magic links of /dev/stdout
// included) and that is not a regular file is written in place under that name.  Otherwise
// its chain of links is followed one link at a time to the file to replace or, when the
// chain dangles, to create.
Where where_of(const std::string& file) {
    if (file.empty()) return failed(ENOENT);
    struct stat st;
    if (::stat(file.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return failed(EISDIR, "it is a directory");
        if (!S_ISREG(st.st_mode)) return at(file, true);
    } else if (errno == ELOOP) {
        return failed(ELOOP);
    }
    std::string p = file;
    for (int links = 0;; ++links) {
        struct stat ls;
        if (::lstat(p.c_str(), &ls) != 0 || !S_ISLNK(ls.st_mode)) return at(p);
        if (links == kMaxLinks) return failed(ELOOP);
        std::error_code ec;
        const fs::path t = fs::read_symlink(p, ec);
        if (ec) return failed(ec.value());
        // Joined, not normalised: "a/../b" through a linked folder "a" is the system's to resolve.
        p = t.is_absolute() ? t.string() : (fs::path(p).parent_path() / t).string();
    }
}

// Random letters and digits: from the system's random source; should it fail, from the
// clock, the process and a count (the name is then guessable, but still created new).
std::string random_part() {
    unsigned char b[kRandomPart];
    std::size_t got = 0;
    while (got < sizeof b) {
        const ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            break;
        }
    }
    if (got < sizeof b) {
        const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            got = 0;
            while (got < sizeof b) {
                const ssize_t n = ::read(fd, b + got, sizeof b - got);
                if (n <= 0 && !(n < 0 && errno == EINTR)) break;
                if (n > 0) got += static_cast<std::size_t>(n);
            }
            ::close(fd);
        }
    }
    if (got < sizeof b) {
        static std::atomic<unsigned long long> count{0};
        unsigned long long x = static_cast<unsigned long long>(
                                   std::chrono::steady_clock::now().time_since_epoch().count()) ^
                               (static_cast<unsigned long long>(::getpid()) << 32) ^ ++count;
        for (unsigned char& c : b) {  // splitmix64 steps
            x += 0x9E3779B97F4A7C15ull;
            unsigned long long z = x;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            c = static_cast<unsigned char>(z ^ (z >> 31));
        }
    }
    static constexpr std::string_view digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string r;
    for (const unsigned char c : b) r.push_back(digits[c % digits.size()]);
    return r;
}

// The longest file name of the folder (pathconf, else 255).
std::size_t name_max(const std::string& dir) {
    const long n = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
    return n > 0 ? static_cast<std::size_t>(n) : 255;
}

}  // namespace

AtomicPath::AtomicPath(std::string file) : file_(without_trailing_blanks(std::move(file))) {
    Where w = where_of(file_);
    target_ = w.target.empty() ? file_ : w.target;
    if (w.err == 0 && w.in_place) {
        do {
            fd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) {
            w = failed(errno);
        } else {
            struct stat st;
            if (::fstat(fd_, &st) == 0 && !S_ISREG(st.st_mode)) return;
            // Made a regular file since it was looked at: replaced through a temporary after all.
            ::close(fd_);
            fd_ = -1;
            w = where_of(file_);
            target_ = w.target.empty() ? file_ : w.target;
        }
    }
    if (w.err != 0) {
        err_ = w.err;
        why_ = std::move(w.why);
        return;
    }
    // The temporary, beside the target: its part of the target's name cut (never inside
    // a UTF-8 character) so that the whole stays within the folder's limit.
    const std::size_t slash = target_.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
    const std::string base = target_.substr(dir.size());
    const std::size_t limit = name_max(dir);
    if (base.size() > limit) {
        err_ = ENAMETOOLONG;
        why_ = std::strerror(err_);
        return;
    }
    const std::size_t suffix = kMarker.size() + kRandomPart;
    std::size_t keep = std::min(base.size(), limit > suffix ? limit - suffix : 0);
    while (keep > 0 && keep < base.size() && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
    const std::string stem = dir + base.substr(0, keep) + std::string(kMarker);
    ExitSignalHold hold;  // made and registered in one step
    for (int tries = 0; tries < 100; ++tries) {
        std::string name = stem + random_part();
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST || errno == EINTR) continue;
            err_ = errno;
            why_ = std::strerror(err_);
            return;
        }
        struct stat st;
        if (::fstat(fd, &st) == 0) {
            dev_ = static_cast<unsigned long long>(st.st_dev);
            ino_ = static_cast<unsigned long long>(st.st_ino);
        }
        fd_ = fd;
        tmp_ = std::move(name);
        slot_ = register_temporary(tmp_);
        return;
    }
    err_ = EEXIST;
    why_ = std::strerror(err_);
}

AtomicPath::~AtomicPath() { discard(); }

int AtomicPath::release_fd() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

std::string AtomicPath::named(std::string msg) const {
    if (tmp_.empty()) return msg;
    for (std::size_t at = msg.find(tmp_); at != std::string::npos; at = msg.find(tmp_, at + file_.size()))
        msg.replace(at, tmp_.size(), file_);
    return msg;
}

void AtomicPath::discard() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (gone_ || tmp_.empty()) return;
    gone_ = true;
    ::unlink(tmp_.c_str());
    unregister_temporary(slot_);
    slot_ = -1;
}

std::string AtomicPath::place() {
    if (tmp_.empty()) return {};
    if (gone_) return " ERROR: cannot put file \"" + file_ + "\" in place: it was given up";
    gone_ = true;
    struct stat st;
    int err = 0;
    if (::lstat(tmp_.c_str(), &st) != 0) {
        err = errno;
    } else if (!S_ISREG(st.st_mode) || static_cast<unsigned long long>(st.st_dev) != dev_ ||
               static_cast<unsigned long long>(st.st_ino) != ino_) {
        // Not the file this writer made: neither moved nor removed.
        unregister_temporary(slot_);
        slot_ = -1;
        return " ERROR: cannot put file \"" + file_ + "\" in place: its temporary file was replaced";
    } else if (::rename(tmp_.c_str(), target_.c_str()) != 0) {
        err = errno;
    }
    if (err != 0) ::unlink(tmp_.c_str());
    unregister_temporary(slot_);  // after the rename: a signal before it still removes the temporary
    slot_ = -1;
    if (err != 0) return " ERROR: cannot put file \"" + file_ + "\" in place: " + std::strerror(err);
    tmp_.clear();  // placed: nothing left to remove
    return {};
}

bool same_file(std::string_view a, std::string_view b) {
    const std::string x = without_trailing_blanks(std::string(a)), y = without_trailing_blanks(std::string(b));
    if (x.empty() || y.empty()) return false;
    struct stat sx, sy;
    if (::stat(x.c_str(), &sx) == 0 && ::stat(y.c_str(), &sy) == 0) return sx.st_dev == sy.st_dev && sx.st_ino == sy.st_ino;
    // A name not there yet: where a write would put it (a dangling link names its target).
    const auto written_at = [](const std::string& n) {
        const Where w = where_of(n);
        return w.err == 0 && !w.target.empty() ? w.target : n;
    };
    std::error_code ex, ey;
    const fs::path px = fs::weakly_canonical(fs::absolute(fs::path(written_at(x)), ex), ex);
    const fs::path py = fs::weakly_canonical(fs::absolute(fs::path(written_at(y)), ey), ey);
    return !ex && !ey && px == py;
}

AtomicFile::AtomicFile(std::string file, OpenOpts opts, int unit) : path_(std::move(file)) {
    opts.status = Status::Replace;
    opts.append = false;
    const int u = unit == NO_UNIT ? new_unit() : unit;
    if (!path_.ok()) {
        if (is_open(u)) close(u);  // as an open on a connected channel does
        if (opts.iostat) {
            *opts.iostat = path_.error_number();
            return;
        }
        stop(" ERROR: cannot open file \"" + path_.file() + "\" on channel " + std::to_string(u) + ": " + path_.error());
    }
    try {
        const int rc = open_fd(u, path_.release_fd(), path_.path(), opts);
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
