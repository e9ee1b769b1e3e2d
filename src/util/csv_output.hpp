// CSV writer: comma-separated records on a text channel.
//
// Each call writes one field, a row of fields or a whole table.  Numbers take a fixed
// format (I10 for 32-bit integers, G14.6 for single and G20.12 for double reals), left-
// adjusted and stripped of blanks; texts are written between double quotes with every
// double quote doubled and trailing blanks removed.  A field that is not the last of its
// record is followed by a comma and leaves the record open, so a record may be built from
// several calls; the last field ends the record.  The open record is the channel's own
// pending line: the module keeps no state.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/array.hpp"

namespace kx {

void csv_write(int unit, i4 value, bool last);
void csv_write(int unit, r4 value, bool last);
void csv_write(int unit, r8 value, bool last);
void csv_write(int unit, std::string_view text, bool last);
inline void csv_write(int unit, const char* text, bool last) { csv_write(unit, std::string_view(text), last); }

/// Elements 1..n-1 as fields that are not last, element n with `last` (default true).
/// An empty vector writes nothing.
void csv_write(int unit, std::span<const i4> v, std::optional<bool> last = std::nullopt);
void csv_write(int unit, std::span<const r4> v, std::optional<bool> last = std::nullopt);
void csv_write(int unit, std::span<const r8> v, std::optional<bool> last = std::nullopt);
void csv_write(int unit, std::span<const std::string> v, std::optional<bool> last = std::nullopt);

/// One record per column j: elements (1,j) .. (m,j).  Nothing when m or n is 0.
void csv_write(int unit, const Mat<i4>& a);
void csv_write(int unit, const Mat<r4>& a);
void csv_write(int unit, const Mat<r8>& a);
void csv_write(int unit, const Mat<std::string>& a);

/// Ends an open record, or writes an empty line when none is open.
void csv_end_record(int unit);

/// The field text of a value, without comma (exposed for reuse and tests).
std::string csv_field(i4 value);
std::string csv_field(r4 value);
std::string csv_field(r8 value);
std::string csv_field(std::string_view text);

}  // namespace kx
