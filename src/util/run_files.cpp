// The run's files: names looked up, the inputs and outputs of the run, the one rule of outputs.
#include "util/run_files.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "util/text.hpp"

namespace kx::io {

namespace {

namespace fs = std::filesystem;

constexpr int kMaxLinks = 40;  // links followed in one chain, as the system does

FileKind kind_of_mode(mode_t m) {
    if (S_ISREG(m)) return FileKind::Regular;
    if (S_ISDIR(m)) return FileKind::Directory;
    return FileKind::Special;
}

// The name joined to the working folder, not normalised (the entry of a name whose folder
// cannot be looked at: where the system would take it, as far as it can be told).
std::string absolute_name(const std::string& name) {
    std::error_code ec;
    const fs::path p = fs::absolute(fs::path(name), ec);
    return ec ? name : p.string();
}

// The folder part of a name ("." for a bare name).
std::string folder_of(const std::string& name) {
    const std::string dir = fs::path(name).parent_path().string();
    return dir.empty() ? std::string(".") : dir;
}

// A lookup that failed otherwise than by finding nothing there: the name cannot be looked
// at (too long for the system, say, or a folder that may not be searched).
bool unanswered(int err) { return err != ENOENT && err != ENOTDIR; }

// The entry of name; *err, when the name's folder cannot be looked at, says why.
Entry entry_of(const std::string& name, int* err = nullptr) {
    Entry e;
    const std::string base = fs::path(name).filename().string();
    if (!base.empty() && base != "." && base != "..") {
        struct stat st;
        if (::stat(folder_of(name).c_str(), &st) == 0) {
            e.dir = file_id(st);
            e.base = base;
            return e;
        }
        if (err && unanswered(errno)) *err = errno;
    }
    // No folder to look at: where the system would take the name, as far as it exists.
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(fs::absolute(fs::path(name), ec), ec);
    e.path = ec ? absolute_name(name) : p.string();
    return e;
}

// 1 or 2 when name itself (no link followed) is a name of descriptor 1 or 2 as a stream.
int stream_name(const std::string& name) {
    const std::string base = fs::path(name).filename().string();
    const bool by_dev = base == "stdout" || base == "stderr", by_fd = base == "1" || base == "2";
    if (!by_dev && !by_fd) return 0;
    const FileId dir = file_id(folder_of(name));
    if (!dir.known || !(dir == file_id(by_dev ? "/dev" : "/proc/self/fd"))) return 0;
    struct stat s1, s2;
    const bool has1 = ::fstat(1, &s1) == 0, has2 = ::fstat(2, &s2) == 0;
    if (base == "stdout" || base == "1") return has1 ? 1 : 0;
    if (!has2) return 0;
    return has1 && file_id(s1) == file_id(s2) ? 1 : 2;
}

// The name's own entry and, through its chain of links, its place.
void find_entries(FileName& f) {
    f.own = entry_of(f.name, &f.err);
    struct stat ls;
    f.link = ::lstat(f.name.c_str(), &ls) == 0 && S_ISLNK(ls.st_mode);
    f.stream = f.link ? standard_stream(f.name) : stream_name(f.name);  // no link to follow: the name itself
    if (!f.link) {
        f.place = f.own;
        f.destination = f.name;
        return;
    }
    int err = 0;
    f.destination = link_destination(f.name, &err);
    if (f.destination.empty()) {
        f.err = err != 0 ? err : ENOENT;
        return;
    }
    f.place = entry_of(f.destination, &f.err);
}

void take_stat(FileName& f, const struct stat& st) {
    f.id = file_id(st);
    f.kind = kind_of_mode(st.st_mode);
    f.mode = st.st_mode;
}

// ---- the records -------------------------------------------------------------------------

// A descriptor the records hold while the run goes (opened O_PATH or taken from a channel: it
// is never read or written).  It keeps the file or folder it is open on from being removed
// for good, so the system cannot give that number to another file or folder while the run
// goes: a record by number stays true, and no record needs a name looked up again.  Kept only
// while the process has descriptors to spare (below half its limit); a record without one
// still counts.
struct Held {
    int fd;
    explicit Held(int f) : fd(f) {}
    ~Held() { ::close(fd); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
};
using HeldPtr = std::shared_ptr<const Held>;

HeldPtr hold(int fd) {
    if (fd < 0) return nullptr;
    struct rlimit rl;
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(fd) >= rl.rlim_cur / 2) {
        ::close(fd);
        return nullptr;
    }
    return std::make_shared<const Held>(fd);
}

// The file entry e holds now, looked up in its held folder: unknown when nothing is there;
// nullopt when that cannot be told (no folder held, or the lookup fails otherwise).
std::optional<FileId> file_at(const Entry& e, const HeldPtr& dir) {
    if (!dir) return std::nullopt;
    struct stat st;
    if (::fstatat(dir->fd, e.base.c_str(), &st, 0) == 0) return file_id(st);
    if (errno == ENOENT) return FileId{};
    return std::nullopt;
}

// A file the run has read: the name as looked up then, the file held and the folders of its
// own entry and of its place held (each null where none could be).  A record never lapses:
// neither the file nor the folders can take another's number while they are held, and one
// that could not be held is taken to be what it was.
struct Input {
    FileName file;
    HeldPtr held, own_dir, place_dir;
};

// A file the run made or wrote in place, and the entry it was written by (its folder held).
struct Output {
    FileId id;
    Entry entry;
    HeldPtr dir;
};

struct Records {
    std::mutex mu;
    std::vector<Input> inputs;
    std::vector<Output> outputs;
    std::vector<std::pair<FileId, HeldPtr>> folders;  // the folders held, by identity

