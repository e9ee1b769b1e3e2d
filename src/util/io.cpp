// Channel table, text lines, unformatted records and byte streams.
#include "util/io.hpp"

#include <fcntl.h>
#include <stdio_ext.h>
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
#include <unordered_map>

#include "util/atomic_file.hpp"
#include "util/platform.hpp"
#include "util/run_files.hpp"
#include "util/stop.hpp"
#include "util/temp_cleanup.hpp"
#include "util/text.hpp"

namespace kx::io {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBufSize = 1 << 20;  // stdio buffer of a file channel
constexpr std::size_t kMaxLine = std::size_t{1} << 28;  // longer than any line a real file holds

enum class LastOp { None, Read, Write };

// How a channel ends: closed (a file written whole is put in place), closed and its file
// removed (del), or given up (a file written whole keeps its earlier content).
enum class Ending { Keep, Delete, GiveUp };

struct Channel {
    int unit = 0;
    std::string name;  // as given (or "fort.N" / scratch name)
    FileName file;     // name looked up at the open (of a file written whole: the earlier file, if any)
    std::string shown;  // the name in messages when not name (show_name)
    std::FILE* f = nullptr;
    bool is_std = false;  // standard input or output: never closed
    bool shares_std = false;  // a name of the process's standard output or error: writes go through its stream
    bool flush_lines = false;  // such a name opened as a log: flushed at every line end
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
    std::unique_ptr<AtomicPath> whole;  // a file written whole: its temporary (null: written in place)
    pid_t owner = 0;       // the process that opened it (closed at that process's exit only)
    bool read_noted = false;  // its first read was looked at (a file the run reads is noted as an input)
    bool wrote = false;       // written through this channel (a file written in place is the run's own)
    bool ask_at_write = false;  // an open to read and write: asked whether it may be written at its first write
    Write how;                // how it is written, when it is asked
    std::unique_ptr<char[]> buf;

