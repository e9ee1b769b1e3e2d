// Formatted output: format-text compiler, interpreter and number editing.
#include "util/fio.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "util/stop.hpp"

namespace kx::fio {

// ============================================================================================
// Compiled format texts
// ============================================================================================

namespace {

enum class OpK : std::uint8_t { Data, Lit, X, T, TL, Slash, Colon, GroupBeg, GroupEnd, End };

// Data edit codes.
enum class Ed : std::uint8_t { I, F, E, ES, EN, D, G, A, L };

struct Op {
    OpK k = OpK::End;
    Ed ed = Ed::I;
    bool has_w = false, has_d = false;
    int rep = 1;   // repeat count (data ops, slashes, groups; groups: -1 = unlimited)
    int w = 0, d = 0, e = 0;  // width, decimals / minimum digits, exponent digits (0 = default)
    int n = 0;     // X / T / TL / TR distance; GroupEnd: index of its GroupBeg
    std::string lit;
};

constexpr long long kUnlimited = std::numeric_limits<long long>::max();
constexpr int kMaxGroupDepth = 64;
// Operations run between two data items (or after the last one) beyond which a format
// is taken to loop without consuming items; no sensible format comes near it.
constexpr long long kMaxStepsWithoutData = 1LL << 24;

}  // namespace

struct Compiled {
    std::string text;
    std::vector<Op> ops;  // ends with End
    int revert = 0;       // where reversion resumes
    bool has_data = false;
    bool revert_has_data = false;  // a data edit follows the reversion point
};

namespace {

[[noreturn]] void bad_format(std::string_view fmt, std::string_view why) {
    stop(" ERROR: format \"" + std::string(fmt) + "\": " + std::string(why));
}

class Parser {
public:
    explicit Parser(std::string_view t) : t_(t) {}

    std::shared_ptr<Compiled> run() {
        auto c = std::make_shared<Compiled>();
        c->text = std::string(t_);
        skip_blanks();
        if (!eat('(')) fail("must begin with '('");
        int last_top_group = -1;
        list(c->ops, 0, last_top_group);
        skip_blanks();
        if (i_ != t_.size()) fail("text after the closing ')'");
        c->ops.push_back(Op{});
        c->revert = last_top_group >= 0 ? last_top_group : 0;
        for (std::size_t k = 0; k < c->ops.size(); ++k)
            if (c->ops[k].k == OpK::Data) {
                c->has_data = true;
                if (k >= static_cast<std::size_t>(c->revert)) c->revert_has_data = true;
            }
        check_unlimited_groups(c->ops);
        return c;
    }

private:
    [[noreturn]] void fail(std::string_view why) { bad_format(t_, why); }

    // An unlimited group runs until the items are used up, so it needs a data edit.
    void check_unlimited_groups(const std::vector<Op>& ops) {
        for (std::size_t k = 0; k < ops.size(); ++k) {
            if (ops[k].k != OpK::GroupEnd || ops[static_cast<std::size_t>(ops[k].n)].rep >= 0) continue;
            bool data = false;
            for (std::size_t j = static_cast<std::size_t>(ops[k].n); j < k && !data; ++j) data = ops[j].k == OpK::Data;
            if (!data) fail("'*(...)' without a data edit descriptor");
        }
    }
    void skip_blanks() {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t')) ++i_;
    }
    bool eat(char ch) {
        skip_blanks();
        if (i_ < t_.size() && t_[i_] == ch) {
            ++i_;
            return true;
        }
        return false;
    }
    char peek() {
        skip_blanks();
        return i_ < t_.size() ? up(t_[i_]) : '\0';
    }
    static char up(char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch; }
    bool digit() {
        skip_blanks();
        return i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9';
    }
    int number() {
        skip_blanks();
        long long v = 0;
        if (!digit()) fail("number expected");
        while (digit()) {
            v = v * 10 + (t_[i_++] - '0');
            if (v > 100000000) fail("number too large");
        }
        return static_cast<int>(v);
    }

    // Parses items up to the matching ')' (consumed).  depth 0 = top level.
    void list(std::vector<Op>& ops, int depth, int& last_top_group) {
        if (depth > kMaxGroupDepth) fail("groups nested too deeply");
        while (true) {
            char ch = peek();
            if (ch == '\0') fail("missing ')'");
            if (ch == ')') {
                ++i_;
                return;
            }
            if (ch == ',') {
                ++i_;
                continue;
            }
            item(ops, depth, last_top_group);
        }
    }

