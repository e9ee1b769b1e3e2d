// Formatted and free-format text input/output.
//
// Formatted output interprets format texts exactly as written in the code, for example
// "(3I10,1X,A)", "(10g12.4/)" or "('  eigenvalues',/,100(9G13.5))".  Each text is parsed
// once and cached, so a format used for millions of lines costs one parse.  Edit
// descriptors: Iw Iw.m I0 Fw.d F0.d Ew.d[Ee] ESw.d ENw.d Dw.d Gw.d G0 G0.d A Aw Lw, nX,
// Tc TLn TRn, "/", ":", kP, quoted literals, repeat counts, nested groups and "*(...)".
// Rules:
//   - fields are right-justified; a value too wide for its field fills it with '*';
//   - when items remain at the end of the text, a new line starts and the text resumes
//     at its last top-level group (or its start when it has none);
//   - after the last item, literals, "/" and positioning are still processed up to the
//     next data descriptor; positioning alone never adds trailing blanks;
//   - numbers are rounded to nearest (ties to even) on their exact binary value;
//     Gw.d in fixed range writes F(w-4) followed by four blanks;
//   - the optional "0" before the decimal point is written only when there is room,
//     and a negative value that rounds to zero keeps its "-".
//
// Free-format (list-directed) output: a line starts with one blank; texts follow one
// another directly, numbers are set off by blanks in default widths.
//
// Free-format reads take values separated by blanks, commas or line ends, from as many
// lines as needed; the rest of the last line used is skipped.  Numeric items accept
// repeat counts "r*c", null values (",,", "r*") that leave the item unchanged, and "/"
// which ends the read leaving remaining items unchanged.  A text item is the whole token
// up to a blank or comma (so IDs holding "/" or "*" survive), or a quoted string; a "/"
// standing alone ends the read there too.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/array.hpp"
#include "util/io.hpp"

namespace kx::fio {

using io::ReadStatus;

/// A format text parsed into a list of operations (opaque).
struct Compiled;
/// Parses fmt, or returns the cached parse.  A malformed text stops with a message.
std::shared_ptr<const Compiled> compile(std::string_view fmt);

/// Formatted writer: items are fed one by one into a compiled format; the records are
/// collected in a string, joined by '\n'.
class Writer {
public:
    explicit Writer(std::string_view fmt);
    /// fmt from compile(): the writer refers to the parse, which the cache keeps for the run.
    explicit Writer(const std::shared_ptr<const Compiled>& fmt);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void put_int(long long v);
    void put_real(double v, int kind);  ///< kind 4 (single) or 8 (double)
    void put_text(std::string_view s);
    void put_bool(bool b);
    /// Processes the text up to the next data descriptor (or its end) and returns the
    /// output: records joined by '\n', no final '\n'.  With keep_position (a write that
    /// does not advance) a position moved past the last character by X or T is kept as
    /// blanks, so the next write on the line starts there.
    std::string& finish(bool keep_position = false);

private:
    struct State;
    std::unique_ptr<State> s_;
};

/// The w characters of Fw.d for x (0 < w <= 64), exactly as formatted output writes the
/// field, into dst: for writers that compose fixed-width records field by field.
void edit_f(char* dst, double x, int w, int d);
/// The w characters of Iw for v (0 < w <= 64), as formatted output writes the field.
void edit_i(char* dst, long long v, int w);

/// Free-format writer: builds one line (starting with a blank).
class ListWriter {
public:
    void put_int(long long v, int kind);  ///< kind 1, 2, 4 or 8 bytes
    void put_int(long long v) { put_int(v, 4); }
    void put_real(double v, int kind);
    void put_text(std::string_view s);
    void put_bool(bool b);
    std::string& finish() { return line_; }

private:
    std::string line_ = " ";
    bool last_text_ = true;  // the line's first character is the leading blank
    bool first_ = true;
};

namespace detail {
/// The text std::to_chars(ax, std::chars_format::fixed, d) writes, by exact integer
/// arithmetic, into out (64 bytes): its length; 0 when ax or d is outside that path (d over
/// 27, a scaled value of more than 64 bits, a negative or non-finite ax).  F editing
/// takes it first.
int fixed_digits_fast(double ax, int d, char* out);

template <class T>
struct is_range : std::false_type {};
template <class T>
struct is_range<std::vector<T>> : std::true_type {};
template <class T>
struct is_range<kx::Vec<T>> : std::true_type {};
template <class T>
struct is_range<kx::Mat<T>> : std::true_type {};
template <class T, std::size_t N>
struct is_range<std::span<T, N>> : std::true_type {};
template <class T, std::size_t N>
struct is_range<std::array<T, N>> : std::true_type {};

template <class W, class T>
void put_item(W& w, const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
        w.put_bool(v);
    } else if constexpr (std::is_same_v<T, char>) {
        w.put_text(std::string_view(&v, 1));
    } else if constexpr (std::is_integral_v<T>) {
        if constexpr (std::is_same_v<W, ListWriter>)
            w.put_int(static_cast<long long>(v), static_cast<int>(sizeof(T)));
        else
            w.put_int(static_cast<long long>(v));
    } else if constexpr (std::is_same_v<T, float>) {
        w.put_real(v, 4);
    } else if constexpr (std::is_floating_point_v<T>) {
        w.put_real(static_cast<double>(v), 8);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        w.put_text(std::string_view(v));
    } else if constexpr (is_range<T>::value) {
        if constexpr (std::is_same_v<T, std::vector<bool>>) {
            for (bool b : v) w.put_bool(b);
        } else {
            const auto* p = v.data();
            for (std::size_t i = 0, n = static_cast<std::size_t>(v.size()); i < n; ++i) put_item(w, p[i]);
        }
    } else {
        static_assert(sizeof(T) == 0, "unsupported output item");
    }
}
}  // namespace detail

