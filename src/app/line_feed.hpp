// LineFeed: the lines of a text channel read ahead, so that blocks of them can be parsed on
// several threads and then taken in order.
//
// Reading ahead (in blocks of whole lines, io::read_lines) changes nothing a reader can
// see: the lines are those io::read_line_view gives, in order, and a stop that the channel
// raises while reading ahead (a line longer than any line the system reads, say) is kept
// and raised only when the reader asks for the line at which it happened, so the lines
// before it are parsed (and their faults reported) first.
//
// The lines live in blocks that are never moved: a view of a buffered line stays valid
// until the line is taken and the next fill runs, so the lines of one block can be parsed
// on a team while the thread that fills reads the next block.
//
// Thread safety: fill, take and next on one thread at a time; views of buffered lines may
// be read from any thread.
#pragma once

#include <cstddef>
#include <deque>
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
    std::size_t buffered() const { return lines_.size() - cur_; }
    /// The k-th buffered line past the cursor (k < buffered()).
    std::string_view line(std::size_t k) const { return lines_[cur_ + k]; }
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
    std::deque<std::string> blocks_;       // text read ahead, whole lines each ending in '\n'
    std::deque<std::size_t> block_end_;    // number (from the start) of the line after each block
    std::vector<std::string> spare_;       // storage of blocks gone, for the next ones
    std::vector<std::string_view> lines_;  // the buffered lines (without line ends)
    std::size_t base_ = 0;                 // number of lines_[0] from the start
    std::size_t cur_ = 0;                  // first line not yet taken (index in lines_)
    bool ended_ = false;
    io::ReadStatus end_status_ = io::ReadStatus::End;
    std::exception_ptr stop_;
};

}  // namespace kx::app