    void item(std::vector<Op>& ops, int depth, int& last_top_group) {
        int rep = -2;  // none given
        bool sign = false;
        char ch = peek();
        if (ch == '-' || ch == '+') {  // only before P
            sign = true;
            ++i_;
        }
        if (digit()) rep = number();
        if (sign && peek() != 'P') fail("sign without P");
        ch = peek();
        if (ch == '*') {
            ++i_;
            if (peek() != '(') fail("'*' must precede a group");
            rep = -1;
            ch = '(';
        }
        if (ch == '(') {
            ++i_;
            int beg = static_cast<int>(ops.size());
            Op g;
            g.k = OpK::GroupBeg;
            g.rep = rep == -2 ? 1 : rep;
            if (g.rep == 0) fail("zero repeat count");
            ops.push_back(g);
            list(ops, depth + 1, last_top_group);
            Op e;
            e.k = OpK::GroupEnd;
            e.n = beg;
            ops.push_back(e);
            if (depth == 0) last_top_group = beg;
            return;
        }
        if (rep == -1) fail("'*' must precede a group");
        if (ch == '\'' || ch == '"') {
            if (rep != -2) fail("repeat count before a literal");
            ops.push_back(literal(ch));
            return;
        }
        ++i_;
        Op op;
        switch (ch) {
            case '/':
                op.k = OpK::Slash;
                op.rep = rep == -2 ? 1 : rep;
                ops.push_back(op);
                return;
            case ':':
                op.k = OpK::Colon;
                ops.push_back(op);
                return;
            case 'X':
                op.k = OpK::X;
                op.n = rep == -2 ? 1 : rep;
                ops.push_back(op);
                return;
            case 'P':
                if (rep != 0 && rep != -2) fail("scale factors are not supported");
                return;  // 0P: no effect
            case 'T': {
                char nx = peek();
                if (nx == 'L' || nx == 'R') {
                    ++i_;
                    op.k = nx == 'L' ? OpK::TL : OpK::X;
                } else {
                    op.k = OpK::T;
                }
                op.n = number();
                if (op.k == OpK::T && op.n < 1) fail("T position must be at least 1");
                ops.push_back(op);
                return;
            }
            case 'S':
                if (peek() == 'P' || peek() == 'S') ++i_;
                if (i_ > 0 && up(t_[i_ - 1]) == 'P') fail("SP is not supported");
                return;  // S, SS: the default
            case 'B':
                if (peek() == 'N' || peek() == 'Z') {
                    ++i_;
                    return;  // blank control: input only
                }
                fail("B editing is not supported");
            default:
                break;
        }
        op.k = OpK::Data;
        op.rep = rep == -2 ? 1 : rep;
        if (op.rep == 0) fail("zero repeat count");
        switch (ch) {
            case 'I': op.ed = Ed::I; break;
            case 'F': op.ed = Ed::F; break;
            case 'D': op.ed = Ed::D; break;
            case 'G': op.ed = Ed::G; break;
            case 'A': op.ed = Ed::A; break;
            case 'L': op.ed = Ed::L; break;
            case 'E':
                op.ed = Ed::E;
                if (peek() == 'S') {
                    ++i_;
                    op.ed = Ed::ES;
                } else if (peek() == 'N') {
                    ++i_;
                    op.ed = Ed::EN;
                }
                break;
            default:
                fail(std::string("unknown edit descriptor '") + ch + "'");
        }
        if (digit()) {
            op.has_w = true;
            op.w = number();
        }
        if (peek() == '.') {
            ++i_;
            op.has_d = true;
            op.d = number();
        }
        if ((op.ed == Ed::E || op.ed == Ed::ES || op.ed == Ed::EN || op.ed == Ed::D || op.ed == Ed::G) &&
            peek() == 'E' && op.has_d) {
            ++i_;
            op.e = number();
            if (op.e < 1) fail("exponent width must be at least 1");
        }
        switch (op.ed) {
            case Ed::I:
                if (!op.has_w) fail("I needs a width");
                if (op.has_d && op.w > 0 && op.d > op.w) fail("Iw.m with m > w");
                break;
            case Ed::F:
                if (!op.has_w || !op.has_d) fail("F needs w.d");
                break;
            case Ed::E:
            case Ed::ES:
            case Ed::EN:
            case Ed::D:
                if (!op.has_w || !op.has_d || op.w == 0) fail("E needs w.d with w > 0");
                if (op.d == 0 && op.ed != Ed::ES && op.ed != Ed::EN) fail("E needs d > 0");
                break;
            case Ed::G:
                if (!op.has_w) fail("G needs a width");
                if (op.w > 0 && !op.has_d) fail("Gw needs .d");
                if (op.has_d && op.d == 0 && op.w > 0) fail("Gw.d needs d > 0");
                break;
            case Ed::L:
                if (!op.has_w) op.w = 2;
                break;
            case Ed::A:
                break;
        }
        ops.push_back(op);
    }

    Op literal(char q) {
        ++i_;
        Op op;
        op.k = OpK::Lit;
        while (true) {
            if (i_ >= t_.size()) fail("unterminated literal");
            char ch = t_[i_++];
            if (ch == q) {
                if (i_ < t_.size() && t_[i_] == q) {
                    op.lit += q;
                    ++i_;
                    continue;
                }
                break;
            }
            op.lit += ch;
        }
        return op;
    }

