// Packed genotypes: two-bit codes, 4, 16 or 32 to an 8-, 32- or 64-bit word.
//
// Vocabulary
//   genotype value  signed byte per marker: 0, 1, 2 copies of the counted allele, 5 missing.
//                   Every other value (3, 4, negatives, > 5) is missing as well.
//   code            two bits per marker:
//                       code  high,low  value
//                        0     0 0      missing (5)
//                        1     0 1      2
//                        2     1 0      0
//                        3     1 1      1 (heterozygote)
//                   The low bit is set when the genotype carries the counted allele, the
//                   high bit when it carries the other one; code 0 is the only code with no
//                   bit set, and two called codes share no bit exactly when they are
//                   opposite homozygotes.
//   word            an unsigned 8-, 32- or 64-bit integer of k = 4, 16 or 32 fields.  Marker
//                   j (1-based) lies in word (j-1)/k + 1, field f = (j-1) mod k, bits 2f (low)
//                   and 2f+1 (high).  The first marker sits in the least significant bits.
//   packed row      words_per_animal(n, bytes) words of one animal; fields after marker n
//                   hold code 0.  Passed as a Strided view (pointer and element stride).
//   packed matrix   kx::Mat<W> with the word index first and one column per animal: column
//                   a is the packed row of animal a.  The kernels call this orientation "T"
//                   and compute on nothing else.
//   mask word       field 3 for a selected marker, 0 otherwise; ANDing a genotype word with
//                   it keeps the selected codes and makes every other marker missing.
//   flags           32-bit booleans read by their lowest bit.
//
// Argument order follows the formulas: counts, inputs, in/out, outputs.  Every routine of
// this header is one template over the word type W; the names with _8/_32/_64 suffixes are
// thin forwarders.  Nothing keeps state, so calls on distinct outputs may run concurrently.
// No routine here checks sizes: the caller keeps n >= 0, within the genotype array and
// within k times the row's words.
#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <span>

#include "util/array.hpp"

