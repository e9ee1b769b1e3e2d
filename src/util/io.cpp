// Channel table, text lines, unformatted records and byte streams.
#include "util/io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_map>

#include "util/platform.hpp"
#include "util/stop.hpp"
#include "util/temp_cleanup.hpp"

namespace kx::io {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBufSize = 1 << 20;  // stdio buffer of a file channel
constexpr std::size_t kMaxLine = std::size_t{1} << 28;  // longer than any line a real file holds

enum class LastOp { None, Read, Write };

struct Channel {
    int unit = 0;
    std::string name;  // as given (or "fort.N" / scratch name)
    std::string path;  // absolute, normalised: for unit_of()
    std::string shown;  // the name in messages when not name (show_name)
    std::FILE* f = nullptr;
    bool is_std = false;  // standard input or output: never closed
    bool scratch = false;
    Form form = Form::Formatted;
    Access access = Access::Sequential;
    Action action = Action::ReadWrite;
    bool pending = false;  // a non-advancing write left a partial line
    LastOp last = LastOp::None;
    char* line = nullptr;  // getline buffer
    std::size_t line_cap = 0;
    bool regular = true;   // a regular file (its size bounds a line); else lines are read capped
    int temp_slot = -1;    // a scratch file's slot in the registry of util/temp_cleanup
    std::unique_ptr<char[]> buf;

    ~Channel() { std::free(line); }
};

struct Table {
    std::mutex mu;
    std::unordered_map<int, std::unique_ptr<Channel>> map;
    int next_new = -10;
    std::atomic<std::int64_t> max_sub{2147483639};
    long long scratch_count = 0;

    Table() {
        map.emplace(STDIN, std_channel(STDIN));
        map.emplace(STDOUT, std_channel(STDOUT));
    }
    static std::unique_ptr<Channel> std_channel(int unit) {
        auto c = std::make_unique<Channel>();
        c->unit = unit;
        c->is_std = true;
        c->f = unit == STDIN ? stdin : stdout;
        c->action = unit == STDIN ? Action::Read : Action::Write;
        return c;
    }
};

void end_pending_stdout();
void close_all_hook();

Table& table() {
    static Table* t = [] {
        auto* p = new Table();  // never destroyed: channels may be used from static destructors
        set_stop_hooks(&end_pending_stdout, &close_all_hook);
        return p;
    }();
    return *t;
}

Channel* find(int unit) {
    auto& t = table();
    std::lock_guard lk(t.mu);
    auto it = t.map.find(unit);
    return it == t.map.end() ? nullptr : it->second.get();
}

std::string unit_text(int unit) { return std::to_string(unit); }

[[noreturn]] void io_stop(std::string msg) { stop(" ERROR: " + msg); }

std::string normal_path(const std::string& name) {
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(name), ec);
    if (ec) return name;
    return p.lexically_normal().string();
}

[[noreturn]] void write_failed(const Channel& c, int err) {
    io_stop("write failed on channel " + unit_text(c.unit) + " (" + (c.shown.empty() ? c.name : c.shown) +
            "): " + std::strerror(err));
}
[[noreturn]] void write_failed(const Channel& c) { write_failed(c, errno); }

// Pushes buffered output to the file; a failure (a full disk, say) stops naming the file.
// The stream's error mark counts too: a flush of every stream made elsewhere may have
// met the failure first and dropped the data.
int flush_error(Channel& c) {
    errno = 0;
    if (std::fflush(c.f) != 0 || std::ferror(c.f)) return errno != 0 ? errno : EIO;
    return 0;
}
void flush_checked(Channel& c) {
    if (int err = flush_error(c)) write_failed(c, err);
}

// Before switching between reading and writing a stdio stream must be positioned (which
// also writes out what the buffer holds).
void prepare(Channel& c, LastOp op) {
    if (c.last != op && c.last != LastOp::None && !c.is_std) {
        if (c.last == LastOp::Write) flush_checked(c);
        std::fseek(c.f, 0, SEEK_CUR);
    }
    c.last = op;
}