    std::string_view t_;
    std::size_t i_ = 0;
};

struct FormatCache {
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::mutex mu;
    std::unordered_map<std::string, std::shared_ptr<const Compiled>, Hash, std::equal_to<>> map;
};
FormatCache& global_cache() {
    static FormatCache c;
    return c;
}

}  // namespace

namespace {

// The cached parse of fmt, by reference into this thread's cache (valid until the thread's
// next new format).  The process-wide cache never drops a parse, so the object itself lives
// for the whole run.
const std::shared_ptr<const Compiled>& cached(std::string_view fmt) {
    // A per-thread cache answers the common case without locking.
    thread_local std::unordered_map<std::string, std::shared_ptr<const Compiled>, FormatCache::Hash, std::equal_to<>>
        local;
    if (auto it = local.find(fmt); it != local.end()) return it->second;
    auto& g = global_cache();
    std::shared_ptr<const Compiled> c;
    {
        std::lock_guard lk(g.mu);
        if (auto it = g.map.find(fmt); it != g.map.end()) c = it->second;
    }
    if (!c) {
        c = Parser(fmt).run();
        std::lock_guard lk(g.mu);
        // Two threads may parse one new text at once: both take the parse that was kept.
        c = g.map.emplace(std::string(fmt), c).first->second;
    }
    if (local.size() > 4096) local.clear();  // formats built at run time: keep the cache bounded
    return local.emplace(std::string(fmt), std::move(c)).first->second;
}

}  // namespace

std::shared_ptr<const Compiled> compile(std::string_view fmt) { return cached(fmt); }

// ============================================================================================
// Number editing
// ============================================================================================

namespace {

// Output field of a data edit: the characters, or asterisks when too wide.
struct Field {
    char* buf;
    int len = 0;
};

// Decimal digits of |x| rounded (ties to even on the exact binary value) to nd significant
// digits: digits into dig[0..nd), and the exponent e10 of the first digit (x ~ d.ddd * 10^e10).
// x must be finite and non-zero.
// Digits asked for beyond kMaxSigDigits (more than a double's exact decimal expansion
// needs in any format that fits a line) are not produced; callers size dig for it.
constexpr int kMaxSigDigits = 400;

int sig_digits(double ax, int nd, char* dig) {
    char buf[kMaxSigDigits + 16];
    if (nd > kMaxSigDigits) nd = kMaxSigDigits;
    auto r = std::to_chars(buf, buf + sizeof buf, ax, std::chars_format::scientific, nd - 1);
    const char* p = buf;
    int k = 0;
    dig[k++] = *p++;
    if (p < r.ptr && *p == '.') {
        ++p;
        while (p < r.ptr && *p != 'e') dig[k++] = *p++;
    }
    // p at 'e'
    int e10 = 0;
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), r.ptr, e10);
    return e10;
}

void fill_stars(std::string& s, int w) { s.assign(static_cast<std::size_t>(w), '*'); }

// Non-finite values: right-justified "NaN", "Infinity"/"Inf" with '-' when negative.
void edit_nonfinite(std::string& s, double x, int w) {
    const char* t;
    if (std::isnan(x)) {
        t = "NaN";
    } else if (x > 0) {
        t = w >= 8 ? "Infinity" : "Inf";
    } else {
        t = w >= 9 ? "-Infinity" : "-Inf";
    }
    int n = static_cast<int>(std::strlen(t));
    if (w == 0) {
        s = t;
    } else if (n > w) {
        fill_stars(s, w);
    } else {
        s.assign(static_cast<std::size_t>(w - n), ' ');
        s += t;
    }
}

// Right-justifies the body of length n in a field of w (w = 0: minimal width).
void place(std::string& s, const char* body, int n, int w) {
    if (w == 0) {
        s.assign(body, static_cast<std::size_t>(n));
    } else if (n > w) {
        fill_stars(s, w);
    } else {
        s.assign(static_cast<std::size_t>(w - n), ' ');
        s.append(body, static_cast<std::size_t>(n));
    }
}

// The text of Iw.m / I0.m of v: the sign, the zeros that make m digits, the digits.
struct IntText {
    char buf[24];                  // the digits end at its end
    int nd = 0, zeros = 0, n = 0;  // digits, zeros before them, characters in all
    bool neg = false;

    IntText(long long v, int m, bool has_m) : neg(v < 0) {
        unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        char* p = buf + sizeof buf;
        if (!(has_m && m == 0 && u == 0)) {
            do {
                *--p = static_cast<char>('0' + u % 10);
                u /= 10;
                ++nd;
            } while (u != 0);
        }
        zeros = has_m && m > nd ? m - nd : 0;  // Iw.m: at least m digits
        n = (neg ? 1 : 0) + zeros + nd;
    }
    /// Right-justified in w >= n characters at dst.
    void put(char* dst, int w) const {
        std::memset(dst, ' ', static_cast<std::size_t>(w - n));
        dst += w - n;
        if (neg) *dst++ = '-';
        std::memset(dst, '0', static_cast<std::size_t>(zeros));
        std::memcpy(dst + zeros, buf + sizeof buf - nd, static_cast<std::size_t>(nd));
    }
};

