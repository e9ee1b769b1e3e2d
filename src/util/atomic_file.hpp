// Files written whole or not at all: the one writer of the system.
//
// A writer that replaces a file writes a temporary file beside it (same folder, so the
// last step is a rename on one file system), checks every write and the close, and only
// then renames the temporary onto the file's name.  Until then an existing file of that
// name keeps its content; on any failure the temporary is removed.  The channel layer's
// replacing writes (util/io.hpp) are made this way, so every file the programs write
// through a channel is (util/whole_file.hpp: such a channel with an explicit commit);
// AtomicPath is the writer itself, for a writer that writes the descriptor (a compressed
// stream).  It stands below the channel layer: it asks only the run's files
// (util/run_files.hpp) and the registry of temporaries (util/temp_cleanup.hpp).
//
// The temporary is "<name>.kx-partial.<12 random letters and digits>" (the part taken from
// the file's name shortened so that the temporary stays within the folder's limit of a
// file name).  It is created new, never an existing file and never through a link
// (O_CREAT | O_EXCL | O_NOFOLLOW, mode 0666 less the umask, as an ordinary new file; where
// it replaces a regular file, that file's permission bits and, where the process may set
// it, its group, given to it at once), and the writer writes through the descriptor of
// that open, never reopening the name; the rename moves that same file (a temporary
// replaced by someone else is refused).  It is registered before it is created for removal
// should an ending signal end the process, whatever thread takes the signal
// (util/temp_cleanup.hpp).  The channel layer's scratch files are made by the same create
// (make_new_file); is_temporary_name() tells both kinds of name.
//
// Links are followed: a name that is a symbolic link is written through, its chain
// followed link by link (io::link_destination) and the last target replaced, or created
// when the link dangles; the link stays a link.  A loop or a chain deeper than 40 links is
// a failure naming the file.  A name that is not a regular file (a device, a pipe) is
// written in place, opened for writing only as a shell's redirection does (a pipe waits for
// its reader).  The process's own standard output or error named as that stream
// (io::standard_stream) is written through that descriptor, after what the program wrote
// there before.  A directory is never an output, nor a name io::output_refusal refuses:
// each is a failure naming the file.  That rule is asked at the open and again just before
// the rename, so an input the run read meanwhile is not replaced either.
//
// Messages: a failing open, write, close or rename gives a text naming the file, not the
// temporary.  Nothing here throws, from a destructor or elsewhere: an AtomicPath that goes
// away unplaced (a stop unwinding the stack, say) closes without a check and removes the
// temporary.  Thread safety: one AtomicPath belongs to one thread; the registries it uses
// may be used from any thread.
#pragma once

#include <string>
#include <string_view>

#include "util/run_files.hpp"

