// Line readers and word splitters of the text input files.
#include "util/lines.hpp"

#include <algorithm>
#include <cstdint>

#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"

namespace kx::lines {

namespace {
std::string_view head(std::string_view s, std::size_t n) { return s.substr(0, std::min(n, s.size())); }
// Strips blanks only, and the result is a view into s, valid no longer than the storage behind s.
std::string_view ltrim(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    return s.substr(i);
}
std::string_view rtrim(std::string_view s) {
    std::size_t n = s.size();
    while (n > 0 && s[n - 1] == ' ') --n;
    return s.substr(0, n);
}
}  // namespace

// Parses at most w characters in double precision, then rounds to float. An unreadable field gives
// nullopt, leaving the fallback to the caller.
std::optional<float> read_real_field(std::string_view word, std::size_t w) {
    double v = 0;
    if (fio::read_real_field(head(word, w), 0, v) != io::ReadStatus::Ok) return std::nullopt;
    return static_cast<float>(v);
}

// An empty values or words span switches that output off; with both empty the function only
// counts. Outputs are cleared first, so slots past the returned count hold 0 or an empty string.
int nums2(std::string_view line, std::span<r4> values, std::span<std::string> words, std::size_t word_len) {
    int count = 0;
    for (auto& w : words) w.clear();
    for (auto& v : values) v = 0.0f;
    std::size_t i = 0;
    // The indexing after each use relies on stop_lines not returning.
    auto overflow = [&](std::size_t m) {
        kx::stop_lines({fio::list_text("Error in nums2 splitting string starting: "), fio::list_text(std::string(head(line, 80))),
                        fio::list_text("into m:", static_cast<int>(m), "items")});
    };
    while (true) {
        i = line.find_first_not_of(' ', i);
        if (i == std::string_view::npos) break;
        std::size_t j = line.find(' ', i);
        if (j == std::string_view::npos) j = line.size();
        std::string_view w = line.substr(i, j - i);
        ++count;
        const auto k = static_cast<std::size_t>(count - 1);
        if (!words.empty()) {
            if (k >= words.size()) overflow(words.size());
            words[k] = std::string(head(w, word_len));
        }
        if (!values.empty()) {
            if (k >= values.size()) overflow(values.size());
            // The word is passed uncut by word_len. An unreadable one becomes 0, which the caller
            // can't tell from a real zero except through words.
            values[k] = read_real_field(w).value_or(0.0f);
        }
        i = j;
    }
    return count;
}

// Conversion ends at the first character that isn't a digit: "12ab" gives 12, "-7" gives -7, and
// "abc" or "+5" gives 0. At most length characters are looked at.
i4 word_to_int(std::string_view word, int length) {
    std::size_t n = std::min<std::size_t>(word.size(), static_cast<std::size_t>(std::max(length, 0)));
    std::size_t i = 0;
    bool neg = false;
    if (n > 0 && word[0] == '-') { neg = true; i = 1; }
    std::uint32_t v = 0;  // 32-bit wrap-around, as the rule accumulates without a range test
    for (; i < n; ++i) {
        char c = word[i];
        if (c < '0' || c > '9') break;
        // Ten digits can already wrap: "4294967297" is 2^32 + 1 and yields 1.
        v = 10u * v + static_cast<std::uint32_t>(c - '0');
    }
    // Negating while unsigned keeps "-2147483648" free of signed overflow.
    if (neg) v = 0u - v;
    return static_cast<i4>(v);
}

// The length of ints sets the limit on words per line, and words needs a slot for each word found.
// Unlike words, ints isn't cleared, so entries past count keep the caller's values.
void nums(std::string_view line, std::span<i4> ints, std::span<std::string> words, int& count, std::size_t width) {
    const std::size_t cap = ints.size();
    count = 0;
    for (std::size_t k = 0; k < cap && k < words.size(); ++k) words[k].clear();
    line = head(line, line_length);
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ') { ++i; continue; }
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ') ++j;
        std::string_view w = line.substr(i, j - i);
        ++count;
        if (static_cast<std::size_t>(count) > cap) {
            kx::stop_lines({fio::list_text("Error in nums splitting string starting: "),
                            fio::list_text(std::string(head(line, 80))),
                            fio::list_text("into m:", static_cast<int>(cap), "items")});
        }
        words[static_cast<std::size_t>(count - 1)] = std::string(head(w, width));
        // Longer words leave their ints slot as it was: "-1234567890" has 11 characters and isn't
        // converted.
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
    // Trimming follows the cut, so leading blanks count toward line_length. The '#' test in
    // read_words relies on the text starting at its first nonblank.
    text = std::string(ltrim(raw));
    return true;
}

// On end or error only count changes, to -1. A blank line isn't skipped and gives count 0, so
// callers can tell the two apart.
void read_words(int channel, std::span<i4> ints, std::span<std::string> words, int& count, bool comments,
                std::size_t width) {
    std::string text;
    for (;;) {
        if (!next_line(channel, text)) { count = -1; return; }
        if (!comments) break;
        if (!text.empty() && text[0] == '#') continue;
        // Drops a trailing comment: "10 20 # note" is split as "10 20 " and gives two words.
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
    // The flag is inverted: keep_hash true turns comment handling off, so '#' is treated as
    // ordinary text.
    read_words(channel, ints, words, count, !keep_hash, width);
}

void read_line_words_plain(int channel, std::span<i4> ints, std::span<std::string> words, int& count,
                           std::size_t width) {
    read_words(channel, ints, words, count, false, width);
}

// Outputs are cleared only once a line has arrived, so at the end of input they still hold the
// previous line's values. '#' has no special meaning here, and an empty span turns that output off
// as in nums2.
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
        // Slicing through a string_view keeps w pointing into text; substr on the string itself
        // would return a temporary and leave w dangling.
        std::string_view w = std::string_view(text).substr(i, j - i);
        ++count;
        auto overflow = [&](std::size_t m) {
            kx::stop_lines({fio::list_text("Error in nums2 splitting string starting: "),
                            fio::list_text(std::string(head(text, 80))),
                            fio::list_text("into m:", static_cast<int>(m), "items")});
        };
        if (!words.empty()) {
            if (static_cast<std::size_t>(count) > words.size()) overflow(words.size());
            words[static_cast<std::size_t>(count - 1)] = std::string(head(w, width));
        }
        if (!reals.empty()) {
            if (static_cast<std::size_t>(count) > reals.size()) overflow(reals.size());
            reals[static_cast<std::size_t>(count - 1)] = read_real_field(w).value_or(0.0f);
        }
        i = j;
    }
}

// Reads the channel to its end and then rewinds it, so it belongs before the real reading: any
// earlier position is lost.
void check_text_format(int channel) {
    std::string name = io::name_of(channel);
    if (auto p = name.rfind('/'); p != std::string::npos) name = name.substr(p + 1);
    name = std::string(rtrim(name));
    std::string line;
    // Every line is examined: a TAB or a carriage return anywhere would silently change
    // how the words of that line are read.
    while (io::read_line(channel, line) == io::ReadStatus::Ok) {
        if (line.find('\r') != std::string::npos)
            kx::stop_lines({"", fio::list_text(" Mac old newline format detected in file: \"" + name + "\""),
                            fio::list_text(" Convert it to Unix newline format, e.g. \"flip -u <file>\"")});
        // The splitters break at blanks only, so "1<TAB>2" would be one word, and word_to_int
        // would return 1 and lose the second column.
        if (line.find('\t') != std::string::npos)
            kx::stop_lines({"", fio::list_text(" TAB was found, Use spaces to separeate columns in file: \"" + name + "\""),
                            fio::list_text(" Convert to TAB to spaces, e.g. \"expand file > newfile\"")});
    }
    io::rewind(channel);
}

}  // namespace kx::lines
