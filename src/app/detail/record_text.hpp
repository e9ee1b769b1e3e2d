// The records of the EBV files and the trait-group files, composed field by field.
//
// A record is the line fio::format gives for its format:
//   EBV file:          "(3I10,1X,A,*(1X,F20.8,1X,F8.4))"
//   trait-group file:  "(A,1X,2I10,1X,A,*(1X,F20.8,1X,F8.4))"
// without ",1X,A" when there is no original ID and without ",1X,F8.4" when there are no
// accuracies (ebv_format, group_format).  Every field is edited by the formatted-output
// layer itself (fio::edit_i, fio::edit_f); the composition only places the fields one blank
// apart, as the format does, so that the text of the format is not interpreted again for
// each of millions of lines.  The unlimited group adds no blank after the last value.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/array.hpp"
#include "util/fio.hpp"

namespace kx::app::detail {

inline std::string ebv_format(bool origid, bool pev) {
    std::string f = origid ? "(3I10,1X,A" : "(3I10";
    f += pev ? ",*(1X,F20.8,1X,F8.4))" : ",*(1X,F20.8))";
    return f;
}

inline std::string group_format(bool origid, bool pev) {
    std::string f = origid ? "(A,1X,2I10,1X,A" : "(A,1X,2I10";
    f += pev ? ",*(1X,F20.8,1X,F8.4))" : ",*(1X,F20.8))";
    return f;
}

/// The value part of a record into p (values_width(n, acc) characters): for each of the n
/// values one blank and its F20.8 field; with accuracies (acc) the values go in pairs, the
/// EBV in F20.8 and its accuracy in F8.4.
inline void append_values(char* p, const double* vals, std::size_t n, bool acc) {
    for (std::size_t k = 0; k < n; ++k) {
        *p++ = ' ';
        if (acc && (k & 1)) {
            fio::edit_f(p, vals[k], 8, 4);
            p += 8;
        } else {
            fio::edit_f(p, vals[k], 20, 8);
            p += 20;
        }
    }
}

inline std::size_t values_width(std::size_t n, bool acc) { return acc ? (n / 2) * 30 + (n % 2) * 21 : n * 21; }

/// The record of an EBV file (trait t, effect e, level a, the original ID when id is
/// given, the n values), appended to o without a line end.
inline void append_ebv_record(std::string& o, int t, int e, i8 a, const std::string_view* id, const double* vals,
                              std::size_t n, bool acc) {
    const std::size_t head = 30 + (id ? 1 + id->size() : 0);
    const std::size_t k0 = o.size();
    o.resize(k0 + head + values_width(n, acc));
    char* p = o.data() + k0;
    fio::edit_i(p, t, 10);
    fio::edit_i(p + 10, e, 10);
    fio::edit_i(p + 20, a, 10);
    if (id) {
        p[30] = ' ';
        id->copy(p + 31, id->size());
    }
    append_values(p + head, vals, n, acc);
}

/// The record of a trait-group file (the label in full, effect e, level a, the original ID
/// when id is given, the n values), appended to o without a line end.
inline void append_group_record(std::string& o, std::string_view label, int e, i8 a, const std::string_view* id,
                                const double* vals, std::size_t n, bool acc) {
    const std::size_t head = label.size() + 21 + (id ? 1 + id->size() : 0);
    const std::size_t k0 = o.size();
    o.resize(k0 + head + values_width(n, acc));
    char* p = o.data() + k0;
    label.copy(p, label.size());
    p += label.size();
    *p = ' ';
    fio::edit_i(p + 1, e, 10);
    fio::edit_i(p + 11, a, 10);
    if (id) {
        p[21] = ' ';
        id->copy(p + 22, id->size());
    }
    append_values(o.data() + k0 + head, vals, n, acc);
}

}  // namespace kx::app::detail
