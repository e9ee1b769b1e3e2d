// Channels: the process-wide table of numbered files.
//
// Every file of the system is reached through a channel number.  5 is standard input
// and 6 standard output (both connected at start); other numbers are opened by name,
// and a channel opened without a name uses the file "fort.<number>".  new_unit() hands
// out negative numbers that never collide with the fixed ones.  The table is one
// structure behind a mutex, so look-ups from parallel loops are safe; reading and
// writing one channel from several threads at once is not.
//
// Text channels read and write lines ('\n' ends a line; a carriage return is data;
// a last line without '\n' still counts).  Unformatted sequential channels hold
// records framed by 4-byte little-endian length markers before and after the data
// (records over 2 GiB are split into subrecords: a negative head marker means "more
// follows", a negative tail marker "continued from before").  Stream channels are
// plain bytes addressed by 1-based positions.
//
// Files written whole.  A write open that replaces or creates a regular file (Status::Replace
// or Status::New with an action that writes, or Status::Unknown with Action::Write of a name
// not there) goes through the one writer of util/atomic_file: the data goes to a new temporary beside the
// file (under an unpredictable name, links followed to the file they name), and a normal
// close checks every write and the close and then renames it onto the name.  Until then an
// earlier file of the name keeps its content.  Whatever ends the channel before that close
// removes the temporary: discard(), a fatal stop (its report gives up every channel still
// open), an owner (io::Unit) destroyed by an exception, an ending signal (util/temp_cleanup).
// Files closed before a stop stay as written.  Written in place, under their own name, as
// they go: a file opened for appending, an existing file opened Old, a file opened Unknown
// to be read and written (the default open: a work file, reread, or written in part), a log
// (line_flush: it must survive a kill and may be watched), a file opened in_place (a work
// file read back by name while it is open), a device or a pipe (opened for writing only, as
// a shell's redirection does), and the process's own standard output or error named as a
// file (standard_stream(): written through that stream, so its lines and the screen's come
// in order and neither overwrites the other).  A file still open when the process exits
// normally is closed as close() does.
//
// Outputs that would lose data are refused, naming the file, before anything of it is
// written: the rule of the run's files (util/run_files.hpp, output_refusal()) is asked at a
// write open in place, at the first write of an open to read and write (the default open:
// an output only once it writes), and by the writer for a file written whole (at its open
// and again at the rename).  The channel layer notes every file the run reads there: a file
// opened for reading, or a file opened to be read and written whose first use is a read;
// not a file the run wrote itself and reads back.  A write that saves a file over the one
// the run loaded from the same name says so (OpenOpts::over_loaded).  A file already open on
// another channel is not opened again to be written (two reads of one file are harmless): a
// write in place by its file or by its name, a file written whole by its name only (its entry,
// its place or a link to them), since the rename replaces the entry and a channel open on the
// file by another name (a hard link) keeps what it holds.
#pragma once

#include <cstddef>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/array.hpp"
#include "util/run_files.hpp"