    // The folder of entry e, held: found among those held, or opened by the folder of name and
    // kept when it is the folder e was looked up in.  Null when it cannot be.
    HeldPtr folder(const Entry& e, const std::string& name) {
        if (!e.dir.known) return nullptr;
        for (const auto& [id, h] : folders)
            if (id == e.dir) return h;
        const int fd = ::open(folder_of(name).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return nullptr;
        if (!(file_id_of_fd(fd) == e.dir)) {  // another folder there by now
            ::close(fd);
            return nullptr;
        }
        HeldPtr h = hold(fd);
        if (h) folders.emplace_back(e.dir, h);
        return h;
    }
    // True when the run wrote the file id, and the entry it was written by holds it still
    // (else the system has given the number to another file since).
    bool wrote(const FileId& id) const {
        return std::any_of(outputs.begin(), outputs.end(), [&](const Output& w) {
            if (!(w.id == id)) return false;
            if (const std::optional<FileId> now = file_at(w.entry, w.dir)) return *now == id;
            return !w.entry.path.empty() && file_id(w.entry.path) == id;
        });
    }
};
Records& records() {
    static Records* r = new Records();  // never destroyed: channels may be used from static destructors
    return *r;
}

// One record per file and entry: a name read again after its file was made anew takes the
// place of the earlier file's record where its folder shows the earlier file gone from that
// entry, so the records grow with the names a run reads, not with the times it reads them.
// fd, when not -1, is a descriptor of the file, which the record keeps (else it is closed).
void note(FileName f, int fd) {
    if (f.kind != FileKind::Regular || !f.id.known) {
        if (fd >= 0) ::close(fd);
        return;
    }
    auto& r = records();
    std::lock_guard lk(r.mu);
    if (r.wrote(f.id)) {
        if (fd >= 0) ::close(fd);
        return;
    }
    Input* slot = nullptr;
    for (Input& in : r.inputs) {
        if (!(in.file.own == f.own)) continue;
        if (in.file.id == f.id) {
            if (fd >= 0) ::close(fd);
            return;
        }
        if (const std::optional<FileId> now = file_at(in.file.own, in.own_dir); now && !(*now == in.file.id)) slot = &in;
    }
    Input in;
    in.held = hold(fd);
    in.own_dir = r.folder(f.own, f.name);
    in.place_dir = f.place == f.own ? in.own_dir : r.folder(f.place, f.destination);
    in.file = std::move(f);
    if (slot)
        *slot = std::move(in);
    else
        r.inputs.push_back(std::move(in));
}

Refusal refused(std::string text, std::string input = {}) { return {std::move(text), std::move(input), EPERM}; }

}  // namespace

// ---- what a name is ----------------------------------------------------------------------

FileId file_id(const struct stat& st) { return {true, st.st_dev, st.st_ino}; }

FileId file_id(std::string_view name) {
    struct stat st;
    return !name.empty() && ::stat(std::string(name).c_str(), &st) == 0 ? file_id(st) : FileId{};
}

FileId file_id_of_fd(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? file_id(st) : FileId{};
}

FileKind file_kind(std::string_view name, int* err) {
    if (err) *err = 0;
    struct stat st;
    if (name.empty() || ::stat(std::string(name).c_str(), &st) != 0) {
        if (err) *err = name.empty() ? ENOENT : errno;
        return FileKind::None;
    }
    return kind_of_mode(st.st_mode);
}

bool Entry::operator==(const Entry& o) const {
    if (dir.known && o.dir.known) return dir == o.dir && base == o.base;
    return !path.empty() && path == o.path;
}


int standard_stream(std::string_view name) {
    std::string p(text::trim(name));
    if (p.empty()) return 0;
    for (int links = 0; links <= kMaxLinks; ++links) {
        if (const int k = stream_name(p)) return k;
        struct stat ls;
        if (::lstat(p.c_str(), &ls) != 0 || !S_ISLNK(ls.st_mode)) return 0;
        std::error_code ec;
        const fs::path t = fs::read_symlink(p, ec);
        if (ec) return 0;
        p = t.is_absolute() ? t.string() : (fs::path(p).parent_path() / t).string();
    }
    return 0;
}

std::string link_destination(std::string_view name, int* err) {
    if (err) *err = 0;
    std::string p(name);
    int again = 0;
    for (int links = 0;; ++links) {
        struct stat ls;
        if (::lstat(p.c_str(), &ls) != 0 || !S_ISLNK(ls.st_mode)) return p;
        if (links == kMaxLinks) {
            if (err) *err = ELOOP;
            return {};
        }
        std::error_code ec;
        const fs::path t = fs::read_symlink(p, ec);
        if (ec.value() == EINVAL && ++again < kMaxLinks) {
            --links;  // no longer a link (replaced since its lstat): looked at again
            continue;
        }
        if (ec) {
            if (err) *err = ec.value();
            return {};
        }
        // Joined, not normalised: "a/../b" through a linked folder "a" is the system's to resolve.
        p = t.is_absolute() ? t.string() : (fs::path(p).parent_path() / t).string();
    }
}

FileName look_up(std::string_view name) {
    FileName f;
    f.name = std::string(text::trim(name));
    if (f.name.empty()) return f;
    struct stat st;
    if (::stat(f.name.c_str(), &st) == 0)
        take_stat(f, st);
    else if (unanswered(errno))
        f.err = errno;
    find_entries(f);
    return f;
}

FileName look_up(std::string_view name, int fd) {
    FileName f;
    f.name = std::string(text::trim(name));
    struct stat st;
    if (::fstat(fd, &st) == 0) take_stat(f, st);
    if (!f.name.empty()) find_entries(f);
    return f;
}

Sameness sameness(const FileName& a, const FileName& b) {
    const auto one = [](const Entry& x, const Entry& y) { return x.known() && x == y; };
    Sameness s;
    s.file = a.id == b.id;
    s.name = one(a.own, b.own) || one(a.own, b.place) || one(a.place, b.own) || one(a.place, b.place);
    return s;
}

bool same_file(const FileName& a, const FileName& b) { return static_cast<bool>(sameness(a, b)); }

bool same_file(std::string_view a, std::string_view b) {
    const FileName x = look_up(a), y = look_up(b);
    return !x.name.empty() && !y.name.empty() && same_file(x, y);
}

// ---- what the run has done ---------------------------------------------------------------

void note_input(std::string_view file) {
    // The file held is the one looked at: opened first, its identity taken from the descriptor.
    const std::string name(text::trim(file));
    const int fd = name.empty() ? -1 : ::open(name.c_str(), O_PATH | O_CLOEXEC);
    note(fd >= 0 ? look_up(name, fd) : look_up(name), fd);
}

void note_input(const FileName& file, int fd) {
    note(file, fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 3) : -1);
}

void note_output(const FileId& id, std::string_view name) {
    if (!id.known) return;
    const std::string n(text::trim(name));
    Entry e = entry_of(n);
    auto& r = records();
    std::lock_guard lk(r.mu);
    HeldPtr dir = r.folder(e, n);
    for (Output& w : r.outputs)
        if (w.id == id || w.entry == e) {  // the same file, or the name's earlier file (replaced)
            w = {id, std::move(e), std::move(dir)};
            return;
        }
    r.outputs.push_back({id, std::move(e), std::move(dir)});
}

void forget_run_files() {
    auto& r = records();
    std::lock_guard lk(r.mu);
    r.inputs.clear();
    r.outputs.clear();
}

// ---- may the run write this name ---------------------------------------------------------

Refusal output_refusal(std::string_view name, const Write& w) { return output_refusal(look_up(name), w); }

Refusal output_refusal(const FileName& n, const Write& w) {
    if (n.name.empty()) return {};
    if (const int k = n.stream) {
        // Written through the stream: it must take writes (a shell's ">&-" leaves it closed).
        const int fl = ::fcntl(k, F_GETFL);
        if (fl != -1 && (fl & O_ACCMODE) != O_RDONLY) return {};
        return refused(std::string(k == 1 ? "standard output" : "standard error") + " is not open for writing");
    }
    // A name that cannot be looked at is refused with the system's reason: no write goes
    // through unchecked.  A directory: the open fails with its own message.
    if (n.err != 0) return {std::strerror(n.err), {}, n.err};
    if (n.kind == FileKind::Directory) return {};
    if (n.kind == FileKind::Special)
        return w.read_back ? refused("it is not a regular file, and the run reads it back") : Refusal{};
    if (n.kind == FileKind::Regular) {
        for (const int fd : {1, 2})
            if (file_id_of_fd(fd) == n.id)
                return refused(std::string(fd == 1 ? "standard output" : "standard error") + " goes to this file");
    }
    {
        auto& r = records();
        std::lock_guard lk(r.mu);
        for (const Input& in : r.inputs) {
            if (w.over_loaded && n.own == in.file.own) continue;  // saved over the file loaded from this name
            // A file written whole replaces the entry, not the file: through a hard link the input stays.
            const Sameness same = sameness(n, in.file);
            if (same.name || (same.file && (w.in_place || n.link))) {
                const std::string what = in.file.name == n.name
                                             ? std::string("it is an input of this run")
                                             : "it is the file \"" + in.file.name + "\", an input of this run";
                return refused(what + "; an output must not replace an input", in.file.name);
            }
        }
    }
    if (w.read_back && n.kind == FileKind::Regular && ::geteuid() != 0 && (n.mode & S_IRUSR) == 0) {
        char bits[8];
        std::snprintf(bits, sizeof bits, "%03o", static_cast<unsigned>(n.mode & 0777));
        return refused(std::string("its permission bits (") + bits +
                       ") would be kept and do not let the run read it back");
    }
    return {};
}

}  // namespace kx::io