// Iw.m / I0.m
void edit_int(std::string& s, long long v, int w, int m, bool has_m) {
    const IntText t(v, m, has_m);
    if (w == 0 && t.n == 0) {  // I0.0 of zero: one blank
        s.assign(1, ' ');
        return;
    }
    if (w > 0 && t.n > w) {
        fill_stars(s, w);
        return;
    }
    s.resize(static_cast<std::size_t>(std::max(w, t.n)));
    t.put(s.data(), std::max(w, t.n));
}

// ax = m * 2^e exactly, so ax * 10^d = m * 5^d * 2^(e+d): with 5^d below 2^63 (d <= 27) the
// product m * 5^d is an exact 128-bit integer, and the rounding of ax * 10^d to an integer
// (ties to even) is one shift with its remainder.  False when ax is negative or not finite,
// d is outside 0..27, or the result needs more than 64 bits.
bool scaled_round(double ax, int d, std::uint64_t& n) {
    static constexpr auto kPow5 = [] {
        std::array<std::uint64_t, 28> p{};
        p[0] = 1;
        for (std::size_t k = 1; k < p.size(); ++k) p[k] = p[k - 1] * 5;
        return p;
    }();
    if (d < 0 || d > 27 || !(ax >= 0 && ax <= std::numeric_limits<double>::max())) return false;
    std::uint64_t bits;
    std::memcpy(&bits, &ax, sizeof bits);
    const int eb = static_cast<int>(bits >> 52);
    const std::uint64_t frac = bits & ((std::uint64_t{1} << 52) - 1);
    const std::uint64_t m = eb == 0 ? frac : frac | (std::uint64_t{1} << 52);
    const int e = eb == 0 ? -1074 : eb - 1075;
    using u128 = unsigned __int128;
    const u128 P = static_cast<u128>(m) * kPow5[static_cast<std::size_t>(d)];  // < 2^116
    const int sh = e + d;
    if (sh >= 0) {
        if (sh >= 64 || (P >> (64 - sh)) != 0) return false;
        n = static_cast<std::uint64_t>(P << sh);
    } else if (sh <= -120) {
        n = 0;  // below half a unit of the last place: P < 2^116 <= 2^(-sh-1)
    } else {
        const int r = -sh;
        const u128 q = P >> r;
        if (q >> 64) return false;
        const u128 rem = P - (q << r), half = u128{1} << (r - 1);
        n = static_cast<std::uint64_t>(q);
        if (rem > half || (rem == half && (n & 1))) {
            if (++n == 0) return false;  // 2^64
        }
    }
    return true;
}

// The eight decimal digits of v < 10^8 as text in one word (the first digit in the lowest
// byte, the first in memory on a little-endian machine): v split into two halves of four digits in 32-bit lanes, each into two pairs in
// 16-bit lanes, each pair into two digits in bytes, by multiplications that divide exactly
// in their ranges (x * 10486 >> 20 is x / 100 below 43,699; x * 103 >> 10 is x / 10 below 179).
std::uint64_t eight_digit_text(std::uint32_t v) {
    const std::uint64_t x = (v / 10000) | (static_cast<std::uint64_t>(v % 10000) << 32);
    const std::uint64_t y = ((x * 10486) >> 20) & 0x0000007F0000007FULL;
    const std::uint64_t pairs = y | ((x - y * 100) << 16);
    const std::uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000FULL;
    const std::uint64_t text = tens | ((pairs - tens * 10) << 8);
    return text + 0x3030303030303030ULL;
}

// The decimal digits of n written leftwards ending at end, two at a time; returns their start.
char* put_digits(char* end, std::uint64_t n) {
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char* p = end;
    while (n >= 100) {
        const std::uint64_t q = n / 100;
        p -= 2;
        std::memcpy(p, kPairs + 2 * (n - q * 100), 2);
        n = q;
    }
    if (n >= 10) {
        p -= 2;
        std::memcpy(p, kPairs + 2 * n, 2);
    } else {
        *--p = static_cast<char>('0' + n);
    }
    return p;
}

}  // namespace

namespace detail {

// The digits of round(ax * 10^d), with the point d places from the right, are what
// std::to_chars(ax, fixed, d) writes.
int fixed_digits_fast(double ax, int d, char* out) {
    std::uint64_t n;
    if (!scaled_round(ax, d, n)) return 0;
    // Digits ending at `end`; the copies below are of a fixed size (at least nd <= 28
    // characters), which the compiler turns into plain moves.
    char dig[56];
    char* const end = dig + 28;
    char* p = put_digits(end, n);
    while (end - p < d + 1) *--p = '0';
    const int ip = static_cast<int>(end - p) - d;
    std::memcpy(out, p, 28);
    if (d == 0) return ip;
    out[ip] = '.';
    std::memcpy(out + ip + 1, p + ip, 28);
    return ip + 1 + d;
}

}  // namespace detail