// A sequential file ends after the last record written (no old data remains behind it).
// Returns 0 or the errno of a failure.
int truncate_after_write(Channel& c) {
    if (c.is_std || c.access != Access::Sequential || c.last != LastOp::Write) return 0;
    if (int err = flush_error(c)) return err;
    long pos = std::ftell(c.f);
    if (pos >= 0 && ftruncate(fileno(c.f), pos) != 0 && errno != EINVAL) return errno;
    return 0;
}

// Closes the stream (always) and removes a scratch or deleted file; returns the error
// number when any of the last line end, the final flush or the close failed for a channel
// that writes (and is kept), else 0.
int close_channel_status(Channel& c, bool del) {
    if (c.is_std) {
        if (c.pending) {
            std::fputc('\n', c.f);
            c.pending = false;
        }
        std::fflush(c.f);
        return 0;
    }
    int err = 0;
    if (c.pending && std::fputc('\n', c.f) == EOF) err = errno;
    c.pending = false;
    if (err == 0) err = truncate_after_write(c);
    if (err == 0 && c.action != Action::Read) err = flush_error(c);
    if (std::fclose(c.f) != 0 && err == 0) err = errno;
    c.f = nullptr;
    if (del || c.scratch) std::remove(c.name.c_str());
    unregister_temporary(c.temp_slot);  // gone: no longer removed on a signal
    c.temp_slot = -1;
    return err != 0 && c.action != Action::Read && !del && !c.scratch ? err : 0;
}

// The same, stopping on a failure.
void close_channel(Channel& c, bool del) {
    if (const int err = close_channel_status(c, del)) write_failed(c, err);
}

Channel& need(int unit, const char* what) {
    Channel* c = find(unit);
    if (!c) io_stop(std::string(what) + " on channel " + unit_text(unit) + ", which is not connected to a file");
    return *c;
}

Channel& need_form(int unit, Form form, const char* what) {
    Channel& c = need(unit, what);
    if (c.form != form)
        io_stop(std::string(what) + " on channel " + unit_text(unit) + " (" + c.name + "): the file is " +
                (c.form == Form::Formatted ? "formatted" : "unformatted"));
    return c;
}

// Writing to a channel that is not connected opens "fort.<unit>", as the runtime convention goes.
Channel& need_out(int unit, Form form, const char* what) {
    if (!find(unit)) {
        OpenOpts o;
        o.status = Status::Replace;
        o.form = form;
        open(unit, "", o);
    }
    return need_form(unit, form, what);
}

void end_pending_stdout() {
    if (Channel* c = find(STDOUT); c && c->pending) {
        std::fputc('\n', c->f);
        c->pending = false;
    }
}

void close_all_hook() { close_all(); }

// A large block goes through the channel's buffer in slices of half its size, so the kernel
// copies every write() from the same megabyte.  Handing it hundreds of megabytes at once was
// slower on a virtual machine (measured 1.5-2x): the kernel's first access to each 4 KB page
// of a large user region costs a fault there, while the copy into the buffer costs little.
bool write_all(Channel& c, const void* p, std::size_t n) {
    constexpr std::size_t slice = kBufSize / 2;
    const char* s = static_cast<const char*>(p);
    for (; n > slice; s += slice, n -= slice)
        if (std::fwrite(s, 1, slice, c.f) != slice) return false;
    return std::fwrite(s, 1, n, c.f) == n;
}

}  // namespace

// ---- table -------------------------------------------------------------------------------

