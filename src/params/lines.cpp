// Line readers and word splitters.
#include <cctype>

#include "params/detail/common.hpp"
#include "params/params.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"

namespace kx::params {

namespace detail {

std::optional<float> read_real_field(std::string_view word, std::size_t w) {
    double v = 0;
    if (fio::read_real_field(head(word, w), 0, v) != io::ReadStatus::Ok) return std::nullopt;
    return static_cast<float>(v);
}

std::optional<double> read_real_field_r8(std::string_view word, std::size_t w) {
    double v = 0;
    if (fio::read_real_field(head(word, w), 0, v) != io::ReadStatus::Ok) return std::nullopt;
    return v;
}

std::optional<i4> strict_int(std::string_view word) {
    std::size_t i = 0;
    bool neg = false;
    if (!word.empty() && word[0] == '-') { neg = true; i = 1; }
    if (i >= word.size() || word.size() - i > 10) return std::nullopt;
    long long v = 0;
    for (; i < word.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(word[i]))) return std::nullopt;
        v = 10 * v + (word[i] - '0');
    }
    if (neg) v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<i4>(v);
}

std::optional<i4> list_int(std::string_view word) {
    int v = 0;
    if (fio::read_list_str(word, v) != io::ReadStatus::Ok) return std::nullopt;
    return v;
}

}  // namespace detail

using detail::rtrim;

i4 word_to_int(std::string_view word, int length) {
    std::size_t n = std::min<std::size_t>(word.size(), static_cast<std::size_t>(std::max(length, 0)));
    std::size_t i = 0;
    bool neg = false;
    if (n > 0 && word[0] == '-') { neg = true; i = 1; }
    std::uint32_t v = 0;  // 32-bit wrap-around, as the rule accumulates without a range test
    for (; i < n; ++i) {
        char c = word[i];
        if (c < '0' || c > '9') break;
        v = 10u * v + static_cast<std::uint32_t>(c - '0');
    }
    if (neg) v = 0u - v;
    return static_cast<i4>(v);
}

void nums(std::string_view line, std::span<i4> ints, std::span<std::string> words, int& count, std::size_t width) {
    const std::size_t cap = ints.size();
    count = 0;
    for (std::size_t k = 0; k < cap && k < words.size(); ++k) words[k].clear();
    line = detail::head(line, line_length);
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ') { ++i; continue; }
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ') ++j;
        std::string_view w = line.substr(i, j - i);
        ++count;
        if (static_cast<std::size_t>(count) > cap) {
            kx::stop_lines({detail::ff("Error in nums splitting string starting: "),
                            detail::ff(std::string(detail::head(line, 80))),
                            detail::ff("into m:", static_cast<int>(cap), "items")});
        }
        words[static_cast<std::size_t>(count - 1)] = std::string(detail::head(w, width));
        if (w.size() >= 1 && w.size() <= 10)
            ints[static_cast<std::size_t>(count - 1)] = word_to_int(w, static_cast<int>(w.size()));
        i = j;
    }
}

namespace {
// Next line of channel, cut to line_length and left-adjusted; false at end / error.
bool next_line(int channel, std::string& text) {
    std::string raw;
    if (io::read_line(channel, raw) != io::ReadStatus::Ok) return false;
    if (raw.size() > static_cast<std::size_t>(line_length)) raw.resize(line_length);
    text = std::string(detail::ltrim(raw));
    return true;
}

void read_words(int channel, std::span<i4> ints, std::span<std::string> words, int& count, bool comments,
                std::size_t width) {
    std::string text;
    for (;;) {
        if (!next_line(channel, text)) { count = -1; return; }
        if (!comments) break;
        if (!text.empty() && text[0] == '#') continue;
        if (auto p = text.find('#'); p != std::string::npos) text.resize(p);
        break;
    }
    nums(text, ints, words, count, width);
}
}  // namespace

void read_par_line(int channel, std::span<i4> ints, std::span<std::string> words, int& count, std::size_t width) {
    read_words(channel, ints, words, count, true, width);
}

void read_line_words(int channel, std::span<i4> ints, std::span<std::string> words, int& count, bool keep_hash,
                     std::size_t width) {
    read_words(channel, ints, words, count, !keep_hash, width);
}

void read_line_words_plain(int channel, std::span<i4> ints, std::span<std::string> words, int& count,
                           std::size_t width) {
    read_words(channel, ints, words, count, false, width);
}

void read_line_reals(int channel, std::span<r4> reals, std::span<std::string> words, int& count, std::size_t width) {
    std::string text;
    if (!next_line(channel, text)) { count = -1; return; }
    count = 0;
    for (auto& w : words) w.clear();
    for (auto& r : reals) r = 0.0f;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') { ++i; continue; }
        std::size_t j = i;
        while (j < text.size() && text[j] != ' ') ++j;
        std::string_view w = std::string_view(text).substr(i, j - i);
        ++count;
        auto overflow = [&](std::size_t m) {
            kx::stop_lines({detail::ff("Error in nums2 splitting string starting: "),
                            detail::ff(std::string(detail::head(text, 80))),
                            detail::ff("into m:", static_cast<int>(m), "items")});
        };
        if (!words.empty()) {
            if (static_cast<std::size_t>(count) > words.size()) overflow(words.size());
            words[static_cast<std::size_t>(count - 1)] = std::string(detail::head(w, width));
        }
        if (!reals.empty()) {
            if (static_cast<std::size_t>(count) > reals.size()) overflow(reals.size());
            reals[static_cast<std::size_t>(count - 1)] = detail::read_real_field(w).value_or(0.0f);
        }
        i = j;
    }
}

std::string ints_to_text(std::span<const i4> values) {
    std::string s;
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (k > 0) s += ' ';
        s += std::to_string(values[k]);
    }
    return s;
}

std::array<r8, 256> pattern_factor_table() {
    static const double T[8][8] = {
        {1, 0, 0.25, 0.25, 0.5, 0, 0.5, 0},   {0, 1, 0.25, 0.25, 0, 0.5, 0, 0.5},
        {0.25, 0.25, 1, 0, 0.5, 0.5, 0, 0},   {0.25, 0.25, 0, 1, 0, 0, 0.5, 0.5},
        {0.5, 0, 0.5, 0, 1, 0, 0, 0},         {0, 0.5, 0.5, 0, 0, 1, 0, 0},
        {0.5, 0, 0, 0.5, 0, 0, 1, 0},         {0, 0.5, 0, 0.5, 0, 0, 0, 1}};
    const double limit = static_cast<double>(0.9999f);
    std::array<r8, 256> v{};
    for (int m = 0; m < 256; ++m) {
        double x[8];
        for (int k = 0; k < 8; ++k) x[k] = (m >> k) & 1 ? (k < 4 ? 0.5 : -0.25) : 0.0;
        double q = 0;
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) q += x[i] * T[i][j] * x[j];
        v[static_cast<std::size_t>(m)] = q >= limit ? 0.0 : 1.0 / (1.0 - q);
    }
    return v;
}

}  // namespace kx::params