namespace {

// The body of Fw.d, [-][int]["."][frac], from the digits text b of |x| (len characters, as
// std::to_chars writes them with d decimals) into out; returns its length.  lead0: always
// write the optional "0" before the point when the integer part is zero (minimal-width G);
// otherwise only when there is room (or when nothing else would show a digit).
int fixed_body(char* out, const char* b, int len, bool neg, int w, int d, bool lead0) {
    // Integer part is b[0..ip); when d > 0, b[ip] == '.'.
    int ip = d > 0 ? len - d - 1 : len;
    bool int_zero = (ip == 1 && b[0] == '0');
    int n = 0;
    if (neg) out[n++] = '-';
    int core = (int_zero ? 0 : ip) + 1 + d;
    int need = core + (neg ? 1 : 0);
    bool zero_needed = int_zero && d == 0;
    bool write_zero = false;
    if (int_zero) {
        if (zero_needed || lead0)
            write_zero = true;
        else if (w > 0 && need + 1 <= w)
            write_zero = true;
    }
    if (!int_zero || write_zero) {
        std::memcpy(out + n, b, static_cast<std::size_t>(ip));
        n += ip;
    }
    out[n++] = '.';
    if (d > 0) {
        std::memcpy(out + n, b + ip + 1, static_cast<std::size_t>(d));
        n += d;
    }
    return n;
}

// Fw.d (and the fixed form of G); lead0 as in fixed_body.
void edit_fixed(std::string& s, double x, int w, int d, bool lead0) {
    if (!std::isfinite(x)) {
        edit_nonfinite(s, x, w);
        return;
    }
    bool neg = std::signbit(x);
    double ax = std::fabs(x);
    if (d > 1000) d = 1000;
    char fast[64];
    char* b = fast;
    int len = detail::fixed_digits_fast(ax, d, fast);
    if (len == 0) {
        thread_local std::string tmp;
        tmp.resize(static_cast<std::size_t>(d) + 340);
        auto r = std::to_chars(tmp.data(), tmp.data() + tmp.size(), ax, std::chars_format::fixed, d);
        b = tmp.data();
        len = static_cast<int>(r.ptr - b);
    }
    char out[1400];
    place(s, out, fixed_body(out, b, len, neg, w, d, lead0), w);
}

constexpr int kMaxFastWidth = 64;

// Fw.d with 0 < w <= kMaxFastWidth for a finite x, straight into dst (w characters): what
// edit_fixed writes, without its string.  False when the exact fast digits do not serve.
bool fixed_field(char* dst, double x, int w, int d) {
    static constexpr auto kPow10 = [] {
        std::array<std::uint64_t, 19> p{};
        p[0] = 1;
        for (std::size_t k = 1; k < p.size(); ++k) p[k] = p[k - 1] * 10;
        return p;
    }();
    std::uint64_t n;
    if (w <= 0 || w > kMaxFastWidth || d > 18 || !scaled_round(std::fabs(x), d, n)) return false;
    // [-][int]["."][frac] as fixed_body makes it, right-justified, written in place from the
    // right (the eight decimals of the common F20.8 in one store).
    const bool neg = std::signbit(x);
    std::uint64_t ip;
    switch (d) {  // constant divisors for the common widths
        case 4: ip = n / 10000; break;
        case 8: ip = n / 100000000; break;
        default: ip = n / kPow10[static_cast<std::size_t>(d)];
    }
    const std::uint64_t frac = n - ip * kPow10[static_cast<std::size_t>(d)];
    int nint = 0;
    for (std::uint64_t t = ip; t != 0; t /= 10) ++nint;
    const bool zero = ip == 0 && (d == 0 || (neg ? 1 : 0) + 1 + d + 1 <= w);  // the optional zero, where there is room
    const int len = (neg ? 1 : 0) + nint + (zero ? 1 : 0) + 1 + d;
    if (len > w) {
        std::memset(dst, '*', static_cast<std::size_t>(w));
        return true;
    }
    char* p = dst + w;
    if (d == 8 && std::endian::native == std::endian::little) {
        p -= 8;
        const std::uint64_t text = eight_digit_text(static_cast<std::uint32_t>(frac));
        std::memcpy(p, &text, 8);
    } else if (d > 0) {
        char* f = put_digits(p, frac);
        p -= d;
        while (f > p) *--f = '0';
    }
    *--p = '.';
    if (ip > 0)
        p = put_digits(p, ip);
    else if (zero)
        *--p = '0';
    if (neg) *--p = '-';
    std::memset(dst, ' ', static_cast<std::size_t>(p - dst));
    return true;
}

// Iw.m with 0 < w <= kMaxFastWidth straight into dst (w characters): what edit_int writes,
// without its string.
bool int_field(char* dst, long long v, int w, int m, bool has_m) {
    if (w <= 0 || w > kMaxFastWidth) return false;
    const IntText t(v, m, has_m);
    if (t.n > w)
        std::memset(dst, '*', static_cast<std::size_t>(w));
    else
        t.put(dst, w);
    return true;
}

// Exponent part: standard form "E+dd" / "+ddd" (e = 0), fixed width "E+" + e digits, or
// minimal "E+d" (minimal).  Returns false when the exponent does not fit.
bool exponent_text(char* out, int& n, int ex, int e, bool minimal, char letter) {
    int ax = ex < 0 ? -ex : ex;
    char sign = ex < 0 ? '-' : '+';
    char dig[12];
    int nd = 0;
    do {
        dig[nd++] = static_cast<char>('0' + ax % 10);
        ax /= 10;
    } while (ax != 0);
    int width;
    if (minimal) {
        out[n++] = letter;
        width = nd;
    } else if (e > 0) {
        if (nd > e) return false;
        out[n++] = letter;
        width = e;
    } else if (nd <= 2) {
        out[n++] = letter;
        width = 2;
    } else if (nd == 3) {
        width = 3;
    } else {
        return false;
    }
    out[n++] = sign;
    for (int i = width - 1; i >= 0; --i) out[n++] = i < nd ? dig[i] : '0';
    return true;
}

// Ew.d[Ee], Dw.d (lead 0.ddd), ESw.d (d.ddd), ENw.d (1-3 digits before the point, exponent a
// multiple of 3).  w = 0: minimal width (used by G0.d).
void edit_exp(std::string& s, double x, Ed ed, int w, int d, int e, bool minimal) {
    if (!std::isfinite(x)) {
        edit_nonfinite(s, x, w);
        return;
    }
    bool neg = std::signbit(x);
    double ax = std::fabs(x);
    if (d > 300) d = 300;
    char dig[kMaxSigDigits + 8];
    int ndig, nint;  // digits in total, digits before the point
    int ex;          // exponent written
    if (ed == Ed::E || ed == Ed::D) {
        ndig = d;
        nint = 0;
        if (ax == 0) {
            std::memset(dig, '0', static_cast<std::size_t>(ndig));
            ex = 0;
        } else {
            ex = sig_digits(ax, ndig, dig) + 1;
        }
    } else if (ed == Ed::ES) {
        ndig = d + 1;
        nint = 1;
        if (ax == 0) {
            std::memset(dig, '0', static_cast<std::size_t>(ndig));
            ex = 0;
        } else {
            ex = sig_digits(ax, ndig, dig);
        }
    } else {  // EN
        if (ax == 0) {
            nint = 1;
            ndig = d + 1;
            std::memset(dig, '0', static_cast<std::size_t>(ndig));
            ex = 0;
        } else {
            // The exponent is a multiple of 3 chosen for the value as shown: round to the
            // digits the unrounded value gives (1 to 3 before the point), and when rounding
            // reaches the next power of ten, show one digit more before the point, or move
            // to the next multiple of 3 once that would make four.
            char probe[64];
            const int e10 = sig_digits(ax, 17, probe);  // 17 digits never round up a decade
            const int k = ((e10 % 3) + 3) % 3;
            ndig = d + 1 + k;
            nint = k + 1;
            ex = e10 - k;
            if (sig_digits(ax, ndig, dig) != e10) {  // rounded to 10^(e10+1): digits "100..."
                if (k < 2) {
                    ++nint;
                    dig[ndig++] = '0';
                } else {
                    nint = 1;
                    ndig = d + 1;
                    ex += 3;
                }
            }
        }
    }
    thread_local std::string buf;
    buf.resize(static_cast<std::size_t>(ndig + std::max(e, 0) + 16));
    char* out = buf.data();
    int n = 0;
    if (neg) out[n++] = '-';
    int lead = n;
    if (nint == 0) out[n++] = '0';  // optional zero, removed below when there is no room
    std::memcpy(out + n, dig, static_cast<std::size_t>(nint));
    n += nint;
    out[n++] = '.';
    std::memcpy(out + n, dig + nint, static_cast<std::size_t>(ndig - nint));
    n += ndig - nint;
    if (!exponent_text(out, n, ex, e, minimal, ed == Ed::D ? 'D' : 'E')) {
        fill_stars(s, w == 0 ? n : w);
        return;
    }
    if (nint == 0 && w > 0 && n > w) {  // drop the optional zero
        std::memmove(out + lead, out + lead + 1, static_cast<std::size_t>(n - lead - 1));
        --n;
    }
    place(s, out, n, w);
}

// Gw.d[Ee] and G0.d for reals: fixed form in range 0.1 <= N < 10^d (N = |x| rounded to d
// significant digits), as F(w-n).(d-k) followed by n blanks (n = 4, or e+2); else Ew.d[Ee].
// w = 0: minimal width, no trailing blanks, leading zero kept, exponent in minimal digits.
void edit_g(std::string& s, double x, int w, int d, int e) {
    if (!std::isfinite(x)) {
        edit_nonfinite(s, x, w);
        return;
    }
    double ax = std::fabs(x);
    int nblank = w == 0 ? 0 : (e > 0 ? e + 2 : 4);
    int decimals;
    if (ax == 0) {
        decimals = d - 1;
    } else {
        char dig[kMaxSigDigits + 8];
        int e10 = sig_digits(ax, d, dig);
        if (e10 < -1 || e10 > d - 1) {
            edit_exp(s, x, Ed::E, w, d, e, w == 0);
            return;
        }
        decimals = d - (e10 + 1);
    }
    if (w > 0 && w - nblank <= 0) {
        fill_stars(s, w);
        return;
    }
    edit_fixed(s, x, w == 0 ? 0 : w - nblank, decimals, w == 0);
    if (s[0] == '*') {
        fill_stars(s, w);
        return;
    }
    s.append(static_cast<std::size_t>(nblank), ' ');
}

// G0 for reals: G with the full precision of the kind (17 or 9 digits), minimal width.
int g0_digits(int kind) { return kind == 4 ? 9 : 17; }

}  // namespace

