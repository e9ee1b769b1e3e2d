// LineFeed: the lines of a text channel read ahead into one buffer, so that a block of
// them can be parsed on several threads and then taken in order.
//
// Reading ahead (in blocks of whole lines, io::read_lines) changes nothing a reader can
// see: the lines are those io::read_line_view gives, in order, and a stop that the channel
// raises while reading ahead (a line longer than any line the system reads, say) is kept
// and raised only when the reader asks for the line at which it happened, so the lines
// before it are parsed (and their faults reported) first.
//
// Thread safety: fill, take and next on one thread; line() may be called from any number
// of threads between them.  A view from line() or next() is valid until the next fill or
// next.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "util/io.hpp"

namespace kx::app {

class LineFeed {
public:
    explicit LineFeed(int unit) : unit_(unit) {}

    /// Reads ahead until at least n lines are buffered past the cursor, or the channel ends.
    void fill(std::size_t n);
    /// Number of lines buffered past the cursor.
    std::size_t buffered() const { return starts_.size() - 1 - cur_; }
    /// The k-th buffered line past the cursor (k < buffered()).
    std::string_view line(std::size_t k) const {
        const std::size_t i = cur_ + k;
        return std::string_view(text_.data() + starts_[i], starts_[i + 1] - starts_[i] - 1);
    }
    /// Moves the cursor over k buffered lines (k <= buffered()).
    void take(std::size_t k) { cur_ += k; }
    /// The next line: a buffered one first, then from the channel.  At the channel's end
    /// it raises a stop kept while reading ahead, or returns End or Error as
    /// io::read_line_view does.
    io::ReadStatus next(std::string_view& line);
    /// True when reading ahead met the end of the channel (or a stop).
    bool ended() const { return ended_; }

private:
    void compact();

    int unit_;
    std::string text_;                    // the buffered lines, each ending in '\n'
    std::vector<std::size_t> starts_{0};  // line i is text_[starts_[i], starts_[i+1] - 1)
    std::size_t cur_ = 0;                 // first line not yet taken
    bool ended_ = false;
    io::ReadStatus end_status_ = io::ReadStatus::End;
    std::exception_ptr stop_;
};

}  // namespace kx::app
