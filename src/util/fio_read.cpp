// Free-format reads and fixed-field numeric reads.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "util/fio.hpp"

namespace kx::fio {

namespace {

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Integer token: optional sign and digits only.
template <class T>
ReadStatus parse_int(std::string_view t, T& v) {
    if (t.empty()) return ReadStatus::Error;
    const char* b = t.data();
    const char* e = b + t.size();
    bool neg = false;
    if (*b == '+' || *b == '-') {
        neg = *b == '-';
        ++b;
    }
    if (b == e) return ReadStatus::Error;
    unsigned long long u = 0;
    auto r = std::from_chars(b, e, u);
    if (r.ec != std::errc() || r.ptr != e) return ReadStatus::Error;
    using L = std::numeric_limits<T>;
    if (neg) {
        if (u > static_cast<unsigned long long>(L::max()) + 1ULL) return ReadStatus::Error;
        v = static_cast<T>(0ULL - u);
    } else {
        if (u > static_cast<unsigned long long>(L::max())) return ReadStatus::Error;
        v = static_cast<T>(u);
    }
    return ReadStatus::Ok;
}

// Eight decimal digits at p (little-endian word): their value, or false when one is not a digit.
inline bool eight_digits(const char* p, std::uint64_t& v) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    if (((x & 0xF0F0F0F0F0F0F0F0ULL) | (((x + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL) >> 4)) !=
        0x3333333333333333ULL)
        return false;
    x -= 0x3030303030303030ULL;
    x = x * 10 + (x >> 8);  // pairs of digits
    v = (((x & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
         (((x >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
        32;
    return true;
}

// "[-]ddd[.ddd][E[+-]xx]" (E one of e, E, d, D) with at most 19 digits whose integer N (the
// digits without the point) is below 2^53, and a decimal exponent x - k (k digits after the
// point) within 22 of zero: N and 10^|x-k| are exact doubles, so the value is one correctly
// rounded multiplication or division, the value std::from_chars gives for the text.
bool plain_decimal(std::string_view t, double& v, bool& point) {
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char* p = t.data();
    const char* const e = p + t.size();
    const bool neg = p < e && *p == '-';
    if (neg) ++p;
    // Digits past the 19th may wrap n around: such texts are refused by the count below.
    std::uint64_t n = 0;
    const char* const int0 = p;
    for (unsigned c; p < e && (c = static_cast<unsigned>(*p - '0')) < 10; ++p) n = n * 10 + c;
    int nd = static_cast<int>(p - int0), k = 0;
    point = p < e && *p == '.';
    if (point) {
        const char* const frac0 = ++p;
        std::uint64_t eight;
        while (e - p >= 8 && eight_digits(p, eight)) {
            n = n * 100000000ULL + eight;
            p += 8;
        }
        for (unsigned c; p < e && (c = static_cast<unsigned>(*p - '0')) < 10; ++p) n = n * 10 + c;
        k = static_cast<int>(p - frac0);
        nd += k;
    }
    if (nd == 0 || nd > 19 || n >= (std::uint64_t{1} << 53)) return false;
    int x = 0;  // the exponent written
    if (p < e) {
        if (*p != 'e' && *p != 'E' && *p != 'd' && *p != 'D') return false;
        ++p;
        const bool xneg = p < e && *p == '-';
        if (p < e && (*p == '-' || *p == '+')) ++p;
        if (p == e || e - p > 4) return false;
        for (; p < e; ++p) {
            const unsigned c = static_cast<unsigned>(*p - '0');
            if (c >= 10) return false;
            x = x * 10 + static_cast<int>(c);
        }
        if (xneg) x = -x;
    }
    const int s = x - k;
    if (s < -22 || s > 22) return false;
    const double y = s < 0 ? static_cast<double>(n) / kPow10[-s] : static_cast<double>(n) * kPow10[s];
    v = neg ? -y : y;
    return true;
}

// Real token in any of the forms 1  -1.5  .5  5.  1e5  1.5D-3  1.5+3 (exponent without letter),
// Inf, NaN.  Parsed straight into the target type (no double rounding for singles).
template <class T>
ReadStatus parse_real(std::string_view t, T& v) {
    if (t.empty()) return ReadStatus::Error;
    if constexpr (std::is_same_v<T, double>) {
        bool point;
        if (plain_decimal(t, v, point)) return ReadStatus::Ok;
    }
    if (t[0] != '+') {  // the common plain forms need no rewriting
        T x;
        auto r = std::from_chars(t.data(), t.data() + t.size(), x);
        if (r.ec == std::errc() && r.ptr == t.data() + t.size()) {
            v = x;
            return ReadStatus::Ok;
        }
    }
    char buf[128];
    if (t.size() >= sizeof buf) return ReadStatus::Error;
    std::size_t n = 0;
    std::size_t i = 0;
    bool neg = false;
    if (t[0] == '+' || t[0] == '-') {
        neg = t[0] == '-';
        i = 1;
    }
    if (neg) buf[n++] = '-';
    bool digits = false, exp = false;
    for (; i < t.size(); ++i) {
        char c = t[i];
        if (c >= '0' && c <= '9') {
            digits = true;
            buf[n++] = c;
        } else if (c == '.' && !exp) {
            buf[n++] = c;
        } else if (!exp && digits && (c == 'e' || c == 'E' || c == 'd' || c == 'D' || c == 'q' || c == 'Q')) {
            exp = true;
            buf[n++] = 'e';
            if (i + 1 < t.size() && (t[i + 1] == '+' || t[i + 1] == '-')) {
                if (t[i + 1] == '-') buf[n++] = '-';
                ++i;
            }
        } else if (!exp && digits && (c == '+' || c == '-')) {
            exp = true;
            buf[n++] = 'e';
            if (c == '-') buf[n++] = '-';
        } else if (!digits && (c == 'i' || c == 'I' || c == 'n' || c == 'N')) {
            // Inf, Infinity, NaN (from_chars checks the rest)
            std::memcpy(buf + n, t.data() + i, t.size() - i);
            n += t.size() - i;
            digits = true;
            break;
        } else {
            return ReadStatus::Error;
        }
    }
    if (!digits) return ReadStatus::Error;
    T x;
    auto r = std::from_chars(buf, buf + n, x);
    if (r.ptr != buf + n) return ReadStatus::Error;
    if (r.ec == std::errc::result_out_of_range) {
        // Underflow gives zero, overflow infinity (as the stdio readers do).
        double probe = std::strtod(std::string(buf, n).c_str(), nullptr);
        x = static_cast<T>(probe);
    } else if (r.ec != std::errc()) {
        return ReadStatus::Error;
    }
    v = x;
    return ReadStatus::Ok;
}

ReadStatus parse_logical(std::string_view t, bool& v) {
    std::size_t i = 0;
    if (i < t.size() && t[i] == '.') ++i;
    if (i >= t.size()) return ReadStatus::Error;
    char c = t[i];
    if (c == 'T' || c == 't') v = true;
    else if (c == 'F' || c == 'f') v = false;
    else return ReadStatus::Error;
    return ReadStatus::Ok;
}

}  // namespace

// ---- list reader -------------------------------------------------------------------------

ListReader::ListReader(std::string_view text) : text_(text) {}

ListReader::ListReader(int unit) : unit_(unit), from_unit_(true) {}

ListReader::~ListReader() = default;

bool ListReader::fill() {
    if (from_unit_) {
        std::string_view v;
        if (io::read_line_view(unit_, v) != ReadStatus::Ok) return false;
        line_ = v;
    } else {
        if (text_done_) return false;
        std::size_t nl = text_.find('\n');
        if (nl == std::string_view::npos) {
            line_ = text_;
            text_done_ = true;
        } else {
            line_ = text_.substr(0, nl);
            text_.remove_prefix(nl + 1);
        }
    }
    pos_ = 0;
    have_line_ = true;
    return true;
}

ReadStatus ListReader::finish() {
    if (!have_line_ && !slash_ && !fill()) return ReadStatus::End;
    return ReadStatus::Ok;
}

// Finds the next value for an item.  Separators: blanks, one comma (with blanks around
// it), line ends.  A comma with no value before it gives a null value; "/" ends the read
// (for text items only a "/" standing alone: inside a token it is part of the text).  Numeric items take "r*c" repeat counts.
ReadStatus ListReader::next(Kind kind, std::string_view& tok, bool& null) {
    null = false;
    if (repeat_ > 0) {
        --repeat_;
        tok = rep_tok_;
        null = rep_null_;
        return ReadStatus::Ok;
    }
    if (slash_) {
        null = true;
        return ReadStatus::Ok;
    }
    while (true) {
        if (!have_line_ || pos_ >= line_.size()) {
            if (have_line_ && pos_ >= line_.size()) {
                // end of record: acts as a blank
            }
            if (!fill()) return ReadStatus::End;
            continue;
        }
        char c = line_[pos_];
        if (is_blank(c)) {
            ++pos_;
            continue;
        }
        if (c == ',') {
            ++pos_;
            if (after_value_) {
                after_value_ = false;
                continue;
            }
            null = true;
            return ReadStatus::Ok;
        }
        if (c == '/' && (kind != Kind::Text || pos_ + 1 == line_.size() || is_blank(line_[pos_ + 1]) ||
                         line_[pos_ + 1] == ',')) {
            slash_ = true;
            null = true;
            return ReadStatus::Ok;
        }
        break;
    }
    std::size_t b = pos_;
    if (kind == Kind::Text && (line_[b] == '\'' || line_[b] == '"')) {
        // Quoted text: doubled quotes stand for one.
        char q = line_[b];
        rep_buf_.clear();
        std::size_t i = b + 1;
        bool closed = false;
        while (i < line_.size()) {
            if (line_[i] == q) {
                if (i + 1 < line_.size() && line_[i + 1] == q) {
                    rep_buf_ += q;
                    i += 2;
                    continue;
                }
                closed = true;
                ++i;
                break;
            }
            rep_buf_ += line_[i++];
        }
        if (closed && (i >= line_.size() || is_blank(line_[i]) || line_[i] == ',')) {
            pos_ = i;
            after_value_ = true;
            tok = rep_buf_;
            return ReadStatus::Ok;
        }
        // not a well-formed quoted string: take the plain token
    }
    std::size_t e = b;
    while (e < line_.size()) {
        char c = line_[e];
        if (is_blank(c) || c == ',' || (c == '/' && kind != Kind::Text)) break;
        ++e;
    }
    pos_ = e;
    after_value_ = true;
    tok = line_.substr(b, e - b);
    if (kind != Kind::Text) {
        std::size_t star = tok.find('*');
        if (star != std::string_view::npos) {
            long long r = 0;
            auto res = std::from_chars(tok.data(), tok.data() + star, r);
            if (res.ec != std::errc() || res.ptr != tok.data() + star || r < 1) return ReadStatus::Error;
            rep_tok_ = tok.substr(star + 1);
            rep_null_ = rep_tok_.empty();
            if (!rep_null_ && from_unit_) {
                // the line buffer is replaced by the next read: keep the value
                rep_buf_.assign(rep_tok_);
                rep_tok_ = rep_buf_;
            }
            repeat_ = r - 1;
            tok = rep_tok_;
            null = rep_null_;
        }
    }
    return ReadStatus::Ok;
}

#define KX_LIST_GET(TYPE, KIND, PARSE)              \
    ReadStatus ListReader::get(TYPE& v) {           \
        std::string_view tok;                       \
        bool null;                                  \
        ReadStatus st = next(Kind::KIND, tok, null); \
        if (st != ReadStatus::Ok || null) return st; \
        return PARSE(tok, v);                       \
    }
KX_LIST_GET(long long, Int, parse_int)
KX_LIST_GET(int, Int, parse_int)
KX_LIST_GET(short, Int, parse_int)
KX_LIST_GET(signed char, Int, parse_int)
KX_LIST_GET(double, Real, parse_real)
KX_LIST_GET(float, Real, parse_real)
KX_LIST_GET(bool, Logical, parse_logical)
#undef KX_LIST_GET

ReadStatus ListReader::get(std::string& v) {
    std::string_view tok;
    bool null;
    ReadStatus st = next(Kind::Text, tok, null);
    if (st != ReadStatus::Ok || null) return st;
    v.assign(tok);
    return ReadStatus::Ok;
}

// ---- fixed fields ------------------------------------------------------------------------

namespace {
// The field without blanks (blanks are ignored in numeric input fields); empty when more
// than cap characters are left.  A field with blanks only around its text is not copied.
std::string_view squeeze(std::string_view field, char* buf, std::size_t cap) {
    const std::size_t size = field.size();
    std::size_t b = 0;
    while (b < size && is_blank(field[b])) ++b;
    std::size_t e = b;
    while (e < size && !is_blank(field[e])) ++e;
    std::size_t k = e;
    while (k < size && is_blank(field[k])) ++k;
    if (k == size) return e - b > cap ? std::string_view() : field.substr(b, e - b);
    std::size_t n = 0;
    for (char c : field) {
        if (is_blank(c)) continue;
        if (n == cap) return {};
        buf[n++] = c;
    }
    return {buf, n};
}
}  // namespace

ReadStatus read_int_field(std::string_view field, long long& v) {
    // The common field: blanks, then a sign and up to 18 digits to its end.
    std::size_t b = 0;
    while (b < field.size() && is_blank(field[b])) ++b;
    if (b < field.size()) {
        const char* p = field.data() + b;
        const char* const e = field.data() + field.size();
        const bool neg = *p == '-';
        if (*p == '-' || *p == '+') ++p;
        if (p < e && e - p <= 18) {
            long long x = 0;
            const char* q = p;
            for (unsigned c; q < e && (c = static_cast<unsigned>(*q - '0')) < 10; ++q) x = x * 10 + c;
            if (q == e) {
                v = neg ? -x : x;
                return ReadStatus::Ok;
            }
        }
    }
    char buf[64];
    std::string_view t = squeeze(field, buf, sizeof buf);
    if (t.empty()) {
        if (field.size() > sizeof buf) return ReadStatus::Error;
        v = 0;
        return ReadStatus::Ok;
    }
    return parse_int(t, v);
}

ReadStatus read_int_field(std::string_view field, int& v) {
    long long x;
    ReadStatus st = read_int_field(field, x);
    if (st != ReadStatus::Ok) return st;
    if (x < std::numeric_limits<int>::min() || x > std::numeric_limits<int>::max()) return ReadStatus::Error;
    v = static_cast<int>(x);
    return ReadStatus::Ok;
}

ReadStatus read_real_field(std::string_view field, int d, double& v) {
    // The common field: blanks, then a plain decimal to its end (what squeeze leaves of it).
    std::size_t b = 0;
    while (b < field.size() && is_blank(field[b])) ++b;
    if (b < field.size() && field.size() - b <= 128) {
        bool point;
        double x;
        if (plain_decimal(field.substr(b), x, point) && (point || d == 0)) {
            v = x;
            return ReadStatus::Ok;
        }
    }
    char buf[128];
    std::string_view t = squeeze(field, buf, sizeof buf);
    if (t.empty()) {
        if (field.size() > sizeof buf) return ReadStatus::Error;
        v = 0;
        return ReadStatus::Ok;
    }
    if (t.find('.') != std::string_view::npos || d == 0) return parse_real(t, v);
    // No decimal point: the mantissa has d implied decimals, applied exactly by adjusting
    // the exponent of the decimal text.
    std::size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
    std::size_t m = i;
    while (m < t.size() && t[m] >= '0' && t[m] <= '9') ++m;
    if (m == i) return ReadStatus::Error;
    long long ex = 0;
    if (m < t.size()) {
        char c = t[m];
        std::string_view et;
        if (c == 'e' || c == 'E' || c == 'd' || c == 'D' || c == 'q' || c == 'Q')
            et = t.substr(m + 1);
        else if (c == '+' || c == '-')
            et = t.substr(m);
        else
            return ReadStatus::Error;
        if (parse_int(et, ex) != ReadStatus::Ok || ex > 100000 || ex < -100000) return ReadStatus::Error;
    }
    std::string s(t.substr(0, m));
    s += 'e';
    s += std::to_string(ex - d);
    return parse_real(s, v);
}

}  // namespace kx::fio