    ~Channel() { std::free(line); }
    // Written under the process's standard stream, which the channel neither positions nor closes.
    bool std_stream() const { return is_std || shares_std; }
};

struct Table {
    std::mutex mu;
    std::unordered_map<int, std::unique_ptr<Channel>> map;
    int next_new = -10;
    std::atomic<std::int64_t> max_sub{2147483639};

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
void give_up_all_hook();
void close_at_exit();
void flush_stdout_hook();

Table& table() {
    static Table* t = [] {
        auto* p = new Table();  // never destroyed: channels may be used from static destructors
        set_stop_hooks(&end_pending_stdout, &close_all_hook);
        stop_hooks().give_up = &give_up_all_hook;
        stop_hooks().at_end = &flush_stdout_hook;
        std::atexit(&close_at_exit);
        return p;
    }();
    return *t;
}

// The stop hooks are in place from the program's start, so that every end a program with
// channels has is reported and checked by them (an orderly stop before its first channel use too).
[[maybe_unused]] const bool g_table_at_start = (table(), true);

Channel* find(int unit) {
    auto& t = table();
    std::lock_guard lk(t.mu);
    auto it = t.map.find(unit);
    return it == t.map.end() ? nullptr : it->second.get();
}

// The channel on which the file f names is open (io::sameness: by its file or its name; by
// its name only when by_name), or NO_UNIT.  A channel written whole holds its temporary, not
// the earlier file its name led to: it is the channel of its name only (a hard link of that
// earlier file is another file's name by then).
int unit_of_file(const FileName& f, bool by_name = false) {
    if (f.name.empty()) return NO_UNIT;
    auto& t = table();
    std::lock_guard lk(t.mu);
    for (auto& [u, c] : t.map) {
        if (c->is_std) continue;
        const Sameness same = sameness(c->file, f);
        if ((by_name || c->whole) ? same.name : static_cast<bool>(same)) return u;
    }
    return NO_UNIT;
}

std::string unit_text(int unit) { return std::to_string(unit); }

[[noreturn]] void io_stop(std::string msg) { stop(" ERROR: " + msg); }

// The first read or write of a channel's own file: a regular file read before the run
// wrote it through this channel is an input; one written in place is the run's own.  (A
// file written whole is noted when it is put in place; standard streams and scratch files
// are neither.)  An open to read and write becomes an output at its first write: the run's
// files are asked then whether it may be written (a file it read first, through this
// channel too, is an input).
void note_use(Channel& c, LastOp op) {
    if (c.std_stream() || c.scratch || c.whole || !c.regular) return;
    if (op == LastOp::Read && !c.read_noted) {
        c.read_noted = true;
        if (!c.wrote) note_input(c.file, c.f ? fileno(c.f) : -1);
    } else if (op == LastOp::Write && !c.wrote) {
        if (c.ask_at_write) {
            if (const Refusal r = output_refusal(c.file, c.how))
                io_stop("cannot write file \"" + c.name + "\" on channel " + unit_text(c.unit) + ": " + r.text);
            c.ask_at_write = false;
        }
        c.wrote = true;
        note_output(c.file.id, c.name);
    }
}

std::string write_failed_text(const Channel& c, int err) {
    const std::string name = !c.shown.empty() ? c.shown
                             : c.is_std       ? std::string(c.unit == STDIN ? "standard input" : "standard output")
                                              : c.name;
    return "write failed on channel " + unit_text(c.unit) + " (" + name + "): " + std::strerror(err);
}
[[noreturn]] void write_failed(const Channel& c, int err) {
    if (c.f == stdout) standard_output_failed(err);
    io_stop(write_failed_text(c, err));
}
[[noreturn]] void write_failed(const Channel& c) { write_failed(c, errno); }

// Pushes buffered output to the file; a failure (a full disk, say) stops naming the file.
// The stream's error mark counts too: a flush of every stream made elsewhere may have
// met the failure first and dropped the data.
int flush_error(Channel& c) {
    if (c.f == stdout) return flush_standard_output();  // its first failure's reason, wherever it came
    errno = 0;
    if (std::fflush(c.f) != 0 || std::ferror(c.f)) return errno != 0 ? errno : EIO;
    return 0;
}
void flush_checked(Channel& c) {
    if (int err = flush_error(c)) write_failed(c, err);
}

// A log written through the process's standard stream keeps its lines there as it goes.
void lines_written(Channel& c) {
    if (c.flush_lines && !c.pending) (void)flush_error(c);
}

// Before switching between reading and writing a stdio stream must be positioned (which
// also writes out what the buffer holds).
void prepare(Channel& c, LastOp op) {
    if (c.last == op) return;
    note_use(c, op);
    if (c.last != LastOp::None && !c.std_stream()) {
        if (c.last == LastOp::Write) flush_checked(c);
        std::fseek(c.f, 0, SEEK_CUR);
    }
    c.last = op;
}

// A sequential file ends after the last record written (no old data remains behind it).
// Returns 0 or the errno of a failure.
int truncate_after_write(Channel& c) {
    if (c.std_stream() || c.access != Access::Sequential || c.last != LastOp::Write) return 0;
    if (int err = flush_error(c)) return err;
    long pos = std::ftell(c.f);
    if (pos >= 0 && ftruncate(fileno(c.f), pos) != 0 && errno != EINVAL) return errno;
    return 0;
}

// What closing a channel came to: 0, or the error number of the failure and its text when
// it is not the channel's "write failed" (the rename of a file written whole).
struct Closed {
    int err = 0;
    std::string text;
};

// Closes the stream (always; a standard stream is only flushed), removes a scratch or
// deleted file, and puts a file written whole in place or gives it up.  Reports a failure
// of the last line end, the final flush, the close or the rename for a channel that writes
// and is kept.
Closed close_channel_status(Channel& c, Ending how) {
    if (c.is_std) {
        if (c.pending) {
            std::fputc('\n', c.f);
            c.pending = false;
        }
        (void)flush_error(c);  // standard output: a failure is kept for the end check
        return {};
    }
    const bool writes = c.action != Action::Read;
    const bool give_up = c.whole && how != Ending::Keep;  // nothing of it is to be kept
    // Reported: a failure of a file kept as written (at a stop too, for a file written in place).
    const bool kept = how == Ending::Keep || (how == Ending::GiveUp && !c.whole);
    int err = 0;
    if (!give_up) {
        if (c.pending && std::fputc('\n', c.f) == EOF) err = errno;
        if (err == 0) err = truncate_after_write(c);
        if (err == 0 && writes) err = flush_error(c);
    }
    c.pending = false;
    if (give_up) __fpurge(c.f);  // what the buffer holds is not written: the temporary goes
    if (c.shares_std) {
        c.f = nullptr;  // the process's stream stays open
        return {writes && kept ? err : 0, {}};
    }
    if (std::fclose(c.f) != 0 && err == 0) err = errno;
    c.f = nullptr;
    Closed out;
    if (c.whole) {
        if (give_up || err != 0) {
            c.whole->discard();
            if (how == Ending::Delete) std::remove(c.name.c_str());  // the file the open replaced goes too
        } else if (std::string why = c.whole->place(); !why.empty()) {
            out = {c.whole->error_number() != 0 ? c.whole->error_number() : EIO, std::move(why)};
        }
        c.whole.reset();
    } else if (how == Ending::Delete || c.scratch) {
        std::remove(c.name.c_str());
    }
    unregister_temporary(c.temp_slot);  // gone: no longer removed on a signal
    c.temp_slot = -1;
    if (out.err != 0) return out;
    return {err != 0 && writes && kept && !c.scratch ? err : 0, {}};
}

// The same, stopping on a failure.
void close_channel(Channel& c, Ending how) {
    const Closed r = close_channel_status(c, how);
    if (r.err == 0) return;
    if (!r.text.empty()) stop(r.text);
    write_failed(c, r.err);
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

// The orderly end of a program: what it wrote to standard output must have reached it (a
// shell's ">&-", a full disk).
void flush_stdout_hook() {
    if (Channel* c = find(STDOUT)) flush_checked(*c);
}

void end_pending_stdout() {
    if (Channel* c = find(STDOUT); c && c->pending) {
        std::fputc('\n', c->f);
        c->pending = false;
    }
}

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

thread_local OpenFailure t_last_failure;

// The failure of an open: *o.iostat set (the call returns it) or a stop naming the file.
// Either way it is this thread's last failure, for a caller that reports only a status.
int open_failed(int unit, const std::string& file, const OpenOpts& o, const std::string& why, int code) {
    note_open_failure(file, code, why);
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
// two outputs sent to /dev/null or to standard output).  A file written whole replaces its
// entry, not the file there: only a channel on that entry (by its name, its place or a link)
// refuses it, not one on the same file by another name (a hard link), which keeps what it
// holds.  adopted: the channel takes a descriptor opened elsewhere (never written whole).
// Null with *why set when refused.
std::unique_ptr<Channel> new_channel(int unit, const std::string& file, const OpenOpts& o, std::string* why,
                                     bool adopted = false) {
    if (Channel* old = find(unit)) {
        if (!(old->is_std && file.empty())) close(unit);
    }
    auto c = std::make_unique<Channel>();
    c->unit = unit;
    c->form = o.form;
    c->access = o.access;
    c->action = o.action;
    c->name = file;
    c->file = look_up(file);
    const int other = unit_of_file(c->file, !adopted && written_whole(c->file, o));
    if (other != NO_UNIT && other != unit) {
        const Channel* oc = find(other);
        if (!(oc && (!oc->regular || (o.action == Action::Read && oc->action == Action::Read)))) {
            *why = "the file is already open on channel " + unit_text(other) + (oc ? " (\"" + oc->name + "\")" : "");
            return nullptr;
        }
    }
    return c;
}

// The second half: the channel takes the open stream f, gets its buffer and its place.
void connect(std::unique_ptr<Channel> c, std::FILE* f, const OpenOpts& o) {
    c->f = f;
    c->owner = ::getpid();
    if (!c->shares_std) {
        struct stat sb;
        const bool known = fstat(fileno(c->f), &sb) == 0;
        c->regular = known && S_ISREG(sb.st_mode);
        if (known && !c->whole) c->file.id = file_id(sb);  // the file the channel holds
        c->buf.reset(new char[kBufSize]);
        std::setvbuf(c->f, c->buf.get(), o.line_flush ? _IOLBF : _IOFBF, kBufSize);
        if (o.append) std::fseek(c->f, 0, SEEK_END);
    }
    if (o.action == Action::Read) note_use(*c, LastOp::Read);  // an input from its open on
    auto& t = table();
    const int unit = c->unit;
    std::lock_guard lk(t.mu);
    t.map[unit] = std::move(c);
}

// A write open of a name of the process's standard output or error: its stream, not
// positioned, not closed, shared with channel 6 for standard output (so that the lines of
// both come in the order written).
void connect_standard(std::unique_ptr<Channel> c, int fd, const OpenOpts& o) {
    c->shares_std = true;
    c->regular = false;
    c->flush_lines = o.line_flush;
    c->file.id = file_id_of_fd(fd);
    connect(std::move(c), fd == 1 ? stdout : stderr, o);
}

std::FILE* adopt_fd(int fd, const char* mode) {
    std::FILE* f = ::fdopen(fd, mode);
    if (!f) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return f;
}

// The tests' hook between an open's lookup and checks and the open itself (detail::set_before_open).
void (*g_before_open)(const std::string&) = nullptr;

// How a file that is not written whole is opened (the stdio modes "rb", "r+b", "w+b", "wb").
enum class Way { Read, Update, Create, WriteOnly };

// What an open of the file a lookup saw came to: the stream, or why there is none (err, and
// why when it is not the system's text for err).
struct Opened {
    std::FILE* f = nullptr;
    int err = 0;
    std::string why;
    bool changed = false;  // the name leads elsewhere than the lookup saw
};

// Opens the file the lookup f saw, to be read or written in place.  The name is opened as the
// system takes it (links followed), but the open itself neither truncates nor creates over
// anything: where the lookup saw a file, the descriptor must be that very file (another file
// or a link put at the name since is refused, untouched); where it saw nothing, the file is
// made new (O_EXCL, so never through a link: a dangling link seen by the lookup makes the file
// it names, as a write through it would).  Only then is a file opened to be rewritten
// (Create) emptied.  write_only: an update of a file its owner may not read falls back to
// appending, as a write-only file allows.
Opened open_looked(const FileName& f, Way way, bool write_only) {
    if (g_before_open) g_before_open(f.name);
    const bool there = f.kind != FileKind::None;
    int flags = (way == Way::Read ? O_RDONLY : way == Way::WriteOnly ? O_WRONLY : O_RDWR) | O_NOCTTY | O_CLOEXEC;
    const std::string& at = !there && f.link ? f.destination : f.name;
    if (!there) flags |= O_CREAT | O_EXCL;
    const auto try_open = [&](int fl) {
        int fd;
        do fd = ::open(at.c_str(), fl, 0666);
        while (fd < 0 && errno == EINTR);
        return fd;
    };
    int fd = try_open(flags);
    const char* mode = way == Way::Read ? "rb" : way == Way::WriteOnly ? "wb" : "r+b";
    if (fd < 0 && errno == EACCES && write_only && there) {
        fd = try_open(O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
        mode = "ab";
    }
    if (fd < 0) {
        const int err = errno;
        if (err == EEXIST && !there) return {nullptr, err, {}, true};  // made at the name since it was looked at
        return {nullptr, err, {}};
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return {nullptr, err, {}};
    }
    if (there && !(file_id(st) == f.id)) {
        ::close(fd);
        return {nullptr, EAGAIN, {}, true};
    }
    if (way == Way::Create && there && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
        const int err = errno;
        ::close(fd);
        return {nullptr, err, {}};
    }
    std::FILE* s = adopt_fd(fd, mode);
    if (!s) return {nullptr, errno, {}};
    return {s, 0, {}};
}

// A scratch file: new in the temporary folder under a name with an unpredictable part,
// made as the writer makes its temporaries.
int open_scratch(int unit, const OpenOpts& o) {
    std::string dir = platform::temp_dir();
    if (dir.empty()) dir = platform::env("TMPDIR");
    if (dir.empty()) dir = "/tmp";
    const std::string stem =
        dir + "/kx_scratch_" + std::to_string(::getpid()) + "_" + std::to_string(unit < 0 ? -unit : unit) + "_";
    NewFile made = make_new_file(stem);
    if (made.fd < 0) return open_failed(unit, stem + "*", o, std::strerror(made.err), made.err);
    std::string refused;
    std::unique_ptr<Channel> c = new_channel(unit, made.name, o, &refused, true);
    if (!c) {
        ::close(made.fd);
        ::unlink(made.name.c_str());
        unregister_temporary(made.slot);
        return open_failed(unit, made.name, o, refused, 1);
    }
    c->scratch = true;
    c->temp_slot = made.slot;
    std::FILE* f = adopt_fd(made.fd, "r+b");
    if (!f) {
        const int err = errno;
        ::unlink(made.name.c_str());
        unregister_temporary(made.slot);
        return open_failed(unit, made.name, o, std::strerror(err), err);
    }
    connect(std::move(c), f, o);
    return 0;
}

}  // namespace

bool written_whole(const FileName& f, const OpenOpts& o) {
    if (o.status == Status::Scratch || o.action == Action::Read || o.append || o.line_flush || o.in_place) return false;
    if (f.kind == FileKind::Special || f.stream != 0) return false;
    return o.status == Status::Replace || o.status == Status::New ||
           (o.status == Status::Unknown && o.action == Action::Write && f.kind == FileKind::None);
}

Write write_of(const FileName& f, const OpenOpts& o) {
    return {.in_place = !written_whole(f, o), .read_back = o.read_back, .over_loaded = o.over_loaded};
}

const OpenFailure& last_open_failure() { return t_last_failure; }

void note_open_failure(std::string_view file, int err, std::string why) {
    if (err == 0) err = EIO;
    t_last_failure = {std::string(file.substr(0, text::len_trim(file))), err,
                      why.empty() ? std::string(std::strerror(err)) : std::move(why)};
}

std::string open_failure_reason(std::string_view file) {
    // The name without its trailing blanks, as the open took it.
    if (!t_last_failure.why.empty() && t_last_failure.file == file.substr(0, text::len_trim(file)))
        return t_last_failure.why;
    return "no channel number is free to open it";
}

void stop_not_opened(std::string_view message, std::string_view file) {
    stop(std::string(message) + ": " + open_failure_reason(file));
}

int open(int unit, std::string file, OpenOpts o) {
    if (o.iostat) *o.iostat = 0;
    if (o.status == Status::Scratch) return open_scratch(unit, o);
    // The name looked up is the name opened: without its trailing blanks, as the run's files
    // and the writer take it.
    file.resize(text::len_trim(file));
    if (file.empty()) file = "fort." + unit_text(unit);
    std::string refused;
    std::unique_ptr<Channel> c = new_channel(unit, file, o, &refused);
    if (!c) return open_failed(unit, file, o, refused, 1);
    const FileKind kind = c->file.kind;
    const bool there = kind != FileKind::None;
    const bool reads_only = o.action == Action::Read;
    // A name the system cannot look at (too long, a folder that may not be searched): its reason.
    if (!there && c->file.err != 0) return open_failed(unit, file, o, std::strerror(c->file.err), c->file.err);
    Way way = Way::Read;
    switch (o.status) {
        case Status::Old:
            if (!there) return open_failed(unit, file, o, "the file does not exist", ENOENT);
            way = reads_only ? Way::Read : Way::Update;
            break;
        case Status::New:
            if (there) return open_failed(unit, file, o, "the file exists already", EEXIST);
            if (reads_only) return open_failed(unit, file, o, "a new file cannot be opened for reading only", EINVAL);
            way = Way::Create;
            break;
        case Status::Replace:
        case Status::Scratch:
            way = Way::Create;
            break;
        case Status::Unknown:
            if (reads_only) {
                if (!there) return open_failed(unit, file, o, "the file does not exist", ENOENT);
                way = Way::Read;
            } else {
                way = there ? Way::Update : Way::Create;
            }
            break;
    }
    if (kind == FileKind::Directory) return open_failed(unit, file, o, "it is a directory", EISDIR);
    const int stream = reads_only ? 0 : c->file.stream;
    const bool whole_write = written_whole(c->file, o);
    // A name the run may not write (util/run_files): asked by the writer for a file written
    // whole (at its open and at the rename); here for a write in place, at the open, or at the
    // first write for an open to read and write (the default open, which work files and files
    // read again use: an output only once it writes).
    const Write how = write_of(c->file, o);
    const bool reads_and_writes = o.action == Action::ReadWrite && !o.append && !o.line_flush && !o.in_place &&
                                  (o.status == Status::Old || o.status == Status::Unknown);
    if (!reads_only && !whole_write) {
        if (reads_and_writes && !o.read_back && !stream) {
            c->ask_at_write = true;
            c->how = how;
        } else if (const Refusal r = output_refusal(c->file, how)) {
            return open_failed(unit, file, o, r.text, r.err);
        }
    }
    if (stream) {
        connect_standard(std::move(c), stream, o);
        return 0;
    }
    if (kind == FileKind::Special) {
        // A device or a pipe written to is opened for writing only, as a shell's
        // redirection does: a pipe then waits for its reader, and data no one reads is never
        // taken as written (the program is not a reader of its own output).
        if (o.action == Action::Write || (o.action == Action::ReadWrite && o.status == Status::Replace))
            way = Way::WriteOnly;
    } else if (whole_write) {
        // Written whole: the temporary beside the file (or its links' last target).
        auto whole = std::make_unique<AtomicPath>(c->file, how);
        if (!whole->ok()) return open_failed(unit, file, o, whole->error(), whole->error_number());
        const bool replaced = whole->temporary();  // else a device or a pipe made since it was looked at
        std::FILE* f = adopt_fd(whole->release_fd(), replaced ? "r+b" : "wb");
        if (!f) {
            const int err = errno;
            return open_failed(unit, file, o, std::strerror(err), err);
        }
        if (replaced) c->whole = std::move(whole);  // its name looked up: the earlier file, when there is one
        connect(std::move(c), f, o);
        return 0;
    }
    Opened got = open_looked(c->file, way, !reads_only && o.status == Status::Unknown);
    if (got.changed) {
        // Put at the name after it was looked up and checked: nothing of it was opened to be
        // changed.  Said as the rule says it when the name now leads to a file the run may not write.
        const Refusal r = reads_only ? Refusal{} : output_refusal(look_up(file), how);
        got.why = r ? r.text + " (put at this name after it was looked up; nothing was written)"
                    : std::string("it was replaced after it was looked up (another file or a link put at this name)") +
                          (reads_only ? "" : "; nothing was written");
    }
    if (!got.f) return open_failed(unit, file, o, got.why.empty() ? std::strerror(got.err) : got.why, got.err);
    connect(std::move(c), got.f, o);
    return 0;
}

int open_fd(int unit, int fd, std::string file, OpenOpts o) {
    if (o.iostat) *o.iostat = 0;
    file.resize(text::len_trim(file));
    std::string refused;
    std::unique_ptr<Channel> c = new_channel(unit, file, o, &refused, true);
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
    std::FILE* f = adopt_fd(fd, acc == O_RDWR ? "r+b" : acc == O_WRONLY ? "wb" : "rb");
    if (!f) {
        const int err = errno;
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
        close_channel(*it->second, Ending::Keep);
        return nullptr;
    }
    std::unique_ptr<Channel> c = std::move(it->second);
    t.map.erase(it);
    if (unit == STDIN || unit == STDOUT) t.map.emplace(unit, Table::std_channel(unit));
    return c;
}

std::vector<int> open_units() {
    auto& t = table();
    std::vector<int> units;
    std::lock_guard lk(t.mu);
    for (auto& [u, c] : t.map) units.push_back(u);
    return units;
}

void close_all_hook() { close_all(); }

// A fatal stop: every channel closed, the files written whole given up (files written in
// place stay as written, and a failure to close one stops in turn, as close_all does).
void give_up_all_hook() {
    for (int u : open_units())
        if (std::unique_ptr<Channel> c = take_out(u)) close_channel(*c, Ending::GiveUp);
    (void)flush_standard_output();
}

// A normal end of the process with channels still open: they are closed as close() does,
// so a file written whole is put in place.  A failure is told on standard output and ends
// the process with status 1.  Channels a parent process opened before a fork() are left to
// that parent.
void close_at_exit() {
    bool failed = false;
    for (int u : open_units()) {
        try {
            Channel* c = find(u);
            if (!c || c->is_std || c->owner != ::getpid()) continue;
            std::unique_ptr<Channel> mine = take_out(u);
            if (!mine) continue;
            const Closed r = close_channel_status(*mine, Ending::Keep);
            if (r.err == 0) continue;
            const std::string text = r.text.empty() ? " ERROR: " + write_failed_text(*mine, r.err) : r.text;
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fputc('\n', stdout);
            failed = true;
        } catch (...) {  // the table's lock or an allocation
            failed = true;
        }
    }
    (void)flush_standard_output();
    if (failed) ::_exit(1);
}
}  // namespace

void close(int unit, bool del) {
    if (std::unique_ptr<Channel> c = take_out(unit)) close_channel(*c, del ? Ending::Delete : Ending::Keep);
}

int try_close(int unit, bool del) noexcept {
    try {
        std::unique_ptr<Channel> c = take_out(unit);
        return c ? close_channel_status(*c, del ? Ending::Delete : Ending::Keep).err : 0;
    } catch (...) {  // the table's lock or an allocation
        return EIO;
    }
}

void discard(int unit) noexcept {
    try {
        if (std::unique_ptr<Channel> c = take_out(unit)) (void)close_channel_status(*c, Ending::GiveUp);
    } catch (...) {  // the table's lock or an allocation
    }
}

void close_all() {
    for (int u : open_units()) close(u);
    (void)flush_standard_output();
}

void rewind(int unit) {
    Channel* cp = find(unit);
    if (!cp) return;  // no file: nothing to position
    Channel& c = *cp;
    if (c.pending) {
        if (std::fputc('\n', c.f) == EOF && !c.is_std) write_failed(c);
        c.pending = false;
    }
    if (c.std_stream()) return;
    if (int err = truncate_after_write(c)) write_failed(c, err);
    std::fseek(c.f, 0, SEEK_SET);
    c.last = LastOp::None;
}

void end_file(int unit) {
    Channel* cp = find(unit);
    if (!cp || cp->std_stream() || !cp->regular) return;
    Channel& c = *cp;
    if (c.pending) {
        if (std::fputc('\n', c.f) == EOF) write_failed(c);
        c.pending = false;
    }
    flush_checked(c);
    const off_t pos = ftello(c.f);
    if (pos < 0 || ::ftruncate(fileno(c.f), pos) != 0) write_failed(c);
    std::fseek(c.f, 0, SEEK_CUR);
}

void flush(int unit) {
    if (Channel* c = find(unit)) {
        if (c->is_std)
            (void)flush_error(*c);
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

int unit_of(std::string_view file) { return unit_of_file(look_up(file)); }

bool exists(std::string_view file) {
    if (file.empty()) return false;
    std::error_code ec;
    return fs::exists(fs::path(file), ec) || unit_of(file) != NO_UNIT;
}

i8 file_size(std::string_view file) {
    // A file open on a channel: what was written to it, buffered data included.
    if (const int u = unit_of(file); u != NO_UNIT) {
        if (Channel* c = find(u)) {
            if (!c->is_std) flush_checked(*c);
            struct stat st;
            if (::fstat(fileno(c->f), &st) == 0 && S_ISREG(st.st_mode)) return static_cast<i8>(st.st_size);
        }
    }
    std::error_code ec;
    const auto n = fs::file_size(fs::path(file), ec);
    return ec ? -1 : static_cast<i8>(n);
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
    if (unit == STDIN) (void)flush_standard_output();  // a prompt written without advancing must show first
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
    lines_written(c);
}

void write_text(int unit, std::string_view text, bool advance) {
    Channel& c = need_out(unit, Form::Formatted, "formatted write");
    if (c.action == Action::Read) io_stop("write on channel " + unit_text(unit) + " (" + c.name + "), opened for reading");
    prepare(c, LastOp::Write);
    if (!write_all(c, text.data(), text.size())) write_failed(c);
    if (advance) {
        if (std::fputc('\n', c.f) == EOF) write_failed(c);
        c.pending = false;
        lines_written(c);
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
        lines_written(*c);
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
        note_use(c, LastOp::Write);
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
        note_use(c, LastOp::Read);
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
void detail::set_before_open(void (*hook)(const std::string& name)) { g_before_open = hook; }

}  // namespace kx::io
