// File, channel and environment utilities, small numerics, extended line reader.
#include "params/fileutil.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "params/detail/common.hpp"
#include "params/params.hpp"
#include "util/clock.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/platform.hpp"
#include "util/text.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"

namespace kx::params {

using detail::ff;
using detail::rtrim;

// An empty range and a range with no unit left both give -1, so callers need only test for a
// negative result.
int free_unit(int low, int high, bool downward) {
    if (high < low) return -1;
    const int u = io::free_unit(low, high, downward);
    return u == io::NO_UNIT ? -1 : u;
}

// Reads skip + 1 records from the current position and counts the words of the last one: skip = 2
// counts the third. Only blanks separate words, so a tab is part of a word. The channel is rewound
// at the end, so the caller's position is lost.
int count_words_record(int channel, int skip) {
    std::string rec;
    for (int k = 0; k <= skip; ++k)
        if (io::read_line(channel, rec) != io::ReadStatus::Ok)
            kx::stop(ff("ERROR: end of file or read error on ", io::name_of(channel)));
    if (rec.size() > 100000) rec.resize(100000);
    int count = 0;
    bool in_word = false;
    for (char c : rec) {
        if (c != ' ' && !in_word) ++count;
        in_word = c != ' ';
    }
    io::rewind(channel);
    return count;
}

// An empty result means that no unit was free or the open failed, while 0 means an opened file
// without records. Reading ends at the first status other than Ok, so a read error yields the
// records counted so far.
std::optional<int> try_count_file_records(std::string_view file) {
    const int c = free_unit();
    if (c < 0) return std::nullopt;
    int st = 0;
    io::OpenOpts o;
    o.status = io::Status::Old;
    o.action = io::Action::Read;
    o.iostat = &st;
    io::open(c, std::string(file), o);
    if (st != 0) return std::nullopt;
    int n = 0;
    std::string line;
    while (io::read_line(c, line) == io::ReadStatus::Ok) ++n;
    io::close(c);
    return n;
}

// Folds failure into 0, so a caller that must tell an unreadable file from an empty one needs
// try_count_file_records.
int count_file_records(std::string_view file) { return try_count_file_records(file).value_or(0); }

namespace {
template <class T>
void read_int_list_t(std::string_view file, std::span<T> values, int& count, int& status) {
    // status stays -1 only when the file does not exist. Once reading has begun it ends as 0 even
    // if the list breaks off early, so count tells how many values are valid; entries past it are
    // left unchanged.
    count = 0;
    status = -1;
    if (!io::exists(file)) return;
    // A file that is already connected is read through its existing unit. The unit is not closed
    // here, so the file stays connected after the call.
    int unit = io::unit_of(file);
    if (unit == io::NO_UNIT) {
        io::OpenOpts o;
        o.status = io::Status::Old;
        o.action = io::Action::Read;
        unit = io::open_new(std::string(file), o);
    }
    for (auto& v : values) {
        long long x = 0;
        if (fio::read_list(unit, x) != io::ReadStatus::Ok) break;
        // The range test comes before the cast, so a number too large for i4 ends the list instead
        // of being stored truncated. The r8 form needs no such test.
        if constexpr (std::is_same_v<T, i4>) {
            if (x < std::numeric_limits<i4>::min() || x > std::numeric_limits<i4>::max()) break;
        }
        v = static_cast<T>(x);
        ++count;
    }
    status = 0;
}
}  // namespace

void read_int_list(std::string_view file, std::span<i4> values, int& count, int& status) {
    read_int_list_t(file, values, count, status);
}
void read_int_list_r8(std::string_view file, std::span<r8> values, int& count, int& status) {
    read_int_list_t(file, values, count, status);
}

// status is -1 for a missing file, 1 for one still connected to a unit, 2 when no unit is free or
// the open fails, 3 when the file is still there after the deleting close, and 0 when it is gone.
// It is set ahead of each step, so an early return reports the step that failed.
void delete_file(std::string_view file, int& status) {
    if (!io::exists(file)) { status = -1; return; }
    if (io::unit_of(file) != io::NO_UNIT) { status = 1; return; }
    status = 2;
    const int c = free_unit();
    if (c < 0) return;
    int st = 0;
    io::OpenOpts o;
    o.status = io::Status::Old;
    o.access = io::Access::Stream;
    o.form = io::Form::Unformatted;
    o.iostat = &st;
    io::open(c, std::string(file), o);
    if (st != 0) return;
    status = 3;
    io::close(c, true);
    if (!io::exists(file)) status = 0;
}

namespace {
std::string env_cut(const char* name, std::size_t n) {
    return std::string(rtrim(detail::head(platform::env(name), n)));
}
}  // namespace

char path_separator() {
    // PATH decides first, then windir, then HOME, with '/' as the last resort. Within PATH a
    // forward slash wins over a backslash, and only the first 256 characters are looked at.
    const std::string path = env_cut("PATH", 256);
    if (!path.empty()) {
        if (path.find('/') != std::string::npos) return '/';
        if (path.find('\\') != std::string::npos) return '\\';
    }
    const std::string windir = env_cut("windir", 256);
    if (!windir.empty() && windir.find('\\') != std::string::npos) return '\\';
    const std::string home = env_cut("HOME", 256);
    if (!home.empty()) {
        if (home.find('/') != std::string::npos) return '/';
        if (home.find('\\') != std::string::npos) return '\\';
    }
    return '/';
}

// An empty directory gives the bare name with no separator in front. One trailing separator is
// dropped before joining, so with '/' both "data" and "data/" joined to "x" give "data/x".
std::string join_path(std::string_view directory, std::string_view name) {
    const char sep = path_separator();
    std::string d(rtrim(directory));
    if (d.empty()) return std::string(rtrim(name));
    if (d.size() >= 2 && d.back() == sep) d.pop_back();
    return d + sep + std::string(rtrim(name));
}

std::string temp_directory() {
    // The first variable that is not blank wins, in this order; the result is empty when none is
    // set.
    for (const char* v : {"TMPPATH", "TEMP", "TMP"}) {
        const std::string s = env_cut(v, 512);
        if (!detail::trim(s).empty()) return std::string(detail::ltrim(s));
    }
    return {};
}

// Each slot takes the text up to the next separator, trimmed of blanks. "a, b,c" split at ',' into
// two slots gives "a" and "b", and the rest is dropped; slots left after the text runs out become
// empty. With a blank as separator, the left adjustment makes a run of blanks act as one.
int split_string(std::string_view text, std::span<std::string> words, char separator) {
    std::string work(text);
    int count = 0;
    for (auto& w : words) {
        // Left-adjust the work text.
        const std::size_t b = work.find_first_not_of(' ');
        work = b == std::string::npos ? std::string() : work.substr(b);
        const std::size_t h = work.find(separator);
        if (h == std::string::npos) {
            w = std::string(rtrim(work));
            work.clear();
        } else {
            w = std::string(rtrim(work.substr(0, h)));
            work = work.substr(h + 1);
        }
        ++count;
    }
    return count;
}

std::string to_lower(std::string_view text) { return kx::text::lower(text); }

std::string to_upper(std::string_view text) { return kx::text::upper(text); }

// ---- small numerics --------------------------------------------------------------

void reciprocal_factors4(r8 b, r8 q, r8 r, r8 s, std::span<r8, 4> f) {
    // The f values are built as denominators and inverted together at the end. For b = 0.5, q = r
    // = 0, s = 0.25: c = 0.75 and d = 0.25, the denominators are 0.5, 0.75, 0.75 and 1, and f
    // becomes 2, 4/3, 4/3 and 1.
    const r8 c = 1.0 - (q + 1.0) * b * b;
    const r8 d = (r + 1.0) / 4.0;
    f[0] = c - d + (1.0 - 2.0 * b) * s;
    f[1] = c;
    f[2] = 1.0 - d;
    f[3] = 1.0;
    for (auto& v : f) v = 1.0 / v;
}

r8 elapsed_seconds(i4 start, i4 end, std::optional<i8> rate, std::optional<i8> max) {
    const i8 rt = rate ? *rate : static_cast<i8>(clk::tick_rate());
    const i8 mx = max ? *max : static_cast<i8>(clk::tick_max());
    // An end below start is taken as a counter that wrapped past its maximum. Widening to i8 first
    // keeps the difference from overflowing i4.
    const i8 ticks = end >= start ? static_cast<i8>(end) - start : mx - start + end;
    return static_cast<r8>(ticks) / static_cast<r8>(rt);
}

template <class T>
void swap_order(i4 p, i4 q, Mat<T>& a, bool forward) {
    // The result goes to a separate matrix because source and target positions overlap. It keeps
    // the bounds of a, and elements outside the leading pq x pq part come out as zero.
    Mat<T> t = Mat<T>::bounds(a.lb1(), a.ub1(), a.lb2(), a.ub2(), T{});
    const i8 o1 = a.lb1(), o2 = a.lb2();
    for (i4 k = 0; k < p; ++k)
        for (i4 i = 0; i < q; ++i)
            for (i4 l = 0; l < p; ++l)
                for (i4 j = 0; j < q; ++j) {
                    // Zero-based positions: qi counts i fastest within blocks of q, pi counts k
                    // fastest within blocks of p. With p = 2 and q = 3, k = 1 and i = 0 give qi =
                    // 3 and pi = 1, so forward moves row 3 to row 1 and backward undoes it.
                    const i8 qi = i + static_cast<i8>(q) * k, qj = j + static_cast<i8>(q) * l;
                    const i8 pi = k + static_cast<i8>(p) * i, pj = l + static_cast<i8>(p) * j;
                    if (forward)
                        t(o1 + pi, o2 + pj) = a(o1 + qi, o2 + qj);
                    else
                        t(o1 + qi, o2 + qj) = a(o1 + pi, o2 + pj);
                }
    a = std::move(t);
}
template void swap_order<r8>(i4, i4, Mat<r8>&, bool);

void swap_order_r4(i4 p, i4 q, Mat<r4>& a, bool forward) {
    // Works through an r8 copy with the same bounds, so the stored elements correspond one to one.
    // Widening r4 to r8 and back loses nothing, as the swap only moves values.
    Mat<r8> w = Mat<r8>::bounds(a.lb1(), a.ub1(), a.lb2(), a.ub2(), 0.0);
    for (i8 k = 0; k < a.size(); ++k) w.vec()[static_cast<std::size_t>(k)] = a.vec()[static_cast<std::size_t>(k)];
    swap_order(p, q, w, forward);
    for (i8 k = 0; k < a.size(); ++k)
        a.vec()[static_cast<std::size_t>(k)] = static_cast<r4>(w.vec()[static_cast<std::size_t>(k)]);
}

r8 mean_r8(std::span<const r8> x) {
    if (x.empty()) return 0.0;
    r8 s = 0;
    for (r8 v : x) s += v;
    return s / static_cast<r8>(x.size());
}

r8 variance_r8(std::span<const r8> x) {
    // Needed before the division: size() is unsigned, so size() - 1 would wrap to a huge number
    // for an empty list.
    if (x.empty()) return 0.0;
    const r8 m = mean_r8(x);
    r8 s = 0;
    for (r8 v : x) s += (v - m) * (v - m);
    return s / static_cast<r8>(x.size() - 1);
}

r8 half_root_ratio(i4 n, i4 m) {
    // The two sums are formed in single precision and only the quotient and root in double, so
    // evaluating them in r8 could change the last digits. For n = m = 1, a = 12 and d = 8, giving
    // half the root of 1.5.
    const float fn = static_cast<float>(n), fm = static_cast<float>(m);
    const float a = (2.0f * fn + 9.0f) * fm + (6.0f * fn - 5.0f);
    const float d = 2.0f * (static_cast<float>((n + m) - 1) + 3.0f * fm * fn);
    return 0.5 * std::sqrt(static_cast<r8>(a) / static_cast<r8>(d));
}

// ---- extended line reader ---------------------------------------------------------

void numsx(std::string_view line, std::span<i4> ints, std::span<std::string> words, int& count,
           bool stop_on_overflow, bool tabs_as_blanks, std::span<bool> is_number, std::size_t width) {
    const std::size_t m = ints.size();
    count = 0;
    for (std::size_t k = 0; k < m && k < words.size(); ++k) words[k].clear();
    for (std::size_t k = 0; k < m; ++k) ints[k] = 0;
    std::string work(line);
    if (tabs_as_blanks)
        for (char& c : work)
            if (c == '\t') c = ' ';
    std::size_t i = 0;
    for (std::size_t k = 1;; ++k) {
        i = work.find_first_not_of(' ', i);
        if (i == std::string::npos) return;
        // Reached only once a further word has been found, so a line of exactly m words is not an
        // overflow. words must have room for as many entries as ints.
        if (k == m + 1) {
            if (!stop_on_overflow) return;
            kx::stop_lines({ff("Error in numsx splitting string starting: "), ff(std::string(rtrim(line))),
                            ff("into m:", static_cast<int>(m), "items")});
        }
        std::size_t j = work.find(' ', i);
        if (j == std::string::npos) j = work.size();
        const std::string_view w = std::string_view(work).substr(i, j - i);
        words[k - 1] = std::string(detail::head(w, width));
        // The integer comes from the word after its cut to width. is_number may be shorter than
        // ints, and its entries past the last word found keep their old values.
        ints[k - 1] = word_to_int(words[k - 1], static_cast<int>(words[k - 1].size()));
        if (k - 1 < is_number.size()) {
            double x = 0;
            is_number[k - 1] = fio::read_list_str(words[k - 1], x) == io::ReadStatus::Ok;
        }
        ++count;
        i = j;
    }
}

void read_line_words_ext(int channel, std::span<i4> ints, std::span<std::string> words, int& count, bool keep_hash,
                         bool stop_on_overflow, bool tabs_as_blanks, std::span<bool> is_number, std::size_t width) {
    std::string text;
    for (;;) {
        std::string raw;
        // At end of file or on a read error only count is set; ints and words keep their content.
        if (io::read_line(channel, raw) != io::ReadStatus::Ok) { count = -1; return; }
        if (raw.size() > static_cast<std::size_t>(line_length)) raw.resize(line_length);
        text = std::string(detail::ltrim(raw));
        if (keep_hash) break;
        const std::size_t p = text.find('#');
        // A line whose first nonblank character is '#' is skipped and the next one read; a later
        // '#' only cuts the line, so "12 ab # note" gives two words. A blank line is not skipped
        // and gives count 0.
        if (p == 0) continue;
        if (p != std::string::npos) text.resize(p);
        break;
    }
    numsx(text, ints, words, count, stop_on_overflow, tabs_as_blanks, is_number, width);
}

void read_line_words_ext_plain(int channel, std::span<i4> ints, std::span<std::string> words, int& count,
                               bool stop_on_overflow, bool tabs_as_blanks, std::span<bool> is_number,
                               std::size_t width) {
    read_line_words_ext(channel, ints, words, count, true, stop_on_overflow, tabs_as_blanks, is_number, width);
}

}  // namespace kx::params
