// Pedigree text pre-read and the field splitter shared by the quality-control program and
// the H-inverse blocks.
#include "pedigree/ped_text.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/message.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

namespace kx::ped {

using io::qc_free_unit;
using io::qc_message;

namespace {

/// Start and length of each blank-separated field of text, at most `limit` of them.
template <class F>
i4 for_each_field(std::string_view text, std::size_t limit, F&& take) {
    // Each round skips blanks, finds the end of the field and hands over its 0-based number and
    // text, so " 12 7  0" gives (0, 12), (1, 7) and (2, 0). A limit of 0, from an empty output
    // array, yields no field.
    i4 n = 0;
    std::size_t p = 0;
    while (static_cast<std::size_t>(n) < limit) {
        p = text.find_first_not_of(' ', p);
        if (p == std::string_view::npos) break;
        std::size_t e = text.find(' ', p);
        if (e == std::string_view::npos) e = text.size();
        take(static_cast<std::size_t>(n), text.substr(p, e - p));
        ++n;
        p = e;
    }
    return n;
}

}  // namespace

void qc_split_fields(std::string_view text, i4& n, std::span<std::string> fields, std::string_view delimiters) {
    // Delimiters become blanks on a private copy, so a run of them acts as one: "3,,5" split at
    // "," gives two fields with no empty one between. The pieces are views into this copy, which
    // is why each is stored as a string of its own.
    std::string copy(text);
    if (!delimiters.empty())
        for (char& c : copy)
            if (delimiters.find(c) != std::string_view::npos) c = ' ';
    n = for_each_field(copy, fields.size(), [&](std::size_t k, std::string_view f) { fields[k] = std::string(f); });
}

void qc_field_widths(std::string_view text, i4& n, std::span<i4> widths) {
    // The pre-read passes the same array for each line; clearing it keeps widths of an earlier
    // line from showing through on a shorter one.
    std::fill(widths.begin(), widths.end(), 0);
    n = for_each_field(text, widths.size(), [&](std::size_t k, std::string_view f) { widths[k] = static_cast<i4>(f.size()); });
}

bool qc_field_integer(std::string_view field, i4& v) {
    if (field.empty() || field.front() == ',' || field.front() == '/' || field.back() == '*') return false;
    fio::ListReader r(field);
    int x = 0;
    if (r.get(x) != io::ReadStatus::Ok || r.slashed()) return false;
    v = x;
    return true;
}

namespace {

/// The common pass of both pre-reads.  Integer: the ID fields are also read as integers
/// (largest kept in `largest`), and a file already open is read on its own channel.
void parse_pedigree_text(std::string_view file, std::span<const i4> positions, bool integer, i4& result, i4& lines,
                         i4 screen_level, i4& status, std::optional<i4> log_channel) {
    // Set before the early returns below, which leave result and lines as the caller had them.
    status = -2;
    const i4 free = qc_free_unit();
    if (free < 0) return;
    // Positions are later used as index p - 1, so a 0 would reach before the array. An empty list
    // passes.
    if (!positions.empty() && *std::min_element(positions.begin(), positions.end()) < 1) return;
    const i4 log = log_channel && io::is_open(*log_channel) ? *log_channel : io::NO_UNIT;
    // Positions 1, 2 and 5 make need 5: a line must then hold five fields, and no field beyond the
    // fifth is looked at.
    const std::size_t need =
        positions.empty() ? 0 : static_cast<std::size_t>(*std::max_element(positions.begin(), positions.end()));

    // When the open fails, result is therefore 0 while lines keeps the caller's value.
    result = 0;
    int unit = integer ? io::unit_of(file) : io::NO_UNIT;
    const bool was_open = unit != io::NO_UNIT;
    // Stays empty when the file was already open, so the close at the end touches only a channel
    // opened here.
    io::Unit owner;
    if (!was_open) {
        int ios = 0;
        io::OpenOpts o;
        o.status = io::Status::Old;
        o.action = io::Action::Read;
        o.iostat = &ios;
        owner = io::Unit::open_fixed(free, std::string(file), o);
        if (!owner) {
            status = -1;
            return;
        }
        unit = owner.get();
    } else {
        io::rewind(unit);
    }
    qc_message(fio::format("(A,A)", "   pedigree file = ", text::trim(file)), screen_level, log);

    status = 0;
    lines = 0;
    i4 width = 0;
    std::vector<i4> widths(need);
    std::vector<std::string> fields;
    std::string line;
    while (io::read_line(unit, line) == io::ReadStatus::Ok) {
        ++lines;
        i4 nf = 0;
        qc_field_widths(line, nf, widths);
        // Counting stops at need, so a smaller nf is the line's true number of fields.
        if (static_cast<std::size_t>(nf) < need) {
            qc_message(fio::format("(A,I10,A,I0)", "   [Error]   Line", lines, ": too few number of fields = ", nf),
                       screen_level, log);
            status = lines;
            break;
        }
        // Measured in the integer form too, because the closing message reports the width for
        // both.
        for (i4 p : positions) width = std::max(width, widths[static_cast<std::size_t>(p - 1)]);
        if (!integer) continue;
        fields.resize(need);
        i4 nsplit = 0;
        qc_split_fields(line, nsplit, fields);
        for (i4 p : positions) {
            const std::string& f = fields[static_cast<std::size_t>(p - 1)];
            i4 id = 0;
            if (!qc_field_integer(f, id)) {
                qc_message(fio::format("(A,I10,A,A)", "   [Error]   Line", lines, ": non integer ID = ", text::trim(f)),
                           screen_level, log);
                status = lines;
                // Leaves only the loop over positions: IDs ahead of the bad one on this line have
                // already counted towards result, and a later faulty line overwrites status.
                break;
            }
            result = std::max(result, id);
        }
    }
    if (!integer) result = width;
    if (owner) owner.close();
    qc_message(fio::format("(A,I0)", "   maximum width of ID = ", width), screen_level, log);
}

}  // namespace

void qc_pedigree_parse_text_quick(std::string_view file, std::span<const i4> positions, i4& width, i4& lines,
                                  i4 screen_level, i4& status, std::optional<i4> log_channel) {
    parse_pedigree_text(file, positions, false, width, lines, screen_level, status, log_channel);
}

void qc_pedigree_parse_text_quick_integer(std::string_view file, std::span<const i4> positions, i4& largest_id,
                                          i4& lines, i4 screen_level, i4& status, std::optional<i4> log_channel) {
    parse_pedigree_text(file, positions, true, largest_id, lines, screen_level, status, log_channel);
}

}  // namespace kx::ped