void edit_f(char* dst, double x, int w, int d) {
    if (w <= 0 || w > kMaxFastWidth) stop(" ERROR: edit_f: a width of 1 to 64 is needed");
    if (fixed_field(dst, x, w, d)) return;
    std::string s;
    edit_fixed(s, x, w, d, false);
    std::memcpy(dst, s.data(), static_cast<std::size_t>(w));
}

void edit_i(char* dst, long long v, int w) {
    if (!int_field(dst, v, w, 0, false)) stop(" ERROR: edit_i: a width of 1 to 64 is needed");
}

// ============================================================================================
// Writer
// ============================================================================================

struct Writer::State {
    // Not owned: every parse stays in the process-wide cache for the whole run.  A writer is
    // made for each formatted line, often on many threads at once, and sharing ownership
    // would count every one of them on the one shared count of a format.
    const Compiled* c = nullptr;
    const Op* ops = nullptr;
    struct Frame {
        int beg;
        long long left;
    };
    std::vector<Frame> stack;
    int pc = 0;
    int rep_left = 0;  // repeats left of the current data op (0: not started)
    std::string out;   // finished records joined by '\n', then the current one
    std::size_t rec = 0;  // start of the current record in out
    std::size_t pos = 0;  // column of the next character in the current record
    std::string field;    // scratch for one edited field
    bool data_seen = false;

