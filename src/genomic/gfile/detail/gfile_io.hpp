// Private helpers of the genotype file code: a reading channel that closes itself, the open
// options of the writers, letter tests and line-end trimming.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

#include "util/io.hpp"
#include "util/text.hpp"

namespace kx::gfile::detail {

/// A channel picked by the run time for reading a file, closed when the object goes away.
/// (Files are written whole through io::AtomicFile, with the options below.)
class OwnedChannel {
public:
    OwnedChannel() = default;
    OwnedChannel(const OwnedChannel&) = delete;
    OwnedChannel& operator=(const OwnedChannel&) = delete;
    ~OwnedChannel() {
        try {
            close();  // a channel opened for reading has nothing to report at its close
        } catch (...) {
        }
    }

    /// Existing text file for reading.
    bool open_text(std::string_view file) {
        return open(file, {io::Status::Old, io::Form::Formatted, io::Access::Sequential, io::Action::Read});
    }
    /// Existing file as a byte stream for reading.
    bool open_bytes(std::string_view file) {
        return open(file, {io::Status::Old, io::Form::Unformatted, io::Access::Stream, io::Action::Read});
    }
    void close() {
        const int u = unit_;
        unit_ = 0;
        if (u != 0) io::close(u);
    }
    int unit() const { return unit_; }
    bool is_open() const { return unit_ != 0; }

private:
    bool open(std::string_view file, io::OpenOpts o) {
        close();
        int st = 0;
        o.iostat = &st;
        int u = io::open_new(std::string(file), o);
        if (u == io::NO_UNIT || st != 0) return false;
        unit_ = u;
        return true;
    }
    int unit_ = 0;
};

/// Open options of the files the writers make: text lines, or a byte stream.
inline io::OpenOpts text_out() {
    return {io::Status::Replace, io::Form::Formatted, io::Access::Sequential, io::Action::Write};
}
inline io::OpenOpts bytes_out() {
    return {io::Status::Replace, io::Form::Unformatted, io::Access::Stream, io::Action::Write};
}

/// True when file names a folder (which no reader can open as a file).
inline bool is_directory(std::string_view file) { return io::file_kind(file) == io::FileKind::Directory; }

/// First character of a letter argument, upper-cased ('\0' when empty).
inline char letter(std::string_view s) {
    return s.empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
}

using text::chop_cr;

/// Next line of a text channel without its line end; false at the end or on an error.
inline bool next_line(int unit, std::string_view& line) {
    if (io::read_line_view(unit, line) != io::ReadStatus::Ok) return false;
    line = chop_cr(line);
    return true;
}

}  // namespace kx::gfile::detail