/// Internal write: the records produced by fmt for the items, joined by '\n'.
template <class... Args>
std::string format(std::string_view fmt, const Args&... items) {
    Writer w(fmt);
    (detail::put_item(w, items), ...);
    return std::move(w.finish());
}

/// Formatted write of one or more records to a channel (6 = standard output).
template <class... Args>
void write(int unit, std::string_view fmt, const Args&... items) {
    Writer w(fmt);
    (detail::put_item(w, items), ...);
    io::write_text(unit, w.finish(), true);
}
/// Same without ending the last record (it stays pending for the next write).
template <class... Args>
void write_na(int unit, std::string_view fmt, const Args&... items) {
    Writer w(fmt);
    (detail::put_item(w, items), ...);
    io::write_text(unit, w.finish(true), false);
}

/// Free-format line of the items (leading blank included), without the line end.
template <class... Args>
std::string list_text(const Args&... items) {
    ListWriter w;
    (detail::put_item(w, items), ...);
    return std::move(w.finish());
}
/// Free-format write.  With no items it ends a pending line, or writes an empty line.
template <class... Args>
void write_list(int unit, const Args&... items) {
    if constexpr (sizeof...(Args) == 0) {
        if (io::line_pending(unit))
            io::end_line(unit);
        else
            io::write_text(unit, "", true);
    } else {
        ListWriter w;
        (detail::put_item(w, items), ...);
        io::write_text(unit, w.finish(), true);
    }
}
/// Free-format write to standard output.
template <class... Args>
void print(const Args&... items) {
    write_list(io::STDOUT, items...);
}

// ---- free-format reads ----------------------------------------------------------------

/// Source of values for a free-format read: a text, or the lines of a channel.
class ListReader {
public:
    explicit ListReader(std::string_view text);  ///< internal read; '\n' separates records
    explicit ListReader(int unit);               ///< reads lines of a channel as needed
    ~ListReader();  ///< skips the rest of the last line used
    ListReader(const ListReader&) = delete;
    ListReader& operator=(const ListReader&) = delete;

