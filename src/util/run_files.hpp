// The run's files: what a name is, and what this run has read and written.
//
// Below the channel layer (util/io.hpp) and the one writer (util/atomic_file.hpp), which both
// ask it; nothing here opens, writes or removes a file.  It holds:
// - a file's identity (FileId: device and inode, links followed) and its kind (file_kind);
// - the names of the process's standard output and error as streams (standard_stream) and
//   the end of a chain of symbolic links (link_destination);
// - what a name stands for, looked up once (FileName): the file it leads to, its own
//   directory entry and the entry a write of it replaces or makes; and the one answer to
//   "do two names name one file" (same_file);
// - the run's inputs, by file and by the names they were read by, and its outputs (the files
//   it made or wrote in place).  The records hold each input and the folders it was read in
//   by a descriptor while the run goes, so they never look a name up again: a record keeps
//   counting however long the folder's absolute name, and when a folder is renamed;
// - the one answer to "may the run write this name, and if not why" (output_refusal), for a
//   write in place and for a file written whole, which the writer asks at the open and again
//   when it puts the file in place.
//
// Vocabulary.  A directory entry (Entry) is a folder, known by its identity, and the last part
// of a name: "data/../in.txt", "./in.txt" and "alias/in.txt" (alias a link to the folder) are
// one entry where the system takes them to one folder.  The place of a name is the entry at the
// end of its chain of symbolic links: a write of the name replaces or makes that entry.
//
// The rule (output_refusal).  An output is never an input of the run, neither by the name the
// input was read by nor by its file:
// - by name: the output's own entry or its place is the entry an input was read by (or the
//   place of that name), whatever file the entry holds now (an input deleted and saved again
//   while the run goes is still refused);
// - by file: the output leads to a file the run has read, by whatever name (held, the file
//   keeps its number: no other file can take it).  A write in place (an append, a log, an
//   open to read and write) would change it: refused, whether the name is a link or a hard
//   link.  A file written whole replaces the entry, not the file behind it, so a hard link at
//   the name loses nothing and is let through; a symbolic link is written through to its
//   target, so it stays refused.
// A name that cannot be looked at (too long for the system, a folder that may not be searched,
// links that do not end) is refused with the system's reason: nothing is let through because
// it could not be checked.
// A write that saves a file over the one the run loaded from that very name (a state file read
// and saved again) says so (Write::over_loaded): that input, by that entry, does not refuse it.
// Besides inputs: a regular file that standard output or error goes to (named otherwise than as
// the stream: its data would mix with the screen's lines), and, for a file the run reads back by
// its name, a device or a pipe, or a file whose kept permission bits would not let the run read
// it.  A file the run itself wrote and reads back is never an input.
//
// Thread safety: the records are behind one mutex; every function may be called from any thread.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace kx::io {

// ---- what a name is ----------------------------------------------------------------------

/// A file's identity: its device and inode, when it is there.
struct FileId {
    bool known = false;
    dev_t dev = 0;
    ino_t ino = 0;
    /// One file: both known, the same device and inode.
    bool operator==(const FileId& o) const { return known && o.known && dev == o.dev && ino == o.ino; }
};
/// The identity in a stat record.
FileId file_id(const struct stat& st);
/// The identity of the file name leads to, links followed (unknown: nothing there).
FileId file_id(std::string_view name);
/// The identity of the file open on descriptor fd (unknown: fd is not open).
FileId file_id_of_fd(int fd);

/// The kind of file a name holds, links followed.  Special: a device, a pipe or a socket
/// (written in place, never replaced).
enum class FileKind { None, Regular, Directory, Special };
/// The kind of file at name.  None: nothing there (also a dangling link), or the name cannot
/// be looked at; *err, when given, then holds the error number (0 for a regular, directory
/// or special file).
FileKind file_kind(std::string_view name, int* err = nullptr);

/// 1 or 2 when name names the process's standard output or error as that stream while that
/// descriptor is open: "stdout" or "stderr" in the folder "/dev", "1" or "2" in the folder of
/// the process's descriptors ("/dev/fd", "/proc/self/fd"), the folder spelled any way the
/// system takes to it ("/dev//stdout", "/dev/./stdout"), or a symbolic link (a chain of them)
/// to such a name.  1 when the two descriptors are one file.  0 otherwise, also for another
/// name of the file a descriptor goes to (see output_refusal()).  A trailing blank is not part
/// of the name.
int standard_stream(std::string_view name);

/// The file a write of name makes or replaces: name itself, or the last target of its chain
/// of links, followed one link at a time (a relative target taken against its link's
/// folder; a dangling link gives the file it would make).  "" with *err set (ELOOP) for a
/// loop or a chain of more than 40 links, or (another error number) a link that cannot be
/// read.
std::string link_destination(std::string_view name, int* err = nullptr);

