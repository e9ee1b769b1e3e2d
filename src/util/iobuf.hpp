// Buffered unformatted I/O by unit: long streams of 32-bit words written and read through
// per-unit blocks.
//
// A caller opens a unit, writes vectors of any length, rewinds, and reads vectors back in
// the same order; each read takes the next words of the stream whatever lengths were used
// when writing.  The file of a unit is a sequential unformatted file of blocks, each two
// records: a count n, then n words.  Blocks written while writing are full (buffer_size
// words); iob_rewind and iob_mem write the last, shorter one.  iob_mem loads a unit's whole
// content into memory for repeated passes.
//
// Units 1..89999 are valid; anything else stops the run.  A block longer than the reading
// unit's buffer enlarges the buffer.  Messages go to standard output in free format.
// State: the unit records live in an iobuf_state passed as the LAST argument; the forms
// without it use the process default iobuf_default_state().
// Thread safety: one iobuf_state (and one unit) is used by one thread at a time.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "util/array.hpp"

namespace kx {

inline constexpr i4 iob_open = 1;
inline constexpr i4 iob_write = 2;
inline constexpr i4 iob_read = 3;
inline constexpr i4 iob_rewind = 4;
inline constexpr i4 iob_close = 5;
inline constexpr i4 iob_delete = 6;
inline constexpr i4 iob_mem = 7;

/// One unit's record.
struct iobuf_unit {
    i4 state = 0;          ///< 0 not open, 1 open on its file, 2 content in memory
    i4 buffer_size = 0;    ///< words per block
    i4 fill = 0;           ///< words waiting in buffer to be written
    i4 block_words = 0;    ///< words in the block last read
    i4 block_pos = 0;      ///< words of that block already handed out
    std::vector<i4> buffer;
    i8 memory_pos = 0;     ///< words of memory already handed out
    std::vector<i4> memory;
};

/// The unit table: one record per unit number, created on first use (all start zeroed).
struct iobuf_state {
    std::map<i4, iobuf_unit> units;
};
/// The process default table.
iobuf_state& iobuf_default_state();

/// The operation op on unit.  data: the words written or read (iob_write, iob_read);
/// status (when given): 0 on success; for iob_read -1 at the end of the file or when memory
/// holds fewer words than asked, 1 for a bad record.  buffer_size and file serve iob_open
/// (defaults 1024 words and the unit's default file).
void iobuf(i4 op, i4 unit, std::optional<std::span<i4>> data, i4* status, std::optional<i4> buffer_size,
           std::optional<std::string> file, iobuf_state& st);
/// Integer vector form: iob_write and iob_read only.
void iobuf_i4(i4 op, i4 unit, std::span<i4> v, i4* status, iobuf_state& st);
/// Double vector form (two words per element, lower address first): iob_write and iob_read only.
void iobuf_r8(i4 op, i4 unit, std::span<r8> v, i4* status, iobuf_state& st);
/// The record of a unit (for inspection).
const iobuf_unit& iobuf_unit_record(i4 unit, iobuf_state& st);

inline void iobuf(i4 op, i4 unit, std::optional<std::span<i4>> data = std::nullopt, i4* status = nullptr,
                  std::optional<i4> buffer_size = std::nullopt, std::optional<std::string> file = std::nullopt) {
    iobuf(op, unit, data, status, buffer_size, std::move(file), iobuf_default_state());
}
inline void iobuf_i4(i4 op, i4 unit, std::span<i4> v, i4* status = nullptr) {
    iobuf_i4(op, unit, v, status, iobuf_default_state());
}
inline void iobuf_r8(i4 op, i4 unit, std::span<r8> v, i4* status = nullptr) {
    iobuf_r8(op, unit, v, status, iobuf_default_state());
}
inline const iobuf_unit& iobuf_unit_record(i4 unit) { return iobuf_unit_record(unit, iobuf_default_state()); }

}  // namespace kx