    ReadStatus get(long long& v);
    ReadStatus get(int& v);
    ReadStatus get(short& v);
    ReadStatus get(signed char& v);
    ReadStatus get(double& v);
    ReadStatus get(float& v);
    ReadStatus get(std::string& v);
    ReadStatus get(bool& v);
    /// True after "/" ended the read: the remaining items keep their values.
    bool slashed() const { return slash_; }
    /// Ends the read: a read with no items still passes over one line (End at end of file).
    ReadStatus finish();

private:
    enum class Kind { Int, Real, Text, Logical };
    // Next value token for an item of this kind; empty view + Ok = null value.
    ReadStatus next(Kind kind, std::string_view& tok, bool& null);
    bool fill();  // next record; false at end

    std::string_view text_;  // internal text remaining (text mode)
    bool text_done_ = false;
    int unit_ = 0;
    bool from_unit_ = false;
    std::string_view line_;  // current record
    std::size_t pos_ = 0;
    bool have_line_ = false;
    bool slash_ = false;
    bool after_value_ = false;  // a value was just taken: a following comma is its separator
    long long repeat_ = 0;      // values left of an r*c repeat
    std::string_view rep_tok_;
    bool rep_null_ = false;
    std::string rep_buf_;
};

namespace detail {
template <class T>
ReadStatus get_item(ListReader& r, T& v) {
    if constexpr (std::is_same_v<T, long long> || std::is_same_v<T, int> || std::is_same_v<T, short> ||
                  std::is_same_v<T, signed char> || std::is_same_v<T, double> || std::is_same_v<T, float> ||
                  std::is_same_v<T, std::string> || std::is_same_v<T, bool>) {
        return r.get(v);
    } else if constexpr (std::is_same_v<T, long>) {
        long long x = v;
        auto st = r.get(x);
        v = static_cast<long>(x);
        return st;
    } else if constexpr (is_range<T>::value) {
        auto* p = v.data();
        for (std::size_t i = 0, n = static_cast<std::size_t>(v.size()); i < n; ++i) {
            auto st = get_item(r, p[i]);
            if (st != ReadStatus::Ok) return st;
        }
        return ReadStatus::Ok;
    } else {
        static_assert(sizeof(T) == 0, "unsupported input item");
    }
}
template <class... Args>
ReadStatus get_all(ListReader& r, Args&... refs) {
    ReadStatus st = ReadStatus::Ok;
    ((st == ReadStatus::Ok ? (st = get_item(r, refs), 0) : 0), ...);
    if (st == ReadStatus::Ok) st = r.finish();
    return st;
}
}  // namespace detail

/// Free-format read from a channel into the items (arrays sized beforehand).
template <class... Args>
ReadStatus read_list(int unit, Args&... refs) {
    ListReader r(unit);
    return detail::get_all(r, refs...);
}
/// Free-format read from a text (internal read; running out of values gives End).
template <class... Args>
ReadStatus read_list_str(std::string_view text, Args&... refs) {
    ListReader r(text);
    return detail::get_all(r, refs...);
}

// ---- fixed fields -----------------------------------------------------------------------
/// Integer from a fixed field (blanks ignored; all blank = 0).  Error on anything else.
ReadStatus read_int_field(std::string_view field, long long& v);
ReadStatus read_int_field(std::string_view field, int& v);
/// Real from a fixed field Fw.d: blanks ignored; a decimal point or exponent in the
/// field overrides the d implied decimals; all blank = 0.
ReadStatus read_real_field(std::string_view field, int d, double& v);
/// The first 12 characters of word (blank-padded) as a real with no implied decimals.
inline ReadStatus read_f12(std::string_view word, double& v) {
    return read_real_field(word.substr(0, 12), 0, v);
}

}  // namespace kx::fio