namespace kx::io {

/// True when name (a path or a bare file name) is one of the temporaries this writer makes,
/// "<file>.kx-partial.<12 letters and digits>", or one of the channel layer's scratch files,
/// "kx_scratch_<process>_<channel>_<12 letters and digits>".  For tests and tools that look
/// for what a run left behind.
bool is_temporary_name(std::string_view name);

/// How much write_refusal looks at.
enum class Look {
    /// What the names decide: the rule of the run's files (output_refusal: an input, the file
    /// standard output goes to, a name that cannot be looked at, a file read back that could
    /// not be), and a temporary whose name would pass the system's limit.
    names,
    /// Also where the file would be made: a directory at the name, a folder that does not
    /// exist or may not be written, a file written in place that may not be written.
    places,
};
/// Why this writer (or the channel layer, for a write in place) could not begin to write file
/// as w says, looked at only: nothing is opened or made.  Empty when it could.  The reasons are
/// the rule's (with the input's name), the system's text for a name too long, "it is a
/// directory", "its folder \"<folder>\" does not exist" (or "cannot be reached: <why>", or
/// "\"<folder>\" is not a folder", or "may not be written") and "it may not be written".  The
/// programs' checks before their first write ask it, so what they say is what the open does.
Refusal write_refusal(std::string_view file, const Write& w = {}, Look look = Look::names);

/// A file created new under a name no one can predict.
struct NewFile {
    int fd = -1;          ///< open for reading and writing (-1: not made)
    std::string name;     ///< the stem and its random part
    int slot = -1;        ///< its slot in the registry of ending-signal removals (-1: none)
    FileId id;            ///< the file as created
    int err = 0;          ///< why it could not be made (0 when fd >= 0)
};
/// Creates stem + 12 random letters and digits (O_CREAT | O_EXCL | O_NOFOLLOW, mode 0666 less
/// the umask), a new name tried on a clash, registered for removal on an ending signal
/// before it is created (temp_cleanup.hpp).  The caller removes the file and unregisters the
/// slot.
NewFile make_new_file(const std::string& stem);

/// The opening half of a whole-file write, for a writer that writes the file itself (a
/// compressed stream, say): the constructor creates the temporary (or opens the file
/// itself when it is written in place) and holds its descriptor, which the writer takes
/// with release_fd() and writes through; place() puts the file where it belongs.  A path
/// never placed is removed when the object goes away.
class AtomicPath {
public:
    /// A trailing blank of file is not part of the name; w says how the run writes it (a
    /// file the run reads back, or saves over the one it loaded: util/run_files.hpp).  Opening
    /// a pipe waits for its reader.  When nothing could be opened, ok() is false and error()
    /// says why.
    explicit AtomicPath(std::string file, Write w = {});
    /// The same for a name looked up just before (the channel layer's open: the name is not
    /// looked up again until the rename).
    AtomicPath(const FileName& looked, Write w);
    ~AtomicPath();
    AtomicPath(const AtomicPath&) = delete;
    AtomicPath& operator=(const AtomicPath&) = delete;

    /// The file's name (the one the data ends up under).
    const std::string& file() const { return file_; }
    /// The name the data is written under until it is placed: the temporary, or the file
    /// itself when it is written in place.  For tests and messages; the data goes through
    /// release_fd().
    const std::string& written_name() const { return temporary_.empty() ? destination_ : temporary_; }
    /// True when the temporary (or the file written in place) was opened.
    bool ok() const { return err_ == 0; }
    /// Why it could not be opened, or placed ("" when neither failed): the system's text, or the
    /// refusal's ("it is a directory", the rule's reason).
    const std::string& error() const { return why_; }
    /// The error number of the last failure: of the open (0 when ok()), or of place().
    int error_number() const { return err_; }
    /// Hands over the open descriptor (the caller closes it from then on); -1 when it was
    /// not opened or was handed over already.
    int release_fd() noexcept;
    /// True while the data goes to a temporary not yet placed (false for a file written
    /// in place).
    bool temporary() const { return !temporary_.empty(); }
    /// Renames the temporary onto the file (nothing to do when written in place): "" when
    /// the file is in place, otherwise the failure's text naming the file (the temporary
    /// is then removed and an existing file keeps its content; error_number() says why).
    /// The name is asked again whether the run may write it (io::output_refusal): an input
    /// read since the open, through a link at the name, is not replaced.
    std::string place();
    /// Gives up: the descriptor, when still held, is closed and the temporary removed (a
    /// file written in place stays as written).
    void discard() noexcept;
    /// msg with the temporary's name replaced by the file's.
    std::string named(std::string msg) const;

private:
    // The steps of the constructor.
    bool open_in_place(int standard_fd);
    void create_temporary(const std::string& stem);
    void fail(int err, std::string why = {});

    std::string file_;         // the name the caller gave (without a trailing blank)
    std::string destination_;  // the file the rename replaces: the name, or the last target of its links
    std::string temporary_;    // the temporary ("" when written in place, or once placed)
    int fd_ = -1;              // the open descriptor until handed over
    int err_ = 0;              // why it could not be opened (or placed)
    std::string why_;
    Write how_;                // how the run writes it (asked again at place())
    int slot_ = -1;            // the temporary's slot in the registry of ending-signal removals
    FileId made_;              // the temporary as created
    bool gone_ = false;        // placed or discarded: nothing left to do
};

}  // namespace kx::io