namespace {

// The failure of an open: *o.iostat set (the call returns it) or a stop naming the file.
int open_failed(int unit, const std::string& file, const OpenOpts& o, const std::string& why, int code) {
    if (o.iostat) {
        *o.iostat = code == 0 ? 1 : code;
        return *o.iostat;
    }
    io_stop("cannot open file \"" + file + "\" on channel " + unit_text(unit) + ": " + why);
}

// The first half of an open: a channel already on unit is closed, the new one is described,
// and a file already open on another channel is refused (two read-only connections of one
// file are harmless: a pedigree open for the whole run is read again by the side-file
// readers; so are two connections of a device or a pipe, which hold no file to lose, such as
// two outputs sent to /dev/null).  Null with *why set when refused.
std::unique_ptr<Channel> new_channel(int unit, const std::string& file, const OpenOpts& o, std::string* why) {
    if (Channel* old = find(unit)) {
        if (!(old->is_std && file.empty())) close(unit);
    }
    auto c = std::make_unique<Channel>();
    c->unit = unit;
    c->form = o.form;
    c->access = o.access;
    c->action = o.action;
    c->name = file;
    c->path = normal_path(file);
    const int other = unit_of(file);
    if (other != NO_UNIT && other != unit) {
        const Channel* oc = find(other);
        if (!(oc && (!oc->regular || (o.action == Action::Read && oc->action == Action::Read)))) {
            *why = "the file is already open on channel " + unit_text(other);
            return nullptr;
        }
    }
    return c;
}

// The second half: the channel takes the open stream f, gets its buffer and its place.
void connect(std::unique_ptr<Channel> c, std::FILE* f, const OpenOpts& o) {
    c->f = f;
    {
        struct stat sb;
        c->regular = fstat(fileno(c->f), &sb) == 0 && S_ISREG(sb.st_mode);
    }
    c->buf.reset(new char[kBufSize]);
    std::setvbuf(c->f, c->buf.get(), o.line_flush ? _IOLBF : _IOFBF, kBufSize);
    if (o.append) std::fseek(c->f, 0, SEEK_END);
    auto& t = table();
    const int unit = c->unit;
    std::lock_guard lk(t.mu);
    t.map[unit] = std::move(c);
}

// An existing name that is not a regular file (a device, a pipe; links followed).
bool special_file(const std::string& file) {
    struct stat sb;
    return ::stat(file.c_str(), &sb) == 0 && !S_ISREG(sb.st_mode) && !S_ISDIR(sb.st_mode);
}

}  // namespace

int open(int unit, std::string file, OpenOpts o) {
    if (o.iostat) *o.iostat = 0;
    auto& t = table();
    bool scratch = false;
    if (o.status == Status::Scratch) {
        std::string dir = platform::temp_dir();
        if (dir.empty()) dir = platform::env("TMPDIR");
        if (dir.empty()) dir = "/tmp";
        long long k;
        {
            std::lock_guard lk(t.mu);
            k = ++t.scratch_count;
        }
        file = dir + "/kx_scratch_" + std::to_string(getpid()) + "_" + std::to_string(unit < 0 ? -unit : unit) + "_" +
               std::to_string(k);
        scratch = true;
    } else if (file.empty()) {
        file = "fort." + unit_text(unit);
    }
    std::string refused;
    std::unique_ptr<Channel> c = new_channel(unit, file, o, &refused);
    if (!c) return open_failed(unit, file, o, refused, 1);
    c->scratch = scratch;
    bool there = exists(file);
    const char* mode = nullptr;
    switch (o.status) {
        case Status::Old:
            if (!there) return open_failed(unit, file, o, "the file does not exist", ENOENT);
            mode = o.action == Action::Read ? "rb" : "r+b";
            break;
        case Status::New:
            if (there) return open_failed(unit, file, o, "the file exists already", EEXIST);
            mode = o.action == Action::Read ? nullptr : "w+b";
            if (!mode) return open_failed(unit, file, o, "a new file cannot be opened for reading only", EINVAL);
            break;
        case Status::Replace:
            mode = "w+b";
            break;
        case Status::Scratch:
            mode = "w+bx";  // created exclusively: never opens (or follows a link to) an existing file
            break;
        case Status::Unknown:
            if (o.action == Action::Read) {
                if (!there) return open_failed(unit, file, o, "the file does not exist", ENOENT);
                mode = "rb";
            } else {
                mode = there ? "r+b" : "w+b";
            }
            break;
    }
    {
        std::error_code ec;
        if (fs::is_directory(fs::path(file), ec)) return open_failed(unit, file, o, "it is a directory", EISDIR);
    }
    // A device or a pipe written to is opened for writing only, as a shell's redirection
    // does: a pipe then waits for its reader, and data no one reads is never taken as
    // written (the program is not a reader of its own output).
    if (o.action == Action::Write && there && o.status != Status::Scratch && special_file(file)) mode = "wb";
    std::FILE* f = nullptr;
    {
        // A scratch file is made and registered for removal on an ending signal in one step.
        std::optional<ExitSignalHold> hold;
        if (scratch) hold.emplace();
        f = std::fopen(file.c_str(), mode);
        if (!f && o.action != Action::Read && o.status == Status::Unknown && there)
            f = std::fopen(file.c_str(), "ab");  // write-only file
        if (!f) return open_failed(unit, file, o, std::strerror(errno), errno);
        if (scratch) c->temp_slot = register_temporary(file);
    }
    connect(std::move(c), f, o);
    return 0;
}