    void new_record() {
        out += '\n';
        rec = out.size();
        pos = 0;
    }
    void emit(const char* p, std::size_t n) {
        std::size_t at = rec + pos;
        if (at == out.size()) {
            out.append(p, n);
        } else {
            if (at > out.size()) out.append(at - out.size(), ' ');
            std::size_t over = std::min(n, out.size() - at);
            std::memcpy(out.data() + at, p, over);
            out.append(p + over, n - over);
        }
        pos += n;
    }
    void emit(const std::string& s) { emit(s.data(), s.size()); }

    // Runs non-data operations up to the next data edit, which is returned.  Without a
    // pending item (finishing) it stops at ':' or the end of the text and returns null.
    const Op* next_data(bool have_item) {
        for (long long steps = 0;; ++steps) {
            if (steps > kMaxStepsWithoutData)
                bad_format(c->text, "repeats its positioning and literals without end");
            const Op& op = ops[pc];
            switch (op.k) {
                case OpK::Data:
                    if (rep_left == 0) rep_left = op.rep;
                    return &op;
                case OpK::Lit:
                    emit(op.lit);
                    ++pc;
                    break;
                case OpK::X:
                    pos += static_cast<std::size_t>(op.n);
                    ++pc;
                    break;
                case OpK::T:
                    pos = static_cast<std::size_t>(op.n - 1);
                    ++pc;
                    break;
                case OpK::TL:
                    pos = pos > static_cast<std::size_t>(op.n) ? pos - static_cast<std::size_t>(op.n) : 0;
                    ++pc;
                    break;
                case OpK::Slash:
                    for (int i = 0; i < op.rep; ++i) new_record();
                    ++pc;
                    break;
                case OpK::Colon:
                    if (!have_item) return nullptr;
                    ++pc;
                    break;
                case OpK::GroupBeg:
                    stack.push_back({pc, op.rep < 0 ? kUnlimited : op.rep});
                    ++pc;
                    break;
                case OpK::GroupEnd: {
                    auto& f = stack.back();
                    if (--f.left > 0) {
                        pc = f.beg + 1;
                    } else {
                        stack.pop_back();
                        ++pc;
                    }
                    break;
                }
                case OpK::End:
                    if (!have_item) return nullptr;
                    if (!c->revert_has_data) bad_format(c->text, "no data edit descriptor for the items");
                    new_record();
                    stack.clear();
                    pc = c->revert;
                    break;
            }
        }
    }
    const Op& take() {
        const Op* op = next_data(true);
        data_seen = true;
        return *op;
    }
    void done_item() {
        if (--rep_left == 0) ++pc;
    }
    [[noreturn]] void mismatch(const char* what) {
        bad_format(c->text, std::string("edit descriptor does not fit ") + what);
    }
};

Writer::Writer(std::string_view fmt) : Writer(cached(fmt)) {}

Writer::Writer(const std::shared_ptr<const Compiled>& fmt) : s_(std::make_unique<State>()) {
    s_->c = fmt.get();
    s_->ops = s_->c->ops.data();
}

Writer::~Writer() = default;

