/*
 * Turns numbers, texts, vectors and matrices into comma-separated fields on a text channel. Each
 * csv_write makes its field text with csv_field and hands it to put, which decides between a comma
 * and the end of the record. Vectors and matrices go through the same two steps element by
 * element.
 */
#include "util/csv_output.hpp"

#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/text.hpp"

namespace kx {
namespace {

// A number formatted with its format, left-adjusted, without blanks.
template <class T>
std::string number_field(const char* fmt, T v) {
    // The format fills a fixed width with blanks, so the value 42 under I10 comes out as "42" once
    // stripped.
    return std::string(text::strip(fio::format(fmt, v)));
}

void put(int unit, const std::string& field, bool last) {
    if (last) io::write_text(unit, field, true);
    else io::write_text(unit, field + ",", false);
}

template <class T>
void write_vector(int unit, std::span<const T> v, bool last) {
    // The caller's last reaches the final element alone: 1, 2, 3 with last false writes "1,2,3,"
    // and leaves the record open.
    for (std::size_t k = 0; k < v.size(); ++k) put(unit, csv_field(v[k]), k + 1 == v.size() ? last : false);
}

template <class T>
void write_matrix(int unit, const Mat<T>& a) {
    if (a.rows() < 1) return;
    // Matrix indices start at 1. A matrix of 2 rows and 3 columns gives three records of two
    // fields.
    for (i8 j = 1; j <= a.cols(); ++j)
        for (i8 i = 1; i <= a.rows(); ++i) put(unit, csv_field(a(i, j)), i == a.rows());
}

}  // namespace

std::string csv_field(i4 value) { return number_field("(I10)", value); }
std::string csv_field(r4 value) { return number_field("(G14.6)", value); }
std::string csv_field(r8 value) { return number_field("(G20.12)", value); }

std::string csv_field(std::string_view text) {
    std::string f = "\"";
    for (char c : text::trim(text)) {
        f += c;
        // A quote inside the text is written twice: a"b becomes "a""b".
        if (c == '"') f += '"';
    }
    f += '"';
    return f;
}

void csv_write(int unit, i4 value, bool last) { put(unit, csv_field(value), last); }
void csv_write(int unit, r4 value, bool last) { put(unit, csv_field(value), last); }
void csv_write(int unit, r8 value, bool last) { put(unit, csv_field(value), last); }
void csv_write(int unit, std::string_view text, bool last) { put(unit, csv_field(text), last); }

void csv_write(int unit, std::span<const i4> v, std::optional<bool> last) { write_vector(unit, v, last.value_or(true)); }
void csv_write(int unit, std::span<const r4> v, std::optional<bool> last) { write_vector(unit, v, last.value_or(true)); }
void csv_write(int unit, std::span<const r8> v, std::optional<bool> last) { write_vector(unit, v, last.value_or(true)); }
void csv_write(int unit, std::span<const std::string> v, std::optional<bool> last) {
    write_vector(unit, v, last.value_or(true));
}

void csv_write(int unit, const Mat<i4>& a) { write_matrix(unit, a); }
void csv_write(int unit, const Mat<r4>& a) { write_matrix(unit, a); }
void csv_write(int unit, const Mat<r8>& a) { write_matrix(unit, a); }
void csv_write(int unit, const Mat<std::string>& a) { write_matrix(unit, a); }

void csv_end_record(int unit) { io::write_text(unit, "", true); }

}  // namespace kx