int open_fd(int unit, int fd, std::string file, OpenOpts o) {
    if (o.iostat) *o.iostat = 0;
    std::string refused;
    std::unique_ptr<Channel> c = new_channel(unit, file, o, &refused);
    if (!c) {
        ::close(fd);
        return open_failed(unit, file, o, refused, 1);
    }
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0) {
        const int err = errno;
        ::close(fd);
        return open_failed(unit, file, o, std::strerror(err), err);
    }
    const int acc = fl & O_ACCMODE;
    std::FILE* f = ::fdopen(fd, acc == O_RDWR ? "r+b" : acc == O_WRONLY ? "wb" : "rb");
    if (!f) {
        const int err = errno;
        ::close(fd);
        return open_failed(unit, file, o, std::strerror(err), err);
    }
    connect(std::move(c), f, o);
    return 0;
}

int new_unit() {
    auto& t = table();
    std::lock_guard lk(t.mu);
    while (t.map.count(t.next_new)) --t.next_new;
    return t.next_new--;
}

int open_new(std::string file, OpenOpts opts) {
    int u = new_unit();
    int rc = open(u, std::move(file), opts);
    return rc == 0 ? u : NO_UNIT;
}

namespace {
// Takes the channel out of the table (standard input and output come back when their
// numbers are freed; a standard channel itself stays and is only flushed).  Returns the
// channel to close, or null when there is none or it was a standard one.
std::unique_ptr<Channel> take_out(int unit) {
    auto& t = table();
    std::lock_guard lk(t.mu);
    auto it = t.map.find(unit);
    if (it == t.map.end()) return nullptr;
    if (it->second->is_std) {
        close_channel(*it->second, false);
        return nullptr;
    }
    std::unique_ptr<Channel> c = std::move(it->second);
    t.map.erase(it);
    if (unit == STDIN || unit == STDOUT) t.map.emplace(unit, Table::std_channel(unit));
    return c;
}
}  // namespace

void close(int unit, bool del) {
    if (std::unique_ptr<Channel> c = take_out(unit)) close_channel(*c, del);
}

int try_close(int unit, bool del) noexcept {
    try {
        std::unique_ptr<Channel> c = take_out(unit);
        return c ? close_channel_status(*c, del) : 0;
    } catch (...) {  // the table's lock or an allocation
        return EIO;
    }
}

void close_all() {
    auto& t = table();
    std::vector<int> units;
    {
        std::lock_guard lk(t.mu);
        for (auto& [u, c] : t.map) units.push_back(u);
    }
    for (int u : units) close(u);
    std::fflush(stdout);
}

void rewind(int unit) {
    Channel* cp = find(unit);
    if (!cp) return;  // no file: nothing to position
    Channel& c = *cp;
    if (c.pending) {
        if (std::fputc('\n', c.f) == EOF && !c.is_std) write_failed(c);
        c.pending = false;
    }
    if (c.is_std) return;
    if (int err = truncate_after_write(c)) write_failed(c, err);
    std::fseek(c.f, 0, SEEK_SET);
    c.last = LastOp::None;
}