/// A directory entry: its folder, by identity, and the last part of the name (where the
/// folder cannot be looked at, or the name has no last part: its absolute path).
struct Entry {
    FileId dir;
    std::string base;
    std::string path;
    bool known() const { return dir.known || !path.empty(); }
    bool operator==(const Entry& o) const;
};

/// What a name stands for, looked up once.
struct FileName {
    std::string name;   ///< as given, without a trailing blank
    FileId id;          ///< the file it leads to, links followed (unknown: not there)
    FileKind kind = FileKind::None;
    mode_t mode = 0;    ///< that file's mode bits, when it is there
    Entry own;          ///< the name's own entry (for a symbolic link: the link)
    Entry place;        ///< the entry a write of it replaces or makes: the end of its chain of links
    std::string destination;  ///< that end (link_destination; the name itself when not a link)
    bool link = false;  ///< the name is a symbolic link
    int stream = 0;     ///< standard_stream(name) when it was looked up
    int err = 0;        ///< the name cannot be looked at (ENAMETOOLONG, EACCES), or its chain of
                        ///< links cannot be followed (ELOOP, say: then no place)
};
/// Looks name up: its file (by stat), its entry, and the end of its chain of links.
FileName look_up(std::string_view name);
/// The same, the file taken from the descriptor that an open of the name gave (the file the
/// channel holds, whatever the name leads to by now).
FileName look_up(std::string_view name, int fd);

/// How two names are one: by their file (the same file, links followed, both there) and by
/// their names (an entry of one, its own or its place, is an entry of the other: a write of
/// either goes where the other was read or written, whatever file is there now).
struct Sameness {
    bool file = false;
    bool name = false;
    explicit operator bool() const { return file || name; }
};
/// The one decision of sameness: the channel table's lookups, the rule of outputs and the
/// programs' own checks of their names all take it from here.
Sameness sameness(const FileName& a, const FileName& b);
/// True when a and b name one file, by their file or by their names (a dangling link names
/// its target).  Trailing blanks are not part of the names.
bool same_file(const FileName& a, const FileName& b);
bool same_file(std::string_view a, std::string_view b);

// ---- what the run has done ---------------------------------------------------------------

/// Notes that the run has read file, or will read it (a program that knows its inputs
/// before its first output notes them all then): a later output that is it, by its name or
/// by its file, is refused.  The channel layer notes every file it reads this way; readers
/// outside it (a compressed stream) call it themselves.  No effect for a file that is not
/// there or not regular, or that the run wrote itself.
void note_input(std::string_view file);
/// The same for a name looked up (the channel layer: the file a channel holds, fd its
/// descriptor, of which the records keep a copy).
void note_input(const FileName& file, int fd = -1);
/// Notes that the run made the file id (placed by the writer) or wrote it in place under
/// name: its own, never an input when the run reads it back.
void note_output(const FileId& id, std::string_view name);
/// Forgets the inputs and outputs noted so far (a process that runs one independent run
/// after another: each run's inputs are its own).
void forget_run_files();

// ---- may the run write this name ---------------------------------------------------------

/// How the run means to write a name.
struct Write {
    /// In place: appended, a log, opened to be read and written, a work file read back while
    /// it is open.  Else written whole (a temporary renamed onto the name).
    bool in_place = false;
    /// The run opens the file again by its name to read it back once it is written.
    bool read_back = false;
    /// Saves a file over the one the run loaded from this same name (a state file read and
    /// saved again): that input, by that entry, does not refuse it.
    bool over_loaded = false;
};

/// Why the run must not write a name: the reason ("" when it may) and, when an input is why,
/// that input's name as the run read it.
struct Refusal {
    std::string text;
    std::string input;
    int err = 0;  ///< the error number it stands for: EPERM, or the lookup's own
    explicit operator bool() const { return !text.empty(); }
};

/// Whether the run may write name as w says; the reasons:
/// - "standard output is not open for writing" (or "standard error"): name is the stream
///   (standard_stream), and its descriptor does not take writes (closed at the start, say);
/// - "standard output goes to this file" (or "standard error"): name is a regular file that
///   descriptor 1 (2) is open on, and standard_stream(name) is 0 (named as the stream, it is
///   written through the stream);
/// - "it is an input of this run; an output must not replace an input" (name is the name the
///   input was read by) or "it is the file \"<input>\", an input of this run; an output must
///   not replace an input" (another name of it): see the rule at the top;
/// - with read_back, "it is not a regular file, and the run reads it back" (a device or a
///   pipe), or "its permission bits (<octal>) would be kept and do not let the run read it
///   back" (a file its owner may not read: the new file keeps that mode).
/// - the system's text (strerror) for a name that cannot be looked at (FileName::err): too
///   long, a folder that may not be searched, a chain of links that does not end.
/// Nothing else is refused for a name of a standard stream, nor anything for an empty name or
/// a directory: the open fails on those with its own message.
Refusal output_refusal(std::string_view name, const Write& w = {});
Refusal output_refusal(const FileName& name, const Write& w = {});

}  // namespace kx::io