namespace kx::io {

inline constexpr int STDIN = 5;
inline constexpr int STDOUT = 6;
/// Returned by unit_of() and free_unit() when there is no such channel.
inline constexpr int NO_UNIT = -1;

/// Outcome of a read: Ok, End (end of file / no more data) or Error (bad data, short record).
enum class ReadStatus { Ok, End, Error };

enum class Status { Old, New, Replace, Unknown, Scratch };
enum class Form { Formatted, Unformatted };
enum class Access { Sequential, Stream };
enum class Action { ReadWrite, Read, Write };

struct OpenOpts {
    Status status = Status::Unknown;
    Form form = Form::Formatted;
    Access access = Access::Sequential;
    Action action = Action::ReadWrite;
    bool append = false;       ///< position at the end of an existing file
    int* iostat = nullptr;     ///< when set, failures give *iostat != 0 instead of a stop
    /// Every line end written goes to the file at once: a log, written in place (a run that
    /// is killed keeps what it logged).
    bool line_flush = false;
    /// Written under its own name as it goes, never through a temporary: a work file that
    /// is read back by its name (or resized, or looked at) while it is open.
    bool in_place = false;
    /// The run opens the file again by its name to read it back once it is written: it must
    /// be a regular file (or not there yet) that the run can read; a device or a pipe at the
    /// name is refused, and so is a file whose permission bits (which the new file keeps) do
    /// not let its owner read it.
    bool read_back = false;
    /// Saves a file over the one the run loaded from this same name (a state file read and
    /// saved again): that input does not refuse the write (util/run_files.hpp).
    bool over_loaded = false;
};

/// Connects file to unit (trailing blanks are not part of the name: the name without them is
/// the one looked up and opened; an empty name means "fort.<unit>"; a scratch file gets a new
/// name in the temporary folder with an unpredictable part, is created exclusively, never
/// through a link, and is removed at its close or on an ending signal).  A unit already
/// connected is closed first.  Whether the file is written whole or in place: see the top of
/// this header.  A file read or written in place is opened as the lookup saw it: the open never
/// creates over, truncates or follows anything the lookup did not see (a file or a link put at
/// the name after it was looked up and checked is refused, untouched), and only a file that is
/// the one looked up is emptied for rewriting.  Returns 0 on success; on failure stops with a
/// message unless opts.iostat is set (then *iostat != 0, the error number when there is one).
int open(int unit, std::string file, OpenOpts opts = {});
/// Whether an open with o of the name looked up as f writes it whole (through util/atomic_file)
/// rather than in place: the one decision, which the open takes and a check of a program's
/// outputs before its first write asks.
bool written_whole(const FileName& f, const OpenOpts& o);
/// How an open with o writes f, as the rule of the run's files takes it (util/run_files.hpp).
Write write_of(const FileName& f, const OpenOpts& o);
/// The last open of this thread that failed, for a caller that reports only a status (an
/// iostat, or no channel): the name, the error number (never 0) and why, as the open's stop
/// would have said it (the system's text for the number, or the refusal's own reason).
struct OpenFailure {
    std::string file;
    int err = 0;
    std::string why;
    /// True when there is a failure to tell (a reason).
    explicit operator bool() const { return !why.empty(); }
};
const OpenFailure& last_open_failure();
/// Notes a failed open made outside the channel layer (a compressed stream, say) as this
/// thread's last failed open: the name without its trailing blanks, err (never 0: EIO then) and
/// why ("" for the system's text of err).
void note_open_failure(std::string_view file, int err, std::string why = {});
/// Why the open of file that has just failed on this thread failed: last_open_failure's
/// reason when it is of that file (the system's text, "Too many open files" say, or the
/// refusal's own reason); an open that never reached the channel layer failed for want of a
/// free channel number, and says so.
std::string open_failure_reason(std::string_view file);
/// Stops for file, which could not be opened: "<message>: <reason>", the reason as
/// open_failure_reason gives it.  message: the caller's own text for the failed open, which
/// names the file ("No field file found: lstova.fields", "ERROR: cannot open EBV file x").
[[noreturn]] void stop_not_opened(std::string_view message, std::string_view file);
/// Connects an open file descriptor to unit, as open() connects a file: the channel owns fd
/// from then on (it is closed with the channel, and also when the connection fails), file
/// is the name the channel goes by, and the file is used as the descriptor was opened
/// (opts' status does not apply).  Returns 0, or fails as open() does.
int open_fd(int unit, int fd, std::string file, OpenOpts opts = {});
/// A fresh system-picked channel number (negative, never equal to a fixed number).
int new_unit();
/// new_unit() + open(): returns the channel number, or NO_UNIT on failure with iostat set.
int open_new(std::string file, OpenOpts opts = {});
/// Closes unit (no effect when not connected): a file written whole is put in place (a
/// failure stops naming the file; the temporary is then removed and an earlier file kept).
/// del or a scratch file: the file is removed (a file written whole: its temporary, and the
/// earlier file of that name, which the open replaced).
void close(int unit, bool del = false);
/// Closes unit as close() does, but returns the error number of a failed last write, close
/// or rename instead of stopping (0 when all went well).  Never throws: for owners'
/// destructors.
int try_close(int unit, bool del = false) noexcept;
/// Closes unit without a check and gives up a file it writes whole: the temporary is
/// removed and an earlier file of that name keeps its content (a file written in place
/// stays as written; a scratch file is removed).  Never throws.
void discard(int unit) noexcept;
/// Closes every channel except standard input and output (scratch files deleted, files
/// written whole put in place); ends a pending standard-output line and flushes it.
void close_all();
/// Moves to the start of the file (ends a pending line first).
void rewind(int unit);
/// Ends the file at the current position: what follows is removed (a file of records rewound
/// and written anew, say).  Stops naming the file when that fails; no effect on a channel
/// that is not connected or is not a regular file.
void end_file(int unit);
/// Writes buffered output of unit to the file.
void flush(int unit);

bool is_open(int unit);
/// What kind of channel a number is (standard input and output: formatted sequential).
struct ChannelKind {
    bool open = false;  ///< connected to a file
    Form form = Form::Formatted;
    Access access = Access::Sequential;
    Action action = Action::ReadWrite;
    /// Holds sequential records (open, unformatted, sequential access).
    bool records() const { return open && form == Form::Unformatted && access == Access::Sequential; }
    /// Addressed by byte positions (open, stream access).
    bool stream() const { return open && access == Access::Stream; }
};
/// The kind of unit (open false when it is not connected).
ChannelKind kind_of(int unit);
/// File name of a connected channel ("" when not connected).
std::string name_of(int unit);
/// The name that messages about unit give (a file written under a temporary name: the
/// name it ends up under); no effect when unit is not connected.
void show_name(int unit, std::string name);
/// Channel on which file is open (the same file as same_file() takes it: the same file, or
/// the same place where a write would go), or NO_UNIT.
int unit_of(std::string_view file);
/// True when file is there, or is open on a channel (a file written whole is there from
/// its open on).
bool exists(std::string_view file);
/// Size in bytes (of a file open on a channel: what was written to it so far), or -1 when
/// the file does not exist.
i8 file_size(std::string_view file);
/// First channel in lo..hi (or hi..lo when down) not in use, or NO_UNIT.  The channel is not
/// reserved: it is free only until someone opens it, so two threads that each find a free
/// channel and then open it can be handed the same number.  Open files from one thread.
int free_unit(int lo = 10, int hi = 10000, bool down = false);
/// Removes a file if it exists (no effect otherwise).
void remove_file(std::string_view file);

// ---- text lines ------------------------------------------------------------------------
/// Reads the next line (without its '\n').  Reading an unconnected channel stops.
ReadStatus read_line(int unit, std::string& line);
/// Same, giving a view valid until the next operation on the channel (no copy).
ReadStatus read_line_view(int unit, std::string_view& line);
/// Writes text then a line end (advance) or leaves the line pending (no advance).
/// A pending line is continued by the next write on the channel.
void write_text(int unit, std::string_view text, bool advance = true);
/// Block of whole lines, for readers that split and parse many lines at once: appends the
/// next lines of unit to text, each ending in '\n' (a last line without one gets it), until
/// at least `bytes` bytes were appended or the file ends.  The lines are those read_line
/// gives, in order.  Returns End when nothing was appended.  When a line is longer than any
/// line the system reads, text keeps the lines before it and the read stops.
ReadStatus read_lines(int unit, std::string& text, std::size_t bytes);
/// Writes text made of whole lines, each ending in '\n' (a pending partial line is
/// continued by the first): a block of lines in one write, without a copy.
void write_lines(int unit, std::string_view text);
/// True when a non-advancing write left a partial line on unit.
bool line_pending(int unit);
/// Ends a pending partial line (writes '\n'); no effect otherwise.
void end_line(int unit);

// ---- unformatted sequential records ----------------------------------------------------
/// Piece of a record: bytes to write or to fill.
struct Bytes {
    const void* p;
    std::size_t n;
};
struct MutBytes {
    void* p;
    std::size_t n;
};
void write_record_parts(int unit, std::span<const Bytes> parts);
/// Reads one record into the parts in order (the rest of the record is skipped).
/// Error when the record is shorter than the parts, End at end of file.
ReadStatus read_record_parts(int unit, std::span<const MutBytes> parts);
/// The same, also giving the record's whole length in bytes (for readers that require a
/// record of an exact length whatever its framing into subrecords).
ReadStatus read_record_parts(int unit, std::span<const MutBytes> parts, std::int64_t& length);
/// Reads one whole record, whatever its length.  A length marker longer than what is left
/// in the file is an Error found before any memory is taken for the data.
ReadStatus read_record_raw(int unit, std::vector<char>& data);
/// Skips one record.
ReadStatus skip_record(int unit);

namespace detail {
template <class T>
struct is_contig : std::false_type {};
template <class T>
struct is_contig<std::vector<T>> : std::true_type {};
template <class T>
struct is_contig<kx::Vec<T>> : std::true_type {};
template <class T>
struct is_contig<kx::Mat<T>> : std::true_type {};
template <class T, std::size_t N>
struct is_contig<std::span<T, N>> : std::true_type {};

// A boolean in a record is a 32-bit word, true = all bits set.
inline const std::int32_t kTrue = -1, kFalse = 0;

template <class T>
Bytes bytes_of(const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
        return {v ? &kTrue : &kFalse, 4};
    } else if constexpr (std::is_arithmetic_v<T>) {
        return {&v, sizeof(T)};
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        std::string_view s(v);
        return {s.data(), s.size()};
    } else if constexpr (is_contig<T>::value) {
        using E = std::remove_cvref_t<decltype(*v.data())>;
        static_assert(std::is_arithmetic_v<E> && !std::is_same_v<E, bool>, "records hold arrays of numbers");
        return {v.data(), static_cast<std::size_t>(v.size()) * sizeof(E)};
    } else {
        static_assert(std::is_trivially_copyable_v<T>, "unsupported record item");
        return {&v, sizeof(T)};
    }
}
template <class T>
MutBytes mut_bytes_of(T& v) {
    if constexpr (std::is_same_v<T, std::string>) {
        return {v.data(), v.size()};  // fixed-length text: the string is sized beforehand
    } else if constexpr (is_contig<T>::value) {
        using E = std::remove_cvref_t<decltype(*v.data())>;
        static_assert(std::is_arithmetic_v<E> && !std::is_same_v<E, bool>, "records hold arrays of numbers");
        return {v.data(), static_cast<std::size_t>(v.size()) * sizeof(E)};
    } else {
        static_assert(std::is_trivially_copyable_v<T> && !std::is_same_v<T, bool>, "unsupported record item");
        return {&v, sizeof(T)};
    }
}
}  // namespace detail

