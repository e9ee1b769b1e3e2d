// Private helpers of the genotype file code: a channel that closes itself, letter tests and
// line-end trimming.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

#include "util/io.hpp"

namespace kx::gfile::detail {

/// A channel picked by the run time, closed when the object goes away.
class OwnedChannel {
public:
    OwnedChannel() = default;
    OwnedChannel(const OwnedChannel&) = delete;
    OwnedChannel& operator=(const OwnedChannel&) = delete;
    ~OwnedChannel() { close(); }

    /// Existing text file for reading.
    bool open_text(std::string_view file) {
        return open(file, {io::Status::Old, io::Form::Formatted, io::Access::Sequential, io::Action::Read});
    }
    /// Text file written from its start (created or replaced).
    bool create_text(std::string_view file) {
        return open(file, {io::Status::Replace, io::Form::Formatted, io::Access::Sequential, io::Action::Write});
    }
    /// Existing file as a byte stream for reading.
    bool open_bytes(std::string_view file) {
        return open(file, {io::Status::Old, io::Form::Unformatted, io::Access::Stream, io::Action::Read});
    }
    /// Byte stream written from its start (created or replaced).
    bool create_bytes(std::string_view file) {
        return open(file, {io::Status::Replace, io::Form::Unformatted, io::Access::Stream, io::Action::Write});
    }
    void close() {
        if (unit_ != 0) io::close(unit_);
        unit_ = 0;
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

/// First character of a letter argument, upper-cased ('\0' when empty).
inline char letter(std::string_view s) {
    return s.empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
}

/// Drops a carriage return that ends a line (CR LF line ends read like LF).
inline std::string_view chop_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

/// Next line of a text channel without its line end; false at the end or on an error.
inline bool next_line(int unit, std::string_view& line) {
    if (io::read_line_view(unit, line) != io::ReadStatus::Ok) return false;
    line = chop_cr(line);
    return true;
}

}  // namespace kx::gfile::detail