namespace kx::gpack {

using g1 = std::int8_t;    ///< genotype value or code held in a byte
using w8 = std::uint8_t;   ///< 4 codes
using w32 = std::uint32_t; ///< 16 codes
using w64 = std::uint64_t; ///< 32 codes

template <class W>
concept Word = std::same_as<W, w8> || std::same_as<W, w32> || std::same_as<W, w64>;

/// Codes per word.
template <Word W> inline constexpr int codes_per_word = 4 * static_cast<int>(sizeof(W));
/// Low bit of every field (0x55..) and high bit of every field (0xAA..).
template <Word W> inline constexpr W low_bits = static_cast<W>(~W{0} / 3);
template <Word W> inline constexpr W high_bits = static_cast<W>(low_bits<W> << 1);

/// One-dimensional view with an element stride, indexed from 1 like the formulas.
template <class T>
struct Strided {
    T* p = nullptr;
    i8 s = 1;
    Strided(T* ptr, i8 stride = 1) : p(ptr), s(stride) {}
    template <class U>
        requires std::convertible_to<U*, T*>
    Strided(Vec<U>& v) : p(v.data()), s(1) {}
    template <class U>
        requires std::convertible_to<const U*, T*>
    Strided(const Vec<U>& v) : p(v.data()), s(1) {}
    T& operator()(i8 i) const { return p[(i - 1) * s]; }
};

// ---------------------------------------------------------------- code tables
/// Code of genotype value 0..5.
inline constexpr g1 value_to_code_table[6] = {2, 3, 1, 0, 0, 0};
template <Word W> inline constexpr W value_to_code[6] = {2, 3, 1, 0, 0, 0};
/// Genotype value of code 0..3.
inline constexpr g1 code_to_value[4] = {5, 2, 0, 1};

/// Code of a genotype value through a 6-entry table: values outside 0..5 are missing
/// (code 0) and the entry is masked to two bits.
template <class T>
constexpr unsigned code_of(int v, const T* table) {
    return (v >= 0 && v <= 5) ? static_cast<unsigned>(table[v]) & 3u : 0u;
}
constexpr unsigned code_of(int v) { return code_of(v, value_to_code_table); }

/// Code of marker m (1-based) of a packed row.
template <Word W>
inline unsigned code_at(Strided<const W> row, i8 m) {
    const i8 k = codes_per_word<W>;
    return static_cast<unsigned>(row((m - 1) / k + 1) >> (2 * ((m - 1) % k))) & 3u;
}

// ---------------------------------------------------------------- layout
/// (n-1)/k + 1 words for k = 4, 16, 32 at 1, 4, 8 bytes per word; k = 1 for any other
/// width.  The division truncates toward zero, so n = 0 gives 1 word.
i4 words_per_animal(i4 n, i4 bytes_per_word);

// ---------------------------------------------------------------- conversions (templates)
/// Packs n genotype values through a 6-entry table indexed by the value.  Values outside
/// 0..5 and the bits of table entries above the code's two are ignored (missing / masked).
/// The last word is always written, also for n = 0.
template <Word W>
void pack_genotypes(i4 n, Strided<const g1> g, i4 nwords, Strided<W> row, const W* table);

/// Recodes the whole genotype array in place, symbol s0 -> s2, s1 -> s3, s2 -> s1 and any
/// other byte -> s0 (symbols s = {s0, s1, s2, s3}; the built-in ones are 0, 1, 2, 3), then
/// packs the first n recoded bytes, each masked to two bits.  Nothing is packed for n <= 0.
template <Word W>
void recode_genotypes(i4 n, std::span<g1> g, i4 nwords, Strided<W> row, const g1* symbols);

/// Mask word row: field 3 for marker j <= n with flag(j) set, else 0; all nwords written.
template <Word W>
void marker_select_mask(i4 n, Strided<const i4> flags, i4 nwords, Strided<W> mask);

/// values(j) = table[code of marker j], j = 1..n (4-entry table indexed by the code).
template <Word W>
void unpack_genotypes(i4 n, Strided<g1> values, i4 nwords, Strided<const W> row,
                      const g1* table = code_to_value);

/// The codes 0..3 of markers 1..n (an empty vector for n <= 0).
template <Word W>
Vec<i4> unpack_codes(i4 n, i4 nwords, Strided<const W> row);

/// Value of marker m (1-based) through a 4-entry table indexed by the code.
template <Word W>
inline i4 get_genotype(Strided<const W> row, i4 m, const g1* table = code_to_value) {
    return table[code_at<W>(row, m)];
}

// ---------------------------------------------------------------- named forwarders
inline void pack_genotypes_8(i4 n, Strided<const g1> g, i4 nw, Strided<w8> row) { pack_genotypes<w8>(n, g, nw, row, value_to_code<w8>); }
inline void pack_genotypes_32(i4 n, Strided<const g1> g, i4 nw, Strided<w32> row) { pack_genotypes<w32>(n, g, nw, row, value_to_code<w32>); }
inline void pack_genotypes_64(i4 n, Strided<const g1> g, i4 nw, Strided<w64> row) { pack_genotypes<w64>(n, g, nw, row, value_to_code<w64>); }
inline void pack_genotypes_table_8(i4 n, Strided<const g1> g, i4 nw, Strided<w8> row, const w8* t) { pack_genotypes<w8>(n, g, nw, row, t); }
inline void pack_genotypes_table_32(i4 n, Strided<const g1> g, i4 nw, Strided<w32> row, const w32* t) { pack_genotypes<w32>(n, g, nw, row, t); }
inline void pack_genotypes_table_64(i4 n, Strided<const g1> g, i4 nw, Strided<w64> row, const w64* t) { pack_genotypes<w64>(n, g, nw, row, t); }

inline constexpr g1 builtin_symbols[4] = {0, 1, 2, 3};
inline void recode_genotype_bytes(i4 n, std::span<g1> g, i4 nw, Strided<w32> row) { recode_genotypes<w32>(n, g, nw, row, builtin_symbols); }
inline void recode_genotype_bytes_64(i4 n, std::span<g1> g, i4 nw, Strided<w64> row) { recode_genotypes<w64>(n, g, nw, row, builtin_symbols); }
inline void recode_genotype_bytes_8(i4 n, std::span<g1> g, i4 nw, Strided<w8> row) { recode_genotypes<w8>(n, g, nw, row, builtin_symbols); }
inline void recode_genotype_symbols_32(i4 n, std::span<g1> g, i4 nw, Strided<w32> row, const g1* s) { recode_genotypes<w32>(n, g, nw, row, s); }
inline void recode_genotype_symbols_64(i4 n, std::span<g1> g, i4 nw, Strided<w64> row, const g1* s) { recode_genotypes<w64>(n, g, nw, row, s); }
inline void recode_genotype_symbols_8(i4 n, std::span<g1> g, i4 nw, Strided<w8> row, const g1* s) { recode_genotypes<w8>(n, g, nw, row, s); }

inline void marker_select_mask_32(i4 n, Strided<const i4> flags, i4 nw, Strided<w32> mask) { marker_select_mask<w32>(n, flags, nw, mask); }
inline void marker_select_mask_64(i4 n, Strided<const i4> flags, i4 nw, Strided<w64> mask) { marker_select_mask<w64>(n, flags, nw, mask); }

inline void unpack_genotypes_8(i4 n, Strided<g1> v, i4 nw, Strided<const w8> row) { unpack_genotypes<w8>(n, v, nw, row); }
inline void unpack_genotypes_32(i4 n, Strided<g1> v, i4 nw, Strided<const w32> row) { unpack_genotypes<w32>(n, v, nw, row); }
inline void unpack_genotypes_64(i4 n, Strided<g1> v, i4 nw, Strided<const w64> row) { unpack_genotypes<w64>(n, v, nw, row); }
inline void unpack_genotypes_table_8(i4 n, Strided<g1> v, i4 nw, Strided<const w8> row, const g1* t) { unpack_genotypes<w8>(n, v, nw, row, t); }
inline void unpack_genotypes_table_32(i4 n, Strided<g1> v, i4 nw, Strided<const w32> row, const g1* t) { unpack_genotypes<w32>(n, v, nw, row, t); }
inline void unpack_genotypes_table_64(i4 n, Strided<g1> v, i4 nw, Strided<const w64> row, const g1* t) { unpack_genotypes<w64>(n, v, nw, row, t); }

inline Vec<i4> unpack_codes_8(i4 n, i4 nw, Strided<const w8> row) { return unpack_codes<w8>(n, nw, row); }
inline Vec<i4> unpack_codes_32(i4 n, i4 nw, Strided<const w32> row) { return unpack_codes<w32>(n, nw, row); }
inline Vec<i4> unpack_codes_64(i4 n, i4 nw, Strided<const w64> row) { return unpack_codes<w64>(n, nw, row); }

inline i4 get_genotype_8(Strided<const w8> row, i4 m) { return get_genotype<w8>(row, m); }
inline i4 get_genotype_32(Strided<const w32> row, i4 m) { return get_genotype<w32>(row, m); }
inline i4 get_genotype_64(Strided<const w64> row, i4 m) { return get_genotype<w64>(row, m); }
inline i4 get_genotype_table_8(Strided<const w8> row, i4 m, const g1* t) { return get_genotype<w8>(row, m, t); }
inline i4 get_genotype_table_32(Strided<const w32> row, i4 m, const g1* t) { return get_genotype<w32>(row, m, t); }
inline i4 get_genotype_table_64(Strided<const w64> row, i4 m, const g1* t) { return get_genotype<w64>(row, m, t); }

}  // namespace kx::gpack