/// Writes one record holding the items in order (numbers, texts, arrays of numbers;
/// bool as a 32-bit word).
template <class... Args>
void write_record(int unit, const Args&... items) {
    const Bytes parts[] = {detail::bytes_of(items)..., Bytes{nullptr, 0}};
    write_record_parts(unit, std::span<const Bytes>(parts, sizeof...(Args)));
}
/// Reads one record into the items (strings and arrays sized beforehand).
template <class... Args>
ReadStatus read_record(int unit, Args&... items) {
    const MutBytes parts[] = {detail::mut_bytes_of(items)..., MutBytes{nullptr, 0}};
    return read_record_parts(unit, std::span<const MutBytes>(parts, sizeof...(Args)));
}

// ---- byte streams ----------------------------------------------------------------------
/// Writes n bytes at 1-based position pos (0 = current position).
void stream_write(int unit, const void* data, std::size_t n, i8 pos = 0);
/// Reads n bytes at 1-based position pos (0 = current position); End on a short read
/// (the bytes that were there are stored).
ReadStatus stream_read(int unit, void* data, std::size_t n, i8 pos = 0);
/// Current 1-based position of a stream channel (the next byte to transfer).
i8 stream_pos(int unit);

namespace detail {
/// Largest subrecord of an unformatted record (2147483639 bytes); tests lower it to
/// exercise the splitting of long records.
void set_max_subrecord(std::int64_t n);
/// Called with the name between the lookup and checks of an open of a file read or written in
/// place and the open itself (null: nothing); tests change what is at the name there.
void set_before_open(void (*hook)(const std::string& name));
}  // namespace detail

}  // namespace kx::io
