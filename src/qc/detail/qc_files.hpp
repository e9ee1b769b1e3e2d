// Private helpers of the ZETQON steps: output files written under a temporary name (a
// run's outputs opened by their row of the output table), the warning of a result file that
// cannot be made, input channels and their lines, the date texts of the log and the status
// file.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "genomic/gfile/gzip_layer.hpp"
#include "qc/detail/qc_options.hpp"
#include "qc/qc_steps.hpp"
#include "util/atomic_file.hpp"
#include "util/whole_file.hpp"
#include "util/io.hpp"
#include "util/units.hpp"

namespace kx::qc::detail {

/// What an output that cannot be created does: the writer is told (ok() false) and goes on,
/// or the run stops there with the channel layer's message naming the file (exit status 1).
enum class open_failure : bool { reported, stops };

/// A text output file written whole (util/atomic_file: under a temporary name, renamed by
/// commit(); a device is written in place, a link followed) on a free channel from 10 to
/// 1000; a file never committed is removed (also when a stop unwinds).
class OutFile {
public:
    /// Output o of the run, under the name and with the open options the output table gives.
    /// A step opens only an output that the table says this run writes (checked in Debug
    /// builds): the checks of the outputs' names have seen exactly those.
    OutFile(const qc_context& s, qc_output o, open_failure failure = open_failure::reported);
    /// A file of a routine outside a run's steps (or a caller's own name), opened kWrittenWhole.
    explicit OutFile(std::string name, open_failure failure = open_failure::reported);
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;
    bool ok() const { return f_ && f_->ok(); }
    /// Why the file could not be created (empty when ok(), or when the reason is not known).
    const qc_open_failure& failure() const { return failure_; }
    const std::string& name() const { return name_; }
    int unit() const { return f_ ? f_->unit() : io::NO_UNIT; }
    operator int() const { return unit(); }  // NOLINT(implicit): a channel number where one goes
    /// Closes (checked) and puts the file in place; stops the run, naming the file, when
    /// that fails.
    void commit();

private:
    /// opens: options of a file written whole (status Replace, neither appended nor
    /// line-flushed nor in_place; checked in Debug builds), as io::AtomicFile opens it.
    OutFile(std::string name, io::OpenOpts opens, open_failure failure);

    std::string name_;
    std::unique_ptr<io::AtomicFile> f_;
    qc_open_failure failure_;
};

/// The same for a gzip-compressed output (mode "w" plus an optional level digit), written
/// through the descriptor that io::AtomicPath opened.
class GzOutFile {
public:
    /// Output o of the run (checked as for OutFile), written as the channel layer would write
    /// an open with the table's options (io::write_of).
    GzOutFile(const qc_context& s, qc_output o, std::string_view mode);
    /// A caller's own name, opened kWrittenWhole.
    GzOutFile(std::string name, std::string_view mode);
    ~GzOutFile();
    GzOutFile(const GzOutFile&) = delete;
    GzOutFile& operator=(const GzOutFile&) = delete;
    bool ok() const { return s_ != 0; }
    /// Why the file could not be created (empty when ok()).
    const qc_open_failure& failure() const { return failure_; }
    gfile::GzStream get() const { return s_; }
    /// Records a failed write (commit then stops).
    void failed() { failed_ = true; }
    void commit();

private:
    GzOutFile(const io::FileName& looked, const io::OpenOpts& opens, std::string_view mode);

    io::AtomicPath path_;
    gfile::GzStream s_ = 0;
    bool failed_ = false;
    qc_open_failure failure_;
};

/// True when f is open.  Otherwise "   [Warning] The file "name" cannot be created: ", why
/// (when known), "; " and the consequence, and its name is kept as an output not written (the
/// run goes on and ends with status 1).
bool output_ready(const OutFile& f, const qc_context& s, std::string_view consequence = "it is not written.");

/// An existing file opened for reading through the gzip layer (gfile::gz_open: a file that is
/// not compressed is read as it is), positioned after header_lines lines; 0 when it cannot be
/// opened (the reason is this thread's last failed open, io::last_open_failure, as a channel's).
gfile::GzStream gz_open_input(std::string_view file, i4 header_lines = 0);

/// An existing file opened for reading on a free channel from 10 to 1000 (empty owner when
/// it cannot be; *status then holds the nonzero open status).
io::Unit open_input(std::string_view file, int* status = nullptr);
/// An existing file opened for reading as a byte stream on a free channel.
io::Unit open_input_stream(std::string_view file);

/// "   [Error]   File not opened; file = " and the name, with the reason of its failed open
/// (qc_failed_open) when known.
std::string not_opened_line(std::string_view file);
/// The line of an input whose open failed: "   [Error]   No existing file = " and the name
/// when nothing is there by that name, else not_opened_line.
std::string open_error_line(std::string_view file);

/// The next line of a text input on unit (false at its end or on a read error), without the
/// CR of a CR LF line end, as the data files are read.
bool read_text_line(int unit, std::string& line);

/// The name without trailing blanks between double quotes.
std::string quoted(std::string_view name);

/// "Dec 5, 2024 09:03:07" (comma_blank) or "Dec 5,2024 09:03:07" of the current time.
std::string date_stamp(bool comma_blank = true);

}  // namespace kx::qc::detail
