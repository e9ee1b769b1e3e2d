/*
 * Buffers whole lines ahead of a reader: fill appends blocks of text and splits them into views,
 * next hands the views out, and compact, run at the start of each fill, drops the lines already
 * taken. Once the buffer is empty, next reads the channel directly, unless reading ahead has
 * already met its end or a stop.
 */
#include "app/line_feed.hpp"

#include <cstring>

#include "util/stop.hpp"

namespace kx::app {

void LineFeed::compact() {
    if (cur_ == 0) return;
    lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(cur_));
    base_ += cur_;
    cur_ = 0;
    while (!blocks_.empty() && block_end_.front() <= base_) {
        if (spare_.size() < 2) spare_.push_back(std::move(blocks_.front()));  // its storage serves again
        blocks_.pop_front();
        block_end_.pop_front();
    }
}

void LineFeed::fill(std::size_t n) {
    compact();
    constexpr std::size_t kBlock = std::size_t{1} << 20;
    while (buffered() < n && !ended_) {
        std::string& text = blocks_.emplace_back();
        if (!spare_.empty()) {
            text.swap(spare_.back());
            spare_.pop_back();
            text.clear();
        }
        io::ReadStatus st;
        try {
            st = io::read_lines(unit_, text, kBlock);
        } catch (const StopError&) {
            stop_ = std::current_exception();  // the lines before the fault stay
            ended_ = true;
            st = io::ReadStatus::Ok;
        }
        // every line read ends in '\n'
        const char* p = text.data();
        const char* const end = p + text.size();
        for (const char* q; p < end && (q = static_cast<const char*>(std::memchr(p, '\n', end - p))); p = q + 1)
            lines_.emplace_back(p, static_cast<std::size_t>(q - p));
        block_end_.push_back(base_ + lines_.size());
        if (st != io::ReadStatus::Ok) {
            end_status_ = st;
            ended_ = true;
        }
    }
}

io::ReadStatus LineFeed::next(std::string_view& line) {
    if (buffered() > 0) {
        line = this->line(0);
        ++cur_;
        return io::ReadStatus::Ok;
    }
    if (!ended_) return io::read_line_view(unit_, line);
    if (stop_) std::rethrow_exception(stop_);
    line = {};
    return end_status_;
}

}  // namespace kx::app
