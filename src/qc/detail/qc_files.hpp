// Private helpers of the ZETQON steps: output files written under a temporary name, input
// channels, the date texts of the log and the status file.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "genomic/gfile/gzip_layer.hpp"
#include "util/atomic_file.hpp"
#include "util/io.hpp"
#include "util/units.hpp"

namespace kx::qc::detail {

/// A text output file written whole (util/atomic_file: under a temporary name, renamed by
/// commit(); a device is written in place, a link followed) on a free channel from 10 to
/// 1000; a file never committed is removed (also when a stop unwinds).
class OutFile {
public:
    explicit OutFile(std::string name);
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;
    bool ok() const { return f_ && f_->ok(); }
    int unit() const { return f_ ? f_->unit() : io::NO_UNIT; }
    operator int() const { return unit(); }  // NOLINT(implicit): a channel number where one goes
    /// Closes (checked) and puts the file in place; stops the run, naming the file, when
    /// that fails.
    void commit();

private:
    std::unique_ptr<io::AtomicFile> f_;
};

/// The same for a gzip-compressed output (mode "w" plus an optional level digit), written
/// through the descriptor that io::AtomicPath opened.
class GzOutFile {
public:
    GzOutFile(std::string name, std::string_view mode);
    ~GzOutFile();
    GzOutFile(const GzOutFile&) = delete;
    GzOutFile& operator=(const GzOutFile&) = delete;
    bool ok() const { return s_ != 0; }
    gfile::GzStream get() const { return s_; }
    /// Records a failed write (commit then stops).
    void failed() { failed_ = true; }
    void commit();

private:
    io::AtomicPath path_;
    gfile::GzStream s_ = 0;
    bool failed_ = false;
};

/// An existing file opened for reading on a free channel from 10 to 1000 (empty owner when
/// it cannot be; *status then holds the nonzero open status).
io::Unit open_input(std::string_view file, int* status = nullptr);
/// An existing file opened for reading as a byte stream on a free channel.
io::Unit open_input_stream(std::string_view file);

/// The name without trailing blanks between double quotes.
std::string quoted(std::string_view name);

/// "Dec 5, 2024 09:03:07" (comma_blank) or "Dec 5,2024 09:03:07" of the current time.
std::string date_stamp(bool comma_blank = true);

}  // namespace kx::qc::detail
