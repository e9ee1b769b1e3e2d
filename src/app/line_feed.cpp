#include "app/line_feed.hpp"

#include <cstring>

#include "util/stop.hpp"

namespace kx::app {

void LineFeed::compact() {
    if (cur_ == 0) return;
    const std::size_t off = starts_[cur_];
    text_.erase(0, off);
    starts_.erase(starts_.begin(), starts_.begin() + static_cast<std::ptrdiff_t>(cur_));
    for (auto& s : starts_) s -= off;
    cur_ = 0;
}

void LineFeed::fill(std::size_t n) {
    compact();
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    while (buffered() < n && !ended_) {
        const std::size_t from = text_.size();
        io::ReadStatus st;
        try {
            st = io::read_lines(unit_, text_, kChunk);
        } catch (const StopError&) {
            stop_ = std::current_exception();  // the lines before the fault stay
            ended_ = true;
            st = io::ReadStatus::Ok;
        }
        // every line read ends in '\n'
        for (const char* p = text_.data() + from; (p = static_cast<const char*>(
                                                        std::memchr(p, '\n', text_.data() + text_.size() - p)));)
            starts_.push_back(static_cast<std::size_t>(++p - text_.data()));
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
