// Hashtable: open addressing over keys of 32-bit words, entries numbered in insertion order.
//
// Column s of `table` is slot s (1..nentry): rows 1..keylen hold the key, rows
// keylen+1..keylen+datalen the data words 1..datalen.  Data word 1 is the entry number
// (0 marks an empty slot); a new entry's data words 2..4 are -1, later ones 0.  Entries
// are numbered 1..nfilled and never removed, so callers may keep arrays indexed by entry.
//
// Probe sequence: h = lookup3_hashword2(keylen, key, seed = keylen), slot = h mod nentry + 1,
// and on a collision h = lookup3_hashword2(keylen, key, seed = previous h); at most 5000
// occupied slots are compared.  When an insert brings nfilled to maxfill (80 % of the
// slots) the table doubles, in memory ("mem") or through a scratch stream file on
// channel 999 or 1000 (any other mode), carrying every entry's column over unchanged.
// Growth that cannot complete (no free channel, probe limit while re-placing an entry,
// a size beyond the 32-bit slot range) stops the run rather than lose an entry.
//
// Thread safety: a table is used by one thread at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/array.hpp"

namespace kx {

struct Hashtable {
    std::string mode = "fil";  ///< "mem": grow in memory; anything else through a file
    bool verbose = true;       ///< one line per growth
    i8 nentry = 65536;         ///< number of slots; -1 after hashtable_free
    i8 nfilled = 0;            ///< entries stored
    i8 maxfill = 0;            ///< the table grows when nfilled reaches it
    i4 keylen = 0;             ///< words per key
    i4 datalen = 4;            ///< data words per entry
    Mat<i4> table;             ///< (keylen + datalen) x nentry
};

/// Sets up an empty table; every omitted setting takes its default (65536 slots,
/// 4 data words, mode "fil", verbose).
void hashtable_init(Hashtable& h, i4 keylen, std::optional<i4> nentry = std::nullopt,
                    std::optional<i4> datalen = std::nullopt, std::optional<std::string_view> mode = std::nullopt,
                    std::optional<bool> verbose = std::nullopt);
void hashtable_free(Hashtable& h);

/// Present: entry number and slot.  Absent: entry 0 and the empty slot where an insert
/// would go.  Probe limit: entry -1, slot 0.
void hashtable_find(const i4* key, const Hashtable& h, i4& entry, i8& slot);
/// Find or insert.  A new entry gets number nfilled + 1; when the table then grows,
/// slot is the slot the entry had before the growth (look the key up again for the new one).
void hashtable_insert(const i4* key, Hashtable& h, i4& entry, i8& slot);
/// Doubles the table: in memory when `how` begins with "mem", else through a file.
void hashtable_grow(Hashtable& h, std::string_view how);
/// Sizes, then one line per slot, on standard output.
void hashtable_print(const Hashtable& h);

/// Packs characters 1..4w of text (w = (n-1)/4 + 1) into key words 1..w, byte for byte;
/// characters beyond the text count as blanks.
void text_to_key(i4 n, std::string_view text, i4* key);
/// The same with 8 characters to each 64-bit word (w = (n-1)/8 + 1).
void text_to_key(i4 n, std::string_view text, i8* key);
/// Copies key words 1..w into characters 1..4w (8w) of text, which is lengthened when
/// shorter; characters after them are left alone.
void key_to_text(i4 n, const i4* key, std::string& text);
void key_to_text(i4 n, const i8* key, std::string& text);

/// First channel from the start (start2, else start, else 10) up to 1000 that is not
/// open, or -1.
i4 hashtable_free_unit(std::optional<i4> start = std::nullopt, std::optional<i4> start2 = std::nullopt);

}  // namespace kx
