// The run's files: names looked up, the inputs and outputs of the run, the one rule of outputs.
#include "util/run_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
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

// The name joined to the working folder, not normalised: "a/../b" through a linked folder "a"
// is the system's to resolve, when the name is looked at again.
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

Entry entry_of(const std::string& name) {
    Entry e;
    const std::string base = fs::path(name).filename().string();
    if (!base.empty() && base != "." && base != "..") {
        e.dir = file_id(folder_of(name));
        if (e.dir.known) {
            e.base = base;
            return e;
        }
    }
    // No folder to look at: where the system would take the name, as far as it exists.
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(fs::absolute(fs::path(name), ec), ec);
    e.path = ec ? absolute_name(name) : p.string();
    return e;
}

// The name's own entry and, through its chain of links, its place.
void find_entries(FileName& f) {
    f.own = entry_of(f.name);
    struct stat ls;
    f.link = ::lstat(f.name.c_str(), &ls) == 0 && S_ISLNK(ls.st_mode);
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
    f.place = entry_of(f.destination);
}

void take_stat(FileName& f, const struct stat& st) {
    f.id = file_id(st);
    f.kind = kind_of_mode(st.st_mode);
    f.mode = st.st_mode;
}

// ---- the records -------------------------------------------------------------------------

// A file the run has read: the name as looked up then, and the absolute names of its entry and
// of its place, by which the records check that they still hold.
struct Input {
    FileName file;
    std::string own_path, place_path;

    Input(FileName f)
        : file(std::move(f)), own_path(absolute_name(file.name)), place_path(absolute_name(file.destination)) {}
    // The entries it was read by are still their folders' (the system gives a removed
    // folder's number to another folder too).
    bool entries_hold() const {
        const auto holds = [](const Entry& e, const std::string& path) {
            return !e.dir.known || file_id(folder_of(path)) == e.dir;
        };
        return holds(file.own, own_path) && holds(file.place, place_path);
    }
    // The name it was read by still leads to its file (else the system has given the number
    // to another file since).
    bool still_there() const { return file_id(own_path) == file.id; }
};

// A file the run made or wrote in place, and the absolute name it was written by.
struct Output {
    FileId id;
    std::string path;
};

struct Records {
    std::mutex mu;
    std::vector<Input> inputs;
    std::vector<Output> outputs;
    // True when the run wrote the file id, and the name it was written by still leads to it.
    bool wrote(const FileId& id) const {
        return std::any_of(outputs.begin(), outputs.end(),
                           [&](const Output& w) { return w.id == id && file_id(w.path) == id; });
    }
};
Records& records() {
    static Records* r = new Records();  // never destroyed: channels may be used from static destructors
    return *r;
}

// One record per file and entry: a name read again after its file was made anew takes the
// place of the earlier file's record (whose name no longer leads to it), so the records grow
// with the names a run reads, not with the times it reads them.
void note(FileName f) {
    if (f.kind != FileKind::Regular || !f.id.known) return;
    auto& r = records();
    std::lock_guard lk(r.mu);
    if (r.wrote(f.id)) return;
    for (Input& in : r.inputs) {
        if (!(in.file.own == f.own)) continue;
        if (in.file.id == f.id) return;
        if (!in.still_there()) {
            in = Input(std::move(f));
            return;
        }
    }
    r.inputs.emplace_back(std::move(f));
}

Refusal refused(std::string text, std::string input = {}) { return {std::move(text), std::move(input)}; }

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

namespace {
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
}  // namespace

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
    for (int links = 0;; ++links) {
        struct stat ls;
        if (::lstat(p.c_str(), &ls) != 0 || !S_ISLNK(ls.st_mode)) return p;
        if (links == kMaxLinks) {
            if (err) *err = ELOOP;
            return {};
        }
        std::error_code ec;
        const fs::path t = fs::read_symlink(p, ec);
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
    if (::stat(f.name.c_str(), &st) == 0) take_stat(f, st);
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

void note_input(std::string_view file) { note(look_up(file)); }

void note_input(const FileName& file) { note(file); }

void note_output(const FileId& id, std::string_view name) {
    if (!id.known) return;
    std::string path = absolute_name(std::string(name));
    auto& r = records();
    std::lock_guard lk(r.mu);
    for (Output& w : r.outputs)
        if (w.id == id || w.path == path) {  // the same file, or the name's earlier file (replaced)
            w = {id, std::move(path)};
            return;
        }
    r.outputs.push_back({id, std::move(path)});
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
    if (const int k = standard_stream(n.name)) {
        // Written through the stream: it must take writes (a shell's ">&-" leaves it closed).
        const int fl = ::fcntl(k, F_GETFL);
        if (fl != -1 && (fl & O_ACCMODE) != O_RDONLY) return {};
        return refused(std::string(k == 1 ? "standard output" : "standard error") + " is not open for writing");
    }
    if (n.err != 0 || n.kind == FileKind::Directory) return {};  // the open fails with its own message
    if (n.kind == FileKind::Special)
        return w.read_back ? refused("it is not a regular file, and the run reads it back") : Refusal{};
    if (n.kind == FileKind::Regular) {
        for (const int fd : {1, 2})
            if (file_id_of_fd(fd) == n.id)
                return refused(std::string(fd == 1 ? "standard output" : "standard error") + " goes to this file");
    }
    std::vector<Input> inputs;
    {
        auto& r = records();
        std::lock_guard lk(r.mu);
        inputs = r.inputs;
    }
    for (const Input& in : inputs) {
        const bool loaded = w.over_loaded && n.own == in.file.own;  // saved over the file loaded from this name
        if (loaded) continue;
        // A file written whole replaces the entry, not the file: through a hard link the input stays.
        const Sameness same = sameness(n, in.file);
        if ((same.name && in.entries_hold()) || (same.file && (w.in_place || n.link) && in.still_there())) {
            const std::string what = in.file.name == n.name ? std::string("it is an input of this run")
                                                            : "it is the file \"" + in.file.name + "\", an input of this run";
            return refused(what + "; an output must not replace an input", in.file.name);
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