void flush(int unit) {
    if (Channel* c = find(unit)) {
        if (c->is_std)
            std::fflush(c->f);
        else
            flush_checked(*c);
    }
}

bool is_open(int unit) { return find(unit) != nullptr; }

void show_name(int unit, std::string name) {
    if (Channel* c = find(unit)) c->shown = std::move(name);
}

ChannelKind kind_of(int unit) {
    auto& t = table();
    std::lock_guard lk(t.mu);
    auto it = t.map.find(unit);
    if (it == t.map.end()) return {};
    const Channel& c = *it->second;
    return {.open = true, .form = c.form, .access = c.access, .action = c.action};
}

std::string name_of(int unit) {
    auto& t = table();
    std::lock_guard lk(t.mu);
    auto it = t.map.find(unit);
    return it == t.map.end() ? std::string() : it->second->name;
}

int unit_of(std::string_view file) {
    std::string p = normal_path(std::string(file));
    auto& t = table();
    std::lock_guard lk(t.mu);
    for (auto& [u, c] : t.map)
        if (!c->is_std && c->path == p) return u;
    return NO_UNIT;
}

bool exists(std::string_view file) {
    std::error_code ec;
    return !file.empty() && fs::exists(fs::path(file), ec);
}

i8 file_size(std::string_view file) {
    std::error_code ec;
    auto n = fs::file_size(fs::path(file), ec);
    if (ec) return -1;
    // Buffered data of an open channel counts too.
    int u = unit_of(file);
    if (u != NO_UNIT) {
        if (Channel* c = find(u)) {
            if (!c->is_std) flush_checked(*c);
            n = fs::file_size(fs::path(file), ec);
            if (ec) return -1;
        }
    }
    return static_cast<i8>(n);
}

int free_unit(int lo, int hi, bool down) {
    auto& t = table();
    std::lock_guard lk(t.mu);
    if (!down) {
        for (int u = lo; u <= hi; ++u)
            if (!t.map.count(u)) return u;
    } else {
        for (int u = hi; u >= lo; --u)
            if (!t.map.count(u)) return u;
    }
    return NO_UNIT;
}

void remove_file(std::string_view file) {
    std::error_code ec;
    fs::remove(fs::path(file), ec);
}

// ---- text lines --------------------------------------------------------------------------

namespace {
// A line of a file that is not regular (a pipe, a device): read up to kMaxLine + 1 bytes,
// so an endless line cannot take all memory.  Returns the length read, -1 at the end.
ssize_t read_line_capped(Channel& c) {
    std::size_t n = 0;
    for (;;) {
        const int ch = getc_unlocked(c.f);
        if (ch == EOF) {
            if (n == 0) return -1;
            break;
        }
        if (n + 2 > c.line_cap) {
            const std::size_t cap = std::max<std::size_t>(256, 2 * c.line_cap);
            char* p = static_cast<char*>(std::realloc(c.line, cap));
            if (!p) throw std::bad_alloc();
            c.line = p;
            c.line_cap = cap;
        }
        c.line[n++] = static_cast<char>(ch);
        if (ch == '\n' || n > kMaxLine) break;
    }
    c.line[n] = '\0';
    return static_cast<ssize_t>(n);
}
[[noreturn]] void long_line(const Channel& c) {
    io_stop("file \"" + c.name + "\" holds a line longer than " + std::to_string(kMaxLine >> 20) +
            " MiB, more than any line this system reads");
}
}  // namespace

ReadStatus read_line_view(int unit, std::string_view& line) {
    Channel& c = need_form(unit, Form::Formatted, "read");
    if (unit == STDIN) std::fflush(stdout);  // a prompt written without advancing must show first
    prepare(c, LastOp::Read);
    errno = 0;
    ssize_t n = c.regular ? getline(&c.line, &c.line_cap, c.f) : read_line_capped(c);
    if (n > static_cast<ssize_t>(kMaxLine)) long_line(c);
    if (n < 0) {
        line = {};
        if (std::ferror(c.f)) {
            std::clearerr(c.f);
            return ReadStatus::Error;
        }
        std::clearerr(c.f);
        return ReadStatus::End;
    }
    if (n > 0 && c.line[n - 1] == '\n') --n;
    line = std::string_view(c.line, static_cast<std::size_t>(n));
    return ReadStatus::Ok;
}

