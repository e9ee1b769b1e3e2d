#include "app/line_feed.hpp"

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
    std::string_view v;
    while (buffered() < n && !ended_) {
        io::ReadStatus st;
        try {
            st = io::read_line_view(unit_, v);
        } catch (const StopError&) {
            stop_ = std::current_exception();
            ended_ = true;
            break;
        }
        if (st != io::ReadStatus::Ok) {
            end_status_ = st;
            ended_ = true;
            break;
        }
        text_.append(v);
        starts_.push_back(text_.size());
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
