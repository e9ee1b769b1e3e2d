// Shared services of ZETQON: stops, line counters, converters, packing, subsets, sorting,
// the timer and the marker-line error texts.
#include "qc/qc_utils.hpp"

#include <algorithm>
#include <cstdint>

#include "genomic/gfile/gzip_layer.hpp"
#include "genomic/gfile/gzip_marker.hpp"
#include "qc/detail/qc_files.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

namespace kx::qc {

void qc_error_stop(std::string_view message) { kx::stop("ERROR: " + std::string(text::trim(message))); }

// The file name goes out as a message first, because the stop text that follows carries only the
// error code.
void qc_open_error(std::string_view file, std::string_view code, i4 screen_level, i4 log_channel) {
    qc_message("ERROR: The file \"" + std::string(text::trim(file)) + "\" can not be opened.", screen_level,
               log_channel);
    kx::stop("ERROR: Please contact the developer. ERROR CODE = " + std::string(text::trim(code)));
}

// ---- line counters --------------------------------------------------------------------------

namespace {

void count_heading(std::string_view title, std::string_view file, i4 screen_level, i4 log) {
    qc_message(title, screen_level, log, 1);
    qc_message("   file = " + std::string(text::trim(file)), screen_level, log);
}

// The elapsed time is read from the caller's timer, so qc_timer("start") must have been called on
// that same timer before the counting began.
void count_footer(i4 count, i4 screen_level, i4 log, QcTimer& timer) {
    qc_message("   number of lines = " + text::itoa(count), screen_level, log);
    qc_message("   elapsed time = " + fio::format("(F0.1)", qc_timer("end", timer)) + " sec.", screen_level, log);
}

}  // namespace

// Opening the file first separates a file that cannot be opened from an empty one: the first
// returns early with count 0 and no footer, the second gives count 0 with status 0. The unit is
// closed again before the counter opens the file by name.
void qc_count_line(std::string_view file, i4& count, i4 screen_level, i4& status, i4 log_channel) {
    count_heading("* Counting lines of a file", file, screen_level, log_channel);
    QcTimer timer;
    qc_timer("start", timer);
    count = 0;
    status = -1;
    io::Unit u = detail::open_input(file, &status);
    if (!u) return;
    u.close();
    count = gfile::count_stream_lines(file);
    status = 0;
    count_footer(count, screen_level, log_channel, timer);
}

void qc_count_gzip_line(std::string_view file, i4& count, i4 screen_level, i4& status, i4 log_channel) {
    count_heading("* Counting lines of a (gzipped) text file", file, screen_level, log_channel);
    QcTimer timer;
    qc_timer("start", timer);
    // Opened here first, so that a file that cannot be opened is known as such, with its
    // reason (the count itself says 0 for that and for an empty file alike).
    const gfile::GzStream probe = detail::gz_open_input(file);
    // Unlike qc_count_line, the footer is still written here, with a count of 0.
    if (probe == 0) {
        count = 0;
        status = -1;
        count_footer(count, screen_level, log_channel, timer);
        return;
    }
    i4 closed = 0;
    gfile::gz_close(probe, closed);
    count = gfile::count_stream_lines(file);
    // An empty file also ends with status -1 here, whereas qc_count_line accepts it with status 0.
    // A caller that needs to tell the two causes apart must look at the failed open, not at the
    // status.
    status = count <= 0 ? -1 : 0;
    count_footer(count, screen_level, log_channel, timer);
}

// Reads one byte at a time so that the channel is left exactly on the byte after the n-th line
// feed. With n = 2 and the text "a", "b", "c" on three lines, the next read gives "c". Status 1
// means the channel is not open, 2 that the data ended or a read failed before n line feeds were
// seen.
void qc_skip_stream_header(int channel, i4 n, i4& status) {
    status = 1;
    if (!io::is_open(channel)) return;
    // Nothing to skip is a success, and the position of the channel does not change.
    if (n <= 0) {
        status = 0;
        return;
    }
    status = 2;
    i4 seen = 0;
    char c = 0;
    while (seen < n) {
        if (io::stream_read(channel, &c, 1) != io::ReadStatus::Ok) return;
        if (c == '\n') ++seen;
    }
    status = 0;
}

// The same statuses as qc_skip_stream_header, but for a channel read by lines. With n of 0 or less
// the loop does not run and the status is 0.
void qc_skip_text_header(int channel, i4 n, i4& status) {
    status = 1;
    if (!io::is_open(channel)) return;
    status = 2;
    std::string_view line;
    for (i4 k = 0; k < n; ++k)
        if (io::read_line_view(channel, line) != io::ReadStatus::Ok) return;
    status = 0;
}

// ---- number-to-text -----------------------------------------------------------------------------

namespace {

std::string ten(std::string t) {
    // The result is always ten characters wide. Longer text, or text with the asterisks of a
    // format overflow, becomes NA instead of being cut to a wrong number: 2147483647 just fits,
    // while -2147483648 needs eleven characters and does not.
    if (t.size() > 10 || t.find('*') != std::string::npos) return "NA        ";
    t.resize(10, ' ');
    return t;
}

template <class T>
std::string one_to_text(T v, std::string_view fmt) {
    // Integers of either width are widened to long long, so one call of the formatter serves both.
    if constexpr (std::is_floating_point_v<T>)
        return ten(fio::format(fmt, v));
    else
        return ten(fio::format(fmt, static_cast<long long>(v)));
}

template <class T>
std::string list_to_text(std::span<const T> v, std::string_view fmt) {
    std::string out;
    // Each value is preceded by a blank, so a list that is not empty starts with one and callers
    // strip it; an empty list gives an empty string.
    for (T x : v) {
        out += ' ';
        out += text::trim(one_to_text(x, fmt));
        // The text is limited to 1000 characters, and the cut may fall inside the last value.
        if (out.size() >= 1000) {
            out.resize(1000);
            break;
        }
    }
    return out;
}

}  // namespace

std::string qc_int_to_text(i4 v, std::string_view fmt) { return one_to_text(v, fmt); }
std::string qc_int8_to_text(i8 v, std::string_view fmt) { return one_to_text(v, fmt); }
std::string qc_real_to_text(r8 v, std::string_view fmt) { return one_to_text(v, fmt); }
std::string qc_int_list_to_text(std::span<const i4> v, std::string_view fmt) { return list_to_text(v, fmt); }
std::string qc_int8_list_to_text(std::span<const i8> v, std::string_view fmt) { return list_to_text(v, fmt); }

// ---- genotype packing --------------------------------------------------------------------------

void qc_pack_genotype_row(i4 m, std::string_view genotypes, std::span<u4> words) {
    // Codes: "0" 2, "1" 3, "2" 1; any other character (other digits included) is missing.
    auto code = [](char c) -> u4 { return c == '0' ? 2u : c == '1' ? 3u : c == '2' ? 1u : 0u; };
    // Sixteen genotypes share a word, rounded up: 16 markers need one word, 17 need two, and none
    // need zero.
    const i4 nw = m > 0 ? (m - 1) / 16 + 1 : 0;
    for (i4 w = 0; w < nw && static_cast<std::size_t>(w) < words.size(); ++w) {
        u4 word = 0;
        for (i4 f = 0; f < 16; ++f) {
            const i4 j = 16 * w + f;
            // Fields beyond m or beyond the end of the text stay 0, which is the missing code, so
            // a short row is filled up with missing genotypes.
            if (j >= m || static_cast<std::size_t>(j) >= genotypes.size()) break;
            // The first genotype takes the lowest two bits. The text "012" has the codes 2, 3 and
            // 1, which gives 2 + 3*4 + 1*16 = 30.
            word |= code(genotypes[static_cast<std::size_t>(j)]) << (2 * f);
        }
        words[static_cast<std::size_t>(w)] = word;
    }
}

// ---- random subset and quicksorts ----------------------------------------------------------------

namespace {

/// keys(lo..hi) ascending with the pivot keys(lo); every exchange is applied to the
/// companions too.  The larger part is continued in the loop, so the depth stays logarithmic.
template <class... C>
void quicksort_keyed(i4 lo, i4 hi, Vec<i4>& k, C&... comp) {
    // Keys and companions are exchanged together, so that entry i of each companion still belongs
    // to key i after sorting. Equal keys may change their relative order.
    auto swap = [&](i4 a, i4 b) {
        std::swap(k(a), k(b));
        (std::swap(comp(a), comp(b)), ...);
    };
    while (lo < hi) {
        // The pivot is copied because the exchanges below move entries of k.
        const i4 p = k(lo);
        i4 i = lo + 1, j = hi;
        // From the left i passes keys up to the pivot, from the right j passes keys not below it,
        // and the two that stop are exchanged. Keys 3 5 1 4 2 have pivot 3: 5 and 2 change places,
        // giving 3 2 1 4 5, and then the scans cross with j at position 3.
        for (;;) {
            while (i <= j && k(i) <= p) ++i;
            if (i <= j)
                while (j >= i && k(j) >= p) --j;
            if (i >= j) break;
            swap(i, j);
            ++i;
            --j;
            if (j < i) break;
        }
        // After the scans j is the last position whose key is not above the pivot, so this
        // exchange puts the pivot in its final place. In the example above the keys become 1 2 3 4
        // 5.
        swap(lo, j);
        if (j - lo < hi - j) {
            quicksort_keyed(lo, j - 1, k, comp...);
            lo = j + 1;
        } else {
            quicksort_keyed(j + 1, hi, k, comp...);
            hi = j - 1;
        }
    }
}

}  // namespace

// The bounds are 1-based and inclusive; a range with lo >= hi is left as it is.
void qc_quicksort_pairs(i4 lo, i4 hi, Vec<i4>& keys, Vec<i4>& companion) { quicksort_keyed(lo, hi, keys, companion); }

void qc_quicksort_triples(i4 lo, i4 hi, Vec<i4>& keys, Vec<i4>& companion1, Vec<i4>& companion2) {
    quicksort_keyed(lo, hi, keys, companion1, companion2);
}

// Marks n distinct entries of mask with -1 and the rest with 0. The generator starts from the same
// fixed state in each call, so the same mask size and n give the same subset every time.
void qc_random_subset(Vec<i4>& mask, i4 n) {
    const i4 s = static_cast<i4>(mask.size());
    if (n >= s) {
        mask.fill(-1);
        return;
    }
    mask.fill(0);
    if (n <= 0) return;
    // Marsaglia's xorshift128 with its published default seeds.
    std::uint32_t x = 123456789u, y = 362436069u, z = 521288629u, w = 88675123u;
    // Each position gets a random key and travels with it through the sort; the positions of the n
    // smallest keys then form the subset. This cannot pick a position twice, which drawing
    // positions directly could do.
    Vec<i4> keys(s), pos(s);
    for (i4 i = 1; i <= s; ++i) {
        const std::uint32_t t = x ^ (x << 11);
        x = y;
        y = z;
        z = w;
        w = w ^ (w >> 19) ^ t ^ (t >> 8);
        // The cast may give negative keys, which does no harm because only their order is used.
        keys(i) = static_cast<i4>(w);
        pos(i) = i;
    }
    qc_quicksort_pairs(1, s, keys, pos);
    for (i4 i = 1; i <= n; ++i) mask(pos(i)) = -1;
}

// ---- timer ----------------------------------------------------------------------------------

double qc_timer(std::string_view key, QcTimer& t) {
    // A first call with any key starts the clock, so asking for the end without a start measures
    // from that moment instead of from an unset time.
    if (!t.started) {
        t.clock("sta");
        t.started = true;
    }
    // Only the first three characters of a key count: "start" becomes "sta", and "begin" is taken
    // as the same request.
    const std::string_view k3 = key.substr(0, std::min<std::size_t>(3, key.size()));
    return t.clock(k3 == "beg" ? std::string_view("sta") : k3);
}

// ---- marker line errors, text helpers -----------------------------------------------------------

std::string_view qc_line_error_text(i4 code) {
    // The texts end in "line = " so that the caller can append the number. Codes without a case of
    // their own, such as 7 to 9, get the unknown error text.
    switch (code) {
        case 1: return "   [Error]   No ID column (or empty line); line = ";
        case 2: return "   [Error]   No separator spaces; line = ";
        case 3: return "   [Error]   No marker genotypes; line = ";
        case 4: return "   [Error]   White spaces or non-numeric characters; line = ";
        case 5: return "   [Error]   Illegal format for real genotypes; line = ";
        case 6: return "   [Error]   Different length of genotypes; line = ";
        case 10: return "   [Error]   Different ID width compered with the first line; line = ";
        case 11: return "   [Error]   Different leading columns compered with the first line; line = ";
        case 12: return "   [Error]   Different number of markers compared with the first line; line = ";
        case 13: return "   [Error]   Different marker width compared with the first line; line = ";
        case 14: return "   [Error]   Different precision compared with the first line; line = ";
        default: return "   [Error]   Unknown error; line = ";
    }
}

void qc_genomic_line_error(i4 line, i4 screen_level, i4 log_channel, i4 code) {
    qc_message(std::string(qc_line_error_text(code)) + text::itoa(line), screen_level, log_channel);
}

// Only the letters a to z are changed, whatever the locale, and the length stays the same,
// trailing blanks included.
std::string qc_to_upper(std::string_view t) {
    std::string r(t);
    const std::size_t n = text::len_trim(t);
    for (std::size_t i = 0; i < n; ++i)
        if (r[i] >= 'a' && r[i] <= 'z') r[i] = static_cast<char>(r[i] - 'a' + 'A');
    return r;
}

}  // namespace kx::qc
