// Pedigree text pre-read and the field splitter it uses.
//
// These routines serve the genotype quality-control program (src/qc) and the H-inverse
// blocks (src/hinverse), which must not depend on each other; they live here so both can
// use them.  Namespace kx::ped (also reachable as kx::pedigree).  They report through the
// levelled message writer of util/message.hpp (screen level, log channel).
//
// Vocabulary
//   field          a run of non-blank characters of a text line.  Only the blank separates
//                  fields (a tab belongs to the field around it); leading blanks are ignored.
//   positions      field numbers (1-based) of the animal, the sire and the dam in a pedigree
//                  line, in this order.  A line must hold at least as many fields as the
//                  largest position; further fields are ignored.
//
// Statuses of the pre-reads: -2 no free channel or a position below 1 (nothing opened,
// nothing written); -1 the file cannot be opened; 0 every line holds its fields; k > 0 line
// k is faulty (too few fields: reading stops there; integer form only: an ID field that is
// not an integer, the last such line, reading goes on).
//
// Lines are read whole, whatever their length.  Arguments: inputs, outputs, then the screen
// level, the status and the optional log channel.
// Thread safety: no shared state; a channel is used by one thread at a time.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/array.hpp"

namespace kx::ped {

/// Splits text into fields: every character of `delimiters` counts as a blank; fields are
/// stored in order into fields(0..) until the array is full or the text has no more; n =
/// fields stored.  Elements after the n-th keep their earlier contents.  Fields are kept
/// whole (never cut).
void qc_split_fields(std::string_view text, i4& n, std::span<std::string> fields, std::string_view delimiters = {});
/// A field read as a 32-bit integer in a free-format read.  A field that the read would take
/// as a null value or an end mark ("," "/" "r*") holds no number: false, v unchanged.
bool qc_field_integer(std::string_view field, i4& v);
/// Widths of the blank-separated fields of text: every element is first set to 0, then
/// widths(k) = characters of field k+1, until the array is full; n = fields found.
void qc_field_widths(std::string_view text, i4& n, std::span<i4> widths);

/// Pre-read of a pedigree file with character IDs: checks that every line holds a field at
/// each position and measures the widest ID among the fields at the positions.
/// Writes "   pedigree file = <name>" and, after reading, "   maximum width of ID = <w>".
/// lines = lines read (the faulty line included); width = widest ID of the lines before a
/// line with too few fields.
void qc_pedigree_parse_text_quick(std::string_view file, std::span<const i4> positions, i4& width, i4& lines,
                                  i4 screen_level, i4& status, std::optional<i4> log_channel = std::nullopt);

/// The same for integer IDs: every ID field must read as a 32-bit integer (free format);
/// largest_id = the largest of them (never below 0).  A file that is already open is read
/// on its own channel from its first line and left open, positioned after the last line
/// read; otherwise the file is opened and closed here.
void qc_pedigree_parse_text_quick_integer(std::string_view file, std::span<const i4> positions, i4& largest_id,
                                          i4& lines, i4 screen_level, i4& status,
                                          std::optional<i4> log_channel = std::nullopt);

}  // namespace kx::ped

namespace kx {
namespace pedigree = ped;
}  // namespace kx
