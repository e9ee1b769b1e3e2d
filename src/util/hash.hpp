// Hash steps and open-addressing probes.
//
// Two families live here:
//   * word hashes after the published lookup3 and MurmurHash3_x86_32 steps
//     (lookup3_hashword, lookup3_hashword2, hashword, murmur3_32, ...);
//   * probes of open-addressing tables whose slot count is a power of two
//     (hash_rowcol_probe, hash_realkey_probe[64], hash_intkey_murmur).
//
// Probe table vocabulary:
//   table   column-major array, one column per entry (slot), `ld` words per column;
//           the first keylen words of a column are the key, the rest belong to the caller.
//   size    number of slots, a power of two; slot = (h AND (size-1)) + 1, slots 1..size.
//   empty   an entry whose key words are all zero.  A probe sequence ends at the first
//           empty entry, so nothing can be removed.
//   mode    0 find; 1 insert; anything else: find, or report the free slot without storing.
//   filled  the caller's count of occupied entries; an insert adds exactly 1.
// Result of every probe: the key's slot when found (whatever the mode); at an empty entry
// mode 1 stores and returns the slot, mode 0 returns 0, other modes return the slot;
// after kProbeLimit probes that meet neither, -1 with table and filled unchanged.
//
// The "wide" lookup3 steps run lookup3's mix/final on 64-bit words with
// rot(x,k) = (x << k) | (x >> (32-k)) over all 64 bits.  This is deliberately not a
// 64-bit hash: it is the arithmetic the row/column and real-key probes are defined by,
// and it makes both probes visit the same slots for two-word keys.
//
// Thread safety: no state.  Finds only read; inserts into one table must be serialised.
#pragma once

#include <cstdint>

#include "util/array.hpp"

namespace kx {

inline constexpr int kProbeLimit = 5000;

// ---- published steps ------------------------------------------------------------------

/// (x << k) | (x >> (32 - k)) on a 32-bit word; a shift of 32 or more gives 0 for its part.
std::uint32_t rotl32(std::uint32_t x, int k);
/// The same rotation formula on all 64 bits of x (shift >= 64 gives 0 for its part).
std::uint64_t rotl32_wide(std::uint64_t x, int k);

void lookup3_mix(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c);
void lookup3_final(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c);
void lookup3_mix_wide(std::uint64_t& a, std::uint64_t& b, std::uint64_t& c);
void lookup3_final_wide(std::uint64_t& a, std::uint64_t& b, std::uint64_t& c);

std::uint32_t murmur3_fmix32(std::uint32_t h);
/// MurmurHash3_x86_32 of `len` 32-bit words taken as little-endian 4-byte blocks.
std::uint32_t murmur3_32(const std::int32_t* key, i4 len, std::uint32_t seed);

/// lookup3 hashword: returns c.
std::uint32_t hashword(const std::int32_t* key, i4 length, std::uint32_t seed);
/// lookup3 hashword with the result shifted right by one (0 .. 2^31-1).
i4 lookup3_hashword(i4 length, const std::int32_t* key, std::uint32_t seed);
/// lookup3 hashword2 on byte-reversed words, the seed pair packed as (pc << 32) | pb;
/// result ((c << 32) | b) >> 1, 0 .. 2^63-1.
i8 lookup3_hashword2(i4 length, const std::int32_t* key, i8 seed);

// ---- probes -------------------------------------------------------------------------

/// Row/column probe over a double table of `ld` words per entry (row, column, value...).
/// Prints "Pb 5000 collisions" when it gives up.
i8 hash_rowcol_probe(const r8* key, r8* table, i8 ld, i8 size, i8 mode, i8& filled);
/// Same on a kx::Mat table (ld = rows); `width` is accepted and not used.
i8 hash_rowcol_probe(const r8* key, Mat<r8>& table, i8 size, i8 width, i8 mode, i8& filled);

/// Real-key probe: keys of keylen doubles holding whole numbers.  Silent on failure.
i4 hash_realkey_probe(const r8* key, i4 keylen, r8* table, i8 ld, i4 size, i4 mode, i4& filled);
i4 hash_realkey_probe(const r8* key, i4 keylen, Mat<r8>& table, i4 size, i4 width, i4 mode, i4& filled);
i8 hash_realkey_probe64(const r8* key, i8 keylen, r8* table, i8 ld, i8 size, i8 mode, i8& filled);
i8 hash_realkey_probe64(const r8* key, i8 keylen, Mat<r8>& table, i8 size, i8 width, i8 mode, i8& filled);

/// MurmurHash3 probe over a table of 32-bit words (key words first in each column).
/// Prints "Pb 5000 collisions" when it gives up.
i4 hash_intkey_murmur(const i4* key, i4 keylen, i4* table, i8 ld, i4 size, i4 mode, i4& filled);
i4 hash_intkey_murmur(const i4* key, i4 keylen, Mat<i4>& table, i4 size, i4 words, i4 mode, i4& filled);

}  // namespace kx