ReadStatus read_line(int unit, std::string& line) {
    std::string_view v;
    ReadStatus st = read_line_view(unit, v);
    line.assign(v);
    return st;
}

ReadStatus read_lines(int unit, std::string& text, std::size_t bytes) {
    Channel& c = need_form(unit, Form::Formatted, "read");
    const std::size_t start = text.size();
    if (!c.regular || unit == STDIN) {
        // A pipe or a device: line by line, each line capped.
        std::string_view v;
        while (text.size() - start < bytes) {
            const ReadStatus st = read_line_view(unit, v);
            if (st != ReadStatus::Ok) return text.size() > start ? ReadStatus::Ok : st;
            text.append(v);
            text.push_back('\n');
        }
        return ReadStatus::Ok;
    }
    prepare(c, LastOp::Read);
    bytes = std::min(std::max<std::size_t>(bytes, 1), kMaxLine);
    text.resize(start + bytes);
    const std::size_t got = std::fread(text.data() + start, 1, bytes, c.f);
    text.resize(start + got);
    if (got == 0) {
        const bool err = std::ferror(c.f);
        std::clearerr(c.f);
        return err ? ReadStatus::Error : ReadStatus::End;
    }
    if (text.back() != '\n') {
        // The rest of the last line (none at the end of the file).
        errno = 0;
        const ssize_t n = getline(&c.line, &c.line_cap, c.f);
        if (n > 0) {
            const std::size_t nl = text.rfind('\n');
            const std::size_t head = text.size() - (nl == std::string::npos || nl < start ? start : nl + 1);
            if (static_cast<std::size_t>(n) + head > kMaxLine) {
                text.resize(text.size() - head);  // keep the lines before it
                long_line(c);
            }
            text.append(c.line, static_cast<std::size_t>(n));
        } else {
            std::clearerr(c.f);
        }
        if (text.back() != '\n') text.push_back('\n');
    }
    return ReadStatus::Ok;
}

void write_lines(int unit, std::string_view text) {
    if (text.empty()) return;
    Channel& c = need_out(unit, Form::Formatted, "formatted write");
    if (c.action == Action::Read) io_stop("write on channel " + unit_text(unit) + " (" + c.name + "), opened for reading");
    prepare(c, LastOp::Write);
    if (!write_all(c, text.data(), text.size())) write_failed(c);
    c.pending = text.back() != '\n';
}

void write_text(int unit, std::string_view text, bool advance) {
    Channel& c = need_out(unit, Form::Formatted, "formatted write");
    if (c.action == Action::Read) io_stop("write on channel " + unit_text(unit) + " (" + c.name + "), opened for reading");
    prepare(c, LastOp::Write);
    if (!write_all(c, text.data(), text.size())) write_failed(c);
    if (advance) {
        if (std::fputc('\n', c.f) == EOF) write_failed(c);
        c.pending = false;
    } else {
        c.pending = true;
    }
}

bool line_pending(int unit) {
    Channel* c = find(unit);
    return c && c->pending;
}

void end_line(int unit) {
    Channel* c = find(unit);
    if (c && c->pending) {
        prepare(*c, LastOp::Write);
        if (std::fputc('\n', c->f) == EOF && !c->is_std) write_failed(*c);
        c->pending = false;
    }
}

// ---- unformatted records -----------------------------------------------------------------

