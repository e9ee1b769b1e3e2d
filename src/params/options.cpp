// OPTION look-ups on the parameter file (channel 40).
#include "params/detail/common.hpp"
#include "params/params.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"

namespace kx::params {

using detail::ff;
using detail::rtrim;

namespace {

// Finds OPTION lines by scanning the parameter file record by record on its open channel. The
// look-ups for text, double precision and paired keys all go through get_option, while the check
// of key names makes its own pass over the file. They share the channel's read position: each
// search rewinds first unless it is told to resume, so a resumed search depends on where the last
// read stopped.
constexpr std::size_t record_window = 5000;
constexpr std::size_t option_words = 1003;

// First n blank-separated words of line (fewer when the line has fewer).
std::vector<std::string_view> first_words(std::string_view line, std::size_t n) {
    // The returned views point into line, so the caller must keep that text alive and unchanged
    // while using them. Only blanks separate words; a tab stays part of its word.
    std::vector<std::string_view> w;
    std::size_t i = 0;
    while (w.size() < n) {
        i = line.find_first_not_of(' ', i);
        if (i == std::string_view::npos) break;
        std::size_t j = line.find(' ', i);
        if (j == std::string_view::npos) j = line.size();
        w.push_back(line.substr(i, j - i));
        i = j;
    }
    return w;
}

// Next record of channel 40 cut to the 5000-character window; false at end or error.
bool next_record(std::string& rec) {
    // End of file and a read error both end the caller's loop in the same way.
    if (io::read_line(parfile_unit, rec) != io::ReadStatus::Ok) return false;
    if (rec.size() > record_window) rec.resize(record_window);
    return true;
}

}  // namespace

int get_option(std::string_view key, std::span<r4> x, std::span<std::string> words, bool resume,
               std::size_t word_len) {
    if (!resume) io::rewind(parfile_unit);
    const std::string_view k = rtrim(key);
    std::string rec;
    while (next_record(rec)) {
        // Cuts a trailing comment. A record that starts with '#' is left whole, but its first word
        // then cannot equal OPTION, so it is skipped below.
        if (auto p = rec.find('#'); p != std::string::npos && p >= 1) rec.resize(p);
        // Only an OPTION line of this key is split in full: a long model line can
        // never make a look-up fail.
        auto head = first_words(rec, 2);
        if (head.size() < 2 || head[0] != "OPTION" || head[1] != k) continue;
        std::vector<std::string> w(option_words);
        std::vector<r4> v(option_words);
        const int count = nums2(rec, v, w, record_window);
        // The words OPTION and the key are not values: "OPTION abc 5 x" counts 4 words and gives n
        // = 2. A key without values gives 0, which stays distinct from the -1 for no match.
        const int n = count - 2;
        for (std::size_t i = 0; i < words.size(); ++i)
            words[i] = static_cast<int>(i) < n ? std::string(detail::head(w[i + 2], word_len)) : std::string();
        for (std::size_t i = 0; i < x.size(); ++i) {
            x[i] = static_cast<int>(i) < n ? v[i + 2] : 0.0f;
            if (static_cast<int>(i) < n && w[i + 2].size() > 12 && detail::read_real_field(w[i + 2], w[i + 2].size()))
                fio::print("Warning: OPTION ", std::string(k), " value ", w[i + 2],
                           " is taken as a number from its first 12 characters only");
        }
        // Returning at the first match leaves the channel just behind that line, which is what
        // lets a resumed call find the next line with the same key.
        return n;
    }
    return -1;
}

int get_option_text(std::string_view key, std::span<r4> x, std::span<std::string> words, std::size_t word_len) {
    return get_option(key, x, words, false, word_len);
}

int get_option_r8(std::string_view key, std::span<r8> x, std::span<std::string> words, std::size_t word_len) {
    // The values pass through single precision, so 0.1 arrives as about 0.100000001. On no match x
    // is left as it was.
    std::vector<r4> work(x.size());
    const int n = get_option_text(key, work, words, word_len);
    if (n != -1)
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<r8>(work[i]);
    return n;
}

int get_option_pair(std::string_view key_a, std::string_view key_b, std::span<r4> x, std::span<std::string> words) {
    int n = -1;
    // Clearing first means that the caller gets zeros and empty words when neither key is present,
    // unlike get_option, which leaves them untouched.
    for (auto& v : x) v = 0.0f;
    for (auto& w : words) w.clear();
    std::array<r4, 3> xa{}, xb{};
    std::array<std::string, 3> wa, wb;
    const int na = get_option_text(key_a, xa, wa, 100);
    const int nb = get_option_text(key_b, xb, wb, 100);
    // A key given without values returns 0 and so still counts as set.
    if (na >= 0 && nb >= 0)
        kx::stop(ff("Both options were set " + std::string(key_a) + " and " + std::string(key_b)));
    auto take = [&](int cnt, const std::array<r4, 3>& xv, const std::array<std::string, 3>& wv) {
        // The full count is kept although at most 3 values are copied, so a line with 5 values
        // returns 5 and callers must not index by it.
        n = cnt;
        for (std::size_t i = 0; i < x.size() && i < 3; ++i) x[i] = xv[i];
        for (std::size_t i = 0; i < words.size() && i < 3; ++i) words[i] = wv[i];
    };
    if (na >= 0) take(na, xa, wa);
    if (nb >= 0) take(nb, xb, wb);
    return n;
}

void check_option_names(std::span<const std::string> valid) {
    io::rewind(parfile_unit);
    std::string rec;
    while (next_record(rec)) {
        auto head = first_words(rec, 2);
        if (head.size() < 2 || head[0] != "OPTION") continue;
        // The key is compared after the cut to 50 characters, and case matters. Trailing blanks in
        // the valid names are ignored.
        const std::string_view key = rtrim(detail::head(head[1], 50));
        bool ok = false;
        for (const auto& v : valid)
            if (rtrim(v) == key) { ok = true; break; }
        if (ok) continue;
        kx::stop_lines({"", " ***** OPTION NOT valid for this program !!!! ",
                        "       \"" + std::string(detail::trim(key)) + "\"",
                        "       Check for typing errors (e.g. upper/lower cases) in the key"});
    }
}

}  // namespace kx::params
