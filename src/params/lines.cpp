// Line readers and word splitters.
#include <cctype>

#include "params/detail/common.hpp"
#include "params/params.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"

namespace kx::params {

namespace detail {

// Turns words into numbers and integers into text, and builds a fixed table of factors; the
// routines keep no state and do not call each other. The word readers return an empty optional for
// input they cannot read, so the caller decides what a bad word means. This one looks only at the
// first w characters of the word.
std::optional<double> read_real_field_r8(std::string_view word, std::size_t w) {
    double v = 0;
    if (fio::read_real_field(head(word, w), 0, v) != io::ReadStatus::Ok) return std::nullopt;
    return v;
}

std::optional<i4> strict_int(std::string_view word) {
    std::size_t i = 0;
    bool neg = false;
    if (!word.empty() && word[0] == '-') { neg = true; i = 1; }
    // Ten digits at most keep v well inside long long, so the range test below is exact:
    // 3000000000 passes here and is refused there. An empty word or a lone minus ends here; a plus
    // sign fails the digit test.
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
        // For m = 15, q is 1.5 and the formula would turn negative; from the limit upward the
        // entry is 0 instead.
        v[static_cast<std::size_t>(m)] = q >= limit ? 0.0 : 1.0 / (1.0 - q);
    }
    return v;
}

}  // namespace kx::params
