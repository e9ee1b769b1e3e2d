// Files written under a temporary name and renamed when complete.
#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <climits>
#include <cstring>

#include "util/temp_cleanup.hpp"
#include "util/text.hpp"

namespace kx::io {

namespace {

constexpr std::size_t kRandomPart = 12;  // letters and digits of a new file's name
constexpr int kCreateTries = 100;        // names tried before a clash is a failure
constexpr std::string_view kMarker = ".kx-partial.";
constexpr std::string_view kScratchPrefix = "kx_scratch_";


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

bool random_tail(std::string_view s) {
    return s.size() == kRandomPart &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

// The longest file name of the folder (pathconf, else 255).
std::size_t name_max(const std::string& dir) {
    const long n = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
    return n > 0 ? static_cast<std::size_t>(n) : 255;
}

// Where the data of a file goes, or why it cannot go anywhere.
struct Destination {
    std::string name;       // the file to write: the name, or the last target of its links
    bool in_place = false;  // a device or a pipe, written under that name
    int standard_fd = 0;    // 1 or 2: the process's own standard output or error
    int err = 0;            // nonzero: no output (why says what)
    std::string why;
    std::string input;      // the input that is why, as the run read it

    static Destination replaced(std::string name) {
        Destination d;
        d.name = std::move(name);
        return d;
    }
    static Destination special(std::string name, int standard_fd = 0) {
        Destination d = replaced(std::move(name));
        d.in_place = true;
        d.standard_fd = standard_fd;
        return d;
    }
    static Destination refused(int err, std::string why = {}) {
        Destination d;
        d.err = err;
        d.why = why.empty() ? std::string(std::strerror(err)) : std::move(why);
        return d;
    }
};

// The process's own standard output or error, named as that stream, is written through its
// descriptor; a name the run may not write (io::output_refusal) is no output; any other name
// that the system opens as it is (links followed) and that is not a regular file is written
// in place under that name.  Otherwise its chain of links is followed to the file to replace
// or, when the chain dangles, to create.
Destination destination_of(const FileName& name, const Write& how) {
    const std::string& file = name.name;
    if (file.empty()) return Destination::refused(ENOENT);
    if (Refusal r = output_refusal(name, how)) {
        Destination d = Destination::refused(r.err, std::move(r.text));
        d.input = std::move(r.input);
        return d;
    }
    if (const int k = name.stream) return Destination::special(file, k);
    switch (name.kind) {
        case FileKind::Directory: return Destination::refused(EISDIR, "it is a directory");
        case FileKind::Special: return Destination::special(file);
        case FileKind::None:
        case FileKind::Regular: break;
    }
    if (name.destination.empty()) return Destination::refused(name.err != 0 ? name.err : ENOENT);
    return Destination::replaced(name.destination);
}

// The temporary's name for destination without its random part, beside it: its part of the
// destination's name cut (never inside a UTF-8 character) so that the whole stays within the
// folder's limit of a file name.  "" with *err set (ENAMETOOLONG) when the destination's own
// last part passes that limit, or the temporary's whole name would pass the system's limit of
// a name.
std::string temporary_stem(const std::string& destination, int* err) {
    *err = 0;
    const std::size_t slash = destination.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : destination.substr(0, slash + 1);
    const std::string base = destination.substr(dir.size());
    const std::size_t limit = name_max(dir);
    const std::size_t suffix = kMarker.size() + kRandomPart;
    std::size_t keep = std::min(base.size(), limit > suffix ? limit - suffix : 0);
    while (keep > 0 && keep < base.size() && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
    std::string stem = dir + base.substr(0, keep) + std::string(kMarker);
    if (base.size() > limit || stem.size() + kRandomPart >= static_cast<std::size_t>(PATH_MAX)) {
        *err = ENAMETOOLONG;
        return {};
    }
    return stem;
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// Why a new file could not be made in folder ("" when it could), looked at only.
std::string folder_refusal(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return "its folder " + quoted(folder) + " does not exist";
        return "its folder " + quoted(folder) + " cannot be reached: " + std::strerror(errno);
    }
    if (!S_ISDIR(st.st_mode)) return quoted(folder) + " is not a folder";
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return "its folder " + quoted(folder) + " may not be written";
    return {};
}

}  // namespace

Refusal write_refusal(std::string_view file, const Write& w, Look look) {
    if (text::trim(file).empty()) return {};  // no name: the open says so
    const Destination d = destination_of(look_up(file), w);
    if (d.err != 0) {
        if (d.err == EISDIR && look == Look::names) return {};  // where it would be made
        return {d.why, d.input, d.err};
    }
    if (d.standard_fd != 0) return {};  // written through the stream
    const bool in_place = w.in_place || d.in_place;
    if (!in_place) {
        int err = 0;
        if (temporary_stem(d.name, &err).empty() && err != 0) return {std::strerror(err), {}, err};
    }
    if (look == Look::names) return {};
    const auto refused = [](std::string why) { return Refusal{std::move(why), {}, EPERM}; };
    if (in_place && ::access(d.name.c_str(), F_OK) == 0)
        return ::access(d.name.c_str(), W_OK) == 0 ? Refusal{} : refused("it may not be written");
    const std::size_t slash = d.name.find_last_of('/');
    std::string why = folder_refusal(slash == std::string::npos ? std::string(".")
                                     : slash == 0               ? std::string("/")
                                                                : d.name.substr(0, slash));
    return why.empty() ? Refusal{} : refused(std::move(why));
}

bool is_temporary_name(std::string_view name) {
    const std::size_t slash = name.rfind('/');
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (name.size() < kRandomPart + 1) return false;
    const std::string_view tail = name.substr(name.size() - kRandomPart);
    if (!random_tail(tail)) return false;
    const std::string_view head = name.substr(0, name.size() - kRandomPart);
    if (head.size() >= kMarker.size() && head.substr(head.size() - kMarker.size()) == kMarker) return true;
    // kx_scratch_<process>_<channel>_ before the random part.
    if (head.substr(0, std::min(head.size(), kScratchPrefix.size())) != kScratchPrefix || head.back() != '_')
        return false;
    const std::string_view numbers = head.substr(kScratchPrefix.size(), head.size() - kScratchPrefix.size() - 1);
    const std::size_t cut = numbers.find('_');
    const auto digits = [](std::string_view s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
    };
    return cut != std::string_view::npos && digits(numbers.substr(0, cut)) && digits(numbers.substr(cut + 1));
}

NewFile make_new_file(const std::string& stem) {
    NewFile f;
    ExitSignalHold hold;  // this thread takes no ending signal between the create and its slot
    for (int tries = 0; tries < kCreateTries; ++tries) {
        std::string name = stem + random_part();
        const int slot = claim_temporary(name);
        if (slot == -2) {  // the process is ending by a signal: no file is made
            wait_if_ending();
            f.err = EINTR;
            return f;
        }
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            const int err = errno;
            unregister_temporary(slot);  // not made: someone else's name, or none
            if (err == EEXIST || err == EINTR) continue;
            f.err = err;
            return f;
        }
        f.id = file_id_of_fd(fd);
        temporary_made(slot, f.id);
        f.fd = fd;
        f.name = std::move(name);
        f.slot = slot;
        return f;
    }
    f.err = EEXIST;
    return f;
}

// ---- AtomicPath ---------------------------------------------------------------------------

AtomicPath::AtomicPath(std::string file, Write w) : AtomicPath(look_up(file), w) {}

AtomicPath::AtomicPath(const FileName& looked, Write w) : file_(looked.name), how_(w) {
    Destination d = destination_of(looked, how_);
    destination_ = d.name.empty() ? file_ : d.name;
    if (d.err == 0 && d.in_place && !open_in_place(d.standard_fd)) {
        if (err_ != 0) return;
        d = destination_of(look_up(file_), how_);  // made a regular file since it was looked at: replaced after all
        destination_ = d.name.empty() ? file_ : d.name;
    }
    if (d.err != 0) {
        fail(d.err, std::move(d.why));
    } else if (fd_ < 0) {  // else written in place
        int err = 0;
        const std::string stem = temporary_stem(destination_, &err);
        if (err != 0)
            fail(err);
        else
            create_temporary(stem);
    }
}

void AtomicPath::fail(int err, std::string why) {
    err_ = err;
    why_ = why.empty() ? std::string(std::strerror(err)) : std::move(why);
}

// A device, a pipe or the process's own standard stream, opened for writing only.  False
// with err_ set when it cannot be opened; false without when the name is a regular file
// after all (made so since it was looked at).
bool AtomicPath::open_in_place(int standard_fd) {
    if (standard_fd != 0) {
        // After what the program wrote there so far (the channel layer's standard output is
        // the process's stdout stream); the descriptor shares its position.
        std::fflush(standard_fd == 1 ? stdout : stderr);
        fd_ = ::fcntl(standard_fd, F_DUPFD_CLOEXEC, 3);
        if (fd_ < 0) fail(errno);
        return fd_ >= 0;
    }
    do {
        fd_ = ::open(destination_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        fail(errno);
        return false;
    }
    struct stat st;
    if (::fstat(fd_, &st) == 0 && !S_ISREG(st.st_mode)) return true;
    ::close(fd_);
    fd_ = -1;
    return false;
}

void AtomicPath::create_temporary(const std::string& stem) {
    NewFile f = make_new_file(stem);
    if (f.fd < 0) return fail(f.err);
    // The file it replaces keeps its permission bits, and its group where the process may
    // give it that group, from the start (a private file is never readable by others while
    // it is written).
    struct stat st;
    if (::stat(destination_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (::fchown(f.fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
            // Not a group of this process: the new file keeps the process's group.
        }
        if (::fchmod(f.fd, st.st_mode & 0777) != 0) {
            // Kept as made (0666 less the umask).
        }
    }
    fd_ = f.fd;
    temporary_ = std::move(f.name);
    slot_ = f.slot;
    made_ = f.id;
}

AtomicPath::~AtomicPath() { discard(); }

int AtomicPath::release_fd() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

std::string AtomicPath::named(std::string msg) const {
    if (temporary_.empty()) return msg;
    for (std::size_t at = msg.find(temporary_); at != std::string::npos; at = msg.find(temporary_, at + file_.size()))
        msg.replace(at, temporary_.size(), file_);
    return msg;
}

void AtomicPath::discard() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (gone_ || temporary_.empty()) return;
    gone_ = true;
    ::unlink(temporary_.c_str());
    unregister_temporary(slot_);
    slot_ = -1;
}

std::string AtomicPath::place() {
    if (temporary_.empty()) return {};
    // A failure: its number and reason kept (error_number(), error()), the text naming the file.
    const auto not_placed = [this](int err, std::string why) {
        fail(err, std::move(why));
        return " ERROR: cannot put file \"" + file_ + "\" in place: " + why_;
    };
    if (gone_) return not_placed(ENOENT, "it was given up");
    gone_ = true;
    struct stat st;
    int err = 0;
    std::string why;
    if (::lstat(temporary_.c_str(), &st) != 0) {
        err = errno;
    } else if (!S_ISREG(st.st_mode) || !(file_id(st) == made_)) {
        // Not the file this writer made: neither moved nor removed.
        unregister_temporary(slot_);
        slot_ = -1;
        return not_placed(EEXIST, "its temporary file was replaced");
    } else if (Refusal r = output_refusal(file_, how_)) {
        err = r.err;  // the name leads to an input now (read since the open, or linked since)
        why = std::move(r.text);
    } else if (::rename(temporary_.c_str(), destination_.c_str()) != 0) {
        err = errno;
    }
    if (err != 0) {
        wait_if_ending();  // the temporary removed by an ending signal's handler
        ::unlink(temporary_.c_str());
    }
    unregister_temporary(slot_);  // after the rename: a signal before it still removes the temporary
    slot_ = -1;
    if (err != 0) return not_placed(err, std::move(why));
    temporary_.clear();  // placed: nothing left to remove
    note_output(made_, destination_);
    return {};
}

}  // namespace kx::io