void Writer::put_int(long long v) {
    auto& s = *s_;
    const Op& op = s.take();
    switch (op.ed) {
        case Ed::I: {
            char f[kMaxFastWidth];
            if (int_field(f, v, op.w, op.d, op.has_d)) {
                s.emit(f, static_cast<std::size_t>(op.w));
                s.done_item();
                return;
            }
            edit_int(s.field, v, op.w, op.d, op.has_d);
            break;
        }
        case Ed::G:
            edit_int(s.field, v, op.w, 0, false);
            break;
        case Ed::F:
            edit_fixed(s.field, static_cast<double>(v), op.w, op.d, false);
            break;
        case Ed::E:
        case Ed::ES:
        case Ed::EN:
        case Ed::D:
            edit_exp(s.field, static_cast<double>(v), op.ed, op.w, op.d, op.e, false);
            break;
        default:
            s.mismatch("an integer item");
    }
    s.emit(s.field);
    s.done_item();
}

void Writer::put_real(double v, int kind) {
    auto& s = *s_;
    const Op& op = s.take();
    switch (op.ed) {
        case Ed::F: {
            char f[kMaxFastWidth];
            if (fixed_field(f, v, op.w, op.d)) {
                s.emit(f, static_cast<std::size_t>(op.w));
                s.done_item();
                return;
            }
            edit_fixed(s.field, v, op.w, op.d, false);
            break;
        }
        case Ed::E:
        case Ed::ES:
        case Ed::EN:
        case Ed::D:
            edit_exp(s.field, v, op.ed, op.w, op.d, op.e, false);
            break;
        case Ed::G:
            edit_g(s.field, v, op.w, op.has_d ? op.d : g0_digits(kind), op.e);
            break;
        default:
            s.mismatch("a real item");
    }
    s.emit(s.field);
    s.done_item();
}

void Writer::put_text(std::string_view t) {
    auto& s = *s_;
    const Op& op = s.take();
    if (op.ed != Ed::A && op.ed != Ed::G) s.mismatch("a text item");
    if (!op.has_w || op.w == 0) {
        s.emit(t.data(), t.size());
    } else {
        std::size_t w = static_cast<std::size_t>(op.w);
        if (t.size() >= w) {
            s.emit(t.data(), w);
        } else {
            s.field.assign(w - t.size(), ' ');
            s.field.append(t);
            s.emit(s.field);
        }
    }
    s.done_item();
}

void Writer::put_bool(bool b) {
    auto& s = *s_;
    const Op& op = s.take();
    if (op.ed != Ed::L && op.ed != Ed::G) s.mismatch("a logical item");
    int w = op.w > 0 ? op.w : 1;
    s.field.assign(static_cast<std::size_t>(w - 1), ' ');
    s.field += b ? 'T' : 'F';
    s.emit(s.field);
    s.done_item();
}

std::string& Writer::finish(bool keep_position) {
    auto& s = *s_;
    s.next_data(false);
    if (keep_position && s.rec + s.pos > s.out.size()) s.out.append(s.rec + s.pos - s.out.size(), ' ');
    return s.out;
}

// ============================================================================================
// Free-format output
// ============================================================================================
//
// Widths: each number is preceded by one blank (the line's leading blank serves for the
// first item); integers take 11 columns (4, 6 and 20 for 1-, 2- and 8-byte integers),
// single reals are written as 1PG16.9E2 and doubles as 1PG25.17E3 (fixed form in the
// range 0.1 <= |x| < 10^d, else d.ddd...E+ee), logicals as T or F.

namespace {
void list_real(std::string& out, double x, int kind) {
    const int w = kind == 4 ? 16 : 25, d = kind == 4 ? 9 : 17, e = kind == 4 ? 2 : 3;
    thread_local std::string f;
    if (std::isfinite(x) && x != 0) {
        char dig[64];
        int e10 = sig_digits(std::fabs(x), d, dig);
        if (e10 < -1 || e10 > d - 1) {
            edit_exp(f, x, Ed::ES, w, d - 1, e, false);
            out += f;
            return;
        }
    }
    edit_g(f, x, w, d, e);
    out += f;
}
}  // namespace

void ListWriter::put_int(long long v, int kind) {
    int w = kind == 1 ? 4 : kind == 2 ? 6 : kind == 8 ? 20 : 11;
    if (!first_) line_ += ' ';
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    int n = static_cast<int>(r.ptr - buf);
    if (n < w) line_.append(static_cast<std::size_t>(w - n), ' ');
    line_.append(buf, r.ptr);
    first_ = false;
    last_text_ = false;
}

void ListWriter::put_real(double v, int kind) {
    if (!first_) line_ += ' ';
    list_real(line_, v, kind);
    first_ = false;
    last_text_ = false;
}

void ListWriter::put_text(std::string_view t) {
    if (!last_text_) line_ += ' ';
    line_ += t;
    first_ = false;
    last_text_ = true;
}

void ListWriter::put_bool(bool b) {
    if (!first_) line_ += ' ';
    line_ += b ? 'T' : 'F';
    first_ = false;
    last_text_ = false;
}

}  // namespace kx::fio