namespace {

void put_marker(Channel& c, std::int32_t m) {
    unsigned char b[4];
    auto u = static_cast<std::uint32_t>(m);
    for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(u >> (8 * i));
    if (!write_all(c, b, 4)) write_failed(c);
}

// 0 = got it, 1 = clean end of file, 2 = short
int get_marker(Channel& c, std::int32_t& m) {
    unsigned char b[4];
    std::size_t n = std::fread(b, 1, 4, c.f);
    if (n == 0 && std::feof(c.f)) {
        std::clearerr(c.f);
        return 1;
    }
    if (n != 4) {
        std::clearerr(c.f);
        return 2;
    }
    std::uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<std::uint32_t>(b[i]) << (8 * i);
    m = static_cast<std::int32_t>(u);
    return 0;
}

Channel& record_channel(int unit, bool write) {
    Channel& c = write ? need_out(unit, Form::Unformatted, "unformatted write")
                       : need_form(unit, Form::Unformatted, "unformatted read");
    if (c.access != Access::Sequential)
        io_stop(std::string("record ") + (write ? "write" : "read") + " on stream channel " + unit_text(unit) + " (" +
                c.name + ")");
    prepare(c, write ? LastOp::Write : LastOp::Read);
    return c;
}

}  // namespace

void write_record_parts(int unit, std::span<const Bytes> parts) {
    Channel& c = record_channel(unit, true);
    std::int64_t total = 0;
    for (auto& p : parts) total += static_cast<std::int64_t>(p.n);
    const std::int64_t max_sub = table().max_sub.load();
    std::size_t pi = 0, off = 0;  // current part and offset in it
    std::int64_t left = total;
    bool first = true;
    do {
        std::int64_t len = std::min(left, max_sub);
        left -= len;
        bool more = left > 0;
        put_marker(c, static_cast<std::int32_t>(more ? -len : len));
        std::int64_t need = len;
        while (need > 0) {
            const Bytes& p = parts[pi];
            std::size_t take = static_cast<std::size_t>(std::min<std::int64_t>(need, static_cast<std::int64_t>(p.n - off)));
            if (!write_all(c, static_cast<const char*>(p.p) + off, take)) write_failed(c);
            off += take;
            need -= static_cast<std::int64_t>(take);
            if (off == p.n) {
                ++pi;
                off = 0;
            }
        }
        while (pi < parts.size() && parts[pi].n == 0) ++pi;
        put_marker(c, static_cast<std::int32_t>(first ? len : -len));
        first = false;
    } while (left > 0);
}

namespace {
// Bytes between the position of a regular file and its end, or -1 when that cannot be
// known (a pipe, a device).
std::int64_t bytes_left(Channel& c) {
    if (!c.regular) return -1;
    struct stat sb;
    const off_t at = ftello(c.f);
    if (at < 0 || fstat(fileno(c.f), &sb) != 0) return -1;
    return std::max<std::int64_t>(0, static_cast<std::int64_t>(sb.st_size) - static_cast<std::int64_t>(at));
}

// Appends len bytes of the file to whole.  A length marker is outside data: a record
// longer than what is left in a regular file is refused before anything is allocated,
// and elsewhere the data is taken in pieces, so memory grows only with bytes that exist.
bool read_whole(Channel& c, std::vector<char>& whole, std::int64_t len) {
    const std::int64_t left = bytes_left(c);
    if (left >= 0 && len + 4 > left) return false;  // the data and the closing marker
    constexpr std::int64_t kPiece = std::int64_t{1} << 24;
    while (len > 0) {
        const std::size_t take = static_cast<std::size_t>(left >= 0 ? len : std::min(len, kPiece));
        const std::size_t at = whole.size();
        whole.resize(at + take);
        if (std::fread(whole.data() + at, 1, take, c.f) != take) {
            std::clearerr(c.f);
            return false;
        }
        len -= static_cast<std::int64_t>(take);
    }
    return true;
}

// Reads one record: its bytes go to the parts in order, the rest is skipped.  Returns the
// status and the record length in total.
ReadStatus read_record_impl(Channel& c, std::span<const MutBytes> parts, std::vector<char>* whole,
                            std::int64_t& total) {
    total = 0;
    std::size_t pi = 0, off = 0;
    bool first = true;
    while (true) {
        std::int32_t head;
        int r = get_marker(c, head);
        if (r == 1) return first ? ReadStatus::End : ReadStatus::Error;
        if (r == 2) return ReadStatus::Error;
        bool more = head < 0;
        std::int64_t len = head < 0 ? -static_cast<std::int64_t>(head) : head;
        std::int64_t left = len;
        while (pi < parts.size() && parts[pi].n == 0) ++pi;
        while (left > 0 && pi < parts.size()) {
            const MutBytes& p = parts[pi];
            std::size_t take = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(p.n - off)));
            if (std::fread(static_cast<char*>(p.p) + off, 1, take, c.f) != take) {
                std::clearerr(c.f);
                return ReadStatus::Error;
            }
            off += take;
            left -= static_cast<std::int64_t>(take);
            if (off == p.n) {
                ++pi;
                off = 0;
                while (pi < parts.size() && parts[pi].n == 0) ++pi;
            }
        }
        if (whole && left > 0) {
            if (!read_whole(c, *whole, left)) return ReadStatus::Error;
            left = 0;
        }
        if (left > 0 && std::fseek(c.f, static_cast<long>(left), SEEK_CUR) != 0) return ReadStatus::Error;
        std::int32_t tail;
        if (get_marker(c, tail) != 0) return ReadStatus::Error;
        std::int64_t tlen = tail < 0 ? -static_cast<std::int64_t>(tail) : tail;
        if (tlen != len) return ReadStatus::Error;  // damaged framing
        total += len;
        first = false;
        if (!more) break;
    }
    return pi < parts.size() ? ReadStatus::Error : ReadStatus::Ok;
}
}  // namespace

