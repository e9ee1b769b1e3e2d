// Sparse matrix files: the writer of the exchange format with its fixed header, its
// readers, and the reader of plain compressed-row text files.
//
// Every right-hand-side vector starts on a new line, so files with several vectors read
// back intact; the readers compare the header's line counts and sizes with what the
// sections hold and with the caller's arrays.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "sparse/solver/detail/koltpak.hpp"
#include "sparse/solver/koltpak_util.hpp"
#include "util/whole_file.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/text.hpp"

namespace kx::kolt {

i4 kolt_free_unit() {
    const int u = io::free_unit(10, 1000);
    return u == io::NO_UNIT ? -1 : u;
}

namespace {

/// Values per line of a section format "(rIw)" / "(rEw.d)" ...: r, and the field width.
struct Section {
    i8 per_line = 0;
    i8 width = 0;
    i4 decimals = 0;
    bool integer = false;
};

/// Parses the one-descriptor formats of the sections ("(16I5)", "(4E20.12)", "(1P4E20.12)").
bool parse_section(std::string_view fmt, Section& s) {
    // The section format decides how lines are cut into fields. s is filled only after the whole
    // text has been accepted, so a failed parse leaves it unchanged.
    std::string f(text::strip(fmt));
    if (f.size() < 3 || f.front() != '(' || f.back() != ')') return false;
    f = text::upper(f.substr(1, f.size() - 2));
    std::size_t at = 0;
    // Reads digits from the current place and moves past them. It sets v to 0 even when there are
    // none, which is why the missing repeat count is put back to 1 below.
    auto number = [&](i8& v) {
        const std::size_t b = at;
        v = 0;
        while (at < f.size() && std::isdigit(static_cast<unsigned char>(f[at]))) v = v * 10 + (f[at++] - '0');
        return at > b;
    };
    i8 r = 1;
    const bool had = number(r);
    // In "1P4E20.12" the first number is the scale factor, not the repeat count. The 1 is read, P
    // is skipped and the count becomes 4, with width 20 and 12 decimals.
    if (at < f.size() && f[at] == 'P') {  // scale factor: the repeat count follows
        ++at;
        if (at < f.size() && f[at] == ',') ++at;
        if (!number(r)) r = 1;
    } else if (!had) {
        r = 1;
    }
    std::string letters;
    while (at < f.size() && std::isalpha(static_cast<unsigned char>(f[at]))) letters += f[at++];
    if (letters != "I" && letters != "E" && letters != "ES" && letters != "EN" && letters != "D" && letters != "F" &&
        letters != "G")
        return false;
    i8 w = 0, d = 0;
    if (!number(w) || w < 1) return false;
    if (at < f.size() && f[at] == '.') {
        ++at;
        if (!number(d)) return false;
    }
    // Text left over, such as a second descriptor or an exponent width, is refused, because the
    // fixed-width reader could not follow it.
    if (at != f.size() || r < 1) return false;
    s.per_line = r;
    s.width = w;
    s.decimals = static_cast<i4>(d);
    s.integer = letters == "I";
    return true;
}

/// Lines that count values take with per values a line (one empty line for none).
i8 lines_for(i8 count, i8 per) { return count <= 0 ? 1 : (count - 1) / per + 1; }

std::string value_format_of(OptText value_format) {
    if (!value_format) return "(4E20.12)";
    // The caller gives one descriptor such as "E20.12", and four of them make a line. The writer's
    // count of value lines relies on this 4.
    std::string f = "(4" + std::string(text::trim(*value_format)) + ")";
    // The header reserves 20 columns for this format.
    if (f.size() > 20) f.resize(20);
    return f;
}

/// Field of line: columns from..from+width-1 (1-based), blank beyond the line's end.
std::string_view field(std::string_view line, std::size_t from, std::size_t width) {
    // substr throws when it starts beyond the end, so a short line gives an empty field here. A
    // field that is cut off by the line's end is simply shorter.
    if (from - 1 >= line.size()) return {};
    return line.substr(from - 1, width);
}

/// An open channel that the reader closes on every return.
struct Reading {
    int unit = -1;
    ~Reading() {
        // Skipped when the open failed, since unit is then -1.
        if (unit > 0) io::close(unit);
    }
    bool line(std::string& s) { return io::read_line(unit, s) == io::ReadStatus::Ok; }
};

/// Common beginning of the readers: info -1 without a free channel, -2 when the open fails.
bool open_for_reading(std::string_view file, Reading& r, i4& info) {
    // After a successful open info still holds -2, so a reader has to set its own code before it
    // can fail for another reason.
    r.unit = detail::open_text_channel(file, false, info);
    return r.unit > 0;
}

/// Reads count values of a section (each line per_line fields) into out; lines: how
/// many lines the section took.  False on a line that does not fit or at the end.
template <class T>
bool read_section(Reading& r, const Section& s, i8 count, T* out, i8& lines) {
    lines = 0;
    std::string line;
    // An empty section still occupies one line, which must be consumed or the next section would
    // start one line early.
    if (count <= 0) {
        lines = 1;
        return r.line(line);
    }
    i8 k = 0;
    while (k < count) {
        if (!r.line(line)) return false;
        ++lines;
        // The last line may hold fewer values than the format allows, so both limits apply. With
        // width 5 the third value of a line starts at column 2 * 5 + 1 = 11.
        for (i8 q = 0; q < s.per_line && k < count; ++q, ++k) {
            const std::string_view fv = field(line, static_cast<std::size_t>(q * s.width + 1),
                                              static_cast<std::size_t>(s.width));
            if constexpr (std::is_integral_v<T>) {
                long long v = 0;
                if (!s.integer || fio::read_int_field(fv, v) != io::ReadStatus::Ok) return false;
                out[k] = static_cast<T>(v);
            } else {
                double v = 0;
                if (s.integer || fio::read_real_field(fv, s.decimals, v) != io::ReadStatus::Ok) return false;
                out[k] = v;
            }
        }
    }
    return true;
}

/// The header of a matrix file.
struct Header {
    std::string title, key;
    // Line counts as the header states them; kolt_read_matrix checks them against the formats and
    // sizes before it reads a section.
    i8 total = 0, ptr_lines = 0, ind_lines = 0, val_lines = 0, rhs_lines = 0;
    std::string type;
    i8 nrow = 0, ncol = 0, nnz = 0, neltvl = 0;
    std::string ptr_fmt, ind_fmt, val_fmt, rhs_fmt;
    std::string rhs_type;
    // These stay 0 when the header announces no right-hand-side lines, because the fifth line is
    // then absent.
    i8 nrhs = 0, nrhsix = 0;
};

// Reads neighbouring fields of 14 columns. Starting at column 15, the second field begins at 15 +
// 14 = 29. It fails at the first field that is not an integer, after earlier ones have been
// stored.
bool ints(std::string_view line, std::size_t from, std::size_t count, std::initializer_list<i8*> out) {
    std::size_t q = 0;
    for (i8* p : out) {
        long long v = 0;
        if (q >= count || fio::read_int_field(field(line, from + 14 * q, 14), v) != io::ReadStatus::Ok) return false;
        *p = v;
        ++q;
    }
    return true;
}

/// Reads lines 1..5; stage: the line that failed (1..5), 0 when all were read.
i4 read_header(Reading& r, Header& h) {
    std::string line;
    if (!r.line(line)) return 1;
    // Padding to the full width lets the fixed columns be cut out even when trailing blanks were
    // stripped from the line.
    const std::string l1 = text::assign_padded(80, line);
    h.title = l1.substr(0, 72);
    h.key = l1.substr(72, 8);
    if (!r.line(line) || !ints(line, 1, 5, {&h.total, &h.ptr_lines, &h.ind_lines, &h.val_lines, &h.rhs_lines}))
        return 2;
    // The numbers start at column 15 because the first 14 columns belong to the matrix type and
    // the blanks after it.
    if (!r.line(line) || !ints(line, 15, 4, {&h.nrow, &h.ncol, &h.nnz, &h.neltvl})) return 3;
    h.type = text::assign_padded(3, line.substr(0, std::min<std::size_t>(3, line.size())));
    if (!r.line(line)) return 4;
    const std::string l4 = text::assign_padded(72, line);
    h.ptr_fmt = l4.substr(0, 16);
    h.ind_fmt = l4.substr(16, 16);
    h.val_fmt = l4.substr(32, 20);
    h.rhs_fmt = l4.substr(52, 20);
    // The fifth line exists only when there are right-hand-side lines. Reading it regardless would
    // swallow the first line of pointers.
    if (h.rhs_lines > 0) {
        if (!r.line(line) || !ints(line, 15, 2, {&h.nrhs, &h.nrhsix})) return 5;
        h.rhs_type = text::assign_padded(3, line.substr(0, std::min<std::size_t>(3, line.size())));
    }
    return 0;
}

}  // namespace

i4 detail::open_text_channel(std::string_view file, bool for_write, i4& info) {
    // info is set before each attempt, so a failed return already carries its code: -1 when no
    // channel is free, -2 when the open fails.
    info = -1;
    const i4 u = kolt_free_unit();
    if (u < 0) return -1;
    info = -2;
    int iostat = 0;
    io::OpenOpts o;
    // Reading demands an existing file, so a wrong name is reported rather than creating an empty
    // one.
    o.status = for_write ? io::Status::Replace : io::Status::Old;
    o.action = for_write ? io::Action::ReadWrite : io::Action::Read;
    // With iostat given, a failed open comes back as a value that can be tested below.
    o.iostat = &iostat;
    io::open(u, std::string(file), o);
    return iostat == 0 ? u : -1;
}

// ---------------------------------------------------------------- writer
template <class IA>
void kolt_write_matrix(std::string_view file, std::string_view title, std::string_view key, std::span<const IA> ia,
                       std::span<const i4> ja, std::span<const r8> a, i4& info, i4 nrhs, const r8* rhs,
                       OptText value_format) {
    info = -1;
    if (ia.empty()) return;  // not even the order: nothing to write
    const i8 n = static_cast<i8>(ia.size()) - 1;
    // The entry count comes from the last pointer, not from the size of ja or a. Both must hold at
    // least that many elements, because the sections are cut to this length.
    const i8 nnz = static_cast<i8>(ia[static_cast<std::size_t>(n)]) - 1;
    // Five columns hold at most 99999. From 100000 on the wider format is used, with half as many
    // values a line.
    const bool wide_ptr = *std::max_element(ia.begin(), ia.end()) >= 100000;
    const std::string ptr_fmt = wide_ptr ? "(8I10)" : "(16I5)";
    // There are n + 1 pointers, so n / 16 + 1 is the rounded-up line count: n = 15 gives 1 line
    // and n = 16, with 17 pointers, gives 2.
    const i8 ptr_lines = wide_ptr ? n / 8 + 1 : n / 16 + 1;
    const bool wide_ind = !ja.empty() && *std::max_element(ja.begin(), ja.end()) >= 100000;
    const std::string ind_fmt = wide_ind ? "(8I10)" : "(16I5)";
    // Integer division truncates toward zero, so nnz = 0 gives -1 / 16 + 1 = 1, the one empty line
    // that the reader expects.
    const i8 ind_lines = wide_ind ? (nnz - 1) / 8 + 1 : (nnz - 1) / 16 + 1;
    const std::string val_fmt = value_format_of(value_format);
    const i8 val_lines = (nnz - 1) / 4 + 1;
    std::string rhs_fmt(20, ' '), rhs_type(3, ' ');
    i8 rhs_lines = 0;
    const i8 nvec = rhs ? std::max(nrhs, 0) : 0;
    if (rhs) {
        rhs_fmt = val_fmt;
        rhs_type = "F  ";
        // Vectors do not share lines. Two vectors of length 5 take 2 * 2 = 4 lines, where ten
        // values in a row would take 3.
        rhs_lines = (nvec * n == 0) ? 1 : nvec * lines_for(n, 4);
    }
    const i8 total = ptr_lines + ind_lines + val_lines + rhs_lines;

    // The sections in order; info names the one being written, so a failing write leaves it
    // there.
    auto write_sections = [&](int u) {
        info = -3;
        fio::write(u, "(A72,A8)", text::assign_padded(72, title), text::assign_padded(8, key));
        fio::write(u, "(5I14)", total, ptr_lines, ind_lines, val_lines, rhs_lines);
        // RSA marks a real, symmetric, assembled matrix. It is square, so n stands for both the
        // rows and the columns.
        fio::write(u, "(A3,TR11,4I14)", "RSA", n, n, nnz, 0);
        fio::write(u, "(2A16,2A20)", text::assign_padded(16, ptr_fmt), text::assign_padded(16, ind_fmt),
                   text::assign_padded(20, val_fmt), rhs_fmt);
        if (rhs_lines > 0) fio::write(u, "(A3,TR11,2I14)", rhs_type, nvec, 0);
        info = 1;
        fio::write(u, ptr_fmt, ia);
        info = 2;
        fio::write(u, ind_fmt, ja.first(static_cast<std::size_t>(std::max<i8>(nnz, 0))));
        info = 3;
        fio::write(u, val_fmt, a.first(static_cast<std::size_t>(std::max<i8>(nnz, 0))));
        if (rhs_lines > 0) {
            info = 4;
            if (nvec * n == 0) {
                // Without values an empty line is still written, since the header has counted one.
                fio::write(u, val_fmt);
            } else {
                // One write for each vector makes it start on a new line, as rhs_lines assumes.
                // The vectors lie one after another in rhs, n values apart.
                for (i8 k = 0; k < nvec; ++k)
                    fio::write(u, val_fmt, std::span<const r8>(rhs + k * n, static_cast<std::size_t>(n)));
            }
        }
    };

    // The first character alone decides, so any name that begins with '*' or '-' goes to standard
    // output.
    const bool to_stdout = !file.empty() && (file.front() == '*' || file.front() == '-');
    info = -1;
    const i4 u = kolt_free_unit();  // the search runs for standard output too
    if (u < 0) return;
    if (to_stdout) {
        write_sections(io::STDOUT);
        info = 0;
        return;
    }
    // A file is written whole: a failing write or close leaves info at the section it was
    // in, removes what was written and keeps an earlier file of that name.
    info = -2;
    int iostat = 0;
    io::OpenOpts o;
    o.iostat = &iostat;
    // The channel found above is passed in, so write_sections can address the same unit directly.
    io::AtomicFile f(std::string(text::strip(file)), o, u);
    if (!f.ok()) return;
    try {
        // A failing write raises StopError. It is caught here so that the caller gets a code
        // instead of a stopped run; other exceptions pass through.
        write_sections(u);
    } catch (const StopError&) {
        return;
    }
    // An empty result from try_commit means success. Otherwise info keeps the number of the last
    // section written, 3 or 4.
    if (f.try_commit().empty()) info = 0;
}

template void kolt_write_matrix<i4>(std::string_view, std::string_view, std::string_view, std::span<const i4>,
                                    std::span<const i4>, std::span<const r8>, i4&, i4, const r8*, OptText);
template void kolt_write_matrix<i8>(std::string_view, std::string_view, std::string_view, std::span<const i8>,
                                    std::span<const i4>, std::span<const r8>, i4&, i4, const r8*, OptText);

// ---------------------------------------------------------------- readers
void kolt_read_matrix_header(std::string_view file, i4& nrow, i4& ncol, i8& nnz, i4& nrhs, i4& info) {
    nrow = ncol = nrhs = 0;
    nnz = 0;
    Reading r;
    if (!open_for_reading(text::trim(file), r, info)) return;
    Header h;
    const i4 stage = read_header(r, h);
    if (stage > 0) {
        info = -2 - stage;
        nrhs = 0;
        return;
    }
    nrow = static_cast<i4>(h.nrow);
    ncol = static_cast<i4>(h.ncol);
    nnz = h.nnz;
    nrhs = static_cast<i4>(h.nrhs);
    info = 0;
}

template <class IA>
void kolt_read_matrix(std::string_view file, std::span<IA> ia, std::span<i4> ja, std::span<r8> a, i4& info,
                      Mat<r8>* rhs, std::string* title, std::string* key) {
    Reading r;
    if (!open_for_reading(text::strip(file), r, info)) return;
    // Covers all header checks up to the size test: unreadable lines, unknown formats, negative
    // sizes and line counts that disagree.
    info = -3;
    Header h;
    if (read_header(r, h) != 0) return;
    Section ps, is, vs, rs;
    if (!parse_section(h.ptr_fmt, ps) || !parse_section(h.ind_fmt, is)) return;
    // A file without value lines carries just the structure; a is then neither checked nor filled.
    const bool values = h.val_lines > 0;
    if (values && !parse_section(h.val_fmt, vs)) return;
    // Vectors are read only when the caller wants them and the file stores them in full, marked by
    // F. Otherwise the section is left unread and rhs unchanged.
    const bool vectors = rhs && h.rhs_lines > 0 && !h.rhs_type.empty() && h.rhs_type[0] == 'F' && h.nrhs > 0;
    if (vectors && !parse_section(h.rhs_fmt, rs)) return;
    const i8 np = h.ncol + 1, nnz = h.nnz;
    // Negative sizes must be refused before they are used in line counts, comparisons with array
    // sizes and loops.
    if (h.ncol < 0 || nnz < 0 || h.nrow < 0) return;
    // The header's line counts must be those of the sections it describes.
    if (h.ptr_lines != lines_for(np, ps.per_line) || h.ind_lines != lines_for(nnz, is.per_line) ||
        (values && h.val_lines != lines_for(nnz, vs.per_line)))
        return;
    if (h.total != h.ptr_lines + h.ind_lines + h.val_lines + h.rhs_lines) return;
    info = -8;
    if (static_cast<i8>(ia.size()) < np || static_cast<i8>(ja.size()) < nnz ||
        (values && static_cast<i8>(a.size()) < nnz))
        return;
    if (vectors && (rhs->rows() < h.nrow || rhs->cols() < h.nrhs)) return;
    i8 lines = 0;
    // From here info names the section being read, and the arrays may be partly filled when the
    // function returns with it.
    info = 1;
    if (!read_section(r, ps, np, ia.data(), lines)) return;
    // First pointer 1, last pointer nnz + 1 and no decrease in between together confine every
    // pointer to the entries, so callers can index with them.
    if (ia[0] != 1 || static_cast<i8>(ia[static_cast<std::size_t>(np - 1)]) != nnz + 1) return;
    for (i8 k = 1; k < np; ++k)
        if (ia[static_cast<std::size_t>(k)] < ia[static_cast<std::size_t>(k - 1)]) return;
    info = 2;
    if (!read_section(r, is, nnz, ja.data(), lines)) return;
    // Indices are checked against the number of rows, because the pointers run over the ncol
    // columns.
    for (i8 k = 0; k < nnz; ++k)
        if (ja[static_cast<std::size_t>(k)] < 1 || ja[static_cast<std::size_t>(k)] > h.nrow) return;
    if (values) {
        info = 3;
        if (!read_section(r, vs, nnz, a.data(), lines)) return;
    }
    if (vectors) {
        info = 4;
        // For 2 vectors of 5 rows at 4 a line this is 2 * 2 = 4 lines. A file that packs its
        // vectors without line breaks has a different count and is refused.
        const i8 expected = h.nrow == 0 ? 1 : h.nrhs * lines_for(h.nrow, rs.per_line);
        if (h.rhs_lines != expected) return;
        i8 used = 0;
        for (i8 j = 1; j <= h.nrhs; ++j) {
            // The vector is stored down column j of rhs, which may have more rows than the file;
            // those further down are not touched.
            if (!read_section(r, rs, h.nrow, &(*rhs)(1, j), lines)) return;
            used += lines;
            if (h.nrow == 0) break;  // one empty line stands for every vector
        }
        if (used != h.rhs_lines) return;
    }
    // Title and key are handed out only after everything has been read and checked.
    if (title) *title = h.title;
    if (key) *key = h.key;
    info = 0;
}

template void kolt_read_matrix<i4>(std::string_view, std::span<i4>, std::span<i4>, std::span<r8>, i4&, Mat<r8>*,
                                   std::string*, std::string*);
template void kolt_read_matrix<i8>(std::string_view, std::span<i8>, std::span<i4>, std::span<r8>, i4&, Mat<r8>*,
                                   std::string*, std::string*);

void kolt_read_ija_text_header(std::string_view file, i4& n, i4& nnz, i4& info) {
    n = nnz = 0;
    Reading r;
    if (!open_for_reading(text::strip(file), r, info)) return;
    i4 third = 0;
    // Three numbers must be present, although the third is not passed on. On failure info is still
    // the -2 left by the open, so the caller sees the same code as for a file that could not be
    // opened.
    if (fio::read_list(r.unit, n, nnz, third) != io::ReadStatus::Ok) {
        n = nnz = 0;
        return;
    }
    info = 0;
}

void kolt_read_ija_text(std::string_view file, std::span<i4> ia, std::span<i4> ja, std::span<r8> a,
                        std::span<r8> rhs, i4& info, i4* complete) {
    if (complete) *complete = 0;
    Reading r;
    if (!open_for_reading(text::strip(file), r, info)) return;
    info = -3;
    i4 n = 0, nnz = 0, third = 0;
    // All the failures here share -3: a missing number, an unreadable one or a negative size.
    if (fio::read_list(r.unit, n, nnz, third) != io::ReadStatus::Ok || n < 0 || nnz < 0) return;
    info = -8;
    if (static_cast<i8>(ia.size()) < n + 1 || static_cast<i8>(ja.size()) < nnz || static_cast<i8>(a.size()) < nnz ||
        static_cast<i8>(rhs.size()) < n)
        return;
    // One code serves the whole body, from an unreadable number to pointers or indices out of
    // range.
    info = -4;
    for (i4 j = 0; j <= n; ++j)
        if (fio::read_list(r.unit, ia[static_cast<std::size_t>(j)]) != io::ReadStatus::Ok) return;
    // Index and value stand together as pairs here, unlike the exchange format, which has a
    // section for each.
    for (i4 k = 0; k < nnz; ++k)
        if (fio::read_list(r.unit, ja[static_cast<std::size_t>(k)], a[static_cast<std::size_t>(k)]) !=
            io::ReadStatus::Ok)
            return;
    for (i4 l = 0; l < n; ++l)
        if (fio::read_list(r.unit, rhs[static_cast<std::size_t>(l)]) != io::ReadStatus::Ok) return;
    // The pointers must describe the entries that followed them.
    if (ia[0] != 1 || ia[static_cast<std::size_t>(n)] != nnz + 1) return;
    for (i4 j = 1; j <= n; ++j)
        if (ia[static_cast<std::size_t>(j)] < ia[static_cast<std::size_t>(j - 1)]) return;
    for (i4 k = 0; k < nnz; ++k)
        if (ja[static_cast<std::size_t>(k)] < 1 || ja[static_cast<std::size_t>(k)] > n) return;
    // Set only after the checks, so a caller can tell complete data from arrays filled part of the
    // way.
    if (complete) *complete = 1;
    info = 0;
}

}  // namespace kx::kolt