ReadStatus read_record_parts(int unit, std::span<const MutBytes> parts) {
    Channel& c = record_channel(unit, false);
    std::int64_t total;
    return read_record_impl(c, parts, nullptr, total);
}

ReadStatus read_record_parts(int unit, std::span<const MutBytes> parts, std::int64_t& length) {
    Channel& c = record_channel(unit, false);
    return read_record_impl(c, parts, nullptr, length);
}

ReadStatus read_record_raw(int unit, std::vector<char>& data) {
    Channel& c = record_channel(unit, false);
    data.clear();
    std::int64_t total;
    return read_record_impl(c, {}, &data, total);
}

ReadStatus skip_record(int unit) {
    Channel& c = record_channel(unit, false);
    std::int64_t total;
    return read_record_impl(c, {}, nullptr, total);
}

// ---- streams -----------------------------------------------------------------------------

namespace {
Channel& stream_channel(int unit, bool write) {
    Channel& c = write ? need(unit, "stream write") : need(unit, "stream read");
    if (c.access != Access::Stream)
        io_stop(std::string("stream ") + (write ? "write" : "read") + " on channel " + unit_text(unit) + " (" + c.name +
                "), which is not a stream");
    return c;
}
}  // namespace

void stream_write(int unit, const void* data, std::size_t n, i8 pos) {
    Channel& c = stream_channel(unit, true);
    if (pos > 0) {
        if (std::fseek(c.f, static_cast<long>(pos - 1), SEEK_SET) != 0) write_failed(c);
        c.last = LastOp::Write;
    } else {
        prepare(c, LastOp::Write);
    }
    if (!write_all(c, data, n)) write_failed(c);
}

ReadStatus stream_read(int unit, void* data, std::size_t n, i8 pos) {
    Channel& c = stream_channel(unit, false);
    if (pos > 0) {
        if (c.last == LastOp::Write) flush_checked(c);
        if (std::fseek(c.f, static_cast<long>(pos - 1), SEEK_SET) != 0) return ReadStatus::Error;
        c.last = LastOp::Read;
    } else {
        prepare(c, LastOp::Read);
    }
    std::size_t got = std::fread(data, 1, n, c.f);
    if (got != n) {
        bool err = std::ferror(c.f);
        std::clearerr(c.f);
        return err ? ReadStatus::Error : ReadStatus::End;
    }
    return ReadStatus::Ok;
}

i8 stream_pos(int unit) {
    Channel& c = stream_channel(unit, false);
    return static_cast<i8>(std::ftell(c.f)) + 1;
}

void detail::set_max_subrecord(std::int64_t n) { table().max_sub = n; }

}  // namespace kx::io
